// The modify and scale commands end to end: the daemon against the fake
// gateway program, requests over HTTP, and what the gateway received.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "orvalis/ordermgr.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;

// The gateway's order record (client, order id) from its report, or null.
json::value gatewayOrder(ServiceHarness& svc, int clientId, int orderId) {
  // The report is one JSON line; answers to earlier control lines may come first.
  const std::string text = svc.report();
  const size_t start = text.rfind("\n{") == std::string::npos ? text.find('{') : text.rfind("\n{") + 1;
  if (start == std::string::npos) return nullptr;
  std::error_code ec;
  json::value report = json::parse(text.substr(start), ec);
  if (ec || !report.is_object()) return nullptr;
  for (const auto& o : report.at("orders").as_array()) {
    const auto& m = o.as_object();
    if (m.at("orderId").to_number<int>() == orderId && m.at("clientId").to_number<int>() == clientId) return o;
  }
  return nullptr;
}

// The service's own working order 41 (a sell limit on a 0.25 increment) is
// modified; as another client it is not found and stays as it was.
TEST(OrdersOverHttp, ModifyOnlyThisClientsOrder) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "futures.json";
  {
    ServiceHarness svc(o);
    ASSERT_TRUE(svc.startService({"--client-id", "3"})) << svc.last().err;
    ASSERT_TRUE(svc.waitHealthy());
    auto other = svc.execute("modify 41 @ 4830");
    EXPECT_EQ(other.status, 400) << other.body;
    EXPECT_NE(other.body.find("Order 41 not found"), std::string::npos) << other.body;
    auto missing = svc.execute("modify 999");
    EXPECT_EQ(missing.status, 400) << missing.body;
    EXPECT_NE(missing.body.find("Order 999 not found"), std::string::npos) << missing.body;
    auto order = gatewayOrder(svc, 1, 41);
    ASSERT_TRUE(order.is_object());
    EXPECT_EQ(order.at("lmtPrice").to_number<double>(), 4825.0);
    svc.stopService();
  }
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService({"--client-id", "1"})) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  auto changed = svc.execute("modify 41 @ 4830.25");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(json::serialize(changed.json.at("result")), R"({"order_id":41,"new_order_id":41,"status":"modified"})");
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    auto order = gatewayOrder(svc, 1, 41);
    seen = order.is_object() && order.at("lmtPrice").to_number<double>() == 4830.25;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen) << svc.report();
  auto now = svc.execute("modify 41");
  ASSERT_EQ(now.status, 200) << now.body;
  EXPECT_EQ(now.json.at("result").at("price").to_number<double>(), 4830.25) << now.body;
  auto bad = svc.execute("modify 41 @ 0x10");
  EXPECT_NE(bad.status, 200) << bad.body;
  // No one answers the daemon's questions: the form ends as cancelled.
  auto asked = svc.execute("modify");
  ASSERT_EQ(asked.status, 200) << asked.body;
  EXPECT_TRUE(asked.json.at("result").is_null()) << asked.body;
  svc.stopService();
  EXPECT_NE(svc.runLogs().find("User canceled modification request"), std::string::npos);
}

TEST(OrdersOverHttp, ScaleStartsItsTaskOrRefuses) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  auto started = svc.execute("scale AAPL 100 AF");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_TRUE(started.json.at("result").is_null()) << started.body;

  auto shortTarget = svc.execute("scale AAPL -100 AF");
  EXPECT_EQ(shortTarget.status, 400) << shortTarget.body;
  EXPECT_NE(shortTarget.body.find("scale supports long targets only"), std::string::npos) << shortTarget.body;
  auto unknown = svc.execute("scale NOSUCHSYMBOL 100 AF");
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_NE(unknown.body.find("Contract not found for: "), std::string::npos) << unknown.body;
  svc.stopService();

  const std::string logs = svc.runLogs();
  EXPECT_NE(logs.find("[AAPL] Scale-In Automation"), std::string::npos);
  EXPECT_NE(logs.find("[AAPL] Running: buy 'AAPL' 2 AF"), std::string::npos);
  // One automation only: the refused requests started nothing (each run
  // log file holds as many automation lines as started tasks).
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[AAPL] Running: buy 'AAPL' 2 AF"), count("Started: [AAPL] Scale-In Automation"));
  EXPECT_EQ(count("Started: "), count("Started: [AAPL] Scale-In Automation"));
}

}  // namespace

namespace {

// A working sell of the service's own client fills once the market reaches
// it; the fill is recorded in the positions store, which a manager opened on
// the data directory after the service stopped reads back.
TEST(OrdersOverHttp, AFillOfTheServicesOrderIsKeptOnDisk) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "futures.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService({"--client-id", "1"})) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  // Order 41 sells 2 at 4825: a bid there makes it marketable.
  ASSERT_TRUE(svc.broker().say("tick 495512563 1 4826"));
  ASSERT_TRUE(svc.broker().say("tick 495512563 2 4826.25"));
  bool filled = false;
  for (int i = 0; i < 100 && !filled; ++i) {
    auto order = gatewayOrder(svc, 1, 41);
    filled = order.is_object() && order.at("status").as_string() == "Filled";
    if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The commission report follows the fill; it is what records the trade.
  bool recorded = false;
  for (int i = 0; i < 100 && !recorded; ++i) {
    recorded = svc.runLogs().find("Order 41 commission:") != std::string::npos;
    if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  svc.stopService();
  ASSERT_TRUE(filled) << svc.report();
  ASSERT_TRUE(recorded);

  ::setenv("KORVANE_DATA_DIR", svc.dataDir().c_str(), 1);
  orvalis::OrderMgr mgr("Executed Positions");
  auto p = mgr.position(495512563);
  ASSERT_TRUE(p) << "no position recorded";
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->trades[0].orderid, (orvalis::OrderId{1, 41}));
  EXPECT_EQ(p->qty(), -2);
  EXPECT_FALSE(p->trades[0].execIds.empty());
}

}  // namespace
