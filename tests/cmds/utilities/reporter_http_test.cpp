// The reporter end to end: the daemon against the fake gateway program's demo
// scenario (whose start-up quotes hold the VIX and AAPL), the command over
// HTTP, its reports in the run log.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace fs = std::filesystem;

// Every run-log text under the data directory, joined.
std::string runLogs(const fs::path& dataDir) {
  std::string all;
  const fs::path dir = dataDir / "runlogs";
  std::error_code ec;
  if (!fs::exists(dir, ec)) return all;
  for (const auto& f : fs::recursive_directory_iterator(dir, ec))
    if (f.is_regular_file()) all += e2e::readFile(f.path());
  return all;
}

TEST(ReporterOverHttp, TheFirstReportReachesTheRunLog) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "demo.json";
  o.account = "DU7654321";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // The start-up quotes are in place once AAPL resolves to a live quote.
  bool started = false;
  e2e::eventually(
      [&] {
        auto r = svc.execute("reporter AAPL");
        started = r.status == 200;
        return started;
      },
      20);
  ASSERT_TRUE(started);
  ASSERT_TRUE(e2e::eventually([&] { return runLogs(svc.dataDir()).find("[AAPL] REPORT: last=") != std::string::npos; }, 20))
      << runLogs(svc.dataDir());
  const std::string logs = runLogs(svc.dataDir());
  const size_t created = logs.find("[AAPL] Created recurring reporting task: BGTask(name='market direction reporter for AAPL'");
  const size_t report = logs.find("[AAPL] REPORT: last=");
  EXPECT_NE(created, std::string::npos);
  EXPECT_LT(created, report);
  EXPECT_NE(logs.find("[AAPL] VIX: ", report), std::string::npos);

  svc.stopService();
}

}  // namespace
