// details: rule ids, the grouping of exchanges by price ladder, and whole runs
// against the fake gateway (the test scenario, or one derived from it with
// the rules and instruments a case needs).
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/contracts/futsexchanges.h"
#include "app/session/cli.h"
#include "cmds/utilities/details.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/value.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using cmds::PriceLadder;
using korvane::testing::CommandSession;
using korvane::testing::countLines;

// The futures month of the scenarios' March 2024 E-mini, before anything reads it.
const bool kFuturesMonth = [] { return ::setenv("KORVANE_FUT_EXP", "202403", 1) == 0; }();

const PriceLadder kCent{{0, 0.01}};
const PriceLadder kQuarter{{0, 0.25}};
const PriceLadder kStepped{{0, 0.01}, {3, 0.05}};

TEST(Details, RuleIdsOfADetailsRecord) {
  struct Case {
    std::string text;
    std::vector<int> want;  // empty: refused
  };
  const Case cases[] = {
      {"26,26,26", {26, 26, 26}}, {"67", {67}},   {" 32 ,+109", {32, 109}}, {"", {}},
      {"26,", {}},                {"26,x", {}},  {"2.5", {}},              {"99999999999", {}},
  };
  for (const auto& c : cases) {
    if (c.want.empty()) {
      EXPECT_THROW(cmds::ruleIdsOf(c.text), std::invalid_argument) << c.text;
    } else {
      EXPECT_EQ(cmds::ruleIdsOf(c.text), c.want) << c.text;
    }
  }
  EXPECT_EQ(cmds::splitCommas(""), std::vector<std::string>{""});
  EXPECT_EQ(cmds::splitCommas("A,,B"), (std::vector<std::string>{"A", "", "B"}));
}

TEST(Details, ExchangesGroupedByLadder) {
  using Groups = cmds::LadderGroups;
  const std::map<int, PriceLadder> rules = {{26, kCent}, {32, kStepped}, {109, kStepped}, {67, kQuarter}, {5, {}}};
  struct Case {
    const char* what;
    std::vector<std::string> exchanges;
    std::vector<int> ids;
    Groups want;
  };
  const std::vector<std::string> twelve = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};
  const Case cases[] = {
      {"one rule everywhere", {"SMART", "NASDAQ", "ARCA"}, {26, 26, 26}, {{kCent, {"SMART", "NASDAQ", "ARCA"}}}},
      {"two ids, one ladder", {"SMART", "CBOE"}, {32, 109}, {{kStepped, {"SMART", "CBOE"}}}},
      {"more exchanges than ids", {"SMART", "CBOE", "AMEX"}, {32, 109}, {{kStepped, {"SMART", "CBOE"}}}},
      {"more ids than exchanges", {"CME"}, {67, 26}, {{kQuarter, {"CME"}}}},
      {"twelve exchanges, two ladders", twelve, {26, 32, 26, 32, 26, 32, 26, 32, 26, 32, 26, 109},
       {{kCent, {"A", "C", "E", "G", "I", "K"}}, {kStepped, {"B", "D", "F", "H", "J", "L"}}}},
      {"a repeated exchange keeps its place and takes its later rule", {"X", "Y", "X"}, {26, 67, 32},
       {{kStepped, {"X"}}, {kQuarter, {"Y"}}}},
      {"ladders in order of first use", {"P", "Q", "R"}, {67, 26, 67}, {{kQuarter, {"P", "R"}}, {kCent, {"Q"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::groupExchangesByLadder(c.exchanges, c.ids, rules), c.want) << c.what;
  // A rule that never came, or came back empty.
  EXPECT_THROW(cmds::groupExchangesByLadder({"SMART"}, {7}, rules), std::invalid_argument);
  EXPECT_THROW(cmds::groupExchangesByLadder({"SMART"}, {5}, rules), std::invalid_argument);
}

TEST(Details, LadderTexts) {
  EXPECT_EQ(cmds::ladderText(kQuarter), "(PriceIncrement(lowEdge=0.0, increment=0.25),)");
  EXPECT_EQ(cmds::ladderText(kStepped),
            "(PriceIncrement(lowEdge=0.0, increment=0.01), PriceIncrement(lowEdge=3.0, increment=0.05))");
  EXPECT_EQ(cmds::ladderText({{0, 5e-05}}), "(PriceIncrement(lowEdge=0.0, increment=5e-05),)");
}

// ---- runs against the gateway ------------------------------------------------------

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json::object& contractOf(json::value& scenario, int conId) {
  for (auto& c : scenario.at("contracts").as_array())
    if (c.at("conId").to_number<int>() == conId) return c.as_object();
  throw std::out_of_range("no contract " + std::to_string(conId));
}

// The test scenario changed by `edit`, written where the fixture reads
// scenarios by name (as a path relative to the scenario folder).
class DerivedScenario {
 public:
  explicit DerivedScenario(const std::function<void(json::value&)>& edit)
      : file_(fs::temp_directory_path() /
              ("korvane-details-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json")) {
    const fs::path folder = fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios";
    json::value scenario = json::parse(readText(folder / "test.json"));
    scenario.as_object().erase("fundamentals");  // files named relative to the scenario folder
    edit(scenario);
    std::ofstream(file_) << json::serialize(scenario);
    name_ = fs::relative(file_, folder).string();
  }
  ~DerivedScenario() {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
  korvane::testing::LiveSessionOptions options() const {
    auto o = CommandSession::commandOptions();
    o.scenario = name_;
    return o;
  }

 private:
  fs::path file_;
  std::string name_;
};

const velk::Value& key(const velk::Value& m, const char* k) { return m.asMap().at(velk::Value(k)); }
const velk::List& entries(const velk::RunResult& r) { return key(r.value, "details").asList(); }

TEST(Details, NoSymbolsAsksNothing) {
  CommandSession s;
  const size_t from = s.live.mark();
  const velk::RunResult r = s.run("details");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), R"j({"details":[],"count":0})j");
  EXPECT_TRUE(s.live.frames(tws::out::REQ_CONTRACT_DATA, from).empty());
  EXPECT_TRUE(s.live.frames(tws::out::REQ_MARKET_RULE, from).empty());
}

// A stock's whole entry; an unknown symbol's error entry comes first.
TEST(Details, AStockEntryAndAnUnusableSymbol) {
  CommandSession s;
  velk::log::Capture cap(velk::log::INFO);
  const size_t from = s.live.mark();
  const velk::RunResult r = s.run("details AAPL NOSUCHSYM");
  ASSERT_TRUE(r.ran());
  ASSERT_EQ(entries(r).size(), 2u);
  EXPECT_EQ(velk::toJson(entries(r)[0]),
            R"j({"symbol":"NOSUCHSYM","error":"Contract not usable for detail request","contract":"None"})j");
  EXPECT_EQ(velk::toJson(entries(r)[1]),
            R"j({"symbol":"AAPL","conId":265598,"secType":"STK","exchange":"SMART",)j"
            R"j("validExchanges":["SMART","NASDAQ","ARCA"],"marketRuleIds":[26,26,26],)j"
            R"j("contract":{"symbol":"AAPL","localSymbol":"AAPL","primaryExchange":"NASDAQ","currency":"USD",)j"
            R"j("multiplier":"","strike":0.0,"expiry":"","right":""},)j"
            R"j("tradingSessions":["TradingSession(start=ZonedDateTime(2024-01-02 09:00:00+00:00[UTC]), )j"
            R"j(end=ZonedDateTime(2024-01-03 01:00:00+00:00[UTC]))"],)j"
            R"j("exchangeRules":{"(PriceIncrement(lowEdge=0.0, increment=0.01),)":["SMART","NASDAQ","ARCA"]},)j"
            R"j("futTickDetail":null,"futExchange":null})j");
  EXPECT_EQ(key(r.value, "count").asInt(), 2);
  // One rule id, asked once.
  EXPECT_EQ(s.live.frames(tws::out::REQ_MARKET_RULE, from).size(), 1u);
  EXPECT_EQ(countLines(cap, "WARNING|[NOSUCHSYM] Contract not usable for detail request: None"), 1u);
  EXPECT_EQ(countLines(cap, "INFO|[AAPL] Details: ContractDetails("), 1u);
  EXPECT_EQ(countLines(cap, "INFO|[AAPL] Trading Sessions: [\n    TradingSession(\n        start="), 1u);
  EXPECT_EQ(countLines(cap, "INFO|[AAPL] Exchange Rule Pairs:\n{\n    (PriceIncrement(lowEdge=0.0, increment=0.01),): [\n        'SMART',"), 1u)
      << cap.joined();
  EXPECT_EQ(countLines(cap, "] Extra: "), 0u);
}

TEST(Details, ASpreadIsNotUsable) {
  CommandSession s;
  const velk::RunResult r = s.run("details \"bto 1 AAPL240119C00190000 sto 1 AAPL240119C00195000\"");
  ASSERT_TRUE(r.ran());
  ASSERT_EQ(entries(r).size(), 1u);
  const velk::Value& e = entries(r)[0];
  EXPECT_EQ(key(e, "error").asText(), "Contract not usable for detail request");
  EXPECT_EQ(key(e, "contract").asText().rfind("Bag(", 0), 0u) << key(e, "contract").asText();
  EXPECT_EQ(key(r.value, "count").asInt(), 1);
}

// Rules the broker does not deliver: one of the option's rule ids is unknown
// to it, then the answers to every rule request are withheld.
TEST(Details, ARuleThatNeverArrivesLosesTheWholeContract) {
  DerivedScenario scenario([](json::value& sc) {
    auto& rules = sc.at("marketRules").as_array();
    for (auto it = rules.begin(); it != rules.end();)
      it = it->at("id") == json::value(109) ? rules.erase(it) : it + 1;
  });
  CommandSession s(scenario.options());
  s.session().ib->marketRuleTimeout = 0.05;
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult option = s.run("details AAPL240119C00190000");
  ASSERT_TRUE(option.ran());
  EXPECT_EQ(velk::toJson(option.value), R"j({"details":[{"symbol":"AAPL","error":"Contract details not found"}],"count":1})j");
  EXPECT_EQ(countLines(cap, "ERROR|Contract details not found for: Option(conId=676393112"), 1u) << cap.joined();

  s.gateway().withholdReplies(tws::out::REQ_MARKET_RULE);
  const velk::RunResult stock = s.run("details AAPL MSFT");
  EXPECT_EQ(velk::toJson(stock.value),
            R"j({"details":[{"symbol":"AAPL","error":"Contract details not found"},)j"
            R"j({"symbol":"MSFT","error":"Contract details not found"}],"count":2})j");
  s.gateway().withholdReplies(tws::out::REQ_MARKET_RULE, false);
  EXPECT_EQ(key(s.run("details AAPL").value, "count").asInt(), 1);
  EXPECT_FALSE(entries(s.run("details AAPL")).front().asMap().contains(velk::Value("error")));
}

TEST(Details, TwoRuleIdsOfOneLadderShareAKey) {
  DerivedScenario scenario([](json::value& sc) {
    // The scenario's rule 109 steps as rule 32 does; the option names two rule
    // ids for its three exchanges.
    contractOf(sc, 676393112).at("details").as_object()["marketRuleIds"] = "32,109";
    auto& d = contractOf(sc, 265598).at("details").as_object();
    d["validExchanges"] = "A,B,C,D,E,F,G,H,I,J,K,L";
    d["marketRuleIds"] = "26,32,26,32,26,32,26,32,26,32,26,32";
  });
  CommandSession s(scenario.options());
  const size_t from = s.live.mark();
  const velk::RunResult r = s.run("details AAPL AAPL240119C00190000");
  ASSERT_TRUE(r.ran());
  ASSERT_EQ(entries(r).size(), 2u);
  EXPECT_EQ(velk::toJson(key(entries(r)[0], "exchangeRules")),
            R"j({"(PriceIncrement(lowEdge=0.0, increment=0.01),)":["A","C","E","G","I","K"],)j"
            R"j("(PriceIncrement(lowEdge=0.0, increment=0.01), PriceIncrement(lowEdge=3.0, increment=0.05))":)j"
            R"j(["B","D","F","H","J","L"]})j");
  // The option's "32,109" over three exchanges: one key, the surplus exchange only listed.
  const velk::Value& option = entries(r)[1];
  EXPECT_EQ(velk::toJson(key(option, "validExchanges")), R"j(["SMART","CBOE","AMEX"])j");
  EXPECT_EQ(velk::toJson(key(option, "marketRuleIds")), R"j([32,109])j");
  EXPECT_EQ(velk::toJson(key(option, "exchangeRules")),
            R"j({"(PriceIncrement(lowEdge=0.0, increment=0.01), PriceIncrement(lowEdge=3.0, increment=0.05))":)j"
            R"j(["SMART","CBOE"]})j");
  EXPECT_EQ(velk::toJson(key(option, "contract")),
            R"j({"symbol":"AAPL","localSymbol":"AAPL  240119C00190000","primaryExchange":"","currency":"USD",)j"
            R"j("multiplier":"100","strike":190.0,"expiry":"20240119","right":"C"})j");
  // Two distinct ids for the stock, two for the option: one request each.
  EXPECT_EQ(s.live.frames(tws::out::REQ_MARKET_RULE, from).size(), 4u);
}

// Futures rows: both for the E-mini; only the symbol row for a symbol that has
// no specification row; neither for a stock.
TEST(Details, FuturesReferenceRows) {
  ASSERT_TRUE(kFuturesMonth);
  std::string symbolOnly;  // a symbol of the symbol table without a specification row
  for (const auto& [k, row] : app::FUTS_EXCHANGE().items())
    if (!app::findTickDetail(k) && k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos &&
        k.size() >= 2) {
      symbolOnly = k;
      break;
    }
  ASSERT_FALSE(symbolOnly.empty());
  DerivedScenario scenario([&](json::value& sc) {
    const fs::path folder = fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios";
    json::value futures = json::parse(readText(folder / "futures.json"));
    sc.at("contracts").as_array().push_back(contractOf(futures, 495512563));
    sc.at("marketRules").as_array().push_back(json::parse(R"j({"id": 67, "increments": [{"lowEdge": 0, "increment": 0.25}]})j"));
    json::object stock = contractOf(sc, 272093);
    stock["conId"] = 999001;
    stock["symbol"] = symbolOnly;
    stock["localSymbol"] = symbolOnly;
    stock.erase("quote");
    sc.at("contracts").as_array().push_back(stock);
  });
  CommandSession s(scenario.options());
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult r = s.run("details /ES " + symbolOnly);
  ASSERT_TRUE(r.ran());
  ASSERT_EQ(entries(r).size(), 2u) << velk::toJson(r.value);
  const velk::Value& es = entries(r)[0];
  EXPECT_EQ(key(es, "symbol").asText(), "ESH4");
  EXPECT_EQ(velk::toJson(key(es, "exchangeRules")), R"j({"(PriceIncrement(lowEdge=0.0, increment=0.25),)":["CME"]})j");
  EXPECT_EQ(velk::toJson(key(es, "futTickDetail")).rfind(R"j("FutureDetail(symbol='ES', exchange='CME', )j", 0), 0u)
      << velk::toJson(key(es, "futTickDetail"));
  EXPECT_EQ(velk::toJson(key(es, "futExchange")).rfind(R"j("FutureSymbol(symbol='ES', exchange='CME', )j", 0), 0u)
      << velk::toJson(key(es, "futExchange"));
  EXPECT_EQ(countLines(cap, "INFO|[ESH4] Extra: FutureDetail("), 1u) << cap.joined();
  EXPECT_EQ(countLines(cap, "INFO|[ESH4] Extra: FutureSymbol("), 1u);

  const velk::Value& other = entries(r)[1];
  EXPECT_TRUE(key(other, "futTickDetail").isNone());
  EXPECT_FALSE(key(other, "futExchange").isNone());
  EXPECT_EQ(countLines(cap, "[" + symbolOnly + "] Extra: "), 0u);
}

}  // namespace
