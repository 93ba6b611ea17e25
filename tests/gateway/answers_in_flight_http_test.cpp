// Large answers over HTTP against the program: a stop ends the service
// within 2 s whatever its clients do (an answer nobody reads, a request body
// that never ends); answers near the answer bound cost a small multiple of
// their size, all of them together are held to one memory bound, past which
// a request is refused, and an answer nobody reads is dropped; a refusal
// after lines ran says so.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "support/health_watch.h"
#include "support/resident_memory.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build runs every turn a few times slower.
constexpr double kSlower = 3;
#else
constexpr double kSlower = 1;
#endif

// A connection to the service whose receive buffer holds 4 KB, or -1. Its
// reads wait as long as a test may.
int smallReader(uint16_t port) { return e2e::connectLoopback(port, 600, 4096); }

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The head of an execute request whose body is `bodyBytes` long.
std::string executeHead(size_t bodyBytes) {
  return "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(bodyBytes) + "\r\n\r\n";
}

std::string executeBody(const std::string& cmd) { return "{\"cmd\":" + e2e::quoted(cmd) + "}"; }

// Whether the answer's first bytes have reached the client on `fd` (left
// unread).
bool answerBegun(int fd) {
  char b;
  return ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// The exit status of `pid` once it ends within `seconds`, none when it is
// still running then.
std::optional<int> endsWithin(pid_t pid, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// The service's plain run logs so far (their colour copies left out).
std::string appLogs(const ServiceHarness& svc) {
  std::string all;
  std::error_code ec;
  const std::filesystem::path dir = svc.dataDir() / "runlogs";
  if (!std::filesystem::exists(dir, ec)) return all;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir, ec))
    if (f.is_regular_file(ec) && f.path().filename().string().ends_with("-app.log")) all += e2e::readFile(f.path());
  return all;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A client that left a 20 MB answer unread on a 4 KB receive buffer, or one
// that sent half a request body, once kept the stopped service waiting
// until `korvane stop` killed it after 10 s (its run log lines and store
// writes lost). Now the service ends by its own signal within 2 s.
TEST(AnswersInFlightOverHttp, AStopEndsTheServiceWhateverItsClientsDo) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  struct Case {
    const char* what;
    int clients;
    std::string bytes;  // what each sends, and never reads an answer
    bool answered;      // the service answered before the stop
  };
  const std::string unread = executeBody("expand meta all {1..1000}");
  const std::string halfBody = executeBody("rid");
  const Case cases[] = {
      {"a 20 MB answer unread", 1, executeHead(unread.size()) + unread, true},
      {"three 20 MB answers unread", 3, executeHead(unread.size()) + unread, true},
      {"half a request body", 1, executeHead(halfBody.size() * 2) + halfBody, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceHarness svc;
    const pid_t daemon = svc.launchDaemon();
    ASSERT_TRUE(svc.waitHealthy()) << e2e::readFile(svc.home() / "daemon.err");
    std::vector<int> clients;
    for (int i = 0; i < c.clients; ++i) {
      clients.push_back(smallReader(svc.httpPort()));
      ASSERT_GE(clients.back(), 0);
      ASSERT_TRUE(sendAll(clients.back(), c.bytes));
    }
    if (c.answered) {
      for (int fd : clients) ASSERT_TRUE(e2e::eventually([&] { return answerBegun(fd); }, 60 * kSlower));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answers meet the full buffers
    const auto stopped = Clock::now();
    kill(daemon, SIGTERM);
    const std::optional<int> status = endsWithin(daemon, 5);
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
    for (int fd : clients) close(fd);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after the stop";
    EXPECT_EQ(*status, 128 + SIGTERM);  // its own signal, not a crash
    EXPECT_LT(stopMs, 2000);
    std::printf("%-28s ended %6.0f ms after the stop\n", c.what, stopMs);
  }
}

std::string messageOf(const e2e::Answer& a) {
  const boost::json::value* m = a.json.is_object() ? a.json.as_object().if_contains("error") : nullptr;
  if (!m || !m->is_object() || !m->as_object().if_contains("message")) return "";
  const boost::json::value& text = m->as_object().at("message");
  return text.is_string() ? std::string(text.as_string()) : boost::json::serialize(text);
}

std::string detailOf(const e2e::Answer& a) {
  const boost::json::value* d = a.json.is_object() ? a.json.as_object().if_contains("detail") : nullptr;
  return d && d->is_string() ? std::string(d->as_string()) : "";
}

// Some 62 MB of answer: each line's is 20 KB.
const std::string kNearTheBound = "expand meta all {1..3100}";

// Four answers of 62 MB at once once peaked at 2.7 GB resident, ten times
// their size, and held the loop 434 ms.
TEST(AnswersInFlightOverHttp, FourAnswersNearTheBoundAtOnceStayUnderAGigabyte) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const long pid = *svc.pid();
  const double before = e2e::residentMb(pid);
  e2e::Answer answers[4];
  e2e::Watched health;
  std::atomic<bool> done{false};
  double peakMb = 0;
  {
    e2e::PeakResident peak(pid);
    std::thread watcher([&] { e2e::pollHealth(svc, [&] { return done.load(); }, health); });
    std::vector<std::thread> clients;
    for (e2e::Answer& a : answers) clients.emplace_back([&] { a = svc.execute(kNearTheBound); });
    for (std::thread& t : clients) t.join();
    done = true;
    watcher.join();
    peakMb = peak.stop();
  }
  const double rightAfter = e2e::residentMb(pid);
  for (const e2e::Answer& a : answers) {
    EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
    EXPECT_GT(a.body.size(), 62'000'000u);
  }
  EXPECT_LT(peakMb, 1024) << "four answers of 62 MB";
  const double settled = e2e::residentWithin(pid, before + 50, 30);
  EXPECT_LT(settled, before + 50) << "30 s after, from " << before << " MB before";
  EXPECT_LT(health.worstGapMs, 200);
  std::printf("4 x %zu bytes: %.0f MB before, peak %.0f MB, %.0f MB right after, %.0f MB settled; "
              "worst /health gap %.1f ms\n",
              answers[0].body.size(), before, peakMb, rightAfter, settled, health.worstGapMs);
  svc.stopService();
}

// Four unread answers of 66 MB hold the service's memory bound: a request
// whose answer needs more is refused (503, as a stop refuses a request it
// cut; once answered 200 whatever memory it took), lines that ran say so,
// small answers still go out; 10 s later the unread answers are dropped
// with their connections and the same request is answered.
TEST(AnswersInFlightOverHttp, PastTheMemoryBoundRequestsAreRefusedUntilUnreadAnswersAreDropped) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a quarter of a GB of answers takes the sanitizer build several GB";
#endif
  ServiceHarness::Options o;
  o.scenario = "utilities.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(e2e::eventually([&] { return svc.execute("add AAPL").status == 200; }, 20));
  const std::string kline = "kline AAPL 2000-01-01 2026-12-28 1h";  // 16 MB
  // Four answers of 63.5 MiB: the bound's 256 MiB but two.
  const std::string body = executeBody("expand meta all {1..3300}");
  std::vector<int> unread;
  for (int i = 0; i < 4; ++i) {
    unread.push_back(smallReader(svc.httpPort()));
    ASSERT_GE(unread.back(), 0);
    ASSERT_TRUE(sendAll(unread.back(), executeHead(body.size()) + body));
  }
  for (int fd : unread) ASSERT_TRUE(e2e::eventually([&] { return answerBegun(fd); }, 60));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answers meet the full buffers
  const auto held = Clock::now();

  const e2e::Answer refused = svc.execute(kline);
  EXPECT_EQ(refused.status, 503) << refused.body.substr(0, 300);
  EXPECT_EQ(detailOf(refused), "the service's memory bound of 256 MB for answers in flight is reached; try again");
  const e2e::Answer lines = svc.execute("expand meta all {1..1000}");
  EXPECT_EQ(lines.status, 400) << lines.body.substr(0, 300);
  EXPECT_NE(messageOf(lines).find("[expand] the service's memory bound of 256 MB for answers in flight is reached"),
            std::string::npos)
      << messageOf(lines);
  EXPECT_NE(messageOf(lines).find(" command lines ran, and what they did stands)"), std::string::npos)
      << messageOf(lines);
  EXPECT_EQ(svc.execute("rid").status, 200);

  ASSERT_TRUE(e2e::eventually(
      [&] { return count(appLogs(svc), "took less than 64 KB of it in 10 s") == 4; }, 30));
  const double droppedAfter = std::chrono::duration<double>(Clock::now() - held).count();
  EXPECT_GT(droppedAfter, 9);
  const e2e::Answer answered = svc.execute(kline);
  EXPECT_EQ(answered.status, 200) << answered.body.substr(0, 300);
  for (int fd : unread) {
    char b[4096];
    ssize_t n = 0;
    size_t got = 0;
    while ((n = ::recv(fd, b, sizeof b, 0)) > 0) got += static_cast<size_t>(n);
    EXPECT_LT(got, size_t{60} << 20) << "the connection closed with its answer cut";
    close(fd);
  }
  std::printf("refused %d and %d while 4 answers were unread; dropped %.1f s later, then %d\n", refused.status,
              lines.status, droppedAfter, answered.status);
  svc.stopService();
}

// A refusal past the answer bound once said nothing of the lines that ran
// before it; in an expansion of buys those orders stand at the broker.
TEST(AnswersInFlightOverHttp, ARefusalPastTheAnswerBoundNamesTheLinesThatRan) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const e2e::Answer a = svc.execute("expand meta all {1..3500}");
  EXPECT_EQ(a.status, 400) << a.body.substr(0, 300);
  const std::string message = messageOf(a);
  EXPECT_TRUE(message.starts_with("[expand] the answer grows past the limit of 64 MB (67108864 bytes) one answer may "
                                  "hold: "))
      << message;
  EXPECT_TRUE(message.ends_with(" command lines ran, and what they did stands")) << message;
  svc.stopService();
}

}  // namespace
