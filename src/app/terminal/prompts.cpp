/*
 * Asks questions on a terminal through coroutines: a list to pick from, a list to tick, or a line
 * of text. KeyReader switches the terminal to raw input and turns bytes into key presses, Screen
 * redraws the question in place, and an ask loop alternates the two until a key ends it. The
 * question types choose the loop by whether they hold choices. KeyReader must live as long as the
 * loop, since its destructor restores the terminal settings.
 */
#include "app/terminal/prompts.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/terminal/cmdsplit.h"
#include "app/terminal/toolbar_markup.h"

namespace app {

namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxShortcuts = 36;

enum class Key { None, Up, Down, Enter, Space, Backspace, Interrupt, EndOfInput, Char };

struct KeyPress {
  Key key = Key::None;
  std::string text;  // the character typed, for Key::Char
};

// Raw key input on a terminal for the life of one prompt; the terminal's
// settings come back when it ends.
class KeyReader {
 public:
  KeyReader(asio::any_io_executor ex, Terminal term) : term_(term), input_(ex) {
    isTerminal_ = ::isatty(term.in) == 1;
    if (!isTerminal_) return;
    if (::tcgetattr(term.in, &saved_) != 0) {
      isTerminal_ = false;
      return;
    }
    termios raw = saved_;
    // Without ICANON bytes arrive before a line is complete, without ECHO only Screen draws, and
    // without ISIG Ctrl-C arrives as byte 0x03 for decode() to handle instead of raising a signal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(term.in, TCSANOW, &raw);
    restore_ = true;
    // input_ closes the descriptor it is given, so it gets a duplicate; the caller's term.in stays
    // open and the destructor can still restore its settings.
    int fd = ::dup(term.in);
    input_.assign(fd);
  }
  ~KeyReader() {
    if (restore_) ::tcsetattr(term_.in, TCSANOW, &saved_);
  }
  bool usable() const { return isTerminal_; }

  asio::awaitable<KeyPress> next() {
    for (;;) {
      if (KeyPress k = decode(); k.key != Key::None) co_return k;
      char buf[64];
      auto [ec, n] = co_await input_.async_read_some(asio::buffer(buf), kTuple);
      // A cancelled read unwinds the prompt as an exception, while other errors and a closed input
      // become an ordinary EndOfInput.
      if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
      if (ec || n == 0) co_return KeyPress{Key::EndOfInput};
      pending_.append(buf, n);
    }
  }

 private:
  KeyPress decode() {
    while (!pending_.empty()) {
      unsigned char c = static_cast<unsigned char>(pending_[0]);
      if (c == 0x1b) {
        // Arrow keys are three bytes, ESC [ A or ESC O A for Up; a shorter tail stays in pending_
        // until the next read extends it.
        if (pending_.size() < 3) return {};
        std::string seq = pending_.substr(0, 3);
        pending_.erase(0, 3);
        if (seq == "\x1b[A" || seq == "\x1bOA") return {Key::Up};
        if (seq == "\x1b[B" || seq == "\x1bOB") return {Key::Down};
        continue;
      }
      // The lead byte gives the UTF-8 length: 0xE2 is below 0xF0 but at least 0xE0, so three bytes
      // are taken together, and a character split across reads waits for its rest.
      size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (pending_.size() < len) return {};
      std::string ch = pending_.substr(0, len);
      pending_.erase(0, len);
      switch (c) {
        case '\r': case '\n': return {Key::Enter};
        // Carries its text as well, so free text appends a space like any character while the
        // check boxes use the key itself as a toggle.
        case ' ': return {Key::Space, " "};
        case 0x7f: case 0x08: return {Key::Backspace};
        case 0x03: return {Key::Interrupt};
        case 0x04: return {Key::EndOfInput};
      }
      if (c < 0x20) continue;
      return {Key::Char, ch};
    }
    return {};
  }

  Terminal term_;
  asio::posix::stream_descriptor input_;
  termios saved_{};
  bool isTerminal_ = false;
  bool restore_ = false;
  std::string pending_;
};

// write may accept only part of the text, so the loop resumes at the first unwritten byte; on an
// error or a zero result the rest is dropped.
void put(const Terminal& term, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(term.out, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Draws a block of lines in place of the one drawn before.
class Screen {
 public:
  explicit Screen(Terminal term) : term_(term) {}
  // lines must not be empty and cursorLine must be below lines.size(), or the unsigned subtraction
  // wraps. After writing three lines the cursor is on the last; with cursorLine 0, up is 2 and the
  // cursor returns to the first, which is where the next draw starts erasing.
  void draw(const std::vector<std::string>& lines, size_t cursorLine, size_t cursorColumn) {
    std::string out = "\r";
    if (cursorLine_ > 0) out += "\x1b[" + std::to_string(cursorLine_) + "A";
    out += "\x1b[J";
    for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
    size_t up = lines.size() - 1 - cursorLine;
    if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
    out += "\r";
    if (cursorColumn > 0) out += "\x1b[" + std::to_string(cursorColumn) + "C";
    cursorLine_ = cursorLine;
    put(term_, out);
  }
  // Leaves one summary line and moves below it.
  void finish(const std::string& line) {
    draw({line}, 0, 0);
    put(term_, "\r\n");
    cursorLine_ = 0;
  }

 private:
  Terminal term_;
  size_t cursorLine_ = 0;
};

size_t columns(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The terminal's width in columns, 80 when it cannot say.
size_t terminalColumns(const Terminal& term) {
  winsize ws{};
  if (::ioctl(term.out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (::ioctl(term.in, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The style text of the toolbar's rule in "bottom-toolbar:STYLE" (the whole
// text when it names no rule).
std::string toolbarRule(const std::string& style) {
  const std::string head = "bottom-toolbar:";
  return style.rfind(head, 0) == 0 ? style.substr(head.size()) : style;
}

// Pops continuation bytes until the lead byte is gone too, so Backspace removes a whole UTF-8
// character; an empty string stays empty.
void dropLastCharacter(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) return;
  }
}

const char* kCancelled = "Cancelled by user";

// Needs at least one choice, because the pointer wraps modulo the count, and at most 36, because
// shortcutKey throws beyond that; Q::ask checks both before calling.
asio::awaitable<Answer> askSelect(std::string msg, std::vector<Choice> choices, Terminal term) {
  KeyReader keys(co_await asio::this_coro::executor, term);
  if (!keys.usable()) co_return std::nullopt;
  Screen screen(term);
  size_t pointer = 0;
  for (;;) {
    std::vector<std::string> lines{"? " + msg + " (Use shortcuts or arrow keys)"};
    for (size_t i = 0; i < choices.size(); ++i)
      lines.push_back(std::string(i == pointer ? " » ● " : "   ○ ") + shortcutKey(i) + ") " + choices[i].title);
    screen.draw(lines, 0, columns(lines[0]));
    KeyPress k = co_await keys.next();
    switch (k.key) {
      // Adding the size before subtracting 1 keeps the unsigned value from wrapping below zero:
      // with 3 choices, 0 goes to (0 + 3 - 1) % 3 = 2.
      case Key::Up: pointer = (pointer + choices.size() - 1) % choices.size(); break;
      case Key::Down: pointer = (pointer + 1) % choices.size(); break;
      case Key::Enter:
        screen.finish("? " + msg + " " + choices[pointer].title);
        co_return choices[pointer].value;
      case Key::Interrupt:
        screen.finish(kCancelled);
        co_return std::nullopt;
      case Key::EndOfInput:
        screen.finish("? " + msg);
        co_return std::nullopt;
      case Key::Char:
      case Key::Space:
        for (size_t i = 0; i < choices.size(); ++i)
          if (k.text.size() == 1 && k.text[0] == shortcutKey(i)) pointer = i;
        break;
      default: break;
    }
  }
}

asio::awaitable<Answer> askCheckbox(std::string msg, std::vector<Choice> choices, Terminal term) {
  KeyReader keys(co_await asio::this_coro::executor, term);
  if (!keys.usable()) co_return std::nullopt;
  Screen screen(term);
  size_t pointer = 0;
  std::vector<bool> ticked(choices.size(), false);
  for (;;) {
    std::vector<std::string> lines{"? " + msg + " (Use arrow keys to move, <space> to select, <enter> to confirm)"};
    for (size_t i = 0; i < choices.size(); ++i)
      lines.push_back(std::string(i == pointer ? " » " : "   ") + (ticked[i] ? "● " : "○ ") + choices[i].title);
    screen.draw(lines, 0, columns(lines[0]));
    KeyPress k = co_await keys.next();
    switch (k.key) {
      case Key::Up: pointer = (pointer + choices.size() - 1) % choices.size(); break;
      case Key::Down: pointer = (pointer + 1) % choices.size(); break;
      case Key::Space: ticked[pointer] = !ticked[pointer]; break;
      case Key::Enter: {
        // Values are collected in list order, not in the order of ticking; with nothing ticked the
        // answer is an empty list, which differs from no answer.
        velk::List values;
        std::string titles;
        for (size_t i = 0; i < choices.size(); ++i) {
          if (!ticked[i]) continue;
          values.push_back(choices[i].value);
          titles += (titles.empty() ? "" : ", ") + choices[i].title;
        }
        screen.finish("? " + msg + " " + titles);
        co_return velk::Value(std::move(values));
      }
      case Key::Interrupt:
        screen.finish(kCancelled);
        co_return std::nullopt;
      case Key::EndOfInput:
        screen.finish("? " + msg);
        co_return std::nullopt;
      default: break;
    }
  }
}

// Redraws the toolbar line on a timer while a free-text prompt waits.
struct ToolbarTicker {
  explicit ToolbarTicker(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  bool stopped = false;
};

// Stops the ticker however the prompt ends, so no redraw outlives it.
struct TickerGuard {
  std::shared_ptr<ToolbarTicker> ticker;
  ~TickerGuard() {
    // cancel() cannot recall a wait that has already expired and is queued; its handler runs
    // without an error and sees stopped instead.
    ticker->stopped = true;
    ticker->timer.cancel();
  }
};

asio::awaitable<Answer> askText(std::string msg, std::string initial, PromptOptions options, Terminal term) {
  auto ex = co_await asio::this_coro::executor;
  KeyReader keys(ex, term);
  if (!keys.usable()) co_return std::nullopt;
  Screen screen(term);
  std::string text = std::move(initial);
  const std::string head = "? " + msg + " ";
  auto render = [&] {
    std::vector<std::string> lines{head + text};
    if (options.bottom_toolbar) {
      for (auto& row : drawToolbar(options.bottom_toolbar(), toolbarRule(options.style), terminalColumns(term)))
        lines.push_back(std::move(row));
    }
    screen.draw(lines, 0, columns(head + text));
  };

  auto ticker = std::make_shared<ToolbarTicker>(ex);
  std::function<void()> arm;
  // Declared after render and arm, so it is destroyed before them and a late handler does not
  // reach them.
  TickerGuard guard{ticker};
  if (options.bottom_toolbar && options.refresh_interval > 0) {
    auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.refresh_interval));
    arm = [ticker, period, &render, &arm] {
      ticker->timer.expires_after(period);
      ticker->timer.async_wait([ticker, &render, &arm](boost::system::error_code ec) {
        // Must come before render and arm are touched, since they may already be destroyed; the
        // handler's own copy of ticker keeps the flag readable.
        if (ec || ticker->stopped) return;
        render();
        arm();
      });
    };
    arm();
  }
  // Stays empty on an interrupt or end of input; Enter on empty text answers an empty string, not
  // none.
  Answer answer;
  for (bool asking = true; asking;) {
    render();
    KeyPress k = co_await keys.next();
    switch (k.key) {
      case Key::Enter: screen.finish(head + text); answer = velk::Value(text); asking = false; break;
      case Key::Interrupt: screen.finish(kCancelled); asking = false; break;
      case Key::EndOfInput: screen.finish(head); asking = false; break;
      case Key::Backspace: dropLastCharacter(text); break;
      case Key::Char: case Key::Space: text += k.text; break;
      default: break;
    }
  }
  co_return answer;
}

void fill(std::string& name, std::string& msg) {
  if (msg.empty()) msg = name;
  if (name.empty()) name = msg;
}

bool hasChoices(const std::optional<std::vector<Choice>>& c) { return c && !c->empty(); }

}  // namespace

char shortcutKey(size_t index) {
  if (index < 9) return static_cast<char>('1' + index);
  if (index == 9) return '0';
  if (index < kMaxShortcuts) return static_cast<char>('a' + (index - 10));
  throw std::invalid_argument("A list with shortcuts supports a maximum of 36 choices as this is the maximum "
                              "number of keyboard shortcuts that are available. You provided " +
                              std::to_string(index + 1) + " choices!");
}

Q::Q(std::string name_, std::string msg_, std::optional<std::vector<Choice>> choices_, std::string value_)
    : name(std::move(name_)), msg(std::move(msg_)), choices(std::move(choices_)), value(std::move(value_)) {
  // Works on the members, as the parameters have been moved from by now.
  fill(name, msg);
}

CB::CB(std::string name_, std::string msg_, std::optional<std::vector<Choice>> choices_)
    : name(std::move(name_)), msg(std::move(msg_)), choices(std::move(choices_)) {
  fill(name, msg);
}

// A plain function rather than a coroutine, so its checks run at the call and not at the first
// await. The prompt receives copies of the message and choices, so the returned awaitable does not
// depend on this object.
asio::awaitable<Answer> Q::ask(PromptOptions options, Terminal term) const {
  if (!hasChoices(choices)) return askText(msg, value, std::move(options), term);
  // Called for its exception only: 40 choices give shortcutKey(39), whose message reports 40.
  if (choices->size() > kMaxShortcuts) shortcutKey(choices->size() - 1);
  return askSelect(msg, *choices, term);
}

asio::awaitable<Answer> CB::ask(PromptOptions options, Terminal term) const {
  if (!hasChoices(choices)) return askText(msg, "", std::move(options), term);
  return askCheckbox(msg, *choices, term);
}

}  // namespace app
