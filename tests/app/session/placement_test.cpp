// Order placement on a real session connected to the in-process fake
// gateway: what the broker receives (ids, parents, transmit flags, prices,
// routing), the derived limit, ladders, previews that place nothing, the
// closing prices of working orders, sizing by amount and safe copies of live
// orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/orders/placement.h"
#include "app/session/cli.h"
#include "support/live_session.h"
#include "velk/log.h"

using korvane::testing::LiveSession;
using velk::Decimal;
using velk::Value;

namespace {

// The stock's conId: the preview report has to carry it, and the spread-closing test uses it as
// the extra leg that must spoil a match.
constexpr int kAapl = 265598;
constexpr int kCall190 = 676393112;

// Prices enter as text so that they stay exact decimals. 10.013, for one, has no exact double, and
// the grid tests depend on which side of a step a price lies.
Decimal D(const char* t) { return Decimal::fromString(t); }

// A count of units, used as it stands; cash() below marks its number as money, which the session
// first has to turn into units at the order's price.
app::PriceOrQuantity shares(int64_t n) {
  return app::PriceOrQuantity(app::OrderSize(n), {.is_quantity = true});
}

app::PriceOrQuantity cash(double amount) { return app::PriceOrQuantity(app::OrderSize(amount), {.is_money = true}); }

// Connects a session to the fake gateway for one test. place() drives the session's order entry
// and waits, and placed() then reads what arrived at the other end, so a check covers the whole
// way an order takes and not just the returned record.
class PlacementTest : public ::testing::Test {
 protected:
  // The scenario has to be known here because the session and gateway are built from it; a derived
  // fixture picks another one by passing its file name.
  explicit PlacementTest(const std::string& scenario = "preview.json") : live(LiveSession::MakeDispatch{}, options(scenario)) {}

  // Static because it runs in the constructor's initialiser list, before the fixture's own members
  // exist.
  static korvane::testing::LiveSessionOptions options(const std::string& scenario) {
    korvane::testing::LiveSessionOptions o;
    o.scenario = scenario;
    o.dataDirPrefix = "korvane-placement";
    return o;
  }

  void SetUp() override {
    // Connecting comes first: the loop below changes an AvailableFunds entry that is already there
    // and adds none if it is missing.
    live.connect();
    // The preview divides by this amount for its share of funds, so it is pinned to a known
    // figure: about 1,000 out of 81,250.75 is the 1.23 % expected further down.
    for (auto& [tag, value] : s().accountStatus)
      if (tag == "AvailableFunds") value = 81250.75;
  }

  app::DEREVerizadUvo& s() { return *live.session; }
  fakegw::Gateway& gw() { return *live.gateway; }

  template <class T>
  T run(velk::Awaitable<T> work) {
    // Drives the event loop until the work is done. The time limit turns a reply that never comes
    // into a test failure instead of a hang.
    return velk::runUntilComplete(velk::withTimeout(std::move(work), 10));
  }

  // A qualified contract with its live quote subscribed and set to bid / ask.
  tws::Contract quoted(tws::Contract c, double bid, double ask) {
    // Later steps use the qualified copy, not the argument: call190() passes nothing but a conId,
    // and the gateway's answer fills in the rest.
    tws::Contract q = live.qualified(std::move(c));
    const app::LookupKey key = s().addQuoteFromContract(q);
    // The scenario's own quote arrives first; the injected one replaces it.
    auto has = [&](double b, double a) {
      // Looked up again on every poll and allowed to be null. Comparing doubles with == is fine
      // here because the values awaited are the very ones injected.
      const app::ITicker* t = s().hostTicker(key);
      if (!t) return false;
      app::QuoteSizes got = t->quote();
      return got.bid == b && got.ask == a;
    };
    live.settle();
    gw().injectTick(q.conId, fakegw::tick::BID, bid, 10);
    gw().injectTick(q.conId, fakegw::tick::ASK, ask, 10);
    // Bid and ask arrive as two separate ticks, so both must be in place before a limit is derived
    // from them; with one side still old, the midpoint would be wrong. A timeout is recorded as a
    // failure, but the contract is still returned.
    EXPECT_TRUE(korvane::testing::pumpUntil([&] { return has(bid, ask); }, 5));
    return q;
  }

  tws::Contract aapl(double bid = 189.5, double ask = 189.52) {
    return quoted(tws::Stock("AAPL", "SMART", "USD"), bid, ask);
  }

  tws::Contract call190(double bid = 2.45, double ask = 2.5) {
    tws::Contract c;
    c.conId = kCall190;
    return quoted(c, bid, ask);
  }

  // Places one order and waits for its effects. The result tells the outcome by its type: a
  // FullOrderPlacementRecord for a live order, a velk::Map for a finished preview, std::monostate
  // when nothing could be placed or previewed.
  app::Placement place(const tws::Contract& c, bool isLong, app::PriceOrQuantity qty, std::optional<Decimal> limit,
                       const std::string& type, bool preview = false, std::optional<app::Bracket> bracket = {},
                       std::optional<app::Ladder> ladder = {}) {
    // A qualified contract goes by its local symbol. The spreads built in these tests set no local
    // symbol, so they fall back to the symbol, such as AAPL or ES.
    app::Placement p = run(s().placeOrderForContract(c.localSymbol.empty() ? c.symbol : c.localSymbol, isLong, c,
                                                     std::move(qty), limit, type, preview, std::move(bracket),
                                                     std::nullopt, std::move(ladder)));
    // Gives the gateway time to take in the messages; without this placed() could be read before
    // the last order of a group has arrived.
    live.settle();
    return p;
  }

  // The live placements the gateway received (previews and modifications left out).
  std::vector<fakegw::OrderRecord> placed() {
    // Built afresh from the gateway's full report on each call, in order of arrival. The count
    // therefore adds up over a test: after one order sent and one refused it is still 1.
    std::vector<fakegw::OrderRecord> out;
    for (const auto& r : gw().report().placements)
      if (!r.whatIf) out.push_back(r);
    return out;
  }

  LiveSession live;
};

// The reference points into the placement passed in, so that must be kept in a variable while the
// record is used. A refused or previewed placement holds another type, and std::get then throws,
// which fails the test.
const app::FullOrderPlacementRecord& record(const app::Placement& p) {
  return std::get<app::FullOrderPlacementRecord>(p);
}

// ---- brackets --------------------------------------------------------------------

TEST_F(PlacementTest, BracketGoesOutAsOneGroup) {
  // With fills held back the orders stay working, so no execution changes the group while it is
  // being checked.
  gw().holdFills(true);
  tws::Contract c = aapl();
  // Exits for a long entry at 150: a limit sale above it at 160 and a stop below it at 140.
  app::Bracket b({.profitLimit = app::OrderPrice(D("160")), .lossLimit = app::OrderPrice(D("140")),
                  .orderProfit = "LMT", .orderLoss = "STP"});
  app::Placement p = place(c, true, shares(100), D("150"), "LMT", false, b);
  const auto& rec = record(p);
  ASSERT_TRUE(rec.profit);
  ASSERT_TRUE(rec.loss);
  auto sent = placed();
  // An ASSERT, since the lines below index into the vector and must not run on a shorter one.
  ASSERT_EQ(sent.size(), 3u);
  // Parent, take-profit, stop-loss: ids rising in that order, the exits
  // hanging off the parent, only the last one transmitting.
  EXPECT_EQ(sent[0].orderId, rec.limit.order.orderId);
  EXPECT_EQ(sent[1].orderId, rec.profit->order.orderId);
  EXPECT_EQ(sent[2].orderId, rec.loss->order.orderId);
  EXPECT_LT(sent[0].orderId, sent[1].orderId);
  EXPECT_LT(sent[1].orderId, sent[2].orderId);
  // The broker keeps an untransmitted order back until a later one of its group transmits. If the
  // parent went out with transmit set, it could fill before its exits existed.
  EXPECT_FALSE(sent[0].transmit);
  EXPECT_FALSE(sent[1].transmit);
  EXPECT_TRUE(sent[2].transmit);
  EXPECT_EQ(sent[1].parentId, sent[0].orderId);
  EXPECT_EQ(sent[2].parentId, sent[0].orderId);
  EXPECT_EQ(sent[0].action, "BUY");
  EXPECT_EQ(sent[1].action, "SELL");
  EXPECT_EQ(sent[2].action, "SELL");
  EXPECT_EQ(sent[0].lmtPrice, 150.0);
  EXPECT_EQ(sent[1].lmtPrice, 160.0);
  // A stop order carries its trigger in auxPrice, not in lmtPrice.
  EXPECT_EQ(sent[2].orderType, "STP");
  EXPECT_EQ(sent[2].auxPrice, 140.0);
  for (const auto& o : sent) EXPECT_EQ(o.account, "DU1234567");
  EXPECT_EQ(sent[0].outsideRth, true);
  EXPECT_EQ(sent[0].tif, "GTC");
}

TEST_F(PlacementTest, WithoutBracketTheMainOrderTransmits) {
  // A single order has no later sibling to release it, so it must transmit itself; left at false
  // it would sit at the broker without working.
  gw().holdFills(true);
  app::Placement p = place(aapl(), false, shares(5), D("200"), "LMT");
  const auto& rec = record(p);
  EXPECT_FALSE(rec.profit);
  EXPECT_FALSE(rec.loss);
  auto sent = placed();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].transmit);
  EXPECT_EQ(sent[0].action, "SELL");
}

// ---- limits -----------------------------------------------------------------------

TEST_F(PlacementTest, GivenLimitMovesOntoTheGridBySide) {
  // 10.013 lies between two cents. A buy moves up to 10.02 and a sell down to 10.01, so in both
  // cases the order becomes a little easier to fill, not harder.
  gw().holdFills(true);
  tws::Contract c = aapl();
  place(c, true, shares(1), D("10.013"), "LMT");
  place(c, false, shares(1), D("10.013"), "LMT");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_DOUBLE_EQ(*sent[0].lmtPrice, 10.02);
  EXPECT_DOUBLE_EQ(*sent[1].lmtPrice, 10.01);
}

TEST_F(PlacementTest, DerivedLimitFromTheQuote) {
  gw().holdFills(true);
  // Midpoint 20.10: a buy pays half a percent more (20.2005 -> 20.20), a
  // sell asks half a percent less (19.9995 -> 20.00); an option takes the mid.
  tws::Contract stock = aapl(20.00, 20.20);
  place(stock, true, shares(1), std::nullopt, "LMT");
  place(stock, false, shares(1), std::nullopt, "LMT");
  // The option gets the same 20.00 / 20.20 market as the stock, so that the different limits can
  // come from nothing but the kind of instrument.
  tws::Contract opt = call190(20.00, 20.20);
  place(opt, true, shares(1), std::nullopt, "LMT");
  place(opt, false, shares(1), std::nullopt, "LMT");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 4u);
  // These are the nearest cents. Rounding by side, as for a limit the caller gives, would turn
  // 20.2005 into 20.21 for the buy and 19.9995 into 19.99 for the sell.
  EXPECT_DOUBLE_EQ(*sent[0].lmtPrice, 20.20);
  EXPECT_DOUBLE_EQ(*sent[1].lmtPrice, 20.00);
  EXPECT_DOUBLE_EQ(*sent[2].lmtPrice, 20.10);
  EXPECT_DOUBLE_EQ(*sent[3].lmtPrice, 20.10);
  // An option works only in regular hours.
  EXPECT_FALSE(sent[2].outsideRth);
  EXPECT_TRUE(sent[0].outsideRth);
}

TEST_F(PlacementTest, MarketOrderReadsNoQuoteAndCarriesNoLimit) {
  gw().holdFills(true);
  velk::log::Capture logs(velk::log::INFO);
  place(aapl(), true, shares(3), std::nullopt, "MKT");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].orderType, "MKT");
  // The price is optional, and this checks that it is absent; a limit of 0.0 sent along would fail
  // here. The $0.00 in the log line is just how a missing limit is printed.
  EXPECT_FALSE(sent[0].lmtPrice);
  EXPECT_EQ(korvane::testing::countLines(logs, "[MKT :: BUY] 3.00 @ $0.00 x 1 ($0.00) ALL_HOURS=True TIF=GTC"), 1u)
      << logs.joined();
}

TEST_F(PlacementTest, AlgorithmOrdersStayInRegularHours) {
  gw().holdFills(true);
  velk::log::Capture logs(velk::log::WARNING);
  // The order type itself is accepted and sent on unchanged; what gives way is the permission to
  // trade outside regular hours, and the warning tells the user so.
  place(aapl(), true, shares(1), D("100"), "MIDPRICE");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].orderType, "MIDPRICE");
  EXPECT_FALSE(sent[0].outsideRth);
  EXPECT_EQ(korvane::testing::countLines(logs, "[MIDPRICE] ALGO NOT SUPPORTED FOR ALL HOURS"), 1u);
}

TEST_F(PlacementTest, CashAmountBuysWholeUnits) {
  gw().holdFills(true);
  // One capture covers both placements below, so each expected count of 1 also shows that the
  // other placement did not log the same line.
  velk::log::Capture logs(velk::log::INFO);
  tws::Contract opt = call190();
  // $1,000 at 2.50 with multiplier 100: 4 contracts.
  place(opt, true, cash(1000), D("2.50"), "LMT");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].totalQuantity, 4);
  EXPECT_EQ(korvane::testing::countLines(logs, "at $2.50 for $1,000.00"), 1u) << logs.joined();
  // Less than one unit: refused, nothing sent.
  app::Placement none = place(opt, true, cash(100), D("2.50"), "LMT");
  // 100 / (2.50 x 100) is 0.4 of a contract, which leaves 0 whole ones. The order is dropped, not
  // raised to one contract that would cost more than the amount given.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(none));
  EXPECT_EQ(placed().size(), 1u);
  EXPECT_EQ(korvane::testing::countLines(logs, "Zero quantity calculated for"), 1u);
}

TEST_F(PlacementTest, UnknownOrderTypeIsRefused) {
  velk::log::Capture logs(velk::log::ERROR);
  // Contract, quote, size and limit are all usable here, so the refusal can be put down to the
  // type name.
  app::Placement p = place(aapl(), true, shares(1), D("100"), "NOPE");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p));
  EXPECT_TRUE(placed().empty());
  EXPECT_EQ(korvane::testing::countLines(logs, "ORDER GENERATION FAILED. CANNOT PLACE ORDER!"), 1u);
}

// ---- routing: the caller's contract keeps its exchange ---------------------------------

TEST_F(PlacementTest, ExchangesAndPegMidRouteACopy) {
  gw().holdFills(true);
  tws::Contract c = aapl();
  // Learn the instrument's exchanges first.
  ASSERT_TRUE(run(app::complyUp(*s().idb, c, velk::DecimalArg(D("1")))));
  app::PriceOrQuantity onNasdaq = shares(1);
  // The wanted exchange travels with the quantity argument, not with the contract; this is how one
  // contract can be sent to different venues.
  onNasdaq.exchange = "NASDAQ";
  place(c, true, onNasdaq, D("100"), "LMT");
  place(c, true, shares(1), D("100"), "PEG MID");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].contract.exchange, "NASDAQ");
  // No exchange was asked for here: the order type by itself picks the venue, in place of the
  // contract's SMART.
  EXPECT_EQ(sent[1].contract.exchange, "IBKRATS");
  EXPECT_EQ(sent[1].orderType, "PEG MID");
  // The cached and the quoted contract are untouched.
  EXPECT_EQ(c.exchange, "SMART");
  // Qualifying the same stock again must still give SMART. If routing wrote into a contract shared
  // with the cache or the ticker, later orders and quotes for it would follow the last order's
  // exchange.
  EXPECT_EQ(live.qualified(tws::Stock("AAPL", "SMART", "USD")).exchange, "SMART");
  const app::ITicker* quote = s().hostTicker(*app::lookupKey(c));
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->contract().exchange, "SMART");

  velk::log::Capture logs(velk::log::ERROR);
  // An exchange the instrument does not list stops the order; it does not fall back to SMART. The
  // error names what was asked for and what there is, and the count of sent orders stays at 2.
  app::PriceOrQuantity nowhere = shares(1);
  nowhere.exchange = "XYZ";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(place(c, true, nowhere, D("100"), "LMT")));
  EXPECT_EQ(korvane::testing::countLines(logs, "Requested exchange not found for instrument! Requested exchange: XYZ"),
            1u);
  EXPECT_EQ(korvane::testing::countLines(logs, "Available exchanges: ['ARCA', 'NASDAQ', 'SMART']"), 1u)
      << logs.joined();
  EXPECT_EQ(placed().size(), 2u);
}

// ---- ladders -----------------------------------------------------------------------

app::Ladder threeSteps() {
  // Three steps of 100 at 10, 9.5 and 9. The average entry, from which exits are worked out, is
  // (1,000 + 950 + 900) / 300 = 9.5.
  app::Ladder l;
  l.steps = {app::LadderStep(D("100"), D("10")), app::LadderStep(D("100"), D("9.5")),
             app::LadderStep(D("100"), D("9"))};
  // Both percentages are cleared so that the ladder makes no exit orders of its own; a test that
  // wants exits sets them again on its copy.
  l.stopPct.reset();
  l.profitPct.reset();
  return l;
}

TEST_F(PlacementTest, LiveLadderSendsItsStepsInChainOrder) {
  gw().holdFills(true);
  app::Placement p = place(aapl(), true, shares(300), D("10"), "LMT", false, std::nullopt, threeSteps());
  auto sent = placed();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_DOUBLE_EQ(*sent[0].lmtPrice, 10.0);
  EXPECT_DOUBLE_EQ(*sent[1].lmtPrice, 9.5);
  EXPECT_DOUBLE_EQ(*sent[2].lmtPrice, 9.0);
  // Each step is the child of the one before it, not of a common parent: 10.0 has none, 9.5 hangs
  // on 10.0, and 9.0 on 9.5.
  EXPECT_EQ(sent[0].parentId, 0);
  EXPECT_EQ(sent[1].parentId, sent[0].orderId);
  EXPECT_EQ(sent[2].parentId, sent[1].orderId);
  // As in a bracket, the chain is held until its last order transmits, so the broker gets the
  // ladder as a whole.
  EXPECT_FALSE(sent[0].transmit);
  EXPECT_FALSE(sent[1].transmit);
  EXPECT_TRUE(sent[2].transmit);
  for (const auto& o : sent) EXPECT_EQ(o.totalQuantity, 100);
  const auto& rec = record(p);
  // For a ladder the record's limit entry is the first step; with no percentages set, its exit
  // entries stay empty.
  EXPECT_EQ(rec.limit.order.orderId, sent[0].orderId);
  EXPECT_FALSE(rec.profit);
  EXPECT_FALSE(rec.loss);
}

TEST_F(PlacementTest, LadderWithExitsAndBracketDropped) {
  gw().holdFills(true);
  app::Ladder l = threeSteps();
  // Fractions of the average entry, not prices: 9.5 x 1.1 = 10.45 for the profit and 9.5 x 0.95 =
  // 9.025 for the stop.
  l.profitPct = D("0.1");
  l.stopPct = D("0.05");
  // The prices 99 and 1 are far from anything the ladder yields, so a bracket that slipped through
  // would show at once in the exit prices or in the number of orders.
  app::Bracket ignored({.profitLimit = app::OrderPrice(D("99")), .lossLimit = app::OrderPrice(D("1"))});
  app::Placement p = place(aapl(), true, shares(300), D("10"), "LMT", false, ignored, l);
  auto sent = placed();
  // Three steps and two exits. Seven would mean that the bracket had been sent as well.
  ASSERT_EQ(sent.size(), 5u);
  // Average 9.5: profit 10.45, stop 9.025 rounded down to 9.02.
  EXPECT_EQ(sent[3].action, "SELL");
  EXPECT_DOUBLE_EQ(*sent[3].lmtPrice, 10.45);
  // Both exits hang on the last step, the end of the chain, and cover the sum of the steps, 300,
  // not the last step's 100.
  EXPECT_EQ(sent[3].parentId, sent[2].orderId);
  EXPECT_EQ(sent[4].orderType, "STP");
  EXPECT_DOUBLE_EQ(*sent[4].auxPrice, 9.02);
  EXPECT_EQ(sent[4].parentId, sent[2].orderId);
  EXPECT_EQ(sent[3].totalQuantity, 300);
  EXPECT_FALSE(sent[2].transmit);
  EXPECT_FALSE(sent[3].transmit);
  // Again the very last order releases the group, so with exits present the third step no longer
  // transmits, as it does in a plain ladder.
  EXPECT_TRUE(sent[4].transmit);
  const auto& rec = record(p);
  ASSERT_TRUE(rec.profit);
  ASSERT_TRUE(rec.loss);
  EXPECT_EQ(rec.profit->order.orderId, sent[3].orderId);
}

TEST_F(PlacementTest, PreviewedLadderPlacesNothing) {
  // The same ladder as in the live test; the preview flag alone turns its steps into what-if
  // queries.
  app::Placement p = place(aapl(), true, shares(300), D("10"), "LMT", true, std::nullopt, threeSteps());
  ASSERT_TRUE(std::holds_alternative<velk::Map>(p));
  EXPECT_TRUE(placed().empty());
  auto report = gw().report();
  ASSERT_EQ(report.whatIfs.size(), 3u);
  // Last step first, each on its own.
  EXPECT_DOUBLE_EQ(*report.whatIfs[0].lmtPrice, 9.0);
  EXPECT_DOUBLE_EQ(*report.whatIfs[2].lmtPrice, 10.0);
  for (const auto& w : report.whatIfs) {
    // A query names no parent and transmits by itself, because no earlier step has been placed
    // that it could refer to or wait for.
    EXPECT_TRUE(w.transmit);
    EXPECT_EQ(w.parentId, 0);
  }
  // Looks at the gateway's order book as well as its report: whatever it has stored from this test
  // must be a query, not a working order.
  for (const auto& [id, rec] : gw().orders()) EXPECT_TRUE(rec.whatIf);
}

// ---- what-if preview -----------------------------------------------------------------------

double num(const velk::Map& m, const char* section, const char* key) {
  // The report is a map of maps keyed by Value, so both names are wrapped before the lookup.
  return m.at(Value(section)).asMap().at(Value(key)).asFloat();
}

TEST_F(PlacementTest, PreviewReportOfAStockBuy) {
  velk::log::Capture logs(velk::log::INFO);
  // 100 shares at 50.00: margin 1,250 / 1,000 on a base of 5,000.
  app::Placement p = place(aapl(49.99, 50.01), true, shares(100), D("50"), "LMT", true);
  ASSERT_TRUE(std::holds_alternative<velk::Map>(p)) << logs.joined();
  const velk::Map& r = std::get<velk::Map>(p);
  std::vector<std::string> keys;
  // Collected in the map's own order and compared as a list, so the order of the sections is part
  // of what is checked, not just their presence.
  for (const auto& [k, v] : r) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"contract", "order", "status", "margin", "leverage", "commission", "spread",
                                            "funds"}));
  // Worked out from 100 x 50 = 5,000: 1,250 is 25 % and 1,000 is 20 %, the loan being the other 80
  // %; per share that makes 12.50 and 10. A commission of 1 each way is 2 for the round trip, or
  // 0.02 a share. The spread of 0.02 on 50 is 0.04 %. The remaining funds are 100,248.75 less
  // 1,250 and less 1,000.
  struct Want {
    const char* section;
    const char* key;
    double value;
  } wants[] = {
      {"margin", "requirement_init_pct", 25.0},     {"margin", "requirement_init_amount", 1250.0},
      {"margin", "commission", 1.0},                {"margin", "requirement_main_pct", 20.0},
      {"margin", "requirement_main_loan_pct", 80.0}, {"margin", "drawdown_allowed_pct", 20.0},
      {"margin", "drawdown_leverage_points", 2.5},  {"margin", "maint_per_share", 10.0},
      {"margin", "init_per_share", 12.5},           {"leverage", "per_0_20_move", 20.0},
      {"leverage", "per_0_75_move", 75.0},          {"leverage", "per_1_move", 100.0},
      {"leverage", "per_3_move", 300.0},            {"leverage", "per_5_move", 500.0},
      {"commission", "roundtrip_total", 2.0},       {"commission", "roundtrip_per_share", 0.02},
      {"commission", "per_share_min", 0.01},        {"commission", "per_share_max", 0.01},
      {"commission", "per_contract_min", 1.0},      {"commission", "per_contract_max", 1.0},
      {"spread", "bid", 49.99},                     {"spread", "ask", 50.01},
      {"spread", "pct", 0.04},                      {"funds", "remaining_init", 98998.75},
      {"funds", "remaining_maint", 99248.75},       {"funds", "used_pct", 1.23},
  };
  // The comparison is almost exact, so the report must have rounded its figures already: an
  // unrounded share of funds would not equal 1.23.
  for (const Want& w : wants) EXPECT_DOUBLE_EQ(num(r, w.section, w.key), w.value) << w.section << "." << w.key;
  // The leverage section starts with a text entry, which the table of numbers above cannot hold.
  EXPECT_EQ(r.at(Value("leverage")).asMap().entries().front().first, Value("desc"));
  EXPECT_EQ(r.at(Value("commission")).asMap().at(Value("currency")), Value("USD"));
  EXPECT_EQ(r.at(Value("order")).asMap().at(Value("lmtPrice")), Value(50.0));
  // A price the order does not use shows up as None, not as the library's marker value for an
  // unset double.
  EXPECT_TRUE(r.at(Value("order")).asMap().at(Value("auxPrice")).isNone());
  EXPECT_EQ(r.at(Value("status")).asMap().at(Value("initMarginChange")), Value(1250.0));
  EXPECT_EQ(r.at(Value("contract")).asMap().at(Value("conId")), Value(kAapl));
  EXPECT_EQ(korvane::testing::countLines(logs, "[AAPL :: QTY 100.0] CONTRACT POINTS TO PAY ROUNDTRIP COMMISSION ($2.00): $0.02"),
            1u)
      << logs.joined();
  EXPECT_EQ(korvane::testing::countLines(logs, "[AAPL :: QTY 100.0] PREVIEW LIMIT PRICE PER SHARE: $50.00 (actual @ 1x: $50.00)"),
            1u);
  EXPECT_EQ(korvane::testing::countLines(logs, "PREVIEW TRADE PERCENTAGE OF FUNDS USED: 1.23 %"), 1u);
  // Nothing was placed: the gateway saw one what-if query and holds no live order.
  EXPECT_TRUE(placed().empty());
  // Exactly one query, so the preview neither repeats its question nor asks about orders that are
  // not there.
  EXPECT_EQ(gw().report().whatIfs.size(), 1u);
}

// An account that reports no available funds still gets its report, without the
// share of funds, in place of a division by zero that answered 500.
TEST_F(PlacementTest, PreviewWithoutAvailableFundsLeavesOutOnlyTheShareOfFunds) {
  // Replaces the amount from SetUp with zero, the divisor the share of funds would have used.
  for (auto& [tag, value] : s().accountStatus)
    if (tag == "AvailableFunds") value = 0.0;
  velk::log::Capture logs(velk::log::INFO);
  app::Placement p = place(aapl(49.99, 50.01), true, shares(100), D("50"), "LMT", true);
  ASSERT_TRUE(std::holds_alternative<velk::Map>(p)) << logs.joined();
  const velk::Map& r = std::get<velk::Map>(p);
  const velk::Map& funds = r.at(Value("funds")).asMap();
  // The same figures as in the preview with funds: the zero affects one entry and nothing else in
  // the report.
  EXPECT_DOUBLE_EQ(num(r, "funds", "remaining_init"), 98998.75);
  // The key must be missing altogether; a zero there would read as an order that uses no funds.
  EXPECT_FALSE(funds.contains(Value("used_pct")));
  EXPECT_DOUBLE_EQ(num(r, "margin", "requirement_init_pct"), 25.0);
  EXPECT_EQ(korvane::testing::countLines(
                logs, "PREVIEW TRADE PERCENTAGE OF FUNDS UNKNOWN: the account reports no AvailableFunds"),
            1u)
      << logs.joined();
  EXPECT_TRUE(placed().empty());
}

TEST_F(PlacementTest, PreviewOfASaleWeighsRiskAgainstReward) {
  velk::log::Capture logs(velk::log::INFO);
  // Risk 1,000 - (-2) = 1,002 on a base of 5,000: 0.20x, one to five.
  app::Placement p = place(aapl(49.99, 50.01), false, shares(100), D("50"), "LMT", true);
  ASSERT_TRUE(std::holds_alternative<velk::Map>(p));
  // 1,002 / 5,000 is 0.2004, printed as 0.20x. The other way round, 5,000 / 1,002 is 4.99, which
  // gives the 1:5.
  EXPECT_EQ(korvane::testing::countLines(logs, "[AAPL :: QTY 100.0] RISKING MARGIN: $1,002.00 (received $5,000.00 "
                                               "credit; risking 0.20x == 1:5 Risk:Reward ratio)"),
            1u)
      << logs.joined();
  // A stock has no delta line; the commission is the range case.
  EXPECT_EQ(korvane::testing::countLines(logs, "OPTION DELTA"), 0u);
  // The commission is printed as a range even when both of its ends are the same.
  EXPECT_EQ(korvane::testing::countLines(logs, "PREVIEW COMMISSION PER SHARE: $0.0100 to $0.0100"), 1u);
}

// The delta check by what the option's model greeks hold: none yet, a
// delta at or below 0.15, above it, zero, or greeks without a delta (which
// also leave out the underlying-move lines).
TEST_F(PlacementTest, PreviewOfAnOptionChecksItsDelta) {
  // Start of each possible delta warning, with contract and quantity in front. Counting these
  // three separately from the exact text lets a case notice a second, unexpected warning.
  constexpr const char* kLow = "[AAPL240119C00190000 :: QTY 2.0] WARNING: OPTION DELTA IS LOW";
  constexpr const char* kEmpty = "[AAPL240119C00190000 :: QTY 2.0] WARNING: OPTION DELTA NOT POPULATED YET";
  constexpr const char* kNone = "[AAPL240119C00190000 :: QTY 2.0] WARNING: OPTION GREEKS NOT YET POPULATED";
  // One state of the option's greeks and the log lines it must lead to. A missing set of greeks
  // and a set without a delta are different cases with different warnings. The limit applies to
  // the size of the delta: -0.15 counts as low, while 0.16 passes. A delta of 0.0 is reported as
  // not populated, not as low, though the three move lines are still printed for it.
  struct Case {
    bool greeks;
    std::optional<double> delta;
    const char* line;  // the one delta line, or none
    size_t moves;      // underlying-move lines
  } cases[] = {
      {false, std::nullopt, kNone, 0},
      {true, 0.10, "OPTION DELTA IS LOW (0.10)", 3},
      {true, -0.15, "OPTION DELTA IS LOW (-0.15)", 3},
      {true, 0.16, nullptr, 3},
      {true, 0.0, kEmpty, 3},
      {true, std::nullopt, kEmpty, 0},
  };
  tws::Contract c = call190();
  // The test writes the greeks straight into the session's own ticker, so no message from the
  // gateway is needed between the cases.
  const app::ITicker* t = s().hostTicker(*app::lookupKey(c));
  ASSERT_TRUE(t && t->ticker);
  ASSERT_FALSE(t->ticker->modelGreeks);  // the scenario sends none for this option
  for (const Case& k : cases) {
    if (k.greeks) {
      tws::OptionComputation mg;
      mg.delta = k.delta;
      t->ticker->modelGreeks = mg;
    } else {
      t->ticker->modelGreeks.reset();
    }
    // A new capture per case, so that lines from the case before are not counted again.
    velk::log::Capture logs(velk::log::INFO);
    const std::string what = k.greeks ? (k.delta ? std::to_string(*k.delta) : "no delta") : "no greeks";
    app::Placement p = place(c, true, shares(2), D("2.45"), "LMT", true);
    ASSERT_TRUE(std::holds_alternative<velk::Map>(p)) << what << "\n" << logs.joined();
    // The sum over the three warnings has to be 1 or 0; the exact wording of the expected one is
    // checked separately below.
    const size_t deltaLines = korvane::testing::countLines(logs, kLow) + korvane::testing::countLines(logs, kEmpty) +
                              korvane::testing::countLines(logs, kNone);
    EXPECT_EQ(deltaLines, k.line ? 1u : 0u) << what << "\n" << logs.joined();
    if (k.line) {
      EXPECT_EQ(korvane::testing::countLines(logs, k.line), 1u) << what << "\n" << logs.joined();
    }
    EXPECT_EQ(korvane::testing::countLines(logs, "UNDERLYING MOVE LEVERAGE is"), k.moves) << what;
    // Per contract of 100 shares: the leverage and commission lines say so.
    EXPECT_EQ(korvane::testing::countLines(logs, "PREVIEW LIMIT PRICE PER CONTRACT: $2.45 (actual @ 100x: $245.00)"),
              1u);
    // Two contracts of 100 shares each: a move of $1.00 is worth 2 x 100 = $200.00.
    EXPECT_EQ(korvane::testing::countLines(logs, "PREVIEW LEVERAGE (2.0 x 100): $1.00 CONTRACT MOVE LEVERAGE is $200.00"),
              1u);
  }
  t->ticker->modelGreeks.reset();
}

TEST_F(PlacementTest, PreviewOfABracketChecksEveryOrderAlone) {
  app::Bracket b({.profitLimit = app::OrderPrice(D("55")), .lossLimit = app::OrderPrice(D("45")),
                  .orderProfit = "LMT", .orderLoss = "STP"});
  // The three queries go out with the exits first and the entry last, unlike a live bracket, where
  // the parent has to lead.
  app::Placement p = place(aapl(49.99, 50.01), true, shares(100), D("50"), "LMT", true, b);
  ASSERT_TRUE(std::holds_alternative<velk::Map>(p));
  auto whatIfs = gw().report().whatIfs;
  ASSERT_EQ(whatIfs.size(), 3u);
  EXPECT_DOUBLE_EQ(*whatIfs[0].lmtPrice, 55.0);  // PROFIT, LOSS, TRADE
  EXPECT_EQ(whatIfs[1].orderType, "STP");
  EXPECT_DOUBLE_EQ(*whatIfs[2].lmtPrice, 50.0);
  for (const auto& w : whatIfs) {
    // Taken out of the group for the query: a child whose parent was never placed, or an order
    // waiting for a later one, could not be answered alone.
    EXPECT_TRUE(w.transmit);
    EXPECT_EQ(w.parentId, 0);
  }
  EXPECT_TRUE(placed().empty());
  // The report is the last pair's: the main order.
  EXPECT_EQ(std::get<velk::Map>(p).at(Value("order")).asMap().at(Value("action")), Value("BUY"));
}

TEST_F(PlacementTest, PreviewOfACreditSpread) {
  // The lambda builds a contract holding just a conId and is called on the spot. Both legs are
  // qualified before the spread refers to them by id.
  live.qualified([] {
    tws::Contract c;
    c.conId = kCall190;
    return c;
  }());
  live.qualified([] {
    tws::Contract c;
    c.conId = 676393200;
    return c;
  }());
  // Sells the 190 call and buys the other one. The combination itself is bought at a negative
  // price: paying -1.25 means receiving 1.25.
  tws::Contract bag = tws::Bag({{.conId = kCall190, .ratio = 1, .action = "SELL", .exchange = "SMART"},
                                {.conId = 676393200, .ratio = 1, .action = "BUY", .exchange = "SMART"}});
  bag.symbol = "AAPL";
  bag.exchange = "SMART";
  bag.currency = "USD";
  velk::log::Capture logs(velk::log::INFO);
  app::Placement p = place(bag, true, shares(2), D("-1.25"), "LMT", true);
  ASSERT_TRUE(std::holds_alternative<velk::Map>(p)) << logs.joined();
  const velk::Map& r = std::get<velk::Map>(p);
  // Sent with the negative limit; reported as a negative quantity at a
  // positive price, on a base of 2 x 1.25 x 100 = 250.
  auto whatIfs = gw().report().whatIfs;
  ASSERT_EQ(whatIfs.size(), 1u);
  EXPECT_DOUBLE_EQ(*whatIfs[0].lmtPrice, -1.25);
  // The report moves the sign from the price to the quantity: +2 at -1.25 becomes -2 at 1.25. The
  // query above still carried the negative limit, since that is how the broker expects a credit.
  EXPECT_EQ(r.at(Value("order")).asMap().at(Value("totalQuantity")), Value(-2.0));
  EXPECT_EQ(r.at(Value("order")).asMap().at(Value("lmtPrice")), Value(1.25));
  // The margin of 1,250 on the base of 250 is 500 %. With a base that kept its minus sign the
  // percentage would be negative.
  EXPECT_DOUBLE_EQ(num(r, "margin", "requirement_init_pct"), 500.0);
  // Unlike the report, the log line keeps the limit as it was given: -1.25 x 100 is -125.00.
  EXPECT_EQ(korvane::testing::countLines(logs, "PREVIEW LIMIT PRICE PER CONTRACT: $-1.25 (actual @ 100x: $-125.00)"),
            1u)
      << logs.joined();
  EXPECT_TRUE(placed().empty());
}

TEST_F(PlacementTest, PreviewWithoutAnswersIsNone) {
  // Shortens the wait for the answer that will not come; it has to stay well under the limit in
  // run(), which would otherwise end the call first.
  s().previewTimeout = 0.2;
  // The gateway still receives the query but keeps quiet, so the session must give up by itself.
  // The switch is turned back below.
  gw().withholdReplies(tws::out::PLACE_ORDER, true);
  velk::log::Capture logs(velk::log::ERROR);
  app::Placement p = place(aapl(), true, shares(1), D("100"), "LMT", true);
  // A preview without an answer gives the same empty result as a refused order; the log line is
  // what tells the two apart.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p));
  EXPECT_EQ(korvane::testing::countLines(logs, "Timeout while trying to run order preview"), 1u);
  gw().withholdReplies(tws::out::PLACE_ORDER, false);
  EXPECT_TRUE(placed().empty());
}

// The same fixture on a scenario in which the gateway turns down the what-if query for one
// contract.
class RefusedPreviewTest : public PlacementTest {
 protected:
  RefusedPreviewTest() : PlacementTest("preview-refused.json") {}
};

TEST_F(RefusedPreviewTest, RefusedQueryEndsThePreview) {
  velk::log::Capture logs(velk::log::WARNING);
  tws::Contract refused;
  refused.conId = 676393200;
  // The contract gets a normal quote, so that the preview gets as far as the query and fails on
  // the answer, not on a missing price.
  refused = quoted(refused, 1.0, 1.1);
  app::Placement p = place(refused, true, shares(1), D("1.05"), "LMT", true);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p));
  // Here an answer does come, and it is a refusal. It ends the preview with its own message, not
  // with the timeout error of the test above.
  EXPECT_EQ(korvane::testing::countLines(logs, "No preview status generated? Can't process preview request!"), 1u)
      << logs.joined();
  // Other contracts still preview.
  EXPECT_TRUE(std::holds_alternative<velk::Map>(place(aapl(), true, shares(1), D("100"), "LMT", true)));
}

// ---- spreads -----------------------------------------------------------------------------

class SpreadTest : public PlacementTest {
 protected:
  // The 190 / 195 call vertical with both legs quoted; `buyLow` buys the 190.
  tws::Contract vertical(bool buyLow) {
    // The legs get their quotes before the spread is added, because the spread's market is put
    // together from theirs.
    for (int id : {kCall190, kCall195}) {
      tws::Contract c;
      c.conId = id;
      s().addQuoteFromContract(live.qualified(c));
    }
    // Switching the argument swaps the side of both legs, which turns the debit spread into the
    // matching credit spread.
    tws::Contract bag = tws::Bag({{.conId = kCall190, .ratio = 1, .action = buyLow ? "BUY" : "SELL", .exchange = "SMART"},
                                  {.conId = kCall195, .ratio = 1, .action = buyLow ? "SELL" : "BUY", .exchange = "SMART"}});
    bag.symbol = "AAPL";
    bag.exchange = "SMART";
    bag.currency = "USD";
    s().addQuoteFromContract(bag);
    // Called once the legs and the spread have all been added, and followed by a pause in which
    // their quotes can come in.
    s().complyITickersSharedState();
    live.settle(0.2);
    return bag;
  }
  // Can be used in vertical() above because member function bodies are compiled with the whole
  // class in view.
  static constexpr int kCall195 = 676393200;
};

TEST_F(SpreadTest, DebitAndCreditVerticalsDeriveTheirLimit) {
  gw().holdFills(true);
  // Natural market of the debit: 2.45 - 0.95 = 1.50 bid, 2.50 - 0.91 = 1.59
  // ask; the mid 1.545 raised half a percent is 1.55. The credit is the same
  // market negated: -1.545 x 1.005 gives -1.55.
  tws::Contract debit = vertical(true);
  place(debit, true, shares(1), std::nullopt, "LMT");
  // This one is bought too: isLong stays true, and the credit shows in the negative limit instead
  // of in the side of the order.
  tws::Contract credit = vertical(false);
  place(credit, true, shares(1), std::nullopt, "LMT");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 2u);
  // 1.545 x 1.005 is 1.5527, which becomes 1.55; the credit gives the same number with a minus
  // sign, so the adjustment for a buy applies to the size of the price.
  EXPECT_DOUBLE_EQ(*sent[0].lmtPrice, 1.55);
  EXPECT_DOUBLE_EQ(*sent[1].lmtPrice, -1.55);
  // Options on both sides: a guaranteed combination, no routing tags.
  EXPECT_TRUE(sent[0].order.smartComboRoutingParams.empty());
}

TEST_F(SpreadTest, ALegWithoutQuoteGivesNoOrderAtZero) {
  gw().holdFills(true);
  tws::Contract bag = vertical(true);
  // Takes away the market of one leg while the 190 keeps its own. Counting the empty leg as worth
  // 0 would price the spread as if it were the 190 alone.
  gw().injectTick(kCall195, fakegw::tick::BID, 0, 0);
  gw().injectTick(kCall195, fakegw::tick::ASK, 0, 0);
  live.settle(0.2);
  // No quote and no limit: refused with an error, nothing sent.
  EXPECT_ANY_THROW(place(bag, true, shares(1), std::nullopt, "LMT"));
  // The exception has to come before anything is sent; an order that had already left could not be
  // taken back by it.
  EXPECT_TRUE(placed().empty());
  // A given limit still goes out at that limit.
  place(bag, true, shares(1), D("1.50"), "LMT");
  // The missing quote matters for deriving a limit and does not block the order as such.
  auto sent = placed();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_DOUBLE_EQ(*sent[0].lmtPrice, 1.50);
}

// ---- futures: trading hours, algorithms, mixed spreads ------------------------------------

class FuturesPlacementTest : public PlacementTest {
 protected:
  // Runs the same fixture on the scenario with a futures contract and an option on it.
  FuturesPlacementTest() : PlacementTest("futures.json") {}
  static constexpr int kFuture = 495512563, kCall = 682004041;
  static app::PriceOrQuantity onCme(int64_t n) {
    app::PriceOrQuantity q = shares(n);
    // shares() leaves the exchange open; these orders name CME so that they go to the exchange the
    // contracts trade on.
    q.exchange = "CME";
    return q;
  }
};

TEST_F(FuturesPlacementTest, FuturesWorkInRegularHoursAndAlgorithmsBecomeLimits) {
  gw().holdFills(true);
  tws::Contract fut = live.qualified([] {
    tws::Contract c;
    c.conId = kFuture;
    return c;
  }());
  tws::Contract fop = live.qualified([] {
    tws::Contract c;
    c.conId = kCall;
    return c;
  }());
  // Both later legs are quoted before the spread of the two is added further down.
  s().addQuoteFromContract(fut);
  s().addQuoteFromContract(fop);
  live.settle(0.2);
  place(fut, true, onCme(1), D("4780"), "LMT");
  place(fop, true, onCme(1), D("82.5"), "MIDPRICE");
  // A spread of the option and its future: its first leg decides the hours,
  // and the legs cannot form a guaranteed combination.
  tws::Contract mixed = tws::Bag({{.conId = kCall, .ratio = 1, .action = "BUY", .exchange = "CME"},
                                  {.conId = kFuture, .ratio = 1, .action = "SELL", .exchange = "CME"}});
  mixed.symbol = "ES";
  mixed.exchange = "CME";
  mixed.currency = "USD";
  s().addQuoteFromContract(mixed);
  live.settle(0.2);
  // The limit is the option's 82.5 less the future's 4,780, which is -4,697.5: a combination with
  // one leg bought and one sold can have a large negative price.
  place(mixed, true, onCme(1), D("-4697.5"), "LMT + ADAPTIVE + FAST");
  auto sent = placed();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].outsideRth);
  EXPECT_EQ(sent[0].tif, "GTC");
  // MIDPRICE was asked for, and a plain limit goes out. For the stock in the earlier test the type
  // was kept and only the hours changed.
  EXPECT_EQ(sent[1].orderType, "LMT");
  EXPECT_FALSE(sent[1].outsideRth);
  EXPECT_EQ(sent[2].orderType, "LMT");
  EXPECT_FALSE(sent[2].outsideRth);
  // Compared as a list, so the tags must arrive in this order and without repeats.
  const std::vector<tws::TagValue> three{{"NonGuaranteed", "1"}, {"LeginPrio", "0"}, {"DontLeginNext", "1"}};
  EXPECT_EQ(sent[2].order.smartComboRoutingParams, three);
}

class RiskPreviewTest : public PlacementTest {
 protected:
  RiskPreviewTest() : PlacementTest("preview-risk.json") {}
};

TEST_F(RiskPreviewTest, RatioInTenthsWithTheWholeRatioBeside) {
  velk::log::Capture logs(velk::log::WARNING);
  // Risk 11,000 - (-700) = 11,700 on 5,000: 2.34x, 23:10, and 2:1 beside it.
  app::Placement p = place(aapl(49.99, 50.01), false, shares(100), D("50"), "LMT", true);
  ASSERT_TRUE(std::holds_alternative<velk::Map>(p));
  // 11,700 / 5,000 is 2.34. Counted in tenths that is 23 to 10, and cut to whole numbers 2 to 1,
  // which is the figure in brackets.
  EXPECT_EQ(korvane::testing::countLines(logs, "RISKING MARGIN: $11,700.00 (received $5,000.00 credit; risking "
                                               "2.34x == 23:10 Risk:Reward ratio (2:1))"),
            1u)
      << logs.joined();
}

// ---- bracket attachment -----------------------------------------------------------------

TEST_F(PlacementTest, BracketAttachment) {
  using P = std::optional<app::OrderPrice>;
  // An absent price and a price of zero are different inputs here, which is why the prices are
  // optional and the table has rows with each.
  const P none;
  const P ten = app::OrderPrice(10.0), eight = app::OrderPrice(8.0), zero = app::OrderPrice(0.0);
  // One call and the exits it must make. Whether an exit is made depends on its price being
  // present, not on its value: a profit of zero still makes an order.
  struct Row {
    const char* name;
    int parentId;  // 0: the parent gets one
    P profit, loss, stop;
    bool madeProfit, madeLoss;
  } rows[] = {
      {"profit only", 0, ten, none, none, true, false},
      {"loss only", 0, none, eight, eight, false, true},
      {"both", 0, ten, eight, eight, true, true},
      {"parent keeps its id", 4242, ten, eight, eight, true, true},
      {"a zero profit still makes one", 0, zero, none, none, true, false},
      {"neither", 0, none, none, none, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Built anew for each row because the call changes it: the parent may receive an id and has
    // its transmit flag cleared.
    tws::Order parent = tws::LimitOrder("BUY", 5, 9);
    parent.orderId = r.parentId;
    auto [tp, sl] = s().createBracketAttachParent(parent, "SELL", 5.0, r.profit, r.loss, r.stop, true, "GTC", "LMT",
                                                  "STP");
    EXPECT_NE(parent.orderId, 0);
    if (r.parentId) {
      EXPECT_EQ(parent.orderId, r.parentId);
    }
    // Holds for the row without exits too. Such a parent gets an id and is held back although
    // nothing follows it, so a caller without exits has to set transmit again before sending it.
    EXPECT_FALSE(parent.transmit);
    EXPECT_EQ(tp.has_value(), r.madeProfit);
    EXPECT_EQ(sl.has_value(), r.madeLoss);
    // Either exit may be missing; a null pointer stands for it and is skipped, so that one set of
    // checks serves both.
    for (const tws::Order* exit : {tp ? &*tp : nullptr, sl ? &*sl : nullptr}) {
      if (!exit) continue;
      EXPECT_EQ(exit->parentId, parent.orderId);
      EXPECT_EQ(exit->account, "DU1234567");
      EXPECT_EQ(exit->action, "SELL");
      // An id handed out in the call for the parent must be lower than those of its exits. A
      // parent that came with its own id, such as 4242, has no such tie to the session's counter,
      // so there the exit id just has to be above zero.
      EXPECT_GT(exit->orderId, parent.orderId == r.parentId && r.parentId ? 0 : parent.orderId);
    }
    // Exactly the last exit made transmits.
    if (sl) {
      EXPECT_TRUE(sl->transmit);
      EXPECT_DOUBLE_EQ(sl->auxPrice, 8.0);
      if (tp) {
        // With two exits the profit order waits for the stop; on its own, in the branch below, it
        // has to transmit itself.
        EXPECT_FALSE(tp->transmit);
        EXPECT_LT(tp->orderId, sl->orderId);
      }
    } else if (tp) {
      EXPECT_TRUE(tp->transmit);
    }
  }
  tws::Order parent = tws::LimitOrder("BUY", 5, 9);
  // A loss price without a usable stop trigger is an error, and a trigger of zero counts as none.
  // Contrast the profit price, where zero is taken as given.
  for (const P& stop : {none, zero})
    EXPECT_THROW(s().createBracketAttachParent(parent, "SELL", 5.0, none, eight, stop, true, "GTC", "LMT", "STP"),
                 std::invalid_argument);
  velk::log::Capture logs(velk::log::ERROR);
  // The prices are valid in this call, so the exception comes from the unknown type of the loss
  // order, which is also named in the log.
  EXPECT_THROW(s().createBracketAttachParent(parent, "SELL", 5.0, ten, eight, eight, true, "GTC", "LMT", "NOPE"),
               std::invalid_argument);
  EXPECT_EQ(korvane::testing::countLines(logs, "[NOPE] Order type not found!"), 1u);
}

TEST_F(PlacementTest, NonGuaranteedTagsOnMixedSpreadsOnly) {
  live.qualified([] {
    tws::Contract c;
    c.conId = kCall190;
    return c;
  }());
  live.qualified(tws::Index("SPX", "CBOE", "USD"));
  tws::Contract mixed = tws::Bag({{.conId = kCall190, .ratio = 1, .action = "BUY", .exchange = "SMART"},
                                  {.conId = 416904, .ratio = 1, .action = "SELL", .exchange = "SMART"}});
  tws::Contract options = tws::Bag({{.conId = kCall190, .ratio = 1, .action = "BUY", .exchange = "SMART"},
                                    {.conId = 676393200, .ratio = 1, .action = "SELL", .exchange = "SMART"}});
  tws::Order a = tws::LimitOrder("BUY", 1, 1), b = tws::LimitOrder("SELL", 1, 2);
  // Null entries are skipped, so a caller can pass its entry and both exits as pointers without
  // first sorting out the ones that were not made.
  run(s().addNonGuaranteeTagsIfRequired(options, {&a, nullptr, &b}));
  EXPECT_TRUE(a.smartComboRoutingParams.empty());
  // A contract that is not a combination has no legs to fill separately, and its order is left as
  // it is.
  run(s().addNonGuaranteeTagsIfRequired(aapl(), {&a}));
  EXPECT_TRUE(a.smartComboRoutingParams.empty());
  run(s().addNonGuaranteeTagsIfRequired(mixed, {&a, nullptr, &b}));
  const std::vector<tws::TagValue> three{{"NonGuaranteed", "1"}, {"LeginPrio", "0"}, {"DontLeginNext", "1"}};
  EXPECT_EQ(a.smartComboRoutingParams, three);
  EXPECT_EQ(b.smartComboRoutingParams, three);
  run(s().addNonGuaranteeTagsIfRequired(mixed, {&a}));
  // The tags are appended, not replaced: a second call on the same order makes 3 + 3 = 6. It
  // should therefore be called once for each new order.
  EXPECT_EQ(a.smartComboRoutingParams.size(), 6u);
}

// ---- safe modification ----------------------------------------------------------------

TEST_F(PlacementTest, SafeModifyCopiesWhatCanBeSent) {
  tws::Contract c = aapl();
  // Hides the fixture's member of the same name until the end of this test. The fields set below
  // are ones that a live order can carry back from the broker and that the copy must either keep
  // or clear.
  tws::Order live = tws::LimitOrder("BUY", 100, 10.0);
  live.orderId = 77;
  live.orderType = "IBALGO";
  live.volatility = 0.3;
  live.parentId = 57;
  live.ocaGroup = "exits-57";
  live.ocaType = 3;
  // Held back in the live record, yet the copy must transmit: a change that waited for a later
  // order would not take effect.
  live.transmit = false;
  live.displaySize = 100;
  live.adjustedOrderType = "STP";
  live.trailStopPrice = 9.5;
  velk::log::Capture logs(velk::log::WARNING);
  // The changes are given as field names with values and go into the copy, whose prices are then
  // moved onto the contract's grid.
  tws::Order copy = run(s().safeModify(c, live, {{"lmtPrice", Value(10.013)}, {"totalQuantity", Value(50.0)}}));
  EXPECT_EQ(copy.orderId, 77);
  EXPECT_EQ(copy.orderType, "LMT");
  // Cleared to the library's marker for an unset field, not to zero, which would be sent as a real
  // value.
  EXPECT_EQ(copy.volatility, tws::UNSET_DOUBLE);
  // Still the child of its parent and in its group, as the broker holds it,
  // and sent on at once.
  EXPECT_EQ(copy.parentId, 57);
  EXPECT_EQ(copy.ocaGroup, "exits-57");
  EXPECT_EQ(copy.ocaType, 3);
  EXPECT_TRUE(copy.transmit);
  EXPECT_EQ(copy.displaySize, tws::UNSET_INTEGER);
  EXPECT_EQ(copy.adjustedOrderType, "");
  EXPECT_EQ(copy.trailStopPrice, tws::UNSET_DOUBLE);
  EXPECT_DOUBLE_EQ(copy.lmtPrice, 10.02);  // a buy rounds up
  EXPECT_EQ(copy.totalQuantity, 50);
  EXPECT_EQ(live.totalQuantity, 100);  // the live record is untouched
  EXPECT_EQ(live.orderType, "IBALGO");
  EXPECT_EQ(korvane::testing::countLines(logs, "Updated limit price to comply with order mintick from 10.013 to 10.02"),
            1u);

  // A sell rounds down, both prices of a stop limit, limit first; a price on
  // the grid stays without a warning; a requested field survives.
  tws::Order stopLimit = tws::StopLimitOrder("SELL", 10, 10.017, 10.029);
  stopLimit.orderType = "STP LMT";
  // Starts the count again, so that the size check below sees the warnings of this one call.
  logs.clear();
  tws::Order sold = run(s().safeModify(c, stopLimit, {{"displaySize", Value(5)}}));
  EXPECT_EQ(sold.orderType, "STP LMT");
  // 10.017 drops to 10.01 and 10.029 to 10.02. The nearest cent would be 10.02 and 10.03, so
  // rounding by side is what is being tested.
  EXPECT_DOUBLE_EQ(sold.lmtPrice, 10.01);
  EXPECT_DOUBLE_EQ(sold.auxPrice, 10.02);
  EXPECT_EQ(sold.displaySize, 5);
  ASSERT_EQ(logs.texts().size(), 2u);
  EXPECT_NE(logs.texts()[0].find("limit price"), std::string::npos);
  EXPECT_NE(logs.texts()[1].find("aux price"), std::string::npos);
  logs.clear();
  tws::Order onGrid = run(s().safeModify(c, tws::LimitOrder("BUY", 1, 10.5)));
  EXPECT_DOUBLE_EQ(onGrid.lmtPrice, 10.5);
  EXPECT_TRUE(logs.texts().empty());
  // A market order has no limit. The marker in that field must pass through untouched and not be
  // rounded as if it were a price.
  tws::Order market = run(s().safeModify(c, tws::MarketOrder("BUY", 1)));
  EXPECT_EQ(market.lmtPrice, tws::UNSET_DOUBLE);

  // A misspelt field is an error instead of being ignored; otherwise the order would be sent again
  // without the change. The type is a real field, but one that may not be changed this way.
  EXPECT_THROW(run(s().safeModify(c, live, {{"limitPrice", Value(1.0)}})), std::invalid_argument);
  EXPECT_THROW(run(s().safeModify(c, live, {{"orderType", Value("MKT")}})), std::invalid_argument);
}

// ---- closing prices and sizing ------------------------------------------------------------

TEST_F(PlacementTest, ClosingPricesFromWorkingOrders) {
  gw().holdFills(true);
  tws::Contract c = aapl();
  tws::IB& ib = *s().ib;
  // The result is a variant: a single price when one order closes the position completely,
  // otherwise a list, which is empty when nothing is working.
  EXPECT_EQ(std::get<std::vector<app::ClosingOrder>>(s().orderPriceForContract(c, 100)).size(), 0u);
  // Placed directly through the client, without the session's own limit and exit handling, so that
  // exactly these orders are working.
  ib.placeOrder(c, tws::LimitOrder("SELL", 100, 205.25));
  live.settle();
  // One order for the whole position: its price alone, negative for a long one.
  EXPECT_EQ(std::get<double>(s().orderPriceForContract(c, 100)), -205.25);
  // The fraction of the position is cut off before the comparison: 100.7 counts as 100 and matches
  // the order. Rounded to 101 it would not, and the result would be a list.
  EXPECT_EQ(std::get<double>(s().orderPriceForContract(c, 100.7)), -205.25);
  // A BUY order does not close a long position; for a short one the price is positive.
  ib.placeOrder(c, tws::LimitOrder("BUY", 40, 150));
  live.settle();
  // The two sales are out of play for a short position, which leaves the BUY of 40 as the one
  // order for the whole of it.
  EXPECT_EQ(std::get<double>(s().orderPriceForContract(c, -40)), 150.0);
  // A plain stop (no limit price) closes at its stop price.
  ib.placeOrder(c, tws::StopOrder("SELL", 60, 180));
  live.settle();
  // With a second sale working there is no single price any more, even though the order of 100
  // still covers the position by itself.
  auto pairs = std::get<std::vector<app::ClosingOrder>>(s().orderPriceForContract(c, 100));
  ASSERT_EQ(pairs.size(), 2u);
  // The stop was placed last but comes first, so the list does not follow the order of placement.
  EXPECT_EQ(pairs[0], (app::ClosingOrder{60, -180}));
  EXPECT_EQ(pairs[1], (app::ClosingOrder{100, -205.25}));
}

// A spread position's closing orders: the working combination orders whose
// legs are exactly the position's contracts, in any order and on either side.
TEST_F(PlacementTest, ClosingPricesOfASpread) {
  gw().holdFills(true);
  constexpr int kCall195 = 676393200;
  tws::Contract c190, c195;
  c190.conId = kCall190;
  c195.conId = kCall195;
  live.qualified(c190);
  live.qualified(c195);
  tws::IB& ib = *s().ib;
  // Builds a combination from pairs of conId and side, keeping the order given, since that order
  // is one of the things varied below.
  auto bag = [](std::vector<std::pair<int, std::string>> legs) {
    std::vector<tws::ComboLeg> combo;
    for (auto& [id, action] : legs) combo.push_back({.conId = id, .ratio = 1, .action = action, .exchange = "SMART"});
    tws::Contract b = tws::Bag(combo);
    b.symbol = "AAPL";
    b.exchange = "SMART";
    b.currency = "USD";
    return b;
  };
  const std::vector<tws::Contract> position = {c190, c195};
  EXPECT_TRUE(std::get<std::vector<app::ClosingOrder>>(s().orderPriceForSpread(position, 2)).empty());

  // One working order for the whole position: its limit price alone, sign and all.
  ib.placeOrder(bag({{kCall190, "SELL"}, {kCall195, "BUY"}}), tws::LimitOrder("SELL", 2, -1.25));
  live.settle();
  // Makes sure the order is really working before the lookups; otherwise an empty result would
  // look like a failed match.
  ASSERT_EQ(s().ib->openTrades().size(), 1u);
  EXPECT_EQ(std::get<double>(s().orderPriceForSpread(position, 2)), -1.25);
  EXPECT_EQ(std::get<double>(s().orderPriceForSpread({c195, c190}, 2)), -1.25);
  // For part of the position it is a list.
  EXPECT_EQ(std::get<std::vector<app::ClosingOrder>>(s().orderPriceForSpread(position, 5)),
            (std::vector<app::ClosingOrder>{{2, -1.25}}));

  // The legs in the other order and the other side match too; an extra leg
  // or a single leg does not.
  ib.placeOrder(bag({{kCall195, "SELL"}, {kCall190, "BUY"}}), tws::LimitOrder("BUY", 1, 0.75));
  // Two orders that must not match: one has too few legs, the other has both legs of the position
  // and one more.
  ib.placeOrder(bag({{kCall190, "SELL"}}), tws::LimitOrder("SELL", 1, 2.40));
  ib.placeOrder(bag({{kCall190, "SELL"}, {kCall195, "BUY"}, {kAapl, "BUY"}}), tws::LimitOrder("BUY", 1, 3.0));
  live.settle();
  // All four are working, so an order missing from the list below was left out because of its legs
  // and not because it never arrived.
  ASSERT_EQ(s().ib->openTrades().size(), 4u);
  // The order for 2 still covers the whole position, but there are two matches now, and so a list
  // comes back in place of the single price.
  EXPECT_EQ(std::get<std::vector<app::ClosingOrder>>(s().orderPriceForSpread(position, 2)),
            (std::vector<app::ClosingOrder>{{1, 0.75}, {2, -1.25}}));
}

TEST_F(PlacementTest, QuantityForAmount) {
  tws::Contract opt = call190();
  tws::Contract stock = aapl();
  tws::Contract coin = tws::Crypto("BTC", "PAXOS", "USD");
  velk::log::Capture logs(velk::log::ERROR);
  using app::OrderNumber;
  EXPECT_EQ(std::get<int64_t>(s().quantityForAmount(opt, OrderNumber(1000.0), OrderNumber(2.5))), 4);
  // 1,000 / (3 x 100) is 3.33, cut to 3. The amount is passed as an integer here to cover the
  // other kind of number the argument can hold.
  EXPECT_EQ(std::get<int64_t>(s().quantityForAmount(opt, OrderNumber(int64_t{1000}), OrderNumber(3.0))), 3);
  // Too little money for one contract, 100 / 20,000 = 0.005, gives 0 without an error, as the
  // empty log shows. The caller has to check for zero, and placing by cash amount does.
  EXPECT_EQ(std::get<int64_t>(s().quantityForAmount(opt, OrderNumber(100.0), OrderNumber(200.0))), 0);
  EXPECT_TRUE(logs.texts().empty());
  // A cryptocurrency can be bought in fractions, so the result is a double and not a whole number:
  // 100 / 30,000, kept to eight decimal places.
  EXPECT_EQ(std::get<double>(s().quantityForAmount(coin, OrderNumber(100.0), OrderNumber(30000.0))), 0.00333333);
  // 100 / -5 is -20. A negative size is logged and turned into 0, so it cannot end up as an order
  // for the other side.
  EXPECT_EQ(std::get<int64_t>(s().quantityForAmount(stock, OrderNumber(100.0), OrderNumber(-5.0))), 0);
  EXPECT_EQ(korvane::testing::countLines(logs, "Sorry, your calculated quantity is -20.00 so we can't order anything!"),
            1u);
  EXPECT_EQ(std::get<int64_t>(s().quantityForAmount(stock, OrderNumber(0.0), OrderNumber(5.0))), 0);
  // Prices that give no meaningful quotient throw instead of returning 0, so that a bad price can
  // be told from an amount that is too small.
  for (double bad : {0.0, std::nan(""), static_cast<double>(INFINITY)})
    EXPECT_THROW(s().quantityForAmount(stock, OrderNumber(100.0), OrderNumber(bad)), std::invalid_argument) << bad;
  EXPECT_THROW(s().quantityForAmount(stock, OrderNumber(INFINITY), OrderNumber(1.0)), std::invalid_argument);
  // Both inputs are finite here, but the quotient would be 1e600, beyond the range of a double.
  // The result has to be checked, not just the arguments.
  EXPECT_THROW(s().quantityForAmount(stock, OrderNumber(1e300), OrderNumber(1e-300)), std::invalid_argument);
}

// ---- the process locale ------------------------------------------------------------------

TEST(SessionLocale, OnlyMoneyFollowsTheEnvironment) {
  // No gateway and no connection are needed: constructing a session is what sets the locale. The
  // scratch directory keeps its data apart from other runs.
  korvane::testing::ScratchDataDir scratch("korvane-locale");
  const char* saved = std::getenv("LC_ALL");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  {
    // The session lives in its own block, so it is gone before the locale and the environment are
    // put back.
    app::SessionArgs a;
    a.accountId = "DU1";
    app::DEREVerizadUvo session(std::move(a));
    // Numbers must keep the C locale. In one with a decimal comma, strtod would stop at the point
    // and read "1.5" as 1.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_MONETARY, nullptr), "C.UTF-8");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
  }
  // The locale belongs to the whole process, so without this reset it would carry over into tests
  // that run later.
  std::setlocale(LC_ALL, "C");
  // A variable that was not set before is removed again, since an empty one is not the same as
  // none.
  if (saved)
    ::setenv("LC_ALL", saved, 1);
  else
    ::unsetenv("LC_ALL");
}

}  // namespace
