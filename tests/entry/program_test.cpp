// The built `korvane` program end to end: start hands its settings over to
// a detached daemon that serves, stop ends it; the daemon's bind failure and
// SIGINT path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <map>

#include "entry/home_fixture.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const fs::path kProgram = fs::path(KORVANE_BINARY_DIR) / "src/entry/korvane";

struct Result {
  int status = -1;
  std::string out, err;
};

// Starts the program with the environment `env` added; its output goes to files.
pid_t launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const fs::path& out, const fs::path& err) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{kProgram.string().data()};
    std::string prog = kProgram.string();
    argv[0] = prog.data();
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

Result finish(pid_t pid, const fs::path& out, const fs::path& err) {
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), entrytest::readFile(out), entrytest::readFile(err)};
}

// The simulated broker the daemon connects to before it serves: the fake
// gateway program on a free port with the test scenario (account DU1234567).
struct FakeBroker {
  pid_t pid = -1;
  std::string port;
  FakeBroker() {
    const fs::path exe = fs::path(KORVANE_BINARY_DIR) / "tools/fake-gateway/korvane-fake-gateway";
    const fs::path scenario = fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios/test.json";
    const fs::path out = entrytest::home() / "broker.txt";
    pid = fork();
    if (pid == 0) {
      freopen(out.c_str(), "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(exe.c_str(), exe.c_str(), "--port", "0", "--scenario", scenario.c_str(), "--quiet", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500 && port.empty(); ++i) {
      std::string text = entrytest::readFile(out);
      auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos) {
        auto end = text.find('\n', at);
        if (end != std::string::npos) port = text.substr(at + 23, end - at - 23);
      }
      if (port.empty()) usleep(10000);
    }
  }
  ~FakeBroker() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

constexpr const char* kAccount = "DU1234567";

Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  fs::path out = entrytest::home() / "out.txt", err = entrytest::home() / "err.txt";
  return finish(launch(args, env, out, err), out, err);
}

uint16_t freePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// One GET on a fresh connection; empty when nothing answers.
std::string get(uint16_t port, const std::string& path) {
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    asio::write(s, asio::buffer(req));
    std::string text;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(text), ec);
    return text;
  } catch (const std::exception&) {
    return "";
  }
}

std::map<std::string, std::string> environOf(long pid) {
  std::string all = entrytest::readFile("/proc/" + std::to_string(pid) + "/environ");
  std::map<std::string, std::string> env;
  size_t i = 0;
  while (i < all.size()) {
    size_t e = all.find('\0', i);
    std::string kv = all.substr(i, e - i);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    i = e + 1;
  }
  return env;
}

}  // namespace

TEST(KorvaneProgram, StartHandsOverAndServesThenStopEndsIt) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built";
  FakeBroker broker;
  ASSERT_FALSE(broker.port.empty()) << "the fake gateway did not start";
  const uint16_t port = freePort();
  entrytest::writeFile(".env", "KORVANE_REFRESH=2\nKORVANE_FROM_FILE=yes\n");
  Result r = run({"start", "--port", std::to_string(port), "--client-id", "3", "--ibkr-port", broker.port},
                 {{"KORVANE_IBKR_ACCOUNT_ID", kAccount}, {"KORVANE_IBKR_HOST", "elsewhere"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path pidFile = entrytest::home() / ".korvane/korvane.pid";
  const long pid = std::stol(entrytest::readFile(pidFile));
  EXPECT_EQ(r.out, "Korvane Gateway starting in background (PID: " + std::to_string(pid) + ")\n");
  auto env = environOf(pid);
  const std::map<std::string, std::string> expected = {
      {"KORVANE_IBKR_ACCOUNT_ID", kAccount}, {"_KORVANE_GATEWAY_HOST", "127.0.0.1"},
      {"_KORVANE_GATEWAY_PORT", std::to_string(port)}, {"_KORVANE_IBKR_HOST", "127.0.0.1"},
      {"_KORVANE_IBKR_PORT", broker.port}, {"_KORVANE_REFRESH", "2.0"}, {"_KORVANE_CLIENT_ID", "3"},
      {"KORVANE_FROM_FILE", "yes"}};
  for (const auto& [k, v] : expected) EXPECT_EQ(env[k], v) << k;
  EXPECT_EQ(getsid(static_cast<pid_t>(pid)), pid);  // leads a session of its own
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  std::string health;
  for (int i = 0; i < 1000 && health.find("200 OK") == std::string::npos; ++i) {
    health = get(port, "/health");
    if (health.empty()) usleep(10000);
  }
  // The daemon serves once the session has connected to the broker.
  EXPECT_NE(health.find(R"({"status":"ok","ib_connected":true,"account_id":"DU1234567"})"), std::string::npos)
      << health;
  Result again = run({"start"}, {{"KORVANE_IBKR_ACCOUNT_ID", kAccount}});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Korvane Gateway is already running (PID: " + std::to_string(pid) + ")"),
            std::string::npos);
  Result stopped = run({"stop"});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.out, "Korvane Gateway stopping (PID: " + std::to_string(pid) + ")...\nKorvane Gateway stopped\n");
  EXPECT_FALSE(fs::exists(pidFile));
  fs::remove(".env");
}

TEST(KorvaneProgram, DaemonBindFailureAndInterrupt) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built";
  FakeBroker broker;
  ASSERT_FALSE(broker.port.empty()) << "the fake gateway did not start";
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string takenPort = std::to_string(taken.local_endpoint().port());
  std::map<std::string, std::string> env = {
      {"KORVANE_IBKR_ACCOUNT_ID", kAccount}, {"_KORVANE_GATEWAY_HOST", "127.0.0.1"},
      {"_KORVANE_GATEWAY_PORT", takenPort},  {"_KORVANE_IBKR_HOST", "127.0.0.1"},
      {"_KORVANE_IBKR_PORT", broker.port},   {"_KORVANE_REFRESH", "3"},
      {"_KORVANE_CLIENT_ID", "0"}};
  Result r = run({"_daemon"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Starting Korvane Gateway on http://127.0.0.1:" + takenPort +
                       ", connecting to IBKR at 127.0.0.1:" + broker.port),
            std::string::npos)
      << r.err;
  // Once the session has set up its run logs, its console lines may go to either stream.
  EXPECT_NE((r.out + r.err).find("Korvane Gateway stopped"), std::string::npos) << r.out << r.err;

  const uint16_t port = freePort();
  env["_KORVANE_GATEWAY_PORT"] = std::to_string(port);
  fs::path out = entrytest::home() / "o2.txt", err = entrytest::home() / "e2.txt";
  pid_t pid = launch({"_daemon"}, env, out, err);
  for (int i = 0; i < 1000 && get(port, "/").empty(); ++i) usleep(10000);
  kill(pid, SIGINT);
  Result ended = finish(pid, out, err);
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE((ended.out + ended.err).find("Korvane Gateway stopped"), std::string::npos) << ended.out << ended.err;

  pid = launch({"_daemon"}, env, out, err);
  for (int i = 0; i < 1000 && get(port, "/").empty(); ++i) usleep(10000);
  kill(pid, SIGTERM);
  ended = finish(pid, out, err);
  EXPECT_EQ(ended.status, 128 + SIGTERM);  // ends by the signal, without the closing line
  EXPECT_EQ((ended.out + ended.err).find("Korvane Gateway stopped"), std::string::npos) << ended.out << ended.err;
}
