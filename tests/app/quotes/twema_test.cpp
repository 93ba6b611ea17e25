/*
 * Feeds timed values to TWEMA and checks its averages, scores, rms list and frame against
 * hand-worked numbers. Values go in through update with a timestamp in seconds, and the other
 * calls read the state it left, so the order of updates matters. The cases run from a single
 * value, through two worked ones and odd timing, to several averages fed with one shared
 * DecayWeights.
 */
#include "app/quotes/twema.h"

#include <gtest/gtest.h>

#include <cmath>

using app::TWEMA;

TEST(TWEMA, FirstValueSeedsEverySpan) {
  TWEMA t;
  t.update(50.0, 100);
  for (int64_t d : t.durations()) EXPECT_EQ(t[d], 50.0);
  EXPECT_EQ(t.last_update, 100);
  EXPECT_FALSE(t.diffVWAPLog(0));
  EXPECT_FALSE(t.diffPrevLogScoreEMA(15));
  EXPECT_EQ(t.diffVWAPLogScore, 0.0);
  EXPECT_TRUE(TWEMA().rms().empty());
}

TEST(TWEMA, WorkedTwoValues) {
  TWEMA t;
  t.update(100.0, 1000);
  t.update(101.0, 1015);
  // Fifteen seconds is one whole span, so the average keeps exp(-1) of the old distance: 101 -
  // 0.3679 = 100.6321.
  EXPECT_NEAR(t[15], 100.6321, 5e-5);
  EXPECT_NEAR(t[23400], 100.0006, 5e-5);
  EXPECT_NEAR(*t.diffVWAPLog(0), 0.9994, 5e-5);
  // A percentage, not a logarithm: 100 * (101 - 100.6321) / 100.6321 = 0.3656, whereas rms below
  // uses ln(101 / 100.6321) = 0.003649.
  EXPECT_NEAR(*t.diffPrevLog(0), 0.3656, 5e-5);
  EXPECT_NEAR(t.diffVWAPLogScore, 0.0605, 5e-5);
  EXPECT_NEAR(t.diffPrevLogScore, 0.0239, 5e-5);
  EXPECT_FALSE(t.diffPrevLog(23400));
  EXPECT_EQ(*t.diffVWAP(23400), 0.0);
  for (int64_t d : t.durations()) {
    EXPECT_EQ(*t.diffVWAPLogScoreEMA(d), t.diffVWAPLogScore);
    EXPECT_EQ(*t.diffPrevLogScoreEMA(d), t.diffPrevLogScore);
  }
  double rms15 = 0;
  for (auto [span, s] : t.rms())
    if (span == 15) rms15 = s;
  EXPECT_NEAR(rms15, 0.003649, 5e-7);
  EXPECT_EQ(t.rms().back(), std::make_pair(int64_t{0}, 0.0));

  auto f = t.logScoreFrame();
  EXPECT_EQ(f.rows(), t.durations().size());
  EXPECT_TRUE(velk::Frame::isMissing(f.at(f.rows() - 1, "prevlog")));
  EXPECT_NEAR(f.at(0, "prevscore").asFloat(), t.diffPrevLogScore * 1000, 1e-12);
  EXPECT_EQ(f.at(1, "ema").asFloat(), 100.63);
}

TEST(TWEMA, GapsAbsentValuesAndConstants) {
  TWEMA t;
  t.update(0.0, 10);
  // An absent value must leave the clock at 10; otherwise the next update at 25 would run
  // backwards from 500.
  t.update(std::nullopt, 500);
  EXPECT_EQ(t.last_update, 10);
  t.update(1.0, 25);  // one 15-second span later
  EXPECT_NEAR(t[15], 1 - std::exp(-1.0), 1e-12);
  EXPECT_NEAR(t[23400], 1 - std::exp(-15.0 / 23400), 1e-12);

  TWEMA same;
  same.update(5.0, 100);
  same.update(6.0, 100);  // no time passed: averages stay
  EXPECT_EQ(same[15], 5.0);
  EXPECT_EQ(same[0], 6.0);

  TWEMA flat;
  for (int i = 1; i <= 5; ++i) flat.update(42.0, i * 10.0);
  EXPECT_EQ(flat.diffVWAPLogScore, 0);
  EXPECT_EQ(flat.diffPrevLogScore, 0);
  for (auto [span, s] : flat.rms()) EXPECT_NEAR(s, 0, 1e-12) << span;

  // A span so long that its average never leaves 0: distances are then
  // taken against 1.
  TWEMA zero({0, 15, 1000000000000000000});
  zero.update(0.0, 1);
  zero.update(2.0, 16);
  ASSERT_EQ(zero[1000000000000000000], 0.0);
  EXPECT_DOUBLE_EQ(*zero.diffVWAPLog(15), 100 * zero[15]);

  EXPECT_EQ(t[7], 0);
  EXPECT_FALSE(t.get(7));
  EXPECT_EQ(t.get(7, 3.5), 3.5);
}

TEST(TWEMA, SharedDecayWeightsGiveTheSameAverages) {
  TWEMA a, b, c;
  app::DecayWeights shared;
  double ts = 1000;
  for (int i = 0; i < 50; ++i) {
    ts += 0.25 + (i % 7);
    a.update(100 + i * 0.1, ts);
    b.update(100 + i * 0.1, ts, &shared);
    c.update(50 - i * 0.2, ts, &shared);
  }
  // c takes different values at the same timestamps, so sharing may carry weights over but no
  // averages.
  for (int64_t d : a.durations()) EXPECT_EQ(a[d], b[d]);
  EXPECT_EQ(a.diffPrevLogScoreEMA(900), b.diffPrevLogScoreEMA(900));
}
