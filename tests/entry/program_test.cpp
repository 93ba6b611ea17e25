// The built `korvane` program end to end: start hands its settings over to
// a detached daemon that serves, stop ends it; the daemon's bind failure and
// SIGINT path.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>

#include "entry/home_fixture.h"
#include "support/service_harness.h"

namespace fs = std::filesystem;
namespace e2e = korvane::testing::e2e;
using korvane::testing::ServiceHarness;

namespace {

std::map<std::string, std::string> environOf(long pid) {
  std::string all = e2e::readFile("/proc/" + std::to_string(pid) + "/environ");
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
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "programs not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.broker().listening()) << "the fake gateway did not start";
  const std::string port = std::to_string(svc.httpPort()), brokerPort = std::to_string(svc.broker().port());
  e2e::writeFile(svc.workDir() / ".env", "KORVANE_REFRESH=2\nKORVANE_FROM_FILE=yes\n");
  ASSERT_TRUE(svc.startService({"--client-id", "3"}, {{"KORVANE_IBKR_HOST", "elsewhere"}})) << svc.last().err;
  const long pid = *svc.pid();
  EXPECT_EQ(svc.last().out, "Korvane Gateway starting in background (PID: " + std::to_string(pid) + ")\n");
  auto env = environOf(pid);
  const std::map<std::string, std::string> expected = {
      {"KORVANE_IBKR_ACCOUNT_ID", "DU1234567"}, {"_KORVANE_GATEWAY_HOST", "127.0.0.1"},
      {"_KORVANE_GATEWAY_PORT", port},          {"_KORVANE_IBKR_HOST", "127.0.0.1"},
      {"_KORVANE_IBKR_PORT", brokerPort},       {"_KORVANE_REFRESH", "2.0"},
      {"_KORVANE_CLIENT_ID", "3"},              {"KORVANE_FROM_FILE", "yes"}};
  for (const auto& [k, v] : expected) EXPECT_EQ(env[k], v) << k;
  EXPECT_EQ(getsid(static_cast<pid_t>(pid)), pid);  // leads a session of its own
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  // The daemon serves once the session has connected to the broker.
  ASSERT_TRUE(svc.waitHealthy()) << svc.get("/health").body;
  EXPECT_EQ(svc.get("/health").body, R"({"status":"ok","ib_connected":true,"account_id":"DU1234567"})");
  e2e::Run again = svc.korvane({"start"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Korvane Gateway is already running (PID: " + std::to_string(pid) + ")"),
            std::string::npos)
      << again.err;
  ASSERT_TRUE(svc.stopService()) << svc.last().err;
  EXPECT_EQ(svc.last().out,
            "Korvane Gateway stopping (PID: " + std::to_string(pid) + ")...\nKorvane Gateway stopped\n");
  EXPECT_FALSE(fs::exists(svc.pidFile()));
}

TEST(KorvaneProgram, DaemonBindFailureAndInterrupt) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "programs not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.broker().listening()) << "the fake gateway did not start";
  const int taken = e2e::bindLoopback(0);
  ASSERT_GE(taken, 0);
  ASSERT_EQ(listen(taken, 1), 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string takenPort = std::to_string(ntohs(a.sin_port));
  pid_t pid = svc.launchDaemon({{"_KORVANE_GATEWAY_PORT", takenPort}});
  EXPECT_EQ(e2e::waitStatus(pid), 1);
  std::string out = e2e::readFile(svc.home() / "daemon.out"), err = e2e::readFile(svc.home() / "daemon.err");
  EXPECT_NE(err.find("Starting Korvane Gateway on http://127.0.0.1:" + takenPort + ", connecting to IBKR at 127.0.0.1:" +
                     std::to_string(svc.broker().port())),
            std::string::npos)
      << err;
  // Once the session has set up its run logs, its console lines may go to either stream.
  EXPECT_NE((out + err).find("Korvane Gateway stopped"), std::string::npos) << out << err;
  close(taken);

  pid = svc.launchDaemon();
  e2e::eventually([&] { return svc.get("/").status != 0; }, 30);
  kill(pid, SIGINT);
  EXPECT_EQ(e2e::waitStatus(pid), 1);
  out = e2e::readFile(svc.home() / "daemon.out"), err = e2e::readFile(svc.home() / "daemon.err");
  EXPECT_NE((out + err).find("Korvane Gateway stopped"), std::string::npos) << out << err;

  pid = svc.launchDaemon();
  e2e::eventually([&] { return svc.get("/").status != 0; }, 30);
  kill(pid, SIGTERM);
  EXPECT_EQ(e2e::waitStatus(pid), 128 + SIGTERM);  // ends by the signal, without the closing line
  out = e2e::readFile(svc.home() / "daemon.out"), err = e2e::readFile(svc.home() / "daemon.err");
  EXPECT_EQ((out + err).find("Korvane Gateway stopped"), std::string::npos) << out << err;
}
