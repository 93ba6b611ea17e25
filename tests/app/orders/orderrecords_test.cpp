/*
 * Checks the records that order handling is built on: sizes read from text or numbers, money text,
 * brackets, ladders, placement results, completion signals, positions, fills and the paper log.
 * Most tests run a table of cases, and in the ladder tables "" stands for an absent value. Ladders
 * and positions are filled first, with steps or with reports, and then asked for the averages,
 * exits and totals derived from them. The ladder tests run in the service's decimal context, which
 * decides how many digits a result keeps; the signal tests run coroutines on the velk loop.
 */
#include "app/orders/orderrecords.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvalis/orderlang.h"
#include "support/python_oracle.h"
#include "velk/dispatch.h"
#include "velk/loop.h"

namespace {

using app::OrderNumber;
using velk::Decimal;
using velk::Value;

Decimal D(const char* s) { return Decimal::fromString(s); }

// The prefix names the kind that is held, so a whole number left as a float fails even where its
// digits are right.
std::string show(const OrderNumber& n) {
  if (std::holds_alternative<int64_t>(n)) return "int:" + app::numberText(n);
  if (std::holds_alternative<double>(n)) return "float:" + app::numberText(n);
  return "dec:" + app::numberText(n);
}

// Text comes back as stored. The tables that use this give text only, so "num" would show up as a
// mismatch.
std::string show(const app::OrderSize& s) {
  if (auto* t = std::get_if<std::string>(&s)) return *t;
  return "num";
}

// The order languages run in the service's decimal context.
class DecimalContextTest : public ::testing::Test {
 protected:
  // Held as a member, so it is in place before a test's body starts and lasts until the body has
  // ended.
  velk::LocalDecimalContext ctx_{velk::serviceDecimalContext()};
};

// ---- PriceOrQuantity ----------------------------------------------------------

TEST(PriceOrQuantity, TextInputs) {
  // Here value is the text kept after reading: commas, underscores and leading signs are gone and
  // a "$" stays. "$-300" gives the quantity 300, is_long false and the value "$300".
  struct Case {
    const char* text;
    std::string qty;
    bool isQuantity, isMoney, isLong;
    const char* value;
  } cases[] = {
      {"300", "int:300", true, false, true, "300"},
      {"2.5", "float:2.5", true, false, true, "2.5"},
      {"1e3", "int:1000", true, false, true, "1e3"},
      {"$300", "int:300", false, true, true, "$300"},
      {"$1,250.50", "float:1250.5", false, true, true, "$1250.50"},
      {"-1_000", "int:1000", true, false, false, "1000"},
      {"-1,000", "int:1000", true, false, false, "1000"},
      {"$-300", "int:300", false, true, false, "$300"},
      {"-$300", "int:300", false, true, false, "$300"},
      {"--5", "int:5", true, false, false, "5"},
      // Only the leading marks are signs: the exponent's "-" stays.
      {"-1e-3", "float:0.001", true, false, false, "1e-3"},
      {"$-1e-3", "float:0.001", false, true, false, "$1e-3"},
      {" 300", "int:300", true, false, true, " 300"},
      // A sign after a blank is read by the number; it still makes a short.
      {" -5", "int:5", true, false, false, " -5"},
      {"$ -5", "int:5", false, true, false, "$ -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app::PriceOrQuantity p{std::string(c.text)};
    // The quantity is a magnitude; the side is in is_long only. A whole result is held as an
    // integer however it was written, so "1e3" gives int 1000 while "2.5" stays a float.
    EXPECT_EQ(show(p.qty), c.qty);
    EXPECT_EQ(p.is_quantity, c.isQuantity);
    EXPECT_EQ(p.is_money, c.isMoney);
    EXPECT_EQ(p.is_long, c.isLong);
    EXPECT_EQ(show(p.value), c.value);
    EXPECT_EQ(p.exchange, "SMART");
  }
}

TEST(PriceOrQuantity, RefusedTexts) {
  // A leading blank before "$" leaves the whole text to be read as a number.
  for (const char* text : {" $300", "3-00", "-3-00", "$-3-00", "$", "abc", "1e", ".", "nan(1)", "0x10"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(app::PriceOrQuantity{std::string(text)}, velk::ValueError);
  }
  // These are empty, or are so once signs and separators are removed, and they fail with another
  // exception than text that is no number. A caller that catches ValueError alone would miss them
  // if the two types are unrelated.
  for (const char* text : {"", "-", "--", "_,"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(app::PriceOrQuantity{std::string(text)}, std::out_of_range);
  }
  // Infinite and not-a-number sizes have no whole part.
  EXPECT_THROW(app::PriceOrQuantity{std::string("inf")}, std::overflow_error);
  EXPECT_THROW(app::PriceOrQuantity{std::string("NaN")}, velk::ValueError);
}

// The text forms agree with a reference reading of the same rules, number
// syntax and float rounding included.
TEST(PriceOrQuantity, TextsMatchReference) {
  // The comparison needs an interpreter; without one the test is skipped, not failed.
  if (!korvane::testing::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> texts = {"300", "2.5", "1e3", "$300", "$1,250.50", "-1_000", "$-300", "-$300", "--5",
                                    " 300", " $300", "3-00", "$", "", "-", "+5", "$+5", ".5", "5.", "1E-2",
                                    "0.1", "-0", "$-0.0", "1e400", "-1e400", "nan", "-inf", "Infinity", "1e",
                                    "1__0", "1,,000.25", "12345678901234567890", "9007199254740993",
                                    "0.30000000000000004", "\t7\n", " -5", "$ -5", "5 ", "$5 ", "0x10", "1e-400",
                                    "-1e-3", "-3-00", "$-1e-3", "-$-5", "$--5"};
  // A fixed seed gives the same 300 texts on every run, so a failure can be repeated. The
  // generator's output is set by the C++ standard, and the plain remainder avoids the library's
  // distributions, whose results may differ between platforms.
  std::mt19937 rng(7);
  const char pieces[] = "0123456789.e-+$,_ ";
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // One to eight characters; the 1 taken off sizeof keeps the closing NUL of the array out of
    // the texts.
    for (int n = 1 + rng() % 8; n > 0; --n) t += pieces[rng() % (sizeof pieces - 1)];
    texts.push_back(t);
  }
  auto wanted = korvane::testing::runPython("app/orders/priceorquantity_oracle.py", texts);
  // Answers are matched to texts by position, so a missing one must stop the test before the loop
  // reads past the end.
  ASSERT_EQ(wanted.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string got;
    try {
      app::PriceOrQuantity p{texts[i]};
      auto py = [](bool b) { return std::string(b ? "True" : "False"); };
      // The fields are joined in the reference's layout, with Python's spelling of the flags: the
      // text "$300" starts as 300|False|True|True, and its value follows as a JSON string.
      got = app::numberText(p.qty) + "|" + py(p.is_quantity) + "|" + py(p.is_money) + "|" + py(p.is_long) + "|" +
            korvane::testing::jsonString(std::get<std::string>(p.value));
    } catch (const std::exception&) {
      // Any exception counts as a refusal here; which type belongs to which text is checked in
      // RefusedTexts.
      got = "ERR";
    }
    EXPECT_EQ(got, wanted[i]) << "text: '" << texts[i] << "'";
  }
}

TEST(PriceOrQuantity, TextKeepsGivenFlags) {
  // The text sets is_quantity but does not clear the is_money passed in, so both end up true. A
  // number given with both flags is refused instead, as NumberNeedsExactlyOneKind shows.
  app::PriceOrQuantity p{std::string("300"), {.is_money = true}};
  EXPECT_TRUE(p.is_money);
  EXPECT_TRUE(p.is_quantity);
  EXPECT_EQ(p.text(), "300.00");  // the quantity form wins
}

TEST(PriceOrQuantity, NumericInputs) {
  app::PriceOrQuantity shortQty{int64_t{-3}, {.is_quantity = true}};
  EXPECT_EQ(show(shortQty.qty), "int:3");
  EXPECT_FALSE(shortQty.is_long);
  // value keeps the number as it was given, sign included, while qty holds the magnitude. With
  // text input the sign is dropped from value too.
  EXPECT_EQ(std::get<int64_t>(shortQty.value), -3);

  app::PriceOrQuantity minusFive{int64_t{-5}, {.is_quantity = true}};
  EXPECT_EQ(show(minusFive.qty), "int:5");
  EXPECT_FALSE(minusFive.is_long);

  app::PriceOrQuantity money{300.0, {.is_money = true}};
  EXPECT_EQ(show(money.qty), "int:300");
  // A whole decimal becomes an integer like a whole float. A fraction stays a decimal and keeps
  // its digits, so -2.50 gives 2.50 and not 2.5.
  app::PriceOrQuantity decimalWhole{D("3.0"), {.is_quantity = true}};
  EXPECT_EQ(show(decimalWhole.qty), "int:3");
  app::PriceOrQuantity decimalFraction{D("-2.50"), {.is_quantity = true}};
  EXPECT_EQ(show(decimalFraction.qty), "dec:2.50");
  EXPECT_FALSE(decimalFraction.is_long);

  // The smallest int has no int magnitude; its Decimal one is exact at the
  // default precision (whichever context a linked library set at start-up).
  velk::LocalDecimalContext exact{velk::DecimalContext{}};
  // The magnitude, 9223372036854775808, is one more than the largest int64_t. Negating it as an
  // integer would overflow.
  app::PriceOrQuantity smallest{std::numeric_limits<int64_t>::min(), {.is_quantity = true}};
  EXPECT_EQ(app::numberText(smallest.qty), "9223372036854775808");
}

// Text shows its kind by the "$", but a bare number does not, so the caller must set exactly one
// flag: neither and both are refused alike.
TEST(PriceOrQuantity, NumberNeedsExactlyOneKind) {
  const std::string prefix =
      "If you provided a direct quantity, you must enable only one of quantity or money, but got: ";
  struct Case {
    bool q, m;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    try {
      app::PriceOrQuantity p{int64_t{5}, {.is_quantity = c.q, .is_money = c.m}};
      ADD_FAILURE() << "built " << p.repr();
    } catch (const velk::AssertionError& e) {
      // Only the start of the message and the offending value are compared; the rest may change
      // without failing the test.
      std::string what = e.what();
      EXPECT_EQ(what.substr(0, prefix.size()), prefix);
      EXPECT_NE(what.find("value=5"), std::string::npos) << what;
    }
  }
  EXPECT_THROW((app::PriceOrQuantity{std::numeric_limits<double>::infinity(), {.is_money = true}}),
               std::overflow_error);
}

TEST(PriceOrQuantity, TextForm) {
  // The outer parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments.
  EXPECT_EQ((app::PriceOrQuantity{int64_t{1234}, {.is_quantity = true}}.text()), "1,234.00");
  EXPECT_EQ((app::PriceOrQuantity{2.5, {.is_quantity = true}}.text()), "2.50");
  // The tests run in the C locale: money falls back to "$" and two decimals.
  EXPECT_EQ((app::PriceOrQuantity{std::string("$1,250.50")}.text()), "$1,250.50");
  EXPECT_EQ((app::PriceOrQuantity{std::string("$300")}).repr(),
            "PriceOrQuantity(value='$300', qty=300, is_quantity=False, is_money=True, is_long=True, "
            "exchange='SMART')");
}

TEST(PriceOrQuantity, Equality) {
  // The underscore is dropped before the value is stored, so both sides hold "$300". In the next
  // line both hold a quantity of 300, and only is_long tells them apart.
  EXPECT_EQ(app::PriceOrQuantity{std::string("$300")}, app::PriceOrQuantity{std::string("$3_00")});
  EXPECT_NE(app::PriceOrQuantity{std::string("300")}, app::PriceOrQuantity{std::string("-300")});
}

// ---- fmtmoney ------------------------------------------------------------------------

TEST(FmtMoney, WithoutMonetaryConventions) {
  // The locale belongs to the whole process, so it is set here and not left to whatever ran
  // before.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  struct Case {
    // The floats 0.125 and 0.375 are exact ties and go to the even digit, 0.12 and 0.38. The
    // decimal 2.675 gives 2.67 because it is formatted as a float, and the nearest one lies just
    // below the tie; decimal rounding to even would give 2.68. A minus sign comes after the "$".
    OrderNumber val;
    const char* text;
  } cases[] = {
      {1234.5, "$1,234.50"},  {int64_t{1234567}, "$1,234,567.00"}, {int64_t{0}, "$0.00"},
      {0.125, "$0.12"},       {0.375, "$0.38"},                    {D("2.675"), "$2.67"},
      {-3.2, "$-3.20"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::fmtmoney(c.val), c.text) << c.text;
}

// ---- Bracket -------------------------------------------------------------------------------

TEST(Bracket, LossStopFollowsLossLimit) {
  // A stop of zero counts as not given, as a float or as a decimal, and is replaced by the loss
  // limit in the limit's own kind. A nonzero stop such as 9.8 is left alone.
  struct Case {
    const char* name;
    app::Bracket::Args args;
    std::optional<app::OrderPrice> lossStop;
  } cases[] = {
      {"only loss limit", {.lossLimit = 9.5}, 9.5},
      {"own stop kept", {.lossLimit = 9.5, .lossStop = 9.8}, 9.8},
      {"zero stop", {.lossLimit = 9.5, .lossStop = 0.0}, 9.5},
      {"zero decimal stop", {.lossLimit = D("9.5"), .lossStop = D("0.00")}, D("9.5")},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::Bracket b(c.args);
    EXPECT_EQ(b.lossStop, c.lossStop);
    EXPECT_EQ(b.orderProfit, "LMT");
    EXPECT_EQ(b.orderLoss, "STP LMT");
  }
  app::Bracket none;
  EXPECT_FALSE(none.profitLimit || none.lossLimit || none.lossStop);
  // The rule runs once: later assignments stay as assigned.
  none.lossLimit = 9.5;
  EXPECT_FALSE(none.lossStop);
}

// ---- LadderStep and Ladder -------------------------------------------------------------------

TEST(LadderStep, OnlyDecimals) {
  EXPECT_EQ(app::LadderStep::fromValues(Value(D("10")), Value(D("1.25"))), app::LadderStep(D("10"), D("1.25")));
  // Floats, integers and text are all refused, not converted, so a rounded number cannot slip into
  // the decimal arithmetic of a ladder.
  EXPECT_THROW(app::LadderStep::fromValues(Value(10.0), Value(D("1.25"))), velk::AssertionError);
  EXPECT_THROW(app::LadderStep::fromValues(Value(10), Value(D("1.25"))), velk::AssertionError);
  EXPECT_THROW(app::LadderStep::fromValues(Value(D("10")), Value("1.25")), velk::AssertionError);
  // Typed callers are stopped by the compiler; fromValues takes values whose kind is known only at
  // run time and has to throw.
  static_assert(!std::is_constructible_v<app::LadderStep, double, Decimal>);
  static_assert(!std::is_constructible_v<app::LadderStep, int, Decimal>);
}

using LadderTest = DecimalContextTest;

TEST_F(LadderTest, EmptyLadder) {
  app::Ladder l;
  EXPECT_FALSE(l);
  EXPECT_EQ(l.size(), 0u);
  EXPECT_EQ(l.stopAlgo, "STP");
  EXPECT_EQ(l.profitAlgo, "LMT");
  EXPECT_EQ(l.qty(), Decimal(0));
  // With no steps the total quantity is 0, and the average is given as 0 instead of being divided
  // out.
  EXPECT_EQ(l.avgPrice(), Decimal(0));
  EXPECT_FALSE(l.stop());

  // A percentage is enough for a stop to exist, even when there is no average to apply it to: 0
  // times 0.95 is zero with two decimals, hence "0.00".
  app::Ladder withStop{.stopPct = D("0.05")};
  ASSERT_TRUE(withStop.stop());
  EXPECT_EQ(withStop.stop()->toString(), "0.00");
}

TEST_F(LadderTest, AveragesAndTargets) {
  // The average is weighted by size: (100 * 10 + 300 * 9) / 400 = 9.25. Results are cut to ten
  // digits, as 16325 / 330 = 49.46969697 shows. The profit is the average times 1 + profitPct and
  // the stop is the average times 1 - stopPct, so a short carries negative percentages: 10 with a
  // stopPct of -0.05 gives 10.50. A percentage of zero gives no price.
  struct Case {
    const char* name;
    std::vector<app::LadderStep> steps;
    std::optional<Decimal> profitPct, stopPct;
    const char *qty, *avg, *profit, *stop;  // "" = absent
  } cases[] = {
      {"two steps", {{D("100"), D("10.00")}, {D("300"), D("9.00")}}, {}, {}, "400", "9.25", "", ""},
      {"three steps long",
       {{D("100"), D("50")}, {D("110"), D("49.5")}, {D("120"), D("49")}},
       D("0.1"),
       D("0.05"),
       "330",
       "49.46969697",
       "54.41666667",
       "46.99621212"},
      {"three steps short",
       {{D("100"), D("50")}, {D("110"), D("49.5")}, {D("120"), D("49")}},
       D("-0.1"),
       D("-0.05"),
       "330",
       "49.46969697",
       "44.52272727",
       "51.94318182"},
      {"one step long", {{D("100"), D("10")}}, D("0.1"), D("0.05"), "100", "10", "11.0", "9.50"},
      {"one step short", {{D("100"), D("10")}}, D("-0.1"), D("-0.05"), "100", "10", "9.0", "10.50"},
      {"zero percent", {{D("100"), D("10")}}, D("0"), D("0.00"), "100", "10", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::Ladder l{.stopPct = c.stopPct, .profitPct = c.profitPct, .steps = c.steps};
    EXPECT_TRUE(l);
    EXPECT_EQ(l.size(), c.steps.size());
    EXPECT_EQ(l.qty().toString(), c.qty);
    EXPECT_EQ(l.avgPrice().toString(), c.avg);
    EXPECT_EQ(l.profit() ? l.profit()->toString() : "", c.profit);
    EXPECT_EQ(l.stop() ? l.stop()->toString() : "", c.stop);
    size_t n = 0;
    for (const app::LadderStep& s : l) EXPECT_EQ(s, c.steps[n++]);
  }
}

// The first stop() works out 10 * 0.9 = 9.0 and fixes the average of 10 along with it. Worked out
// afresh after the changes, the average would be 15 and the stop 7.5. All steps and percentages
// must therefore be in place before anything is read.
TEST_F(LadderTest, ValuesAreKeptAfterFirstRead) {
  app::Ladder l{.stopPct = D("0.1"), .steps = {{D("1"), D("10")}}};
  EXPECT_EQ(l.stop()->toString(), "9.0");
  l.stopPct = D("0.5");
  l.steps.push_back({D("1"), D("20")});
  EXPECT_EQ(l.stop()->toString(), "9.0");
  EXPECT_EQ(l.avgPrice().toString(), "10");
  // Equality looks at the fields only.
  app::Ladder same{.stopPct = D("0.5"), .steps = {{D("1"), D("10")}, {D("1"), D("20")}}};
  EXPECT_EQ(l, same);
}

TEST_F(LadderTest, FromOrderIntent) {
  orvalis::OrderLang lang;
  // Percentages become fractions signed by the side of the order, so +10% is 0.1 for a buy and
  // -0.1 for a sell. A plain +3 is a price and leaves profitPct empty. Without a scale part there
  // are no steps.
  struct Case {
    const char* text;
    size_t steps;
    const char *profitPct, *stopPct;  // "" = absent
    std::optional<std::string> profitAlgo, stopAlgo;
  } cases[] = {
      {"XYZ 100 LMT @ 10 +10% -5% scale steps 3 grow 10 pts -1", 3, "0.1", "0.05", "LMT", "STP"},
      {"XYZ -100 LMT @ 10 +10% -5%", 0, "-0.1", "-0.05", "LMT", "STP"},
      {"XYZ 100 LMT @ 10 +3 -2%", 0, "", "0.02", "LMT", "STP"},
      {"XYZ 100 LMT @ 10", 0, "", "", "LMT", "STP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app::Ladder l = app::Ladder::fromOrderIntent(lang.parse(c.text));
    EXPECT_EQ(l.size(), c.steps);
    EXPECT_EQ(l.profitPct ? l.profitPct->toString() : "", c.profitPct);
    EXPECT_EQ(l.stopPct ? l.stopPct->toString() : "", c.stopPct);
    EXPECT_EQ(l.profitAlgo, c.profitAlgo);
    EXPECT_EQ(l.stopAlgo, c.stopAlgo);
  }
  auto scaled = app::Ladder::fromOrderIntent(lang.parse("XYZ 100 LMT @ 10 scale steps 3 grow 10 pts -1"));
  ASSERT_EQ(scaled.size(), 3u);
  // Each step grows by 10 in size and falls by 1 in price: 100 at 10, 110 at 9, 120 at 8, which
  // makes 330 in all.
  EXPECT_EQ(scaled.steps[2], app::LadderStep(D("120"), D("8")));
  EXPECT_EQ(scaled.qty().toString(), "330");
}

TEST_F(LadderTest, OrderTypesThroughAliases) {
  struct Case {
    std::string alias;
    // Only aliases are looked up. "STP LMT" is the result of one but not an alias itself, so it
    // gives no type at all, and the default does not step in.
    std::optional<std::string> type;
  } cases[] = {{"LMT", "LMT"}, {"TSL", "TRAIL LIMIT"}, {"STP_LMT", "STP LMT"}, {"STP LMT", std::nullopt}};
  for (const Case& c : cases) {
    orvalis::OrderIntent oi;
    oi.bracketProfitAlgo = c.alias;
    oi.bracketLossAlgo = c.alias;
    app::Ladder l = app::Ladder::fromOrderIntent(oi);
    EXPECT_EQ(l.profitAlgo, c.type) << c.alias;
    EXPECT_EQ(l.stopAlgo, c.type) << c.alias;
  }
}

// The sign of a percentage comes from the side of the order, so without a side it cannot be worked
// out and the call throws. A bracket given as a price needs no sign and passes.
TEST_F(LadderTest, PercentBracketNeedsASide) {
  orvalis::OrderIntent all;  // quantity "all": no side
  all.bracketProfit = orvalis::DecimalPercent(D("10"));
  EXPECT_THROW(app::Ladder::fromOrderIntent(all), std::invalid_argument);
  all.bracketProfit = orvalis::DecimalPrice(D("3"));
  EXPECT_FALSE(app::Ladder::fromOrderIntent(all).profitPct);
}

// ---- placement results --------------------------------------------------------------------

TEST(FullOrderPlacementRecord, FieldsAndImmutability) {
  auto trade = std::make_shared<tws::Trade>();
  app::TradeOrder entry{trade, tws::LimitOrder("BUY", 100, 10.0)};
  app::FullOrderPlacementRecord r{.limit = entry};
  EXPECT_FALSE(r.profit);
  EXPECT_FALSE(r.loss);
  EXPECT_EQ(r.limit.trade, trade);
  // The doubled parentheses ask about the member as an lvalue of a non-const record, which is how
  // an assignment would see it. With single ones decltype gives the declared type, and the
  // question would be about a temporary.
  static_assert(!std::is_assignable_v<decltype((r.limit)), app::TradeOrder>);
  static_assert(!std::is_copy_assignable_v<app::FullOrderPlacementRecord>);
  static_assert(!std::is_copy_assignable_v<app::TradeOrder>);

  EXPECT_EQ(r, (app::FullOrderPlacementRecord{.limit = {trade, tws::LimitOrder("BUY", 100, 10.0)}}));
  EXPECT_NE(r, (app::FullOrderPlacementRecord{.limit = {trade, tws::LimitOrder("BUY", 100, 10.5)}}));
  // Orders are compared by content but trades by identity: this trade is as empty as the first
  // one, yet it is another object, so the records differ.
  EXPECT_NE(r, (app::FullOrderPlacementRecord{.limit = {std::make_shared<tws::Trade>(), entry.order}}));
}

// ---- CompleteTradeNotification ----------------------------------------------------------------

TEST(CompleteTradeNotification, SignalBeforeWaitWakesOnce) {
  app::CompleteTradeNotification n;
  EXPECT_FALSE(n.trade);
  EXPECT_FALSE(n.event->isSet());
  n.set();
  n.set();  // signals are not counted
  // The signal came before the wait and is not lost: the event is still set, so the wait ends at
  // once and clears it for the next round.
  velk::runUntilComplete(n.orderComplete());
  EXPECT_FALSE(n.event->isSet());

  // The next wait blocks until the next set().
  bool woke = false;
  // The pointers are parameters, not captures: a coroutine copies its parameters into its own
  // frame, while captures stay in the lambda object.
  auto waiter = [](app::CompleteTradeNotification* note, bool* flag) -> velk::Awaitable<void> {
    co_await note->orderComplete();
    *flag = true;
  };
  auto signaller = [](app::CompleteTradeNotification* note, bool* flag) -> velk::Awaitable<void> {
    // The two yields give the waiter time to reach its wait, so that the check of the flag shows
    // it really blocks.
    co_await velk::yieldNow();
    co_await velk::yieldNow();
    EXPECT_FALSE(*flag);
    // The trade is stored before the signal, so a woken waiter finds it there.
    note->trade = std::make_shared<tws::Trade>();
    note->set();
  };
  std::vector<velk::Awaitable<void>> parts;
  parts.push_back(waiter(&n, &woke));
  parts.push_back(signaller(&n, &woke));
  velk::runUntilComplete(velk::gather(std::move(parts)));
  EXPECT_TRUE(woke);
  EXPECT_TRUE(n.trade);
  EXPECT_FALSE(n.event->isSet());
}

// Each waiter clears the event as it wakes. That must not send the other one back to sleep, so a
// single set() has to bring the count to 2.
TEST(CompleteTradeNotification, SetWakesEveryWaiter) {
  app::CompleteTradeNotification n;
  int woke = 0;
  auto waiter = [](app::CompleteTradeNotification* note, int* count) -> velk::Awaitable<void> {
    co_await note->orderComplete();
    ++*count;
  };
  auto signaller = [](app::CompleteTradeNotification* note) -> velk::Awaitable<void> {
    co_await velk::yieldNow();
    note->set();
  };
  std::vector<velk::Awaitable<void>> parts;
  parts.push_back(waiter(&n, &woke));
  parts.push_back(waiter(&n, &woke));
  parts.push_back(signaller(&n));
  velk::runUntilComplete(velk::gather(std::move(parts)));
  EXPECT_EQ(woke, 2);
}

// ---- IPosition -----------------------------------------------------------------------------------

orvalis::OrderIntent goal(std::optional<orvalis::NamedDecimal> qty) {
  orvalis::OrderIntent oi;
  oi.qty = qty;
  return oi;
}

TEST(IPosition, FreshPosition) {
  app::IPosition p{.contract = tws::Stock("AAPL", "SMART", "USD")};
  // With no reports at all there is nothing that disagrees, so the totals are 0 and not absent.
  // Only closeQty() has no answer.
  EXPECT_TRUE(p.dataIsSafe());
  EXPECT_EQ(p.totalSpend(), 0.0);
  EXPECT_EQ(p.averageCost(), 0.0);
  EXPECT_EQ(p.totalQty(), 0.0);
  EXPECT_FALSE(p.closeQty());
  EXPECT_FALSE(p.isLong());
  EXPECT_EQ(p.percentComplete(goal(orvalis::DecimalLongShares(D("20")))), 0.0);
  EXPECT_EQ(p.percentComplete(goal(orvalis::DecimalLongCash(D("700")))), 0.0);
  // A goal without a quantity counts as reached, while one in shares or cash is at 0 until
  // something is held.
  EXPECT_EQ(p.percentComplete(goal(std::nullopt)), 1.0);
  // The exit prices need a holding to start from and throw without one. That differs from a
  // half-reported spread, where they come back empty.
  EXPECT_THROW(p.closePercent(0.1), velk::AssertionError);
  EXPECT_THROW(p.closeCash(50), velk::AssertionError);
  EXPECT_THROW(p.limitLoss(0.1), velk::AssertionError);
  // Reading a count creates it at 0.
  tws::Contract other = tws::Stock("MSFT");
  other.conId = 272093;
  EXPECT_EQ(p.updates[other], 0);
}

TEST(IPosition, SingleStock) {
  tws::Contract stock = tws::Stock("AAPL", "SMART", "USD");
  stock.conId = 265598;
  struct Case {
    // Spend, average and exit prices carry the sign of the position. Long 10 at 50, a gain of 10%
    // means 55; short, the average is -50 and the same gain leads to -45, a cheaper buy back. $50
    // over 10 shares moves the price by 5, which gives the same numbers.
    double qty;
    double spend, avg, closeQty;
    bool isLong;
    double pctUp, pctDown, cashUp, cashDown;
  } cases[] = {
      {10, 500.0, 50.0, -10, true, 55.0, 45.0, 55.0, 45.0},
      {-10, -500.0, -50.0, 10, false, -45.0, -55.0, -45.0, -55.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qty);
    app::IPosition p{.contract = stock};
    p.update(stock, c.qty, 50.0);
    EXPECT_EQ(p.totalSpend(), c.spend);
    EXPECT_EQ(p.averageCost(), c.avg);
    // The total is a size without direction, 10 for the short as well; closeQty() is the signed
    // amount that brings the position to zero.
    EXPECT_EQ(p.totalQty(), 10.0);
    EXPECT_EQ(p.closeQty(), c.closeQty);
    EXPECT_EQ(p.isLong(), c.isLong);
    EXPECT_DOUBLE_EQ(*p.closePercent(0.1), c.pctUp);
    EXPECT_DOUBLE_EQ(*p.closePercent(-0.1), c.pctDown);
    EXPECT_DOUBLE_EQ(*p.closeCash(50), c.cashUp);
    EXPECT_DOUBLE_EQ(*p.closeCash(-50), c.cashDown);
    EXPECT_DOUBLE_EQ(*p.limitLoss(0.1), c.pctUp);
  }
  app::IPosition p{.contract = stock};
  p.update(stock, 10, 50.0);
  // 10 held out of 20 wanted.
  EXPECT_DOUBLE_EQ(*p.percentComplete(goal(orvalis::DecimalLongShares(D("20")))), 0.5);
  EXPECT_DOUBLE_EQ(*p.percentComplete(goal(orvalis::DecimalLongCash(D("700")))), 0.75);
  // A price says nothing about size, so there is no share to give and the result is empty.
  EXPECT_FALSE(p.percentComplete(goal(orvalis::DecimalPrice(D("7")))));

  p.update(stock, 20, 51.0);  // replaces the pair, counts twice
  EXPECT_EQ(p.updates[stock], 2);
  EXPECT_EQ(p.qtycost.size(), 1u);
  EXPECT_EQ(p.totalQty(), 20.0);

  tws::Contract other = tws::Stock("MSFT");
  other.conId = 272093;
  // A report for a contract that is not part of the position is an error, not a gap: every reader
  // below throws, where a missing leg would only give an empty result.
  p.update(other, 1, 1);
  EXPECT_THROW(p.dataIsSafe(), velk::AssertionError);
  EXPECT_THROW(p.totalSpend(), velk::AssertionError);
  EXPECT_THROW(p.isLong(), velk::AssertionError);

  app::IPosition zero{.contract = stock};
  // A report of zero shares is accepted, but the average would divide by it and throws a
  // domain_error, unlike the fresh position, which answers 0.
  zero.update(stock, 0, 50.0);
  EXPECT_THROW(zero.averageCost(), std::domain_error);
}

// Totals exist only while each leg has been reported the same number of times. After the first
// report the counts are 1 and 0 and everything is empty; after the second they are 1 and 1 and the
// numbers appear; a third makes them 2 and 1 and takes them away again.
TEST(IPosition, SpreadNeedsEveryLegEquallyOften) {
  tws::Contract longLeg = tws::Option("SPY", "20250620", 500, "C", "SMART", "100", "USD");
  // The conId is what ties a leg's contract to its entry in the bag, so both must use the same
  // number.
  longLeg.conId = 1;
  tws::Contract shortLeg = tws::Option("SPY", "20250620", 510, "C", "SMART", "100", "USD");
  shortLeg.conId = 2;
  tws::Contract bag = tws::Bag({{.conId = 1, .ratio = 1, .action = "BUY"}, {.conId = 2, .ratio = 1, .action = "SELL"}});
  app::IPosition p{.contract = bag};

  p.update(longLeg, 1, 500.0);
  EXPECT_FALSE(p.dataIsSafe());
  EXPECT_FALSE(p.totalSpend());
  EXPECT_FALSE(p.averageCost());
  EXPECT_FALSE(p.totalQty());
  EXPECT_FALSE(p.closeQty());
  EXPECT_FALSE(p.isLong());
  EXPECT_FALSE(p.closePercent(0.1));
  EXPECT_FALSE(p.percentComplete(goal(orvalis::DecimalLongShares(D("2")))));

  p.update(shortLeg, 1, -200.0);
  EXPECT_TRUE(p.dataIsSafe());
  // The leg costs already include the multiplier: 500 - 200 = 300 in cash, and divided by 100 for
  // one spread that is a price of 3.0.
  EXPECT_DOUBLE_EQ(*p.averageCost(), 3.0);
  EXPECT_DOUBLE_EQ(*p.totalSpend(), 300.0);
  EXPECT_EQ(p.totalQty(), 1.0);
  EXPECT_EQ(p.closeQty(), -1.0);
  EXPECT_EQ(p.isLong(), true);

  // The bag record has no multiplier: the cash exit uses its legs' 100, so
  // $50 on one spread moves the price by 0.50, not by 50.
  EXPECT_DOUBLE_EQ(*p.closeCash(50), 3.5);
  EXPECT_DOUBLE_EQ(*p.closeCash(-100), 2.0);

  p.update(longLeg, 1, 520.0);
  EXPECT_EQ(p.updates[longLeg], 2);
  EXPECT_EQ(p.updates[shortLeg], 1);
  EXPECT_FALSE(p.dataIsSafe());
}

TEST(IPosition, AccumulateAndDistribute) {
  tws::Contract stock = tws::Stock("AAPL", "SMART", "USD");
  stock.conId = 265598;
  stock.localSymbol = "AAPL";
  app::IPosition longPos{.contract = stock};
  longPos.update(stock, 10, 50.0);
  app::IPosition shortPos{.contract = stock};
  shortPos.update(stock, -10, 50.0);
  app::IPosition fresh{.contract = stock};

  using Q = std::variant<OrderNumber, std::string>;
  // The sign gives the direction. For text it is the leading minus, so "-$500" is on the same side
  // as -5.
  const Q plus = OrderNumber{int64_t{5}}, minus = OrderNumber{int64_t{-5}};
  const Q cash = std::string("$500"), minusCash = std::string("-$500");
  struct Case {
    const app::IPosition* pos;
    const char* name;
    // Adding means going further the way the position already points: up for a long, down for a
    // short. Without reports isLong() is false, so a fresh position is handled like a short.
    std::vector<Q> adds;  // accumulate takes these, distribute refuses them
    std::vector<Q> reduces;
  } cases[] = {
      {&longPos, "long", {plus, cash}, {minus, minusCash}},
      {&shortPos, "short", {minus, minusCash}, {plus, cash}},
      {&fresh, "no reports", {minus, minusCash}, {plus, cash}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Q& q : c.adds) {
      EXPECT_NO_THROW(c.pos->accumulate(q));
      EXPECT_THROW(c.pos->distribute(q), velk::AssertionError);
    }
    for (const Q& q : c.reduces) {
      EXPECT_NO_THROW(c.pos->distribute(q));
      EXPECT_THROW(c.pos->accumulate(q), velk::AssertionError);
    }
  }
  // The text starts with "buy" whichever method made it, and the direction is in the sign of the
  // amount. The amount keeps its written form: the float prints as 10.0, the integer as 5.
  EXPECT_EQ(longPos.accumulate(plus), "buy 'AAPL' 5 AF");
  EXPECT_EQ(longPos.accumulate(OrderNumber{10.0}), "buy 'AAPL' 10.0 AF");
  EXPECT_EQ(longPos.distribute(minusCash), "buy 'AAPL' -$500 AF");
  // Zero neither adds nor reduces, so both methods refuse it.
  EXPECT_THROW(longPos.accumulate(OrderNumber{int64_t{0}}), velk::AssertionError);
  EXPECT_THROW(longPos.distribute(OrderNumber{int64_t{0}}), velk::AssertionError);
}

// ---- FillReport -------------------------------------------------------------------------------------

TEST(FillReport, SignedQuantity) {
  // shares has no sign of its own; the side supplies it, + for BOT and - for SLD. Any other
  // spelling, SELL included, throws instead of being guessed at.
  app::FillReport f{.orderId = 7, .conId = 8, .sym = "AAPL", .side = "BOT", .shares = 5};
  EXPECT_EQ(f.qty(), 5.0);
  f.side = "SLD";
  f.shares = 3;
  EXPECT_EQ(f.qty(), -3.0);
  f.side = "SELL";
  EXPECT_THROW(f.qty(), velk::AssertionError);
}

// ---- PaperLog --------------------------------------------------------------------------------------

std::string reportText(const velk::Map& m) {
  // Values are written with repr, so the text tells 105 from 105.0 and shows an absent value as
  // None. A blank follows each entry, the last one too, which is why the expected texts end in
  // one.
  std::string out;
  for (const auto& [k, v] : m) out += k.str() + "=" + v.repr() + " ";
  return out;
}

TEST(PaperLog, Reports) {
  struct Trade {
    // Value and not double, because the report keeps integers as integers and the cases check
    // that.
    Value size, price;
  };
  struct Case {
    // The total cost is what went in less what came out: 10 * 100 - 10 * 110 = -100, which is a
    // realized 100 once the size is 0. Once trades exist, a cost or profit of exactly zero is
    // shown as None, while a fresh log shows 0. In the last case 1.5 * 10.123456 is rounded to
    // 15.1852 but the average keeps its six decimals, and the trade of size 0 changes nothing.
    const char* name;
    std::vector<Trade> trades;
    Value current;
    const char* report;
  } cases[] = {
      {"fresh",
       {},
       Value(),
       "total_size=0 average_price=None total_cost=0 realized_pl=0 unrealized_pl=None total_pl=0 "},
      {"fresh with price",
       {},
       Value(100.0),
       "total_size=0 average_price=None total_cost=0 realized_pl=0 unrealized_pl=None total_pl=0 "},
      {"closed with profit",
       {{10, 100}, {-10, 110}},
       Value(120),
       "total_size=0 average_price=None total_cost=-100 realized_pl=100 unrealized_pl=None total_pl=100 "},
      {"closed flat",
       {{10, 100}, {-10, 100}},
       Value(),
       "total_size=0 average_price=None total_cost=None realized_pl=None unrealized_pl=None total_pl=0 "},
      {"open at the average",
       {{10, 100}, {10, 110}},
       Value(105),
       "total_size=20 average_price=105.0 total_cost=2100 realized_pl=None unrealized_pl=None total_pl=0.0 "},
      {"open without price",
       {{10, 100}, {10, 110}},
       Value(),
       "total_size=20 average_price=105.0 total_cost=2100 realized_pl=None unrealized_pl=None total_pl=0 "},
      // A partly closed log: the whole marked profit (550 - 450 = 100) shows once.
      {"partly closed",
       {{10, 100}, {-5, 110}},
       Value(110),
       "total_size=5 average_price=90.0 total_cost=450 realized_pl=None unrealized_pl=100.0 total_pl=100.0 "},
      {"floats rounded",
       {{1.5, 10.123456}, {0, 50}},
       Value(11),
       "total_size=1.5 average_price=10.123456 total_cost=15.1852 realized_pl=None unrealized_pl=1.3148 "
       "total_pl=1.3148 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::PaperLog log;
    for (const Trade& t : c.trades) log.log(t.size, t.price);
    EXPECT_EQ(reportText(log.report(c.current)), c.report);
  }
}

TEST(PaperLog, RefusesBadTrades) {
  app::PaperLog log;
  // One good trade goes in first, so the count after the loop shows that the refused ones were not
  // stored.
  log.log(10, 100);
  // The price must be above zero, and both values must be finite integers or floats. Decimals,
  // text and absent values are refused, not converted.
  const Value bad[][2] = {
      {10, 0}, {10, -1}, {Value(D("1")), 10}, {10, Value(D("1"))}, {Value("10"), 10},
      {Value(), 10}, {10, Value()}, {10, Value(std::nan(""))}, {Value(INFINITY), 10},
  };
  for (const auto& b : bad) {
    try {
      log.log(b[0], b[1]);
      ADD_FAILURE() << b[0].repr() << " @ " << b[1].repr();
    } catch (const velk::ValueError& e) {
      EXPECT_STREQ(e.what(), "Invalid trade parameters");
    }
  }
  EXPECT_EQ(log._trades.size(), 1u);
  log.log(0, 50);  // a zero size is a trade too
  EXPECT_EQ(log._trades.size(), 2u);
  log.reset();
  // After a reset the report equals that of a new log, zeros included, and not the None values of
  // a log that was closed flat.
  EXPECT_EQ(log.report(), app::PaperLog().report());
}

// ---- the session's maps ------------------------------------------------------------------------------

TEST(SessionMaps, FirstAccessCreates) {
  app::PaperLogs logs;
  logs["AAPL"].log(1, 10);
  EXPECT_EQ(logs["AAPL"]._trades.size(), 1u);
  EXPECT_TRUE(logs["MSFT"]._trades.empty());

  app::Fillers fillers;
  tws::Contract c = tws::Stock("AAPL");
  c.conId = 265598;
  app::CompleteTradeNotification* first = &fillers[c];
  // The same address both times: whoever waits and whoever signals must reach one and the same
  // record.
  EXPECT_EQ(first, &fillers[c]);
  EXPECT_FALSE(first->trade);
  tws::Contract unqualified = tws::Stock("AAPL");
  // A contract without a conId cannot serve as a key and throws, so no record is made that a
  // later, qualified lookup would miss.
  EXPECT_THROW(fillers[unqualified], tws::ContractError);

  // Every leg of a spread leads to the one record.
  app::IPositions positions;
  // The position is built in braces first and then handed over, because make_shared passes on
  // plain arguments and cannot take field names.
  auto shared = std::make_shared<app::IPosition>(app::IPosition{.contract = tws::Bag({{.conId = 1}, {.conId = 2}})});
  for (const auto& leg : shared->contract.comboLegs) positions[leg.conId] = shared;
  // This compares pointers: a report that arrives for either leg lands in the same position, which
  // is what lets it compare the counts of its legs.
  EXPECT_EQ(positions[1], positions[2]);
}

}  // namespace
