/*
 * Drives the question records and their prompts with real keystrokes sent through a
 * pseudo-terminal. The fixture's ask() types the keys first and then runs the prompt's coroutine
 * on the shared io_context, so the input is already waiting when the prompt starts to read. What
 * the prompts draw piles up on the master side until screen() drains it. The last test replaces
 * the terminal with a pipe and the null device, and expects no answer from either.
 */
#include "app/terminal/prompts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "support/fake_http.h"

namespace {

using app::CB;
using app::Choice;
using app::Q;

TEST(QuestionRecords, NameAndMessageFillEachOther) {
  struct Case {
    Q q;
    const char* name;
    const char* msg;
  };
  const Case cases[] = {
      {Q("Side", "", std::vector<Choice>{"Buy", "Sell"}), "Side", "Side"},
      {Q("", "Price?"), "Price?", "Price?"},
      {Q(), "", ""},
      {Q("Symbol", "Which symbol?"), "Symbol", "Which symbol?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.q.name, c.name);
    EXPECT_EQ(c.q.msg, c.msg);
  }
  // Check-box records follow the same rule: an empty name takes the message.
  CB cb("", "Orders to Cancel");
  EXPECT_EQ(cb.name, "Orders to Cancel");
}

// Indexes 0 to 8 map to '1' to '9', 9 to '0', and 10 onwards to letters: 35 is 10 + 25, hence 'z'.
// Index 36 has no key left and throws.
TEST(QuestionRecords, Shortcuts) {
  EXPECT_EQ(app::shortcutKey(0), '1');
  EXPECT_EQ(app::shortcutKey(8), '9');
  EXPECT_EQ(app::shortcutKey(9), '0');
  EXPECT_EQ(app::shortcutKey(10), 'a');
  EXPECT_EQ(app::shortcutKey(35), 'z');
  EXPECT_THROW(app::shortcutKey(36), std::invalid_argument);
}

TEST(QuestionRecords, TooManyChoicesFailWhenBuilt) {
  std::vector<Choice> many;
  // 37 choices are one more than the 36 shortcut keys.
  for (int i = 0; i < 37; ++i) many.emplace_back("c" + std::to_string(i));
  Q q("Pick", "", many);
  // Nothing runs a coroutine here, so the exception has to leave the ask() call itself. A check
  // inside a lazily started coroutine body would not be reached.
  EXPECT_THROW(q.ask(), std::invalid_argument);
  CB cb("Pick", "", many);
  EXPECT_NO_THROW(cb.ask()) << "check boxes have no shortcut limit";
}

// A pseudo-terminal: the prompt reads and draws on the slave side, the test
// types into and reads from the master side.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios t{};
    tcgetattr(slave, &t);
    // Raw mode is set before any key is typed. Otherwise the line discipline would echo the keys
    // into screen() and treat bytes such as \x03, \x04 and \r specially instead of passing them
    // on.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // Non-blocking, so that the read loop in screen() ends once the output is drained instead of
    // waiting for more.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  app::Terminal term() const { return {slave, slave}; }
  void type(const std::string& keys) const { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Reading consumes the output: a second call returns only what was drawn since the first.
  std::string screen() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
};

struct PromptTest : ::testing::Test {
  boost::asio::io_context io;
  Pty pty;
  app::Answer ask(const Q& q, const std::string& keys, app::PromptOptions o = {}) {
    pty.type(keys);
    return fake::run(io, q.ask(o, pty.term()));
  }
  app::Answer ask(const CB& q, const std::string& keys) {
    pty.type(keys);
    return fake::run(io, q.ask({}, pty.term()));
  }
};

TEST_F(PromptTest, SingleChoice) {
  // The third choice has a value apart from its label, so choosing it answers the integer 3, not
  // "Close long". The other two answer their own text.
  Q side("Side", "", std::vector<Choice>{"Buy", "Sell", Choice("Close long", velk::Value(int64_t{3}))});
  struct Case {
    const char* keys;
    app::Answer answer;
  };
  // A digit only moves the selection and Enter confirms it: in "3, up, Enter" the 3 goes to the
  // last choice, up goes back to the second, and the answer is Sell. An interrupt drops a
  // selection already made.
  const Case cases[] = {
      {"\r", velk::Value("Buy")},
      {"2\r", velk::Value("Sell")},
      {"\x1b[B\x1b[B\r", velk::Value(int64_t{3})},
      {"\x1b[A\r", velk::Value(int64_t{3})},  // up from the top wraps to the end
      {"3\x1b[A\r", velk::Value("Sell")},
      {"jk\r", velk::Value("Buy")},           // j and k are no movement keys
      {"2\x03", std::nullopt},                // interrupted
      {"\x04", std::nullopt},                 // end of input
  };
  for (const Case& c : cases) EXPECT_EQ(ask(side, c.keys), c.answer) << c.keys;
  std::string shown = pty.screen();
  EXPECT_NE(shown.find("? Side"), std::string::npos);
  EXPECT_NE(shown.find("2) Sell"), std::string::npos);
  EXPECT_NE(shown.find("Cancelled by user"), std::string::npos);
  // The record is unchanged by being asked.
  EXPECT_EQ(side.choices->size(), 3u);
  EXPECT_EQ(ask(side, "2\r"), velk::Value("Sell"));
}

TEST_F(PromptTest, ThirtySixthChoiceHasShortcutZ) {
  std::vector<Choice> many;
  for (int i = 1; i <= 36; ++i) many.emplace_back("c" + std::to_string(i));
  // 'z' is index 35, which is c36 because the labels start at c1; '0' is index 9, so c10.
  EXPECT_EQ(ask(Q("Pick", "", many), "z\r"), velk::Value("c36"));
  EXPECT_EQ(ask(Q("Pick", "", many), "0\r"), velk::Value("c10"));
}

TEST_F(PromptTest, CheckBoxes) {
  CB orders("Orders to Cancel", "",
            std::vector<Choice>{Choice("AAPL 100", velk::Value(int64_t{11})), Choice("MSFT 5", velk::Value(int64_t{12})),
                                Choice("SPY 1", velk::Value(int64_t{13}))});
  struct Case {
    const char* keys;
    app::Answer answer;
  };
  // Enter with nothing ticked answers an empty list, which differs from the nullopt of an
  // interrupt.
  const Case cases[] = {
      {"\r", velk::Value(velk::List{})},
      {" \x1b[B\x1b[B \r", velk::Value(velk::List{velk::Value(int64_t{11}), velk::Value(int64_t{13})})},
      {"  \x1b[B \r", velk::Value(velk::List{velk::Value(int64_t{12})})},  // ticked twice is unticked
      {" \x03", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(orders, c.keys), c.answer) << c.keys;
}

TEST_F(PromptTest, FreeText) {
  Q limit("New Limit Price", "", std::nullopt, "1.25");
  EXPECT_EQ(ask(limit, "\r"), velk::Value("1.25")) << "the pre-filled text";
  // Two deletes cut "1.25" to "1.", and "50" makes it "1.50". The literal is split because
  // "\x7f50" would be read as one long hex escape.
  EXPECT_EQ(ask(limit, "\x7f\x7f" "50\r"), velk::Value("1.50"));
  // One delete removes both bytes of the two-byte character, and the trailing space is kept.
  EXPECT_EQ(ask(Q("Symbol", "", std::vector<Choice>{}), "aapl \xC3\xA9\x7f\r"), velk::Value("aapl "))
      << "empty choices ask for free text";
  EXPECT_EQ(ask(CB("Note"), "hi\r"), velk::Value("hi")) << "a CB without choices asks for free text";
  EXPECT_EQ(ask(Q("Price"), "12\x03"), std::nullopt);
  EXPECT_EQ(ask(Q("Price"), "12\x04"), std::nullopt);
}

TEST_F(PromptTest, ToolbarOnlyOnFreeText) {
  int drawn = 0;
  app::PromptOptions toolbar{[&drawn] {
                               ++drawn;
                               return std::string("TOOLBAR-ROW");
                             },
                             0.01, ""};
  ask(Q("Side", "", std::vector<Choice>{"Buy"}), "\r", toolbar);
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(pty.screen().find("TOOLBAR-ROW"), std::string::npos);

  // Typed keys arrive only after a few redraws on the timer.
  bool done = false;
  app::Answer answer;
  // Spawned directly because the fixture's ask() would type the keys before the prompt starts,
  // leaving no idle time for redraws.
  boost::asio::co_spawn(io, Q("Qty").ask(toolbar, pty.term()), [&](std::exception_ptr, app::Answer a) {
    done = true;
    answer = std::move(a);
  });
  fake::runFor(io, 60);
  EXPECT_FALSE(done);
  EXPECT_GE(drawn, 3) << "redrawn on the refresh interval";
  pty.type("7\r");
  // A stopped io_context returns from run_one_for at once; restart() lets it run handlers again.
  io.restart();
  while (!done && io.run_one_for(std::chrono::milliseconds(100))) {
  }
  EXPECT_EQ(answer, velk::Value("7"));
  int after = drawn;
  fake::runFor(io, 30);
  EXPECT_EQ(drawn, after) << "no redraw once answered";
  // The earlier screen() call drained the first prompt's output, so this text comes from the
  // free-text prompt.
  EXPECT_NE(pty.screen().find("TOOLBAR-ROW"), std::string::npos);
}

TEST(PromptsWithoutTerminal, AnswerNoneAtOnce) {
  boost::asio::io_context io;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // These bytes would choose "Buy" if a prompt read them, so the check at the end can tell that
  // none did.
  write(fds[1], "1\r", 2);
  app::Terminal piped{fds[0], fds[1]};
  int devnull = open("/dev/null", O_RDWR);
  app::Terminal nullDevice{devnull, devnull};
  for (app::Terminal t : {piped, nullDevice}) {
    EXPECT_EQ(fake::run(io, Q("Side", "", std::vector<Choice>{"Buy"}).ask({}, t)), std::nullopt);
    EXPECT_EQ(fake::run(io, CB("Orders", "", std::vector<Choice>{"A"}).ask({}, t)), std::nullopt);
    EXPECT_EQ(fake::run(io, Q("Price").ask({}, t)), std::nullopt);
  }
  char buf[4];
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 2) << "nothing was read from the pipe";
  close(fds[0]);
  close(fds[1]);
  close(devnull);
}

}  // namespace
