// The portfolio views end to end: the daemon against the fake gateway
// program with the test scenario, commands over HTTP.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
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

}  // namespace
