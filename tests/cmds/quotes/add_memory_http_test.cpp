// What live quotes hold, over HTTP against the fake gateway program: four
// hundred stocks added to the live quote list, on a scenario whose quotes do
// not move, take little memory before their updates fill their windows.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/scratch.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ScopedTempDir;
using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

constexpr int kQuotes = 400;

// "QZ" and two letters: the n-th symbol of the scenario below.
std::string symbolOf(int n) {
  return std::string("QZ") + static_cast<char>('A' + n / 26) + static_cast<char>('A' + n % 26);
}

// A scenario of `n` stocks with a quote that does not move (no walk).
std::string stillStocks(int n) {
  json::array contracts;
  for (int i = 0; i < n; ++i) {
    const std::string sym = symbolOf(i);
    contracts.push_back(json::object{
        {"conId", 930001 + i},
        {"symbol", sym},
        {"secType", "STK"},
        {"exchange", "SMART"},
        {"primaryExchange", "NASDAQ"},
        {"currency", "USD"},
        {"details",
         json::object{{"minTick", 0.01}, {"validExchanges", "SMART,NASDAQ"}, {"marketRuleIds", "26,26"},
                      {"timeZoneId", "US/Eastern"}, {"tradingHours", "20240102:0400-20240102:2000"},
                      {"liquidHours", "20240102:0930-20240102:1600"}, {"stockType", "COMMON"}}},
        {"quote", json::object{{"bid", 50.0}, {"ask", 50.02}, {"last", 50.01}, {"bidSize", 100}, {"askSize", 100},
                               {"close", 49.9}, {"volume", 1000}}}});
  }
  json::object scenario{
      {"serverVersion", 178},
      {"nextOrderId", 7},
      {"connectionTime", "20240102 09:30:00 US/Eastern"},
      {"accounts", json::array{"DU1234567"}},
      {"accountValues", json::array{json::object{{"key", "NetLiquidation"}, {"value", "100000"}, {"currency", "USD"}}}},
      {"marketRules", json::array{json::object{
                          {"id", 26}, {"increments", json::array{json::object{{"lowEdge", 0}, {"increment", 0.01}}}}}}},
      {"contracts", std::move(contracts)}};
  return json::serialize(scenario);
}

double residentMb(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

size_t subscriptionsOf(const std::string& report) {
  boost::system::error_code ec;
  const json::value r = json::parse(report, ec);
  return ec ? 0 : r.at("marketData").as_array().size();
}

// Each quote once took some 800 KB at once, its windows' whole rings and
// queues: 400 quotes took the service from 21 to 334 MB.
TEST(LiveQuotesOverHttp, FourHundredAddedQuotesHoldLittleBeforeTheyFill) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine and adds its own";
#endif
  ScopedTempDir dir("korvane-still");
  const std::filesystem::path scenario = std::filesystem::path(dir.path) / "still.json";
  e2e::writeFile(scenario, stillStocks(kQuotes));
  ServiceHarness::Options o;
  o.scenario = scenario.string();  // an absolute path stands as it is
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.broker().listening()) << svc.broker().output();
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const long pid = *svc.pid();
  const size_t before = subscriptionsOf(svc.report());
  const double beforeMb = residentMb(pid);

  std::string line = "add";
  for (int i = 0; i < kQuotes; ++i) line += " " + symbolOf(i);
  const e2e::Answer added = svc.execute(line);
  ASSERT_EQ(added.status, 200) << added.body.substr(0, 400);
  ASSERT_TRUE(e2e::eventually([&] { return subscriptionsOf(svc.report()) >= before + kQuotes; }, 60))
      << subscriptionsOf(svc.report()) << " subscriptions";
  const e2e::Answer listed = svc.execute("qlist");
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(symbolOf(kQuotes - 1)), std::string::npos) << listed.body.substr(0, 400);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // their first ticks
  const double afterMb = residentMb(pid);
  const double perQuoteKb = (afterMb - beforeMb) * 1024 / kQuotes;
  std::printf("%d quotes: %.1f MB resident before, %.1f MB after: %.1f KB a quote\n", kQuotes, beforeMb, afterMb,
              perQuoteKb);
  EXPECT_LT(perQuoteKb, 128) << beforeMb << " MB before, " << afterMb << " MB after";
  svc.stopService();
}

}  // namespace
