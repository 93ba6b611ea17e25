// Colours of percentage changes: the breakpoints, the top colour, and what
// comes back uncoloured.
#include "app/quotes/colour_ramps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/quotes/quote_tables.h"

namespace {

TEST(ColourRamps, PercentBreakpoints) {
  struct Case {
    double n;
    const char* colour;
  } cases[] = {
      {-5.0, "#8B0000"}, {-0.98, "#8B0000"}, {-0.97, "#F00000"}, {-0.61, "#F00000"}, {-0.6, "#FF6B00"},
      {-0.33, "#FF6B00"}, {-0.2, "#FFD500"},  {-0.13, "#FFD500"}, {-0.01, "#B3FF00"}, {0.01, "#00FF99"},
      {0.13, "#00FF99"}, {0.2, "#00B380"},   {0.33, "#00B380"},  {0.5, "#003300"},   {0.61, "#003300"},
      {0.7, "#002200"},  {0.97, "#002200"},  {0.98, "ansibrightblue"}, {5.0, "ansibrightblue"},
      {std::numeric_limits<double>::infinity(), "ansibrightblue"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::mkPctColor(c.n, std::string("x")), std::string("<aaa bg='") + c.colour + "'>x</aaa>") << c.n;
}

TEST(ColourRamps, ZeroAndNaNLeaveTheTextsAlone) {
  const double nan = std::nan("");
  EXPECT_EQ(app::mkPctColor(0.0, std::string(" 1.00%")), " 1.00%");
  EXPECT_EQ(app::mkPctColor(-0.0, std::string("a")), "a");
  EXPECT_EQ(app::mkPctColor(nan, std::string("a")), "a");
  std::vector<std::string> two{"a", "b"};
  EXPECT_EQ(app::mkPctColor(nan, two), two);
  EXPECT_EQ(app::mkPctColor(0.5, two),
            (std::vector<std::string>{"<aaa bg='#003300'>a</aaa>", "<aaa bg='#003300'>b</aaa>"}));
}

TEST(ColourRamps, TheLastColourBelongsToLowerBreakpoints) {
  const double ranges[] = {-1, 0, 0.5};  // 50 / 3 = 16 colours a step
  EXPECT_EQ(app::colorRange(-2, ranges), app::MONEY_COLORS()[0]);
  EXPECT_EQ(app::colorRange(0, ranges), app::MONEY_COLORS()[16]);
  EXPECT_EQ(app::colorRange(0.5, ranges), app::MONEY_COLORS()[32]);
  EXPECT_EQ(app::mkcolor(0.9, std::string("v"), ranges), "<aaa bg='#00FF00'>v</aaa>");
  EXPECT_EQ(app::mkcolor(0.98, std::string("v"), ranges), "<aaa bg='ansibrightblue'>v</aaa>");
}

}  // namespace
