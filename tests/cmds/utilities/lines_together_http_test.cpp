// Thousands of lines of one request run together over HTTP against the fake
// gateway program: an expansion into five thousand one-shot quotes, whose
// waits end within a few milliseconds of each other, gives the loop back
// while the lines build and log their tables (timed by a second client
// asking for /health meanwhile), and each line still logs its own table.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/health_watch.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

// The target is 100 ms (bench/loop_stall holds the same expansion to 20);
// the bound leaves a loaded machine room, where the old run held 360 ms.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build runs every turn a few times slower: fewer lines.
constexpr int kLines = 1000;
constexpr double kBoundMs = 300;
#else
constexpr int kLines = 5000;
constexpr double kBoundMs = 150;
#endif

// The plain run logs (the app logs, without their colour copies) so far.
std::string appLogs(const ServiceHarness& svc) {
  std::string all;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(svc.dataDir() / "runlogs", ec))
    if (f.is_regular_file(ec) && f.path().filename().string().ends_with("-app.log")) all += e2e::readFile(f.path());
  return all;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The lines once started a turn apart, their 1.33 s waits ended together and
// each line built and logged its table in that one turn: 440-852 ms of loop
// for five thousand lines.
TEST(LinesTogetherOverHttp, FiveThousandQuoteLinesGiveTheLoopBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "demo.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_EQ(svc.execute("quote AAPL MSFT NVDA SPY").status, 200);  // the symbols are known
  std::string symbols;
  const char* known[] = {"MSFT", "NVDA", "SPY", "AAPL"};
  for (int i = 0; i < kLines; ++i) symbols += std::string(i ? "," : "") + known[i % 4];
  const std::string line = "expand quote AAPL {" + symbols + "}";

  const size_t tablesBefore = count(appLogs(svc), "Requesting tickers for AAPL, ");
  const auto started = std::chrono::steady_clock::now();
  const e2e::Watched w = e2e::watchHealth(svc, line);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(w.answer.status, 200) << w.answer.body.substr(0, 400);
  const json::array& results = w.answer.json.at("result").as_array();
  ASSERT_EQ(results.size(), static_cast<size_t>(kLines));
  EXPECT_EQ(results.front().at("count"), json::value(2));
  EXPECT_EQ(results.back().at("quotes").as_array().at(1).at("symbol"), json::value(known[(kLines - 1) % 4]));
  EXPECT_GT(w.healthAnswers, 0);
  EXPECT_LT(w.worstGapMs, kBoundMs);
  std::printf("%d quote lines: %.2f s, worst /health gap %.1f ms, %d /health answers\n", kLines, seconds,
              w.worstGapMs, w.healthAnswers);

  // Every line logs its own start and table, as a quote alone does.
  svc.get("/health");
  const std::string logs = appLogs(svc);
  EXPECT_EQ(count(logs, "Requesting tickers for AAPL, ") - tablesBefore, static_cast<size_t>(kLines));
  svc.stopService();
}

}  // namespace
