// The straddle command: the legs the width words pick, the expiration the
// session's dte points at, and whole runs against the fake gateway's NVDA and
// SPX chains on a test clock in December 2026.
#include "cmds/orders/straddle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <date/tz.h>

#include "app/contracts/helpers.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/record.h"

namespace {

using cmds::StraddleLeg;
using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

velk::WallTime eastern(int y, unsigned m, unsigned d, int hh, int mm = 0) {
  const auto local = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm);
  return date::make_zoned("US/Eastern", local).get_sys_time();
}

std::string legsText(const std::vector<StraddleLeg>& legs) {
  std::string out;
  for (const auto& l : legs)
    out += (out.empty() ? "" : " ") + (l.action.empty() ? "" : l.action + ":") + Value(l.strike).str() + l.right;
  return out;
}

TEST(StraddleLegs, WidthsAndVerticalsPickListedStrikes) {
  const std::vector<double> strikes = {90, 95, 100, 105, 110, 120};
  struct Case {
    std::vector<std::string> widths;
    double atm;
    const char* want;
  };
  const Case cases[] = {
      {{}, 100, "100.0C 100.0P"},
      {{"0"}, 100, "100.0C 100.0P"},
      // A width is points from atm: the call above, the put below, each once.
      {{"0", "5"}, 100, "100.0C 100.0P 105.0C 95.0P"},
      {{"-10"}, 100, "110.0C 90.0P"},
      {{"10", "-10", "0"}, 100, "110.0C 90.0P 100.0C 100.0P"},
      // Off the list: the nearest listed strike (the lower on a tie).
      {{"15"}, 100, "110.0C 90.0P"},
      {{"2.5"}, 100, "100.0C 95.0P"},
      {{"100"}, 100, "120.0C 90.0P"},
      // Verticals: bought at atm + a, sold at atm + b.
      {{"V", "C", "0", "10"}, 100, "BUY:100.0C SELL:110.0C"},
      {{"VERTICAL", "PUT", "-5", "-10"}, 100, "BUY:95.0P SELL:90.0P"},
      {{"v", "p", "-10.0", "-2"}, 100, "BUY:90.0P SELL:100.0P"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(legsText(cmds::straddleLegs(c.widths, c.atm, strikes)), c.want) << i;
  }

  const std::vector<std::vector<std::string>> refused = {
      {"v", "p", "-10", "-30"},  // both at 90: no spread
      {"V", "C", "0"},           // a right and two offsets
      {"V", "X", "0", "5"},      // no such right
      {"V", "C", "0", "5", "9"},
      {"ABC"},
      {"0", "nan"},
      {"V", "C", "0", "inf"},
  };
  // Each is the trader's text to mend: an input error, which answers 400.
  for (const auto& w : refused) EXPECT_THROW(cmds::straddleLegs(w, 100, strikes), velk::InputError) << w.size();
  // No strike to choose from is nothing to act on, answered 400 as well.
  EXPECT_THROW(cmds::straddleLegs({"0"}, 100, {}), velk::InputError);
}

TEST(StraddleLegs, ExpirationOnOrAfterTheStartDate) {
  const std::vector<std::string> exps = {"20261218", "20261224", "20270115"};
  EXPECT_EQ(cmds::straddleExpiration(exps, "20261218"), "20261218");  // equal counts
  EXPECT_EQ(cmds::straddleExpiration(exps, "20261219"), "20261224");  // between: the later
  EXPECT_EQ(cmds::straddleExpiration(exps, "20200101"), "20261218");
  EXPECT_EQ(cmds::straddleExpiration(exps, "20270116"), std::nullopt);
  EXPECT_EQ(cmds::straddleExpiration(exps, "20261218", 1), "20261224");
  EXPECT_EQ(cmds::straddleExpiration(exps, "20261218", 9), "20270115");
  EXPECT_EQ(cmds::straddleExpiration({}, "20261218"), std::nullopt);

  EXPECT_EQ(cmds::straddleTradingClass("SPX", ""), "SPXW");
  EXPECT_EQ(cmds::straddleTradingClass("NDX", "NDX"), "NDXP");
  EXPECT_EQ(cmds::straddleTradingClass("VIX", ""), "VIXW");
  EXPECT_EQ(cmds::straddleTradingClass("XYZ", "ABC"), "ABC");
  EXPECT_EQ(cmds::straddleTradingClass("AAPL", ""), "");
}

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

// A session on the quotes scenario whose underlying quotes are live before
// the clock is fixed.
struct StraddleSession {
  CommandSession s{quotesScenario()};

  void live(const std::string& sym) {
    velk::RunResult r = s.run("add " + sym);
    ASSERT_TRUE(r.ran()) << r.message;
    const std::string key = sym.starts_with("I:") ? sym.substr(2) : sym;
    ASSERT_TRUE(korvane::testing::pumpUntil(
        [&] {
          auto q = s.session().quoteState.find(app::LookupKey(key));
          return q != s.session().quoteState.end() && q->second->ticker->last;
        },
        5))
        << sym;
  }

  // The contract ids of a result, in order.
  static std::vector<int> conIds(const Value& result) {
    std::vector<int> ids;
    for (const Value& c : result.asList()) ids.push_back(c.objectAs<tws::Contract>()->conId);
    return ids;
  }

  bool quoted(const tws::Contract& c) {
    const app::LookupKey* key = app::lookupKey(c);
    return key && s.session().quoteState.count(*key);
  }
};

TEST(Straddle, AtTheMoneyLegsOfTheExpirationTheClockPointsAt) {
  StraddleSession t;
  t.live("NVDA");  // bid 100.50, ask 100.52: atm 100
  struct Case {
    velk::WallTime now;
    const char* dte;  // "" leaves it unset
    std::vector<int> want;
  };
  const Case cases[] = {
      // 15:59 takes today's expiration; from 16:00 the search starts tomorrow.
      {eastern(2026, 12, 18, 15, 59), "", {700000003, 700000004}},
      {eastern(2026, 12, 18, 16, 0), "", {700000007, 700000008}},
      {eastern(2026, 12, 17, 12), "1", {700000003, 700000004}},
      {eastern(2026, 12, 17, 12), "2", {700000007, 700000008}},
      // A weekday: the next Monday after Friday the 18th, so the 24th.
      {eastern(2026, 12, 18, 10), "mon", {700000007, 700000008}},
      {eastern(2026, 12, 18, 10), "20", {700000013, 700000014}},
  };
  for (const auto& c : cases) {
    if (*c.dte)
      t.s.session().localvars["dte"] = c.dte;
    else
      t.s.session().localvars.erase("dte");
    velk::TestClock clock(c.now);
    velk::log::Capture cap;
    velk::RunResult r = t.s.run("straddle nvda");
    ASSERT_TRUE(r.ran()) << r.message;
    ASSERT_EQ(r.value.kind(), Value::Kind::List) << c.dte << " " << velk::toJson(r.value);
    EXPECT_EQ(StraddleSession::conIds(r.value), c.want) << c.dte;
    for (const Value& leg : r.value.asList()) {
      const tws::Contract& k = *leg.objectAs<tws::Contract>();
      EXPECT_EQ(k.kind, tws::ContractKind::Option);
      EXPECT_TRUE(t.quoted(k)) << k.repr();
    }
    EXPECT_EQ(r.value.asList()[0].objectAs<tws::Contract>()->right, "C");
    EXPECT_EQ(r.value.asList()[1].objectAs<tws::Contract>()->right, "P");
    EXPECT_EQ(countLines(cap, "[NVDA] Using ATM price: 100.51"), 1u);
    EXPECT_EQ(countLines(cap, "Quote doesn't exist yet"), 0u) << "the live quote is found at once";
  }
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER).empty()) << "straddle places no order";
}

TEST(Straddle, VerticalReturnsBoughtSoldAndTheirSpread) {
  StraddleSession t;
  t.live("NVDA");
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::RunResult r = t.s.run("straddle NVDA v c 0 5");
  ASSERT_TRUE(r.ran()) << r.message;
  ASSERT_EQ(r.value.asList().size(), 3u) << velk::toJson(r.value);
  const tws::Contract bought = *r.value.asList()[0].objectAs<tws::Contract>();
  const tws::Contract sold = *r.value.asList()[1].objectAs<tws::Contract>();
  const tws::Contract bag = *r.value.asList()[2].objectAs<tws::Contract>();
  EXPECT_EQ(bought.conId, 700000003);  // 100 C
  EXPECT_EQ(sold.conId, 700000005);    // 105 C
  ASSERT_TRUE(bag.isBag());
  ASSERT_EQ(bag.comboLegs.size(), 2u);
  EXPECT_EQ(bag.comboLegs[0].conId, bought.conId);
  EXPECT_EQ(bag.comboLegs[0].action, "BUY");
  EXPECT_EQ(bag.comboLegs[1].conId, sold.conId);
  EXPECT_EQ(bag.comboLegs[1].action, "SELL");
  for (const auto& c : {bought, sold, bag}) EXPECT_TRUE(t.quoted(c)) << c.repr();

  // Offsets that land on one strike build no spread and add nothing.
  const size_t before = t.s.session().quoteState.size();
  EXPECT_THROW(t.s.run("straddle NVDA v p -20 -30"), velk::ValueError);
  EXPECT_EQ(t.s.session().quoteState.size(), before);
}

TEST(Straddle, DirectRunWithOverrideAndTradingClass) {
  StraddleSession t;
  t.live("NVDA");
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  // Made as the trigger functions make it: fields set, no dispatcher.
  cmds::IOpStraddleQuote op(&t.s.state, std::nullopt);
  op.symbol = "NVDA-NVDA";
  op.widths = {"v", "p", "5", "0"};
  op.overrideATM = 95.2;  // the live price says 100.51: atm 95 in place of 100
  const Value got = velk::runUntilComplete(op.run());
  ASSERT_EQ(got.kind(), Value::Kind::List) << velk::toJson(got);
  EXPECT_EQ(StraddleSession::conIds(got)[0], 700000004);  // 100 P bought
  EXPECT_EQ(StraddleSession::conIds(got)[1], 700000002);  // 95 P sold
  ASSERT_EQ(op.addedContracts.size(), 3u);
  EXPECT_EQ(op.addedContracts[0].tradingClass, "NVDA");
  EXPECT_TRUE(op.addedContracts[2].isBag());
  EXPECT_EQ(op.widths, (std::vector<std::string>{"V", "P", "5", "0"}));
  EXPECT_EQ(op.symbol, "NVDA");

  // A trading class the chain does not list qualifies nothing: nothing to
  // act on, refused with its reason (400 over HTTP), no quote added.
  cmds::IOpStraddleQuote other(&t.s.state, std::nullopt);
  other.symbol = "NVDA-NOPE";
  const size_t before = t.s.session().quoteState.size();
  velk::log::Capture cap;
  EXPECT_TRUE(velk::runUntilComplete(other.run()).isNone());
  EXPECT_EQ(countLines(cap, "No option contract for NVDA "), 1u) << cap.joined();
  EXPECT_EQ(t.s.session().quoteState.size(), before);
}

TEST(Straddle, IndexUnderlyingAddsTheIndexAndUsesTheWeeklyClass) {
  StraddleSession t;
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  // No live SPX quote yet: the run adds the index itself, then finds no
  // price on it at once (it does not wait), so the first run ends empty.
  velk::log::Capture cap;
  velk::RunResult first = t.s.run("straddle SPX");
  ASSERT_TRUE(first.ran()) << first.message;
  EXPECT_EQ(countLines(cap, "[SPXW :: SPX] Quote doesn't exist yet, adding quote..."), 1u);
  ASSERT_TRUE(t.s.session().quoteState.count(app::LookupKey(std::string("SPX")))) << "the index, not SPXW";
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return t.s.session().quoteState.at(app::LookupKey(std::string("SPX")))->ticker->last.has_value(); }, 5));

  cap.clear();
  velk::RunResult r = t.s.run("straddle SPX");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_EQ(StraddleSession::conIds(r.value), (std::vector<int>{700000017, 700000018}));
  EXPECT_EQ(r.value.asList()[0].objectAs<tws::Contract>()->tradingClass, "SPXW");
  EXPECT_EQ(countLines(cap, "Quotes aren't populated"), 0u) << "an index has only a last price";
  EXPECT_EQ(countLines(cap, "Quote doesn't exist yet"), 0u);
}

TEST(Straddle, StopsWithoutLegs) {
  StraddleSession t;
  t.live("NVDA");
  t.live("AMZN");
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap;

  // The dispatcher refuses digits and blanks; nothing runs.
  EXPECT_EQ(t.s.run("straddle 123").status, velk::RunResult::Status::Invalid);

  // No options: no strikes, no result.
  velk::RunResult r = t.s.run("straddle AMZN");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "[AMZN :: AMZN] No strikes found?"), 1u);

  // An option is no underlying.
  r = t.s.run("straddle NVDA261218C00100000");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "Spreads are only supported on stocks and futures and index options"), 1u);

  // A dte past the chain's last expiration: an error line, no legs.
  const size_t before = t.s.session().quoteState.size();
  t.s.session().localvars["dte"] = "60";
  r = t.s.run("straddle NVDA");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "[NVDA] No expiration on or after 2027-02-16 (60 DTE); the chain ends at 20270115"), 1u);
  EXPECT_EQ(t.s.session().quoteState.size(), before);

  // A dte that is no number fails the run.
  t.s.session().localvars["dte"] = "soon";
  EXPECT_THROW(t.s.run("straddle NVDA"), velk::ValueError);
  t.s.session().localvars.erase("dte");

  // A width that is no number fails before anything is asked of the broker.
  const size_t from = t.s.live.mark();
  EXPECT_THROW(t.s.run("straddle NVDA abc"), velk::ValueError);
  EXPECT_TRUE(t.s.live.frames(tws::out::REQ_CONTRACT_DATA, from).empty());
  // Two dashes cannot be split into symbol and class.
  EXPECT_THROW(t.s.run("straddle A-B-C"), velk::ValueError);
  // A quote row that is not there is named in the error.
  try {
    t.s.run("straddle :123");
    ADD_FAILURE() << "no error for a missing row";
  } catch (const velk::ValueError& e) {
    EXPECT_STREQ(e.what(), "No quote row for :123");
  }
}

}  // namespace
