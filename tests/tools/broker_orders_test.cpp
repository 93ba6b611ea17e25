// The fake gateway's orders as the broker keeps them and its report of what
// it received, seen through our broker client.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>

#include "fake-gateway/gateway.h"
#include "tools/broker_fixture.h"
#include "tools/ib_session.h"

namespace {

using namespace std::chrono_literals;
using testing_tws::connectClient;
using testing_tws::pumpUntil;
using testing_tws::runAsync;

constexpr int AAPL = 265598, MSFT = 272093, AAPL_C190 = 676393112, AAPL_C195 = 676393200, ESH4 = 495512563;

fakegw::Scenario testScenario() {
  return fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/test.json");
}

tws::Contract byId(int conId) {
  tws::Contract c;
  c.conId = conId;
  c.exchange = "SMART";
  return c;
}

tws::Order limit(const std::string& action, double qty, double price) {
  auto o = tws::LimitOrder(action, qty, price);
  o.tif = "DAY";
  return o;
}

class BrokerOrders : public BrokerTest {
 protected:
  void SetUp() override { start(testScenario()); }
};

TEST_F(BrokerOrders, TheReportHoldsWhatTheClientSent) {
  auto& ib = client(1);
  auto o = limit("BUY", 10, 150.0);
  o.orderRef = "ref-7";
  o.tif = "GTD";
  o.goodTillDate = "20240105 16:00:00 US/Eastern";
  o.outsideRth = true;
  o.algoStrategy = "Adaptive";
  o.algoParams = {{"adaptivePriority", "Patient"}};
  o.trailingPercent = 1.5;
  o.orderMiscOptions = {{"tag1", "v1"}};
  tws::OrderCondition price;
  price.condType = 1;
  price.fields = {"a", "1", "200.5", std::to_string(AAPL), "SMART", "0"};
  o.conditions = {price};
  o.conditionsCancelOrder = true;
  auto trade = ib.placeOrder(byId(AAPL), o);
  ASSERT_TRUE(waitStatus(trade, "Submitted"));
  auto cancelMe = ib.placeOrder(byId(MSFT), limit("SELL", 5, 400.0));
  ASSERT_TRUE(waitStatus(cancelMe, "Submitted"));
  ib.cancelOrder(cancelMe->order);
  ASSERT_TRUE(waitStatus(cancelMe, "Cancelled"));
  auto ticker = ib.reqMktData(byId(AAPL), "236,106");
  auto book = ib.reqMktDepth(byId(AAPL), 3);
  ASSERT_TRUE(pumpUntil(io, [&] { return gw->report().depth.size() == 1 && ticker->bid; }));

  auto r = gw->report();
  EXPECT_EQ(r.connections, 1u);
  ASSERT_EQ(r.orders.size(), 2u);
  const auto& kept = r.orders[0];
  EXPECT_EQ(kept.clientId, 1);
  EXPECT_EQ(kept.orderId, trade->order.orderId);
  EXPECT_EQ(kept.order.orderRef, "ref-7");
  EXPECT_EQ(kept.order.goodTillDate, "20240105 16:00:00 US/Eastern");
  EXPECT_TRUE(kept.order.outsideRth);
  EXPECT_EQ(kept.order.algoStrategy, "Adaptive");
  ASSERT_EQ(kept.order.algoParams.size(), 1u);
  EXPECT_EQ(kept.order.algoParams[0].value, "Patient");
  EXPECT_DOUBLE_EQ(kept.order.trailingPercent, 1.5);
  ASSERT_EQ(kept.order.orderMiscOptions.size(), 1u);
  EXPECT_EQ(kept.order.orderMiscOptions[0].tag, "tag1");
  ASSERT_EQ(kept.order.conditions.size(), 1u);
  EXPECT_EQ(kept.order.conditions[0].fields, price.fields);
  EXPECT_TRUE(kept.order.conditionsCancelOrder);
  // The order is the client's, field for field, but for what the broker assigns.
  auto sent = trade->order;
  sent.permId = kept.order.permId;
  sent.account = kept.order.account;
  EXPECT_EQ(kept.order.repr(), sent.repr());

  ASSERT_EQ(r.cancels.size(), 1u);
  EXPECT_EQ(r.cancels[0].orderId, cancelMe->order.orderId);
  EXPECT_EQ(r.cancels[0].clientId, 1);
  ASSERT_EQ(r.marketData.size(), 1u);
  EXPECT_EQ(r.marketData[0].conId, AAPL);
  EXPECT_EQ(r.marketData[0].genericTicks, "236,106");
  EXPECT_EQ(r.depth[0].conId, AAPL);

  // Subscriptions cancelled or of a closed connection are gone from it.
  ib.cancelMktData(byId(AAPL));
  ib.cancelMktDepth(byId(AAPL));
  ASSERT_TRUE(pumpUntil(io, [&] { return gw->report().marketData.empty() && gw->report().depth.empty(); }));

  // The control line's form is one JSON object with the same content.
  auto j = boost::json::parse(fakegw::reportJson(gw->report())).as_object();
  EXPECT_EQ(j.at("connections").to_number<int>(), 1);
  auto& first = j.at("orders").as_array()[0].as_object();
  EXPECT_EQ(first.at("orderRef").as_string(), "ref-7");
  EXPECT_EQ(first.at("lmtPrice").as_double(), 150.0);
  EXPECT_NE(std::string(first.at("order").as_string()).find("Adaptive"), std::string::npos);
  EXPECT_EQ(j.at("cancels").as_array().size(), 1u);
}

TEST_F(BrokerOrders, TheReportKeepsEveryPlacementModificationsToo) {
  auto& ib = client(1);
  auto trade = ib.placeOrder(byId(AAPL), limit("BUY", 10, 150.0));
  ASSERT_TRUE(waitStatus(trade, "Submitted"));
  auto changed = trade->order;
  changed.lmtPrice = 151.0;
  ib.placeOrder(byId(AAPL), changed);
  ASSERT_TRUE(pumpUntil(io, [&] { return gw->orders().at(1, trade->order.orderId).lmtPrice == 151.0; }));
  auto r = gw->report();
  ASSERT_EQ(r.orders.size(), 1u);
  ASSERT_EQ(r.placements.size(), 2u);
  EXPECT_DOUBLE_EQ(r.placements[0].order.lmtPrice, 150.0);
  EXPECT_DOUBLE_EQ(r.placements[1].order.lmtPrice, 151.0);
  EXPECT_EQ(r.placements[1].orderId, trade->order.orderId);
}

TEST_F(BrokerOrders, OrderIdsBelongToTheirClient) {
  auto& one = client(1);
  auto& two = client(2);
  auto a = limit("BUY", 1, 150.0);
  a.orderId = 123;
  auto b = limit("SELL", 2, 400.0);
  b.orderId = 123;
  auto first = one.placeOrder(byId(AAPL), a);
  auto second = two.placeOrder(byId(MSFT), b);
  ASSERT_TRUE(waitStatus(first, "Submitted"));
  ASSERT_TRUE(waitStatus(second, "Submitted"));
  EXPECT_EQ(gw->orders().at(1, 123).contract.conId, AAPL);
  EXPECT_EQ(gw->orders().at(2, 123).contract.conId, MSFT);
  EXPECT_NE(first->order.permId, second->order.permId);
  EXPECT_THROW(gw->orders().at(123), std::out_of_range);

  // Client 2 cancelling its 123 leaves client 1's working.
  two.cancelOrder(second->order);
  ASSERT_TRUE(waitStatus(second, "Cancelled"));
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(first->orderStatus.status, "Submitted");
  EXPECT_EQ(gw->orders().at(1, 123).status, "Submitted");

  // Each client's open orders are its own.
  auto open = runAsync(io, one.reqOpenOrdersAsync());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->contract.conId, AAPL);
}

TEST_F(BrokerOrders, ClientZeroSeesEveryClientsOpenOrders) {
  auto& one = client(1);
  auto placed = one.placeOrder(byId(AAPL), limit("BUY", 3, 150.0));
  ASSERT_TRUE(waitStatus(placed, "Submitted"));
  // At connect and on request.
  auto& master = client(0);
  ASSERT_EQ(master.openTrades().size(), 1u);
  EXPECT_EQ(master.openTrades()[0]->order.clientId, 1);
  auto open = runAsync(io, master.reqOpenOrdersAsync());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->order.permId, placed->order.permId);
  // And as they change.
  auto later = one.placeOrder(byId(MSFT), limit("SELL", 1, 400.0));
  ASSERT_TRUE(waitStatus(later, "Submitted"));
  ASSERT_TRUE(pumpUntil(io, [&] { return master.openTrades().size() == 2; }));
  // Client 2 sees none of them unless it asks for all.
  auto& two = client(2);
  EXPECT_TRUE(runAsync(io, two.reqOpenOrdersAsync()).empty());
  EXPECT_EQ(runAsync(io, two.reqAllOpenOrdersAsync()).size(), 2u);
}

TEST_F(BrokerOrders, ABracketWaitsForItsLastChildAndItsChildrenForTheParentsFill) {
  auto& ib = client(1);
  gw->holdFills(true);
  auto parentOrder = limit("BUY", 10, 189.52);  // marketable at the ask
  parentOrder.orderId = 40;
  parentOrder.transmit = false;
  auto profit = limit("SELL", 10, 195.0);
  profit.orderId = 41;
  profit.parentId = 40;
  profit.ocaGroup = "bracket-40";
  profit.transmit = false;
  auto stop = tws::StopOrder("SELL", 10, 180.0);
  stop.orderId = 42;
  stop.parentId = 40;
  stop.ocaGroup = "bracket-40";
  stop.tif = "DAY";
  stop.transmit = true;

  auto parent = ib.placeOrder(byId(AAPL), parentOrder);
  auto takeProfit = ib.placeOrder(byId(AAPL), profit);
  ASSERT_TRUE(pumpUntil(io, [&] { return gw->orders().size() == 2; }));
  testing_tws::settle(io, 10ms);
  // Untransmitted: kept, not working, not filled.
  EXPECT_TRUE(gw->orders().at(1, 40).held);
  EXPECT_TRUE(gw->orders().at(1, 41).held);
  EXPECT_EQ(parent->orderStatus.status, "PreSubmitted");
  gw->releaseFills();
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(parent->orderStatus.status, "PreSubmitted");
  EXPECT_TRUE(parent->fills.empty());
  gw->holdFills(true);

  // The last child sends the group: the parent works, its children wait for its fill.
  auto stopLoss = ib.placeOrder(byId(AAPL), stop);
  ASSERT_TRUE(waitStatus(parent, "Submitted"));
  ASSERT_TRUE(waitStatus(stopLoss, "PreSubmitted"));
  EXPECT_EQ(takeProfit->orderStatus.status, "PreSubmitted");
  EXPECT_EQ(takeProfit->orderStatus.whyHeld, "child");
  EXPECT_FALSE(gw->orders().at(1, 40).held);

  // Released, the parent fills and its children start working.
  gw->releaseFills();
  ASSERT_TRUE(waitStatus(parent, "Filled"));
  ASSERT_TRUE(waitStatus(takeProfit, "Submitted"));
  ASSERT_TRUE(waitStatus(stopLoss, "Submitted"));
  EXPECT_EQ(takeProfit->orderStatus.whyHeld, "");

  // The stop triggers; its OCA sibling is cancelled.
  gw->injectTick(AAPL, fakegw::tick::BID, 179.5, 100);
  ASSERT_TRUE(waitStatus(stopLoss, "Filled"));
  ASSERT_TRUE(waitStatus(takeProfit, "Cancelled"));
  EXPECT_EQ(stopLoss->fills.size(), 1u);
}

// The exits of one parent cancel each other without an OCA group of their
// own, as the broker treats a bracket.
TEST_F(BrokerOrders, ABracketChildsFillCancelsItsSibling) {
  auto& ib = client(1);
  gw->holdFills(true);
  auto parentOrder = limit("BUY", 10, 189.52);
  parentOrder.orderId = 60;
  parentOrder.transmit = false;
  auto profit = limit("SELL", 10, 195.0);
  profit.orderId = 61;
  profit.parentId = 60;
  profit.transmit = false;
  auto stop = tws::StopOrder("SELL", 10, 180.0);
  stop.orderId = 62;
  stop.parentId = 60;
  stop.tif = "DAY";
  auto parent = ib.placeOrder(byId(AAPL), parentOrder);
  auto takeProfit = ib.placeOrder(byId(AAPL), profit);
  auto stopLoss = ib.placeOrder(byId(AAPL), stop);
  ASSERT_TRUE(waitStatus(parent, "Submitted"));
  gw->releaseFills();
  ASSERT_TRUE(waitStatus(parent, "Filled"));
  ASSERT_TRUE(waitStatus(takeProfit, "Submitted"));
  gw->injectTick(AAPL, fakegw::tick::ASK, 196.0, 100);
  gw->injectTick(AAPL, fakegw::tick::BID, 195.5, 100);
  ASSERT_TRUE(waitStatus(takeProfit, "Filled"));
  ASSERT_TRUE(waitStatus(stopLoss, "Cancelled"));
  EXPECT_TRUE(stopLoss->fills.empty());
  EXPECT_EQ(gw->orders().at(1, 62).status, "Cancelled");
}

TEST_F(BrokerOrders, CancellingAParentCancelsItsChildren) {
  auto& ib = client(1);
  auto parentOrder = limit("BUY", 10, 150.0);  // rests below the market
  parentOrder.orderId = 50;
  parentOrder.transmit = false;
  auto child = limit("SELL", 10, 200.0);
  child.orderId = 51;
  child.parentId = 50;
  auto parent = ib.placeOrder(byId(AAPL), parentOrder);
  auto kid = ib.placeOrder(byId(AAPL), child);
  ASSERT_TRUE(waitStatus(parent, "Submitted"));
  ASSERT_TRUE(waitStatus(kid, "PreSubmitted"));
  ib.cancelOrder(parent->order);
  ASSERT_TRUE(waitStatus(parent, "Cancelled"));
  ASSERT_TRUE(waitStatus(kid, "Cancelled"));
}

// While cancels are held a cancel leaves the order PendingCancel (so a
// client connecting anew is replayed it so), a second cancel is refused
// with 161, and the release ends it Cancelled with its 202.
TEST_F(BrokerOrders, AHeldCancelLeavesTheOrderPendingCancelUntilReleased) {
  auto& ib = client(1);
  auto order = limit("BUY", 10, 150.0);  // rests below the market
  order.orderId = 60;
  auto trade = ib.placeOrder(byId(AAPL), order);
  ASSERT_TRUE(waitStatus(trade, "Submitted"));
  gw->holdCancels();
  std::vector<int> codes;
  ib.errorEvent += [&](int reqId, int code, const std::string&, const tws::Contract*) {
    if (reqId == 60) codes.push_back(code);
  };
  ib.cancelOrder(trade->order);
  ASSERT_TRUE(pumpUntil(io, [&] { return gw->orders().at(1, 60).status == "PendingCancel"; }));
  ib.disconnect();
  testing_tws::settle(io, 10ms);
  const tws::Order placed = trade->order;
  connectClient(io, ib, gw->port(), 1);
  trade = ib.tradeFor(placed);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->orderStatus.status, "PendingCancel") << "replayed so";
  ib.cancelOrder(trade->order);
  ASSERT_TRUE(pumpUntil(io, [&] { return !codes.empty(); }));
  EXPECT_EQ(codes, std::vector<int>{161});
  gw->releaseCancels();
  ASSERT_TRUE(waitStatus(trade, "Cancelled"));
  ASSERT_TRUE(pumpUntil(io, [&] { return codes.size() == 2; }));
  EXPECT_EQ(codes.back(), 202);
}

// A child modified without naming its parent (parent id 0, no OCA group),
// sent on at once, stays its parent's child: it waits for the parent's fill,
// then works, and its fill cancels its sibling.
TEST_F(BrokerOrders, AChildModifiedWithoutItsParentStaysAChild) {
  auto& ib = client(1);
  auto entry = limit("BUY", 10, 150.0);  // rests below the market
  entry.orderId = 90;
  entry.transmit = false;
  auto profit = limit("SELL", 10, 200.0);
  profit.orderId = 91;
  profit.parentId = 90;
  profit.transmit = false;
  auto stop = limit("SELL", 10, 100.0);
  stop.orderId = 92;
  stop.parentId = 90;
  auto parent = ib.placeOrder(byId(AAPL), entry);
  auto takeProfit = ib.placeOrder(byId(AAPL), profit);
  auto stopLoss = ib.placeOrder(byId(AAPL), stop);
  ASSERT_TRUE(pumpUntil(io, [&] { return stopLoss->orderStatus.whyHeld == "child"; }));

  profit.parentId = 0;
  profit.transmit = true;
  profit.lmtPrice = 205.0;
  ib.placeOrder(byId(AAPL), profit);
  ASSERT_TRUE(pumpUntil(io, [&] { return gw->orders().at(1, 91).lmtPrice == 205.0; }));
  EXPECT_EQ(gw->orders().at(1, 91).parentId, 90);
  EXPECT_EQ(gw->orders().at(1, 91).status, "PreSubmitted");
  EXPECT_EQ(gw->orders().at(1, 91).whyHeld, "child");
}

// A modification that gives a child another parent moves it to that
// parent's group: the new parent's transmission sends it, the old parent's
// cancellation leaves it alone, the new parent's takes it along.
TEST_F(BrokerOrders, AChildGivenAnotherParentFollowsTheNewOne) {
  auto& ib = client(1);
  auto first = limit("BUY", 10, 150.0);  // both rest below the market
  first.orderId = 70;
  first.transmit = false;
  auto second = limit("BUY", 10, 151.0);
  second.orderId = 80;
  second.transmit = false;
  auto child = limit("SELL", 10, 200.0);
  child.orderId = 71;
  child.parentId = 70;
  child.transmit = false;
  auto oldParent = ib.placeOrder(byId(AAPL), first);
  auto newParent = ib.placeOrder(byId(AAPL), second);
  auto kid = ib.placeOrder(byId(AAPL), child);
  ASSERT_TRUE(pumpUntil(io, [&] { return gw->orders().size() == 3; }));

  child.parentId = 80;
  child.transmit = true;
  ib.placeOrder(byId(AAPL), child);
  ASSERT_TRUE(waitStatus(newParent, "Submitted"));
  ASSERT_TRUE(pumpUntil(io, [&] { return kid->orderStatus.whyHeld == "child"; }));
  EXPECT_TRUE(gw->orders().at(1, 70).held);
  EXPECT_EQ(gw->orders().at(1, 71).parentId, 80);

  ib.cancelOrder(oldParent->order);
  ASSERT_TRUE(waitStatus(oldParent, "Cancelled"));
  EXPECT_EQ(gw->orders().at(1, 71).status, "PreSubmitted");
  ib.cancelOrder(newParent->order);
  ASSERT_TRUE(waitStatus(newParent, "Cancelled"));
  ASSERT_TRUE(waitStatus(kid, "Cancelled"));
}

TEST_F(BrokerOrders, HeldFillsGoOutWhenReleased) {
  auto& ib = client(1);
  gw->holdFills(true);
  auto trade = ib.placeOrder(byId(AAPL), tws::MarketOrder("BUY", 10));
  ASSERT_TRUE(waitStatus(trade, "Submitted"));
  testing_tws::settle(io, 10ms);
  EXPECT_TRUE(trade->fills.empty());
  gw->releaseFills();
  ASSERT_TRUE(waitStatus(trade, "Filled"));
  EXPECT_EQ(trade->fills.size(), 1u);
  EXPECT_DOUBLE_EQ(trade->fills[0]->execution.price, 189.52);
}

// A stock trades at a positive price only: the broker refuses a limit at or
// below zero on one with error 201, and the order ends "Cancelled", kept by
// the broker as done and listed among no open orders. A future may trade
// below zero and a combination's negative limit is a credit: both work.
TEST_F(BrokerOrders, AStockLimitAtOrBelowZeroIsRefusedAndEndsCancelled) {
  auto& ib = client(1);
  std::vector<std::pair<int, int>> errors;  // (order id, code)
  ib.errorEvent.connect([&](int reqId, int code, const std::string&, const tws::Contract*) {
    errors.push_back({reqId, code});
  });
  struct Case {
    int conId;
    double limit;
  };
  for (const Case& c : {Case{AAPL, -5.0}, Case{MSFT, 0.0}}) {
    SCOPED_TRACE(c.limit);
    errors.clear();
    auto trade = ib.placeOrder(byId(c.conId), limit("BUY", 10, c.limit));
    ASSERT_TRUE(waitStatus(trade, "Cancelled"));
    EXPECT_EQ(errors, (std::vector<std::pair<int, int>>{{trade->order.orderId, 201}}));
    EXPECT_TRUE(trade->fills.empty());
    EXPECT_EQ(gw->orders().at(1, trade->order.orderId).status, "Cancelled");
  }
  // Cancelling a refused order finds it done.
  errors.clear();
  auto refused = ib.placeOrder(byId(AAPL), limit("SELL", 1, -1.0));
  ASSERT_TRUE(waitStatus(refused, "Cancelled"));
  errors.clear();
  ib.cancelOrder(refused->order);
  ASSERT_TRUE(pumpUntil(io, [&] { return !errors.empty(); }));
  EXPECT_EQ(errors.front().second, 10148);

  // A call spread bought for a credit rests (its ask is above it).
  const tws::Contract spread = spreadOf(AAPL_C190, AAPL_C195);
  auto credit = ib.placeOrder(spread, limit("BUY", 1, -0.5));
  ASSERT_TRUE(waitStatus(credit, "Submitted"));
  EXPECT_EQ(gw->orders().at(1, credit->order.orderId).status, "Submitted");
  // The open orders list the combination, not the refused stock orders.
  auto open = runAsync(io, ib.reqOpenOrdersAsync());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.front()->order.orderId, credit->order.orderId);
}

TEST(BrokerOrdersFutures, AFuturesLimitBelowZeroWorks) {
  boost::asio::io_context io;
  fakegw::Gateway gw(io, fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/futures.json"));
  gw.start(0);
  tws::IB ib(io);
  connectClient(io, ib, gw.port(), 1);
  tws::Contract es;
  es.conId = ESH4;
  es.exchange = "CME";
  auto trade = ib.placeOrder(es, limit("BUY", 1, -5.0));
  ASSERT_TRUE(pumpUntil(io, [&] { return trade->orderStatus.status == "Submitted"; }));
  EXPECT_EQ(gw.orders().at(1, trade->order.orderId).status, "Submitted");
  ib.disconnect();
  testing_tws::settle(io, 5ms);
}

}  // namespace
