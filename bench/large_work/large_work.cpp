// korvane-large-work: the daemon's resident memory under large work, beside
// an idle control daemon.
//
// Starts the fake gateway program, two daemons against it (one measured, one
// left idle as the control) and a stand-in for Yahoo on a thread of its own
// whose quote summaries take three shapes: flat pairs (AAPL), a list of
// small objects (OFCR, the company's officers) and a list of tiny items
// (TINY: short numbers; DIGITS: single digits), each of 15 MB, and of 64 MB
// under PAIRS64, OFCR64 and TINY64. Then:
//   1. one request of each shape alone: its status and peak;
//   2. 16, then 32, requests of a mix at once (readings alone and in
//      expansions, 62 MB answers of `expand meta all {1..3100}`), then of
//      that large line alone: the peak;
//   3. 96 of that line whose clients go at once (each runs its lines to the
//      end): the peak;
// and after each, the resident memory 10 s after the last answer.
//
//   korvane-large-work [--build DIR] [--port P] [--gateway-port G] [--keep]
// The daemons listen on P and P+1, the stand-in on P+2 (free ports when P is
// not given); their fake gateways on G and G+1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../lib/daemon_rig.h"
#include "answers/yahoo_answers.h"

namespace fs = std::filesystem;
using namespace benchrig;
using namespace answers;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kUnder = size_t{15} << 20;  // under Yahoo's bound of 16 MiB
constexpr size_t kPast = 64'000'000;

// The stand-in: one thread a connection, one answer a connection.
struct StandIn {
  std::map<std::string, std::string> summaries;
  std::string stream;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  bool start(uint16_t port) {
    summaries = {{"AAPL", pairsSummary(kUnder)},
                 {"OFCR", officersSummary(kUnder)},
                 {"TINY", tinyItemsSummary(kUnder)},
                 {"DIGITS", tinyItemsSummary(kUnder, true)},
                 {"PAIRS64", pairsSummary(kPast)},
                 {"OFCR64", officersSummary(kPast)},
                 {"TINY64", tinyItemsSummary(kPast)}};
    stream = newsStream(kUnder);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 512) != 0) return false;
    acceptor = std::thread([this] {
      while (!stopping) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([this, fd] { serve(fd); }).detach();
      }
    });
    return true;
  }
  void serve(int fd) {
    std::string in;
    char buf[8192];
    size_t end = std::string::npos;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        close(fd);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    const std::string target = in.substr(in.find(' ') + 1, in.find(' ', in.find(' ') + 1) - in.find(' ') - 1);
    size_t length = 0;
    if (const size_t cl = in.find("Content-Length: "); cl != std::string::npos && cl < end)
      length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
    while (in.size() < end + 4 + length) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    int status = 200;
    std::string extra;
    static const std::string crumb = "crumb1", none = "{}";
    const std::string* body = &none;
    if (target.starts_with("/cookie")) {
      status = 404;
      extra = "Set-Cookie: A3=d=1; Path=/\r\n";
    } else if (target.starts_with("/v1/test/getcrumb")) {
      body = &crumb;
    } else if (target.starts_with("/v10/finance/quoteSummary/")) {
      const auto own = summaries.find(target.substr(26, target.find('?') - 26));
      if (own != summaries.end()) body = &own->second;
      else status = 404;
    } else if (target.starts_with("/xhr/ncp")) {
      body = &stream;
    } else {
      status = 404;
    }
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: application/json\r\n" +
                             extra + "Content-Length: " + std::to_string(body->size()) +
                             "\r\nConnection: close\r\n\r\n";
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
      for (size_t at = 0; at < body->size();) {
        const ssize_t n = send(fd, body->data() + at, std::min<size_t>(body->size() - at, 1 << 20), MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
    }
    close(fd);
  }
  void stop() {
    stopping = true;
    if (listener >= 0) shutdown(listener, SHUT_RDWR), close(listener);
    if (acceptor.joinable()) acceptor.join();
  }
};

std::string request(const std::string& line) {
  const std::string body = "{\"cmd\":\"" + line + "\"}";
  return "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An answer's status, 0 when none came.
int statusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

double mb(long kb) { return kb / 1024.0; }

// The daemon's peak resident memory while `work` runs, sampled every 2 ms.
template <class Work>
double peakWhile(pid_t pid, Work work) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{rssKb(pid)};
  std::thread sampler([&] {
    while (!done) {
      const long now = rssKb(pid);
      if (now > peak) peak = now;
      usleep(2000);
    }
  });
  work();
  done = true;
  sampler.join();
  return mb(peak);
}

struct Daemon {
  pid_t pid = -1;
  uint16_t port = 0;
};

Daemon startDaemon(const fs::path& build, const fs::path& work, const std::string& name, uint16_t port,
                   const std::string& brokerPort, int clientId, uint16_t standIn) {
  const std::string yahoo = "http://127.0.0.1:" + std::to_string(standIn);
  std::map<std::string, std::string> env = daemonEnv(work / name, port, brokerPort, clientId);
  env["KORVANE_YAHOO_COOKIE_URL"] = yahoo + "/cookie";
  env["KORVANE_YAHOO_QUERY_URL"] = yahoo;
  env["KORVANE_YAHOO_NEWS_URL"] = yahoo;
  fs::create_directories(work / name / "home");
  Daemon d{launch(build / "src/entry/korvane", {"_daemon"}, env, work / (name + ".out"), -1), port};
  if (!connected(d.pid, port)) d.pid = -1;
  return d;
}

// Each line asked at once, each by a client of its own: the statuses.
std::vector<int> askAtOnce(uint16_t port, const std::vector<std::string>& lines) {
  std::vector<int> statuses(lines.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < lines.size(); ++i)
    clients.emplace_back([&, i] {
      Connection c{.port = port};
      statuses[i] = statusOf(c.ask(request(lines[i])));
    });
  for (auto& t : clients) t.join();
  return statuses;
}

std::string counted(const std::vector<int>& statuses) {
  std::map<int, int> by;
  for (int s : statuses) ++by[s];
  std::string out;
  for (auto [s, n] : by) out += (out.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(s);
  return out;
}

const std::vector<std::string> kMix = {
    "financial AAPL info",
    "financial OFCR info",
    "financial TINY info",
    "financial AAPL news",
    "expand financial {AAPL,OFCR} info",
    "expand {financial,rid} TINY info",
    "expand meta all {1..3100}",
    "expand meta all {1..1550}",
};

// Large lines alone: each a 62 MB answer.
const std::vector<std::string> kLines = {"expand meta all {1..3100}"};

std::vector<std::string> mixOf(const std::vector<std::string>& mix, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(mix[i % mix.size()]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path build = KORVANE_BINARY_DIR;
  bool keep = false;
  int basePort = 0;
  std::string gatewayPort = "0";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--build") build = next();
    else if (a == "--port") basePort = std::atoi(next().c_str());
    else if (a == "--gateway-port") gatewayPort = next();
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: korvane-large-work [--build DIR] [--port P] [--gateway-port G] [--keep]\n");
      return 2;
    }
  }
  char tmpl[] = "/tmp/korvane-large-work-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path work = tmpl;
  const uint16_t port = basePort ? static_cast<uint16_t>(basePort) : freePort();
  const uint16_t controlPort = basePort ? static_cast<uint16_t>(basePort + 1) : freePort();
  const uint16_t standInPort = basePort ? static_cast<uint16_t>(basePort + 2) : freePort();
  StandIn standIn;
  if (!standIn.start(standInPort)) {
    std::fprintf(stderr, "korvane-large-work: the stand-in could not listen on %u\n", standInPort);
    return 1;
  }
  const fs::path scenario = fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios/test.json";
  FakeGateway gw = startFakeGateway(build, scenario, work / "fake-gateway.out", gatewayPort);
  FakeGateway controlGw = startFakeGateway(build, scenario, work / "control-gateway.out",
                                           gatewayPort == "0" ? "0" : std::to_string(std::atoi(gatewayPort.c_str()) + 1));
  const Daemon daemon = startDaemon(build, work, "measured", port, gw.port, 0, standInPort);
  const Daemon control = startDaemon(build, work, "control", controlPort, controlGw.port, 0, standInPort);
  int status = 1;
  if (daemon.pid <= 0 || control.pid <= 0) {
    std::fprintf(stderr, "korvane-large-work: a daemon did not come up; see %s\n", work.c_str());
  } else {
    status = 0;
    auto settled = [&](const char* after) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const double rss = mb(rssKb(daemon.pid));
      std::printf("  10 s after %s: %.0f MiB resident (control %.0f MiB)%s\n", after, rss, mb(rssKb(control.pid)),
                  rss < 150 ? "" : "  OVER 150 MiB");
      if (rss >= 150) status = 1;
      std::fflush(stdout);
    };
    std::printf("start: %.0f MiB resident (control %.0f MiB)\n", mb(rssKb(daemon.pid)), mb(rssKb(control.pid)));
    std::printf("1. one answer alone, each shape:\n");
    for (const char* line : {"financial AAPL info", "financial OFCR info", "financial TINY info",
                             "financial DIGITS info", "financial PAIRS64 info", "financial OFCR64 info",
                             "financial TINY64 info"}) {
      // What the one before left is given back first.
      for (int i = 0; i < 100 && rssKb(daemon.pid) > 64 * 1024; ++i) usleep(100000);
      const double before = mb(rssKb(daemon.pid));
      int got = 0;
      const double peak = peakWhile(daemon.pid, [&] {
        Connection c{.port = port};
        got = statusOf(c.ask(request(line)));
      });
      std::printf("  %-24s %d  %3.0f MiB before, peak %4.0f MiB%s\n", line, got, before, peak,
                  peak < 640 ? "" : "  OVER 640 MiB");
      if (peak >= 640) status = 1;
      std::fflush(stdout);
    }
    settled("the last of them");
    for (const auto& [name, mix] : {std::pair{"readings and lines", kMix}, std::pair{"large lines", kLines}})
      for (size_t n : {16, 32}) {
        std::vector<int> statuses;
        const double peak = peakWhile(daemon.pid, [&] { statuses = askAtOnce(port, mixOf(mix, n)); });
        std::printf("2. %zu of the %s at once: %s; peak %.0f MiB (control %.0f MiB)%s\n", n, name,
                    counted(statuses).c_str(), peak, mb(rssKb(control.pid)), peak < 1024 ? "" : "  OVER 1 GiB");
        if (peak >= 1024) status = 1;
        settled("them");
      }
    // Abandoned: each client sends its request and goes.
    const double peak = peakWhile(daemon.pid, [&] {
      std::vector<int> fds;
      for (const std::string& line : mixOf(kLines, 96)) {
        const int fd = connectTo(port);
        if (fd < 0) continue;
        const std::string r = request(line);
        if (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) > 0) fds.push_back(fd);
        else close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (int fd : fds) close(fd);
      // The runs go on to their end: until the memory has not risen for
      // 10 s (3 minutes at most).
      long last = rssKb(daemon.pid);
      auto quietSince = Clock::now();
      const auto began = Clock::now();
      while (Clock::now() - quietSince < std::chrono::seconds(10) && Clock::now() - began < std::chrono::seconds(180)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = rssKb(daemon.pid);
        if (now > last) quietSince = Clock::now();
        last = now;
      }
    });
    std::printf("3. 96 large lines abandoned: peak %.0f MiB (control %.0f MiB)%s\n", peak, mb(rssKb(control.pid)),
                peak < 1024 ? "" : "  OVER 1 GiB");
    if (peak >= 1024) status = 1;
    settled("their end");
  }
  for (const Daemon& d : {daemon, control})
    if (d.pid > 0) {
      kill(d.pid, SIGTERM);
      waitpid(d.pid, nullptr, 0);
    }
  gw.stop();
  controlGw.stop();
  standIn.stop();
  std::error_code ec;
  if (!keep && status == 0) fs::remove_all(work, ec);
  else std::fprintf(stderr, "korvane-large-work: logs kept in %s\n", work.c_str());
  return status;
}
