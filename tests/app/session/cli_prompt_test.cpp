// Questions and the interactive loop, driven by scripted input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/pseudo_terminal.h"
#include "session_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the session's prompt loop and checks which commands reach the recording runner, what is
// logged and what is drawn. PromptTest replaces the session's line reader with a script of steps,
// so the loop needs no terminal. TerminalLoopTest removes that reader again, and the loop then
// uses its own line editor on a pseudo-terminal or a pipe, with HOME moved to a test directory so
// that the history file lands there. In those tests loop and test share a thread, so the loop
// advances only while the test pumps it.
class Recorder : public velk::CommandRunner {
 public:
  std::vector<std::string> calls;
  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs,
                                         velk::OpState*) override {
    // The bar separates command and arguments, so "buy|AAPL 100" shows where the line was split; a
    // command without arguments is recorded bare.
    calls.push_back(oargs ? cmd + "|" + *oargs : cmd);
    if (cmd == "boom") throw std::logic_error("escaped");
    velk::RunResult r;
    r.status = velk::RunResult::Status::Ran;
    co_return r;
  }
};

// One scripted step of the terminal: a line, an interrupt, or the end.
struct Step {
  // Line hands over its text, Interrupt throws PromptInterrupt, End returns no line, and Fail
  // throws a runtime_error with the text as its message.
  enum Kind { Line, Interrupt, End, Fail } kind;
  std::string text;
};

class PromptTest : public SessionFixture<Recorder> {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    session->readLine = [this](std::string prompt) { return next(this, prompt); };
  }
  // Records the prompt before anything can throw, so failed and interrupted reads count too. A
  // script that has run out acts as end of input, which lets the loop finish instead of waiting.
  static velk::Awaitable<std::optional<std::string>> next(PromptTest* t, std::string prompt) {
    t->prompts.push_back(prompt);
    if (t->script.empty()) co_return std::nullopt;
    Step s = t->script.front();
    // Removed before the throws below; otherwise the loop would meet the same interrupt or failure
    // again at its next read.
    t->script.pop_front();
    if (s.kind == Step::Interrupt) throw app::PromptInterrupt();
    if (s.kind == Step::Fail) throw std::runtime_error(s.text);
    if (s.kind == Step::End) co_return std::nullopt;
    co_return s.text;
  }
  std::deque<Step> script;
  std::vector<std::string> prompts;
};

TEST_F(PromptTest, LoopRunsLinesUntilEndOfInput) {
  // The blank line is logged but runs nothing, and neither the interrupt nor the failure ends the
  // loop. "quit" is an ordinary command to it, and "a; b" becomes two commands.
  script = {{Step::Line, "buy AAPL 100"}, {Step::Line, "   "}, {Step::Interrupt, ""},
            {Step::Line, "quit"},          {Step::Fail, "terminal broke"}, {Step::Line, "a; b"},
            {Step::End, ""}};
  velk::runUntilComplete(session->dorepl());
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"buy|AAPL 100", "quit", "a", "b"}));
  EXPECT_TRUE(session->exiting);
  EXPECT_TRUE(logged("ERROR|Exiting..."));
  EXPECT_TRUE(logged("TRACE|undecided>    "));
  EXPECT_TRUE(logged("ERROR|Trying..."));
  // One prompt for each of the seven steps, the end of input included.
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
  // The file name ends in the account kind, "live" or "paper"; while the kind is unset, the loop's
  // file ends in "undecided".
  session->isSandbox = true;
  EXPECT_EQ(session->historyFile(), "/home/trader/.mirskcli_ibkr_history.paper");
}

TEST_F(PromptTest, QuestionsWithoutATerminalAnswerNone) {
  // A pipe is not a terminal, so a question can't be asked on it. An empty list, a list of empty
  // entries and a real question all return no answers.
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

// The loop on its own line editor: a (pseudo-)terminal or piped input.
class TerminalLoopTest : public PromptTest {
 protected:
  // Clearing the reader is what makes the loop open its own editor. This must follow the base,
  // which installs the scripted one.
  void SetUp() override {
    PromptTest::SetUp();
    session->readLine = nullptr;
    fs::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
  }
  static velk::Awaitable<void> replOf(app::DEREVerizadUvo* s) { co_await s->dorepl(); }
  // At most 400 rounds with a sleep of 5 ms, so about two seconds plus the time of the work
  // itself. `each` runs before each sleep; tests use it to empty the terminal while they wait.
  bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& each = {}) {
    for (int i = 0; i < 400 && !done(); ++i) {
      if (each) each();
      velk::runUntilComplete(velk::sleep(0.005));
    }
    return done();
  }
  std::string historyText() const {
    std::ifstream in(dir / ".mirskcli_ibkr_history.undecided");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(TerminalLoopTest, TypedLinesRunAndJoinTheHistoryFile) {
  PseudoTerminal pty;
  session->terminal = pty.terminal();
  // A whole toolbar is drawn at each refresh: few enough refreshes that the
  // terminal's buffer never fills between two reads of the screen.
  session->toolbarUpdateInterval = 0.1;
  auto task = velk::spawn("repl", replOf(session.get()));
  velk::runUntilComplete(velk::sleep(0.02));
  // Drops what has been drawn so far, so the search for the prompt below has to find it in a later
  // drawing.
  pty.screen();
  pty.type("buy AAPL 100\r");
  // The screen is read as a terminal would, so the toolbar's redraws never
  // fill the terminal's buffer.
  std::string screen;
  ASSERT_TRUE(pumpUntil([&] { return runner->calls.size() == 1; }, [&] { screen += pty.screen(); }));
  // The toolbar is redrawn on its own while the prompt waits.
  auto before = session->updates;
  ASSERT_TRUE(pumpUntil([&] { return session->updates >= before + 2; }, [&] { screen += pty.screen(); }));
  EXPECT_NE(screen.find("undecided> "), std::string::npos);
  // Once the account kind is known the prompt says so; the history file
  // stays the one chosen when the prompt session began.
  session->isSandbox = true;
  // Ctrl-C abandons the typed text. The loop then asks again with the new prompt, and the
  // abandoned line must not reach the history.
  pty.type("half typed\x03");
  ASSERT_TRUE(pumpUntil([&] { return screen.find("paper> ") != std::string::npos; }, [&] { screen += pty.screen(); }));
  // Enter ends the line; Ctrl-D on the empty line that follows is the end of input.
  pty.type("quit\r\x04");
  ASSERT_TRUE(pumpUntil([&] { return task.done(); }, [&] { pty.screen(); }));
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"buy|AAPL 100", "quit"}));
  EXPECT_TRUE(session->exiting);
  EXPECT_TRUE(logged("ERROR|Exiting..."));
  EXPECT_TRUE(logged("TRACE|undecided> buy AAPL 100"));
  std::string text = historyText();
  EXPECT_NE(text.find("\n+buy AAPL 100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n+quit\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("half typed"), std::string::npos) << text;

  // The next prompt session finds the lines again, newest first.
  session->isSandbox.reset();
  runner->calls.clear();
  task = velk::spawn("repl", replOf(session.get()));
  velk::runUntilComplete(velk::sleep(0.05));
  // Two presses of the up arrow: the first recalls "quit", the second "buy AAPL 100", which Enter
  // then runs.
  pty.type("\x1b[A\x1b[A\r\x04");
  ASSERT_TRUE(pumpUntil([&] { return task.done(); }, [&] { pty.screen(); }));
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"buy|AAPL 100"}));
}

// The prompt draws the whole toolbar under the line, in the style set for it
// and with the colours of its rows. A thread reads the terminal as a
// terminal emulator would, so no redraw ever waits for the test.
TEST_F(TerminalLoopTest, ThePromptDrawsTheStyledToolbar) {
  PseudoTerminal pty;
  winsize ws{};
  ws.ws_col = 200;  // wide enough for the bid and ask of the row
  ws.ws_row = 40;
  ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  std::mutex mu;
  std::string drawn;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[4096];
    while (!stop) {
      pollfd p{pty.master, POLLIN, 0};
      // The short timeout lets the thread look at `stop` again even when nothing is drawn.
      if (::poll(&p, 1, 10) <= 0) continue;
      ssize_t n = ::read(pty.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      drawn.append(buf, static_cast<size_t>(n));
    }
  });
  // Returns a copy made under the lock, because the reader thread may be appending at the same
  // time.
  auto screen = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return drawn;
  };
  session->terminal = pty.terminal();
  session->toolbarUpdateInterval = 0.05;
  session->updateToolbarStyle(velk::Value(std::string("solar1")));
  auto c = tws::Stock("AAPL", "SMART", "USD");
  c.localSymbol = "AAPL";
  auto t = std::make_shared<tws::Ticker>();
  t->contract = c;
  t->bid = 100;
  t->ask = 100.5;
  session->quoteState.insert_or_assign(app::LookupKey{std::string("AAPL")}, std::make_shared<app::ITicker>(t, *session));
  auto task = velk::spawn("repl", replOf(session.get()));
  // The outcomes are kept and asserted after the join. A failing ASSERT returns from the test at
  // once, and destroying a thread that is still joinable ends the whole program.
  bool seen = pumpUntil([&] { return screen().find(" 0) AAPL") != std::string::npos; });
  pty.type("quit\r\x04");
  bool ended = pumpUntil([&] { return task.done(); });
  stop = true;
  reader.join();
  ASSERT_TRUE(seen);
  ASSERT_TRUE(ended);
  std::string all = screen();
  EXPECT_NE(all.find("\x1b[0;38;2;0;43;54;48;2;131;148;150m[0] "), std::string::npos) << "the toolbar's style";
  EXPECT_NE(all.find("\x1b[0;38;2;0;43;54;48;2;128;0;128m    100.00 x      X"), std::string::npos)
      << "the purple bid and ask";
  // Drawing the toolbar also fills the list of rows that references such as ":0" are resolved by.
  EXPECT_EQ(session->quotesPositional.size(), 1u);
}

TEST_F(TerminalLoopTest, PipedLinesRunWithoutHistory) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  // The last line is blank and runs nothing. The write end is closed below, so the loop reaches
  // end of file instead of waiting for more.
  const std::string text = "a; b\nquit\n\n";
  ASSERT_EQ(::write(in[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(in[1]);
  session->terminal = app::Terminal{in[0], 1};
  velk::runUntilComplete(session->dorepl());
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"a", "b", "quit"}));
  EXPECT_TRUE(session->exiting);
  EXPECT_FALSE(fs::exists(dir / ".mirskcli_ibkr_history.undecided"));
  ::close(in[0]);
}

TEST_F(TerminalLoopTest, OutputThatWouldBlockIsReportedAndRetried) {
  PseudoTerminal pty;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  std::string block(4096, 'x');
  // Fills the pipe until a write fails, so the editor's first output finds no room.
  while (::write(out[1], block.data(), block.size()) > 0) {
  }
  // Ends when the pipe is empty: the read end does not block, so the read then returns -1.
  auto drain = [&] {
    char buf[4096];
    while (::read(out[0], buf, sizeof buf) > 0) {
    }
  };
  session->terminal = app::Terminal{pty.slave, out[1]};
  auto task = velk::spawn("repl", replOf(session.get()));
  // The error has to be seen before the pipe is drained, since it is the full pipe that causes it.
  ASSERT_TRUE(pumpUntil([&] { return logged("ERROR|FINAL"); }));
  drain();
  pty.type("x\r\x04");
  // Draining goes on in each round, because the toolbar's redraws would fill the pipe again.
  ASSERT_TRUE(pumpUntil([&] { return task.done(); }, drain));
  EXPECT_EQ(runner->calls, std::vector<std::string>{"x"});
  EXPECT_FALSE(logged("Trying..."));
  ::close(out[0]);
  ::close(out[1]);
}

}  // namespace
