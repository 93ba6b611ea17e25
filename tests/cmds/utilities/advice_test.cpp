// advice: the curve signals and crossover scores of a futures quote, and a
// run over the SPX straddle legs on the quotes scenario.
#include "cmds/utilities/advice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <date/tz.h>

#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/value.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;

TEST(AdviceSignals, ButtAndCrownFromTheCurveOfAverages) {
  const std::vector<double> dip(7, 99.75);  // with 101 and 103 at the ends: blended level 100
  const std::vector<double> hump(7, 100.25);  // with 99 and 97 at the ends: blended level 100
  struct Case {
    const char* what;
    std::vector<double> emas;
    bool butt, crown;
    double buttscore, crownscore;
  };
  auto ends = [](double first, const std::vector<double>& mid, double last) {
    std::vector<double> v{first};
    v.insert(v.end(), mid.begin(), mid.end());
    v.push_back(last);
    return v;
  };
  const Case cases[] = {
      {"101 / 103 around 100", ends(101, dip, 103), true, false, 2.0, -2.0},
      {"99 / 97 around 100", ends(99, hump, 97), false, true, -2.0, 2.0},
      {"flat", std::vector<double>(9, 100), true, true, 0.0, 0.0},
      {"between the ends", {90, 100, 100, 100, 110}, false, false, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const cmds::advice::CurveSignals s = cmds::advice::curveSignals(c.emas);
    EXPECT_EQ(s.butt, c.butt) << c.what;
    EXPECT_EQ(s.crown, c.crown) << c.what;
    EXPECT_EQ(s.buttscore, c.buttscore) << c.what;
    EXPECT_EQ(s.crownscore, c.crownscore) << c.what;
  }
  EXPECT_THROW(cmds::advice::curveSignals({}), velk::ValueTypeError);
}

TEST(AdviceSignals, DistancesFromTheVwap) {
  EXPECT_DOUBLE_EQ(cmds::advice::vwapDistance(10.5, 10.0) * 100, 5.0);
  EXPECT_DOUBLE_EQ(cmds::advice::vwapDistance(9.0, 10.0) * 100, -10.0);
  EXPECT_THROW(cmds::advice::vwapDistance(9.0, 0.0), velk::ValueTypeError);
}

TEST(AdviceSignals, ScoresOfAFuturesQuote) {
  CommandSession s;
  auto ticker = std::make_shared<tws::Ticker>();
  ticker->contract = s.live.qualified(tws::Stock("AAPL", "SMART", "USD"));
  app::ITicker q(ticker, s.session());

  // No price update yet: every average is 0, so the crossover divides by zero.
  EXPECT_THROW(cmds::advice::emaCheck(q, 120, 300), velk::ValueTypeError);
  EXPECT_THROW(cmds::advice::tickerScores(q), velk::ValueTypeError);

  q.ema.update(100.0, 1000.0);
  EXPECT_EQ(cmds::advice::emaCheck(q, 120, 300), 0.0);
  const velk::Value scores = cmds::advice::tickerScores(q);
  std::vector<std::string> keys;
  for (const auto& [k, v] : scores.asMap()) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"vwap", "medium", "long", "butt", "crown", "buttscore", "crownscore",
                                            "quoteflow"}));
  const velk::Map& m = scores.asMap();
  EXPECT_TRUE(m.at(velk::Value("vwap")).isNone()) << "no current price yet";
  EXPECT_EQ(m.at(velk::Value("medium")).asFloat(), 0.0);
  EXPECT_TRUE(m.at(velk::Value("butt")).asBool());
  EXPECT_TRUE(m.at(velk::Value("crown")).asBool());
  EXPECT_EQ(m.at(velk::Value("buttscore")).asFloat(), 0.0);
  EXPECT_EQ(velk::toJson(m.at(velk::Value("quoteflow"))),
            R"({"duration":0.0,"uplen":{},"upspeed":{},"downlen":{},"downspeed":{}})");
}

velk::WallTime eastern(int y, unsigned m, unsigned d, int hh) {
  const auto local = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh);
  return date::make_zoned("US/Eastern", local).get_sys_time();
}

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

// The SPX legs of the quotes scenario, once live.
std::vector<app::ITicker*> spxLegs(CommandSession& s) {
  std::vector<app::ITicker*> legs;
  for (auto& [key, q] : s.session().quoteState)
    if (q->ticker->contract && q->ticker->contract->symbol == "SPX" && q->ticker->contract->secType == "OPT")
      legs.push_back(q.get());
  return legs;
}

// Each branch of the legs' figures, reached on purpose: with both legs'
// bids and averages in, the two distances from the average; with a leg
// lacking its bid, the warning in their place.
TEST(AdviceCommand, TheLegsFiguresOrTheirWarning) {
  CommandSession s(quotesScenario());
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_THROW(s.run("advice"), velk::ValueTypeError);  // adds the legs; no VIX quote
  // The legs' figures are set by hand: a bid and the broker's average each.
  const auto legs = spxLegs(s);
  ASSERT_EQ(legs.size(), 2u);
  for (app::ITicker* leg : legs) {
    const bool call = leg->contract().right == "C";
    leg->ticker->bid = call ? 10.5 : 9.0;
    leg->ticker->vwap = 10.0;
  }
  // (10.5 - 10) / 10 and (9 - 10) / 10, in percent.
  const std::string callLine = "SPX Call VWAP: 5.00 %", putLine = "SPX Put VWAP: -10.00 %";

  cap.clear();
  EXPECT_THROW(s.run("advice"), velk::ValueTypeError);
  EXPECT_EQ(countLines(cap, callLine), 1u) << callLine << "\n" << cap.joined();
  EXPECT_EQ(countLines(cap, putLine), 1u) << putLine << "\n" << cap.joined();
  EXPECT_EQ(countLines(cap, "SPX Strikes VWAP not populated yet"), 0u);

  for (app::ITicker* leg : legs)
    if (leg->contract().right == "C") leg->ticker->bid.reset();
  cap.clear();
  EXPECT_THROW(s.run("advice"), velk::ValueTypeError);
  EXPECT_EQ(countLines(cap, "SPX Strikes VWAP not populated yet... try again soon."), 1u) << cap.joined();
  EXPECT_EQ(countLines(cap, "SPX Call VWAP"), 0u);
  EXPECT_EQ(countLines(cap, "SPX Put VWAP"), 0u);
}

TEST(AdviceCommand, NeedsTheStraddleLegsThenTheVixQuote) {
  CommandSession s(quotesScenario());
  const size_t from = s.live.mark();
  velk::log::Capture cap(velk::log::INFO);
  // With the legs: the not-yet warning, then no VIX quote
  // ends the run with the lookup error; extra words change nothing.
  {
    velk::TestClock clock(eastern(2026, 12, 18, 12));
    for (const char* line : {"advice", "advice SPX SPY"}) {
      cap.clear();
      EXPECT_THROW(s.run(line), velk::ValueTypeError) << line;
      const size_t spx = countLines(cap, "SPX Call VWAP: ") + countLines(cap, "SPX Put VWAP: ");
      const size_t warned = countLines(cap, "SPX Strikes VWAP not populated yet... try again soon.");
      // Fresh legs have no average of their own yet: the warning, never the figures.
      EXPECT_EQ(spx, 0u) << cap.joined();
      EXPECT_EQ(warned, 1u) << cap.joined();
      EXPECT_EQ(countLines(cap, "VIX vwap"), 0u);
      EXPECT_EQ(countLines(cap, "Result: "), 0u);
    }
  }
  {
    // Past every listed expiration the straddle finds no legs and gives back
    // no contracts; advice says so and goes no further.
    cap.clear();
    velk::TestClock clock(eastern(2031, 6, 2, 12));
    const velk::RunResult first = s.run("advice");
    ASSERT_TRUE(first.ran()) << first.message;
    ASSERT_EQ(first.value.kind(), velk::Value::Kind::Map) << first.value.repr();
    EXPECT_NE(first.value.asMap().at(velk::Value("error")).asText().find("straddle SPX gave back"),
              std::string::npos)
        << first.value.repr();
    EXPECT_EQ(countLines(cap, "SPX Call VWAP"), 0u);
    EXPECT_EQ(countLines(cap, "VIX vwap"), 0u);
  }

  EXPECT_TRUE(s.live.frames(tws::out::PLACE_ORDER, from).empty()) << "advice places no order";
}

// Without a live VIX quote the run fails saying which quote it lacks, not
// with the bare name it looked up.
TEST(AdviceCommand, AMissingQuoteIsNamedInTheFailure) {
  CommandSession s(quotesScenario());
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  std::string said = "(no failure)";
  try {
    s.run("advice");
  } catch (const velk::KeyError& e) {
    said = e.what();
  }
  EXPECT_EQ(said, "advice needs the live quote of VIX, and the service holds none");
}

}  // namespace
