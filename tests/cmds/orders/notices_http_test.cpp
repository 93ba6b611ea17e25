// The broker's notices on orders, end to end: the korvane program against the
// fake gateway program on the wide scenario, commands over HTTP, the notices
// as the gateway's `error` control lines. A notice on an order that has ended
// brings nothing back.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::gatewayOrder;
using korvane::testing::orders_http::placements;

constexpr int kWide = 910001;  // wide.json: WIDE 100.00 / 101.00
constexpr const char* kOutsideHours =
    "2109 Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based on the order type and "
    "destination. PlaceOrder is now processed.";

ServiceHarness::Options wideScenario() {
  ServiceHarness::Options o;
  o.scenario = "wide.json";
  return o;
}

::testing::AssertionResult started(ServiceHarness& svc) {
  if (!svc.startService()) return ::testing::AssertionFailure() << svc.last().err;
  if (!svc.waitHealthy()) return ::testing::AssertionFailure() << "the service is not healthy";
  return ::testing::AssertionSuccess();
}

std::string priceText(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", p);
  return buf;
}

// Sends one control line and waits until the gateway has taken it (its
// report comes after it) and the service has had a moment to read what it sent.
void sayAndSettle(ServiceHarness& svc, const std::string& line) {
  ASSERT_TRUE(svc.broker().say(line));
  svc.report();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Whether `orders` lists the order.
bool listed(ServiceHarness& svc, int id) {
  const e2e::Answer a = svc.execute("orders");
  return a.body.find("\"id\":" + std::to_string(id)) != std::string::npos;
}

// The order's status at the gateway, once it is `status`.
bool gatewaySays(ServiceHarness& svc, int client, int id, const std::string& status) {
  return e2e::eventually([&] {
    const json::value o = gatewayOrder(svc, client, id);
    return o.is_object() && o.at("status").as_string() == status;
  }, 20);
}

// A notice on a filled order and on a cancelled one: neither is listed
// again, a modification of the filled one is refused before anything is sent
// (the broker receives nothing more), and a cancel of the cancelled one
// matches nothing.
TEST(NoticesOverHttp, ANoticeOnAnEndedOrderBringsNothingBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));

  const e2e::Answer bought = svc.execute("buy WIDE 1 LMT @ 101.00");  // at the ask: fills at once
  ASSERT_EQ(bought.status, 200) << bought.body;
  const int filled = bought.json.at("result").at("order").at("orderId").to_number<int>();
  const int client = bought.json.at("result").at("order").at("clientId").to_number<int>();
  ASSERT_TRUE(gatewaySays(svc, client, filled, "Filled")) << svc.report();
  ASSERT_NO_FATAL_FAILURE(sayAndSettle(svc, "error " + std::to_string(filled) + " " + kOutsideHours));
  EXPECT_FALSE(listed(svc, filled));
  const e2e::Answer modified = svc.execute("modify " + std::to_string(filled) + " @ 100.50");
  EXPECT_EQ(modified.status, 400) << modified.body;
  EXPECT_NE(modified.body.find("Order " + std::to_string(filled) + " not found"), std::string::npos) << modified.body;

  const e2e::Answer resting = svc.execute("buy WIDE 1 LMT @ 99.00");  // below the bid: it rests
  ASSERT_EQ(resting.status, 200) << resting.body;
  const int cancelled = resting.json.at("result").at("order").at("orderId").to_number<int>();
  const e2e::Answer first = svc.execute("cancel " + std::to_string(cancelled));
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_TRUE(gatewaySays(svc, client, cancelled, "Cancelled")) << svc.report();
  ASSERT_NO_FATAL_FAILURE(sayAndSettle(
      svc, "error " + std::to_string(cancelled) + " 404 Shares for this order are not immediately available for "
                                                  "short sale. The order will be held while we attempt to locate "
                                                  "the shares."));
  EXPECT_FALSE(listed(svc, cancelled));
  const e2e::Answer again = svc.execute("cancel " + std::to_string(cancelled));
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_EQ(again.body.find("\"cancelled\""), std::string::npos) << again.body;

  size_t sentForFilled = 0, cancels = 0;
  for (const auto& p : placements(svc)) sentForFilled += p.at("orderId").to_number<int>() == filled;
  const json::value report = korvane::testing::orders_http::gatewayReport(svc);
  for (const auto& c : report.at("cancels").as_array()) cancels += c.at("orderId").to_number<int>() == cancelled;
  EXPECT_EQ(sentForFilled, 1u) << "no change goes out for the filled order";
  EXPECT_EQ(cancels, 1u) << "one cancel of the cancelled order";
  svc.stopService();
}

// The scale run's opening order fills and a notice on it follow in one
// burst: the run takes the fill and arms its next slice.
TEST(NoticesOverHttp, AScaleRunWhoseOpeningFillComesWithANoticeArmsItsNextSlice) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));
  const e2e::Answer scaled = svc.execute("scale WIDE 10 AF");
  ASSERT_EQ(scaled.status, 200) << scaled.body;
  ASSERT_TRUE(e2e::eventually([&] { return !placements(svc).empty(); }, 30)) << svc.report();
  const json::value first = placements(svc).at(0);
  const int id = first.at("orderId").to_number<int>(), client = first.at("clientId").to_number<int>();
  ASSERT_TRUE(svc.broker().say("stall on"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const json::value held = gatewayOrder(svc, client, id);
  ASSERT_TRUE(held.is_object()) << svc.report();
  ASSERT_TRUE(svc.broker().say("tick " + std::to_string(kWide) + " 2 " +
                               priceText(held.at("lmtPrice").to_number<double>()) + " 10"));
  ASSERT_TRUE(gatewaySays(svc, client, id, "Filled")) << svc.report();
  ASSERT_TRUE(svc.broker().say("error " + std::to_string(id) + " " + kOutsideHours));
  ASSERT_TRUE(svc.broker().say("stall off"));
  e2e::Answer triggers;
  const bool armed = e2e::eventually([&] {
    triggers = svc.execute("iflist");
    return triggers.body.find("cmd='buy WIDE") != std::string::npos;
  }, 30);
  EXPECT_TRUE(armed) << triggers.body;
  svc.stopService();
}

}  // namespace
