// Orders through broker notices and outages, end to end: the korvane program
// against the fake gateway program, commands over HTTP, the broker's faults
// as the gateway's control lines.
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
using korvane::testing::orders_http::startedWithFillsHeld;

constexpr int kMsft = 272093;  // buy.json: no position

ServiceHarness::Options buyScenario() {
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  return o;
}

// WIDB 50.00 / 51.00: a walk takes many steps.
ServiceHarness::Options wideScenario() {
  ServiceHarness::Options o;
  o.scenario = "wide.json";
  return o;
}
constexpr int kWidb = 910002;

std::string priceText(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", p);
  return buf;
}

// The entry order's id and client of the first placement the gateway read.
std::pair<int, int> firstPlacement(ServiceHarness& svc) {
  const auto got = placements(svc);
  if (got.empty()) return {-1, -1};
  return {got[0].at("orderId").to_number<int>(), got[0].at("clientId").to_number<int>()};
}

// Stalls the traffic, drops the connection, fills the order at its limit and
// lets the traffic go again: the order filled while the service was away.
void fillWhileDown(ServiceHarness& svc, int client, int id) {
  ASSERT_TRUE(svc.broker().say("stall on"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const json::value held = gatewayOrder(svc, client, id);
  ASSERT_TRUE(held.is_object()) << svc.report();
  ASSERT_TRUE(svc.broker().say("drop"));
  ASSERT_TRUE(svc.broker().say("fills release"));
  ASSERT_TRUE(svc.broker().say("tick " + std::to_string(kMsft) + " 2 " +
                               priceText(held.at("lmtPrice").to_number<double>()) + " 10"));
  ASSERT_EQ(gatewayOrder(svc, client, id).at("status").as_string(), "Filled") << svc.report();
  ASSERT_TRUE(svc.broker().say("stall off"));
}

// The broker's notice on an order comes before its acknowledgement: the
// order works on at the broker, `orders` lists it and `cancel` finds it.
TEST(OutagesOverHttp, ANoticeBeforeTheAcknowledgementHidesNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  const e2e::Answer first = svc.execute("buy MSFT 1 LMT @ 1.05");  // the instrument's details are known
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_TRUE(svc.broker().say("stall on"));
  e2e::Answer placed;
  std::thread buyer([&] { placed = svc.execute("buy MSFT 3 LMT @ 1.10"); });
  buyer.join();
  ASSERT_EQ(placed.status, 200) << placed.body;
  const int id = placed.json.at("result").at("order").at("orderId").to_number<int>();
  ASSERT_TRUE(svc.broker().say("error " + std::to_string(id) + " 10349 Order TIF was set to DAY based on order preset."));
  ASSERT_TRUE(svc.broker().say("stall off"));
  const int client = placed.json.at("result").at("order").at("clientId").to_number<int>();
  ASSERT_TRUE(e2e::eventually([&] {
    const json::value o = gatewayOrder(svc, client, id);
    return o.is_object() && o.at("status").as_string() == "Submitted";
  }, 20)) << svc.report();
  e2e::Answer listed;
  const bool shown = e2e::eventually([&] {
    listed = svc.execute("orders");
    return listed.body.find("\"id\":" + std::to_string(id)) != std::string::npos;
  }, 10);
  EXPECT_TRUE(shown) << listed.body;
  const e2e::Answer cancelled = svc.execute("cancel " + std::to_string(id));
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.json.at("result").at("cancelled").as_array().front().to_number<int>(), id) << cancelled.body;
  svc.stopService();
}

// The walk's entry fills while the service is away, and the reload of the
// executions is never answered: the walk answers the broker's 10 shares
// under the trader's order id, without a made-up price.
TEST(OutagesOverHttp, AFillWhileDownWithTheExecutionsWithheldAnswersTheBrokersShares) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 10 AF"); });
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 2; }, 30);
  const auto [id, client] = firstPlacement(svc);
  ASSERT_TRUE(svc.broker().say("withhold 7 on"));
  fillWhileDown(svc, client, id);
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  const json::value& result = walked.json.at("result");
  ASSERT_TRUE(result.is_object()) << walked.body;
  const json::value& status = result.at("status");
  EXPECT_EQ(status.at("status").as_string(), "Filled") << walked.body;
  EXPECT_EQ(status.at("filled").to_number<double>(), 10) << walked.body;
  EXPECT_EQ(status.at("orderId").to_number<int>(), id) << walked.body;
  EXPECT_TRUE(status.at("avgFillPrice").is_null()) << walked.body;
  EXPECT_EQ(result.at("order").at("orderId").to_number<int>(), id) << walked.body;
  EXPECT_TRUE(result.as_object().contains("fillsNote")) << walked.body;
  svc.stopService();
}

// A walked bracket's entry and then its take-profit fill while the service
// is away, and the reload of the executions is never answered: the walk
// answers the take-profit's broker quantity without a made-up price, as it
// answers the entry.
TEST(OutagesOverHttp, AnExitFilledWhileDownWithTheExecutionsWithheldAnswersNoPrice) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy WIDB 10 AF @ live + 3 - 2"); });
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 4; }, 30);  // the bracket, a step
  const auto [id, client] = firstPlacement(svc);
  ASSERT_TRUE(svc.broker().say("withhold 7 on"));
  ASSERT_TRUE(svc.broker().say("stall on"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const json::value held = gatewayOrder(svc, client, id);
  ASSERT_TRUE(held.is_object()) << svc.report();
  ASSERT_TRUE(svc.broker().say("drop"));
  ASSERT_TRUE(svc.broker().say("fills release"));
  const std::string widb = "tick " + std::to_string(kWidb);
  ASSERT_TRUE(svc.broker().say(widb + " 2 " + priceText(held.at("lmtPrice").to_number<double>()) + " 10"));
  ASSERT_TRUE(svc.broker().say(widb + " 1 59.50 300"));
  ASSERT_TRUE(svc.broker().say(widb + " 2 60.00 300"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_TRUE(svc.broker().say("stall off"));
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  const json::value& result = walked.json.at("result");
  ASSERT_TRUE(result.is_object()) << walked.body;
  EXPECT_EQ(result.at("status").at("status").as_string(), "Filled") << walked.body;
  const json::value& profit = result.at("profit");
  const int profitId = profit.at("order").at("orderId").to_number<int>();
  const json::value exit = gatewayOrder(svc, client, profitId);
  ASSERT_TRUE(exit.is_object()) << svc.report();
  ASSERT_EQ(exit.at("status").as_string(), "Filled") << svc.report();
  EXPECT_EQ(profit.at("status").at("status").as_string(), "Filled") << walked.body;
  EXPECT_EQ(profit.at("status").at("filled").to_number<double>(), 10) << walked.body;
  EXPECT_TRUE(profit.at("status").at("avgFillPrice").is_null()) << walked.body;
  EXPECT_TRUE(profit.at("status").at("lastFillPrice").is_null()) << walked.body;
  EXPECT_TRUE(profit.as_object().contains("fillsNote")) << walked.body;
  svc.stopService();
}

// The scale run's opening purchase fills while the service is away: after
// the reconnect the run arms its next slice (`iflist` shows its trigger).
TEST(OutagesOverHttp, AScaleSliceFilledWhileDownArmsTheNextSlice) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  const e2e::Answer started = svc.execute("scale MSFT 10 AF");
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(e2e::eventually([&] { return placements(svc).size() >= 2; }, 30)) << svc.report();
  const auto [id, client] = firstPlacement(svc);
  fillWhileDown(svc, client, id);
  e2e::Answer listed;
  const bool armed = e2e::eventually([&] {
    listed = svc.execute("iflist");
    return listed.body.find("cmd='buy MSFT") != std::string::npos;
  }, 60);
  EXPECT_TRUE(armed) << listed.body;
  svc.stopService();
}

}  // namespace
