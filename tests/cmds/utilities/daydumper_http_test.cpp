// daydumper end to end: the daemon against the fake gateway program, the
// command over HTTP after the quote is added, the table file in the data
// directory and no order at the broker.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Runs for one symbol and bar size write one table: several at once (each a
// long history, so their writes overlap on the workers) each answer, and
// what stays is one run's table whole, with no file of a run left beside it.
TEST(DayDumperOverHttp, RunsOfOneTableAtOnceLeaveOneWholeTable) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(e2e::eventually([&] { return svc.execute("add AAPL").status == 200; }, 20));
  const std::filesystem::path folder = svc.dataDir() / "bardb";
  const std::filesystem::path table = folder / "AAPL.86400.table.json";
  auto rows = [&] { return json::parse(e2e::readFile(table)).at("data").as_array().size(); };

  // Each run alone first: the rows of its whole table.
  const std::vector<int> backs = {20000, 24000, 28000, 32000};
  std::set<size_t> whole;
  for (int back : backs) {
    const e2e::Answer a = svc.execute("daydumper AAPL " + std::to_string(back));
    ASSERT_EQ(a.status, 200) << a.body;
    whole.insert(rows());
  }
  ASSERT_EQ(whole.size(), backs.size()) << "the runs' tables should differ in length";

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::vector<e2e::Answer> answers(backs.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < backs.size(); ++i)
      runs.emplace_back([&, i] { answers[i] = svc.execute("daydumper AAPL " + std::to_string(backs[i])); });
    for (auto& t : runs) t.join();
    for (size_t i = 0; i < backs.size(); ++i) EXPECT_EQ(answers[i].status, 200) << backs[i] << ": " << answers[i].body;
    size_t n = 0;
    EXPECT_NO_THROW(n = rows()) << "the table is no whole JSON document";
    EXPECT_TRUE(whole.count(n)) << "a table of " << n << " rows is no run's whole table";
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(folder)) files.push_back(f.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"AAPL.86400.table.json"});
  }
  svc.stopService();
}

}  // namespace
