// Combinations, commission reports with realized P&L, unset P&L figures,
// refused previews and open orders read back whole, through our broker client.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fake-gateway/gateway.h"
#include "tools/broker_fixture.h"
#include "tools/ib_session.h"
#include "tws/encoder.h"

namespace {

using namespace std::chrono_literals;
using testing_tws::connectClient;
using testing_tws::pumpUntil;
using testing_tws::runAsync;

constexpr int AAPL = 265598, MSFT = 272093, AAPL_C190 = 676393112, AAPL_C200 = 676393200;

fakegw::Scenario testScenario() {
  return fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/test.json");
}

tws::Contract byId(int conId) {
  tws::Contract c;
  c.conId = conId;
  c.exchange = "SMART";
  return c;
}

// A call spread: buy the 190 call, sell the 200 call.
tws::Contract callSpread() { return spreadOf(AAPL_C190, AAPL_C200); }

class BrokerFills : public BrokerTest {
 protected:
  void start(fakegw::Scenario s = testScenario()) { BrokerTest::start(std::move(s)); }
};

TEST_F(BrokerFills, ACombinationIsPricedFromItsLegs) {
  start();
  auto& ib = client(1);
  auto ticker = ib.reqMktData(callSpread());
  // Bought at the 190's ask less the 200's bid; sold at the 190's bid less the 200's ask.
  ASSERT_TRUE(pumpUntil(io, [&] { return ticker->bid && ticker->ask && ticker->last; }));
  EXPECT_DOUBLE_EQ(*ticker->bid, 2.45 - 0.95);
  EXPECT_DOUBLE_EQ(*ticker->ask, 2.5 - 0.91);
  EXPECT_DOUBLE_EQ(*ticker->last, 2.47 - 0.93);
  EXPECT_DOUBLE_EQ(ticker->bidSize.value_or(0), 12);  // the 190's bid size, the 200's ask size: 41
  EXPECT_DOUBLE_EQ(ticker->askSize.value_or(0), 20);
  // A leg's quote moves the combination's.
  gw->injectTick(AAPL_C200, fakegw::tick::BID, 0.85, 30);
  ASSERT_TRUE(pumpUntil(io, [&] { return std::fabs(*ticker->ask - 1.65) < 1e-9; }));
  auto r = gw->report();
  ASSERT_EQ(r.marketData.size(), 1u);
  EXPECT_EQ(r.marketData[0].conId, fakegw::kBagConId);
  ASSERT_EQ(r.marketData[0].legs.size(), 2u);
  EXPECT_EQ(r.marketData[0].legs[1].action, "SELL");
}

TEST_F(BrokerFills, ACombinationFillsLegByLegAndOnceAsAWhole) {
  start();
  auto& ib = client(1);
  auto order = tws::LimitOrder("BUY", 2, 1.60);
  order.tif = "DAY";
  auto trade = ib.placeOrder(callSpread(), order);
  ASSERT_TRUE(waitStatus(trade, "Filled"));
  ASSERT_TRUE(pumpUntil(io, [&] { return trade->fills.size() == 3; }));

  const auto& leg1 = *trade->fills[0];
  const auto& leg2 = *trade->fills[1];
  const auto& whole = *trade->fills[2];
  EXPECT_EQ(leg1.contract.conId, AAPL_C190);
  EXPECT_EQ(leg1.execution.side, "BOT");
  EXPECT_DOUBLE_EQ(leg1.execution.shares, 2);
  EXPECT_DOUBLE_EQ(leg1.execution.price, 2.5);
  EXPECT_EQ(leg2.contract.conId, AAPL_C200);
  EXPECT_EQ(leg2.execution.side, "SLD");
  EXPECT_DOUBLE_EQ(leg2.execution.price, 0.91);
  EXPECT_EQ(whole.contract.secType, "BAG");
  EXPECT_DOUBLE_EQ(whole.execution.shares, 2);
  EXPECT_DOUBLE_EQ(whole.execution.price, 1.59);
  EXPECT_DOUBLE_EQ(trade->filled(), 2);  // the legs are not counted again
  for (auto* f : {&leg1, &leg2}) EXPECT_EQ(f->commissionReport.execId, f->execution.execId);
  // Every execution has the order's id and perm id.
  for (auto& f : trade->fills) EXPECT_EQ(f->execution.permId, trade->order.permId);

  // The broker keeps the legs; the legs' positions moved.
  const auto& kept = gw->orders().at(1, trade->order.orderId);
  ASSERT_EQ(kept.contract.comboLegs.size(), 2u);
  EXPECT_EQ(kept.contract.comboLegs[0].conId, AAPL_C190);
  auto positions = runAsync(io, ib.reqPositionsAsync());
  double c190 = 0, c200 = 0;
  for (auto& p : positions) {
    if (p.contract.conId == AAPL_C190) c190 = p.position;
    if (p.contract.conId == AAPL_C200) c200 = p.position;
  }
  EXPECT_DOUBLE_EQ(c190, 2);
  EXPECT_DOUBLE_EQ(c200, -2);
}

TEST_F(BrokerFills, OpenOrdersCarryTheLegsAndEveryField) {
  start();
  auto& one = client(1);
  auto resting = tws::LimitOrder("BUY", 1, 1.00);  // below the combination's ask
  resting.tif = "GTC";
  resting.orderRef = "spread-1";
  resting.orderComboLegs = {{1.2}, {tws::UNSET_DOUBLE}};
  resting.smartComboRoutingParams = {{"NonGuaranteed", "1"}};
  auto spread = one.placeOrder(callSpread(), resting);
  auto stock = tws::LimitOrder("SELL", 7, 200.0);
  stock.tif = "GTD";
  stock.goodTillDate = "20240110 16:00:00 US/Eastern";
  stock.outsideRth = true;
  stock.orderRef = "take-profit";
  stock.ocaGroup = "g1";
  stock.ocaType = 1;
  stock.account = "DU1234567";
  stock.algoStrategy = "Adaptive";
  stock.algoParams = {{"adaptivePriority", "Normal"}};
  stock.adjustedOrderType = "STP";
  stock.triggerPrice = 199.0;
  stock.cashQty = 1400.0;
  auto plain = one.placeOrder(byId(AAPL), stock);
  ASSERT_TRUE(waitStatus(spread, "Submitted"));
  ASSERT_TRUE(waitStatus(plain, "Submitted"));

  // Another client reads them from the open orders alone.
  auto& master = client(0);
  auto open = runAsync(io, master.reqOpenOrdersAsync());
  ASSERT_EQ(open.size(), 2u);
  auto& readSpread = open[0]->contract.secType == "BAG" ? open[0] : open[1];
  auto& readStock = open[0]->contract.secType == "BAG" ? open[1] : open[0];
  ASSERT_EQ(readSpread->contract.comboLegs.size(), 2u);
  EXPECT_EQ(readSpread->contract.comboLegs, callSpread().comboLegs);
  EXPECT_EQ(readSpread->contract.conId, fakegw::kBagConId);
  ASSERT_EQ(readSpread->order.orderComboLegs.size(), 2u);
  EXPECT_DOUBLE_EQ(readSpread->order.orderComboLegs[0].price, 1.2);
  EXPECT_EQ(readSpread->order.orderComboLegs[1].price, tws::UNSET_DOUBLE);
  EXPECT_EQ(readSpread->order.smartComboRoutingParams.size(), 1u);

  auto sent = plain->order;
  sent.permId = readStock->order.permId;
  EXPECT_EQ(readStock->order.repr(), sent.repr());
  EXPECT_EQ(readStock->orderStatus.status, "Submitted");
}

TEST_F(BrokerFills, ClosingFillsRealizePnLOpeningOnesLeaveItUnset) {
  start();
  auto& ib = client(1);
  // The scenario holds 100 AAPL at 150.25: selling 10 at the bid closes some.
  auto closing = ib.placeOrder(byId(AAPL), tws::MarketOrder("SELL", 10));
  ASSERT_TRUE(waitStatus(closing, "Filled"));
  ASSERT_TRUE(pumpUntil(io, [&] { return !closing->fills.empty() && !closing->fills[0]->commissionReport.execId.empty(); }));
  const auto& report = closing->fills[0]->commissionReport;
  EXPECT_DOUBLE_EQ(report.commission, 1.0);
  EXPECT_NEAR(report.realizedPNL, 10 * (189.5 - 150.25) - 1.0, 1e-6);

  auto opening = ib.placeOrder(byId(MSFT), tws::MarketOrder("BUY", 10));
  ASSERT_TRUE(waitStatus(opening, "Filled"));
  ASSERT_TRUE(pumpUntil(io, [&] {
    return opening->fills.size() == 2 && !opening->fills[1]->commissionReport.execId.empty();
  }));
  // The client reads the unset figure as 0, as the Python client does ...
  for (auto& f : opening->fills) EXPECT_EQ(f->commissionReport.realizedPNL, 0.0);
  // ... from the broker's unset value on the wire.
  testing_tws::RawClient raw(io, gw->port());
  ASSERT_TRUE(raw.logOn(5));
  raw.send(tws::encode::placeOrder(178, 90, byId(AAPL), tws::MarketOrder("BUY", 1)));
  ASSERT_TRUE(raw.waitFor(tws::in::COMMISSION_REPORT));
  auto frame = raw.of(tws::in::COMMISSION_REPORT)[0];
  EXPECT_EQ(tws::parseDouble(frame[5]).value_or(0), tws::UNSET_DOUBLE) << frame[5];
}

// A midpoint order trades at the quote's midpoint once that is within its
// price cap; one whose cap the midpoint does not reach rests until the quote
// moves there.
TEST_F(BrokerFills, AMidpointOrderFillsAtTheMidpointWithinItsCap) {
  start();
  auto& ib = client(1);
  auto midpoint = [](const std::string& action, double cap) {
    tws::Order o;
    o.action = action;
    o.totalQuantity = 10;
    o.orderType = "MIDPRICE";
    o.lmtPrice = cap;
    return o;
  };
  auto sold = ib.placeOrder(byId(AAPL), midpoint("SELL", 189.5));  // bid 189.5, ask 189.52
  ASSERT_TRUE(waitStatus(sold, "Filled"));
  EXPECT_DOUBLE_EQ(sold->orderStatus.avgFillPrice, 189.51);

  auto bought = ib.placeOrder(byId(AAPL), midpoint("BUY", 189.0));
  ASSERT_TRUE(waitStatus(bought, "Submitted"));
  gw->injectTick(AAPL, fakegw::tick::ASK, 188.9, 100);  // crossed: midpoint 189.2, above the cap
  gw->injectTick(AAPL, fakegw::tick::BID, 188.8, 100);  // midpoint 188.85
  ASSERT_TRUE(waitStatus(bought, "Filled"));
  EXPECT_DOUBLE_EQ(bought->orderStatus.avgFillPrice, 188.85);
}

TEST_F(BrokerFills, PnLFiguresLeftOutAreUnset) {
  auto s = testScenario();
  s.pnl[0].dailyPnL.reset();
  start(std::move(s));
  auto& ib = client(1);
  auto pnl = ib.reqPnL("DU1234567");
  ASSERT_TRUE(pumpUntil(io, [&] { return !std::isnan(pnl->unrealizedPnL); }));
  EXPECT_DOUBLE_EQ(pnl->unrealizedPnL, 3926);
  EXPECT_DOUBLE_EQ(pnl->realizedPnL, 12.25);
  EXPECT_TRUE(std::isnan(pnl->dailyPnL) || pnl->dailyPnL == tws::UNSET_DOUBLE) << pnl->dailyPnL;
}

TEST_F(BrokerFills, ARefusedPreviewIsAnErrorForItsRequest) {
  auto s = testScenario();
  s.whatIf.refusal = fakegw::WhatIfSpec::Refusal{201, "Order rejected - reason:Insufficient margin", {MSFT}};
  start(std::move(s));
  auto& ib = client(1);
  std::vector<std::pair<int, int>> errors;  // (request id, code)
  ib.errorEvent.connect([&](int reqId, int code, const std::string&, const tws::Contract*) {
    errors.push_back({reqId, code});
  });
  std::optional<tws::OrderState> refused;
  bool threw = false;
  try {
    refused = runAsync(io, ib.whatIfOrderAsync(byId(MSFT), tws::MarketOrder("BUY", 10)));
  } catch (const std::exception&) {
    threw = true;
  }
  EXPECT_TRUE(threw || !refused);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second, 201);
  // Another contract still previews; neither preview placed anything.
  auto allowed = runAsync(io, ib.whatIfOrderAsync(byId(AAPL), tws::MarketOrder("BUY", 10)));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->initMarginChange, "4738");
  EXPECT_TRUE(gw->orders().empty());
  EXPECT_EQ(gw->report().whatIfs.size(), 2u);
}

}  // namespace
