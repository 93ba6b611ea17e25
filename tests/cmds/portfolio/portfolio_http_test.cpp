// The portfolio views end to end: the daemon against the fake gateway
// program (the test scenario; the wide one for a fill while the connection
// is down), commands over HTTP.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
using korvane::testing::orders_http::gatewayOrder;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

const json::value& result(const korvane::testing::e2e::Answer& a) {
  static const json::value none;
  if (!a.json.is_object() || !a.json.as_object().contains("result")) return none;
  return a.json.as_object().at("result");
}

bool succeeded(const korvane::testing::e2e::Answer& a) {
  return a.status == 200 && a.json.is_object() && a.json.as_object().contains("success") &&
         a.json.as_object().at("success") == true;
}

TEST(PortfolioOverHttp, ResultShapes) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // The account values as a mapping, whatever has arrived so far.
  auto balance = svc.execute("balance");
  ASSERT_TRUE(succeeded(balance)) << balance.body;
  EXPECT_TRUE(result(balance).is_object()) << balance.body;

  // The reload brings the scenario's fill; six summary rows follow it.
  auto fills = svc.execute("executions :ref aapl");
  ASSERT_TRUE(succeeded(fills)) << fills.body;
  ASSERT_TRUE(result(fills).is_array()) << fills.body;
  const json::array& rows = result(fills).as_array();
  ASSERT_EQ(rows.size(), 7u) << fills.body;
  EXPECT_EQ(rows[0].at("symbol"), "AAPL");
  EXPECT_EQ(rows[0].at("total"), "15,025.00");
  EXPECT_EQ(rows[6].at("conId"), -1);
  EXPECT_EQ(rows[6].at("side"), "");

  auto none = svc.execute("executions MSFT");
  ASSERT_TRUE(succeeded(none)) << none.body;
  EXPECT_EQ(result(none), false);

  // Nothing recorded by the order manager yet: a success without a result.
  auto report = svc.execute("report");
  ASSERT_TRUE(succeeded(report)) << report.body;
  EXPECT_TRUE(result(report).is_null()) << report.body;

  // Nothing is working yet: the order list answers nothing.
  auto idle = svc.execute("orders");
  ASSERT_TRUE(succeeded(idle)) << idle.body;
  EXPECT_TRUE(result(idle).is_null()) << idle.body;

  // The scenario holds 100 AAPL; a buy below the market rests. Each list
  // then holds its row and ends with its "Total" row.
  auto buy = svc.execute("buy AAPL 1 AF @ 150.00");
  ASSERT_EQ(buy.status, 200) << buy.body;
  struct Case {
    const char* line;
    const char* totalKey;
    const char* total;
  } cases[] = {{"orders", "id", "Total"}, {"positions", "conId", ""}};
  for (const auto& c : cases) {
    korvane::testing::e2e::Answer a;
    // The portfolio and the order's status arrive on their own: wait for the rows.
    ASSERT_TRUE(korvane::testing::e2e::eventually(
        [&] {
          a = svc.execute(c.line);
          return succeeded(a) && result(a).is_array() && result(a).as_array().size() >= 2;
        },
        20))
        << c.line << ": " << a.body;
    const json::array& rows = result(a).as_array();
    EXPECT_EQ(rows.back().at(c.totalKey), c.total) << a.body;
    EXPECT_NE(json::serialize(rows.front()).find("AAPL"), std::string::npos) << a.body;
  }
  svc.stopService();
}

// A fill of an order this service placed reaches the order manager; the report
// shows it with its age as a number of seconds.
TEST(PortfolioOverHttp, ReportShowsTheRecordedFillWithItsAgeInSeconds) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  auto buy = svc.execute("buy AAPL 100 AF @ 150.00");
  ASSERT_EQ(buy.status, 200) << buy.body;
  // An ask below the limit makes the resting buy marketable.
  ASSERT_TRUE(svc.broker().say("tick 265598 2 149.50"));

  json::value shown;
  ASSERT_TRUE(korvane::testing::e2e::eventually(
      [&] {
        auto a = svc.execute("report");
        shown = result(a);
        return succeeded(a) && shown.is_object();
      },
      20))
      << svc.report();
  const json::array& rows = shown.at("report").as_array();
  ASSERT_EQ(rows.size(), 1u) << json::serialize(shown);
  const json::value& age = rows[0].at("age");
  ASSERT_TRUE(age.is_double()) << json::serialize(shown);
  EXPECT_GE(age.as_double(), 0.0);
  EXPECT_LT(age.as_double(), 3600.0);
  EXPECT_EQ(rows[0].at("legs").at(0).at("symbol"), "AAPL") << json::serialize(shown);
  svc.stopService();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The executions reload after a reconnect gets no answer: `executions` asks
// itself and, answered no more, says that the list would be short rather
// than answer it short; once the broker answers again, the reload's next
// try brings the whole list back.
TEST(PortfolioOverHttp, AnUnansweredReloadAfterAReconnectIsSaidAndAskedAgain) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  auto whole = svc.execute("executions");
  ASSERT_TRUE(succeeded(whole)) << whole.body;
  ASSERT_EQ(result(whole).as_array().size(), 7u) << whole.body;  // the fill of client 1, six summary rows

  // The reconnect's own reload, counted from before the drop: the first
  // `executions` may have asked itself when it came before the start-up's.
  const size_t fetchedBefore = count(svc.runLogs(), "Fetching full execution history...");
  ASSERT_TRUE(svc.broker().say("withhold 7 on"));
  ASSERT_TRUE(svc.broker().say("drop"));
  ASSERT_TRUE(korvane::testing::e2e::eventually(
      [&] { return count(svc.runLogs(), "Fetching full execution history...") > fetchedBefore; }, 30));
  ASSERT_TRUE(svc.waitHealthy());
  auto missing = svc.execute("executions");
  EXPECT_EQ(missing.status, 400) << missing.body;
  EXPECT_NE(missing.body.find("COMMAND_ERROR"), std::string::npos) << missing.body;
  ASSERT_TRUE(missing.json.is_object() && missing.json.as_object().contains("error")) << missing.body;
  const std::string said(missing.json.at("error").at("message").as_string());
  const std::string since = "the broker has not answered the executions reload since the reconnect at ";
  const std::string why = "; the list would be short";
  ASSERT_EQ(said.size(), since.size() + 8 + why.size()) << said;  // HH:MM:SS between
  EXPECT_EQ(said.substr(0, since.size()), since) << said;
  EXPECT_EQ(said.substr(since.size() + 2, 1) + said.substr(since.size() + 5, 1), "::") << said;
  EXPECT_EQ(said.substr(since.size() + 8), why) << said;

  ASSERT_TRUE(svc.broker().say("withhold 7 off"));
  ASSERT_TRUE(korvane::testing::e2e::eventually(
      [&] { return count(svc.runLogs(), "The executions are complete again") >= 1; }, 40));
  EXPECT_GE(count(svc.runLogs(), "Asking the broker again for the executions"), 1u);
  auto back = svc.execute("executions");
  ASSERT_TRUE(succeeded(back)) << back.body;
  ASSERT_EQ(result(back).as_array().size(), 7u) << back.body;
  EXPECT_EQ(result(back).as_array()[0].at("clientId"), "1") << back.body;
  svc.stopService();
}

// The shares of WIDB (wide.json: 50.00 / 51.00) the report's one row holds,
// or -1 while it shows no row.
double reportedWidb(ServiceHarness& svc) {
  const e2e::Answer a = svc.execute("report");
  const json::value& shown = result(a);
  if (!succeeded(a) || !shown.is_object()) return -1;
  const json::array& rows = shown.at("report").as_array();
  if (rows.size() != 1) return -1;
  return rows[0].at("qty").to_number<double>();
}

// The shares of WIDB's executions that `executions` lists (its summary rows
// left out).
double executedWidb(ServiceHarness& svc) {
  const e2e::Answer a = svc.execute("executions");
  if (!succeeded(a) || !result(a).is_array()) return -1;
  double shares = 0;
  for (const json::value& row : result(a).as_array())
    if (row.at("conId") == 910002) {
      const json::value& cell = row.at("shares");
      if (!cell.is_string()) {
        shares += cell.to_number<double>();
        continue;
      }
      std::string text(cell.as_string());
      std::erase(text, ',');
      shares += std::stod(text);
    }
  return shares;
}

// A fill of the service's own order made while the connection was down (the
// traffic stalled, the order filled, the connection dropped) reaches
// `report` once the executions reload after the reconnect brings it, whether
// the reload is answered at once or withheld and answered later; each
// execution counts once, also when a later reconnect's reload brings it
// again, so `report` agrees with `executions`.
TEST(PortfolioOverHttp, AFillWhileDownCountsInTheReportOnce) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  for (const bool withheld : {false, true}) {
    SCOPED_TRACE(withheld ? "the reload withheld, then answered" : "the reload answered at once");
    ServiceHarness::Options o;
    o.scenario = "wide.json";
    ServiceHarness svc(o);
    ASSERT_TRUE(svc.startService()) << svc.last().err;
    ASSERT_TRUE(svc.waitHealthy());
    const e2e::Answer first = svc.execute("buy WIDB 1 AF @ 51.00");  // fills at the ask
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_TRUE(e2e::eventually([&] { return reportedWidb(svc) == 1; }, 20)) << svc.report();

    const e2e::Answer resting = svc.execute("buy WIDB 4 AF @ 50.50");
    ASSERT_EQ(resting.status, 200) << resting.body;
    const json::value& order = resting.json.at("result").at("order");
    const int id = order.at("orderId").to_number<int>(), client = order.at("clientId").to_number<int>();
    ASSERT_TRUE(e2e::eventually([&] {
      const json::value o = gatewayOrder(svc, client, id);
      return o.is_object() && o.at("status").as_string() == "Submitted";
    }, 20)) << svc.report();

    const size_t fetched = count(svc.runLogs(), "Fetching full execution history...");
    if (withheld) ASSERT_TRUE(svc.broker().say("withhold 7 on"));
    ASSERT_TRUE(svc.broker().say("stall on"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(svc.broker().say("tick 910002 2 50.50 10"));
    ASSERT_EQ(gatewayOrder(svc, client, id).at("status").as_string(), "Filled") << svc.report();
    ASSERT_TRUE(svc.broker().say("drop"));
    ASSERT_TRUE(svc.broker().say("stall off"));
    ASSERT_TRUE(e2e::eventually(
        [&] { return count(svc.runLogs(), "Fetching full execution history...") > fetched; }, 30));
    ASSERT_TRUE(svc.waitHealthy());
    if (withheld) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(reportedWidb(svc), 1) << "nothing of the reload has come yet";
      ASSERT_TRUE(svc.broker().say("withhold 7 off"));
      ASSERT_TRUE(e2e::eventually(
          [&] { return count(svc.runLogs(), "The executions are complete again") >= 1; }, 40));
    }
    EXPECT_TRUE(e2e::eventually([&] { return reportedWidb(svc) == 5; }, 20)) << reportedWidb(svc);
    EXPECT_EQ(executedWidb(svc), 5);

    // Another reconnect's reload brings the same executions again.
    const size_t reloads = count(svc.runLogs(), "Fetching full execution history...");
    ASSERT_TRUE(svc.broker().say("drop"));
    ASSERT_TRUE(e2e::eventually(
        [&] { return count(svc.runLogs(), "Fetching full execution history...") > reloads; }, 30));
    ASSERT_TRUE(svc.waitHealthy());
    EXPECT_TRUE(e2e::eventually([&] { return executedWidb(svc) == 5; }, 20));
    EXPECT_EQ(reportedWidb(svc), 5);
    svc.stopService();
  }
}

}  // namespace
