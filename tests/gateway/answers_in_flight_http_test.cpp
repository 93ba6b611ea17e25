// Large answers over HTTP against the program: a stop ends the service
// within 2 s whatever its clients do (an answer nobody reads, a request body
// that never ends).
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

// A connection to the service whose receive buffer holds 4 KB, or -1.
int smallReader(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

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

}  // namespace
