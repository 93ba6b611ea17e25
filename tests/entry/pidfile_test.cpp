// The PID file's reading and writing, and the probe that takes a process as
// the service only when it is this program serving.
#include "entry/pidfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "entry/config.h"
#include "entry/home_fixture.h"

namespace fs = std::filesystem;
using entrytest::readFile;
using entrytest::writeFile;

namespace {

// A child that sleeps until killed, its program and arguments as given.
pid_t spawnSleeper(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so the sleep it starts is killed with it
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

void reap(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits until the child has replaced its image with `program` and its new
// arguments are in place: during an exec the kernel shows the new
// executable a moment before the new argument list.
void awaitExec(pid_t pid, const fs::path& program) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 5000; ++i) {
    std::error_code ec;
    if (fs::read_symlink(proc + "/exe", ec) == program && !readFile(proc + "/cmdline").empty()) return;
    usleep(1000);
  }
}

}  // namespace

TEST(PidFile, ReadWriteRemove) {
  const fs::path file = entry::get_pid_file();
  EXPECT_EQ(file, entry::CONFIG_DIR() / "korvane.pid");
  fs::remove_all(entry::CONFIG_DIR());
  EXPECT_EQ(entry::read_pid(), std::nullopt);
  EXPECT_NO_THROW(entry::remove_pid_file());
  entry::write_pid(424242);
  entry::write_pid(4242);  // shorter over longer leaves only the new digits
  EXPECT_EQ(readFile(file), "4242");
  EXPECT_EQ(entry::read_pid(), 4242);
  struct Case {
    const char* text;
    std::optional<long> pid;
  } cases[] = {
      {"4242\n", 4242}, {"  4242  ", 4242}, {"+17", 17}, {"", std::nullopt}, {"abc", std::nullopt},
      {"12.5", std::nullopt}, {"12 13", std::nullopt}, {"\n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    writeFile(file, c.text);
    EXPECT_EQ(entry::read_pid(), c.pid) << "'" << c.text << "'";
    EXPECT_TRUE(fs::exists(file));  // an unreadable record stays in place
  }
  entry::remove_pid_file();
  EXPECT_FALSE(fs::exists(file));
  fs::create_directories(file);  // a directory in its place reads as none
  EXPECT_EQ(entry::read_pid(), std::nullopt);
  fs::remove(file);
}

TEST(PidFile, ProbeTakesOnlyThisProgramServing) {
  // A script named _daemon run by the shell: its executable is the shell and
  // its first argument "_daemon", the shape of a served daemon.
  const fs::path dir = entrytest::home() / "probe";
  writeFile(dir / "_daemon", "sleep 30; :\n");
  const fs::path sh = fs::canonical("/bin/sh");
  fs::current_path(dir);
  pid_t served = spawnSleeper(sh, {"sh", "_daemon"});
  pid_t other = spawnSleeper(sh, {"sh", "-c", "sleep 30; :"});
  awaitExec(served, sh);
  awaitExec(other, sh);
  EXPECT_TRUE(entry::is_process_running(served, sh));
  EXPECT_FALSE(entry::is_process_running(other, sh));         // same program, not serving
  EXPECT_FALSE(entry::is_process_running(served, "/bin/true"));  // another program
  EXPECT_FALSE(entry::is_process_running(served));            // not this program
  EXPECT_FALSE(entry::is_process_running(getpid()));          // this program, not serving
  reap(served);
  reap(other);
  EXPECT_FALSE(entry::is_process_running(served, sh));        // ended and reaped
  for (long odd : {0L, -1L, 1L << 40}) EXPECT_FALSE(entry::is_process_running(odd)) << odd;
  fs::current_path(entrytest::home() / "work");
}
