#include "velk/log.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace log = velk::log;

void ensureSessionLevels() {
  if (!log::hasLevel("FRAME")) log::addLevel("FRAME", 25);
  if (!log::hasLevel("ARGS")) log::addLevel("ARGS", 40, "<blue>");
}

std::filesystem::path tempDir() {
  return std::filesystem::temp_directory_path() / ("velk-log-" + std::to_string(::getpid()));
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    log::removeAll();  // no noise on stderr, no sinks from other tests
    ensureSessionLevels();
  }
  void TearDown() override {
    log::removeAll();
    std::filesystem::remove_all(tempDir());
  }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string tempPath(const std::string& name) {
  auto dir = tempDir();
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

TEST_F(Log, DefaultLayoutPlain) {
  log::Capture cap({.threshold = log::TRACE, .colorize = false, .format = std::string(log::kDefaultFormat)});
  log::info("hello");
  const int line = __LINE__ - 1;
  ASSERT_EQ(cap.texts().size(), 1u);
  std::regex re(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| INFO     \| velk\.log_test:TestBody:(\d+) - hello\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(cap.texts()[0], m, re)) << cap.texts()[0];
  EXPECT_EQ(std::stoi(m[1]), line);
  const auto& r = cap.records()[0];
  EXPECT_EQ(r.level, "INFO");
  EXPECT_EQ(r.no, 20);
  EXPECT_EQ(r.function, "TestBody");
  EXPECT_NE(r.file.find("log_test.cpp"), std::string::npos);
}

TEST_F(Log, ColouredLayoutPerLevel) {
  // Time green, location cyan, level name and message in the level's colour;
  // every closing tag resets. FRAME has no colour of its own.
  struct Case {
    const char* level;
    std::string ansi;
    std::string name;
  };
  const Case cases[] = {
      {"INFO", "\x1b[1m", "INFO    "},
      {"FRAME", "", "FRAME   "},
      {"ARGS", "\x1b[34m", "ARGS    "},
      {"CRITICAL", "\x1b[41m\x1b[1m", "CRITICAL"},
      {"TRACE", "\x1b[36m\x1b[1m", "TRACE   "},
  };
  for (const auto& c : cases) {
    log::Capture cap({.threshold = log::TRACE, .colorize = true, .format = std::string(log::kDefaultFormat)});
    log::atLevel(c.level, "msg");
    ASSERT_EQ(cap.texts().size(), 1u) << c.level;
    const std::string& t = cap.texts()[0];
    ASSERT_GT(t.size(), 30u);
    EXPECT_EQ(t.substr(0, 5), "\x1b[32m") << c.level;
    std::string tail = " | " + c.ansi + c.name + "\x1b[0m | \x1b[36mvelk.log_test\x1b[0m:\x1b[36mTestBody\x1b[0m:\x1b[36m";
    EXPECT_NE(t.find("\x1b[0m" + tail), std::string::npos) << c.level << ": " << t;
    std::string end = "\x1b[0m - " + c.ansi + "msg\x1b[0m\n";
    EXPECT_EQ(t.substr(t.size() - end.size()), end) << c.level;
  }
}

TEST_F(Log, LayoutIsASinkSetting) {
  log::Capture cap({.threshold = log::TRACE, .format = "[{level:>8}] {module}.{function} {message:*^9}|{level.no}"});
  log::warning("mid");
  EXPECT_EQ(cap.joined(), "[ WARNING] log_test.TestBody ***mid***|30\n");  // {module}: the last part
  // Closing tag "</>" and nesting re-apply the still-open colours.
  log::Capture col({.threshold = log::TRACE, .colorize = true, .format = "<red>a<bold>b</>c</red>{message}"});
  log::info("m");
  EXPECT_EQ(col.joined(), "\x1b[31ma\x1b[1mb\x1b[0m\x1b[31mc\x1b[0mm\n");
  log::Capture plain({.threshold = log::TRACE, .colorize = false, .format = "<red>a<bold>b</>c</red>{message}"});
  log::info("m");
  EXPECT_EQ(plain.joined(), "abcm\n");
}

// A sink may cut long messages; the sinks beside it still get them whole.
TEST_F(Log, ASinkCutsMessagesPastItsBoundAndTheOthersKeepThem) {
  log::Capture cut({.threshold = log::TRACE, .format = "{level}|{message}", .mostMessageBytes = 100});
  log::Capture whole({.threshold = log::TRACE, .format = "{level}|{message}"});
  const std::string path = tempPath("cut.log");
  log::SinkId file = log::addFile(path, {.threshold = log::TRACE, .format = "{message}", .mostMessageBytes = 100});
  log::info("{}", std::string(1000, 'x') + "\u00e9");
  log::info("short");
  log::remove(file);
  ASSERT_EQ(cut.texts().size(), 2u);
  EXPECT_EQ(cut.texts()[0], "INFO|" + std::string(100, 'x') + "... (902 more bytes)\n");
  EXPECT_EQ(cut.texts()[1], "INFO|short\n");
  EXPECT_EQ(whole.texts()[0].size(), std::string("INFO|\n").size() + 1002);
  EXPECT_EQ(slurp(path), std::string(100, 'x') + "... (902 more bytes)\nshort\n");
}

TEST_F(Log, BadLayoutsAndColoursAreRefused) {
  const char* layouts[] = {"<nosuch>{message}</nosuch>", "<red>{message}", "{message}</red>", "{nosuch}",
                           "{message", "{level:x8}"};
  for (const char* f : layouts) EXPECT_THROW(log::addCallback([](auto&, auto) {}, {.format = f}), log::LogError) << f;
  EXPECT_THROW(log::addLevel("PURPLE", 33, "<purple>"), log::LogError);
  EXPECT_FALSE(log::hasLevel("PURPLE"));
}

TEST_F(Log, MessagesWithoutArgumentsKeepTheirBraces) {
  log::Capture cap;
  log::info("{} {0} {{x}} {:,.2f} }{");
  EXPECT_EQ(cap.joined(), "INFO|{} {0} {{x}} {:,.2f} }{\n");
}

TEST_F(Log, MessagesWithArgumentsAreStrFormatted) {
  log::Capture cap;
  log::info("[{}] placed {} at {:,.2f}", "AAPL", 100, 1234.5);
  log::info("{} {} {} {}", size_t{3}, -7LL, true, std::string("s"));
  log::info("{:>6}|{:,.{}f}", "ab", 1234.5678, 1);
  log::opt().warning("{}Duration{}: {:,.4f}", "[x] ", " (5)", 1234.56789);
  EXPECT_EQ(cap.joined(),
            "INFO|[AAPL] placed 100 at 1,234.50\n"
            "INFO|3 -7 True s\n"
            "INFO|    ab|1,234.6\n"
            "WARNING|[x] Duration (5): 1,234.5679\n");
  // A bad format raises to the caller, as str.format does.
  EXPECT_ANY_THROW(log::info("{:q}", 1));
}

TEST_F(Log, RecordsBelowEverySinkAreNotFormatted) {
  log::Capture cap(log::INFO);
  EXPECT_NO_THROW(log::trace("{:q}", 1));  // never formatted: no sink wants TRACE
  EXPECT_TRUE(cap.texts().empty());
}

TEST_F(Log, Levels) {
  EXPECT_EQ(log::levelNo("FRAME"), 25);
  EXPECT_EQ(log::levelNo("SUCCESS"), 25);
  EXPECT_EQ(log::level("ARGS").color, "<blue>");
  EXPECT_EQ(log::level("ARGS").no, 40);
  const char* existing[] = {"FRAME", "ARGS", "INFO", "TRACE"};
  for (const char* n : existing) {
    try {
      log::addLevel(n, 25);
      ADD_FAILURE() << n;
    } catch (const log::LogError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Level '") + n + "' already exists, you can't update its severity no");
    }
  }
  try {
    log::atLevel("NOPE", "x");
    ADD_FAILURE();
  } catch (const log::LogError& e) {
    EXPECT_EQ(std::string(e.what()), "Level 'NOPE' does not exist");
  }
  EXPECT_THROW(log::level("nope"), log::LogError);
}

TEST_F(Log, ThresholdsPerSink) {
  log::Capture all(log::TRACE);
  log::Capture frames(log::FRAME);
  log::Capture warnings(log::WARNING);
  log::trace("t");
  log::info("i");
  log::atLevel("FRAME", "f");
  log::success("s");
  log::atLevel("ARGS", "a");
  EXPECT_EQ(all.joined(), "TRACE|t\nINFO|i\nFRAME|f\nSUCCESS|s\nARGS|a\n");
  EXPECT_EQ(frames.joined(), "FRAME|f\nSUCCESS|s\nARGS|a\n");
  EXPECT_EQ(warnings.joined(), "ARGS|a\n");
  log::setThreshold(warnings.id(), log::TRACE);
  log::trace("t2");
  EXPECT_EQ(warnings.joined(), "ARGS|a\nTRACE|t2\n");
}

TEST_F(Log, SinksAreRemovedById) {
  log::Capture a;
  log::SinkId other = log::addCallback([](auto&, auto) {});
  log::remove(other);
  EXPECT_THROW(log::remove(other), log::LogError);
  log::info("still here");
  EXPECT_EQ(a.texts().size(), 1u);
  log::removeAll();
  log::info("gone");
  EXPECT_EQ(a.texts().size(), 1u);
}

void helperLogs(velk::log::Location loc = velk::log::Location::current()) { log::opt(loc).info("from helper"); }
void outerHelper(velk::log::Location loc = velk::log::Location::current()) { helperLogs(loc); }

#if defined(__cpp_lib_source_location)
// Helpers written against std::source_location pass it straight through.
void stdHelper(std::source_location loc = std::source_location::current()) { log::opt(loc).info("std"); }
#endif

struct Widget {
  void method() { log::info("m"); }
  template <class T> static void tmpl(T) { log::info("t"); }
};

TEST_F(Log, CallerLocationAndFunctionNames) {
  log::Capture cap;
  helperLogs();
  const int line1 = __LINE__ - 1;
  outerHelper();  // depth two: the location passes through both helpers
  const int line2 = __LINE__ - 1;
  Widget().method();
  Widget::tmpl(std::vector<int>{});
  [] { log::info("l"); }();
  ASSERT_EQ(cap.records().size(), 5u);
  EXPECT_EQ(cap.records()[0].line, static_cast<uint32_t>(line1));
  EXPECT_EQ(cap.records()[0].function, "TestBody");
  EXPECT_EQ(cap.records()[1].line, static_cast<uint32_t>(line2));
  EXPECT_EQ(cap.records()[2].function, "method");
  EXPECT_EQ(cap.records()[3].function, "tmpl");
  EXPECT_EQ(cap.records()[4].function, "TestBody");  // a lambda is named after its function
#if defined(__cpp_lib_source_location)
  stdHelper();
  const uint32_t line3 = __LINE__ - 1;
  EXPECT_EQ(cap.records().back().line, line3);
  EXPECT_EQ(cap.records().back().function, "TestBody");
#endif
}

struct Oops : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(Log, ExceptionTraces) {
  log::Capture cap({.threshold = log::TRACE, .format = "{level}|{message}"});
  try {
    try {
      throw Oops("inner {braces}");
    } catch (...) {
      std::throw_with_nested(std::logic_error("outer"));
    }
  } catch (...) {
    log::exception("Got excepts?");
    log::opt().withTrace().warning("again");
  }
  log::info("no trace");
  ASSERT_EQ(cap.texts().size(), 3u);
  const std::string trace =
      "Traceback (most recent exception last):\n"
      "(anonymous namespace)::Oops: inner {braces}\n";
  EXPECT_EQ(cap.texts()[0].substr(0, 19), "ERROR|Got excepts?\n" );
  EXPECT_NE(cap.texts()[0].find(trace), std::string::npos) << cap.texts()[0];
  EXPECT_NE(cap.texts()[0].find(": outer\n"), std::string::npos) << cap.texts()[0];
  EXPECT_LT(cap.texts()[0].find("Oops"), cap.texts()[0].find("outer"));  // cause first
  EXPECT_EQ(cap.texts()[1].substr(0, 14), "WARNING|again\n");
  EXPECT_EQ(cap.records()[1].trace, cap.records()[0].trace);
  EXPECT_EQ(cap.texts()[2], "INFO|no trace\n");
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(log::traceOf(std::current_exception()), "Traceback (most recent exception last):\nint\n");
  }
}

TEST_F(Log, FileSinksAppendAndAreWrittenAtOnce) {
  const std::string path = tempPath("append.log");
  std::filesystem::remove(path);
  {
    std::ofstream(path) << "earlier\n";
  }
  log::SinkId id = log::addFile(path, {.threshold = log::TRACE, .format = "{message}"});
  log::trace("one");
  EXPECT_EQ(slurp(path), "earlier\none\n");  // visible before the sink closes
  log::remove(id);
  EXPECT_THROW(log::addFile("/nonexistent-dir/x/y.log"), std::system_error);
}

TEST_F(Log, NothingIsLostWhenTheProcessIsKilled) {
  const std::string path = tempPath("killed.log");
  std::filesystem::remove(path);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    log::addFile(path, {.threshold = log::TRACE, .colorize = true});
    for (int i = 0; i < 100; ++i) log::info("record");
    ::kill(::getpid(), SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string text = slurp(path);
  size_t n = 0;
  for (size_t p = text.find("record\x1b[0m\n"); p != std::string::npos; p = text.find("record\x1b[0m\n", p + 1)) ++n;
  EXPECT_EQ(n, 100u);
}

TEST_F(Log, WorkerThreadsDoNotInterleave) {
  const std::string path = tempPath("threads.log");
  std::filesystem::remove(path);
  log::SinkId id = log::addFile(path, {.threshold = log::TRACE, .format = "{message}"});
  const std::string a(200, 'a'), b(200, 'b');
  std::thread t([&] {
    for (int i = 0; i < 500; ++i) log::info(a);
  });
  for (int i = 0; i < 500; ++i) log::info(b);
  t.join();
  log::remove(id);
  std::istringstream in(slurp(path));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(line == a || line == b) << line.substr(0, 40);
  }
  EXPECT_EQ(lines, 1000);
}

}  // namespace
