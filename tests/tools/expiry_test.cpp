// Expiries a scenario writes relative to the day the fake gateway starts: the
// date, contract month and local symbol of an option or a future follow the
// start day, so the instruments a scenario lists are live whenever it runs.
#include <gtest/gtest.h>

#include <string>

#include "fake-gateway/scenario.h"

namespace {

using date::days;
using date::local_days;
using date::year;

local_days day(int y, unsigned m, unsigned d) { return local_days{year{y} / m / d}; }

std::string withContract(const std::string& fields) {
  return R"({"accounts": ["A"], "contracts": [{"conId": 7, "symbol": "AAPL", )" + fields + "}]}";
}

const fakegw::InstrumentSpec& only(const fakegw::Scenario& s) { return s.instruments.at(0); }

TEST(RelativeExpiry, AnOptionExpiresOnTheFirstFridayOnOrAfterItsDaysAndTakesItsDateEverywhere) {
  struct Case {
    local_days start;
    int afterDays;
    const char* date;
  };
  const Case cases[] = {
      {day(2026, 12, 28), 10, "20270108"},  // a Monday: ten days on is a Thursday, the Friday after
      {day(2027, 3, 19), 0, "20270319"},    // a Friday counts itself
      {day(2027, 3, 19), 1, "20270326"},    // the day after a Friday: the next week's
      {day(2028, 2, 19), 10, "20280303"},   // across a leap day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    auto s = fakegw::parseScenario(withContract(R"("secType": "OPT", "strike": 192.5, "right": "P",
        "multiplier": "100", "expires": {"afterDays": )" + std::to_string(c.afterDays) + "}"),
                                   ".", c.start);
    const auto& in = only(s);
    EXPECT_EQ(in.contract.lastTradeDateOrContractMonth, c.date);
    EXPECT_EQ(in.details.realExpirationDate, c.date);
    EXPECT_EQ(in.details.contractMonth, std::string(c.date).substr(0, 6));
    EXPECT_EQ(in.contract.localSymbol, "AAPL  " + std::string(c.date).substr(2) + "P00192500");
  }
}

TEST(RelativeExpiry, AQuarterlyFutureExpiresOnTheNextThirdFridayOfAQuarterMonth) {
  struct Case {
    local_days start;
    const char* date;
    const char* localSymbol;
  };
  // Seven days ahead, as the demo writes it.
  const Case cases[] = {
      {day(2027, 3, 12), "20270319", "ESH7"},  // a week before the March expiry: still March
      {day(2027, 3, 13), "20270618", "ESM7"},  // six days before it: June
      {day(2027, 1, 4), "20270319", "ESH7"},
      {day(2027, 12, 11), "20280317", "ESH8"},  // past December's: into the next year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    auto s = fakegw::parseScenario(R"({"accounts": ["A"], "contracts": [{"conId": 7, "symbol": "ES", "secType": "FUT",
        "exchange": "CME", "multiplier": "50", "expires": {"afterDays": 7, "cycle": "quarterly"}}]})",
                                   ".", c.start);
    EXPECT_EQ(only(s).contract.lastTradeDateOrContractMonth, c.date);
    EXPECT_EQ(only(s).contract.localSymbol, c.localSymbol);
    EXPECT_EQ(only(s).details.contractMonth, std::string(c.date).substr(0, 6));
  }
}

TEST(RelativeExpiry, AScenarioThatCannotDateAnInstrumentIsRefused) {
  struct Case {
    const char* name;
    std::string fields;
    const char* message;
  };
  const Case cases[] = {
      {"a stock", R"("expires": {"afterDays": 3})", "contracts[0].expires: only an option (OPT) or a future (FUT)"},
      {"a fixed date too", R"("secType": "OPT", "strike": 190, "right": "C", "lastTradeDateOrContractMonth": "20240119",
          "expires": {"afterDays": 3})",
       "contracts[0].lastTradeDateOrContractMonth: an instrument that expires relative"},
      {"a fixed local symbol too", R"("secType": "FUT", "localSymbol": "ESH4", "expires": {"afterDays": 3})",
       "contracts[0].localSymbol: an instrument that expires relative"},
      {"an option without its right", R"("secType": "OPT", "strike": 190, "expires": {"afterDays": 3})",
       "contracts[0].expires: an option needs its right"},
      {"an unknown cycle", R"("secType": "FUT", "expires": {"afterDays": 3, "cycle": "monthly"})",
       "contracts[0].expires.cycle: must be weekly or quarterly"},
      {"days back", R"("secType": "FUT", "expires": {"afterDays": -1})", "contracts[0].expires.afterDays: must not"},
  };
  for (const Case& c : cases) {
    try {
      fakegw::parseScenario(withContract(c.fields), ".", day(2027, 1, 4));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const fakegw::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": got \"" << e.what() << "\"";
    }
  }
}

// An execution of the scenario's history is dated a number of exchange
// sessions before the start day, so the fills a demo starts with are the last
// sessions' and not years old (nor on a holiday); a time that carries its own
// date next to it is refused.
TEST(RelativeExecutions, AnExecutionIsDatedSessionsBeforeTheStartDay) {
  auto scenario = [](const std::string& fields, local_days start) {
    return fakegw::parseScenario(R"({"accounts": ["A"], "contracts": [{"conId": 7, "symbol": "AAPL"}],
        "executions": [{"execId": "e1", "conId": 7, "side": "BOT", "shares": 1, "price": 1, )" + fields + "}]}",
                                 ".", start);
  };
  struct Case {
    local_days start;
    int before;
    const char* time;
  };
  const Case cases[] = {
      {day(2026, 12, 30), 1, "20261229 10:15:00 US/Eastern"},  // a Wednesday: the Tuesday
      {day(2026, 12, 28), 1, "20261224 10:15:00 US/Eastern"},  // a Monday after Christmas: the Thursday, an early close
      {day(2027, 1, 3), 1, "20261231 10:15:00 US/Eastern"},    // a Sunday after New Year's Day: the Thursday
      {day(2027, 1, 4), 3, "20261229 10:15:00 US/Eastern"},    // across the year
  };
  for (const Case& c : cases) {
    const auto s = scenario(R"("sessionsBefore": )" + std::to_string(c.before) + R"(, "time": "10:15:00 US/Eastern")",
                            c.start);
    EXPECT_EQ(s.executions.at(0).time, c.time) << c.time;
  }
  for (const std::string refused : {R"("sessionsBefore": 1, "time": "20240102 10:15:00 US/Eastern")",
                                    R"("sessionsBefore": 0, "time": "10:15:00")", R"("sessionsBefore": 1)"}) {
    EXPECT_THROW(scenario(refused, day(2027, 1, 4)), fakegw::ScenarioError) << refused;
  }
  // The demo's history: fills of the session before the demo starts.
  const auto demo =
      fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/demo.json", day(2027, 1, 4));
  ASSERT_FALSE(demo.executions.empty());
  for (const auto& x : demo.executions) EXPECT_EQ(x.time.substr(0, 8), "20261231") << x.execId;
}

// The demo's options fall inside the forty days a chain looks at, on any day;
// its futures are each the quarterly contract of the day.
TEST(RelativeExpiry, TheDemosInstrumentsAreLiveOnAnyDay) {
  for (local_days start = day(2027, 1, 1); start < day(2028, 1, 1); start += days{1}) {
    auto s = fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/demo.json", start);
    for (const auto& in : s.instruments) {
      const auto& c = in.contract;
      if (c.secType != "OPT" && c.secType != "FUT") continue;
      const std::string& ymd = c.lastTradeDateOrContractMonth;
      ASSERT_EQ(ymd.size(), 8u) << c.localSymbol;
      const local_days expiry = day(std::stoi(ymd.substr(0, 4)), static_cast<unsigned>(std::stoi(ymd.substr(4, 2))),
                                    static_cast<unsigned>(std::stoi(ymd.substr(6, 2))));
      EXPECT_GE(expiry, start) << c.localSymbol;
      EXPECT_LT(expiry, start + days{c.secType == "OPT" ? 40 : 100}) << c.localSymbol;
    }
  }
}

}  // namespace
