// The service's life as a user drives it with the built `korvane` program
// against the fake gateway program: start, status, a command over HTTP, the
// broker dropping the connection and the session reconnecting, stop; a daemon
// killed with SIGKILL leaving a stale record, start again, restart.
//
// A service that `restart` brings up without a record of the last start uses
// the fixed addresses 127.0.0.1:18080 (HTTP) and 127.0.0.1:4001 (broker), so
// each test program moves into a network namespace of its own, where those
// ports belong to it alone; without the right to do so it uses the machine's
// loopback when both ports are free.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "entry/home_fixture.h"
#include "support/service_harness.h"

namespace fs = std::filesystem;
namespace e2e = korvane::testing::e2e;
using korvane::testing::ServiceHarness;

namespace {

constexpr uint16_t kHttpPort = 18080;
constexpr uint16_t kBrokerPort = 4001;

std::string fdTarget(long pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

class ServiceLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
    isolated_ = e2e::privateNetwork();
    if (!isolated_ && (!e2e::portFree(kHttpPort) || !e2e::portFree(kBrokerPort)))
      GTEST_SKIP() << "no network namespace of our own, and 127.0.0.1:18080 or :4001 is taken";
    ServiceHarness::Options o;
    o.brokerPort = kBrokerPort;
    o.httpPort = kHttpPort;
    svc_ = std::make_unique<ServiceHarness>(o);
    ASSERT_TRUE(svc_->broker().listening()) << "the fake gateway did not start";
  }

  // `korvane start`; the daemon's id.
  long start(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"start"};
    args.insert(args.end(), options.begin(), options.end());
    const e2e::Run& r = svc_->korvane(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::optional<long> pid = svc_->pid();
    EXPECT_TRUE(pid);
    if (!pid) return -1;
    svc_->adopt(*pid);
    EXPECT_EQ(r.out, "Korvane Gateway starting in background (PID: " + std::to_string(*pid) + ")\n");
    return *pid;
  }

  std::string statusLines(long pid, bool connected) {
    return "Korvane Gateway is running (PID: " + std::to_string(pid) + ")\n" +
           (connected ? "  IBKR: 🟢 Connected\n" : "  IBKR: 🔴 Disconnected\n") + "  Account: DU1234567\n";
  }

  bool healthSays(bool connected) { return svc_->healthSays(connected); }
  e2e::Answer request(const std::string& method, const std::string& path, const std::string& body = "") {
    return e2e::request(kHttpPort, method, path, body);
  }
  e2e::Run korvane(const std::vector<std::string>& args) { return svc_->korvane(args); }

  void stopServing(long pid) {
    e2e::Run r = korvane({"stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Korvane Gateway stopping (PID: " + std::to_string(pid) + ")...\nKorvane Gateway stopped\n");
    EXPECT_FALSE(fs::exists(svc_->pidFile()));
    EXPECT_FALSE(e2e::alive(pid));
    EXPECT_EQ(request("GET", "/health").status, 0);  // nothing serves any more
  }

  bool isolated_ = false;
  std::unique_ptr<ServiceHarness> svc_;
};

}  // namespace

TEST_F(ServiceLifecycle, StartServesCommandsSurvivesABrokerDropAndStops) {
  const long pid = start();
  ASSERT_TRUE(e2e::eventually([this] { return healthSays(true); }, 30)) << request("GET", "/health").body;

  e2e::Run st = korvane({"status"});
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, statusLines(pid, true));

  e2e::Answer rid = request("POST", "/api/v1/execute", R"({"cmd": "rid"})");
  EXPECT_EQ(rid.status, 200) << rid.body;
  EXPECT_EQ(rid.body.find(R"({"success":true,"request_id":"req-)"), 0u) << rid.body;
  EXPECT_NE(rid.body.find(R"("next_request_id":)"), std::string::npos) << rid.body;

  // The broker drops every connection and, for a while, leaves the session's
  // new handshake unanswered (71: start API): the loss is visible.
  svc_->broker().say("withhold 71 on");
  svc_->broker().say("drop");
  ASSERT_TRUE(e2e::eventually([this] { return healthSays(false); }, 10)) << request("GET", "/health").body;
  st = korvane({"status"});
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, statusLines(pid, false));
  // The broker answers again; the half-made connection goes and the session's
  // next attempt connects.
  svc_->broker().say("withhold 71 off");
  svc_->broker().say("drop");
  ASSERT_TRUE(e2e::eventually([this] { return healthSays(true); }, 30)) << request("GET", "/health").body;
  rid = request("POST", "/api/v1/execute", R"({"cmd": "rid"})");
  EXPECT_EQ(rid.status, 200) << rid.body;

  stopServing(pid);
}

TEST_F(ServiceLifecycle, KilledDaemonLeavesAStaleRecordThenStartAndRestartServe) {
  const long first = start();
  ASSERT_TRUE(e2e::eventually([this] { return healthSays(true); }, 30));
  kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(e2e::eventually([&] { return !e2e::alive(first); }, 10));

  e2e::Run st = korvane({"status"});
  EXPECT_EQ(st.status, 1);
  EXPECT_EQ(st.out, "Korvane Gateway is not running (stale PID file removed)\n");
  EXPECT_FALSE(fs::exists(svc_->pidFile()));

  // Serving beyond this machine warns at start (only where the network is
  // this test's own).
  const long second = isolated_ ? start({"--host", "0.0.0.0"}) : start();
  if (isolated_) {
    EXPECT_NE(svc_->last().err.find("trading commands are reachable without authentication"), std::string::npos)
        << svc_->last().err;
  }
  ASSERT_TRUE(e2e::eventually([this] { return healthSays(true); }, 30));
  EXPECT_EQ(korvane({"status"}).out, statusLines(second, true));

  e2e::Run r = korvane({"restart"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = "Restarting Korvane Gateway...\nWaiting for port release...\n"
                           "Korvane Gateway restarting in background (PID: ";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const long third = std::stol(r.out.substr(head.size()));
  svc_->adopt(third);
  EXPECT_EQ(r.out, head + std::to_string(third) + ")\n");
  EXPECT_FALSE(e2e::alive(second));
  ASSERT_TRUE(e2e::eventually([&] { return svc_->pid() == third; }, 10));
  ASSERT_TRUE(e2e::eventually([this] { return healthSays(true); }, 30));
  EXPECT_EQ(korvane({"status"}).out, statusLines(third, true));
  // The restarted service is detached like a started one: a session of its
  // own, every standard stream on the null device.
  EXPECT_EQ(getsid(static_cast<pid_t>(third)), third);
  for (int fd : {0, 1, 2}) EXPECT_EQ(fdTarget(third, fd), "/dev/null") << fd;
  e2e::Answer rid = request("POST", "/api/v1/execute", R"({"cmd": "rid"})");
  EXPECT_EQ(rid.status, 200) << rid.body;

  stopServing(third);
}
