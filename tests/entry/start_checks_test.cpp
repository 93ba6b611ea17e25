// What `korvane start` and `status` say is true of this service, through the
// built programs: a start on an HTTP port another program holds fails at
// once, naming the port, even while the broker cannot be reached; `status`
// shows a health answer only when it comes from this service's account;
// and the daemon, started or restarted, keeps none of the descriptors it was
// handed beyond its standard streams, so whoever reads a pipe it inherited
// sees the pipe's end when the command returns.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/service_harness.h"

namespace fs = std::filesystem;
namespace e2e = korvane::testing::e2e;
using korvane::testing::ServiceHarness;

namespace {

// Reads `fd` until its end or until `seconds` pass; whether the end came.
bool endWithin(int fd, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A port on 127.0.0.1 where nothing listens: a broker that cannot be reached.
std::string deadPort() { return std::to_string(e2e::freePort()); }

class StartChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  }
};

}  // namespace

// The daemon binds its port only once the broker is connected: with the
// broker away, a start on a taken port once said "starting in background"
// and status 0, and the service never served.
TEST_F(StartChecks, AStartOnATakenPortFailsBeforeItSpawns) {
  ServiceHarness svc;
  svc.keepHttpPort();
  const int taken = e2e::bindLoopback(svc.httpPort());
  ASSERT_GE(taken, 0);
  ASSERT_EQ(listen(taken, 1), 0);
  const std::string port = std::to_string(svc.httpPort());
  const e2e::Run r = svc.korvane({"start", "--port", port, "--ibkr-port", deadPort()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Cannot serve on 127.0.0.1:" + port + ": Address already in use"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("starting in background"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(svc.pidFile()));
  EXPECT_EQ(e2e::readFile(svc.dataDir() / "korvane-startup.log"), "") << "no daemon was spawned";
  close(taken);
  // Free again, the same start goes ahead.
  EXPECT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  svc.stopService();
}

// A service still connecting to its broker does not listen yet; another
// service serving on its port meanwhile once had its health shown as this
// one's ("🟢 Connected" with the other account).
TEST_F(StartChecks, StatusShowsOnlyThisServicesHealth) {
  ServiceHarness waiting;
  waiting.keepHttpPort();
  const std::string port = std::to_string(waiting.httpPort());
  const e2e::Run started = waiting.korvane({"start", "--port", port, "--ibkr-port", deadPort()});
  ASSERT_EQ(started.status, 0) << started.err;
  const long pid = *waiting.pid();

  ServiceHarness::Options o;
  o.account = "DU7654321";
  o.httpPort = waiting.httpPort();
  ServiceHarness other(o);
  ASSERT_TRUE(other.startService()) << other.last().err;
  ASSERT_TRUE(other.waitHealthy());

  const e2e::Run status = waiting.korvane({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "Korvane Gateway is running (PID: " + std::to_string(pid) +
                            ")\n  IBKR: Unknown (127.0.0.1:" + port +
                            " answers for another service, account DU7654321)\n");
  const e2e::Run own = other.korvane({"status"});
  EXPECT_EQ(own.out, "Korvane Gateway is running (PID: " + std::to_string(*other.pid()) +
                         ")\n  IBKR: 🟢 Connected\n  Account: DU7654321\n");
  other.stopService();
  waiting.stopService();
}

// `korvane start 5>&1 | cat` once returned only when the service stopped:
// the daemon held the pipe it inherited, and so did a restarted one.
TEST_F(StartChecks, TheDaemonKeepsNoInheritedDescriptor) {
  ServiceHarness svc;
  ASSERT_TRUE(svc.broker().listening());
  for (const std::vector<std::string>& command : {std::vector<std::string>{"start"}, {"restart"}}) {
    SCOPED_TRACE(command[0]);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // not closed on exec: the program inherits both ends
    if (command[0] == "start") {
      ASSERT_TRUE(svc.startService()) << svc.last().err;
    } else {
      const e2e::Run r = svc.korvane(command);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string head = "Korvane Gateway restarting in background (PID: ";
      ASSERT_NE(r.out.find(head), std::string::npos) << r.out;
      svc.adopt(std::stol(r.out.substr(r.out.find(head) + head.size())));
    }
    close(fds[1]);
    EXPECT_TRUE(endWithin(fds[0], 10)) << "the daemon still holds the pipe";
    close(fds[0]);
    ASSERT_TRUE(e2e::eventually([&] { return svc.pid() && e2e::alive(*svc.pid()); }, 10));
    ASSERT_TRUE(svc.waitHealthy()) << svc.get("/health").body;
    const std::string fdDir = "/proc/" + std::to_string(*svc.pid()) + "/fd/";
    EXPECT_EQ(fs::read_symlink(fdDir + "0"), "/dev/null");
    EXPECT_EQ(svc.execute("rid").status, 200);
  }
  svc.stopService();
}
