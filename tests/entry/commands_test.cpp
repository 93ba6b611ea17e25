// The commands of the program: messages, exit statuses and what they do to
// the PID file, against processes this test starts.
#include "entry/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "entry/config.h"
#include "entry/home_fixture.h"
#include "entry/pidfile.h"
#include "velk/log.h"

namespace fs = std::filesystem;
using entrytest::writeFile;

// Outcome as a child with the first argument "_daemon": a stand-in service
// process of this very program that waits for signals.
TEST(EntryHelper, ServeUntilSignalled) {
  if (!std::getenv("ENTRY_TEST_HELPER")) GTEST_SKIP();
  if (std::string(std::getenv("ENTRY_TEST_HELPER")) == "ignore") std::signal(SIGTERM, SIG_IGN);
  writeFile(std::getenv("ENTRY_TEST_READY"), "");
  for (;;) pause();
}

namespace {

pid_t startHelper(bool ignoreTerm) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ENTRY_TEST_HELPER", ignoreTerm ? "ignore" : "serve", 1);
    std::string exe = entry::selfExe().string();
    char a1[] = "_daemon", a2[] = "--gtest_filter=EntryHelper.ServeUntilSignalled";
    char* argv[] = {exe.data(), a1, a2, nullptr};
    setenv("ENTRY_TEST_READY", (entrytest::home() / ("ready-" + std::to_string(getpid()))).c_str(), 1);
    execv(exe.c_str(), argv);
    _exit(127);
  }
  const fs::path ready = entrytest::home() / ("ready-" + std::to_string(pid));
  for (int i = 0; i < 5000 && !fs::exists(ready); ++i) usleep(1000);
  return pid;
}

// A process id that names no process any more.
pid_t endedPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

struct Outcome {
  int status;
  std::string out;
};

Outcome runStatus() {
  std::ostringstream out;
  int s = entry::status(out);
  return {s, out.str()};
}
Outcome runStop() {
  std::ostringstream out;
  int s = entry::stop(out);
  return {s, out.str()};
}

int runArgs(std::vector<std::string> args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::ostringstream captured;
  auto* old = std::cout.rdbuf(captured.rdbuf());
  int status = entry::runit(static_cast<int>(argv.size()), argv.data());
  std::cout.rdbuf(old);
  if (out) *out = captured.str();
  return status;
}

}  // namespace

TEST(EntryCommands, StatusAndStopWithoutALiveService) {
  entry::stopPollSeconds = 0.01;
  const fs::path file = entry::get_pid_file();
  fs::remove_all(entry::CONFIG_DIR());
  for (auto run : {runStatus, runStop}) {
    Outcome r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Korvane Gateway is not running\n");
  }
  EXPECT_FALSE(entry::_do_stop());
  writeFile(file, "abc");  // no valid number: left in place
  EXPECT_EQ(runStatus().out, "Korvane Gateway is not running\n");
  EXPECT_TRUE(fs::exists(file));
  // A record naming an ended process, or a live process that is not the
  // service (this test program itself), is stale.
  for (long pid : {static_cast<long>(endedPid()), static_cast<long>(getpid())}) {
    for (auto run : {runStatus, runStop}) {
      entry::write_pid(pid);
      EXPECT_FALSE(entry::_do_stop());
      EXPECT_TRUE(fs::exists(file));  // the quiet stop keeps a stale record
      Outcome r = run();
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "Korvane Gateway is not running (stale PID file removed)\n");
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST(EntryCommands, StopEndsTheServiceAndForceStopsOneThatIgnoresSigterm) {
  entry::stopPollSeconds = 0.01;
  const fs::path file = entry::get_pid_file();
  struct Case {
    bool ignoreTerm;
    const char* last;
  } cases[] = {{false, "Korvane Gateway stopped\n"}, {true, "Korvane Gateway force stopped (SIGKILL sent)\n"}};
  for (const auto& c : cases) {
    pid_t pid = startHelper(c.ignoreTerm);
    ASSERT_TRUE(entry::is_process_running(pid));
    entry::write_pid(pid);
    // Reap the helper as it ends so the probe sees it gone.
    std::thread reaper([pid] { waitpid(pid, nullptr, 0); });
    Outcome r = runStop();
    reaper.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Korvane Gateway stopping (PID: " + std::to_string(pid) + ")...\n" + c.last);
    EXPECT_FALSE(fs::exists(file));
  }
  pid_t pid = startHelper(false);
  entry::write_pid(pid);
  std::thread reaper([pid] { waitpid(pid, nullptr, 0); });
  EXPECT_TRUE(entry::_do_stop());
  reaper.join();
  EXPECT_FALSE(fs::exists(file));
}

TEST(EntryCommands, StatusOfALiveServiceWithoutHttp) {
  pid_t pid = startHelper(false);
  entry::write_pid(pid);
  Outcome r = runStatus();
  EXPECT_EQ(r.status, 0);
  // Nothing of ours answers on the fixed address in this test, or if
  // something does it is not this helper: either way the first line holds.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Korvane Gateway is running (PID: " + std::to_string(pid) + ")\n");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  entry::remove_pid_file();
}

TEST(EntryCommands, CommandLineParsing) {
  std::string out;
  EXPECT_EQ(runArgs({"korvane", "-V"}, &out), 0);
  EXPECT_EQ(out, "2.4.0 (Korvane)\n");
  EXPECT_EQ(runArgs({"korvane", "--version", "start"}, &out), 0);
  EXPECT_EQ(out, "2.4.0 (Korvane)\n");
  EXPECT_EQ(runArgs({"korvane", "--help"}, &out), 0);
  for (const char* listed : {"start", "status", "stop", "restart", "Start Korvane Gateway service.",
                             "Check Korvane Gateway service status.", "KORVANE_IBKR_ACCOUNT_ID (required)"})
    EXPECT_NE(out.find(listed), std::string::npos) << listed;
  EXPECT_EQ(out.find("_daemon"), std::string::npos);
  EXPECT_EQ(runArgs({"korvane", "start", "--help"}, &out), 0);
  for (const char* listed : {"API bind host", "18080", "IBKR Gateway port", "4001",
                             "IBKR Client ID (overrides KORVANE_IBKR_CLIENT_ID env var)"})
    EXPECT_NE(out.find(listed), std::string::npos) << listed;
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"korvane", "_daemon", "extra"}, {"korvane", "start", "--port", "abc"}, {"korvane", "nosuch"}}) {
    EXPECT_EQ(runArgs(bad), 2) << bad[1];
  }
}

TEST(EntryCommands, DaemonWithoutHandOverFailsBeforeServing) {
  for (const char* v : {"_KORVANE_GATEWAY_HOST", "_KORVANE_GATEWAY_PORT", "_KORVANE_IBKR_HOST", "_KORVANE_IBKR_PORT",
                        "_KORVANE_REFRESH", "_KORVANE_CLIENT_ID"})
    unsetenv(v);
  setenv("KORVANE_IBKR_ACCOUNT_ID", "DU1", 1);
  velk::log::Capture cap;
  EXPECT_EQ(runArgs({"korvane", "_daemon"}), 1);  // a failure, not a success
  EXPECT_NE(cap.joined().find("ERROR|Korvane CLI error"), std::string::npos);
  EXPECT_EQ(cap.joined().find("Starting Korvane Gateway"), std::string::npos);
  setenv("_KORVANE_GATEWAY_HOST", "127.0.0.1", 1);
  setenv("_KORVANE_GATEWAY_PORT", "18080.5", 1);  // a fraction does not convert
  setenv("_KORVANE_IBKR_HOST", "127.0.0.1", 1);
  setenv("_KORVANE_IBKR_PORT", "4001", 1);
  setenv("_KORVANE_REFRESH", "3", 1);
  setenv("_KORVANE_CLIENT_ID", "0", 1);
  cap.clear();
  EXPECT_EQ(runArgs({"korvane", "_daemon"}), 1);
  EXPECT_NE(cap.joined().find("Korvane CLI error"), std::string::npos);
  EXPECT_EQ(cap.joined().find("Starting Korvane Gateway"), std::string::npos);
}

TEST(EntryCommands, StartRefusesAMissingAccountAndALiveService) {
  unsetenv("KORVANE_IBKR_ACCOUNT_ID");
  fs::remove_all(entry::CONFIG_DIR());
  velk::log::Capture cap;
  EXPECT_EQ(runArgs({"korvane", "start"}), 1);
  EXPECT_NE(cap.joined().find("Please provide KORVANE_IBKR_ACCOUNT_ID"), std::string::npos);
  EXPECT_FALSE(fs::exists(entry::CONFIG_DIR()));
  setenv("KORVANE_IBKR_ACCOUNT_ID", "DU1", 1);
  pid_t pid = startHelper(false);
  entry::write_pid(pid);
  cap.clear();
  std::string out;
  EXPECT_EQ(runArgs({"korvane", "start", "--port", "18081"}, &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(cap.joined().find("ERROR|Korvane Gateway is already running (PID: " + std::to_string(pid) + ")"),
            std::string::npos);
  EXPECT_EQ(entry::read_pid(), pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  entry::remove_pid_file();
}
