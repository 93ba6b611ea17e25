/*
 * Reads prompt input one line at a time and keeps the entered lines in a history file. Input bytes
 * flow from fill() into pending_. Without a terminal, readPlain() cuts lines out of it; on a
 * terminal, takeKey() turns it into keys that readEdited() applies to the Edit state, and render()
 * then redraws from that state. Accepted lines go to LineHistory, which also feeds prefix recall,
 * suggestions and Ctrl-R search. Bytes left in pending_ after a line serve the next one. The
 * history entries have no lock, so the editor, append() and the executor passed to
 * loadInBackground() must share one thread.
 */
#include "app/terminal/lineedit.h"

#include "app/terminal/toolbar_markup.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velk/unicode.h"

namespace app {

namespace asio = boost::asio;

// ---- history ------------------------------------------------------------------

struct LineHistory::State {
  // Oldest first; recall, suggestions and search walk it from the back to meet the newest entry
  // first.
  std::vector<std::string> lines;
  bool loaded = false;
  // Stays joinable after its work is done, which is how loadInBackground() knows that it has
  // already run.
  std::thread loader;
};

// The state is shared so that a merge still queued on the executor can run after this object is
// gone.
LineHistory::LineHistory(std::string path_) : path(std::move(path_)), state_(std::make_shared<State>()) {}

// Waits for the file read to finish, because destroying a joinable std::thread terminates the
// process.
LineHistory::~LineHistory() {
  if (state_->loader.joinable()) state_->loader.join();
}

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's first `limit` bytes.
std::string readStart(const std::string& path, std::size_t limit) {
  // The cut drops whatever was appended after the limit was measured; a shorter file is returned
  // whole.
  std::string text = readWhole(path);
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A missing file counts as size 0, so a background load then takes nothing from it, even if
// append() creates it before the worker gets to read.
std::size_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

std::string historyStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  // The remainder keeps the part below one second, zero-padded to six digits: 5 microseconds
  // become ".000005".
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
  return std::string(buf) + frac;
}

}  // namespace

// Lines starting with "+" gather into one entry, and a line of another kind, a "# time" line or a
// blank one, closes it. "+a", "+b", "", "+c" gives the two entries "a\nb" and "c".
std::vector<std::string> LineHistory::parse(const std::string& text) {
  std::vector<std::string> entries;
  std::string entry;
  // Tracked apart from the text, so that a lone "+" still counts as an entry, an empty one.
  bool open = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '+') {
      entry += (open ? "\n" : "") + line.substr(1);
      open = true;
      continue;
    }
    if (open) entries.push_back(entry);
    entry.clear();
    open = false;
  }
  // The last entry usually has no line after it to close it.
  if (open) entries.push_back(entry);
  return entries;
}

// Call it once and before the first append(): it puts the whole file in front of the held lines,
// so lines already written there would be held twice.
void LineHistory::load() {
  auto found = parse(readWhole(path));
  state_->lines.insert(state_->lines.begin(), found.begin(), found.end());
  state_->loaded = true;
}

void LineHistory::loadInBackground(asio::any_io_executor ex) {
  // A second call does nothing, which keeps the entries from being merged twice.
  if (state_->loader.joinable()) return;
  // The worker reads the file as it is now (lines entered meanwhile are
  // appended behind it and already held); the entries are merged on the loop.
  std::size_t limit = sizeOf(path);
  // The worker gets copies of the path and the state pointer and does not touch the entries
  // itself. It hands its result to the executor, where the insertion needs no lock.
  state_->loader = std::thread([state = state_, file = path, ex, limit] {
    auto found = std::make_shared<std::vector<std::string>>(parse(readStart(file, limit)));
    asio::post(ex, [state, found] {
      state->lines.insert(state->lines.begin(), found->begin(), found->end());
      state->loaded = true;
    });
  });
}

bool LineHistory::loaded() const { return state_->loaded; }

const std::vector<std::string>& LineHistory::lines() const { return state_->lines; }

// The line joins the memory list first and the file second. Only the newest entry is compared, so
// a, b, a keeps all three. An empty path means a history held in memory alone.
void LineHistory::append(const std::string& line) {
  if (line.empty()) return;
  if (!state_->lines.empty() && state_->lines.back() == line) return;
  state_->lines.push_back(line);
  if (path.empty()) return;
  // The blank line and the "#" line end the previous entry for parse(). A two-line entry "a\nb" is
  // written as "+a" and "+b".
  std::string record = "\n# " + historyStamp() + "\n";
  std::istringstream parts(line);
  for (std::string part; std::getline(parts, part);) record += "+" + part + "\n";
  // The history is a convenience: a file that cannot be written keeps the
  // line in memory only.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << record;
}

// ---- text helpers -------------------------------------------------------------------

namespace {

// The editor works on code points so that the cursor and the deletions step over whole characters.
// The lead byte gives the length and the first bits, and each following byte adds six: C3 A9 is
// 0x03 shifted by 6, plus 0x29, which makes 0xE9.
std::u32string decodeUtf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is taken byte by byte, so the loop stays within
    // the string and moves forward.
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encodeUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) velk::utf8Append(out, cp);
  return out;
}

bool startsWith(const std::u32string& s, const std::u32string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// None means that more bytes are needed and nothing was consumed; Ignore is input that was
// consumed and has no effect. Mixing them up would either stall the key loop or read input too
// early.
enum class K { None, Char, Enter, Left, Right, Up, Down, Home, End, Backspace, Delete, Interrupt, CtrlD, KillEnd,
               KillStart, Search, Cancel, Ignore };

struct Key {
  K k = K::None;
  char32_t ch = 0;
};

// Terminals send cursor keys with "[" or with "O" after the escape byte, depending on their mode,
// and differ in the codes for Home and End, so several texts lead to one key.
K escapeKey(const std::string& seq) {
  static const std::pair<const char*, K> table[] = {
      {"\x1b[A", K::Up},    {"\x1bOA", K::Up},    {"\x1b[B", K::Down},  {"\x1bOB", K::Down},
      {"\x1b[C", K::Right}, {"\x1bOC", K::Right}, {"\x1b[D", K::Left},  {"\x1bOD", K::Left},
      {"\x1b[H", K::Home},  {"\x1bOH", K::Home},  {"\x1b[1~", K::Home}, {"\x1b[7~", K::Home},
      {"\x1b[F", K::End},   {"\x1bOF", K::End},   {"\x1b[4~", K::End},  {"\x1b[8~", K::End},
      {"\x1b[3~", K::Delete}};
  for (const auto& [text, key] : table)
    if (seq == text) return key;
  return K::Ignore;
}

// The next key of `pending` (consumed), or K::None when more bytes are needed.
Key takeKey(std::string& pending) {
  if (pending.empty()) return {};
  unsigned char c = static_cast<unsigned char>(pending[0]);
  if (c == 0x1b) {
    // A lone escape byte waits here, since it cannot yet be told from the start of a sequence.
    if (pending.size() < 2) return {};
    size_t end = 0;
    if (pending[1] == '[') {
      // A byte from 0x40 to 0x7e ends the sequence. The scan starts behind the "[", which lies in
      // that range itself: for "\x1b[3~" it stops at "~" and end is 4.
      for (size_t i = 2; i < pending.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(pending[i]);
        if (b >= 0x40 && b <= 0x7e) {
          end = i + 1;
          break;
        }
      }
      if (end == 0) {
        if (pending.size() < 16) return {};
        pending.clear();  // no sequence is that long: drop the noise
        return {K::Ignore};
      }
    } else if (pending[1] == 'O') {
      if (pending.size() < 3) return {};
      end = 3;
    } else {
      // Just the escape byte goes; the byte after it is read next as a key of its own.
      pending.erase(0, 1);
      return {K::Ignore};
    }
    std::string seq = pending.substr(0, end);
    pending.erase(0, end);
    return {escapeKey(seq)};
  }
  // A character split between two reads stays in pending until all its bytes are there.
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (pending.size() < len) return {};
  std::string bytes = pending.substr(0, len);
  pending.erase(0, len);
  switch (c) {
    case '\r': case '\n': return {K::Enter};
    case 0x01: return {K::Home};
    case 0x05: return {K::End};
    case 0x02: return {K::Left};
    case 0x06: return {K::Right};
    case 0x10: return {K::Up};
    case 0x0e: return {K::Down};
    case 0x08: case 0x7f: return {K::Backspace};
    case 0x03: return {K::Interrupt};
    case 0x04: return {K::CtrlD};
    case 0x0b: return {K::KillEnd};
    case 0x15: return {K::KillStart};
    case 0x12: return {K::Search};
    case 0x07: return {K::Cancel};
    default: break;
  }
  // Control bytes without a binding, Tab among them, are not inserted into the line.
  if (c < 0x20) return {K::Ignore};
  auto decoded = decodeUtf8(bytes);
  return {K::Char, decoded.empty() ? char32_t(c) : decoded.front()};
}

// Raw keys for the life of one line; the terminal's settings come back
// however the line ends.
struct RawMode {
  explicit RawMode(int fd) : fd(fd) {
    if (::tcgetattr(fd, &saved) != 0) return;
    termios raw = saved;
    // With ISIG off, Ctrl-C arrives as byte 0x03 and becomes K::Interrupt instead of raising a
    // signal. ICANON and ECHO go because keys are handled one by one and render() does the
    // drawing.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Without ICRNL the Enter key arrives as "\r", which takeKey() accepts as well as "\n";
    // without IXON, Ctrl-S and Ctrl-Q no longer stop and restart the output.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The destructor restores the settings only when they were really changed.
    active = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active) ::tcsetattr(fd, TCSANOW, &saved);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  int fd;
  termios saved{};
  bool active = false;
};

// A descriptor of our own for the input, so that the non-blocking mode the
// event loop needs does not leak into the process's standard streams (a
// terminal's input and output usually share one open file).
int ownDescriptor(int fd) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Opening through /proc yields a new open file with status flags of its own, whereas dup()
  // shares them with the original. The latter is the fallback for descriptors that cannot be
  // opened this way, such as sockets.
  int own = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return own >= 0 ? own : ::dup(fd);
}

}  // namespace

// ---- the editor ----------------------------------------------------------------------

struct LineEditor::Edit {
  std::string prompt;
  std::u32string text;
  size_t cursor = 0;
  // History navigation: the entry shown, the prefix searched for and the
  // text typed before it started.
  bool navigating = false;
  // Position of the entry shown; lines().size() stands for the typed text, one past the newest
  // entry.
  size_t index = 0;
  // Fixed when navigation starts, so that recalled entries do not change what is searched for.
  std::u32string prefix;
  std::u32string typed;
  // Incremental search (Ctrl-R): the words looked for, letter case ignored,
  // and the entry found.
  bool searching = false;
  std::u32string query;
  // The first character shown when the line is wider than the terminal.
  size_t scroll = 0;
  bool hasMatch = false;
  size_t found = 0;
  // Brought back by Cancel, or when the query is emptied with Backspace.
  std::u32string beforeSearch;
};

LineEditor::LineEditor(asio::any_io_executor ex, Terminal term, LineHistory* history)
    : term_(term), history_(history), input_(ex) {
  terminal_ = ::isatty(term.in) == 1;
  struct stat st {};
  regular_ = ::fstat(term.in, &st) == 0 && S_ISREG(st.st_mode);
  // The stream descriptor closes what it is given, so it gets a descriptor of its own and term.in
  // stays open. Regular files are left out because epoll does not accept them.
  if (!regular_) input_.assign(ownDescriptor(term.in));
}

LineEditor::~LineEditor() = default;

// Loops because a single write may take only part of the text.
void LineEditor::write(const std::string& text) const {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(term_.out, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Output that would block is the caller's to report; a terminal that is
    // gone takes nothing more, and its input ends the prompt.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      throw std::system_error(errno, std::generic_category(), "terminal output");
    return;
  }
}

// True means that pending_ has grown. The end of input, or a read error, is remembered in ended_,
// so later calls return false without reading again.
velk::Awaitable<bool> LineEditor::fill() {
  if (ended_) co_return false;
  char buf[4096];
  if (regular_) {
    ssize_t n = ::read(term_.in, buf, sizeof buf);
    if (n <= 0) {
      ended_ = true;
      co_return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    co_return true;
  }
  auto [ec, n] = co_await input_.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
  // A cancelled read is passed on as an exception and leaves ended_ unset; it does not mean that
  // the input is over.
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec || n == 0) {
    ended_ = true;
    co_return false;
  }
  pending_.append(buf, n);
  co_return true;
}

velk::Awaitable<std::optional<std::string>> LineEditor::readLine(std::string prompt) {
  if (!terminal_) co_return co_await readPlain();
  co_return co_await readEdited(std::move(prompt));
}

velk::Awaitable<std::optional<std::string>> LineEditor::readPlain() {
  for (;;) {
    // Lines already buffered are handed out before more is read, so one read can serve several
    // calls.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return line;
    }
    if (!co_await fill()) break;
  }
  // Text after the last newline counts as a final line; the call after that finds nothing pending
  // and returns none.
  if (pending_.empty()) co_return std::nullopt;
  std::string last = std::move(pending_);
  // A moved-from string has an unspecified value, and the next call must find it empty.
  pending_.clear();
  co_return last;
}

namespace {

// The rest of the newest history entry that begins with `text`.
std::u32string suggestionFor(const std::u32string& text, const LineHistory* history) {
  if (!history || text.empty()) return {};
  const auto& lines = history->lines();
  // The newest match wins: with "start" and then "status" entered, "st" gives "atus". An entry
  // equal to the text ends the search with an empty rest.
  for (size_t i = lines.size(); i-- > 0;) {
    auto entry = decodeUtf8(lines[i]);
    if (startsWith(entry, text)) return entry.substr(text.size());
  }
  return {};
}

// Only ASCII letters are folded; other characters must match exactly. The range check also keeps
// the argument within what std::tolower accepts.
char32_t fold(char32_t c) { return c < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c; }

bool containsFolded(const std::u32string& text, const std::u32string& query) {
  if (query.empty()) return true;
  // Adding on the left, rather than subtracting on the right, avoids unsigned wrap-around when the
  // query is longer than the text.
  for (size_t i = 0; i + query.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < query.size() && fold(text[i + k]) == fold(query[k])) ++k;
    if (k == query.size()) return true;
  }
  return false;
}

const char* kSearchHead = "(i-search)`";

}  // namespace

// Builds the whole picture as one string, so that it goes out in as few writes as possible. The
// final form shows the full text without hint or toolbar and moves to a fresh row.
void LineEditor::render(bool final) {
  if (!edit_) return;
  Edit& e = *edit_;
  const std::string head = e.searching ? kSearchHead + encodeUtf8(e.query) + "': " : e.prompt;
  if (final) {
    // Returning to column 0 and clearing down to the end of the screen also removes the toolbar
    // rows below.
    write("\r\x1b[J" + head + encodeUtf8(e.text) + "\r\n");
    return;
  }
  // A line wider than the terminal scrolls sideways to keep the cursor in
  // view; the last column stays free so that nothing wraps.
  const size_t width = columns();
  const size_t headColumns = decodeUtf8(head).size();
  // With 80 columns and a 2-column prompt, room is 77: the text fills columns 2 to 78 and column
  // 79 stays free. It is at least 1, even when the prompt is wider than the terminal.
  const size_t room = width > headColumns + 1 ? width - headColumns - 1 : 1;
  if (e.text.size() <= room) {
    e.scroll = 0;
  } else {
    if (e.cursor < e.scroll) e.scroll = e.cursor;
    // Scrolls just far enough to show the cursor in the last text column: with room 77 and the
    // cursor at 100, scroll becomes 24 and the cursor stands at offset 76.
    if (e.cursor >= e.scroll + room) e.scroll = e.cursor - room + 1;
  }
  std::string out = "\r\x1b[J" + head + encodeUtf8(e.text.substr(e.scroll, room));
  // The hint continues the text, so it is shown only with the cursor at the end and room left
  // over. The size check also keeps the subtraction below from wrapping.
  if (e.cursor == e.text.size() && !e.searching && e.text.size() < room) {
    auto hint = suggestionFor(e.text, history_);
    if (hint.size() > room - e.text.size()) hint.resize(room - e.text.size());
    if (!hint.empty()) out += "\x1b[2m" + encodeUtf8(hint) + "\x1b[0m";
  }
  if (bottomToolbar) {
    // Each row is cut short of the last column so that none wraps (the
    // cursor goes back up by the number of rows).
    auto rows = drawToolbar(bottomToolbar(), toolbarStyle, width);
    for (const auto& row : rows) out += "\r\n" + row;
    out += "\x1b[" + std::to_string(rows.size()) + "A";
  }
  size_t column = headColumns + e.cursor - e.scroll;
  out += "\r";
  // Terminals treat a count of 0 as 1, so column 0 must send no movement at all.
  if (column > 0) out += "\x1b[" + std::to_string(column) + "C";
  write(out);
}

// A width of 0 means that the terminal does not know its size; the input side is asked next.
size_t LineEditor::columns() const {
  winsize ws{};
  if (::ioctl(term_.out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (::ioctl(term_.in, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void LineEditor::invalidate() {
  if (edit_) render();
}

velk::Awaitable<std::optional<std::string>> LineEditor::readEdited(std::string prompt) {
  // Declared before the guard below and so destroyed after it: the edit state goes first, then the
  // terminal settings come back, also when an exception leaves the function.
  RawMode raw(term_.in);
  edit_ = std::make_unique<Edit>();
  // Empties edit_ on every way out, so that invalidate() between two lines draws nothing.
  struct Clear {
    std::unique_ptr<Edit>& edit;
    ~Clear() { edit.reset(); }
  } clear{edit_};
  Edit& e = *edit_;
  e.prompt = std::move(prompt);

  // Called by the keys that insert or delete text, so that the next Up takes a new prefix. Moving
  // the cursor keeps the navigation going.
  auto stopNavigating = [&e] { e.navigating = false; };
  auto acceptSuggestion = [&] {
    auto hint = suggestionFor(e.text, history_);
    if (hint.empty()) return false;
    e.text += hint;
    e.cursor = e.text.size();
    return true;
  };
  // With the entries "get a", "set b", "get c" and "ge" typed, Up shows "get c", a second Up skips
  // to "get a", and a third finds nothing and changes nothing.
  auto older = [&] {
    if (!history_ || history_->lines().empty()) return;
    const auto& lines = history_->lines();
    if (!e.navigating) {
      e.navigating = true;
      // Only the text before the cursor must match; with the cursor at the start, every entry
      // does.
      e.prefix = e.text.substr(0, e.cursor);
      e.typed = e.text;
      e.index = lines.size();
    }
    for (size_t i = e.index; i-- > 0;) {
      auto entry = decodeUtf8(lines[i]);
      if (!startsWith(entry, e.prefix)) continue;
      e.index = i;
      e.text = entry;
      e.cursor = e.text.size();
      return;
    }
  };
  // Navigation stays on after the typed text is back, with index one past the newest entry, so a
  // following Up starts over with the same prefix.
  auto newer = [&] {
    if (!e.navigating || !history_) return;
    const auto& lines = history_->lines();
    for (size_t i = e.index + 1; i < lines.size(); ++i) {
      auto entry = decodeUtf8(lines[i]);
      if (!startsWith(entry, e.prefix)) continue;
      e.index = i;
      e.text = entry;
      e.cursor = e.text.size();
      return;
    }
    // Past the newest entry: back to what was typed.
    e.index = lines.size();
    e.text = e.typed;
    e.cursor = e.text.size();
  };

  // Older entries holding the query, below position `start`.
  auto searchBelow = [&](size_t start) {
    const auto& lines = history_->lines();
    // The start position itself is excluded. Without a match nothing changes, and the last entry
    // found stays on the line.
    for (size_t i = std::min(start, lines.size()); i-- > 0;) {
      auto entry = decodeUtf8(lines[i]);
      if (!containsFolded(entry, e.query)) continue;
      e.hasMatch = true;
      e.found = i;
      e.text = entry;
      e.cursor = e.text.size();
      return;
    }
  };
  // The keys of the search itself; any other key ends the search on the
  // entry found and then does what it always does.
  auto searchKey = [&](const Key& key) {
    const size_t newest = history_->lines().size();
    switch (key.k) {
      case K::Char:
        e.query.push_back(key.ch);
        // One past the current match, so that the entry shown may also match the longer query and
        // stay.
        searchBelow(e.hasMatch ? e.found + 1 : newest);
        return true;
      case K::Backspace:
        if (!e.query.empty()) e.query.pop_back();
        // A shorter query may fit newer entries again, so the search restarts from the newest.
        e.hasMatch = false;
        if (e.query.empty()) {
          e.text = e.beforeSearch;
          e.cursor = e.text.size();
        } else {
          searchBelow(newest);
        }
        return true;
      case K::Search:
        // Starting at the current match excludes it, and each further Ctrl-R moves to an older
        // entry.
        if (!e.query.empty()) searchBelow(e.hasMatch ? e.found : newest);
        return true;
      case K::Cancel:
        e.searching = false;
        e.text = e.beforeSearch;
        e.cursor = e.text.size();
        return true;
      default:
        // The found text stays in the line, so Enter during a search submits it at once.
        e.searching = false;
        return false;
    }
  };

  render();
  for (;;) {
    Key key = takeKey(pending_);
    if (key.k == K::None) {
      // Also reached with half a key pending; the loop then tries again with the longer input. At
      // the end of input the typed text is dropped.
      if (!co_await fill()) {
        render(true);
        co_return std::nullopt;
      }
      continue;
    }
    if (e.searching && searchKey(key)) {
      render();
      continue;
    }
    switch (key.k) {
      case K::Enter: {
        render(true);
        std::string line = encodeUtf8(e.text);
        if (history_) history_->append(line);
        co_return line;
      }
      case K::Interrupt:
        render(true);
        // Unwinding clears the edit state and restores the terminal; the line does not enter the
        // history.
        throw PromptInterrupt();
      case K::CtrlD:
        // Ends the input on an empty line; otherwise it deletes the character under the cursor.
        if (e.text.empty()) {
          render(true);
          co_return std::nullopt;
        }
        if (e.cursor < e.text.size()) e.text.erase(e.cursor, 1);
        stopNavigating();
        break;
      case K::Char:
        e.text.insert(e.cursor, 1, key.ch);
        ++e.cursor;
        stopNavigating();
        break;
      case K::Backspace:
        if (e.cursor > 0) e.text.erase(--e.cursor, 1);
        stopNavigating();
        break;
      case K::Delete:
        if (e.cursor < e.text.size()) e.text.erase(e.cursor, 1);
        stopNavigating();
        break;
      case K::KillEnd:
        e.text.erase(e.cursor);
        stopNavigating();
        break;
      case K::KillStart:
        e.text.erase(0, e.cursor);
        e.cursor = 0;
        stopNavigating();
        break;
      case K::Left:
        if (e.cursor > 0) --e.cursor;
        break;
      case K::Right:
        if (e.cursor < e.text.size())
          ++e.cursor;
        else
          acceptSuggestion();
        break;
      case K::Home:
        e.cursor = 0;
        break;
      case K::End:
        if (e.cursor == e.text.size())
          acceptSuggestion();
        else
          e.cursor = e.text.size();
        break;
      case K::Up:
        older();
        break;
      case K::Down:
        newer();
        break;
      case K::Search:
        if (!history_) break;
        e.searching = true;
        e.query.clear();
        e.hasMatch = false;
        // Saved before the first match replaces the text.
        e.beforeSearch = e.text;
        stopNavigating();
        break;
      case K::Cancel:
      case K::None:
      case K::Ignore:
        break;
    }
    render();
  }
}

}  // namespace app
