// The scale-in automation's lines: slice quantities over a position record,
// the next-slice trigger around the last fill, and the exit trigger with the
// brackets the target has.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/orders/scalein.h"
#include "orvalis/orderlang.h"
#include "velk/dispatch.h"

namespace {

tws::Contract aapl() {
  tws::Contract c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  return c;
}

orvalis::OrderIntent target(const std::string& text) { return orvalis::OrderLang().parse(text); }

app::IPosition held(double qty, double cost) {
  app::IPosition p{.contract = aapl()};
  p.update(p.contract, qty, cost);
  return p;
}

// The slice is the smaller of the step (5 % of the target, less near the
// end) and what remains; a count slice is whole, at least 1, at most what
// remains; a cash slice keeps its "$".
TEST(ScaleInSlices, SmallerOfStepAndRemainderInTheTargetsForm) {
  struct Case {
    const char* target;
    double qty, cost;
    const char* slice;
  } cases[] = {
      {"AAPL 100 AF", 2, 101.5, "5"},   // the opening 2 of 100: 2 % done
      {"AAPL 100 AF", 97, 101.5, "3"},  // 97 % done: 3 % left
      {"AAPL 100 AF", 50, 101.5, "5"},
      {"AAPL 4 AF", 2, 100, "1"},       // 5 % of 4 is 0.2: one share
      {"AAPL 4 AF", 3, 100, "1"},
      {"AAPL 10 AF", 9, 100, "1"},
      {"AAPL 30 AF", 2, 100, "1"},      // 1.5 rounds down
      {"AAPL 1000 AF", 2, 100, "50"},
      {"AAPL $10_000 AF", 2, 100, "$500.00"},  // 200 spent: 5 % is the smaller
      {"AAPL $1_000 AF", 9, 100, "$50.00"},
  };
  for (const Case& c : cases) {
    const orvalis::OrderIntent t = target(c.target);
    const app::IPosition p = held(c.qty, c.cost);
    const std::optional<double> pct = p.percentComplete(t);
    ASSERT_TRUE(pct) << c.target;
    EXPECT_EQ(app::scaleSliceQuantity(t, p, *pct), c.slice) << c.target << " holding " << c.qty;
  }
}

TEST(ScaleInSlices, TheNextSliceWaitsForTheMidpointToLeaveTheBand) {
  EXPECT_EQ(app::scaleSliceLine("AAPL", 101.5, "0.25", "0.25", "5"),
            "if ('AAPL' mid <= 101.5 - 0.25) or ('AAPL' mid >= 101.5 + 0.25): buy 'AAPL' 5 AF");
  // Below by the down distance, above by the up one.
  EXPECT_EQ(app::scaleSliceLine("/MESZ5", 5000.0, "2.5", "1.0", "1"),
            "if ('/MESZ5' mid <= 5000.0 - 1.0) or ('/MESZ5' mid >= 5000.0 + 2.5): buy '/MESZ5' 1 AF");
}

// 4 held at 100: the exit sells all 4 at the target's stop or profit; a
// missing bracket drops its comparison, and without either there is none.
TEST(ScaleInExit, ClosesTheWholePositionAtTheBracketsItHas) {
  struct Case {
    const char* target;
    std::optional<std::string> line;
  } cases[] = {
      {"AAPL 4 AF @ live +10% -5%", "if 'AAPL' { mid <= 95.0 or mid >= 110.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF @ 100 + 20 - 10", "if 'AAPL' { mid <= 97.5 or mid >= 105.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF @ live +10%", "if 'AAPL' { mid >= 110.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF @ live -5%", "if 'AAPL' { mid <= 95.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF", std::nullopt},
  };
  const app::IPosition p = held(4, 100);
  for (const Case& c : cases) EXPECT_EQ(app::scaleExitLine("AAPL", p, target(c.target)), c.line) << c.target;
  // Nothing held: nothing to close.
  app::IPosition none{.contract = aapl()};
  EXPECT_THROW(app::scaleExitLine("AAPL", none, target("AAPL 4 AF @ live +10%")), velk::AssertionError);
}

}  // namespace
