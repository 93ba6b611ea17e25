// The report command over the order manager's recorded positions, with a
// live quote placed in the session's quote state.
#include "cmds/portfolio/report.h"

#include <gtest/gtest.h>

#include "app/session/cli.h"
#include "orvalis/ordermgr.h"
#include "support/session_fixture.h"
#include "tws/ib.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/ourjson.h"

namespace {

using korvane::testing::CommandSession;
using V = std::vector<std::string>;

constexpr int kAapl = 265598;

TEST(StopPercentWord, OnlyDecimalAndExponentNotation) {
  struct Case {
    const char* word;
    std::optional<double> pct;
  } cases[] = {
      {"5", 5},     {"-7.5", -7.5}, {"+2", 2},       {"1e1", 10},         {".5", 0.5},
      {"5.", 5},    {"0", 0},       {"2E-1", 0.2},   {"nan", std::nullopt}, {"inf", std::nullopt},
      {"1_0", std::nullopt}, {"1e", std::nullopt}, {".", std::nullopt}, {"+", std::nullopt},
      {"NVDA", std::nullopt}, {"", std::nullopt}, {"5 ", std::nullopt}, {"1e999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::readStopPercent(c.word), c.pct) << "'" << c.word << "'";
}

class Report : public ::testing::Test {
 protected:
  CommandSession s;
  std::optional<velk::TestClock> clock;

  void SetUp() override {
    s.session().ordermgr->clear();
    // Resolve the contract once, so that the runs below answer from the cache.
    tws::Contract c;
    c.conId = kAapl;
    velk::runUntilComplete(s.session().qualify({c}));
    clock.emplace();
  }

  void quote(double bid, double ask) {
    auto t = std::make_shared<tws::Ticker>();
    t->contract = s.session().contracts->get(kAapl);
    t->bid = bid;
    t->ask = ask;
    const app::LookupKey key = std::string("AAPL-REPORT");
    s.session().quoteState[key] = std::make_shared<app::ITicker>(t, s.session());
    s.session().contractIdsToQuoteKeysMappings[kAapl] = key;
  }

  std::string groupKey() {
    auto groups = s.session().ordermgr->position_groups();
    return groups.empty() ? "" : groups.begin()->second->key.value_or("");
  }

  // The report's own INFO lines (not the dispatcher's, the table's or the
  // instrument database's).
  static V lines(const velk::log::Capture& cap) {
    V out;
    for (const auto& r : cap.records())
      if (r.level == "INFO" && (r.message.starts_with("[key ") || r.message.starts_with("Skipped ") ||
                                r.message == "---" || r.message.starts_with("No ")))
        out.push_back(r.message);
    return out;
  }
};

TEST_F(Report, WorkedExampleMessageByMessage) {
  s.session().ordermgr->add_trade(kAapl, orvalis::Trade({0, 7}, 100.0, 10, 1.0, orvalis::nowUtc()));
  clock->advance(5400);
  quote(109.5, 110.5);
  velk::log::Capture cap;
  const velk::RunResult r = s.run("report");
  ASSERT_TRUE(r.ran());
  const std::string k = "[key " + groupKey() + "] ";
  const std::string name = "[[STK AAPL] [qty 10] [avg $100.10]]";
  EXPECT_EQ(lines(cap), (V{"Skipped 0 expired contracts: []", k + name,
                           k + name + " :: TRADES\n\t" + k + "[AAPL] [ord (0, 7)] 10 @ $100.10 (1 hr 30 min ago)",
                           k + "OPEN: BUY 1 265598", k + "CLOSE: SELL 1 265598",
                           k + "ENTR ( 10.00 % max incr): buy 'BUY 1 265598' 1 LIM @ 110.11",
                           k + "EXIT ( 10.00 % max loss): buy 'BUY 1 265598' -10 LIM @ 90.09",
                           k + "EXIT (-10.00 % max wins): buy 'BUY 1 265598' -10 LIM @ 110.11", "---"}));
  // The summary table prints the age as pandas prints a timedelta.
  bool agePrinted = false;
  for (const auto& rec : cap.records())
    agePrinted |= rec.level == "FRAME" && rec.message.find(" 0 days 01:30:00") != std::string::npos;
  EXPECT_TRUE(agePrinted);

  ASSERT_EQ(r.value.kind(), velk::Value::Kind::Map);
  const velk::Value& report = r.value.asMap().at(velk::Value("result")).asMap().at(velk::Value("report"));
  ASSERT_EQ(report.asList().size(), 1u);
  const velk::Map& row = report.asList()[0].asMap();
  EXPECT_EQ(row.at(velk::Value("qty")), velk::Value(10));
  EXPECT_EQ(row.at(velk::Value("average_price")), velk::Value(100.1));
  EXPECT_EQ(row.at(velk::Value("stop")), velk::Value(99.0));
  EXPECT_EQ(row.at(velk::Value("stopPct")), velk::Value(0.1));
  EXPECT_EQ(row.at(velk::Value("marketPrice")), velk::Value(110.0));
  EXPECT_NEAR(row.at(velk::Value("profit")).asFloat(), 9.9, 1e-9);
  EXPECT_NEAR(row.at(velk::Value("stopPts")).asFloat(), -1.1, 1e-9);
  // The age is a duration; its JSON is the seconds as a float.
  EXPECT_EQ(row.at(velk::Value("age")), velk::Value(std::chrono::seconds(5400)));
  EXPECT_EQ(velk::toJson(row.at(velk::Value("age"))), "5400.0");
  EXPECT_EQ(row.at(velk::Value("key")), velk::Value(groupKey()));
  EXPECT_EQ(velk::toJson(row.at(velk::Value("legs"))),
            "[{\"symbol\":\"AAPL\",\"localSymbol\":\"AAPL\",\"conId\":265598,\"qty\":10,\"avg_price\":100.1,"
            "\"commission\":1.0}]");
}

TEST_F(Report, StopPercentWordsAndFilters) {
  s.session().ordermgr->add_trade(kAapl, orvalis::Trade({0, 7}, 100.0, 10, 1.0, orvalis::nowUtc()));
  struct Case {
    const char* line;
    const char* entr;  // the percent field of the ENTR line; empty: nothing shown
    const char* wins;
  } cases[] = {
      {"report 7.5", "  7.50", " -7.50"},
      {"report aapl 5", "  5.00", " -5.00"},
      {"report -10", "-10.00", " 10.00"},
      {"report 0", "  0.00", " -0.00"},
      {"report nan", "", ""},  // a symbol, not a percent
      {"report 5 AAPL", " 10.00", "-10.00"},
      {"report 5 NVDA", "", ""},
      {"report AA", "", ""},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    const V got = lines(cap);
    if (!*c.entr) {
      EXPECT_TRUE(r.value.isNone()) << c.line;
      EXPECT_EQ(got.back(), "No valid position groups to report!") << c.line;
      continue;
    }
    bool entr = false, wins = false;
    for (const std::string& l : got) {
      entr |= l.find("ENTR (" + std::string(c.entr) + " % max incr)") != std::string::npos;
      wins |= l.find("EXIT (" + std::string(c.wins) + " % max wins)") != std::string::npos;
    }
    EXPECT_TRUE(entr && wins) << c.line;
  }
}

TEST_F(Report, NothingRecordedAndUnresolvableContracts) {
  velk::log::Capture cap;
  const velk::RunResult none = s.run("report");
  ASSERT_TRUE(none.ran());
  EXPECT_TRUE(none.value.isNone());
  EXPECT_EQ(lines(cap), V{"No saved positions to report!"});

  // A contract id the broker does not know: one warning, then nothing to show.
  s.session().ordermgr->add_trade(99999001, orvalis::Trade({0, 8}, 5.0, 1, 0.0, orvalis::nowUtc()));
  velk::log::Capture cap2;
  const velk::RunResult r = s.run("report");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  int warned = 0;
  for (const auto& rec : cap2.records())
    warned += rec.level == "WARNING" && rec.message.starts_with("Contract 99999001 is expired or unresolvable, skipping: ");
  EXPECT_EQ(warned, 1);
  EXPECT_EQ(lines(cap2).back(), "No valid contracts to report (all expired or unresolvable)!");
}

TEST_F(Report, WithoutALiveQuoteThePriceIsMissing) {
  s.session().ordermgr->add_trade(kAapl, orvalis::Trade({0, 7}, 100.0, 10, 1.0, orvalis::nowUtc()));
  const velk::RunResult r = s.run("report");
  ASSERT_TRUE(r.ran());
  // The gateway unwraps {"result": ...}; the record answers null for the missing figures.
  const std::string json = velk::toJson(r.value);
  EXPECT_NE(json.find("\"marketPrice\":null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"profit\":null"), std::string::npos) << json;
}

}  // namespace
