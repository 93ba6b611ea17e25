// Coalescing file sinks: a loop turn's records reach the file in order and at
// the latest when the turn ends, before a fork, at exit, on SIGTERM and on a
// crash; off the loop every record is written at once. Also the text sinks
// share, the time layout kept per second and the sink filter.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velk/log.h"
#include "velk/loop.h"

namespace {

namespace log = velk::log;

std::filesystem::path tempDir() {
  return std::filesystem::temp_directory_path() / ("velk-log-coalesce-" + std::to_string(::getpid()));
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Coalesce : public ::testing::Test {
 protected:
  void SetUp() override {
    log::removeAll();
    std::filesystem::create_directories(tempDir());
    path = (tempDir() / "run.log").string();
    std::filesystem::remove(path);
  }
  void TearDown() override {
    log::removeAll();
    std::filesystem::remove_all(tempDir());
  }
  log::SinkId addHeld() { return log::addFile(path, {.threshold = log::TRACE, .format = "{message}", .coalesce = true}); }
  std::string path;
};

// The file's text seen at each step of one coroutine.
velk::Awaitable<void> oneTurn(std::string path, std::vector<std::string>* seen) {
  log::info("a");
  log::info("b");
  seen->push_back(slurp(path));  // held: the turn is not over
  log::info("c");
  co_await velk::yieldNow();      // the turn ends: the flush queued at "a" runs first
  seen->push_back(slurp(path));
  log::info("d");
  seen->push_back(slurp(path));
  log::flush();
  seen->push_back(slurp(path));
}

TEST_F(Coalesce, ATurnsRecordsArriveInOrderWhenTheTurnEnds) {
  addHeld();
  std::vector<std::string> seen;
  velk::runUntilComplete(oneTurn(path, &seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"", "a\nb\nc\n", "a\nb\nc\n", "a\nb\nc\nd\n"}));
}

velk::Awaitable<void> logOnLoop(std::string text) {
  log::info(log::Where(text));
  co_return;
}

TEST_F(Coalesce, OffTheLoopRecordsAreWrittenAtOnceAfterWhatIsHeld) {
  addHeld();
  log::info("before");
  EXPECT_EQ(slurp(path), "before\n");
  // The loop stops as soon as the task ends, before its queued flush: the next
  // record written off the loop takes the held one with it, in order.
  velk::runUntilComplete(logOnLoop("held"));
  log::info("after");
  EXPECT_EQ(slurp(path), "before\nheld\nafter\n");
  // A sink that is removed writes what it holds first.
  velk::runUntilComplete(logOnLoop("last"));
  log::removeAll();
  EXPECT_EQ(slurp(path), "before\nheld\nafter\nlast\n");
}

velk::Awaitable<void> bigAndSmall(size_t n) {
  log::info("small 1");
  log::info(log::Where(std::string(n, 'x')));
  log::info("small 2");
  for (int i = 0; i < 2000; ++i) log::info("filler {}", i);  // more than one buffer's worth
  co_return;
}

TEST_F(Coalesce, RecordsLargerThanTheBufferKeepTheirPlace) {
  addHeld();
  velk::runUntilComplete(bigAndSmall(100000));
  log::flush();
  std::string expected = "small 1\n" + std::string(100000, 'x') + "\nsmall 2\n";
  for (int i = 0; i < 2000; ++i) expected += "filler " + std::to_string(i) + "\n";
  EXPECT_EQ(slurp(path), expected);
}

TEST_F(Coalesce, MarksTellWhenHeldRecordsAreWritten) {
  addHeld();
  struct Seen {
    bool before = false, after = false;
  } seen;
  velk::runUntilComplete([](Seen* s) -> velk::Awaitable<void> {
    log::info("one");
    const uint64_t mark = log::heldMark();
    s->before = log::written(mark);
    co_await velk::yieldNow();
    s->after = log::written(mark);
  }(&seen));
  EXPECT_FALSE(seen.before);
  EXPECT_TRUE(seen.after);
  EXPECT_EQ(slurp(path), "one\n");
}

// How the child ends after holding records on the loop.
enum class End { Exit, Term, Abort, Segv };

velk::Awaitable<void> holdThenEnd(End how) {
  for (int i = 0; i < 50; ++i) log::info("record {}", i);
  switch (how) {
    case End::Exit: std::exit(0);
    case End::Term: ::raise(SIGTERM); break;
    case End::Abort: std::abort();
    case End::Segv: {  // a real fault: a write to a page that allows none
      void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
      break;
    }
  }
  co_return;
}

TEST_F(Coalesce, NothingHeldIsLostAtExitOnSigtermOrOnACrash) {
  struct Case {
    End how;
    bool signalled;
    int signal;
  } cases[] = {
    {End::Exit, false, 0}, {End::Term, true, SIGTERM}, {End::Abort, true, SIGABRT},
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer keeps SIGSEGV for itself
    {End::Segv, true, SIGSEGV},
#endif
  };
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "record " + std::to_string(i) + "\n";
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      log::removeAll();
      addHeld();
      velk::runUntilComplete(holdThenEnd(c.how));
      ::_exit(3);  // not reached
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WIFSIGNALED(status), c.signalled) << static_cast<int>(c.how);
    if (c.signalled) EXPECT_EQ(WTERMSIG(status), c.signal);
    else EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(path), expected) << static_cast<int>(c.how);
  }
}

velk::Awaitable<void> holdThenFork(int* childStatus) {
  log::info("parent before");
  pid_t pid = ::fork();  // the held record is written first, so the child cannot write it again
  if (pid == 0) {
    log::flush();
    ::_exit(0);
  }
  ::waitpid(pid, childStatus, 0);
  log::info("parent after");
  co_return;
}

TEST_F(Coalesce, AForkWritesWhatIsHeldFirst) {
  addHeld();
  int status = -1;
  velk::runUntilComplete(holdThenFork(&status));
  log::flush();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(path), "parent before\nparent after\n");
}

velk::Awaitable<void> consoleTurn() {
  log::info("held 1");
  std::printf("printed 1\n");  // through the C stream, buffered
  log::info("held 2");
  log::info("held 3");
  co_await velk::yieldNow();
  std::printf("printed 2\n");
}

TEST_F(Coalesce, StandardOutputKeepsTheOrderOfOtherConsoleText) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    static char buf[4096];
    std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
    log::removeAll();
    log::addStdout({.threshold = log::TRACE, .format = "{message}", .coalesce = true});
    velk::runUntilComplete(consoleTurn());
    std::printf("printed 3\n");
    log::info("off the loop");
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(slurp(path), "held 1\nprinted 1\nheld 2\nheld 3\nprinted 2\nprinted 3\noff the loop\n");
}

TEST(LogTexts, SinksThatLookAlikeGetTheSameTextAndFiltersChooseRecords) {
  log::removeAll();
  std::vector<std::string> a, b, odd;
  std::vector<const char*> seenBy;
  log::addCallback([&](const log::Record&, std::string_view t) { a.emplace_back(t); },
                   {.threshold = log::TRACE, .colorize = true});
  log::addCallback([&](const log::Record&, std::string_view t) { b.emplace_back(t); },
                   {.threshold = log::TRACE, .colorize = true});
  log::addCallback([&](const log::Record&, std::string_view t) { odd.emplace_back(t); },
                   {.threshold = log::TRACE, .format = "{message}",
                    .filter = [](const log::Record& r) { return r.message.back() % 2 == 1; }});
  for (int i = 0; i < 4; ++i) log::info("n{}", i);
  log::removeAll();
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_NE(a[0].find("\x1b[1mn0\x1b[0m\n"), std::string::npos) << a[0];
  EXPECT_EQ(odd, (std::vector<std::string>{"n1\n", "n3\n"}));
}

// The time layout, kept per second, against the C library's own local time,
// also right after the time zone changes within the second.
TEST(LogTexts, TimeLayoutsMatchTheLocalTime) {
  log::removeAll();
  const char* old = std::getenv("TZ");
  const bool hadZone = old != nullptr;
  const std::string saved = hadZone ? old : "";
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    const char* layout = "{time:YYYY-MM-DD HH:mm:ss.SSS|SSSSSS|YY|ZZ|Z|[lit DD]|M S}";
    log::Capture cap({.threshold = log::TRACE, .format = layout});
    for (int i = 0; i < 200; ++i) log::info("x");
    ASSERT_EQ(cap.records().size(), 200u);
    for (size_t i = 0; i < cap.records().size(); i += 7) {
      using namespace std::chrono;
      auto us = duration_cast<microseconds>(cap.records()[i].time.time_since_epoch()).count();
      time_t secs = static_cast<time_t>(us / 1000000);
      std::tm tm{};
      localtime_r(&secs, &tm);
      char base[64], yy[8], zz[8];
      std::strftime(base, sizeof base, "%Y-%m-%d %H:%M:%S", &tm);
      std::strftime(yy, sizeof yy, "%y", &tm);
      std::strftime(zz, sizeof zz, "%z", &tm);
      char frac[32];
      std::snprintf(frac, sizeof frac, ".%03lld|%06lld|", static_cast<long long>(us % 1000000 / 1000),
                    static_cast<long long>(us % 1000000));
      std::string z = zz;
      std::string expected = std::string(base) + frac + yy + "|" + z + "|" + z.substr(0, 3) + ":" + z.substr(3) +
                             "|lit DD|M S\n";
      EXPECT_EQ(cap.texts()[i], expected) << zone;
    }
  }
  if (hadZone) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
