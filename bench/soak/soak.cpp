// korvane-soak: the daemon's resident memory over a long run of commands.
//
// Starts the fake gateway program with a scenario and `korvane _daemon`
// against it in a scratch directory, waits until the broker is connected,
// then posts {"cmd":"rid"} over a few keep-alive connections, sampling the
// daemon's VmRSS after every block of requests. Prints the curve and the
// growth after the first block; exits 1 when that growth is over the target
// or a request failed.
//
//   korvane-soak [--requests 1000000] [--every 100000] [--connections 8]
//                [--target-kb 2048] [--build DIR] [--keep]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

using namespace benchrig;

int main(int argc, char** argv) {
  long requests = 1000000, every = 100000, targetKb = 2048;
  int connections = 8;
  fs::path build = KORVANE_BINARY_DIR;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--requests") requests = std::atol(next().c_str());
    else if (a == "--every") every = std::atol(next().c_str());
    else if (a == "--connections") connections = std::atoi(next().c_str());
    else if (a == "--target-kb") targetKb = std::atol(next().c_str());
    else if (a == "--build") build = next();
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: korvane-soak [--requests N] [--every N] [--connections N] [--target-kb N] "
                           "[--build DIR] [--keep]\n");
      return 2;
    }
  }
  if (requests <= 0 || every <= 0 || connections <= 0) return 2;

  char tmpl[] = "/tmp/korvane-soak-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path work = tmpl;
  FakeGateway gw = startFakeGateway(
      build, fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios/test.json", work / "fake-gateway.out");
  const std::string& brokerPort = gw.port;
  const uint16_t port = freePort();
  fs::create_directories(work / "home");
  pid_t daemon = brokerPort.empty() ? -1
                                    : launch(build / "src/entry/korvane", {"_daemon"},
                                             daemonEnv(work, port, brokerPort), work / "daemon.out", -1);

  int status = 1;
  if (!connected(daemon, port)) {
    std::fprintf(stderr, "korvane-soak: the daemon did not come up; see %s\n", work.c_str());
  } else {
    const std::string body = "{\"cmd\":\"rid\"}";
    const std::string request = "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<Connection> conns(static_cast<size_t>(connections));
    for (auto& c : conns) c.port = port;
    std::atomic<long> failures{0};
    std::printf("%12s %12s %12s %10s\n", "requests", "rss_kb", "growth_kb", "req/s");
    std::printf("%12d %12ld %12s %10s\n", 0, rssKb(daemon), "-", "-");
    long done = 0, firstBlockKb = -1, lastKb = -1;
    while (done < requests) {
      const long block = std::min(every, requests - done);
      std::atomic<long> left{block};
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<std::thread> workers;
      for (auto& c : conns)
        workers.emplace_back([&, conn = &c] {
          while (left.fetch_sub(1) > 0) {
            std::string a = conn->ask(request);
            if (a.rfind("HTTP/1.1 200", 0) != 0 || a.find("\"success\":true") == std::string::npos) ++failures;
          }
        });
      for (auto& w : workers) w.join();
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      done += block;
      lastKb = rssKb(daemon);
      if (firstBlockKb < 0) firstBlockKb = lastKb;
      std::printf("%12ld %12ld %12ld %10.0f\n", done, lastKb, lastKb - firstBlockKb, block / secs);
      std::fflush(stdout);
    }
    const long growth = lastKb - firstBlockKb;
    std::printf("growth after the first %ld requests: %ld kB (target under %ld kB): %s; failed requests: %ld\n",
                every, growth, targetKb, growth < targetKb ? "ok" : "OVER", failures.load());
    status = growth < targetKb && failures == 0 ? 0 : 1;
  }
  if (daemon > 0) {
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
  }
  gw.stop();
  std::error_code ec;
  if (!keep && status == 0) fs::remove_all(work, ec);
  else std::fprintf(stderr, "korvane-soak: logs kept in %s\n", work.c_str());
  return status;
}
