#include "app/quotes/tinyalgo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

using app::ATR;
using app::ATRLive;
using app::Bar;
using app::BarAggregator;
using app::NineTurn;
using app::RSI;
using app::RSILive;

TEST(BarAggregator, BuildsAndCompletesBars) {
  BarAggregator agg(60);
  EXPECT_FALSE(agg.current());
  EXPECT_FALSE(agg.update(10, 0.5));
  EXPECT_EQ(*agg.current(), (Bar{0, 10, 10, 10, 10}));
  EXPECT_FALSE(agg.update(12, 30));
  EXPECT_FALSE(agg.update(9, 59.9));
  EXPECT_EQ(*agg.current(), (Bar{0, 10, 12, 9, 9}));
  auto done = agg.update(11, 60);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (Bar{0, 10, 12, 9, 9}));
  EXPECT_EQ(*agg.current(), (Bar{60, 11, 11, 11, 11}));

  // A late price joins the current bar; the completed one stays as it was.
  EXPECT_FALSE(agg.update(14, 45));
  EXPECT_EQ(*agg.current(), (Bar{60, 11, 14, 11, 14}));
  EXPECT_EQ(*agg._last_bar, (Bar{0, 10, 12, 9, 9}));

  // Skipped periods make no empty bars.
  auto next = agg.update(8, 300);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->timestamp, 60);
  EXPECT_EQ(*agg.current(), (Bar{300, 8, 8, 8, 8}));
}

TEST(BarAggregator, GridAlignment) {
  EXPECT_EQ(BarAggregator(60)._get_bar_start(125.7), 120);
  EXPECT_EQ(BarAggregator(60, 30)._get_bar_start(125.7), 90);
  EXPECT_THROW(BarAggregator(0), std::invalid_argument);
}

TEST(RSI, WorkedSequences) {
  struct Case {
    int64_t length;
    std::vector<double> closes, expect;
  } cases[] = {
      {14, {10, 11, 10, 12}, {50.0, 100.0, 50.0, 75.0}},
      {2, {10, 11, 10, 12, 12}, {50.0, 100.0, 50.0, 250.0 / 3, 250.0 / 3}},
      {14, {10, 9}, {50.0, 0.0}},
      {14, {5, 5, 5, 5}, {50.0, 100.0, 100.0, 100.0}},
      {1, {10, 11, 10}, {50.0, 100.0, 0.0}},
  };
  for (const auto& c : cases) {
    RSI rsi(c.length);
    for (size_t i = 0; i < c.closes.size(); ++i) EXPECT_NEAR(rsi.update(c.closes[i]), c.expect[i], 1e-9) << i;
  }
  EXPECT_THROW(RSI(0), std::invalid_argument);
  RSILive live;
  EXPECT_EQ(live.current(), 50.0);
  live.update(10);
  EXPECT_EQ(live.current(), 50.0);
  double got = live.update(11);
  EXPECT_EQ(got, 100.0);
  EXPECT_EQ(live.current(), got);
}

TEST(RSI, ZeroCloseStartsOverButKeepsAverages) {
  RSI rsi(14);
  rsi.update(10);
  rsi.update(11);
  EXPECT_NEAR(rsi.update(0), 100.0 - 100.0 / (1.0 + 0.5 / 5.5), 1e-12);  // a fall to zero is still a change
  EXPECT_EQ(rsi.update(5), 50.0);  // after a zero close the next is a first close
  EXPECT_EQ(rsi.updated, 2);
}

TEST(ATR, WorkedSequences) {
  ATR atr(20);
  double bars[][3] = {{10, 8, 9}, {11, 9, 10}, {12, 11, 11.5}, {15, 14, 14.5}};
  double expect[] = {2, 2, 2, 2.375};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(atr.update(bars[i][0], bars[i][1], bars[i][2]), expect[i]);

  ATR flat(20);
  EXPECT_EQ(flat.update(5, 5, 5), 0);
  EXPECT_EQ(flat.update(7, 6, 6.5), 1);  // seeds again from its own range
  EXPECT_EQ(flat.updated, 2);
  EXPECT_THROW(ATR(0), std::invalid_argument);

  ATRLive live(20, 3);
  EXPECT_EQ(live.current(), 0);
  double prices[] = {10, 12, 11, 9};
  double got[] = {0, 2, 2, 2.25};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(live.update(prices[i]), got[i]);
  EXPECT_EQ(live.buffer[0], 12);
  EXPECT_EQ(live.buffer[2], 9);
  EXPECT_EQ(live.atr.updated, 4);
}

TEST(ATR, LiveWindowExtremesMatchAScan) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> step(-3, 3);
  for (int64_t bufLen : {1, 2, 5, 55, 180}) {
    ATRLive fast(20, bufLen);
    ATR slow(20);
    std::deque<double> window;
    double price = 100;
    for (int i = 0; i < 3000; ++i) {
      price += step(rng) * 0.25;
      window.push_back(price);
      if (static_cast<int64_t>(window.size()) > bufLen) window.pop_front();
      double hi = *std::max_element(window.begin(), window.end());
      double lo = *std::min_element(window.begin(), window.end());
      ASSERT_DOUBLE_EQ(fast.update(price), slow.update(hi, lo, price)) << bufLen << " at " << i;
    }
  }
}

TEST(NineTurn, CountsRunsAndSignalsOnce) {
  NineTurn nt;
  EXPECT_EQ(velk::Value(nt.current()).repr(),
            "{'buy_count': 0, 'sell_count': 0, 'buy_signal': False, 'sell_signal': False}");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(nt.update(20 - i), std::make_pair(false, false));
    EXPECT_EQ(nt.buy_count, 0);
  }
  nt.update(16);
  EXPECT_EQ(nt.buy_count, 1);
  std::pair<bool, bool> last;
  for (double c = 15; c >= 8; --c) last = nt.update(c);
  EXPECT_EQ(nt.buy_count, 9);
  EXPECT_EQ(last, std::make_pair(true, false));
  EXPECT_EQ(nt.update(7), std::make_pair(false, false));
  EXPECT_EQ(nt.buy_count, 10);
  EXPECT_EQ(nt.updated, 14);
}

TEST(NineTurn, ReferenceIsTheOldestRetainedClose) {
  NineTurn wide;
  NineTurn narrow(4);
  for (double c : {10, 20, 20, 20, 20}) {
    wide.update(c);
    narrow.update(c);
  }
  EXPECT_EQ(wide.sell_count, 1);
  wide.update(15);
  narrow.update(15);
  EXPECT_EQ(wide.sell_count, 2);
  EXPECT_EQ(narrow.buy_count, 1);
  EXPECT_EQ(narrow.sell_count, 0);

  NineTurn never(3, 9, 9, 4);
  for (double c = 50; c > 0; --c) never.update(c);
  EXPECT_EQ(never.buy_count, 0);

  NineTurn equal;
  for (double c : {10, 9, 8, 7, 10}) equal.update(c);
  EXPECT_EQ(equal.buy_count, 0);
  EXPECT_EQ(equal.sell_count, 0);
}

TEST(NineTurn, ZeroCloseKeepsTheSignalField) {
  NineTurn nt;
  for (double c = 20; c >= 8; --c) nt.update(c);
  ASSERT_TRUE(nt.buy_signal);
  nt.update(0.0);  // counts as a close below the reference: run goes on
  EXPECT_EQ(nt.update(5), std::make_pair(false, false));
  EXPECT_EQ(nt.buy_count, 10);
}
