// The command-line runner: building runnables, sequential and concurrent
// groups, error reports, and cancellation of a running line.
#include <gtest/gtest.h>

#include "session_fixture.h"

namespace {

// Commands of the fake table: "fail" raises its argument text, "sleep"
// waits that many seconds, "nosuch" names no command and "amb" several,
// everything else just records itself.
class FakeRunner : public velk::CommandRunner {
 public:
  std::vector<std::string> calls;  // "name|args" ("name" alone without argument text)
  std::vector<std::string> ended;
  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs,
                                         velk::OpState*) override {
    calls.push_back(oargs ? cmd + "|" + *oargs : cmd);
    if (cmd == "fail") throw std::runtime_error(oargs.value_or(""));
    if (cmd == "sleep") co_await velk::sleep(std::stod(oargs.value_or("0")));
    ended.push_back(cmd);
    velk::RunResult r;
    r.status = cmd == "nosuch" ? velk::RunResult::Status::Unknown
               : cmd == "amb"  ? velk::RunResult::Status::Ambiguous
                               : velk::RunResult::Status::Ran;
    co_return r;
  }
};

class RunnerTest : public SessionFixture<FakeRunner> {
 protected:
  void run(const std::string& line) { velk::runUntilComplete(session->buildAndRun(line)); }
};

TEST_F(RunnerTest, WhatEachLineRuns) {
  struct Case {
    std::string line;
    std::vector<std::string> calls;
    size_t runnables;
  };
  const Case cases[] = {
      {"", {}, 0},
      {"   ", {}, 0},
      {"buy AAPL 100", {"buy|AAPL 100"}, 1},
      {"buy", {"buy"}, 1},
      {"buy  AAPL", {"buy| AAPL"}, 1},
      {"buy\tAAPL", {"buy\tAAPL"}, 1},
      {"(+ 1 2)", {"math|(+ 1 2)"}, 1},
      {"(+ 1 2) &", {"math|(+ 1 2)"}, 1},
      {"if AAPL > 3: say hi", {"ifthen|if AAPL > 3: say hi"}, 1},
      {"while AAPL > 3: say hi", {"ifthen|while AAPL > 3: say hi"}, 1},
      {"If AAPL", {"If|AAPL"}, 1},
      {"iffy", {"iffy"}, 1},
      {"whilst x", {"whilst|x"}, 1},
      {"a&", {"a"}, 1},
      {"a & b", {"a|& b"}, 1},
      {"&", {""}, 1},
      {"a &; b", {"a", "b"}, 2},
      {"a; b &", {"a", "b"}, 2},
      {"add AAPL &; add MSFT &; qsnapshot", {"add|AAPL", "add|MSFT", "qsnapshot"}, 2},
  };
  for (const auto& c : cases) {
    runner->calls.clear();
    EXPECT_EQ(session->buildRunnablesFromCommandRequest(c.line).size(), c.runnables) << c.line;
    run(c.line);
    EXPECT_EQ(runner->calls, c.calls) << c.line;
  }
}

TEST_F(RunnerTest, WorkedExampleLogLines) {
  run("add AAPL &; add MSFT &; qsnapshot");
  EXPECT_EQ(lines("Added command"),
            (std::vector<std::string>{"INFO|[add AAPL :: concurrent] Added command to run group 0",
                                      "INFO|[add MSFT :: concurrent] Added command to run group 0",
                                      "INFO|[qsnapshot :: sequential] Added command to run group 1"}));
  auto durations = lines("Duration:");
  ASSERT_EQ(durations.size(), 3u);
  EXPECT_EQ(durations[0].rfind("INFO|[add AAPL; add MSFT] Duration: ", 0), 0u) << durations[0];
  EXPECT_EQ(durations[1].rfind("INFO|[qsnapshot] Duration: ", 0), 0u) << durations[1];
  EXPECT_EQ(durations[2].rfind("INFO|[All commands] Duration: ", 0), 0u) << durations[2];

  cap->clear();
  run("a; b &");
  EXPECT_EQ(lines("Added command"), (std::vector<std::string>{"INFO|[a :: sequential] Added command to run group 0",
                                                              "INFO|[b :: concurrent] Added command to run group 1"}));
  cap->clear();
  run("buy AAPL 100");
  EXPECT_TRUE(lines("Added command").empty());
  EXPECT_TRUE(lines("All commands").empty());
}

TEST_F(RunnerTest, GroupMembersRunSideBySide) {
  run("sleep 0.03 &; sleep 0.01 &; after");
  // The shorter member ends first; the next part waits for the whole group.
  EXPECT_EQ(runner->ended, (std::vector<std::string>{"sleep", "sleep", "after"}));
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"sleep|0.03", "sleep|0.01", "after"}));
}

TEST_F(RunnerTest, ErrorReports) {
  struct Case {
    std::string line;
    bool bigerror;
    std::string report;
  };
  const Case cases[] = {
      {"fail no such quote", false, "ERROR|[['fail', 'no such quote']] Error with command: no such quote"},
      {"fail Unexpected token 'x'", false,
       "ERROR|[['fail', \"Unexpected token 'x'\"]] Error parsing your input: Unexpected token 'x'"},
      {"fail No terminal matches", true, "ERROR|[['fail', 'No terminal matches']] Error parsing your input: No terminal matches"},
      {"fail broken", true, "ERROR|[['fail', 'broken']] Error with command: broken"},
  };
  const std::string warning =
      "WARNING|Using small exception printer. 'set bigerror yes' to enable full stack trace messages.";
  for (const auto& c : cases) {
    if (c.bigerror)
      session->localvars["bigerror"] = "yes";
    else
      session->localvars.erase("bigerror");
    cap->clear();
    run(c.line);  // completes normally
    auto texts = cap->texts();
    ASSERT_GE(texts.size(), 2u) << c.line;
    if (c.bigerror) {
      EXPECT_TRUE(lines("small exception printer").empty()) << c.line;
      auto report = lines("] Error");
      ASSERT_EQ(report.size(), 1u);
      EXPECT_EQ(report[0], c.report);
      // The stack trace follows the report line.
      auto full = texts[0];
      EXPECT_NE(full.find("runtime_error"), std::string::npos) << full;
    } else {
      EXPECT_EQ(texts[0].substr(0, texts[0].find('\n')), warning) << c.line;
      EXPECT_EQ(texts[1], c.report + "\n") << c.line;
    }
    EXPECT_EQ(lines("Duration:").size(), 1u) << c.line;
    EXPECT_EQ(texts.back().rfind("INFO|[fail] Duration: ", 0), 0u) << texts.back();
  }
  // An empty value is as good as none.
  session->localvars["bigerror"] = "";
  cap->clear();
  run("fail x");
  EXPECT_EQ(lines("small exception printer").size(), 1u);
}

TEST_F(RunnerTest, NamesThatRunNothingReachTheLog) {
  // A fired trigger's "sell ..." that names no command must not vanish: the
  // daemon's standard output goes nowhere.
  run("nosuch AAPL 100");
  run("amb");
  run("fine");
  EXPECT_EQ(lines("ERROR|"), (std::vector<std::string>{"ERROR|[['nosuch', 'AAPL 100']] No command matches: nosuch",
                                                      "ERROR|[['amb']] Command name is ambiguous: amb"}));
}

TEST_F(RunnerTest, FailuresDoNotStopTheLine) {
  run("fail one; after");
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"fail|one", "after"}));
  runner->calls.clear();
  cap->clear();
  run("fail two &; sleep 0.01 &; after");
  EXPECT_EQ(lines("Collective command running failed?"),
            (std::vector<std::string>{"ERROR|[fail two; sleep 0.01] Collective command running failed?"}));
  EXPECT_EQ(runner->calls.back(), "after");
  // The group's other member was not stopped by the failure: it runs on.
  runner->ended.clear();
  velk::runUntilComplete(velk::sleep(0.03));
  EXPECT_EQ(runner->ended, std::vector<std::string>{"sleep"});
}

velk::Awaitable<void> runLine(app::DEREVerizadUvo* s, std::string line) { co_await s->buildAndRun(line); }

TEST_F(RunnerTest, CancellationStopsTheRestOfTheLine) {
  const std::string lineOf[] = {"buy A; sleep 5; buy B", "buy A; sleep 5 &; sleep 5 &; buy B"};
  for (const auto& line : lineOf) {
    runner->calls.clear();
    runner->ended.clear();
    cap->clear();
    auto task = velk::spawn("line", runLine(session.get(), line));
    velk::runUntilComplete(velk::sleep(0.02));
    ASSERT_FALSE(task.done()) << line;
    task.cancel();
    velk::runUntilComplete(velk::sleep(0.02));
    ASSERT_TRUE(task.done()) << line;
    EXPECT_TRUE(task.cancelled()) << line;
    EXPECT_EQ(runner->ended, std::vector<std::string>{"buy"}) << line;
    for (const auto& c : runner->calls) EXPECT_NE(c, "buy|B") << line;
    EXPECT_EQ(lines("Runnable failed?").size(), 1u) << line;
  }
}

}  // namespace
