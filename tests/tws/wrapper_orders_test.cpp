// The wrapper's order records under the broker's messages: which statuses a
// record takes after a final one, and what a broker error does to an order
// the broker has or has not acknowledged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tws/wrapper.h"

namespace {

constexpr int kClient = 3;

// One placed order of client 3, as the client records it before sending.
std::shared_ptr<tws::Trade> placed(tws::Wrapper& w, int orderId, double qty, double lmt) {
  auto t = std::make_shared<tws::Trade>();
  t->contract = tws::Stock("MSFT", "SMART", "USD");
  t->order.orderId = orderId;
  t->order.clientId = kClient;
  t->order.action = "BUY";
  t->order.orderType = "LMT";
  t->order.totalQuantity = qty;
  t->order.lmtPrice = lmt;
  t->brokerQuantity = qty;
  t->brokerLmtPrice = lmt;
  t->orderStatus.orderId = orderId;
  t->orderStatus.status = tws::OrderStatus::PendingSubmit;
  t->orderStatus.remaining = qty;
  w.trades[w.orderKey(kClient, orderId, 0)] = t;
  return t;
}

void status(tws::Wrapper& w, int orderId, const std::string& st, double filled, double remaining, int permId = 9001) {
  w.orderStatus(orderId, st, filled, remaining, 0, permId, 0, 0, kClient, "", 0);
}

// Filled and Cancelled stay final whatever comes later (a delayed answer of
// an earlier state); Inactive and ApiCancelled are not final at the broker,
// so a later Submitted is taken as sent. A fill reported after a cancel is
// what the broker executed: it is taken.
TEST(WrapperOrders, FinalStatesStayAndOthersTakeTheLaterStatus) {
  const struct {
    const char* first;
    const char* later;
    const char* shown;
  } cases[] = {
      {"Filled", "Submitted", "Filled"},       {"Filled", "PreSubmitted", "Filled"},
      {"Filled", "Cancelled", "Filled"},       {"Cancelled", "Submitted", "Cancelled"},
      {"Cancelled", "Filled", "Filled"},       {"Inactive", "Submitted", "Submitted"},
      {"ApiCancelled", "Submitted", "Submitted"}, {"Submitted", "Filled", "Filled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.later);
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 7, 10, 20.0);
    int events = 0;
    w.orderStatusEvent.connect([&](tws::Trade&) { ++events; });
    const bool firstFilled = std::string(c.first) == "Filled";
    status(w, 7, c.first, firstFilled ? 10 : 0, firstFilled ? 0 : 10);
    const bool laterFilled = std::string(c.later) == "Filled";
    status(w, 7, c.later, laterFilled ? 10 : 0, laterFilled ? 0 : 10);
    EXPECT_EQ(t->orderStatus.status, c.shown);
    EXPECT_EQ(events, std::string(c.shown) == c.first ? 1 : 2);  // an ignored status is not passed on
  }
}

// An error on an order the broker never acknowledged is its rejection: the
// record ends Cancelled. On an acknowledged order (a status or a permanent
// id from the broker) it answers the change that was sent: the order stays
// as the broker last reported it, working, at its price and quantity.
TEST(WrapperOrders, AnErrorRejectsAnUnacknowledgedOrderAndAnswersAChangeOfAnAcknowledgedOne) {
  {
    SCOPED_TRACE("never acknowledged");
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 8, 10, 20.0);
    int refusals = 0;
    w.orderRefusedEvent.connect([&](tws::Trade&, int, const std::string&) { ++refusals; });
    w.error(8, 201, "Order rejected - reason:no trading permissions", "");
    EXPECT_EQ(t->orderStatus.status, tws::OrderStatus::Cancelled);
    EXPECT_EQ(refusals, 0);
  }
  {
    SCOPED_TRACE("acknowledged, then the broker's cancel notice");
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 10, 10, 20.0);
    status(w, 10, "Submitted", 0, 10);
    w.error(10, 202, "Order Canceled - reason:", "");
    EXPECT_EQ(t->orderStatus.status, tws::OrderStatus::Cancelled);
  }
  for (const bool byOpenOrder : {false, true}) {
    SCOPED_TRACE(byOpenOrder ? "acknowledged by an open order" : "acknowledged by a status");
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 9, 10, 20.0);
    if (byOpenOrder) {
      tws::Order o = t->order;
      o.permId = 9002;
      o.lmtPrice = 20.5;  // the broker's figures
      tws::OrderState st;
      st.status = "Submitted";
      w.openOrder(9, t->contract, o, st);
    }
    status(w, 9, "Submitted", 5, 5, byOpenOrder ? 9002 : 9001);
    // A modification the client sent: the record took its figures.
    t->order.totalQuantity = 3;
    t->order.lmtPrice = 21.0;
    int refusals = 0;
    std::string text;
    w.orderRefusedEvent.connect([&](tws::Trade&, int code, const std::string& m) {
      ++refusals;
      text = std::to_string(code) + " " + m;
    });
    w.error(9, 10, "The order size cannot be below the filled quantity", "");
    EXPECT_EQ(t->orderStatus.status, "Submitted");
    EXPECT_EQ(t->order.totalQuantity, 10);
    EXPECT_EQ(t->order.lmtPrice, byOpenOrder ? 20.5 : 20.0);
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(text, "10 The order size cannot be below the filled quantity");
    EXPECT_EQ(t->log.back().errorCode, 10);
  }
}

}  // namespace
