// A quote of 10,000 symbols (the bound) over HTTP against the fake gateway
// program: its subscriptions wait in the bulk lane behind the pacing, so
// another request's broker lookup made meanwhile is answered; the loop is
// given back while it works (timed by a second client asking for /health);
// and the broker log of the run stays small.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

// The broker logs (the "-ibkr.log" files) the service has written, in bytes.
std::uintmax_t brokerLogBytes(const ServiceHarness& svc) {
  std::uintmax_t n = 0;
  std::error_code ec;
  const std::filesystem::path dir = svc.dataDir() / "runlogs";
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir, ec))
    if (f.is_regular_file(ec) && f.path().filename().string().ends_with("-ibkr.log")) n += f.file_size(ec);
  return n;
}

// The market-data subscriptions the fake gateway holds open, from its report.
size_t subscriptionsOf(const std::string& report) {
  const json::value r = json::parse(report);
  return r.at("marketData").as_array().size();
}

TEST(QuoteBulkOverHttp, AnotherLookupIsAnsweredWhileTenThousandSymbolsAreQuoted) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "demo.json";  // its stocks walk: every open subscription streams ticks
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  // The four stocks are known to the session before the bulk run; QQQ is not.
  ASSERT_EQ(svc.execute("quote AAPL MSFT NVDA SPY").status, 200);
  const std::uintmax_t brokerLogBefore = brokerLogBytes(svc);
  const size_t liveSubscriptions = subscriptionsOf(svc.report());  // the live quote list's
  ASSERT_GT(liveSubscriptions, 0u);

  std::string words;
  for (int i = 0; i < 2500; ++i) words += " AAPL MSFT NVDA SPY";
#if defined(__SANITIZE_ADDRESS__)
  constexpr double kBoundMs = 600;
#else
  constexpr double kBoundMs = 300;  // a loaded machine's room; the target is 100 ms (bench/loop_stall)
#endif
  std::atomic<bool> done{false};
  std::atomic<int> healthAnswers{0};
  double worstGapMs = 0;
  std::thread watcher([&] {
    e2e::KeepAlive conn(svc.httpPort());
    auto last = std::chrono::steady_clock::now();
    while (!done) {
      if (conn.get("/health").status != 200) break;
      const auto now = std::chrono::steady_clock::now();
      worstGapMs = std::max(worstGapMs, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      ++healthAnswers;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  e2e::eventually([&] { return healthAnswers > 3; }, 5);
  e2e::Answer quote;
  std::thread quoting([&] { quote = svc.execute("quote" + words); });
  // The lookup goes out once the broker holds some of the quote's
  // subscriptions: all of them are queued behind the pacing by then.
  ASSERT_TRUE(e2e::eventually([&] { return subscriptionsOf(svc.report()) > liveSubscriptions + 20; }, 30));
  const auto asked = std::chrono::steady_clock::now();
  const e2e::Answer details = svc.execute("details QQQ");
  const double detailsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  quoting.join();
  done = true;
  watcher.join();

  EXPECT_EQ(details.status, 200) << details.body.substr(0, 400);
  EXPECT_NE(details.body.find("\"conId\":320227571"), std::string::npos) << details.body.substr(0, 400);
  EXPECT_LT(detailsSeconds, 10.0) << "the lookup waited behind the bulk quote";
  ASSERT_EQ(quote.status, 200) << quote.body.substr(0, 400);
  EXPECT_EQ(quote.json.at("result").at("count"), json::value(10000));
  EXPECT_GT(healthAnswers, 0);
  EXPECT_LT(worstGapMs, kBoundMs);
  // The quote is over: nothing of it is left subscribed, and the broker log
  // did not grow by a line per tick or per subscription.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(subscriptionsOf(svc.report()), liveSubscriptions);
  const std::uintmax_t brokerLog = brokerLogBytes(svc) - brokerLogBefore;
  EXPECT_LT(brokerLog, 256u * 1024) << "broker log grew by " << brokerLog << " bytes";
  svc.stopService();
}

}  // namespace
