// The info command's analytics report: cut points against Python's
// statistics module, the range marker, the RSI suffix, and a report of a
// live option quote with greeks, indicators and a price history.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/quotes/iticker.h"
#include "cmds/quotes/info.h"
#include "support/python_oracle.h"
#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

// Seven groups need six inner cut points. With the inclusive method the smallest and largest
// samples are the ends of the scale: for 10 to 80 in eight steps the cuts fall exactly on 20, 30,
// 40, 50, 60 and 70, while for {1, 2} they are interpolated, the first at 1 + 1/7.
TEST(InfoReport, CutPointsMatchInclusiveQuantiles) {
  ASSERT_TRUE(korvane::testing::havePython());
  // The fixed seed gives the same samples on each run, so a mismatch can be reproduced.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> price(1, 5000);
  // The hand-written samples cover the smallest size used here, equal values, unsorted input and
  // cuts that need no interpolation.
  std::vector<std::vector<double>> samples = {{1, 2}, {5, 5, 5}, {3, 1, 2}, {10, 20, 30, 40, 50, 60, 70, 80}};
  for (int n = 2; n < 60; n += 3) {
    std::vector<double> s;
    for (int i = 0; i < n; ++i) s.push_back(price(gen));
    samples.push_back(s);
  }
  std::vector<std::string> lines;
  for (const auto& s : samples) {
    std::string line;
    for (double x : s) {
      char buf[40];
      // Seventeen significant digits are enough to restore a double exactly, so Python computes on
      // the same numbers as the code under test.
      std::snprintf(buf, sizeof buf, "%.17g ", x);
      line += buf;
    }
    lines.push_back(line);
  }
  const auto want = korvane::testing::runPythonSource(
      "import sys, statistics\n"
      "for line in sys.stdin:\n"
      "    xs = [float(w) for w in line.split()]\n"
      "    print(' '.join(repr(q) for q in statistics.quantiles(xs, n=7, method='inclusive')))\n",
      lines);
  // Python prints one line per sample, and the loop below pairs them by index, so the counts must
  // agree first.
  ASSERT_EQ(want.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto got = cmds::inclusiveCutPoints(samples[i], 7);
    ASSERT_EQ(got.size(), 6u);
    std::vector<double> expected;
    // Splits the line at its spaces. After the last number find returns npos, e becomes the line's
    // length, and b = e + 1 ends the loop.
    for (size_t b = 0, e; b < want[i].size(); b = e + 1) {
      e = want[i].find(' ', b);
      if (e == std::string::npos) e = want[i].size();
      expected.push_back(std::stod(want[i].substr(b, e - b)));
    }
    ASSERT_EQ(expected.size(), 6u) << lines[i];
    // The tolerance is relative for values above 1 and absolute below that, so prices near 5000
    // are not held to a tighter bound than a double's rounding allows.
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(got[k], expected[k], 1e-9 * std::max(1.0, expected[k])) << lines[i];
  }
}

// The marker is inserted among the six cuts, giving seven entries. It stands before the first cut
// that is not below the current price: 4 follows 1, 2 and 3 and lands at index 3, a price equal to
// the lowest cut stays at 0, and 2000 goes to the end at 6.
TEST(InfoReport, RangeMarkerAndRsiSuffix) {
  const std::vector<double> cuts = {1, 2, 3, 4, 5, 1234.5};
  struct Case {
    double current;
    size_t at;
  } cases[] = {{0.5, 0}, {1, 0}, {1.5, 1}, {4, 3}, {2000, 6}};
  for (const auto& c : cases) {
    const auto got = cmds::rangeMarks(cuts, c.current, 2);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[c.at], "[X]") << c.current;
  }
  // With the marker in front, the last entry is the highest cut itself, which shows the thousands
  // separator and the two digits asked for.
  EXPECT_EQ(cmds::rangeMarks(cuts, 0, 2).back(), "1,234.50");
  // Both limits are inclusive, and the unrounded value decides: 69.996 would print as 70.00 with
  // two decimals but gets no suffix.
  const std::pair<double, const char*> rsis[] = {
      {70, " (超买)"}, {71.254, " (超买)"}, {30, " (超卖)"}, {10, " (超卖)"}, {69.996, ""}, {69.99, ""}, {30.01, ""}};
  for (const auto& [rsi, suffix] : rsis) EXPECT_EQ(cmds::rsiSuffix(rsi), suffix) << rsi;
}

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

// Finds a quote by the contract's local symbol, which for an option has its root padded to six
// characters: NVDA is followed by two spaces there, though the commands take it without them.
// Returns null when nothing matches, so callers must check the pointer.
std::shared_ptr<app::ITicker> liveQuote(CommandSession& s, const std::string& local) {
  for (auto& [key, q] : s.session().quoteState)
    if (q->ticker->contract && q->ticker->contract->localSymbol == local) return q;
  return nullptr;
}

TEST(InfoReport, OptionQuoteGreeksIndicatorsAndStats) {
  CommandSession s(quotesScenario());
  ASSERT_TRUE(s.run("add NVDA261218C00100000").ran());
  std::shared_ptr<app::ITicker> q = liveQuote(s, "NVDA  261218C00100000");
  ASSERT_TRUE(q);
  s.live.settle();
  tws::Ticker& t = *q->ticker;
  // Model and bid greeks: two rows, a summary.
  tws::OptionComputation g;
  // The same computation is filled once and then changed for the second side. The model row keeps
  // price 0.10 and theta -0.04, while the bid row gets 0.20 and -0.05, so the summary's minimum
  // and maximum differ.
  g.optPrice = 0.10;
  g.theta = -0.04;
  g.delta = 0.5;
  g.gamma = 0.0;
  g.impliedVol = 0.3;
  t.modelGreeks = g;
  g.optPrice = 0.2;
  g.theta = -0.05;
  t.bidGreeks = g;
  // Ask and last are cleared so that exactly two rows remain, whatever the scenario's quote
  // brought.
  t.askGreeks.reset();
  t.lastGreeks.reset();
  velk::log::Capture cap;
  velk::RunResult r = s.run("info NVDA261218C00100000");
  ASSERT_TRUE(r.ran()) << r.message;
  const velk::Map& item = r.value.asMap().at(Value("items")).asList().at(0).asMap();
  EXPECT_TRUE(item.contains(Value("quoteFlow")));
  EXPECT_EQ(countLines(cap, "IV Stats [scores [prev "), 1u) << "an option prints its volatility table";
  EXPECT_EQ(countLines(cap, "Price Stats [scores [prev 0.0000000000000000000000] [vwap "), 1u);
  const velk::Map& greeks = item.at(Value("greeks")).asMap();
  ASSERT_EQ(greeks.size(), 2u);
  // The model greeks were set first, yet bid leads, so the order comes from the report and not
  // from the order of assignment.
  EXPECT_EQ(greeks.begin()->first.asText(), "bid") << "sides in bid, ask, last, model order";
  // Gamma was set to 0.0 and vega was never set, and both come out as null.
  EXPECT_EQ(velk::toJson(greeks.at(Value("model"))),
            "{\"delta\":0.5,\"gamma\":null,\"theta\":-0.04,\"vega\":null,\"optPrice\":0.1,\"impliedVol\":0.3}");
  EXPECT_EQ(countLines(cap, "Greeks Table"), 2u) << "the table and its summary";
  const velk::Map& summary = item.at(Value("summaryGreeks")).asMap();
  EXPECT_DOUBLE_EQ(summary.at(Value("min")).asMap().at(Value("optPrice")).asFloat(), 0.1);
  EXPECT_DOUBLE_EQ(summary.at(Value("max")).asMap().at(Value("optPrice")).asFloat(), 0.2);
  // 0.10 with theta -0.04: day+1 0.06, day+2 0.02, day+3 -0.02 shown as 0.
  EXPECT_DOUBLE_EQ(summary.at(Value("min")).asMap().at(Value("day+1")).asFloat(), 0.06);
  EXPECT_DOUBLE_EQ(summary.at(Value("min")).asMap().at(Value("day+3")).asFloat(), 0.0);
  // Neither row holds a dividend value, so the summary leaves the key out.
  EXPECT_FALSE(summary.at(Value("min")).asMap().contains(Value("pvDividend")));

  // One model row: no summary. A history of one price: no stats.
  t.bidGreeks.reset();
  r = s.run("info NVDA261218C00100000");
  const velk::Map& one = r.value.asMap().at(Value("items")).asList().at(0).asMap();
  EXPECT_EQ(one.at(Value("greeks")).asMap().size(), 1u);
  EXPECT_FALSE(one.contains(Value("summaryGreeks")));
}

// Model greeks are set here on purpose: the tables must stay away because the contract is a stock,
// not because the data is missing.
TEST(InfoReport, StockQuoteHasNoOptionTables) {
  CommandSession s(quotesScenario());
  ASSERT_TRUE(s.run("add NVDA").ran());
  std::shared_ptr<app::ITicker> q = liveQuote(s, "NVDA");
  ASSERT_TRUE(q);
  s.live.settle();
  tws::OptionComputation g;
  g.optPrice = 1;
  q->ticker->modelGreeks = g;
  // Eight distinct prices give the statistics something to work on; a single price would yield
  // none.
  for (double p : {10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0}) q->history.push(p);
  q->ema.update(17.0, velk::wallSeconds());
  velk::log::Capture cap;
  velk::RunResult r = s.run("info NVDA");
  ASSERT_TRUE(r.ran()) << r.message;
  const velk::Map& item = r.value.asMap().at(Value("items")).asList().at(0).asMap();
  EXPECT_EQ(countLines(cap, "IV Stats"), 0u);
  EXPECT_EQ(countLines(cap, "Delta Stats"), 0u);
  EXPECT_EQ(countLines(cap, "Trade Rate Stats [scores [prev "), 1u);
  EXPECT_EQ(countLines(cap, "Greeks Table"), 0u);
  EXPECT_FALSE(item.contains(Value("greeks")));
  EXPECT_FALSE(item.contains(Value("ivStats")));
  ASSERT_TRUE(q->ema.get(0)) << "the quote's price reached its average";
  ASSERT_TRUE(item.contains(Value("stats")));
  // Compared with the history's own size rather than 8, so a price that the live quote itself
  // added does not break the test.
  EXPECT_EQ(item.at(Value("stats")).asMap().at(Value("count")).asInt(), static_cast<int64_t>(q->history.size()));
  EXPECT_EQ(countLines(cap, "[NVDA] range: "), 1u);
}

}  // namespace
