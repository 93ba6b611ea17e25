#include "orvalis/orderlang.h"

#include <gtest/gtest.h>

#include "velk/dispatch.h"

#include <cmath>

#include "orderlang_canon.h"
#include "orvalis/parse_error.h"

using orvalis::DecimalKind;
using orvalis::OrderIntent;
using orvalis::OrderLang;
using orvalis::ParseError;
using orvalis::RuleError;
using orvalis::testing::canon;
using velk::Decimal;

namespace {

struct Case {
  const char* text;
  std::vector<const char*> has;  // fragments of the canonical text
};

void expectReads(const OrderLang& lang, const Case& c) {
  SCOPED_TRACE(c.text);
  std::string got;
  try {
    got = canon(lang.parse(c.text));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "refused: " << e.what();
    return;
  }
  for (const char* frag : c.has) EXPECT_NE(got.find(frag), std::string::npos) << frag << "\n in " << got;
}

class OrderLangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = velk::decimalContext();
    velk::decimalContext().prec = 10;
  }
  void TearDown() override { velk::decimalContext() = saved_; }
  velk::DecimalContext saved_;
  OrderLang lang;
};

}  // namespace

TEST_F(OrderLangTest, WorkedExamples) {
  const Case cases[] = {
      {"XYZ 100 LMT @ 10.50", {"sym=XYZ|", "algo=LMT|", "qty=DecimalLongShares:100|", "lim=DecimalPrice:10.50|"}},
      {"XYZ -100 AF @ live", {"qty=DecimalShortShares:100|", "algo=AF|", "lim=-|"}},
      {"xyz $5,000 MIDPRICE on arca @ 42 +10% -5% preview",
       {"sym=XYZ|", "qty=DecimalLongCash:5000|", "algo=MIDPRICE|", "exch=ARCA|", "lim=DecimalPrice:42|",
        "bp=DecimalPercent:10|", "bl=DecimalPercent:5|", "pv=1"}},
      {"XYZ all LMT @ credit -1.25", {"qty=-|", "lim=Decimal:-1.25|"}},
      {"XYZ 10 LMT @ 1.00 \xC2\xB1 0.25 LMT STP_LMT",
       {"bp=DecimalPrice:0.25|", "bl=DecimalPrice:0.25|", "pa=LMT|", "la=STP_LMT|"}},
      {"XYZ 10 LMT @ 1.00 +0.5 -0.25 stp_lmt", {"bp=DecimalPrice:0.5|", "bl=DecimalPrice:0.25|", "la=STP LMT|"}},
      {"XYZ 100 LMT @ 10 scale steps 5 grow 20 pts 0.10",
       {"sc=[steps:DecimalPrice:5,growth:DecimalPrice:20,points:DecimalPrice:0.10,]"}},
      {"XYZ 100 LMT @ 10 scale steps 4 -2%", {"sc=[steps:DecimalPrice:4,percent:Decimal:-0.02,]"}},
      {"XYZ 100 LMT c ticklow=0.5 TickHigh=0.75 fast=Yes",
       {"cfg=[ticklow:DecimalPrice:0.5,tickhigh:DecimalPrice:0.75,fast:True,]"}},
      {"XYZ 100 LMT @ (+ live 0.05)", {"lim=Calc:(+ live 0.05)|"}},
      {"'buy 1 XYZ240119C00150000 sell 1 XYZ240119C00160000' 1 LMT @ 0.50",
       {"sym=BUY 1 XYZ240119C00150000 SELL 1 XYZ240119C00160000|",
        "spread=BUY 1 XYZ240119C00150000;SELL 1 XYZ240119C00160000;|", "qty=DecimalLongShares:1|",
        "lim=DecimalPrice:0.50|"}},
  };
  for (const auto& c : cases) expectReads(lang, c);
}

TEST_F(OrderLangTest, ChoosingAmongReadings) {
  const Case cases[] = {
      {"XYZ -5 LMT", {"qty=DecimalShortShares:5|"}},
      {"XYZ $-500 LMT", {"qty=DecimalShortCash:500|"}},
      {"XYZ -$500 LMT", {"qty=DecimalShortCash:500|"}},
      {"XYZ 100 LMT @ 10 +5 p", {"bp=DecimalPrice:5|", "pa=LMT|", "pv=1"}},
      {"XYZ 100 LMT @ 10 +5% p", {"bp=DecimalPercent:5|", "pa=LMT|", "pv=1"}},
      {"XYZ 100 LMT @ 10 +5 mid", {"bp=DecimalPrice:5|", "pa=MID|", "pv=0"}},
      {"XYZ 100 LMT config a=1", {"cfg=[a:DecimalPrice:1,]"}},
      {"XYZ 100 LMT conf a", {"cfg=[a:True,]"}},
      {"XYZ 100 LMT c k=(+ 1 2)", {"cfg=[k:Calc:(+ 1 2),]"}},
      {"XYZ 100 p", {"algo=P|", "pv=0"}},
      {"XYZ 100 LMT pp", {"pv=1"}},
      {"XYZ 100LMT onARCA", {"qty=DecimalLongShares:100|", "algo=LMT|", "exch=ARCA|"}},
  };
  for (const auto& c : cases) expectReads(lang, c);
}

TEST_F(OrderLangTest, LaterPartsWin) {
  const Case cases[] = {
      {"XYZ 1,5 LMT", {"qty=DecimalLongShares:15|"}},
      {"XYZ 1_000.5 LMT", {"qty=DecimalLongShares:1000.5|"}},
      {"XYZ 100 LMT @ 10 @ 11", {"lim=DecimalPrice:11|"}},
      {"XYZ 100 LMT @ 10 @ live", {"lim=DecimalPrice:10|"}},
      {"XYZ 100 LMT @ 10 \xC2\xB1 1 +2", {"bp=DecimalPrice:2|", "bl=DecimalPrice:1|"}},
      {"'BRK B' 1 LMT", {"sym=BRK B|", "spread=-|"}},
      {"BRK_B 1 LMT", {"sym=BRK B|"}},
      {"XYZ 100 LMT c k=none", {"cfg=[k:None,]"}},
      {"XYZ 100 LMT c k='yes'", {"cfg=[k:True,]"}},
      {"XYZ 100 LMT c k=Hello", {"cfg=[k:Text:Hello,]"}},
      {"XYZ 100 LMT c a=1 c a=2 b", {"cfg=[a:DecimalPrice:2,b:True,]"}},
      {"XYZ 100 LMT scale steps 3 0.5", {"sc=[steps:DecimalPrice:3,points:DecimalPrice:0.5,]"}},
      {"XYZ 100 LMT @ 10 +(* 2 3)", {"bp=Calc:(* 2 3)|"}},
      {"XYZ 100 LMT @ (+ (* 2 3) 1)", {"lim=Calc:(+ (* 2 3) 1)|"}},
      {"XYZ 1 LMT @ -1.25", {"lim=DecimalPrice:-1.25|"}},
      {"XYZ 100 LMT # note", {"sym=XYZ|", "lim=-|"}},
      {"XYZ 100 LMT\n@ 10 # limit\n+1", {"lim=DecimalPrice:10|", "bp=DecimalPrice:1|"}},
  };
  for (const auto& c : cases) expectReads(lang, c);
}

TEST_F(OrderLangTest, Refusals) {
  struct Bad {
    const char* text;
    bool syntax;  // a grammar error rather than a rule refusal
  } cases[] = {
      {"XYZ 100", true},
      {"XYZ 100 LMT @ 10 on arca", true},
      {"XYZ 100 LMT SCALE steps 3 1%", true},
      {"", true},
      {"XYZ 100 LMT\r@ 10", true},
      {"XYZ 100 LMT @ credit -(+ 1 2)", false},
      {"XYZ (+ 1 2) LMT", false},
      {"XYZ 100 LMT @ 10 +(+ 1 2)%", false},
      {"XYZ 100 LMT scale steps 3 (+ 1 2)%", false},
      {"'buy 1 X sell' 1 LMT", false},
      // A second minus after "credit -" would turn the credit into a debit.
      {"XYZ 100 LMT @ credit --1.25", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      auto got = lang.parse(c.text);
      ADD_FAILURE() << "accepted as " << canon(got);
    } catch (const ParseError& e) {
      EXPECT_TRUE(c.syntax) << e.what();
      std::string m = e.what();
      EXPECT_TRUE(m.find("token") != std::string::npos || m.find("terminal") != std::string::npos) << m;
    } catch (const RuleError& e) {
      EXPECT_FALSE(c.syntax) << e.what();
    }
  }
}

TEST_F(OrderLangTest, ParseErrorsSayWhere) {
  try {
    lang.parse("XYZ 100 LMT @ 10 on arca");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 18);
    EXPECT_EQ(e.tokenText, "o");
    EXPECT_FALSE(e.expected.empty());
  }
  try {
    lang.parse("XYZ 100");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.kind, ParseError::Kind::UnexpectedEnd);
    EXPECT_NE(std::string(e.what()).find("terminal"), std::string::npos);
  }
}

TEST_F(OrderLangTest, RecordOperations) {
  auto b = lang.parse("XYZ 20 LMT @ 10 +3 -2");
  EXPECT_TRUE(b.isLong());
  EXPECT_FALSE(b.isShort());
  EXPECT_TRUE(b.isShares());
  EXPECT_FALSE(b.isMoney());
  EXPECT_FALSE(b.isCredit());
  EXPECT_EQ(b.shortFix(), 1);
  EXPECT_EQ(b.bracketProfitReal()->toString(), "13");
  EXPECT_EQ(b.bracketLossReal()->toString(), "8");
  // The fraction is read through its shortest text: 20 x 0.1 is 2.0.
  auto part = b.qtyPercent(0.1);
  EXPECT_EQ(part.kind, DecimalKind::LongShares);
  EXPECT_EQ(part.nice(), "2.0");
  EXPECT_EQ(lang.parse("XYZ -$500 LMT").qtyPercent(0.5).nice(), "-$250.0");
  EXPECT_THROW(b.qtyPercent(std::nan("")), std::invalid_argument);

  auto shortSale = lang.parse("XYZ -20 LMT @ 10 +10% -5%");
  EXPECT_EQ(shortSale.shortFix(), -1);
  EXPECT_TRUE(shortSale.isBracketProfitPercent());
  EXPECT_EQ(shortSale.bracketProfitReal()->toString(), "9");
  EXPECT_EQ(shortSale.bracketLossReal()->toString(), "10.5");

  auto credit = lang.parse("XYZ 1 LMT @ credit -1.25 +0.5 -0.25");
  EXPECT_TRUE(credit.isCredit());
  EXPECT_EQ(credit.bracketProfitReal()->toString(), "0.75");
  EXPECT_EQ(credit.bracketLossReal()->toString(), "1.50");

  auto all = lang.parse("XYZ all LMT");
  EXPECT_THROW(all.isLong(), std::invalid_argument);
  EXPECT_FALSE(all.isShares());
  EXPECT_THROW(all.isCredit(), std::invalid_argument);
  EXPECT_TRUE(all.isLive());

  OrderIntent fresh, other;
  EXPECT_EQ(fresh.bracketProfitAlgo, "LMT");
  EXPECT_EQ(fresh.bracketLossAlgo, "STP");
  EXPECT_TRUE(fresh.config.empty());
  fresh.config.emplace_back("x", true);
  EXPECT_TRUE(other.config.empty());
}

TEST_F(OrderLangTest, ScaleLadders) {
  auto b = lang.parse("XYZ 100 LMT @ 10 scale steps 3 grow 10 pts -1");
  auto steps = b.scale();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(canon(*steps[0].limit), "DecimalPrice:10");
  EXPECT_EQ(canon(*steps[1].limit), "DecimalPrice:9");
  EXPECT_EQ(canon(*steps[2].limit), "DecimalPrice:8");
  EXPECT_EQ(canon(*steps[2].qty), "DecimalLongShares:120");
  EXPECT_FALSE(steps[0].scaleDesc);

  auto avg = b.scaleAvgRecord();
  EXPECT_EQ(canon(*avg.qty), "DecimalLongShares:330");
  EXPECT_EQ(canon(*avg.limit), "DecimalPrice:8.93939394");
  EXPECT_FALSE(avg.scaleDesc);

  // The ladder ends before a price of zero or less.
  auto down = lang.parse("XYZ 10 LMT @ 2 scale steps 5 pts -1").scale();
  EXPECT_EQ(down.size(), 2u);
  auto pct = lang.parse("XYZ 10 LMT @ 100 scale steps 3 5%").scale();
  ASSERT_EQ(pct.size(), 3u);
  EXPECT_EQ(std::get<orvalis::NamedDecimal>(*pct[2].limit).value.toString(), "110.00");
  EXPECT_TRUE(lang.parse("XYZ 10 LMT @ 100").scale().empty());

  // Averages of 100 or more still round to 8 places.
  auto big = lang.parse("XYZ 100 LMT @ 150 scale steps 3 pts 1").scaleAvgRecord();
  EXPECT_EQ(canon(*big.limit), "DecimalPrice:151.00000000");

  EXPECT_THROW(lang.parse("XYZ 10 LMT @ (+ 1 2) scale steps 3 pts 1").scale(), std::invalid_argument);

  // A ladder is at most 1000 orders: a huge step count is refused at once
  // instead of building orders until memory runs out. A long count that the
  // zero-price stop cuts short is still a ladder.
  EXPECT_EQ(lang.parse("XYZ 10 LMT @ 100 scale steps 1000 pts 1").scale().size(), 1000u);
  EXPECT_EQ(lang.parse("XYZ 10 LMT @ 10 scale steps 99999999999 pts -1").scale().size(), 10u);
  for (const char* text : {"XYZ 10 LMT @ 100 scale steps 1001 pts 1",
                           "XYZ 100 LMT @ 10 scale steps 2689634139963880215 10"})
    EXPECT_THROW(lang.parse(text).scale(), std::invalid_argument) << text;
}

// The step count decides first: none, zero or below is the empty ladder with
// no other check; a fractional count truncates; a zero step counts as absent.
TEST_F(OrderLangTest, LadderStepsAndStepSizes) {
  using orvalis::DecimalPrice;
  using orvalis::PriceOrCalculation;
  using P = std::optional<PriceOrCalculation>;
  auto d = [](const char* t) { return P(DecimalPrice(Decimal::fromString(t))); };
  const OrderIntent b = lang.parse("XYZ 100 LMT @ 50");
  const std::string oneOf = "You must specfiy *one* of *either* 'points' or 'percent' but not both!";
  struct Row {
    P steps, points, percent;
    int size;           // steps made, or -1 for the one-of failure
  } rows[] = {
      {P(), P(), P(), 0},                 // the defaults
      {d("0"), P(), P(), 0},              // no step size needed
      {d("-3"), d("1"), d("1"), 0},       // even with both sizes
      {d("2.7"), d("-0.5"), P(), 2},      // truncates toward zero
      {d("0.9"), d("-0.5"), P(), 0},
      {d("3"), d("0"), P(), -1},          // points 0 is absent
      {d("3"), d("0"), d("0.01"), 3},     // so percent alone is given
      {d("3"), d("0.5"), d("0"), 3},
      {d("3"), d("0.5"), d("0.01"), -1},
      {d("3"), P(), P(), -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "row " << (&r - rows));
    if (r.size < 0) {
      try {
        b.ladder(r.steps, P(), r.points, r.percent);
        ADD_FAILURE() << "no failure";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), oneOf);
      }
      continue;
    }
    EXPECT_EQ(b.ladder(r.steps, P(), r.points, r.percent).size(), static_cast<size_t>(r.size));
  }
  // The worked example: 50, 49.5, 49 with 100, 110, 120; the average 16325 / 330.
  auto steps = b.ladder(d("3"), d("10"), d("-0.5"), P());
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(canon(*steps[1].limit), "DecimalPrice:49.5");
  EXPECT_EQ(canon(*steps[2].qty), "DecimalLongShares:120");
  OrderIntent scaled = lang.parse("XYZ 100 LMT @ 50 scale steps 3 grow 10 pts -0.5");
  EXPECT_EQ(canon(*scaled.scaleAvgRecord().limit), "DecimalPrice:49.46969697");
  EXPECT_EQ(lang.parse("XYZ 100 LMT @ 50 scale steps 2.7 pts 1").scale().size(), 2u);
  // Percent steps come from the start price each time: 200, 198, 196.
  auto pct = lang.parse("XYZ 1 LMT @ 200 scale steps 3 -1%").scale();
  ASSERT_EQ(pct.size(), 3u);
  EXPECT_EQ(std::get<orvalis::NamedDecimal>(*pct[2].limit).value, Decimal(196));
}

// A bracket against a live (absent) limit fails cleanly, as isCredit does.
TEST_F(OrderLangTest, BracketPricesNeedALimit) {
  OrderIntent live = lang.parse("XYZ 10 LMT @ live +3 -2");
  EXPECT_THROW(live.bracketProfitReal(), std::invalid_argument);
  EXPECT_THROW(live.bracketLossReal(), std::invalid_argument);
  OrderIntent zero = lang.parse("XYZ 10 LMT @ 10 +0");
  EXPECT_FALSE(zero.bracketProfitReal());
  OrderIntent pct = lang.parse("XYZ 10 LMT @ 50 +10% -10%");
  EXPECT_EQ(*pct.bracketProfitReal(), Decimal(55));
  EXPECT_EQ(*pct.bracketLossReal(), Decimal(45));
}

TEST_F(OrderLangTest, MarkedNumberTexts) {
  struct Case {
    orvalis::NamedDecimal d;
    const char* nice;
    const char* repr;
  } cases[] = {
      {orvalis::DecimalLongShares(Decimal(100)), "100", "DecimalLongShares('100')"},
      {orvalis::DecimalShortShares(Decimal(5)), "-5", "DecimalShortShares('5')"},
      {orvalis::DecimalLongCash(Decimal::fromString("5000")), "$5000", "DecimalLongCash('5000')"},
      {orvalis::DecimalShortCash(Decimal::fromString("1E+3")), "-$1E+3", "DecimalShortCash('1E+3')"},
      {orvalis::DecimalPrice(Decimal::fromString("12E+3")), "1.2E+4", "DecimalPrice('12E+3')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.d.nice(), c.nice);
    EXPECT_EQ(c.d.repr(), c.repr);
  }
  auto sc = orvalis::DecimalShortCash(Decimal(100));
  EXPECT_TRUE(sc.isShort() && sc.isCash() && sc.isNamed());
  EXPECT_FALSE(sc.isLong() || sc.isShares());
  EXPECT_EQ(orvalis::becomeDecimal(0.1).toString(), "0.1");
}

// Blanks and comments between parts read as one blank however long they run,
// and a comment mark run still ends at its line's end. A text past the
// longest an order may be is refused unread, naming both lengths.
TEST_F(OrderLangTest, LongRunsOfBlanksAndCommentsReadAsOne) {
  const std::string blanks(1500, ' ');
  const std::string marks(1500, '#');
  const std::string canonical = canon(lang.parse("XYZ 100 LMT @ 10 +1"));
  const std::string texts[] = {
      "XYZ 100 LMT" + blanks + "@ 10 +1",
      "XYZ" + std::string(2000, '\t') + "100 LMT @" + std::string(2000, '\n') + "10 +1",
      "XYZ 100 LMT " + marks + "\n@ 10 +1",
      "XYZ 100 LMT #" + blanks + "\n" + blanks + "@ 10 # " + std::string(500, '#') + "\n+1",
      "XYZ 100 LMT" + std::string(orvalis::kMaxOrderText - 18, ' ') + "@ 10 +1",  // the longest read
      std::string(20000, ' ') + "XYZ 100 LMT @ 10 +1" + std::string(20000, '\n'),  // trimmed first
  };
  for (const std::string& text : texts) EXPECT_EQ(canon(lang.parse(text)), canonical) << text.size();
  const std::string tooLong = "XYZ 100 LMT" + std::string(orvalis::kMaxOrderText - 17, ' ') + "@ 10 +1";
  try {
    lang.parse(tooLong);
    ADD_FAILURE() << "a text of " << tooLong.size() << " characters was read";
  } catch (const velk::InputError& e) {
    EXPECT_STREQ(e.what(), "The order text is 4097 characters long; at most 4096 are read");
  }
}

// A text whose settings can be split at many places is refused as too
// ambiguous within a bounded amount of reading, while an order with a
// hundred plain settings still reads whole.
TEST_F(OrderLangTest, AmbiguousSettingsAreRefusedAndManyPlainOnesRead) {
  std::string plain = "XYZ 100 LMT @ 150.25 +3 -2 config";
  for (int i = 0; i < 100; ++i) plain += " key" + std::to_string(i) + "=" + std::to_string(i) + ".5";
  EXPECT_EQ(lang.parse(plain).config.size(), 100u);

  std::string run = "XYZXYZ 100 LMT c tickclow=0.";
  while (run.size() < 800) run += "cklow=0.";
  try {
    lang.parse(run);
    ADD_FAILURE() << "an ambiguous run of " << run.size() << " characters was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("too many possible readings"), std::string::npos) << e.what();
  }
}
