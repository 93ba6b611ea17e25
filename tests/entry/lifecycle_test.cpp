// The service's life as a user drives it with the built `korvane` program
// against the fake gateway program: start, status, a command over HTTP, the
// broker dropping the connection and the session reconnecting, stop; a daemon
// killed with SIGKILL leaving a stale record, start again, restart.
//
// `status` and `restart` use the fixed addresses 127.0.0.1:18080 (HTTP) and
// 127.0.0.1:4001 (broker), so each test program moves into a network
// namespace of its own, where those ports belong to it alone; without the
// right to do so it uses the machine's loopback when both ports are free.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "entry/home_fixture.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const fs::path kProgram = fs::path(KORVANE_BINARY_DIR) / "src/entry/korvane";
const fs::path kFakeGateway = fs::path(KORVANE_BINARY_DIR) / "tools/fake-gateway/korvane-fake-gateway";
constexpr const char* kAccount = "DU1234567";
constexpr uint16_t kHttpPort = 18080;
constexpr uint16_t kBrokerPort = 4001;

// Whether this process now has a loopback network of its own.
bool privateNetwork() {
  static const bool ok = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
  }();
  return ok;
}

bool portFree(uint16_t port) {
  try {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool eventually(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the program to its end with `env` added to this process's environment.
Result korvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  const fs::path out = entrytest::home() / "out.txt", err = entrytest::home() / "err.txt";
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<std::string> words{kProgram.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(kProgram.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), entrytest::readFile(out), entrytest::readFile(err)};
}

// The fake gateway program on the broker port, its control lines on a pipe.
struct Broker {
  pid_t pid = -1;
  int control = -1;
  bool listening = false;

  Broker() {
    const fs::path scenario = fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios/test.json";
    const fs::path out = entrytest::home() / "broker.txt";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[0], 0);
      close(fds[1]);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), n = open("/dev/null", O_WRONLY);
      dup2(o, 1);
      dup2(n, 2);
      const std::string port = std::to_string(kBrokerPort);
      execl(kFakeGateway.c_str(), kFakeGateway.c_str(), "--port", port.c_str(), "--scenario", scenario.c_str(),
            "--quiet", nullptr);
      _exit(127);
    }
    close(fds[0]);
    control = fds[1];
    listening = eventually([&] { return entrytest::readFile(out).find("listening on") != std::string::npos; }, 10);
  }
  void say(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(control, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ~Broker() {
    if (control >= 0) close(control);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Http {
  int status = 0;  // 0: nothing answered
  std::string body;
};

Http request(const std::string& method, const std::string& path, const std::string& body = "") {
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), kHttpPort));
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty())
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    asio::write(s, asio::buffer(req));
    std::string text;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(text), ec);
    size_t sp = text.find(' '), end = text.find("\r\n\r\n");
    if (sp == std::string::npos || end == std::string::npos) return {};
    return {std::stoi(text.substr(sp + 1, 3)), text.substr(end + 4)};
  } catch (const std::exception&) {
    return {};
  }
}

// Whether /health answers and reports the broker connected (or not).
bool healthSays(bool connected) {
  Http h = request("GET", "/health");
  const std::string expected = std::string(R"({"status":"ok","ib_connected":)") + (connected ? "true" : "false") +
                               R"(,"account_id":"DU1234567"})";
  return h.status == 200 && h.body == expected;
}

// Whether `pid` still names a live process (a zombie has no executable).
bool alive(long pid) {
  std::error_code ec;
  (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec;
}

bool isProgram(long pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical(kProgram, ec);
}

std::optional<long> recordedPid() {
  std::string text = entrytest::readFile(entrytest::home() / ".korvane/korvane.pid");
  if (text.empty()) return std::nullopt;
  return std::stol(text);
}

std::string fdTarget(long pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

class ServiceLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram) || !fs::exists(kFakeGateway)) GTEST_SKIP() << "korvane or the fake gateway not built";
    isolated_ = privateNetwork();
    if (!isolated_ && (!portFree(kHttpPort) || !portFree(kBrokerPort)))
      GTEST_SKIP() << "no network namespace of our own, and 127.0.0.1:18080 or :4001 is taken";
    env_ = {{"KORVANE_IBKR_ACCOUNT_ID", kAccount}, {"KORVANE_DATA_DIR", (entrytest::home() / "data").string()}};
    broker_ = std::make_unique<Broker>();
    ASSERT_TRUE(broker_->listening) << "the fake gateway did not start";
  }
  void TearDown() override {
    // Whatever a failed check left running goes with the test.
    if (auto pid = recordedPid()) seen_.push_back(*pid);
    for (long pid : seen_)
      if (alive(pid) && isProgram(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
    std::error_code ec;
    fs::remove(entrytest::home() / ".korvane/korvane.pid", ec);
    broker_.reset();
  }

  // `korvane start`; the daemon's id.
  long start(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"start"};
    args.insert(args.end(), options.begin(), options.end());
    last_ = korvane(args, env_);
    EXPECT_EQ(last_.status, 0) << last_.err;
    std::optional<long> pid = recordedPid();
    EXPECT_TRUE(pid);
    if (!pid) return -1;
    seen_.push_back(*pid);
    EXPECT_EQ(last_.out, "Korvane Gateway starting in background (PID: " + std::to_string(*pid) + ")\n");
    return *pid;
  }

  std::string statusLines(long pid, bool connected) {
    return "Korvane Gateway is running (PID: " + std::to_string(pid) + ")\n" +
           (connected ? "  IBKR: 🟢 Connected\n" : "  IBKR: 🔴 Disconnected\n") + "  Account: DU1234567\n";
  }

  void stopServing(long pid) {
    Result r = korvane({"stop"}, env_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Korvane Gateway stopping (PID: " + std::to_string(pid) + ")...\nKorvane Gateway stopped\n");
    EXPECT_FALSE(fs::exists(entrytest::home() / ".korvane/korvane.pid"));
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(request("GET", "/health").status, 0);  // nothing serves any more
  }

  bool isolated_ = false;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Broker> broker_;
  std::vector<long> seen_;
  Result last_;
};

}  // namespace

TEST_F(ServiceLifecycle, StartServesCommandsSurvivesABrokerDropAndStops) {
  const long pid = start();
  ASSERT_TRUE(eventually([] { return healthSays(true); }, 30)) << request("GET", "/health").body;

  Result st = korvane({"status"}, env_);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, statusLines(pid, true));

  Http rid = request("POST", "/api/v1/execute", R"({"cmd": "rid"})");
  EXPECT_EQ(rid.status, 200) << rid.body;
  EXPECT_EQ(rid.body.find(R"({"success":true,"request_id":"req-)"), 0u) << rid.body;
  EXPECT_NE(rid.body.find(R"("next_request_id":)"), std::string::npos) << rid.body;

  // The broker drops every connection and, for a while, leaves the session's
  // new handshake unanswered (71: start API): the loss is visible.
  broker_->say("withhold 71 on");
  broker_->say("drop");
  ASSERT_TRUE(eventually([] { return healthSays(false); }, 10)) << request("GET", "/health").body;
  st = korvane({"status"}, env_);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, statusLines(pid, false));
  // The broker answers again; the half-made connection goes and the session's
  // next attempt connects.
  broker_->say("withhold 71 off");
  broker_->say("drop");
  ASSERT_TRUE(eventually([] { return healthSays(true); }, 30)) << request("GET", "/health").body;
  rid = request("POST", "/api/v1/execute", R"({"cmd": "rid"})");
  EXPECT_EQ(rid.status, 200) << rid.body;

  stopServing(pid);
}

TEST_F(ServiceLifecycle, KilledDaemonLeavesAStaleRecordThenStartAndRestartServe) {
  const long first = start();
  ASSERT_TRUE(eventually([] { return healthSays(true); }, 30));
  kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(eventually([&] { return !alive(first); }, 10));

  Result st = korvane({"status"}, env_);
  EXPECT_EQ(st.status, 1);
  EXPECT_EQ(st.out, "Korvane Gateway is not running (stale PID file removed)\n");
  EXPECT_FALSE(fs::exists(entrytest::home() / ".korvane/korvane.pid"));

  // Serving beyond this machine warns at start (only where the network is
  // this test's own).
  const long second = isolated_ ? start({"--host", "0.0.0.0"}) : start();
  if (isolated_) {
    EXPECT_NE(last_.err.find("trading commands are reachable without authentication"), std::string::npos)
        << last_.err;
  }
  ASSERT_TRUE(eventually([] { return healthSays(true); }, 30));
  EXPECT_EQ(korvane({"status"}, env_).out, statusLines(second, true));

  Result r = korvane({"restart"}, env_);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = "Restarting Korvane Gateway...\nWaiting for port release...\n"
                           "Korvane Gateway restarting in background (PID: ";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const long third = std::stol(r.out.substr(head.size()));
  seen_.push_back(third);
  EXPECT_EQ(r.out, head + std::to_string(third) + ")\n");
  EXPECT_FALSE(alive(second));
  ASSERT_TRUE(eventually([&] { return recordedPid() == third; }, 10));
  ASSERT_TRUE(eventually([] { return healthSays(true); }, 30));
  EXPECT_EQ(korvane({"status"}, env_).out, statusLines(third, true));
  // The restarted service is detached like a started one: a session of its
  // own, every standard stream on the null device.
  EXPECT_EQ(getsid(static_cast<pid_t>(third)), third);
  for (int fd : {0, 1, 2}) EXPECT_EQ(fdTarget(third, fd), "/dev/null") << fd;
  Http rid = request("POST", "/api/v1/execute", R"({"cmd": "rid"})");
  EXPECT_EQ(rid.status, 200) << rid.body;

  stopServing(third);
}
