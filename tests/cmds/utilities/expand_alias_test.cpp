// expand and alias: lines run together through the dispatcher, results in
// line order, the first error raised while the others finish, cancellation
// passed on. The lines run a probe command on a framework double.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmds/base.h"
#include "cmds/registry.h"
#include "cmds/utilities/alias.h"
#include "cmds/utilities/expand.h"
#include "support/scratch.h"
#include "velk/bgtask.h"
#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/expand.h"
#include "velk/line_budget.h"
#include "velk/log.h"

namespace {

size_t countLines(const velk::log::Capture& cap, const std::string& text) {
  size_t n = 0;
  for (const auto& t : cap.texts()) n += t.find(text) != std::string::npos;
  return n;
}

// "probe <seconds> [fail|refuse|null|big]": waits, then answers the seconds
// as text, raises, refuses the run, answers null or a text of 1 MB.
struct Probe : cmds::IOp {
  static constexpr std::string_view kClassName = "IOpProbe";
  static constexpr std::string_view kModule = "korvane.cmds.utilities.probe";
  static constexpr std::string_view kHelp = "Probe.";
  static inline std::vector<std::string> started, finished;
  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("secs"), velk::DArg("how", {.default_ = velk::Value("")})}; }
  velk::Awaitable<velk::Value> run() override {
    const std::string secs = get("secs").asText();
    const std::string how = get("how").asText();
    started.push_back(secs);
    co_await velk::sleep(std::stod(secs));
    finished.push_back(secs);
    if (how == "fail") throw std::runtime_error("probe " + secs + " failed");
    if (how == "refuse") co_return fail("probe " + secs + " refused");
    if (how == "null") co_return velk::Value();
    if (how == "big") co_return velk::Value(std::string(size_t{1} << 20, 'x'));
    co_return velk::Value(secs);
  }
};

struct NullClient : cmds::BrokerClient {
  int reqIdSeq() const override { return 0; }
  void reqIds(int) override {}
};

struct LinesState : cmds::CommandState {
  NullClient client;
  korvane::testing::ScopedTempDir storeDir{"expand-cmds"};
  velk::DiskCache store{storeDir.path + "/cache-multipurpose"};
  velk::Dispatch dispatcher{cmds::build_op_map({cmds::command<cmds::IOpExpand>("expand"),
                                                cmds::command<cmds::IOpAlias>("alias"), cmds::command<Probe>("probe")})};
  velk::BGTasks tasks{"tasks"};
  cmds::BrokerClient& ib() override { return client; }
  velk::DiskCache& cache() override { return store; }
  velk::CommandRunner& dispatch() override { return dispatcher; }
  velk::OpState* opstate() override { return this; }
  std::shared_ptr<velk::BGTask> task_create(std::string name, velk::BGWork work, velk::BGTaskInit init = {}) override {
    return tasks.create(std::move(name), std::move(work), std::move(init));
  }
};

struct Lines : ::testing::Test {
  velk::TestClock clock;
  LinesState state;
  void SetUp() override {
    Probe::started.clear();
    Probe::finished.clear();
  }
  velk::RunResult run(const std::string& cmd, const std::string& args) {
    return velk::runUntilComplete(state.dispatcher.runop(cmd, args, &state));
  }
  void drain() { velk::runUntilComplete(velk::sleep(1000)); }
};

TEST_F(Lines, ExpandRunsEveryCombinationAndKeepsTheirOrder) {
  velk::log::Capture cap(velk::log::INFO);
  const auto r = run("expand", "probe {30,1,2}");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), R"(["30","1","2"])");
  EXPECT_EQ(Probe::finished, (std::vector<std::string>{"1", "2", "30"}));  // the later line ended first
  EXPECT_EQ(countLines(cap, "Expanding request into commands: probe {30,1,2}"), 1u);
  EXPECT_EQ(countLines(cap, "Running commands (3): ['probe 30', 'probe 1', 'probe 2']"), 1u);
}

TEST_F(Lines, ExpandTable) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> lines;
  };
  const Case cases[] = {
      {{"buy", "{NVDA,AMD}", "{$5_000,$9_000}", "{AF,LIM}"},
       {{"buy", "NVDA $5_000 AF"},
        {"buy", "NVDA $5_000 LIM"},
        {"buy", "NVDA $9_000 AF"},
        {"buy", "NVDA $9_000 LIM"},
        {"buy", "AMD $5_000 AF"},
        {"buy", "AMD $5_000 LIM"},
        {"buy", "AMD $9_000 AF"},
        {"buy", "AMD $9_000 LIM"}}},
      {{"quote"}, {{"quote", ""}}},
      {{"{add,rm}", "X"}, {{"add", "X"}, {"rm", "X"}}},
      {{"a", "{,b}", "c"}, {{"a", " c"}, {"a", "b c"}}},
      {{"a", "{1..3}", "{x,y}"}, {{"a", "1 x"}, {"a", "1 y"}, {"a", "2 x"}, {"a", "2 y"}, {"a", "3 x"}, {"a", "3 y"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::expandedCommands(c.words), c.lines) << c.words[0];
  EXPECT_THROW(cmds::expandedCommands({}), std::out_of_range);
  EXPECT_THROW(cmds::expandedCommands({"a", "{1..x}"}), velk::ExpandError);
  // Over 10,000 lines across the words is refused before anything runs.
  EXPECT_EQ(cmds::expandedCommands({"p", "{1..100}", "{1..100}"}).size(), 10'000u);
  EXPECT_THROW(cmds::expandedCommands({"p", "{1..100}", "{1..101}"}), velk::ExpandError);
  // Ten thousand lines each repeating a long word, or thousands of short
  // words, are refused by their size before any line is built.
  EXPECT_THROW(cmds::expandedCommands({"p", "{1..10000}", std::string(1000, 'w')}), velk::ExpandError);
  std::vector<std::string> many{"p", "{1..10000}"};
  many.resize(1000, "w");
  EXPECT_THROW(cmds::expandedCommands(many), velk::ExpandError);
  many.resize(2);
  many.resize(100, "w");
  EXPECT_EQ(cmds::expandedCommands(many).size(), 10'000u);
}

TEST_F(Lines, ExpandRefusesTooManyLinesBeforeRunningAny) {
  EXPECT_THROW(run("expand", "probe {1..101} {1..100}"), velk::ExpandError);
  try {
    run("expand", "");
    ADD_FAILURE() << "expand with no words ran";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "expand needs a command line to expand, e.g. `expand quote {AAPL,MSFT}`");
  }
  EXPECT_TRUE(Probe::started.empty());
}

// The lines of one request count toward one bound, an expansion's own lines
// and those of the expansions it runs; an answer that grows past its bound
// stops the lines not yet started. Either refuses the run, naming the bound.
TEST_F(Lines, NestedLinesShareOneBoundAndAnAnswerPastItsBoundStopsThere) {
  velk::log::Capture cap(velk::log::INFO);
  // 200 lines, then 200 + 199 + ... + 1 more: 20,300 in all.
  const auto nested = run("expand", "expand probe {{1..200}..1} null");
  drain();
  EXPECT_EQ(nested.status, velk::RunResult::Status::Failed) << nested.value.repr().substr(0, 300);
  EXPECT_NE(nested.message.find("the request runs more than the limit of 10000 command lines"), std::string::npos)
      << nested.message;
  // Once the bound is reached no line starts, of any expansion.
  EXPECT_LE(Probe::started.size(), velk::kMostRequestLines - 200);
  EXPECT_GT(Probe::started.size(), 1'000u);
  // The log names the lines it runs by their first few.
  EXPECT_LT(cap.joined().size(), size_t{8} << 20);

  Probe::started.clear();
  const auto big = run("expand", "probe 0 big {1..100}");
  drain();
  EXPECT_EQ(big.status, velk::RunResult::Status::Failed);
  EXPECT_NE(big.message.find("the answer grows past the limit of 64 MB"), std::string::npos) << big.message;
  EXPECT_LT(Probe::started.size(), 80u);
  EXPECT_GE(Probe::started.size(), 64u);

  // A nested expansion's answer is its lines' results, counted once: 40 MB
  // through two expansions is within the bound, 70 MB is not.
  Probe::started.clear();
  const auto nestedBig = run("expand", "expand probe 0 big {{40..40}..1}");
  drain();
  ASSERT_EQ(nestedBig.status, velk::RunResult::Status::Ran) << nestedBig.message;
  ASSERT_EQ(nestedBig.value.asList().size(), 1u);
  EXPECT_EQ(nestedBig.value.asList()[0].asList().size(), 40u);
  EXPECT_EQ(Probe::started.size(), 40u);
  Probe::started.clear();
  const auto nestedTooBig = run("expand", "expand probe 0 big {{70..70}..1}");
  drain();
  EXPECT_EQ(nestedTooBig.status, velk::RunResult::Status::Failed);
  EXPECT_NE(nestedTooBig.message.find("the answer grows past the limit of 64 MB"), std::string::npos)
      << nestedTooBig.message.substr(0, 300);
  EXPECT_LT(Probe::started.size(), 70u);

  // Within the bounds, each request has bounds of its own.
  Probe::started.clear();
  cap.clear();
  const auto within = run("expand", "probe 0 null {1..3000}");
  ASSERT_EQ(within.status, velk::RunResult::Status::Ran) << within.message;
  EXPECT_EQ(within.value.asList().size(), 3000u);
  const auto again = run("expand", "probe 0 null {1..9000}");
  EXPECT_EQ(again.status, velk::RunResult::Status::Ran) << again.message;
  size_t running = 0;
  for (const auto& t : cap.texts())
    if (t.find("Running commands (3000): ['probe 0 null 1', ") != std::string::npos) {
      ++running;
      EXPECT_LT(t.size(), 6'000u);
      EXPECT_NE(t.find(" more lines)"), std::string::npos) << t.substr(0, 200);
    }
  EXPECT_EQ(running, 1u);
}

// The literal form logged the failure and answered nothing: a success to an
// HTTP caller while other lines may have placed orders.
TEST_F(Lines, ExpandRaisesTheFirstErrorWhileTheOthersFinish) {
  velk::log::Capture cap(velk::log::INFO);
  try {
    run("expand", "probe {5,1,3} fail");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "probe 1 failed");
  }
  EXPECT_EQ(countLines(cap, "Exception in multi-command execution?"), 1u);
  drain();
  EXPECT_EQ(Probe::finished, (std::vector<std::string>{"1", "3", "5"}));
}

TEST_F(Lines, ExpandPassesACancellationOn) {
  velk::log::Capture cap(velk::log::INFO);
  auto t = velk::BGTask::create("expanding", velk::BGWork([](LinesState* s) -> velk::Awaitable<void> {
                                  auto r = co_await s->dispatcher.runop("expand", "probe {50,60}", s);
                                  (void)r;
                                }(&state)));
  velk::runUntilComplete(velk::sleep(1));
  ASSERT_EQ(Probe::started.size(), 2u);
  t->stop();
  std::exception_ptr failure;
  velk::runUntilComplete([](std::shared_ptr<velk::BGTask> task, std::exception_ptr* out) -> velk::Awaitable<void> {
    try {
      co_await task->wait();
    } catch (...) {
      *out = std::current_exception();
    }
  }(t, &failure));
  EXPECT_TRUE(velk::isCancellation(failure));
  EXPECT_EQ(countLines(cap, "Exception in multi-command execution?"), 0u);
  drain();
  EXPECT_TRUE(Probe::finished.empty());  // the lines were cancelled with it
}

TEST_F(Lines, AliasListsFindsAndRuns) {
  velk::log::Capture cap(velk::log::INFO);
  const auto listed = run("alias", "");
  EXPECT_EQ(velk::toJson(listed.value),
            R"({"aliases":{"buy-spx":{"async":["fast spx c :1 0 :2*"]},"sell-spx":{"async":["evict SPXW* -1 0"]},)"
            R"("evict":{"async":["evict * -1 0"]},"clear-quotes":{"async":["qremove blahblah SPXW*"]}},"action":"list"})");
  for (const char* name : {"EVICT", "ev"}) {
    const auto r = run("alias", name);
    EXPECT_EQ(velk::toJson(r.value), std::string(R"({"error":"Alias ')") + name +
                                         R"(' not found","available_aliases":["buy-spx","clear-quotes","evict","sell-spx"],"action":"error"})");
  }
  EXPECT_EQ(countLines(cap, "[alias EVICT] Not found?"), 1u);
  EXPECT_EQ(countLines(cap, "Available aliases: ['buy-spx', 'clear-quotes', 'evict', 'sell-spx']"), 2u);
  // No such command here: the line is refused, and with it the alias.
  const auto r = run("alias", "evict now later");
  EXPECT_EQ(velk::toJson(r.value),
            R"({"alias":"evict","commands":["evict * -1 0"],"results":[{"error":"Unknown command: evict"}],"action":"execute"})");
  EXPECT_EQ(r.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(r.message, "[alias evict] evict * -1 0: Unknown command: evict");
  EXPECT_EQ(countLines(cap, "[alias evict] Running: {'async': ['evict * -1 0']}"), 1u);
}

// Each line keeps its own outcome: a refused line answers its reason in its
// place, a line that answered null was done; only when no line was done is
// the whole run refused, with the first reasons.
TEST_F(Lines, RefusedLinesAnswerTheirReasonsInTheirPlace) {
  struct Case {
    const char* args;
    const char* results;
    velk::RunResult::Status status;
    const char* reason;  // the run's reason when refused
  };
  using S = velk::RunResult::Status;
  const Case cases[] = {
      {"{probe,nosuchzz} {1,2} {go,refuse}",
       R"(["1",{"error":"probe 1 refused"},"2",{"error":"probe 2 refused"},{"error":"Unknown command: nosuchzz"},)"
       R"({"error":"Unknown command: nosuchzz"},{"error":"Unknown command: nosuchzz"},{"error":"Unknown command: nosuchzz"}])",
       S::Ran, ""},
      {"probe 1 {null,refuse}", R"([null,{"error":"probe 1 refused"}])", S::Ran, ""},
      {"probe 1 null", "[null]", S::Ran, ""},
      {"probe 3 refuse", R"([{"error":"probe 3 refused"}])", S::Failed, "[expand] probe 3 refuse: probe 3 refused"},
      {"probe {1..5} refuse", nullptr, S::Failed,
       "[expand] None of the 5 command lines was done: probe 1 refuse: probe 1 refused; probe 2 refuse: probe 2 "
       "refused; probe 3 refuse: probe 3 refused; and 2 more"},
      {"{nosuchzz,probe}", R"([{"error":"Unknown command: nosuchzz"},{"error":"Not enough arguments provided! Expected: secs how"}])",
       S::Failed, "[expand] None of the 2 command lines was done: nosuchzz: Unknown command: nosuchzz; probe: Not enough arguments"},
  };
  for (const Case& c : cases) {
    velk::log::Capture cap(velk::log::INFO);
    const auto r = run("expand", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.message;
    if (c.results) {
      EXPECT_EQ(velk::toJson(r.value), c.results) << c.args;
    }
    // The reason is the run's log line too.
    if (*c.reason) {
      EXPECT_EQ(r.message.rfind(c.reason, 0), 0u) << c.args << ": " << r.message;
      EXPECT_EQ(countLines(cap, c.reason), 1u) << c.args;
    }
  }
}

TEST_F(Lines, LinesTogetherRaiseTheFirstError) {
  cmds::IOpExpand op(&state, std::string());
  try {
    velk::runUntilComplete(cmds::runLinesTogether(&op, {{"probe", "4 fail"}, {"probe", "2 fail"}, {"probe", "1"}}));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "probe 2 failed");
  }
  drain();
  EXPECT_EQ(Probe::finished, (std::vector<std::string>{"1", "2", "4"}));
}

}  // namespace
