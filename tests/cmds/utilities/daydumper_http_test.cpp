// daydumper end to end: the daemon against the fake gateway program, the
// command over HTTP after the quote is added, the table file in the data
// directory and no order at the broker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <boost/json.hpp>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

// The orders the gateway's report lists, or null when no report could be read.
json::value gatewayOrders(ServiceHarness& svc) {
  const std::string text = svc.report();
  const size_t start = text.rfind("\n{") == std::string::npos ? text.find('{') : text.rfind("\n{") + 1;
  if (start == std::string::npos) return nullptr;
  std::error_code ec;
  json::value report = json::parse(text.substr(start), ec);
  if (ec || !report.is_object() || !report.as_object().contains("orders")) return nullptr;
  return report.at("orders");
}

TEST(DayDumperOverHttp, AddThenDumpWritesTheTableAndPlacesNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  bool added = false;
  e2e::eventually(
      [&] {
        added = svc.execute("add AAPL").status == 200;
        return added;
      },
      20);
  ASSERT_TRUE(added);

  auto r = svc.execute("daydumper AAPL");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json.at("result").is_null()) << r.body;
  const std::filesystem::path file = svc.dataDir() / "bardb" / "AAPL.86400.table.json";
  ASSERT_TRUE(std::filesystem::exists(file)) << r.body;
  const json::value doc = json::parse(e2e::readFile(file));
  EXPECT_EQ(doc.at("schema").at("primaryKey").at(0).as_string(), "index");
  EXPECT_GE(doc.at("data").as_array().size(), 2u);

  const json::value orders = gatewayOrders(svc);
  ASSERT_TRUE(orders.is_array()) << svc.report();
  EXPECT_TRUE(orders.as_array().empty()) << svc.report();
  svc.stopService();
}

}  // namespace
