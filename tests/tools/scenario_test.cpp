#include <gtest/gtest.h>

#include <date/tz.h>

#include <algorithm>
#include <chrono>

#include "fake-gateway/scenario.h"

namespace {

using fakegw::parseScenario;
using fakegw::ScenarioError;

std::string scenarioFile(const char* name) {
  return std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/" + name;
}

TEST(ScenarioLoader, ReadsTheTestScenario) {
  auto s = fakegw::loadScenario(scenarioFile("test.json"));
  EXPECT_EQ(s.serverVersion, 178);
  EXPECT_EQ(s.nextOrderId, 7);
  ASSERT_EQ(s.accounts, std::vector<std::string>{"DU1234567"});
  // Entries without an account belong to the first account.
  ASSERT_FALSE(s.positions.empty());
  EXPECT_EQ(s.positions[0].account, "DU1234567");
  EXPECT_EQ(s.accountValues[0].account, "DU1234567");

  auto* aapl = s.instrument(265598);
  ASSERT_NE(aapl, nullptr);
  EXPECT_EQ(aapl->contract.primaryExchange, "NASDAQ");
  EXPECT_EQ(aapl->details.marketRuleIds, "26,26,26");
  ASSERT_EQ(aapl->details.secIdList.size(), 1u);
  EXPECT_EQ(aapl->details.secIdList[0].value, "US0378331005");
  EXPECT_DOUBLE_EQ(*aapl->quote.ask, 189.52);
  EXPECT_FALSE(aapl->quote.open.has_value());

  auto* msft = s.instrument(272093);
  ASSERT_NE(msft, nullptr);
  EXPECT_EQ(msft->fillParts, (std::vector<double>{0.4, 0.6}));
  // Local symbol and trading class default to the symbol when not given.
  auto* spx = s.instrument(416904);
  ASSERT_NE(spx, nullptr);
  EXPECT_EQ(spx->contract.localSymbol, "SPX");
  ASSERT_EQ(spx->ticks.size(), 3u);
  EXPECT_EQ(spx->ticks[1].text.value_or(""), "1704207600");

  auto* opt = s.instrument(676393112);
  ASSERT_NE(opt, nullptr);
  EXPECT_EQ(opt->contract.multiplier, "100");
  EXPECT_EQ(opt->details.underConId, 265598);
  EXPECT_EQ(s.executions[0].cumQty, 100);  // defaults to the shares
  EXPECT_EQ(s.whatIf.initMarginChange, "4738");
}

TEST(ScenarioLoader, ReadsTheDemoScenario) {
  auto s = fakegw::loadScenario(scenarioFile("demo.json"));
  int stocks = 0, indexes = 0, options = 0, walks = 0;
  for (auto& in : s.instruments) {
    stocks += in.contract.secType == "STK";
    indexes += in.contract.secType == "IND";
    options += in.contract.secType == "OPT";
    walks += in.walk.has_value();
  }
  EXPECT_GE(stocks, 3);
  EXPECT_GE(indexes, 1);
  EXPECT_GE(options, 2);
  EXPECT_EQ(walks, static_cast<int>(s.instruments.size()));
  EXPECT_EQ(s.accounts.front().rfind("DU", 0), 0u) << "the demo account is a paper account";
  // A stock's trading hours are the week from the day the demo runs, not a fixed date.
  const auto now = std::chrono::system_clock::now();
  const std::string today =
      date::format("%Y%m%d", date::floor<date::days>(date::make_zoned("US/Eastern", now).get_local_time()));
  for (auto& in : s.instruments) {
    if (in.contract.secType != "STK") continue;
    const std::string& hours = in.details.tradingHours;
    EXPECT_EQ(hours.substr(0, 8), today) << in.contract.symbol << ": " << hours;
    EXPECT_EQ(std::count(hours.begin(), hours.end(), ';'), 6) << in.contract.symbol << ": " << hours;
    EXPECT_EQ(in.details.liquidHours.substr(0, 8), today) << in.contract.symbol;
  }
}

TEST(ScenarioLoader, LeftOutFieldsTakeTheGatewaysDefaults) {
  auto s = parseScenario(R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X"}],
      "marketRules": [{"id": 26, "increments": [{"lowEdge": 0}]}]})");
  const auto& c = s.instruments.at(0).contract;
  EXPECT_EQ(c.secType, "STK");
  EXPECT_EQ(c.exchange, "SMART");
  EXPECT_EQ(c.currency, "USD");
  EXPECT_EQ(c.primaryExchange, "");
  EXPECT_EQ(c.localSymbol, "X");
  EXPECT_EQ(c.tradingClass, "X");
  const auto& d = s.instruments[0].details;
  EXPECT_EQ(d.marketName, "X");
  EXPECT_EQ(d.longName, "X");
  EXPECT_DOUBLE_EQ(d.minTick, 0.01);
  EXPECT_EQ(d.orderTypes, "LMT,MKT,STP,STPLMT,TRAIL");
  EXPECT_EQ(d.validExchanges, "SMART");
  EXPECT_EQ(d.priceMagnifier, 1);
  EXPECT_EQ(d.timeZoneId, "US/Eastern");
  EXPECT_EQ(d.aggGroup, 1);
  EXPECT_DOUBLE_EQ(d.minSize, 1);
  EXPECT_DOUBLE_EQ(d.sizeIncrement, 1);
  EXPECT_DOUBLE_EQ(d.suggestedSizeIncrement, 1);
  EXPECT_TRUE(d.secIdList.empty());
  ASSERT_EQ(s.marketRules.at(0).increments.size(), 1u);
  EXPECT_DOUBLE_EQ(s.marketRules[0].increments[0].increment, 0.01);
}

struct BadCase {
  const char* name;
  const char* json;
  const char* message;  // a part of the error text
};

TEST(ScenarioLoader, RejectsBadScenariosWithThePlace) {
  const BadCase cases[] = {
      {"not json", "{", "not valid JSON"},
      {"not an object", "[1]", "expected an object"},
      {"no accounts", R"({"accounts": []})", "accounts: at least one account"},
      {"another server version", R"({"accounts": ["A"], "serverVersion": 176})", "serverVersion: the gateway speaks"},
      {"unknown top field", R"({"accounts": ["A"], "acounts": 1})", "acounts: unknown field"},
      {"contract without id", R"({"accounts": ["A"], "contracts": [{"symbol": "X"}]})", "contracts[0].conId"},
      {"contract without symbol", R"({"accounts": ["A"], "contracts": [{"conId": 5}]})", "contracts[0].symbol"},
      {"duplicate contract id",
       R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X"}, {"conId": 5, "symbol": "Y"}]})",
       "contracts[1].conId: duplicate"},
      {"strike as text", R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X", "strike": "10"}]})",
       "contracts[0].strike: expected a number"},
      {"fractional id", R"({"accounts": ["A"], "contracts": [{"conId": 5.5, "symbol": "X"}]})",
       "contracts[0].conId: expected a whole number"},
      {"walk without quote",
       R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X", "walk": {"seed": 1}}]})",
       "contracts[0].walk: a walk needs a quote"},
      {"fill parts over the whole",
       R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X", "fillParts": [0.7, 0.6]}]})",
       "fillParts: parts add up to more"},
      {"negative fill part",
       R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X", "fillParts": [-0.5]}]})",
       "fillParts: parts must be positive"},
      {"tick without a value",
       R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X", "ticks": [{"type": 1}]}]})",
       "contracts[0].ticks[0]: a tick needs"},
      {"position of unknown contract", R"({"accounts": ["A"], "positions": [{"conId": 9, "position": 1}]})",
       "positions[0].conId: no contract with id 9"},
      {"position of unknown account",
       R"({"accounts": ["A"], "contracts": [{"conId": 9, "symbol": "X"}], "positions": [{"account": "B", "conId": 9}]})",
       "positions[0].account: not one of the scenario's accounts"},
      {"execution side", R"({"accounts": ["A"], "contracts": [{"conId": 9, "symbol": "X"}],
          "executions": [{"execId": "e1", "conId": 9, "side": "BUY"}]})",
       "executions[0].side: must be BOT or SLD"},
      {"market rule without increments", R"({"accounts": ["A"], "marketRules": [{"id": 26}]})",
       "marketRules[0].increments"},
      {"zero minimum tick",
       R"({"accounts": ["A"], "contracts": [{"conId": 5, "symbol": "X", "details": {"minTick": 0}}]})",
       "contracts[0].details.minTick"},
  };
  for (auto& c : cases) {
    try {
      parseScenario(c.json);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": got \"" << e.what() << "\"";
    }
  }
}

TEST(ScenarioLoader, MissingFileIsAScenarioError) {
  EXPECT_THROW(fakegw::loadScenario(scenarioFile("no-such-scenario.json")), ScenarioError);
}

}  // namespace
