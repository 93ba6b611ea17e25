// Questions and the interactive loop, driven by scripted input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "app/cli.h"
#include "velk/log.h"

namespace fs = std::filesystem;

namespace {

class Recorder : public velk::CommandRunner {
 public:
  std::vector<std::string> calls;
  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs,
                                         velk::OpState*) override {
    calls.push_back(oargs ? cmd + "|" + *oargs : cmd);
    if (cmd == "boom") throw std::logic_error("escaped");
    velk::RunResult r;
    r.status = velk::RunResult::Status::Ran;
    co_return r;
  }
};

// One scripted step of the terminal: a line, an interrupt, or the end.
struct Step {
  enum Kind { Line, Interrupt, End, Fail } kind;
  std::string text;
};

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvane-cli-prompt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    ::setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
    ::setenv("LOGURU_LEVEL", "CRITICAL", 1);
    app::SessionArgs a;
    a.accountId = "DU1";
    a.makeDispatch = [this] {
      auto r = std::make_unique<Recorder>();
      recorder = r.get();
      return r;
    };
    session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
    session->readLine = [this](std::string prompt) { return next(this, prompt); };
    cap = std::make_unique<velk::log::Capture>(velk::log::TRACE);
  }
  void TearDown() override {
    cap.reset();
    session.reset();
    velk::log::removeAll();
    velk::log::addStderr();
    fs::remove_all(dir);
  }
  static velk::Awaitable<std::optional<std::string>> next(PromptTest* t, std::string prompt) {
    t->prompts.push_back(prompt);
    if (t->script.empty()) co_return std::nullopt;
    Step s = t->script.front();
    t->script.pop_front();
    if (s.kind == Step::Interrupt) throw app::PromptInterrupt();
    if (s.kind == Step::Fail) throw std::runtime_error(s.text);
    if (s.kind == Step::End) co_return std::nullopt;
    co_return s.text;
  }
  bool logged(const std::string& text) const {
    for (const auto& t : cap->texts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  fs::path dir;
  Recorder* recorder = nullptr;
  std::unique_ptr<app::DEREVerizadUvo> session;
  std::unique_ptr<velk::log::Capture> cap;
  std::deque<Step> script;
  std::vector<std::string> prompts;
};

TEST_F(PromptTest, LoopRunsLinesUntilEndOfInput) {
  script = {{Step::Line, "buy AAPL 100"}, {Step::Line, "   "}, {Step::Interrupt, ""},
            {Step::Line, "quit"},          {Step::Fail, "terminal broke"}, {Step::Line, "a; b"},
            {Step::End, ""}};
  velk::runUntilComplete(session->dorepl());
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"buy|AAPL 100", "quit", "a", "b"}));
  EXPECT_TRUE(session->exiting);
  EXPECT_TRUE(logged("ERROR|Exiting..."));
  EXPECT_TRUE(logged("TRACE|undecided>    "));
  EXPECT_TRUE(logged("ERROR|Trying..."));
  EXPECT_EQ(prompts.size(), 7u);
  EXPECT_EQ(prompts.front(), "undecided> ");
}

TEST_F(PromptTest, PromptFollowsTheAccountKind) {
  script = {{Step::Line, "x"}};
  session->isSandbox = false;
  velk::runUntilComplete(session->dorepl());
  EXPECT_EQ(prompts.front(), "live> ");
  ::setenv("HOME", "/home/trader", 1);
  EXPECT_EQ(session->historyFile(), "/home/trader/.mirskcli_ibkr_history.live");
  session->isSandbox = true;
  EXPECT_EQ(session->historyFile(), "/home/trader/.mirskcli_ibkr_history.paper");
}

TEST_F(PromptTest, QuestionsWithoutATerminalAnswerNone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  session->terminal = app::Terminal{fds[0], fds[1]};
  EXPECT_EQ(velk::runUntilComplete(session->qask({})), app::Answers{});
  std::vector<std::optional<app::Question>> onlyNones{std::nullopt, std::nullopt};
  EXPECT_EQ(velk::runUntilComplete(session->qask(onlyNones)), app::Answers{});
  std::vector<std::optional<app::Question>> one{std::nullopt, app::Question(app::Q("Side", "Side?"))};
  EXPECT_FALSE(velk::runUntilComplete(session->qask(one)).has_value());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(PromptTest, ToolbarCountsRedrawsAndOptionsCarryTheSession) {
  session->toolbarUpdateInterval = 0.5;
  auto o = session->promptOptions();
  EXPECT_DOUBLE_EQ(o.refresh_interval, 0.5);
  EXPECT_EQ(o.style, "bottom-toolbar:fg:default bg:default");
  o.bottom_toolbar();
  o.bottom_toolbar();
  EXPECT_EQ(session->updates, 2);
  EXPECT_EQ(session->updatesReconnect, 2);
}

}  // namespace
