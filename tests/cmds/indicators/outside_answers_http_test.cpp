// The option-data commands over HTTP against the fake gateway program with
// an options-data service answering tens of MB: each request gives the loop
// back while its answer is digested (timed by a second client asking for
// /health meanwhile), and the memory it took once it is done; an answer
// past the service's bound is refused with its size.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "answers/yahoo_answers.h"
#include "support/fake_http.h"
#include "support/scratch.h"
#include "support/service_harness.h"
#include "support/health_watch.h"
#include "support/resident_memory.h"
#include "app/services/yahoo_read.h"
#include "cmds/quotes/dia_options_service.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

// 186,862 strikes of 2030-12-20, a call and a put at each, some 24 MB.
constexpr int kStrikes = 186'862;
// 500,000 strikes, some 64 MB.
constexpr int kLargestStrikes = 500'000;

std::string bigChain(int strikes = kStrikes) {
  std::string out = R"({"options":{"option":[)";
  out.reserve(static_cast<size_t>(strikes) * 140);
  char buf[160];
  for (int i = 0; i < strikes; ++i) {
    const double k = 1 + i * 0.01;
    for (int side = 0; side < 2; ++side) {
      std::snprintf(buf, sizeof buf, R"(%s{"strike":%.2f,"option_type":"%s","open_interest":%d%s})",
                    i || side ? "," : "", k, side ? "put" : "call", (i * 37 + side * 11) % 997,
                    i == 0 && side == 0 ? R"(,"expiration_date":"2030-12-20")" : "");
      out += buf;
    }
  }
  return out + "]}}";
}

// Some 24 MB of distinct expirations with twelve strikes each.
std::string bigExpirations() {
  std::string out = R"({"expirations":{"expiration":[)";
  out.reserve(26u << 20);
  char buf[64];
  for (int i = 0; out.size() < (24u << 20); ++i) {
    std::snprintf(buf, sizeof buf, R"(%s{"date":"%04d-%02d-%02d","strikes":{"strike":[)", i ? "," : "",
                  2030 + i / 336, 1 + (i / 28) % 12, 1 + i % 28);
    out += buf;
    for (int s = 0; s < 12; ++s) out += std::to_string(400 + 5 * s + (i % 7)) + (s < 11 ? "," : "");
    out += "]}}";
  }
  return out + "]}}";
}

// The options-data service on a thread of its own: the large answers, or,
// when `oversize` is set, 70 MB for every request.
struct BigTradier {
  BigTradier() = default;
  // A chain of `strikes`.
  explicit BigTradier(int strikes) : chain(bigChain(strikes)) {}
  std::string chain = bigChain();
  std::string expirations = bigExpirations();
  std::string past = std::string(70'000'000, ' ');
  std::atomic<bool> oversize{false};
  boost::asio::io_context io;
  fake::HttpServer server{io, [this](const fake::Seen& s) {
                            if (s.header("Authorization") != "Bearer test-key") return fake::Reply{401, "{}"};
                            if (oversize) return fake::Reply{200, past};
                            if (s.target.starts_with("/v1/markets/options/expirations"))
                              return fake::Reply{200, expirations};
                            if (s.target.find("expiration=2030-12-13") != std::string::npos)
                              return fake::Reply{200, R"({"options":{"option":[{"strike":500,"option_type":"call",)"
                                                      R"("open_interest":3,"expiration_date":"2030-12-13"}]}})"};
                            return fake::Reply{200, chain};
                          }};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  ~BigTradier() {
    work.reset();
    io.stop();
    runner.join();
  }
};

// The longest answer Yahoo's readers take (16 MiB), and some 15 MB, under it.
constexpr size_t kYahooBound = size_t{16} << 20;
constexpr size_t kLargestYahoo = size_t{15} << 20;

// Yahoo's answers of some `bytes` each (kLargestYahoo in most tests): a quote
// summary of many fields and a long news stream (tools/answers), every
// statement's measures over many report days, a long dividend history.
std::string bigTimeseries(size_t bytes) {
  std::vector<std::string> types;
  for (const char* word : {"annual", "quarterly"})
    for (auto which : {app::yahoo::Statement::Income, app::yahoo::Statement::Balance, app::yahoo::Statement::CashFlow})
      for (const auto& m : app::yahoo::statementMeasures(which)) types.push_back(word + m);
  const size_t perType = bytes / 78 / types.size() + 1;
  std::string out = R"({"timeseries":{"result":[)";
  out.reserve(bytes + (2u << 20));
  char buf[200];
  for (size_t t = 0; t < types.size(); ++t) {
    out += std::string(t ? "," : "") + R"({"meta":{"symbol":["AAPL"],"type":[")" + types[t] +
           R"("]},"timestamp":[1],")" + types[t] + "\":[";
    for (size_t i = 0; i < perType; ++i) {
      std::snprintf(buf, sizeof buf,
                    R"(%s{"asOfDate":"%04zu-%02zu-%02zu","periodType":"12M","reportedValue":{"raw":%zu.0}})",
                    i ? "," : "", 1900 + i / 336, 1 + (i / 28) % 12, 1 + i % 28, i * 1000 + t);
      out += buf;
    }
    out += "]}";
  }
  return out + "],\"error\":null}}";
}

std::string bigChart(size_t bytes) {
  std::string out = R"({"chart":{"result":[{"events":{"dividends":{)";
  out.reserve(bytes + (2u << 20));
  char buf[96];
  for (long i = 0; out.size() < bytes; ++i) {
    const long ts = 86400 * (i + 1);
    std::snprintf(buf, sizeof buf, R"(%s"%ld":{"amount":0.%02ld,"date":%ld})", i ? "," : "", ts, 1 + i % 97, ts);
    out += buf;
  }
  return out + R"(},"splits":{"86400":{"numerator":2,"denominator":1,"date":86400}}}}],"error":null}})";
}

// Yahoo on a thread of its own: its handshake, the large answers, or, when
// `oversize` is set, 70 MB for every data request. A symbol of `summaries`
// has its own quote summary.
struct BigYahoo {
  explicit BigYahoo(size_t bytes = kLargestYahoo, std::map<std::string, std::string> summaries = {})
      : summary(answers::pairsSummary(bytes)),
        timeseries(bigTimeseries(bytes)),
        chart(bigChart(bytes)),
        news(answers::newsStream(bytes)),
        summaries(std::move(summaries)) {}
  std::string summary, timeseries, chart, news;
  std::map<std::string, std::string> summaries;
  std::string past = std::string(70'000'000, ' ');
  // What points the service at this fake for its Yahoo readings.
  std::map<std::string, std::string> env() const {
    return {{"KORVANE_YAHOO_COOKIE_URL", server.url() + "/cookie"},
            {"KORVANE_YAHOO_QUERY_URL", server.url()},
            {"KORVANE_YAHOO_NEWS_URL", server.url()}};
  }
  std::atomic<bool> oversize{false};
  boost::asio::io_context io;
  fake::HttpServer server{io, [this](const fake::Seen& s) {
                            const std::string& t = s.target;
                            if (t.starts_with("/cookie")) {
                              fake::Reply r{404, "", "text/html"};
                              r.headers = {{"Set-Cookie", "A3=d=1; Path=/"}};
                              return r;
                            }
                            if (s.header("Cookie") != "A3=d=1") return fake::Reply{401, "{}"};
                            if (t.starts_with("/v1/test/getcrumb")) return fake::Reply{200, "crumb1", "text/plain"};
                            if (oversize) return fake::Reply{200, past};
                            if (t.starts_with("/v10/finance/quoteSummary/")) {
                              const std::string symbol = t.substr(26, t.find('?') - 26);
                              const auto own = summaries.find(symbol);
                              return fake::Reply{200, own == summaries.end() ? summary : own->second};
                            }
                            if (t.starts_with("/ws/fundamentals-timeseries/")) return fake::Reply{200, timeseries};
                            if (t.starts_with("/v8/finance/chart/")) return fake::Reply{200, chart};
                            if (t.starts_with("/xhr/ncp")) return fake::Reply{200, news};
                            return fake::Reply{404, "{}"};
                          }};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  ~BigYahoo() {
    work.reset();
    io.stop();
    runner.join();
  }
};

// The service on the demo scenario, its Yahoo readings answered by `yahoo`.
ServiceHarness::Options besideYahoo(const BigYahoo& yahoo) {
  ServiceHarness::Options o;
  o.scenario = "demo.json";
  o.env = yahoo.env();
  return o;
}

// Each line asked at the same time, each by a client of its own: the answers
// in the lines' order, and the service's peak resident memory meanwhile.
struct AskedAtOnce {
  std::vector<e2e::Answer> answers;
  double peakMb = 0;
};

AskedAtOnce askAtOnce(ServiceHarness& svc, const std::vector<std::string>& lines) {
  AskedAtOnce out;
  out.answers.resize(lines.size());
  e2e::PeakResident peak(*svc.pid());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < lines.size(); ++i) clients.emplace_back([&, i] { out.answers[i] = svc.execute(lines[i]); });
  for (std::thread& t : clients) t.join();
  out.peakMb = peak.stop();
  return out;
}

using e2e::Watched;
using e2e::watchHealth;

// The run's own time from its envelope, for the figures printed.
long long runMs(const e2e::Answer& a) {
  const json::value* ms = a.json.is_object() ? a.json.as_object().if_contains("execution_time_ms") : nullptr;
  return ms && ms->is_int64() ? ms->as_int64() : -1;
}

std::string messageOf(const e2e::Answer& a) {
  const json::value* m = a.json.is_object() ? a.json.as_object().if_contains("error") : nullptr;
  if (!m || !m->is_object() || !m->as_object().if_contains("message")) return "";
  const json::value& text = m->as_object().at("message");
  return text.is_string() ? std::string(text.as_string()) : json::serialize(text);
}

struct Rig {
  // With `strikes`, the chain is of that many strikes.
  explicit Rig(int strikes = 0)
      : tradier(strikes ? std::make_unique<BigTradier>(strikes) : std::make_unique<BigTradier>()) {
    makeService();
  }
  std::unique_ptr<BigTradier> tradier;
  korvane::testing::ScopedTempDir dir{"korvane-outside-answers"};
  std::unique_ptr<ServiceHarness> svc;
  void makeService() {
    const auto scenario = std::filesystem::path(dir.path) / "indicators.json";
    e2e::writeFile(scenario, korvane::testing::dia::scenarioText());
    ServiceHarness::Options o;
    o.scenario = scenario.string();
    o.env = {{"TRADIER_KEY", "test-key"}, {"KORVANE_TRADIER_URL", tradier->server.url()}};
    svc = std::make_unique<ServiceHarness>(o);
  }
  bool start() {
    if (!svc->startService() || !svc->waitHealthy()) return false;
    // The underlying's last trade and volatility for the exposures.
    if (svc->execute("add DIA").status != 200) return false;
    return e2e::eventually([&] { return svc->execute("dex DIA 301213 money").status == 200; }, 30);
  }
};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build runs every turn a few times slower.
constexpr double kBoundMs = 200;
#else
constexpr double kBoundMs = 100;
#endif
// An answer of tens of MB still passes the loop on its way out (the first
// stretch of its writing, its text sent and let go of): twice the bound for
// such rows.
constexpr double kLargeAnswerBoundMs = 2 * kBoundMs;

// Each request once held the loop for a third of a second to two minutes.
TEST(LoopStallsOverHttp, LargeOptionDataAnswersGiveTheLoopBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Rig rig;
  ASSERT_TRUE(rig.start()) << rig.svc->last().err;
  ServiceHarness& svc = *rig.svc;
  struct Case {
    std::string line;
    int status;
    std::string word;  // in the answer
    double boundMs = kBoundMs;
  };
  const Case cases[] = {
      {"maxpain DIA 301220", 200, R"("num_strikes":186862)"},
      // Without greeks for most strikes: the list of what is missing.
      {"dex DIA 301220", 400, "Missing IBKR Greeks data for 186862 contracts"},
      {"dex DIA 301220 money", 200, R"("num_strikes":186862)"},
      {"gex DIA 301220 money", 200, R"("num_strikes":186862)"},
      {"dge DIA 301220", 200, R"("total_call_oi":)"},
      {"chain DIA refresh", 200, R"("DIA":{"20300101":[)", kLargeAnswerBoundMs},
      // From the cache written by the run before.
      {"chain DIA", 200, R"("DIA":{"20300101":[)", kLargeAnswerBoundMs},
      // Commands that read the chain through chain. They once copied it,
      // sorted or walked its quarter of a million expirations and freed it on
      // the loop: 274, 222, 106 and 78 ms. The fake gateway quotes no options.
      {"range DIA 5", 400, "No strikes found between 495.0 and 505.0"},
      {"fast DIA c 1000 0 0 0 0 preview", 400, "Quote doesn't exist? Can't continue!"},
      {"prequalify DIA 1", 200, "null"},
      // Straddle picks the first expiration from the start date on: the fake
      // gateway lists no such option.
      {"straddle DIA 0", 400, "No option contract for DIA 20300101 C 455.0"},
  };
  for (const Case& c : cases) {
    const Watched w = watchHealth(svc, c.line);
    EXPECT_EQ(w.answer.status, c.status) << c.line << ": " << w.answer.body.substr(0, 300);
    EXPECT_NE(w.answer.body.find(c.word), std::string::npos) << c.line << ": " << w.answer.body.substr(0, 300);
    EXPECT_GT(w.healthAnswers, 0) << c.line;
    EXPECT_LT(w.worstGapMs, c.boundMs) << c.line;
    std::printf("%-24s %d  %8zu bytes  run %5lld ms  worst /health gap %6.1f ms\n", c.line.c_str(),
                w.answer.status, w.answer.body.size(), runMs(w.answer), w.worstGapMs);
  }
  svc.stopService();
}

// 70 MB is past the 64 MiB the service's readers take: each command answers
// 400 naming the service and the size, and the service stays at hand.
TEST(LoopStallsOverHttp, AnOptionDataAnswerPastItsBoundIsRefused) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Rig rig;
  ASSERT_TRUE(rig.start()) << rig.svc->last().err;
  ServiceHarness& svc = *rig.svc;
  rig.tradier->oversize = true;
  const std::string refusal = "Tradier's answer of 70,000,000 bytes is past its bound of 67,108,864 bytes";
  for (const char* line : {"maxpain DIA 301227", "dex DIA 301227 money", "gex DIA 301227 money", "dge DIA 301227",
                           "chain DIA refresh"}) {
    const Watched w = watchHealth(svc, line);
    EXPECT_EQ(w.answer.status, 400) << line << ": " << w.answer.body.substr(0, 300);
    EXPECT_NE(messageOf(w.answer).find(refusal), std::string::npos) << line << ": " << w.answer.body.substr(0, 300);
    EXPECT_LT(w.worstGapMs, kBoundMs) << line;
  }
  rig.tradier->oversize = false;
  EXPECT_EQ(svc.execute("maxpain DIA 301220").status, 200);
  svc.stopService();
}

// Each report once held the loop for 350 to 530 ms; past 16 MiB an answer is
// refused with its size.
TEST(LoopStallsOverHttp, LargeYahooAnswersGiveTheLoopBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  BigYahoo yahoo;
  ServiceHarness svc(besideYahoo(yahoo));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  struct Case {
    std::string line;
    std::string word;  // in the answer
    double boundMs;
  };
  const Case cases[] = {
      {"financial AAPL info", R"("field0123456":123456.5)", kLargeAnswerBoundMs},  // 7 MB
      {"financial AAPL statements", R"("income_quarterly":{)", kBoundMs},
      {"financial AAPL actions", R"("dividends":[{"date":)", kLargeAnswerBoundMs},  // 12 MB
      {"financial AAPL news", R"("title":"Story 12345")", kLargeAnswerBoundMs},     // 12 MB
  };
  for (const Case& c : cases) {
    const Watched w = watchHealth(svc, c.line);
    EXPECT_EQ(w.answer.status, 200) << c.line << ": " << w.answer.body.substr(0, 300);
    EXPECT_NE(w.answer.body.find(c.word), std::string::npos) << c.line << ": " << w.answer.body.substr(0, 300);
    EXPECT_GT(w.healthAnswers, 0) << c.line;
    EXPECT_LT(w.worstGapMs, c.boundMs) << c.line;
    std::printf("%-26s %d  %8zu bytes  run %5lld ms  worst /health gap %6.1f ms\n", c.line.c_str(),
                w.answer.status, w.answer.body.size(), runMs(w.answer), w.worstGapMs);
  }
  yahoo.oversize = true;
  const std::string refusal = "Yahoo's answer of 70,000,000 bytes is past its bound of 16,777,216 bytes";
  for (const char* line : {"financial AAPL info", "financial AAPL statements", "financial AAPL actions",
                           "financial AAPL news"}) {
    const e2e::Answer a = svc.execute(line);
    EXPECT_EQ(a.status, 400) << line << ": " << a.body.substr(0, 300);
    EXPECT_NE(messageOf(a).find(refusal), std::string::npos) << line << ": " << a.body.substr(0, 300);
  }
  svc.stopService();
}

// A stop (the SIGTERM `korvane stop` sends) while a request reads a 15 MB
// answer or waits on a worker for its digest or its file once went unheard:
// the run went on to its end (seconds for Yahoo's info) and answered 200
// after the stop. Now the request is cut at once, whatever its phase, and
// the service ends by its signal within 2 s, with no crash and no report.
TEST(LoopStallsOverHttp, AStopDuringLargeWorkOnAWorkerEndsTheServiceAtOnce) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  BigTradier tradier;
  BigYahoo yahoo;
  korvane::testing::ScopedTempDir dir{"korvane-stop-during-work"};
  const auto diaScenario = std::filesystem::path(dir.path) / "indicators.json";
  e2e::writeFile(diaScenario, korvane::testing::dia::scenarioText());
  struct Case {
    std::string line;
    bool dia;  // on the option-data scenario, else on the plain one with AAPL added
  };
  const Case cases[] = {
      {"maxpain DIA 301220", true},
      {"chain DIA refresh", true},
      {"financial AAPL info", false},
      {"daydumper AAPL 100000", false},
  };
  using Clock = std::chrono::steady_clock;
  // While the answer is read, and while it is digested or written on a worker.
  for (const Case& c : cases)
    for (int delayMs : {150, 450}) {
      SCOPED_TRACE(c.line + " stopped after " + std::to_string(delayMs) + " ms");
      ServiceHarness::Options o;
      o.scenario = c.dia ? diaScenario.string() : "test.json";
      o.env = yahoo.env();
      o.env.insert({{"TRADIER_KEY", "test-key"}, {"KORVANE_TRADIER_URL", tradier.server.url()}});
      ServiceHarness svc(o);
      const pid_t daemon = svc.launchDaemon();
      ASSERT_TRUE(svc.waitHealthy()) << e2e::readFile(svc.home() / "daemon.err");
      if (!c.dia) {
        ASSERT_TRUE(e2e::eventually([&] { return svc.execute("add AAPL").status == 200; }, 20));
      }
      e2e::Answer answer;
      Clock::time_point answered;
      std::thread client([&] {
        answer = svc.execute(c.line);
        answered = Clock::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      const Clock::time_point stopped = Clock::now();
      kill(daemon, SIGTERM);
      const int status = e2e::waitStatus(daemon);
      const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
      client.join();  // before any check ends the test
      const std::string said = e2e::readFile(svc.home() / "daemon.err") + e2e::readFile(svc.home() / "daemon.out");
      EXPECT_EQ(status, 128 + SIGTERM) << said.substr(0, 3000);  // its own signal, not a crash
      EXPECT_LT(stopMs, 2000);
      EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said.substr(0, 3000);
      EXPECT_EQ(said.find("runtime error"), std::string::npos) << said.substr(0, 3000);
      // Cut with the stop's answer, unless the run had ended before the stop.
      const double answeredMs = std::chrono::duration<double, std::milli>(answered - stopped).count();
      if (answer.status == 200)
        EXPECT_LT(answeredMs, 0) << "the run went on and answered 200 after the stop: " << answer.body.substr(0, 200);
      else
        EXPECT_EQ(answer.status, 503) << answer.body.substr(0, 300);
      std::printf("%-24s stopped after %3d ms: ended in %6.0f ms, answer %d\n", c.line.c_str(), delayMs, stopMs,
                  answer.status);
    }
}

// Eight dex refusals at once against a 64 MB chain once held the loop
// 100-218 ms: each lists the contracts it has no greeks for (9 MB), a
// message the error path wrote as JSON on the loop. Then 60-70 ms (150-200
// ms in the sanitizer build): the message was still put together and
// copied on the loop, and each request looked up a fixed 4096 strikes'
// greeks a turn, however long they took. The chain is read by the first
// one and kept.
TEST(LoopStallsOverHttp, EightRefusalsOfManyMegabytesAtOnceGiveTheLoopBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Rig rig(kLargestStrikes);
  ASSERT_TRUE(rig.start()) << rig.svc->last().err;
  ServiceHarness& svc = *rig.svc;
  const std::string missing = "Missing IBKR Greeks data for " + std::to_string(kLargestStrikes) + " contracts";
  const e2e::Answer first = svc.execute("dex DIA 301220");
  ASSERT_EQ(first.status, 400) << first.body.substr(0, 300);
  ASSERT_NE(messageOf(first).find(missing), std::string::npos) << first.body.substr(0, 300);
  e2e::Answer answers[8];
  Watched w;
  std::atomic<bool> done{false};
  std::thread watcher([&] { e2e::pollHealth(svc, [&] { return done.load(); }, w); });
  ASSERT_TRUE(e2e::eventually([&] { return w.healthAnswers > 3; }, 5));
  std::vector<std::thread> clients;
  for (e2e::Answer& a : answers) clients.emplace_back([&] { a = svc.execute("dex DIA 301220"); });
  for (std::thread& t : clients) t.join();
  done = true;
  watcher.join();
  for (const e2e::Answer& a : answers) {
    EXPECT_EQ(a.status, 400) << a.body.substr(0, 300);
    EXPECT_NE(messageOf(a).find(missing), std::string::npos) << a.body.substr(0, 300);
  }
  EXPECT_LT(w.worstGapMs, kBoundMs);
  std::printf("8 x dex DIA 301220: %zu bytes each, worst /health gap %.1f ms\n", answers[0].body.size(), w.worstGapMs);
  svc.stopService();
}

// dge on a 64 MB chain took a fresh service from 33 to 489 MB resident, and
// it was still 466 MB 30 s later: the memory was looked at before the worker
// let go of the chain.
TEST(MemoryOverHttp, DgeOnALargeChainGivesItsMemoryBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  Rig rig(kLargestStrikes);
  ASSERT_TRUE(rig.start()) << rig.svc->last().err;
  ServiceHarness& svc = *rig.svc;
  const long pid = *svc.pid();
  const double before = e2e::residentMb(pid);
  const e2e::Answer a = svc.execute("dge DIA 301220");
  ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
  const double rightAfter = e2e::residentMb(pid);
  const double settled = e2e::residentWithin(pid, before + 50, 30);
  EXPECT_LT(settled, before + 50) << "30 s after dge, from " << before << " MB before";
  std::printf("dge on a 64 MB chain: %.0f MB before, %.0f MB right after, %.0f MB within 30 s\n", before,
              rightAfter, settled);
  svc.stopService();
}

// Reports of 64 MB answers once held the loop 109-466 ms: a quarter of its
// time went into walking each result to choose where to write it.
TEST(LoopStallsOverHttp, YahooAnswersNearTheirBoundGiveTheLoopBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  BigYahoo yahoo(kLargestYahoo);
  ServiceHarness svc(besideYahoo(yahoo));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  struct Case {
    std::string line;
    std::string word;  // in the answer
  };
  const Case cases[] = {
      {"financial AAPL info", R"("field0123456":123456.5)"},
      {"financial AAPL statements", R"("income_quarterly":{)"},
      {"financial AAPL news", R"("title":"Story 12345")"},
  };
  for (const Case& c : cases) {
    const Watched w = watchHealth(svc, c.line);
    EXPECT_EQ(w.answer.status, 200) << c.line << ": " << w.answer.body.substr(0, 300);
    EXPECT_NE(w.answer.body.find(c.word), std::string::npos) << c.line << ": " << w.answer.body.substr(0, 300);
    EXPECT_LT(w.worstGapMs, kBoundMs) << c.line;
    std::printf("%-26s %d  %8zu bytes  run %5lld ms  worst /health gap %6.1f ms\n", c.line.c_str(),
                w.answer.status, w.answer.body.size(), runMs(w.answer), w.worstGapMs);
  }
  svc.stopService();
}

// Eight statements at once against answers near their bound once peaked at
// 3.2 GB: each answer read into values takes eight times its size, two at a
// time on the workers. Within the answers in flight, those past the bound
// are refused (503) and may be asked again.
TEST(MemoryOverHttp, EightYahooReportsAtOnceStayUnderAGigabyte) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  BigYahoo yahoo(kLargestYahoo);
  ServiceHarness svc(besideYahoo(yahoo));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const long pid = *svc.pid();
  const double before = e2e::residentMb(pid);
  const auto [answers, peakMb] = askAtOnce(svc, std::vector<std::string>(8, "financial AAPL statements"));
  int answered = 0, refused = 0;
  for (const e2e::Answer& a : answers) {
    if (a.status == 200) ++answered;
    if (a.status == 503) ++refused;
    EXPECT_TRUE(a.status == 200 || a.status == 503) << a.body.substr(0, 300);
    if (a.status == 503) {
      EXPECT_NE(a.body.find("the service's memory bound of 256 MB for answers in flight is reached; try again"),
                std::string::npos)
          << a.body.substr(0, 300);
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_LT(peakMb, 1024);
  const double settled = e2e::residentWithin(pid, before + 50, 30);
  EXPECT_LT(settled, before + 50) << "30 s after, from " << before << " MB before";
  std::printf("8 x financial AAPL statements: %d answered, %d refused; %.0f MB before, peak %.0f MB, %.0f MB settled\n",
              answered, refused, before, peakMb, settled);
  // Asked again alone, a refused one is answered.
  if (refused > 0) {
    EXPECT_EQ(svc.execute("financial AAPL statements").status, 200);
  }
  svc.stopService();
}

}  // namespace

// What one reading holds beyond what the machine holds anyway: an RSS
// margin for a loaded machine.
constexpr double kPeakMarginMb = 48;

// One 64 MB answer once peaked at 1,727-1,774 MB (info), 1,424 MB (news) and
// 856-1,017 MB (statements), 13 to 28 times its text: the reading returned a
// copy of its part while the whole parsed document lived, and copied it again
// into the report; and a 64 MB list of small objects at 865 MB, past what
// its reading was counted at. Each answer under Yahoo's bound answers 200
// alone, whatever its shape; one past it (64 MB of any shape) is refused
// before it is read, holding nothing.
TEST(MemoryOverHttp, OneLargeYahooAnswerPeaksUnderTenTimesItsText) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  constexpr size_t kPast = 64'000'000;
  BigYahoo yahoo(kLargestYahoo, {{"OFCR", answers::officersSummary(kLargestYahoo)},
                                 {"TINY", answers::tinyItemsSummary(kLargestYahoo)},
                                 {"PAIRS", answers::pairsSummary(kPast)},
                                 {"OFCRS", answers::officersSummary(kPast)},
                                 {"TINYS", answers::tinyItemsSummary(kPast)}});
  ServiceHarness svc(besideYahoo(yahoo));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const long pid = *svc.pid();
  const std::string past = "is past its bound of 16,777,216 bytes";
  struct Case {
    std::string line;
    int status;
    std::string word;  // in the answer, or in the refusal's message
    double peakMb;     // the most it may take above what it held before, the machine's margin aside
  };
  const Case cases[] = {
      {"financial AAPL info", 200, R"("field0123456":123456.5)", 10 * 15},
      {"financial AAPL news", 200, R"("title":"Story 12345")", 10 * 15},
      {"financial AAPL statements", 200, R"("income_quarterly":{)", 10 * 15},
      {"financial OFCR info", 200, R"("name":"Officer 0123456")", 20 * 15},
      {"financial TINY info", 200, R"("tiny":[100,101,102)", 30 * 15},  // 29 times its text
      {"financial PAIRS info", 400, past, 0},
      {"financial OFCRS info", 400, past, 0},
      {"financial TINYS info", 400, past, 0},
  };
  for (const Case& c : cases) {
    const double before = e2e::residentWithin(pid, 100, 30);
    e2e::Answer a;
    double peakMb = 0;
    {
      e2e::PeakResident peak(pid);
      a = svc.execute(c.line);
      peakMb = peak.stop();
    }
    EXPECT_EQ(a.status, c.status) << c.line << ": " << a.body.substr(0, 300);
    const std::string said = c.status == 200 ? a.body : messageOf(a);
    EXPECT_NE(said.find(c.word), std::string::npos) << c.line << ": " << a.body.substr(0, 300);
    EXPECT_LT(peakMb, before + c.peakMb + kPeakMarginMb) << c.line;
    std::printf("%-26s %d  %9zu bytes  %.0f MB before, peak %.0f MB\n", c.line.c_str(), a.status, a.body.size(),
                before, peakMb);
  }
  svc.stopService();
}

// A clear answer to one of many large requests at once: its result, or a
// refusal past the memory bound that invites another try only when no line
// of it started (503), and after one did names how many ran without that
// invitation (400): a line that started may have acted.
void expectAnsweredOrRefused(const e2e::Answer& a, const std::string& line) {
  const std::string bound = "the service's memory bound of 256 MB for answers in flight is reached";
  if (a.status == 200) return;
  if (a.status == 503) {
    EXPECT_NE(a.body.find(bound + "; try again"), std::string::npos) << line << ": " << a.body.substr(0, 300);
    EXPECT_EQ(a.body.find("command line"), std::string::npos) << line << ": " << a.body.substr(0, 300);
    return;
  }
  EXPECT_EQ(a.status, 400) << line << ": " << a.body.substr(0, 300);
  const std::string message = messageOf(a);
  EXPECT_NE(message.find(bound), std::string::npos) << line << ": " << message.substr(0, 300);
  EXPECT_NE(message.find(" ran, and what "), std::string::npos) << line << ": " << message.substr(0, 300);
  EXPECT_EQ(message.find("try again"), std::string::npos) << line << ": " << message.substr(0, 300);
}

// Three expansions of a set and two 64 MB readings at once were refused 503
// "...; try again (3 command lines ran, and what they did stands)": a client
// that retries a 503, as HTTP clients do, would run the set (or an order)
// again. Past the bound after a line started, the answer is the command's
// error.
TEST(MemoryOverHttp, ARefusalAfterLinesRanInvitesNoSecondRun) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  BigYahoo yahoo(kLargestYahoo);
  ServiceHarness svc(besideYahoo(yahoo));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const std::string line = "expand {set,financial,financial} AAPL info";
  const std::vector<e2e::Answer> answers = askAtOnce(svc, {line, line, line}).answers;
  int refused = 0;
  for (const e2e::Answer& a : answers) {
    EXPECT_NE(a.status, 503) << a.body.substr(0, 300);
    expectAnsweredOrRefused(a, line);
    if (a.status != 200) ++refused;
    std::printf("%s: %d %s\n", line.c_str(), a.status, a.status == 200 ? "" : messageOf(a).substr(0, 200).c_str());
  }
  EXPECT_GT(refused, 0);
  svc.stopService();
}

// Sixteen large requests at once, of every kind: outside readings alone and
// in expansions, expansions of large lines, answers of 62 MB. The memory
// bound once counted a reading at 3 times its text (it took 13 to 28) and a
// large line's result, kept as values, at its text's size (values take 8 to
// 10 times it).
TEST(MemoryOverHttp, SixteenLargeRequestsOfEveryKindAtOnceStayUnderAGigabyte) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  BigYahoo yahoo(kLargestYahoo);
  ServiceHarness svc(besideYahoo(yahoo));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const long pid = *svc.pid();
  const std::vector<std::string> lines = {
      "financial AAPL info",
      "financial AAPL news",
      "financial AAPL statements",
      "financial AAPL info",
      "financial AAPL news",
      "financial AAPL statements",
      "expand financial AAPL {info,news}",
      "expand financial AAPL {news,statements}",
      // A line's result of 31 MB, kept for the answer.
      "expand {financial,rid} AAPL info",
      "expand {rid,financial} AAPL news",
      "expand meta all {1..3100}",
      "expand meta all {1..3100}",
      "expand meta all {1..3100}",
      "expand meta all {1..3100}",
      "expand meta all {1..1550}",
      "expand meta all {1..1550}",
  };
  const double before = e2e::residentMb(pid);
  const auto [answers, peakMb] = askAtOnce(svc, lines);
  int answered = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    expectAnsweredOrRefused(answers[i], lines[i]);
    if (answers[i].status == 200) ++answered;
  }
  EXPECT_GT(answered, 0);
  EXPECT_LT(peakMb, 1024 + kPeakMarginMb);
  std::printf("16 large requests at once: %d answered, the rest refused; %.0f MB before, peak %.0f MB\n", answered,
              before, peakMb);
  svc.stopService();
}
