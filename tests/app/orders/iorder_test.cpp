/*
 * Checks how an order record becomes broker orders. The first tests build an IOrder from named
 * fields, let a configuration map override them and read the members back. The later ones call
 * order(name), which gives a new tws::Order, or an empty optional for a name it does not know. The
 * kBuilt table holds one row per name with the outcome for one fixed record, and three tests walk
 * it with records of their own. Log text is read through a Capture that has to exist before the
 * record is built, since the constructor itself warns.
 */
#include "app/orders/iorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/decimal.h"
#include "velk/log.h"
#include "velk/value.h"

namespace {

using app::IOrder;
using app::IOrderFields;
using velk::Decimal;
using velk::Value;
using tws::UNSET_DOUBLE;

// Built from text so that the digits stay exact; a double would be rounded before the decimal saw
// it.
Decimal dec(const char* s) { return Decimal::fromString(s); }

velk::Map config(std::initializer_list<velk::Map::Entry> entries) { return velk::Map(entries); }

// The captured lines without their line ends.
std::vector<std::string> lines(const velk::log::Capture& log) {
  std::vector<std::string> out;
  // Taken by value: the line end is cut from the copy, and the capture keeps its own text.
  for (std::string t : log.texts()) {
    if (!t.empty() && t.back() == '\n') t.pop_back();
    out.push_back(t);
  }
  return out;
}

// False for an absent price and for a decimal zero as well, so a default that changed its kind
// fails here although it would still equal 0 as a number.
bool isFloatZero(const std::optional<app::OrderPrice>& p) {
  return p && std::holds_alternative<double>(*p) && std::get<double>(*p) == 0.0;
}

// ---- the record -----------------------------------------------------------------

TEST(IOrderRecord, Defaults) {
  const IOrder o({.action = "BUY", .qty = 10.0});
  EXPECT_TRUE(isFloatZero(o.lmt));
  EXPECT_TRUE(isFloatZero(o.aux));
  // These four are plain prices while lmt and aux are optional ones, so they are reached through
  // pointers instead of isFloatZero.
  for (const app::OrderPrice* p : {&o.lmtPriceOffset, &o.trailStopPrice, &o.trailingPercent, &o.triggerPrice}) {
    ASSERT_TRUE(std::holds_alternative<double>(*p));  // a float zero, not a decimal one
    EXPECT_EQ(std::get<double>(*p), 0.0);
  }
  EXPECT_EQ(o.tif, "GTC");
  EXPECT_EQ(o.goodtildate, "");
  EXPECT_EQ(o.goodaftertime, "");
  EXPECT_TRUE(o.outsiderth);
  EXPECT_TRUE(o.transmit);
  EXPECT_FALSE(o.whatif);
  EXPECT_EQ(o.postToAts, 0);
  EXPECT_EQ(o.ocatype, 1);
  EXPECT_EQ(o.trigger, 8);
  EXPECT_EQ(o.voltype, 2);
  EXPECT_EQ(o.refpricetype, 2);
  // A strategy name is there by default although no parameters are; EveryName shows that the
  // record's strategy does not reach an order.
  EXPECT_EQ(o.algostrategy, "Adaptive");
  EXPECT_FALSE(o.ocagroup);
  EXPECT_FALSE(o.parentId);
  EXPECT_FALSE(o.algoparams);
  EXPECT_FALSE(o.conditions);
  EXPECT_FALSE(o.config);
}

// A configuration key wins over the constructor's own argument: tif goes in as GTC and comes out
// as DAY. The values also show what is kept or converted: a decimal stays a decimal, the size
// "$2500" stays text, and a list of two-element lists becomes tag and value pairs.
TEST(IOrderRecord, ConfigurationOverridesConstructorValues) {
  velk::log::Capture log(velk::log::WARNING);
  const IOrder o({.action = "BUY",
                  .qty = 10.0,
                  .tif = "GTC",
                  .config = config({{"tif", "DAY"}, {"outsiderth", false}, {"lmt", Value(dec("1.25"))},
                                    {"qty", "$2500"}, {"algoparams", velk::List{velk::List{"a", "b"}}}})});
  EXPECT_EQ(o.tif, "DAY");
  EXPECT_FALSE(o.outsiderth);
  ASSERT_TRUE(o.lmt && std::holds_alternative<Decimal>(*o.lmt));
  EXPECT_EQ(std::get<Decimal>(*o.lmt), dec("1.25"));
  EXPECT_EQ(std::get<std::string>(o.qty), "$2500");
  ASSERT_TRUE(o.algoparams);
  EXPECT_EQ(o.algoparams->at(0), (tws::TagValue{"a", "b"}));
  EXPECT_TRUE(log.texts().empty()) << log.joined();
}

// A "config" key replaces the stored configuration while it is being read:
// the rest of the original one still applies.
TEST(IOrderRecord, ConfigurationKeyReplacesItself) {
  const IOrder o({.action = "BUY",
                  .qty = 1.0,
                  .config = config({{"config", velk::Map{{"tif", "IOC"}}}, {"tif", "DAY"}, {"postToAts", 1}})});
  // The inner map is stored, not applied: its IOC must not show up here, and the outer DAY and
  // postToAts are still read after the replacement.
  EXPECT_EQ(o.tif, "DAY");
  EXPECT_EQ(o.postToAts, 1);
  ASSERT_TRUE(o.config);
  EXPECT_EQ(o.config->at("tif"), Value("IOC"));
}

// Names are matched exactly, case included, so posttoats is refused although postToAts is a field.
// lmtPrice and auxPrice are accessors of the record; the fields that can be set are lmt and aux.
TEST(IOrderRecord, KeysThatSetNothingWarnOnceEach) {
  struct Case {
    velk::Map config;
    std::vector<std::string> warnings;
  } cases[] = {
      {config({{"nosuch", Value(dec("1.5"))}, {"tif", "DAY"}}),
       {"WARNING|Property 'nosuch' is not an Order() instance variable. Unable to set nosuch=1.5"}},
      {config({{"lmtPrice", 3.0}}),
       {"WARNING|Property 'lmtPrice' is not an Order() instance variable. Unable to set lmtPrice=3.0"}},
      {config({{"auxPrice", 3.0}}),
       {"WARNING|Property 'auxPrice' is not an Order() instance variable. Unable to set auxPrice=3.0"}},
      {config({{"posttoats", 1}}),
       {"WARNING|Property 'posttoats' is not an Order() instance variable. Unable to set posttoats=1"}},
      // A value the field cannot hold is refused the same way.
      {config({{"outsiderth", "no"}}),
       {"WARNING|Property 'outsiderth' is not an Order() instance variable. Unable to set outsiderth=no"}},
      {config({}), {}},
  };
  for (const auto& c : cases) {
    // A new capture for each case, opened before the record, so that the warnings compared below
    // come from this one constructor.
    velk::log::Capture log(velk::log::WARNING);
    const IOrder o({.action = "BUY", .qty = 10.0, .config = c.config});
    EXPECT_EQ(lines(log), c.warnings);
    EXPECT_TRUE(isFloatZero(o.lmt));
    EXPECT_TRUE(o.outsiderth);
  }
  velk::log::Capture log(velk::log::WARNING);
  // A record without a configuration logs nothing, so the single line counted at the end belongs
  // to nosuch alone.
  const IOrder none({.action = "BUY", .qty = 10.0});
  IOrder withTif({.action = "BUY", .qty = 10.0, .config = config({{"nosuch", 1}, {"tif", "DAY"}})});
  EXPECT_EQ(withTif.tif, "DAY");  // the valid key still applies
  EXPECT_EQ(log.texts().size(), 1u);
}

// The second argument of dictPopulate limits the keys that are read. With only tif in it, nosuch
// is passed over before it can warn. An empty set means no limit, not that nothing is allowed:
// both keys are tried, tif is set and nosuch warns once.
TEST(IOrderRecord, KeyLock) {
  const velk::Map args = config({{"tif", "IOC"}, {"nosuch", 1}});
  {
    velk::log::Capture log(velk::log::WARNING);
    IOrder o({.action = "BUY", .qty = 1.0});
    const velk::Set lock{"tif"};
    o.dictPopulate(args, &lock);
    EXPECT_EQ(o.tif, "IOC");
    EXPECT_TRUE(log.texts().empty());
  }
  {
    velk::log::Capture log(velk::log::WARNING);
    IOrder o({.action = "BUY", .qty = 1.0});
    const velk::Set empty;
    o.dictPopulate(args, &empty);
    EXPECT_EQ(o.tif, "IOC");
    EXPECT_EQ(log.texts().size(), 1u);
  }
}

TEST(IOrderRecord, AccessorsReturnWhatIsStored) {
  // An aux given as nullopt replaces the default of 0.0, so "no price" and "price zero" stay
  // distinct in the record.
  const IOrder d({.action = "BUY", .qty = 1.0, .lmt = dec("1.25"), .aux = std::nullopt});
  ASSERT_TRUE(d.lmtPrice() && std::holds_alternative<Decimal>(*d.lmtPrice()));
  EXPECT_EQ(std::get<Decimal>(*d.lmtPrice()).toString(), "1.25");
  EXPECT_FALSE(d.auxPrice());
  const IOrder t({.action = "BUY", .qty = 1.0, .tif = "WHENEVER"});
  EXPECT_EQ(t.tif, "WHENEVER");  // domains are not checked
}

// ---- the builders -------------------------------------------------------------

struct Built {
  // The name passed to order(). The orderType next to it is what the order then carries; they
  // differ for the ADAPTIVE names, which keep only LMT or MKT, and for MOO, which is a MKT order
  // with the tif OPG.
  const char* name;
  const char* orderType;
  // UNSET_DOUBLE means that the order carries no such price. That is not the same as 0, which PEG
  // MID has as its auxPrice.
  double lmtPrice;
  double auxPrice;
  // GTC is the record's own value showing through. Any other text here is the builder's, and
  // CommonSettings uses that difference to pick the rows whose tif must follow the record.
  const char* tif;
  // Whether the name takes a "$" size; where this is false, CashSizes expects the builder to
  // throw.
  bool cash;
  const char* priority;  // the adaptive algorithm's priority, "" for none
};

// One record (BUY 100, lmt 10, aux 9.5, GTC) through every name.
const Built kBuilt[] = {
    {"LMT", "LMT", 10, UNSET_DOUBLE, "GTC", true, ""},
    {"MKT", "MKT", UNSET_DOUBLE, UNSET_DOUBLE, "GTC", true, ""},
    {"STP", "STP", UNSET_DOUBLE, 9.5, "GTC", false, ""},
    {"STP LMT", "STP LMT", 10, 9.5, "GTC", true, ""},
    {"LIT", "LIT", 10, 10, "GTC", false, ""},
    {"MIT", "MIT", UNSET_DOUBLE, 10, "GTC", false, ""},
    {"REL", "REL", 10, 9.5, "GTC", true, ""},
    {"TRAIL LIMIT", "TRAIL LIMIT", UNSET_DOUBLE, 9.5, "GTC", true, ""},
    {"MIDPRICE", "MIDPRICE", 10, UNSET_DOUBLE, "DAY", true, ""},
    {"SNAP MID", "SNAP MID", 10, 9.5, "GTC", true, ""},
    {"SNAP MKT", "SNAP MKT", 10, 9.5, "GTC", true, ""},
    {"SNAP PRIM", "SNAP PRIM", 10, 9.5, "GTC", true, ""},
    {"LMT + ADAPTIVE + SLOW", "LMT", 10, UNSET_DOUBLE, "DAY", true, "Patient"},
    {"LMT + ADAPTIVE + FAST", "LMT", 10, UNSET_DOUBLE, "DAY", true, "Urgent"},
    {"MKT + ADAPTIVE + SLOW", "MKT", UNSET_DOUBLE, UNSET_DOUBLE, "DAY", true, "Patient"},
    {"MKT + ADAPTIVE + FAST", "MKT", UNSET_DOUBLE, UNSET_DOUBLE, "DAY", true, "Urgent"},
    {"MKT PRT", "MKT PRT", UNSET_DOUBLE, UNSET_DOUBLE, "GTC", true, ""},
    {"MTL", "MTL", UNSET_DOUBLE, UNSET_DOUBLE, "GTC", true, ""},
    {"STP PRT", "STP PRT", UNSET_DOUBLE, 9.5, "GTC", true, ""},
    {"PEG MID", "PEG MID", 10, 0, "GTC", true, ""},
    {"REL + MKT", "REL + MKT", UNSET_DOUBLE, UNSET_DOUBLE, "GTC", true, ""},
    {"REL + LMT", "REL + LMT", UNSET_DOUBLE, UNSET_DOUBLE, "GTC", true, ""},
    {"LMT + MKT", "LMT + MKT", UNSET_DOUBLE, UNSET_DOUBLE, "GTC", true, ""},
    {"MOO", "MKT", UNSET_DOUBLE, UNSET_DOUBLE, "OPG", false, ""},
    {"MOC", "MOC", UNSET_DOUBLE, UNSET_DOUBLE, "", false, ""},
};

TEST(IOrderBuilders, EveryName) {
  // The record carries a strategy and parameters of its own on purpose: if a builder passed them
  // on, the checks on algoStrategy and algoParams below would fail.
  const IOrder r({.action = "BUY", .qty = 100.0, .lmt = 10.0, .aux = 9.5, .algostrategy = "Vwap",
                  .algoparams = std::vector<tws::TagValue>{{"x", "y"}}});
  for (const auto& b : kBuilt) {
    const auto o = r.order(b.name);
    ASSERT_TRUE(o) << b.name;
    const std::string n = b.name;
    EXPECT_EQ(o->orderType, b.orderType) << n;
    EXPECT_EQ(o->action, "BUY") << n;
    EXPECT_EQ(o->totalQuantity, 100) << n;
    EXPECT_EQ(o->lmtPrice, b.lmtPrice) << n;
    EXPECT_EQ(o->auxPrice, b.auxPrice) << n;
    EXPECT_EQ(o->tif, b.tif) << n;
    EXPECT_EQ(o->cashQty, UNSET_DOUBLE) << n;
    // These two names turn outsideRth off, although the record's default is true.
    const bool atTheBell = n == "MOO" || n == "MOC";
    EXPECT_EQ(o->outsideRth, !atTheBell) << n;
    EXPECT_EQ(o->notHeld, n == "PEG MID") << n;
    // The record's 0 is sent as unset; only a nonzero value is passed on, as CommonSettings shows
    // with 1.
    EXPECT_EQ(o->postToAts, tws::UNSET_INTEGER) << n;
    if (*b.priority) {
      EXPECT_EQ(o->algoStrategy, "Adaptive") << n;
      EXPECT_EQ(o->algoParams, (std::vector<tws::TagValue>{{"adaptivePriority", b.priority}})) << n;
    } else {
      EXPECT_EQ(o->algoStrategy, "") << n;  // the record's algorithm never reaches the order
      EXPECT_TRUE(o->algoParams.empty()) << n;
    }
    const bool combo = n == "REL + MKT" || n == "REL + LMT" || n == "LMT + MKT";
    // The three combo names copy the record's trigger price, here its default of 0.0, and the
    // others leave it unset.
    EXPECT_EQ(o->triggerPrice, combo ? 0.0 : UNSET_DOUBLE) << n;
    EXPECT_EQ(o->trailingPercent, UNSET_DOUBLE) << n;  // aux is set: a trail in points
    EXPECT_EQ(o->lmtPriceOffset, n == "TRAIL LIMIT" ? 0.0 : UNSET_DOUBLE) << n;
  }
}

// A "$" size moves to cashQty and leaves totalQuantity at 0: "$2500" becomes 2500.0 in cash and no
// shares.
TEST(IOrderBuilders, CashSizes) {
  const IOrder r({.action = "SELL", .qty = "$2500", .lmt = 10.0, .aux = 9.5});
  for (const auto& b : kBuilt) {
    if (!b.cash) {
      // A size the broker cannot read as a quantity is refused, not sent.
      EXPECT_THROW(r.order(b.name), velk::ValueTypeError) << b.name;
      continue;
    }
    const auto o = r.order(b.name);
    ASSERT_TRUE(o) << b.name;
    EXPECT_EQ(o->totalQuantity, 0) << b.name;
    EXPECT_EQ(o->cashQty, 2500.0) << b.name;
  }
  EXPECT_ANY_THROW(IOrder({.action = "BUY", .qty = "$abc"}).order("LMT"));
  // Only the "$" makes a size money: the integer 2500 is a share count. Plain text such as "300"
  // is one too, so even STP takes it, though it refuses cash.
  const auto numeric = IOrder({.action = "BUY", .qty = int64_t{2500}}).order("LMT");
  EXPECT_EQ(numeric->totalQuantity, 2500);
  EXPECT_EQ(numeric->cashQty, UNSET_DOUBLE);
  EXPECT_EQ(IOrder({.action = "BUY", .qty = "300"}).order("STP")->totalQuantity, 300);
}

// A zero price counts as not given for some names. STP LMT with lmt 0 and aux 9.5 uses 9.5 for
// both, and STP PRT with aux 0 takes its stop from lmt 20, while plain STP sends the 0. LIT and
// MIT trigger at the limit, 12, and ignore the aux of 11. TRAIL LIMIT sends aux if it is nonzero
// and otherwise the percentage, even when that is 0.
TEST(IOrderBuilders, PriceFallbacks) {
  struct Case {
    const char* name;
    double lmt, aux, trailingPercent;
    double wantLmt, wantAux, wantTrailingPercent;
  } cases[] = {
      {"STP LMT", 0, 9.5, 0, 9.5, 9.5, UNSET_DOUBLE},
      {"STP LMT", 10, 9.5, 0, 10, 9.5, UNSET_DOUBLE},
      {"STP PRT", 20, 0, 0, UNSET_DOUBLE, 20, UNSET_DOUBLE},
      {"STP", 20, 0, 0, UNSET_DOUBLE, 0, UNSET_DOUBLE},
      {"LIT", 12, 11, 0, 12, 12, UNSET_DOUBLE},
      {"MIT", 12, 11, 0, UNSET_DOUBLE, 12, UNSET_DOUBLE},
      {"TRAIL LIMIT", 0, 0.25, 0, UNSET_DOUBLE, 0.25, UNSET_DOUBLE},
      {"TRAIL LIMIT", 0, 0, 1.5, UNSET_DOUBLE, UNSET_DOUBLE, 1.5},
      {"TRAIL LIMIT", 0, 0, 0, UNSET_DOUBLE, UNSET_DOUBLE, 0},
  };
  for (const auto& c : cases) {
    const IOrder r({.action = "BUY", .qty = 1.0, .lmt = c.lmt, .aux = c.aux, .trailingPercent = c.trailingPercent});
    const auto o = r.order(c.name);
    ASSERT_TRUE(o);
    const std::string at = std::string(c.name) + " lmt " + std::to_string(c.lmt) + " aux " + std::to_string(c.aux);
    EXPECT_EQ(o->lmtPrice, c.wantLmt) << at;
    EXPECT_EQ(o->auxPrice, c.wantAux) << at;
    EXPECT_EQ(o->trailingPercent, c.wantTrailingPercent) << at;
  }
  const IOrder both({.action = "BUY", .qty = 1.0, .aux = 0.25, .trailingPercent = 1.5});
  // Caught by hand because the message is checked too; ADD_FAILURE reports the case where nothing
  // is thrown.
  try {
    both.order("TRAIL LIMIT");
    ADD_FAILURE() << "both trails accepted";
  } catch (const velk::ValueTypeError& e) {
    EXPECT_STREQ(e.what(), "Can't specify both Aux (for trailing points) and Trailing Percent!");
  }
  // aux keeps its default of 0, so the percentage is the only trail and the record is accepted.
  const IOrder trail({.action = "BUY", .qty = 1.0, .lmtPriceOffset = 0.1, .trailStopPrice = 99.0,
                      .trailingPercent = 2.0});
  EXPECT_EQ(trail.order("TRAIL LIMIT")->lmtPriceOffset, 0.1);
  EXPECT_EQ(trail.order("TRAIL LIMIT")->trailStopPrice, 99.0);
  const IOrder trigger({.action = "BUY", .qty = 1.0, .lmt = 5.0, .triggerPrice = 4.5});
  const auto lmtMkt = trigger.order("LMT + MKT");
  EXPECT_EQ(lmtMkt->triggerPrice, 4.5);
  EXPECT_EQ(lmtMkt->lmtPrice, UNSET_DOUBLE);
  EXPECT_EQ(lmtMkt->auxPrice, UNSET_DOUBLE);
}

TEST(IOrderBuilders, CommonSettings) {
  // With outsiderth false, every name must give false, the two that force it included.
  const IOrder r({.action = "BUY", .qty = 1.0, .tif = "GTD", .goodtildate = "20261231 16:00:00",
                  .goodaftertime = "20261201 09:30:00", .postToAts = 1, .outsiderth = false, .whatif = true});
  for (const auto& b : kBuilt) {
    const auto o = r.order(b.name);
    const std::string n = b.name;
    EXPECT_EQ(o->goodTillDate, "20261231 16:00:00") << n;
    EXPECT_EQ(o->goodAfterTime, "20261201 09:30:00") << n;
    EXPECT_TRUE(o->whatIf) << n;
    EXPECT_EQ(o->postToAts, 1) << n;
    EXPECT_FALSE(o->outsideRth) << n;
    if (std::string(b.tif) == "GTC") {
      EXPECT_EQ(o->tif, "GTD") << n;
    }
  }
  // The keys are compared as a list, so their order is checked along with their names.
  const velk::Map common = r.commonArgs();
  std::vector<std::string> keys;
  for (const auto& [k, v] : common) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"tif", "goodTillDate", "goodAfterTime", "outsideRth", "whatIf",
                                            "postToAts"}));
  const velk::Map day{{"tif", "DAY"}};
  // Entries passed in override the record's own: tif is GTD in the record and DAY in the result.
  EXPECT_EQ(r.commonArgs(&day).at("tif"), Value("DAY"));
  EXPECT_FALSE(IOrder({.action = "BUY", .qty = 1.0}).commonArgs().contains("postToAts"));
}

// REL is used because it sends both lmt and aux, so one order checks both conversions. The
// comparison is exact: a result one double away from the nearest fails.
TEST(IOrderBuilders, DecimalsReachTheOrderCorrectlyRounded) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1.1", 1.1},
      {"0.1", 0.1},
      {"150.25", 150.25},
      // Exactly halfway between 1 and the next double: ties to even.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      // Just above halfway: rounds up.
      {"1.000000000000000111022302462515654042363166809082031250001", 1.0000000000000002},
  };
  for (const auto& c : cases) {
    const IOrder r({.action = "BUY", .qty = dec("7"), .lmt = dec(c.text), .aux = dec(c.text)});
    const auto o = r.order("REL");
    EXPECT_EQ(o->lmtPrice, c.want) << c.text;
    EXPECT_EQ(o->auxPrice, c.want) << c.text;
    EXPECT_EQ(o->totalQuantity, 7) << c.text;
  }
}

// LMT reads "$2500" as cash, yet the record must still hold the text afterwards. Each call returns
// an order of its own, so changing the first leaves the second at 10.
TEST(IOrderBuilders, RecordIsUnchangedAndOrdersAreIndependent) {
  const IOrder r({.action = "BUY", .qty = "$2500", .lmt = 10.0});
  auto first = r.order("LMT");
  const auto second = r.order("LMT");
  EXPECT_EQ(std::get<std::string>(r.qty), "$2500");
  first->lmtPrice = 1;
  EXPECT_EQ(second->lmtPrice, 10);
}

TEST(IOrderBuilders, UnknownNamesLogTheSortedTable) {
  // The same 25 names as in kBuilt, sorted and quoted. A new builder changes this text and needs a
  // row there.
  const std::string table =
      "['LIT', 'LMT', 'LMT + ADAPTIVE + FAST', 'LMT + ADAPTIVE + SLOW', 'LMT + MKT', 'MIDPRICE', 'MIT', 'MKT', "
      "'MKT + ADAPTIVE + FAST', 'MKT + ADAPTIVE + SLOW', 'MKT PRT', 'MOC', 'MOO', 'MTL', 'PEG MID', 'REL', "
      "'REL + LMT', 'REL + MKT', 'SNAP MID', 'SNAP MKT', 'SNAP PRIM', 'STP', 'STP LMT', 'STP PRT', 'TRAIL LIMIT']";
  const IOrder r({.action = "BUY", .qty = 1.0});
  // Near misses: lower case, a trailing blank, no blanks around the plus, nothing at all, and the
  // start of a longer name. None is repaired or completed.
  for (const char* name : {"lmt", "LMT ", "LMT+MKT", "", "TRAIL"}) {
    velk::log::Capture log(velk::log::WARNING);
    EXPECT_FALSE(r.order(name)) << name;
    EXPECT_EQ(lines(log), (std::vector<std::string>{"ERROR|[" + std::string(name) +
                                                     "] Order type not found! You must pass in an implemented IBKR "
                                                     "ALGO NAME as one of: " + table}));
  }
}

// ---- non-guaranteed combo tags ---------------------------------------------------

TEST(NonGuaranteed, AppendsThreePairsEveryTime) {
  using Pairs = std::vector<tws::TagValue>;
  const Pairs three = {{"NonGuaranteed", "1"}, {"LeginPrio", "0"}, {"DontLeginNext", "1"}};
  tws::Order o = *IOrder({.action = "BUY", .qty = 1.0, .lmt = 2.5}).order("LMT");
  const tws::Order before = o;
  app::markOrderNotGuaranteed(o);
  EXPECT_EQ(o.smartComboRoutingParams, three);
  // The call does not look for tags that are already there: a second one takes the list from three
  // pairs to six, so an order should be marked once.
  app::markOrderNotGuaranteed(o);
  Pairs six = three;
  // The range comes from three, not from six itself, because insert must not be given iterators
  // into the vector it grows.
  six.insert(six.end(), three.begin(), three.end());
  EXPECT_EQ(o.smartComboRoutingParams, six);
  EXPECT_EQ(o.orderType, before.orderType);
  EXPECT_EQ(o.lmtPrice, before.lmtPrice);
  EXPECT_EQ(o.totalQuantity, before.totalQuantity);
  EXPECT_EQ(o.algoParams, before.algoParams);

  // Pairs already on the order stay, in front of the new ones: one and three make four.
  tws::Order held;
  held.smartComboRoutingParams = {{"Old", "x"}};
  app::markOrderNotGuaranteed(held);
  Pairs four = {{"Old", "x"}};
  four.insert(four.end(), three.begin(), three.end());
  EXPECT_EQ(held.smartComboRoutingParams, four);
}

}  // namespace
