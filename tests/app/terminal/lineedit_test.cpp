// The prompt's line editor on a pseudo-terminal, plain line reading from
// pipes and files, and the history file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>

#include "app/terminal/lineedit.h"
#include "support/pseudo_terminal.h"

namespace fs = std::filesystem;

namespace {

boost::asio::any_io_executor loop() { return velk::ioContext().get_executor(); }

using Pty = PseudoTerminal;

std::string visible(const std::string& keys) {
  std::string out;
  for (unsigned char c : keys) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

velk::Awaitable<void> readInto(app::LineEditor* ed, std::optional<std::string>* out) {
  *out = co_await ed->readLine("> ");
}

bool pumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) velk::runUntilComplete(velk::sleep(0.005));
  return done();
}

TEST(LineEditor, EditingKeysOnATerminal) {
  struct Case {
    std::string keys;
    std::string line;
  };
  const Case cases[] = {
      {"abc\r", "abc"},
      {"abc\n", "abc"},
      {"abc\x1b[D\x1b[DX\r", "aXbc"},          // left, left
      {"abc\x1b" "OD\x1b" "ODX\r", "aXbc"},    // the application-mode arrows
      {"abc\x01X\r", "Xabc"},                  // Ctrl-A: home
      {"abc\x1b[H\x1b[FX\r", "abcX"},          // home, then end
      {"abc\x1b[1~Y\x05Z\r", "YabcZ"},         // home (vt), Ctrl-E: end
      {"abc\x02\x02\x06X\r", "abXc"},          // Ctrl-B, Ctrl-F
      {"abc\x7f\r", "ab"},                     // backspace
      {"abc\x08\x08\r", "a"},                  // Ctrl-H
      {"abc\x1b[D\x1b[D\x1b[3~\r", "ac"},      // delete under the cursor
      {"abc\x01\x04\r", "bc"},                 // Ctrl-D on a non-empty line deletes
      {"xyz\x15q\r", "q"},                     // Ctrl-U: kill to the start
      {"abcd\x1b[D\x1b[D\x0b\r", "ab"},        // Ctrl-K: kill to the end
      {"a\x1b[Zb\x1b[99;5Xc\r", "abc"},        // unknown sequences are ignored
      {"\x7f\x1b[3~\x1b[D\r", ""},             // edits at the edges do nothing
      {"h\xc3\xa9llo\x1b[D\x1b[D\x1b[D\x7f\r", "hllo"},  // one character, two bytes
      {"\x1b[A\r", "buy SPY 3"},               // history: newest first
      {"\x1b[A\x1b[A\r", "sell MSFT 2"},
      {"\x10\x10\x0e\r", "buy SPY 3"},         // Ctrl-P, Ctrl-P, Ctrl-N
      {"b\x1b[A\x1b[A\r", "buy AAPL 1"},       // only entries beginning with the typed text
      {"b\x1b[A\x1b[B\r", "b"},                // back down past the newest: the typed text
      {"\x1b[A\x1b[A\x1b[A\x1b[A\x1b[B\r", "sell MSFT 2"},  // stops at the oldest
      {"zz\x1b[A\r", "zz"},                    // nothing matches
      {"se\x1b[C\r", "sell MSFT 2"},           // the suggestion, taken with right
      {"buy A\x1b[F\r", "buy AAPL 1"},         // ... or with end
      {"se\r", "se"},                          // ... or left alone
      {"\x12msft\r", "sell MSFT 2"},           // Ctrl-R: search, letter case ignored
      {"\x12" "buy\r", "buy SPY 3"},              // the newest entry holding the words
      {"\x12" "buy\x12\r", "buy AAPL 1"},         // Ctrl-R again: the next older one
      {"\x12" "buy\x12\x12\r", "buy AAPL 1"},     // none older: it stays
      {"\x12" "aapz\x7f\r", "buy AAPL 1"},        // a word that finds nothing, taken back
      {"ab\x12zz\x07\r", "ab"},                // Ctrl-G: back to the typed text
      {"\x12spy\x1b[Dx\r", "buy SPY x3"},      // another key ends the search and acts
  };
  for (const auto& c : cases) {
    Pty pty;
    app::LineHistory history("");
    for (const char* l : {"buy AAPL 1", "sell MSFT 2", "buy SPY 3"}) history.append(l);
    app::LineEditor ed(loop(), pty.terminal(), &history);
    ASSERT_TRUE(ed.isTerminal());
    pty.type(c.keys);
    auto got = velk::runUntilComplete(ed.readLine("> "));
    ASSERT_TRUE(got.has_value()) << visible(c.keys);
    EXPECT_EQ(*got, c.line) << visible(c.keys);
    // The accepted line joins the history unless it repeats the newest entry.
    if (!c.line.empty()) {
      EXPECT_EQ(history.lines().back(), c.line) << visible(c.keys);
    }
  }
}

TEST(LineEditor, InterruptAndEndOfInput) {
  Pty pty;
  app::LineHistory history("");
  app::LineEditor ed(loop(), pty.terminal(), &history);
  pty.type("abc\x03x\r\x04");
  EXPECT_THROW(velk::runUntilComplete(ed.readLine("> ")), app::PromptInterrupt);
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::optional<std::string>("x"));
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::nullopt);  // Ctrl-D on an empty line
  EXPECT_EQ(history.lines(), std::vector<std::string>{"x"});           // the interrupted text is dropped

  // A terminal that goes away ends the input too.
  pty.type("half");
  velk::runUntilComplete(velk::sleep(0.01));
  pty.hangUp();
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::nullopt);
}

TEST(LineEditor, DrawsPromptSuggestionAndToolbar) {
  Pty pty;
  app::LineHistory history("");
  history.append("sell MSFT 2");
  app::LineEditor ed(loop(), pty.terminal(), &history);
  int draws = 0;
  ed.bottomToolbar = [&draws] { return "tool " + std::to_string(++draws) + "\nsecond row"; };

  ed.invalidate();  // no line is being read: nothing is drawn
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(pty.screen(), "");

  std::optional<std::string> got;
  auto task = velk::spawn("read", readInto(&ed, &got));
  velk::runUntilComplete(velk::sleep(0.01));
  // While the line is read the terminal is in raw mode.
  termios t{};
  ::tcgetattr(pty.slave, &t);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  pty.type("se");
  velk::runUntilComplete(velk::sleep(0.01));
  std::string drawn = pty.screen();
  EXPECT_NE(drawn.find("> se\x1b[2mll MSFT 2\x1b[0m"), std::string::npos) << visible(drawn);
  EXPECT_NE(drawn.find("\r\n\x1b[0mtool "), std::string::npos) << visible(drawn);
  EXPECT_NE(drawn.find("\r\n\x1b[0msecond row "), std::string::npos) << visible(drawn);
  EXPECT_NE(drawn.find(" \x1b[0m\x1b[2A"), std::string::npos) << visible(drawn);

  int before = draws;
  ed.invalidate();
  EXPECT_EQ(draws, before + 1);
  pty.type("\r");
  ASSERT_TRUE(pumpUntil([&] { return task.done(); }));
  EXPECT_EQ(got, std::optional<std::string>("se"));
  // The accepted line stays without toolbar or suggestion.
  drawn = pty.screen();
  EXPECT_EQ(drawn.substr(drawn.rfind("\r\x1b[J")), "\r\x1b[J> se\r\n") << visible(drawn);
  ::tcgetattr(pty.slave, &t);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);  // back to what the terminal had (raw here)
}

TEST(LineEditor, LongLinesScrollSideways) {
  Pty pty;
  winsize ws{};
  ws.ws_col = 20;
  ws.ws_row = 10;
  ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  app::LineEditor ed(loop(), pty.terminal(), nullptr);
  ed.bottomToolbar = [] { return std::string(30, 't'); };
  std::optional<std::string> got;
  auto task = velk::spawn("read", readInto(&ed, &got));
  pty.type("abcdefghijklmnopqrstuvwxyz");
  velk::runUntilComplete(velk::sleep(0.02));
  std::string drawn = pty.screen();
  // 17 columns for the text: its end, with the cursor after it.
  auto last = drawn.substr(drawn.rfind("\r\x1b[J"));
  EXPECT_EQ(last, "\r\x1b[J> klmnopqrstuvwxyz\r\n\x1b[0m" + std::string(19, 't') + "\x1b[0m\x1b[1A\r\x1b[18C") << visible(last);
  pty.type("\x01");  // home: the start comes back into view
  velk::runUntilComplete(velk::sleep(0.02));
  drawn = pty.screen();
  last = drawn.substr(drawn.rfind("\r\x1b[J"));
  EXPECT_EQ(last.rfind("\r\x1b[J> abcdefghijklmnopq\r\n", 0), 0u) << visible(last);
  pty.type("\r");
  ASSERT_TRUE(pumpUntil([&] { return task.done(); }));
  EXPECT_EQ(got, std::optional<std::string>("abcdefghijklmnopqrstuvwxyz"));
}

TEST(LineEditor, TerminalSettingsComeBack) {
  Pty pty;
  termios cooked{};
  ::tcgetattr(pty.slave, &cooked);
  cooked.c_lflag |= ICANON | ECHO;
  ::tcsetattr(pty.slave, TCSANOW, &cooked);
  app::LineEditor ed(loop(), pty.terminal(), nullptr);
  std::optional<std::string> got;
  auto task = velk::spawn("read", readInto(&ed, &got));
  velk::runUntilComplete(velk::sleep(0.01));
  termios now{};
  ::tcgetattr(pty.slave, &now);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  pty.type("ok\r");
  ASSERT_TRUE(pumpUntil([&] { return task.done(); }));
  EXPECT_EQ(got, std::optional<std::string>("ok"));
  ::tcgetattr(pty.slave, &now);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

TEST(LineEditor, PlainLinesFromAPipe) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  app::LineHistory history("");
  app::LineEditor ed(loop(), {in[0], out[1]}, &history);
  EXPECT_FALSE(ed.isTerminal());
  const std::string text = "buy AAPL 1\nsell\r\n\nlast";
  ASSERT_EQ(::write(in[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(in[1]);
  for (const char* want : {"buy AAPL 1", "sell", "", "last"})
    EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::optional<std::string>(want));
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::nullopt);
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::nullopt);
  char buf[16];
  EXPECT_LT(::read(out[0], buf, sizeof buf), 0);  // no prompt was written
  EXPECT_TRUE(history.lines().empty());          // nor anything kept
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}

velk::Awaitable<void> writeLater(int fd) {
  EXPECT_EQ(::write(fd, "par", 3), 3);
  co_await velk::sleep(0.01);
  EXPECT_EQ(::write(fd, "tial\nnext\n", 10), 10);
}

TEST(LineEditor, PlainLineArrivingInChunks) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  app::LineEditor ed(loop(), {in[0], 1}, nullptr);
  auto writer = velk::spawn("writer", writeLater(in[1]));
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::optional<std::string>("partial"));
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::optional<std::string>("next"));
  ::close(in[1]);
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::nullopt);
  ::close(in[0]);
}

TEST(LineEditor, PlainLinesFromAFile) {
  auto path = fs::temp_directory_path() / ("korvane-lineedit-" + std::to_string(::getpid()));
  std::ofstream(path) << "a\nb";
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  app::LineEditor ed(loop(), {fd, 1}, nullptr);
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::optional<std::string>("a"));
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::optional<std::string>("b"));
  EXPECT_EQ(velk::runUntilComplete(ed.readLine("> ")), std::nullopt);
  ::close(fd);
  fs::remove(path);
}

class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = fs::temp_directory_path() / ("korvane-history-" + std::to_string(::getpid()));
    fs::remove(path);
  }
  void TearDown() override { fs::remove(path); }
  std::string contents() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path path;
};

TEST_F(HistoryFile, ReadsTheLibraryLayout) {
  std::ofstream(path) << "\n# 2024-01-02 10:00:00.000001\n+buy AAPL 1\n\n# 2024-01-02 10:00:05.5\n+line one\n+line two\n"
                         "\n# 2024-01-02 10:01:00\n+\n";
  app::LineHistory h(path.string());
  h.load();
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"buy AAPL 1", "line one\nline two", ""}));
  EXPECT_TRUE(h.loaded());
}

TEST_F(HistoryFile, MissingFileIsEmpty) {
  app::LineHistory h(path.string());
  h.load();
  EXPECT_TRUE(h.lines().empty());
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(HistoryFile, AppendsWhatAnotherSessionReadsBack) {
  {
    app::LineHistory h(path.string());
    for (const char* l : {"buy AAPL 1", "", "buy AAPL 1", "sell"}) h.append(l);
    EXPECT_EQ(h.lines(), (std::vector<std::string>{"buy AAPL 1", "sell"}));
  }
  std::string text = contents();
  EXPECT_EQ(text.rfind("\n# ", 0), 0u) << text;
  EXPECT_NE(text.find("\n+buy AAPL 1\n\n# "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 6), "+sell\n");
  app::LineHistory again(path.string());
  again.load();
  EXPECT_EQ(again.lines(), (std::vector<std::string>{"buy AAPL 1", "sell"}));
}

TEST_F(HistoryFile, BackgroundLoadGoesAheadOfNewLines) {
  std::ofstream(path) << "\n# t\n+a\n\n# t\n+b\n";
  app::LineHistory h(path.string());
  h.loadInBackground(loop());
  h.append("c");  // typed before the file was read
  EXPECT_FALSE(h.loaded());  // merged only on the loop
  ASSERT_TRUE(pumpUntil([&] { return h.loaded(); }));
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
