// What `korvane start` and `status` say is true of this service, through the
// built programs: a start on an HTTP port another program holds fails at
// once, naming the port, even while the broker cannot be reached; `status`
// shows a health answer only when it comes from this service's account;
// the daemon, started or restarted, keeps none of the descriptors it was
// handed beyond its standard streams, so whoever reads a pipe it inherited
// sees the pipe's end when the command returns; broker address settings of
// the environment are said to be unused; an account the broker did not give
// is said in the run log, /health and `status`.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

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
  o.scenario = "futures.json";  // a login that manages DU7654321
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

namespace {

// The lines of `text` that hold `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(part) != std::string::npos) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Whether each of `said` is in one of `lines`, and nothing more.
bool saysJust(const std::vector<std::string>& lines, const std::vector<std::string>& said) {
  if (lines.size() != said.size()) return false;
  for (const std::string& s : said)
    if (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; }))
      return false;
  return true;
}

}  // namespace

// KORVANE_IBKR_PORT read as if it chose the broker port: a trader who set it
// to the paper gateway's was connected to whatever listened on 4001. It stays
// unused, and start and restart each say so in one line, with the option to
// give; the service connects where its options say.
TEST_F(StartChecks, BrokerAddressSettingsSayTheyAreNotUsed) {
  ServiceHarness svc;
  ASSERT_TRUE(svc.broker().listening());
  const std::string broker = std::to_string(svc.broker().port()), other = deadPort();
  const std::string portStart = "KORVANE_IBKR_PORT=" + other + " is not used: the broker port is " + broker +
                                " (`--ibkr-port`, default 4001); give `--ibkr-port " + other + "`";
  const std::string portRestart = "KORVANE_IBKR_PORT=" + other + " is not used: the service keeps its broker port " +
                                  broker + "; stop it and start it with `--ibkr-port " + other + "`";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string envFile;  // the working directory's .env
    std::vector<std::string> start, restart;
  };
  const Case cases[] = {
      {"the port in the shell", {{"KORVANE_IBKR_PORT", other}}, "", {portStart}, {portRestart}},
      {"the port in ./.env", {}, "KORVANE_IBKR_PORT=" + other + "\n", {portStart}, {portRestart}},
      {"the host in the shell",
       {{"KORVANE_IBKR_HOST", "localhost"}},
       "",
       {"KORVANE_IBKR_HOST=localhost is not used: the broker host is 127.0.0.1 (`--ibkr-host`, default 127.0.0.1); "
        "give `--ibkr-host localhost`"},
       {"KORVANE_IBKR_HOST=localhost is not used: the service keeps its broker host 127.0.0.1; stop it and start it "
        "with `--ibkr-host localhost`"}},
      {"both as the service uses them", {{"KORVANE_IBKR_PORT", broker}, {"KORVANE_IBKR_HOST", "127.0.0.1"}}, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.envFile.empty()) fs::remove(svc.workDir() / ".env");
    else e2e::writeFile(svc.workDir() / ".env", c.envFile);
    ASSERT_TRUE(svc.startService({}, c.env)) << svc.last().err;
    EXPECT_TRUE(saysJust(linesWith(svc.last().err, "is not used"), c.start)) << svc.last().err;
    ASSERT_TRUE(svc.waitHealthy()) << "not connected to the broker's port " << broker;
    const std::string record = e2e::readFile(svc.configDir() / "korvane.service.json");
    EXPECT_NE(record.find("\"ibkr_port\":" + broker), std::string::npos) << record;

    const e2e::Run r = svc.korvane({"restart"}, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(saysJust(linesWith(r.err, "is not used"), c.restart)) << r.err;
    const std::string head = "Korvane Gateway restarting in background (PID: ";
    ASSERT_NE(r.out.find(head), std::string::npos) << r.out;
    const long pid = std::stol(r.out.substr(r.out.find(head) + head.size()));
    svc.adopt(pid);
    ASSERT_TRUE(e2e::eventually([&] { return svc.pid() == pid; }, 10));
    ASSERT_TRUE(svc.waitHealthy()) << "not connected to the broker's port " << broker;
    ASSERT_TRUE(svc.stopService()) << svc.last().err;
  }
}

// A configured account the broker did not give for the login went unnoticed:
// /health said ok, orders named it and positions showed nothing. Each
// connection logs it, /health carries it as a fourth key and status prints
// it; the broker's own account leaves both as they were.
TEST_F(StartChecks, AnAccountTheBrokerDidNotGiveIsSaidAtEachConnection) {
  const std::string warning =
      "The account DU0000000 is not among the broker's accounts for this login (DU1234567): orders name an account "
      "the broker did not give, and positions show nothing; check KORVANE_IBKR_ACCOUNT_ID";
  for (const std::string account : {"DU0000000", "DU1234567"}) {
    SCOPED_TRACE(account);
    const bool foreign = account == "DU0000000";
    ServiceHarness::Options o;
    o.account = account;  // the scenario's login manages DU1234567
    ServiceHarness svc(o);
    ASSERT_TRUE(svc.startService()) << svc.last().err;
    ASSERT_TRUE(svc.waitHealthy());
    const std::string fourth = foreign ? ",\"account_warning\":" + e2e::quoted(warning) : "";
    EXPECT_EQ(svc.get("/health").body,
              R"({"status":"ok","ib_connected":true,"account_id":")" + account + "\"" + fourth + "}");
    EXPECT_EQ(svc.korvane({"status"}).out, "Korvane Gateway is running (PID: " + std::to_string(*svc.pid()) +
                                               ")\n  IBKR: 🟢 Connected\n" +
                                               (foreign ? "  Warning: " + warning + "\n" : "") +
                                               "  Account: " + account + "\n");
    const std::vector<std::string> logged = linesWith(svc.runLogs(), "is not among the broker's accounts");
    EXPECT_EQ(logged.size(), foreign ? 2u : 0u) << svc.runLogs();  // the log and its colour copy
    for (const std::string& line : logged) EXPECT_NE(line.find("ERROR"), std::string::npos) << line;
    // Nothing is refused: an order goes out under the configured account.
    EXPECT_EQ(svc.execute("buy AAPL 1 LMT @ 100").status, 200);

    // Said again at the next connection.
    ASSERT_TRUE(svc.broker().say("drop"));
    EXPECT_TRUE(e2e::eventually(
        [&] { return linesWith(svc.runLogs(), "Connected! Current Request ID").size() >= 4; }, 30));
    ASSERT_TRUE(svc.waitHealthy());
    EXPECT_EQ(linesWith(svc.runLogs(), "is not among the broker's accounts").size(), foreign ? 4u : 0u);
    EXPECT_EQ(svc.get("/health").body,
              R"({"status":"ok","ib_connected":true,"account_id":")" + account + "\"" + fourth + "}");
    svc.stopService();
  }
}
