#include "app/quotes/quoteflow.h"

#include <gtest/gtest.h>

#include "app/quotes/levels.h"

using app::QuoteFlow;
using app::QuoteSizes;

namespace {
std::string analysis(const QuoteFlow& f) { return velk::Value(f.analyze()).repr(); }
}  // namespace

TEST(QuoteFlow, MovesThroughTheSpread) {
  QuoteFlow empty;
  EXPECT_EQ(analysis(empty), "{'duration': 0.0, 'uplen': {}, 'upspeed': {}, 'downlen': {}, 'downspeed': {}}");

  QuoteFlow one;
  one.update(10.0, 10.1, 5);
  EXPECT_EQ(analysis(one), "{'duration': 0.0, 'uplen': {}, 'upspeed': {}, 'downlen': {}, 'downspeed': {}}");

  QuoteFlow up;
  up.update(10.0, 10.1, 0);
  up.update(10.1, 10.2, 2);
  EXPECT_EQ(analysis(up), "{'duration': 2.0, 'uplen': {0: 1}, 'upspeed': {0: 2.0}, 'downlen': {}, 'downspeed': {}}");

  QuoteFlow down;
  down.update(10.0, 10.1, 0);
  down.update(9.9, 10.0, 3);
  EXPECT_EQ(analysis(down), "{'duration': 3.0, 'uplen': {}, 'upspeed': {}, 'downlen': {0: 1}, 'downspeed': {0: 3.0}}");

  // A point with a zero bid is skipped but still counts for the duration.
  QuoteFlow skip;
  skip.update(0, 10.1, 0);
  skip.update(10.0, 10.1, 1);
  skip.update(11.2, 11.3, 4);
  EXPECT_EQ(analysis(skip),
            "{'duration': 4.0, 'uplen': {0: 1, 0.5: 1, 1: 1}, 'upspeed': {0: 3.0, 0.5: 3.0, 1: 3.0}, "
            "'downlen': {}, 'downspeed': {}}");
}

TEST(QuoteFlow, RingKeepsTheNewest1200) {
  QuoteFlow f;
  for (int i = 0; i < 1201; ++i) f.update(10, 10.1, i);
  EXPECT_EQ(f.pairs.size(), 1200u);
  EXPECT_EQ(f.analyze().findText("duration")->asFloat(), 1199.0);
}

TEST(QuoteSizes, CurrentPrice) {
  auto q = [](std::optional<double> bid, std::optional<double> ask, std::optional<double> last) {
    return QuoteSizes{bid, ask, {}, {}, last, {}}.current();
  };
  EXPECT_DOUBLE_EQ(*q(1.0, 1.2, {}), 1.1);
  EXPECT_EQ(*q({}, 1.2, {}), 1.2);
  EXPECT_EQ(*q(1.0, {}, 1.05), 1.05);
  EXPECT_FALSE(q({}, {}, {}));
  EXPECT_EQ(*q(0.0, 0.0, {}), 0.0);
}

TEST(Levels, NamesAndDefaults) {
  app::LevelLevels open("sma", 1, "open", 412);
  EXPECT_EQ(open.lookbackName, "start");
  EXPECT_EQ(open.level, 412.0);
  EXPECT_EQ(app::LevelLevels("sma", 5, "Open", 1).lookbackName, "Open");
  app::LevelBreacher b(60);
  EXPECT_TRUE(b.enabled);
  EXPECT_TRUE(b.levels.empty());
  EXPECT_EQ(b.durationName, "1 minute");
  EXPECT_EQ(app::LevelBreacher(86400).durationName, "1 day");
}
