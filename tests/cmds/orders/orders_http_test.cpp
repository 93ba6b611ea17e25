// The modify and scale commands end to end: the daemon against the fake
// gateway program, requests over HTTP, and what the gateway received.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "orvalis/ordermgr.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::gatewayOrder;
using korvane::testing::orders_http::gatewayReport;
using korvane::testing::orders_http::liveQuote;
using korvane::testing::orders_http::placements;

// The futures scenario, whose working order 41 (a sell of 2 at 4825) is
// client 1's.
ServiceHarness::Options futures() {
  ServiceHarness::Options o;
  o.scenario = "futures.json";
  return o;
}

// Starts the service as broker client `client` and waits for its session.
void startAs(ServiceHarness& svc, int client) {
  ASSERT_TRUE(svc.startService({"--client-id", std::to_string(client)})) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
}

// The service's own working order 41 (a sell limit on a 0.25 increment) is
// modified; as another client it is not found and stays as it was.
TEST(OrdersOverHttp, ModifyOnlyThisClientsOrder) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  {
    ServiceHarness svc(futures());
    ASSERT_NO_FATAL_FAILURE(startAs(svc, 3));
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
  ServiceHarness svc(futures());
  ASSERT_NO_FATAL_FAILURE(startAs(svc, 1));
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

// A change the broker refuses answers 400 with the broker's reason; the order
// stays listed at the broker's price, and a change once accepted again goes through.
TEST(OrdersOverHttp, ARefusedModifyAnswersTheBrokersReason) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(futures());
  ASSERT_NO_FATAL_FAILURE(startAs(svc, 1));
  ASSERT_TRUE(svc.broker().say("refuse 41 201 Order rejected - reason:price too far"));
  const auto refused = svc.execute("modify 41 @ 4830.25");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("The broker refused the change of order 41: Error 201: Order rejected - reason:price "
                              "too far; the order stays as the broker holds it: SELL"),
            std::string::npos)
      << refused.body;
  EXPECT_EQ(gatewayOrder(svc, 1, 41).at("lmtPrice").to_number<double>(), 4825.0);
  const auto now = svc.execute("modify 41");
  ASSERT_EQ(now.status, 200) << now.body;
  EXPECT_EQ(now.json.at("result").at("price").to_number<double>(), 4825.0) << now.body;

  ASSERT_TRUE(svc.broker().say("refuse 41 off"));
  const auto changed = svc.execute("modify 41 @ 4830.25");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(json::serialize(changed.json.at("result")), R"({"order_id":41,"new_order_id":41,"status":"modified"})");
  EXPECT_EQ(gatewayOrder(svc, 1, 41).at("lmtPrice").to_number<double>(), 4830.25);
  svc.stopService();
}

// A change that races the order's end or the connection: the broker is
// stalled while the change goes out; then either a tick fills the order at
// its old price before the broker reads the change (which it refuses with
// 104), or the connection drops. Neither is answered "modified": the fill is
// answered with the order as it ended, the drop with what the trader can
// still learn; the order stays as the broker holds it.
TEST(OrdersOverHttp, AChangeRacingAFillOrADropIsNotAnsweredModified) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  constexpr int kWidb = 910002;  // wide.json: WIDB 50.00 / 51.00
  enum class Race { Fill, Drop };
  const struct {
    const char* name;
    const char* change;
    Race race;
    std::vector<std::string> answer;  // what the 400's text holds
  } cases[] = {
      {"a new price, then the fill", "@ 50.20", Race::Fill,
       {"ended before the broker took the change: BUY 5.0 ", " @ 50.10, Filled (filled 5.0 @ 50.10)",
        "; the broker answered the change with Error 104: Cannot modify a filled order."}},
      {"a new quantity, then the fill", "2", Race::Fill,
       {"ended before the broker took the change: BUY 5.0 ", " @ 50.10, Filled (filled 5.0 @ 50.10)",
        "; the broker answered the change with Error 104: Cannot modify a filled order."}},
      {"a new price, then a drop", "@ 50.20", Race::Drop,
       {"\"the connection dropped before the broker answered the change; `orders` shows what it holds after the "
        "reconnect\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHarness::Options o;
    o.scenario = "wide.json";
    ServiceHarness svc(o);
    ASSERT_TRUE(svc.startService()) << svc.last().err;
    ASSERT_TRUE(svc.waitHealthy());
    const e2e::Answer bought = svc.execute("buy WIDB 5 AF @ 50.10");  // below the ask: it rests
    ASSERT_EQ(bought.status, 200) << bought.body;
    const int id = bought.json.at("result").at("order").at("orderId").to_number<int>();
    const int client = bought.json.at("result").at("order").at("clientId").to_number<int>();
    ASSERT_TRUE(svc.broker().say("stall on"));
    e2e::Answer modified;
    std::thread trader([&] { modified = svc.execute("modify " + std::to_string(id) + " " + c.change); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the change is on its way
    if (c.race == Race::Fill) {
      ASSERT_TRUE(svc.broker().say("tick " + std::to_string(kWidb) + " 2 50.10 100"));
      EXPECT_TRUE(e2e::eventually([&] {
        const json::value held = gatewayOrder(svc, client, id);
        return held.is_object() && held.at("status").as_string() == "Filled";
      }, 10)) << svc.report();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      ASSERT_TRUE(svc.broker().say("drop"));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(svc.broker().say("stall off"));
    trader.join();
    EXPECT_EQ(modified.status, 400) << modified.body;
    for (const auto& part : c.answer) EXPECT_NE(modified.body.find(part), std::string::npos) << part << "\n" << modified.body;

    const json::value held = gatewayOrder(svc, client, id);
    ASSERT_TRUE(held.is_object()) << svc.report();
    EXPECT_EQ(held.at("lmtPrice").to_number<double>(), 50.10) << svc.report();
    EXPECT_EQ(held.at("totalQuantity").to_number<double>(), 5) << svc.report();
    size_t changes = 0;
    for (const auto& p : placements(svc)) changes += p.at("orderId").to_number<int>() == id;
    if (c.race == Race::Fill) {
      EXPECT_EQ(held.at("filled").to_number<double>(), 5) << svc.report();
      EXPECT_EQ(changes, 2u) << "the change reached the broker after the fill: " << svc.report();
    } else {
      EXPECT_EQ(changes, 1u) << "the change was lost in the drop: " << svc.report();
      ASSERT_TRUE(e2e::eventually([&] { return svc.healthSays(true); }, 30));
      e2e::Answer listed;
      EXPECT_TRUE(e2e::eventually([&] {
        listed = svc.execute("orders");
        return listed.body.find("\"id\":" + std::to_string(id)) != std::string::npos;
      }, 20)) << listed.body;
    }
    svc.stopService();
  }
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

// Whether trigger `id` is armed: `iflist <id>` answers nothing but logs the
// trigger with its state.
bool triggerArmed(ServiceHarness& svc, int id) {
  const auto listed = svc.execute("iflist " + std::to_string(id));
  return listed.status == 200 && svc.runLogs().find("[" + std::to_string(id) + "] Found (ACTIVE)") != std::string::npos;
}

// Moves the gateway's MSFT quote up to `bid` / `ask` (ask first, so the
// market never crosses) with the sizes the client needs to keep a price.
void moveUp(ServiceHarness& svc, const std::string& bid, const std::string& ask) {
  ASSERT_TRUE(svc.broker().say("tick 272093 2 " + ask + " 400"));
  ASSERT_TRUE(svc.broker().say("tick 272093 1 " + bid + " 500"));
}

// A 4-share goal with percent brackets on a one-cent market (buy.json: MSFT
// not held, so no position bound): the opening 2 fill at the 370.20 ask; the
// mid leaving 370.20 ± 0.25 fires a slice of 1 (a whole share, not the 0.2 of
// the 5 % step), which fills at 370.50; the next slice of 1 fills at 370.80;
// the goal reached, the exit is armed at 1 % either side of the 370.425
// average, and a tick to its profit price sells all 4.
TEST(ScaleOverHttp, FourSharesOpenTwoBuyTwoSlicesOfOneThenSellFourAtTheProfit) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_EQ(svc.execute("add MSFT").status, 200);
  ASSERT_TRUE(svc.broker().say("tick 272093 1 370.19 500"));
  auto quoted = [&](double bid, double ask) {
    const json::value q = liveQuote(svc, "MSFT");
    return q.is_object() && q.as_object().contains("bid") && q.at("bid").to_number<double>() == bid &&
           q.as_object().contains("ask") && q.at("ask").to_number<double>() == ask;
  };
  ASSERT_TRUE(e2e::eventually([&] { return quoted(370.19, 370.20); }, 20)) << json::serialize(liveQuote(svc, "MSFT"));

  auto started = svc.execute("scale MSFT 4 AF @ live +1% -1%");
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(e2e::eventually([&] { return triggerArmed(svc, 1); }, 30)) << svc.runLogs();
  moveUp(svc, "370.49", "370.50");
  ASSERT_TRUE(e2e::eventually([&] { return triggerArmed(svc, 2); }, 30)) << svc.runLogs();
  moveUp(svc, "370.79", "370.80");
  ASSERT_TRUE(e2e::eventually([&] { return triggerArmed(svc, 3); }, 30)) << svc.runLogs();
  const std::string armed = svc.runLogs();
  EXPECT_NE(armed.find("[MSFT] Building predicate for next acquisition: if ('MSFT' mid <= 370.2 - 0.25) or "
                       "('MSFT' mid >= 370.2 + 0.25): buy 'MSFT' 1 AF"),
            std::string::npos);
  EXPECT_NE(armed.find("[MSFT] Building predicate for next acquisition: if ('MSFT' mid <= 370.5 - 0.25) or "
                       "('MSFT' mid >= 370.5 + 0.25): buy 'MSFT' 1 AF"),
            std::string::npos);
  EXPECT_NE(armed.find("[MSFT] Building predicate for exit: if 'MSFT' { mid <= 366.72075 or mid >= 374.12925 }: "
                       "buy 'MSFT' -4.0 AF"),
            std::string::npos);
  EXPECT_EQ(placements(svc).size(), 3u) << svc.report();

  moveUp(svc, "374.13", "374.14");  // the mid reaches the profit price
  ASSERT_TRUE(e2e::eventually([&] { return placements(svc).size() == 4; }, 30)) << svc.report();
  const json::value report = gatewayReport(svc);
  ASSERT_TRUE(report.is_object()) << svc.report();
  struct Want {
    const char* action;
    double qty, price;
  } const want[] = {{"BUY", 2, 370.20}, {"BUY", 1, 370.50}, {"BUY", 1, 370.80}, {"SELL", 4, 374.13}};
  const json::array got = placements(svc);
  for (size_t i = 0; i < got.size(); ++i) {
    const json::object& p = got[i].as_object();
    EXPECT_EQ(p.at("conId").to_number<int>(), 272093) << i;
    EXPECT_EQ(p.at("action").as_string(), want[i].action) << i;
    EXPECT_EQ(p.at("totalQuantity").to_number<double>(), want[i].qty) << i;
    EXPECT_EQ(p.at("lmtPrice").to_number<double>(), want[i].price) << i;
    ASSERT_TRUE(e2e::eventually(
        [&] {
          const json::value held = gatewayOrder(svc, 0, p.at("orderId").to_number<int>());
          return held.is_object() && held.at("status").as_string() == "Filled";
        },
        20))
        << i << " " << svc.report();
  }
  EXPECT_NE(svc.runLogs().find("[3] Predicate scheduling command: buy MSFT -4.0 AF"), std::string::npos);
  svc.stopService();
}

}  // namespace

namespace {

// A working sell of the service's own client fills once the market reaches
// it; the fill is recorded in the positions store, which a manager opened on
// the data directory after the service stopped reads back.
TEST(OrdersOverHttp, AFillOfTheServicesOrderIsKeptOnDisk) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(futures());
  ASSERT_NO_FATAL_FAILURE(startAs(svc, 1));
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
