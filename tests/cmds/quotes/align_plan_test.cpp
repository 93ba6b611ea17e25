// The four straddle texts and the logged widths of align, from its typed
// words as the argument conversions give them.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "cmds/quotes/align.h"
#include "velk/dispatch.h"

namespace {

using velk::Value;

// A word as typed, or the declared whole-number default.
Value number(const std::optional<std::string>& typed, int64_t fallback) {
  // A typed word goes through alignNumber and becomes a float, so "10" prints as "10.0", while the
  // fallback stays a whole number and prints as "10".
  return typed ? cmds::alignNumber(Value(*typed)) : Value(fallback);
}

TEST(AlignPlan, StraddleTextsAndWidths) {
  struct Case {
    std::string symbol;  // as converted (upper-cased)
    std::optional<std::string> points, width;
    std::string tradingClass;
    // The logged width is the far distance less the near one, not the typed word: 2.5 and 0.00001
    // give 2.50001 - 2.5, which in doubles is 1.0000000000065512e-05.
    std::string loggedPoints, loggedWidth;
    // In order: straddle, strangle, put vertical, call vertical. The verticals' far leg is points
    // plus width, so 25 and 50 give 75.
    std::array<std::string, 4> texts;
  };
  const Case cases[] = {
      {"AAPL", {}, {}, "", "10", "20", {"AAPL 0", "AAPL 10", "AAPL v p -10 -30", "AAPL v c 10 30"}},
      {"AAPL", "10", {}, "", "10.0", "20.0",
       {"AAPL 0", "AAPL 10.0", "AAPL v p -10.0 -30.0", "AAPL v c 10.0 30.0"}},
      {"SPX", "25", "50", "SPXW", "25.0", "50.0",
       {"SPX-SPXW 0", "SPX-SPXW 25.0", "SPX-SPXW v p -25.0 -75.0", "SPX-SPXW v c 25.0 75.0"}},
      {"SPX", "25", "50", "spxw", "25.0", "50.0",
       {"SPX-spxw 0", "SPX-spxw 25.0", "SPX-spxw v p -25.0 -75.0", "SPX-spxw v c 25.0 75.0"}},
      {"AAPL", "0", {}, "", "0.0", "20.0", {"AAPL 0", "AAPL 0.0", "AAPL v p -0.0 -20.0", "AAPL v c 0.0 20.0"}},
      {"AAPL", "10", "0", "", "10.0", "0.0",
       {"AAPL 0", "AAPL 10.0", "AAPL v p -10.0 -10.0", "AAPL v c 10.0 10.0"}},
      // A negative distance is passed on: run c gets a doubled minus sign.
      {"AAPL", "-5", {}, "", "-5.0", "20.0", {"AAPL 0", "AAPL -5.0", "AAPL v p --5.0 -15.0", "AAPL v c -5.0 15.0"}},
      {"AAPL", "0", "1e16", "", "0.0", "1e+16", {"AAPL 0", "AAPL 0.0", "AAPL v p -0.0 -1e+16", "AAPL v c 0.0 1e+16"}},
      {"AAPL", "2.5", "0.00001", "", "2.5", "1.0000000000065512e-05",
       {"AAPL 0", "AAPL 2.5", "AAPL v p -2.5 -2.50001", "AAPL v c 2.5 2.50001"}},
  };
  for (const Case& c : cases) {
    const std::string label = c.symbol + " " + c.points.value_or("-") + " " + c.width.value_or("-") + " " +
                              c.tradingClass;
    // The fallbacks 10 and 20 are passed in by this test, so a changed default in the command's
    // own declaration would not show up here.
    const cmds::AlignPlan plan = cmds::alignPlan(c.symbol, number(c.points, 10), number(c.width, 20), c.tradingClass);
    EXPECT_EQ(plan.straddles, c.texts) << label;
    EXPECT_EQ(plan.points.str(), c.loggedPoints) << label;
    EXPECT_EQ(plan.width.str(), c.loggedWidth) << label;
  }
}

TEST(AlignPlan, NumbersMustReadWhole) {
  // A readable prefix is not enough: "10x" must throw rather than give 10, and "1,5" must not pass
  // as 1 or 15.
  for (const char* bad : {"", "ten", "10x", "1,5"})
    EXPECT_THROW(cmds::alignNumber(Value(bad)), velk::ValueError) << bad;
  EXPECT_EQ(cmds::alignNumber(Value("1e-05")).str(), "1e-05");
}

}  // namespace
