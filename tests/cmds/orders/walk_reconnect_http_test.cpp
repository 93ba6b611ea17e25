// A walked buy across a lost broker connection, end to end: the korvane
// program against the fake gateway program, the buy over HTTP, the drop as
// the gateway's control line.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::gatewayReport;
using korvane::testing::orders_http::placements;

constexpr int kMsft = 272093;  // buy.json: no position, not among the start-up quotes

// Whether the gateway has MSFT subscribed on a connection made after `since`
// connections (the ones before it are gone).
bool msftSubscribedAfter(ServiceHarness& svc, int since) {
  const json::value r = gatewayReport(svc);
  if (!r.is_object() || r.at("connectionsSoFar").to_number<int>() <= since) return false;
  for (const auto& m : r.at("marketData").as_array())
    if (m.at("conId").to_number<int>() == kMsft && m.at("connection").to_number<int>() > since) return true;
  return false;
}

// The walk's quote was live but in no snapshot: after the drop the service
// subscribes it again, the walk goes on modifying its one order, and the
// answer is the filled order.
TEST(WalkReconnectOverHttp, ADropMidWalkSubscribesTheQuoteAgainAndTheWalkEndsFilled) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 2; }, 30);
  const json::value before = gatewayReport(svc);
  const int since = before.is_object() ? before.at("connectionsSoFar").to_number<int>() : 0;
  ASSERT_TRUE(svc.broker().say("drop"));
  const bool restored = e2e::eventually([&] { return msftSubscribedAfter(svc, since); }, 30);
  // The walk steps again on the new connection.
  const size_t sent = placements(svc).size();
  const bool again = e2e::eventually([&] { return placements(svc).size() > sent; }, 30);
  ASSERT_TRUE(svc.broker().say("fills release"));
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  EXPECT_TRUE(restored) << svc.report();
  EXPECT_TRUE(again) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  ASSERT_TRUE(walked.json.is_object()) << walked.body;
  const json::value& result = walked.json.at("result");
  ASSERT_TRUE(result.is_object()) << walked.body;
  EXPECT_EQ(result.at("status").at("status").as_string(), "Filled") << walked.body;

  const auto got = placements(svc);
  const int id = got[0].at("orderId").to_number<int>();
  for (const auto& p : got) EXPECT_EQ(p.at("orderId").to_number<int>(), id) << "one order, never placed again";
  const json::value r = gatewayReport(svc);
  ASSERT_TRUE(r.is_object()) << svc.report();
  int kept = 0;  // the orders the gateway keeps of this order's client
  int clientId = -1;
  for (const auto& held : r.at("orders").as_array())
    if (held.at("orderId").to_number<int>() == id) clientId = held.at("clientId").to_number<int>();
  for (const auto& held : r.at("orders").as_array()) kept += held.at("clientId").to_number<int>() == clientId;
  EXPECT_EQ(kept, 1) << svc.report();
  svc.stopService();
}

}  // namespace
