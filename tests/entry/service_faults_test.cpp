// The service under faults and hostile clients, through the built programs:
// status and restart keep the options the service was started with; start
// reports a daemon that dies at once; two starts at once run one daemon;
// out-of-range ports are refused; the HTTP edge answers; accepting pauses
// instead of spinning when descriptors run out; a flood of connections
// leaves room for a new request, and so do connections holding a later one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "entry/home_fixture.h"
#include "support/service_harness.h"

namespace fs = std::filesystem;
namespace e2e = korvane::testing::e2e;
using korvane::testing::ServiceHarness;

namespace {

std::string statusLines(long pid, bool connected) {
  return "Korvane Gateway is running (PID: " + std::to_string(pid) + ")\n" +
         (connected ? "  IBKR: 🟢 Connected\n" : "  IBKR: 🔴 Disconnected\n") + "  Account: DU1234567\n";
}

size_t openDescriptors(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++n;
  return n;
}

class ServiceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
    svc_ = std::make_unique<ServiceHarness>();
    ASSERT_TRUE(svc_->broker().listening()) << "the fake gateway did not start";
  }
  std::unique_ptr<ServiceHarness> svc_;
};

}  // namespace

// Started on other ports and another client id, the service is found where it
// serves by status, and restart brings it back with the same options.
TEST_F(ServiceFaults, StatusAndRestartKeepTheStartOptions) {
  ASSERT_TRUE(svc_->startService({"--client-id", "7"})) << svc_->last().err;
  const long first = *svc_->pid();
  ASSERT_TRUE(svc_->waitHealthy());
  EXPECT_EQ(svc_->korvane({"status"}).out, statusLines(first, true));

  const std::string record = e2e::readFile(svc_->configDir() / "korvane.service.json");
  const std::vector<std::string> fields = {"\"pid\":" + std::to_string(first), "\"host\":\"127.0.0.1\"",
                                           "\"port\":" + std::to_string(svc_->httpPort()), "\"ibkr_host\":\"127.0.0.1\"",
                                           "\"ibkr_port\":" + std::to_string(svc_->broker().port()),
                                           "\"client_id\":7"};
  for (const std::string& field : fields)
    EXPECT_NE(record.find(field), std::string::npos) << field << " in " << record;

  e2e::Run r = svc_->korvane({"restart"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head = "Restarting Korvane Gateway...\nWaiting for port release...\n"
                           "Korvane Gateway restarting in background (PID: ";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const long second = std::stol(r.out.substr(head.size()));
  svc_->adopt(second);
  ASSERT_TRUE(e2e::eventually([&] { return svc_->pid() == second; }, 10));
  // Back on the same HTTP port, connected to the same broker port.
  ASSERT_TRUE(svc_->waitHealthy()) << svc_->get("/health").body;
  EXPECT_EQ(svc_->korvane({"status"}).out, statusLines(second, true));
  const std::string again = e2e::readFile(svc_->configDir() / "korvane.service.json");
  EXPECT_NE(again.find("\"pid\":" + std::to_string(second)), std::string::npos) << again;
  EXPECT_NE(again.find("\"client_id\":7"), std::string::npos) << again;

  ASSERT_TRUE(svc_->stopService()) << svc_->last().err;
  EXPECT_FALSE(fs::exists(svc_->configDir() / "korvane.service.json"));  // goes with the PID file
}

// The service's record as JSON, and written back with some fields left out
// (a record an older build wrote).
boost::json::object record(ServiceHarness& svc) {
  return boost::json::parse(e2e::readFile(svc.configDir() / "korvane.service.json")).as_object();
}
void dropFromRecord(ServiceHarness& svc, std::initializer_list<const char*> fields) {
  boost::json::object o = record(svc);
  for (const char* f : fields) o.erase(f);
  e2e::writeFile(svc.configDir() / "korvane.service.json", boost::json::serialize(o) + "\n");
}

// The restarted service's id from restart's output, once it serves and is
// connected; -1 when it does not.
long restarted(ServiceHarness& svc, const e2e::Run& r) {
  const std::string head = "Korvane Gateway restarting in background (PID: ";
  const size_t at = r.out.find(head);
  if (r.status != 0 || at == std::string::npos) return -1;
  const long pid = std::stol(r.out.substr(at + head.size()));
  svc.adopt(pid);
  if (!e2e::eventually([&] { return svc.pid() == pid; }, 10) || !svc.waitHealthy()) return -1;
  return pid;
}

// A shell without the account or the data directory, or naming others,
// restarts the service with the account and data directory it runs with; the
// output says where the service's own win.
TEST_F(ServiceFaults, RestartKeepsTheServicesAccountAndDataDirectory) {
  ASSERT_TRUE(svc_->startService()) << svc_->last().err;
  ASSERT_TRUE(svc_->waitHealthy());
  const std::string dataDir = svc_->dataDir().string();
  EXPECT_EQ(record(*svc_).at("account"), "DU1234567");
  EXPECT_EQ(record(*svc_).at("data_dir"), boost::json::value(dataDir));
  const fs::path other = svc_->home() / "other-data";
  const std::string keepsDir = "Korvane Gateway keeps its data directory " + dataDir + " (this shell's is ";
  const std::string keepsAccount = "Korvane Gateway keeps its account DU1234567 (this shell's is DU7654321)";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // an empty value: not set
    std::vector<std::string> said;           // lines after "Restarting Korvane Gateway..."
  };
  const Case cases[] = {
      {"no account", {{"KORVANE_IBKR_ACCOUNT_ID", ""}}, {}},
      {"no data directory", {{"KORVANE_DATA_DIR", ""}}, {keepsDir + (svc_->configDir()).string() + ")"}},
      {"another account and data directory",
       {{"KORVANE_IBKR_ACCOUNT_ID", "DU7654321"}, {"KORVANE_DATA_DIR", other.string()}},
       {keepsAccount, keepsDir + other.string() + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::Run r = svc_->korvane({"restart"}, c.env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string want = "Restarting Korvane Gateway...\n";
    for (const std::string& line : c.said) want += line + "; stop and start it to change that\n";
    want += "Waiting for port release...\n";
    EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
    const long pid = restarted(*svc_, r);
    ASSERT_GT(pid, 0) << r.out << r.err;
    EXPECT_EQ(svc_->korvane({"status"}).out, statusLines(pid, true));
    EXPECT_EQ(record(*svc_).at("account"), "DU1234567");
    EXPECT_EQ(record(*svc_).at("data_dir"), boost::json::value(dataDir));
    // Nothing of the service's went to the shell's directories.
    EXPECT_FALSE(fs::exists(svc_->configDir() / "cache-multipurpose"));
    EXPECT_FALSE(fs::exists(other));
  }
  ASSERT_TRUE(svc_->stopService()) << svc_->last().err;
}

// Every setting is checked before anything is stopped: a restart that could
// not start again fails and leaves the running service as it was. A record an
// older build wrote keeps its ports and client id and takes the account and
// data directory from the shell.
TEST_F(ServiceFaults, RestartChecksItsSettingsBeforeStoppingAnything) {
  ASSERT_TRUE(svc_->startService({"--client-id", "7"})) << svc_->last().err;
  const long first = *svc_->pid();
  ASSERT_TRUE(svc_->waitHealthy());
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* reason;  // in the command's standard error
  };
  const Case cases[] = {
      {"a client id that is no number", {{"KORVANE_IBKR_CLIENT_ID", "abc"}}, "KORVANE_IBKR_CLIENT_ID"},
      {"a refresh that is no number", {{"KORVANE_REFRESH", "often"}}, "KORVANE_REFRESH"},
      {"no account in the shell or the record", {{"KORVANE_IBKR_ACCOUNT_ID", ""}},
       "Please provide KORVANE_IBKR_ACCOUNT_ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env.count("KORVANE_IBKR_ACCOUNT_ID")) dropFromRecord(*svc_, {"account", "data_dir"});
    const e2e::Run r = svc_->korvane({"restart"}, c.env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "Restarting Korvane Gateway...\n");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::alive(first));
    EXPECT_EQ(svc_->pid(), first);
    EXPECT_EQ(svc_->korvane({"status"}).out, statusLines(first, true));
  }

  // The older record, with the account in the shell: the same ports and
  // client id, the shell's account and data directory.
  const e2e::Run r = svc_->korvane({"restart"});
  const long second = restarted(*svc_, r);
  ASSERT_GT(second, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("keeps its"), std::string::npos) << r.out;
  EXPECT_EQ(svc_->korvane({"status"}).out, statusLines(second, true));
  const boost::json::object again = record(*svc_);
  EXPECT_EQ(again.at("client_id"), boost::json::value(7));
  EXPECT_EQ(again.at("port"), boost::json::value(svc_->httpPort()));
  EXPECT_EQ(again.at("ibkr_port"), boost::json::value(svc_->broker().port()));
  EXPECT_EQ(again.at("account"), "DU1234567");
  EXPECT_EQ(again.at("data_dir"), boost::json::value(svc_->dataDir().string()));
  ASSERT_TRUE(svc_->stopService()) << svc_->last().err;
}

// A daemon that dies at once makes start fail with the reason from the
// start-up log; a settings error is a failure too.
TEST_F(ServiceFaults, StartReportsADaemonThatDiesAtOnce) {
  struct Case {
    const char* name;
    std::function<void(ServiceHarness&)> arrange;
    std::map<std::string, std::string> env;
    std::string reason;  // in the command's standard error
    bool spawned;        // a daemon ran (and left its line in the start-up log)
  };
  int taken = -1;
  const std::vector<Case> cases = {
      {"damaged cache",
       [](ServiceHarness& s) {
         e2e::writeFile(s.dataDir() / "cache-multipurpose/cache.sqlite3", std::string(100, 'x'));
       },
       {},
       "Korvane CLI error: ",
       true},
      {"taken HTTP port",
       [&](ServiceHarness& s) {
         s.keepHttpPort();
         taken = e2e::bindLoopback(s.httpPort());
         listen(taken, 1);
       },
       {},
       // Refused by start itself, which binds the port before it spawns.
       "Cannot serve on 127.0.0.1:" + std::to_string(svc_->httpPort()) + ": Address already in use",
       false},
      {"client id that is no number", [](ServiceHarness&) {}, {{"KORVANE_IBKR_CLIENT_ID", "abc"}},
       "Korvane CLI error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(svc_->dataDir(), ec);
    c.arrange(*svc_);
    std::map<std::string, std::string> env = c.env;
    env["_KORVANE_START_WATCH"] = "120";  // a dying daemon ends the watch at once
    EXPECT_FALSE(svc_->startService({}, env));
    EXPECT_EQ(svc_->last().status, 1) << svc_->last().out << svc_->last().err;
    EXPECT_EQ(svc_->last().out.find("starting in background"), std::string::npos) << svc_->last().out;
    EXPECT_NE(svc_->last().err.find(c.reason), std::string::npos) << svc_->last().err;
    EXPECT_FALSE(fs::exists(svc_->pidFile()));
    if (taken >= 0) close(taken);
    taken = -1;
    // The daemon's reason is in the start-up log as one line, the time first.
    const std::string log = e2e::readFile(svc_->dataDir() / "korvane-startup.log");
    if (c.spawned) {
      const size_t at = log.find(c.reason);
      ASSERT_NE(at, std::string::npos) << log;
      const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
      EXPECT_TRUE(log.substr(line, 2) == "20" && log[line + 4] == '-') << log.substr(line, at - line);
    } else {
      EXPECT_EQ(log, "");  // start refused it before any daemon ran
    }
  }
}

// Two starts at once with the same home: one daemon, the other start says it
// is already running, and the PID file names the one that serves.
TEST_F(ServiceFaults, TwoStartsAtOnceRunOneDaemon) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::map<std::string, std::string> env = svc_->environment();
    const std::vector<std::string> args{"start", "--port", std::to_string(svc_->httpPort()), "--ibkr-port",
                                        std::to_string(svc_->broker().port())};
    std::vector<pid_t> runs;
    for (int i = 0; i < 2; ++i) {
      const std::string tag = std::to_string(i);
      runs.push_back(e2e::launch(e2e::korvaneProgram(), args, env, svc_->workDir(),
                                 svc_->home() / ("two" + tag + ".out"), svc_->home() / ("two" + tag + ".err")));
    }
    int started = 0, refused = 0;
    for (int i = 0; i < 2; ++i) {
      const int st = e2e::waitStatus(runs[static_cast<size_t>(i)]);
      const std::string out = e2e::readFile(svc_->home() / ("two" + std::to_string(i) + ".out"));
      const std::string err = e2e::readFile(svc_->home() / ("two" + std::to_string(i) + ".err"));
      if (st == 0 && out.find("starting in background") != std::string::npos) ++started;
      if (st == 1 && err.find("is already running") != std::string::npos) ++refused;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(refused, 1);
    std::optional<long> pid = svc_->pid();
    ASSERT_TRUE(pid);
    svc_->adopt(*pid);
    EXPECT_TRUE(e2e::alive(*pid));
    ASSERT_TRUE(svc_->waitHealthy());
    EXPECT_EQ(svc_->korvane({"status"}).out, statusLines(*pid, true));
    ASSERT_TRUE(svc_->stopService()) << svc_->last().err;
    // Nothing else of ours still serves on the port.
    EXPECT_EQ(svc_->get("/health").status, 0);
  }
}

TEST_F(ServiceFaults, RefusesPortsOutOfRange) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "99999"}, {"--port", "65536"},      {"--port", "-1"},     {"--port", "0"},
      {"--ibkr-port", "70000"}, {"--ibkr-port", "-5"}, {"--ibkr-port", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    std::vector<std::string> args{"start"};
    args.insert(args.end(), c.begin(), c.end());
    e2e::Run r = svc_->korvane(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_FALSE(fs::exists(svc_->pidFile()));
    if (auto pid = svc_->pid()) svc_->adopt(*pid);
  }
}

// Requests a parser refuses get an answer before the connection closes; the
// Host rules of HTTP/1.1 hold.
TEST_F(ServiceFaults, HttpEdgeAnswers) {
  const pid_t daemon = svc_->launchDaemon();
  ASSERT_TRUE(svc_->waitHealthy()) << e2e::readFile(svc_->home() / "daemon.err");
  const std::string tls = std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + std::string(64, '\x07');
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"oversize headers", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n",
       431},
      {"HTTP/0.9 line", "GET /health\r\n\r\n", 400},
      {"TLS bytes", tls, 400},
      {"negative Content-Length",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n{}", 400},
      {"two Content-Lengths",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"Content-Length with Transfer-Encoding",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\n{}\r\n0\r\n\r\n",
       400},
      {"two Host fields", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", 200},
      {"a plain request", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Answer a = svc_->raw(c.bytes);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_TRUE(a.closed);
    if (c.status != 200) {
      EXPECT_NE(a.head.find("Connection: close"), std::string::npos) << a.head;
    }
  }
  EXPECT_TRUE(svc_->healthSays(true));  // the service goes on serving
  kill(daemon, SIGTERM);
  e2e::waitStatus(daemon);
}

// With its descriptors used up by clients that stay connected (its limit of
// descriptors lowered under it once its bound of connections was set), the
// daemon pauses accepting instead of retrying at once: the connections it
// has go on being served, it uses little CPU meanwhile, and it accepts again
// once clients leave.
TEST_F(ServiceFaults, OutOfDescriptorsPausesAcceptingWithoutSpinning) {
  constexpr size_t kMaxFiles = 96;
  const pid_t daemon = svc_->launchDaemon({}, 1024);  // a bound of 512 connections
  ASSERT_TRUE(svc_->waitHealthy()) << e2e::readFile(svc_->home() / "daemon.err");
  const rlimit lowered{kMaxFiles, 1024};
  ASSERT_EQ(prlimit(daemon, RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
  e2e::KeepAlive kept(svc_->httpPort());
  ASSERT_EQ(kept.get("/health").status, 200);

  // Clients until the daemon has no descriptor left for another.
  std::vector<int> clients;
  const size_t room = kMaxFiles - std::min(openDescriptors(daemon), kMaxFiles);
  for (size_t i = 0; i < room + 16; ++i) {
    const int fd = e2e::connectLoopback(svc_->httpPort());
    if (fd >= 0) clients.push_back(fd);
  }
  // (well before the clients' header time limit would close them)
  ASSERT_TRUE(e2e::eventually([&] { return openDescriptors(daemon) >= kMaxFiles - 1; }, 20))
      << "the daemon did not run out of descriptors: " << openDescriptors(daemon) << " open";
  const fs::path log = svc_->home() / "daemon.out";
  EXPECT_TRUE(e2e::eventually(
      [&] { return e2e::readFile(log).find("Cannot accept connections") != std::string::npos; }, 10));

  const double cpuBefore = e2e::cpuSeconds(daemon);
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double cpu = e2e::cpuSeconds(daemon) - cpuBefore;
  EXPECT_LT(cpu, wall / 2) << "the daemon used " << cpu << " s of CPU in " << wall << " s while starved";

  // The connection it already had is still served.
  EXPECT_EQ(kept.get("/health").status, 200);
  const std::string text = e2e::readFile(log);
  const size_t first = text.find("Cannot accept connections");
  EXPECT_EQ(text.find("Cannot accept connections", first + 1), std::string::npos) << "logged once per episode";

  for (int fd : clients) close(fd);
  EXPECT_TRUE(e2e::eventually([&] { return svc_->healthSays(true); }, 30));
  EXPECT_NE(e2e::readFile(log).find("Accepting connections again"), std::string::npos);
  kill(daemon, SIGTERM);
  e2e::waitStatus(daemon);
}

// One client that opens more connections than the daemon has descriptors
// locks no other out: past the bound (half the descriptors by default, and
// at most that when set higher) each new connection closes the oldest that
// has sent no request, so a new request is answered at once, the connection
// a trader keeps open between requests goes on being served, and the
// daemon's descriptors stay well below their limit.
TEST_F(ServiceFaults, ManyConnectionsLeaveRoomForANewRequest) {
  constexpr size_t kMaxFiles = 256;
  struct Case {
    const char* setting;  // KORVANE_HTTP_CONNECTIONS, empty for unset
    const char* warned;   // the line it logs at the start, if any
  } cases[] = {
      {"", nullptr},
      {"100000",
       "KORVANE_HTTP_CONNECTIONS=100000 is more than half the descriptor limit: at most 128 connections are served "
       "at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const pid_t daemon = svc_->launchDaemon({{"KORVANE_HTTP_CONNECTIONS", c.setting}}, kMaxFiles);
    ASSERT_TRUE(svc_->waitHealthy()) << e2e::readFile(svc_->home() / "daemon.err");
    e2e::KeepAlive kept(svc_->httpPort());
    ASSERT_EQ(kept.get("/health").status, 200);

    std::vector<int> clients;
    for (size_t i = 0; i < 2 * kMaxFiles; ++i) {
      const int fd = e2e::connectLoopback(svc_->httpPort(), 10);
      if (fd >= 0) clients.push_back(fd);
    }
    EXPECT_EQ(clients.size(), 2 * kMaxFiles);
    const e2e::Answer rid = svc_->raw(
        "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
        "Content-Length: 13\r\n\r\n{\"cmd\":\"rid\"}",
        10);
    EXPECT_EQ(rid.status, 200) << rid.head;
    EXPECT_EQ(kept.get("/health").status, 200);
    EXPECT_LT(openDescriptors(daemon), kMaxFiles - 64);
    EXPECT_TRUE(e2e::eventually(
        [&] {
          return e2e::readFile(svc_->home() / "daemon.out").find("HTTP connections at their bound of 128") !=
                 std::string::npos;
        },
        10));
    const std::string out = e2e::readFile(svc_->home() / "daemon.out");
    EXPECT_EQ(out.find("Cannot accept connections"), std::string::npos);
    const size_t warning = out.find("is more than half the descriptor limit");
    if (c.warned) {
      EXPECT_NE(out.find(c.warned), std::string::npos) << out;
      EXPECT_EQ(out.find("is more than half the descriptor limit", warning + 1), std::string::npos) << "one line";
    } else {
      EXPECT_EQ(warning, std::string::npos) << out;
    }
    for (int fd : clients) close(fd);
    kill(daemon, SIGTERM);
    e2e::waitStatus(daemon);
  }
}

// Connections that were answered once and hold the head of a later request
// (its body never sent) lock no other out: at the bound a new connection
// closes the one whose request has been read the longest, its first or a
// later one, before any idle between requests, so a new request is answered
// at once and a kept-alive connection between requests is served on.
TEST_F(ServiceFaults, ConnectionsHoldingALaterRequestLeaveRoomForANewOne) {
  constexpr int kBound = 8;
  const pid_t daemon = svc_->launchDaemon({{"KORVANE_HTTP_CONNECTIONS", std::to_string(kBound)}});
  ASSERT_TRUE(svc_->waitHealthy()) << e2e::readFile(svc_->home() / "daemon.err");
  const std::string rid =
      "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 13\r\n\r\n{\"cmd\":\"rid\"}";
  const std::string laterHead =
      "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n";
  const std::string laterBody = "{\"cmd\":\"rid\"}" + std::string(87, ' ');
  const std::string ridAndClose =
      "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: 13\r\n\r\n{\"cmd\":\"rid\"}";

  std::vector<std::unique_ptr<e2e::KeepAlive>> holders;
  for (int i = 0; i < kBound; ++i) {
    holders.push_back(std::make_unique<e2e::KeepAlive>(svc_->httpPort(), 10));
    ASSERT_EQ(holders.back()->exchange(rid).status, 200) << i;
    ASSERT_TRUE(holders.back()->sendOnly(laterHead)) << i;
  }
  const e2e::Answer fresh = svc_->raw(ridAndClose, 5);
  EXPECT_EQ(fresh.status, 200) << fresh.head << fresh.body;
  EXPECT_TRUE(holders.front()->closedByServer(2)) << "the one reading its request the longest";

  // A connection idle between requests is closed only after every one
  // reading a request.
  e2e::KeepAlive kept(svc_->httpPort(), 10);
  ASSERT_EQ(kept.get("/health").status, 200);
  const e2e::Answer again = svc_->raw(ridAndClose, 5);
  EXPECT_EQ(again.status, 200) << again.head << again.body;
  EXPECT_EQ(kept.get("/health").status, 200);

  // The youngest holder was spared and its request is answered once whole.
  const e2e::Answer later = holders.back()->exchange(laterBody);
  EXPECT_EQ(later.status, 200) << later.head << later.body;
  kill(daemon, SIGTERM);
  e2e::waitStatus(daemon);
}
