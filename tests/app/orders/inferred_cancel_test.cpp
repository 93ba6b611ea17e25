// The wait every reader of an order makes on a Cancelled the session read
// from a broker error: until a second after that error, or the broker's own
// word first; on the test clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/orders/placement.h"
#include "tws/wrapper.h"
#include "velk/clock.h"
#include "velk/loop.h"

namespace {

constexpr int kClient = 3;

std::shared_ptr<tws::Trade> placed(tws::Wrapper& w, int orderId) {
  auto t = std::make_shared<tws::Trade>();
  t->order.orderId = orderId;
  t->order.clientId = kClient;
  t->order.totalQuantity = 10;
  t->orderStatus.orderId = orderId;
  t->orderStatus.status = tws::OrderStatus::PendingSubmit;
  t->log.push_back({{}, tws::OrderStatus::PendingSubmit, "", 0});
  w.trades[w.orderKey(kClient, orderId, 0)] = t;
  w.notePlaced(kClient, orderId);
  return t;
}

velk::Awaitable<void> brokerSays(tws::Wrapper* w, int orderId, double after, std::string status) {
  co_await velk::sleep(after);
  w->orderStatus(orderId, status, 0, 10, 0, 9001, 0, 0, kClient, "", 0);
}

// Error 10999 (no notice) at 0: the record reads Cancelled. The broker's
// status at 0.3 s ends the wait then, whichever it is; with none the wait
// ends at 1 s and the Cancelled stands. A Cancelled the broker sent itself
// (202) is no reading: nothing is waited for.
TEST(InferredCancel, WaitsASecondAfterTheErrorForTheBrokersWord) {
  const struct {
    int code;
    const char* brokerSays;  // at 0.3 s, or nothing
    double waited;
    const char* shown;
    bool provisional;  // at the end
  } cases[] = {
      {10999, "Submitted", 0.3, "Submitted", false},
      {10999, "Cancelled", 0.3, "Cancelled", false},
      {10999, "Inactive", 0.3, "Inactive", false},
      {10999, nullptr, 1.0, "Cancelled", true},
      {202, "Submitted", 0.0, "Cancelled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " then " + (c.brokerSays ? c.brokerSays : "nothing"));
    velk::TestClock clock;
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 8);
    w.error(8, c.code, "A message on the order", "");
    ASSERT_EQ(t->orderStatus.status, "Cancelled");
    std::optional<velk::Task> broker;
    if (c.brokerSays) broker.emplace(velk::spawn("broker", brokerSays(&w, 8, 0.3, c.brokerSays)));
    const double from = velk::monoSeconds();
    velk::runUntilComplete(app::awaitInferredCancelVerdict(t));
    EXPECT_NEAR(velk::monoSeconds() - from, c.waited, 1e-6);
    EXPECT_EQ(t->orderStatus.status, c.shown);
    EXPECT_EQ(t->cancelProvisional(), c.provisional);
    velk::runUntilComplete(velk::sleep(0.5));  // the broker's task, if it was not needed
  }
}

// A reader that comes after the second has passed waits no more.
TEST(InferredCancel, ALateReaderWaitsNoMore) {
  velk::TestClock clock;
  tws::Wrapper w;
  w.clientId = kClient;
  auto t = placed(w, 8);
  w.error(8, 10999, "A message on the order", "");
  velk::runUntilComplete(velk::sleep(0.6));
  const double from = velk::monoSeconds();
  velk::runUntilComplete(app::awaitInferredCancelVerdict(t));
  EXPECT_NEAR(velk::monoSeconds() - from, 0.4, 1e-6);
  velk::runUntilComplete(app::awaitInferredCancelVerdict(t));
  EXPECT_NEAR(velk::monoSeconds() - from, 0.4, 1e-6);
  EXPECT_TRUE(t->cancelProvisional());
}

}  // namespace
