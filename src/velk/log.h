// The one process logger: numbered levels (with FRAME 25 and ARGS 40 added),
// messages formatted as str.format does when arguments are given, sinks added
// and removed at run time, synchronous flushed writes.
//
// Usage:
//   velk::log::info("[{}] placed {} at {:,.2f}", sym, qty, price);
//   velk::log::info("{braces} stay: no arguments, no formatting");
//   velk::log::exception("Got excepts?");            // ERROR with the current exception's trace
//   velk::log::opt().withTrace().warning("...");     // any level with the trace
//
// Caller depth: every call records the Location of the code that wrote it. A
// helper that logs on behalf of its caller (the block timer, the table
// printer) takes a `velk::log::Location loc = velk::log::Location::current()`
// parameter of its own and logs with `velk::log::opt(loc).info(...)`, so the
// record carries the helper's caller's function and line. Passing the location
// one more level up gives a depth of two, and so on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velk/value.h"

namespace velk::log {

// A call site: std::source_location where the standard library offers it
// (GCC); the compiler's location builtins otherwise (clang 14 with
// libstdc++ 12 lacks it). Converts from std::source_location.
class Location {
 public:
  constexpr Location() = default;
#if defined(__cpp_lib_source_location)
  constexpr Location(const std::source_location& s) noexcept
      : file_(s.file_name()), function_(s.function_name()), line_(s.line()) {}
  static constexpr Location current(std::source_location s = std::source_location::current()) noexcept {
    return Location(s);
  }
#else
  static constexpr Location current(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                                    uint_least32_t line = __builtin_LINE()) noexcept {
    Location l;
    l.file_ = file;
    l.function_ = function;
    l.line_ = line;
    return l;
  }
#endif
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr uint_least32_t line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
};

enum Level : int {
  TRACE = 5, DEBUG = 10, INFO = 20, SUCCESS = 25, FRAME = 25,
  WARNING = 30, ERROR = 40, ARGS = 40, CRITICAL = 50,
};

// A bad level name or number, a duplicate level, an unknown sink id or a
// malformed line layout.
struct LogError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A format text with the place it was written at.
struct Where {
  std::string_view text;
  Location loc;
  template <class S>
  Where(const S& s, Location l = Location::current()) : text(s), loc(l) {}
};

// ---- levels ---------------------------------------------------------------

struct LevelInfo {
  std::string name;
  int no = 0;
  std::string color;  // markup as given ("<blue>", "<red><bold>", "" for none)
};

// Registers a new level. A name that already exists raises LogError ("Level
// 'FRAME' already exists, you can't update its severity no"); a colour markup
// with an unknown tag raises LogError too. The built-in levels TRACE, DEBUG,
// INFO, SUCCESS, WARNING, ERROR and CRITICAL exist from the start; FRAME and
// ARGS are registered by whoever sets the process's logging up.
void addLevel(std::string_view name, int no, std::string_view color = "");
bool hasLevel(std::string_view name);
// The level of that name; LogError ("Level 'X' does not exist") when unknown.
LevelInfo level(std::string_view name);

// ---- records and sinks ----------------------------------------------------

// One record as sinks see it.
struct Record {
  std::string level;       // level name
  int no = 0;              // severity number
  std::chrono::system_clock::time_point time;
  std::string message;     // formatted message text
  std::string function;    // bare function name of the caller ("printFrame")
  std::string file;        // source file path as compiled
  std::string name;        // module: the file's path below src/ with dots ("velk.frame")
  uint32_t line = 0;
  std::string trace;       // attached exception trace, empty when none
};

// loguru's default layout. Fields: {time[:pattern]}, {level[:spec]},
// {level.no}, {name}, {module}, {function}, {line}, {file}, {message},
// {process}; a spec is [[fill]align][width]. Time patterns use YYYY YY MM DD
// HH mm ss SSS SSSSSS Z ZZ. Markup tags (<green>..</green>, </>, <level>)
// become terminal colours on colourised sinks and vanish on plain ones.
inline constexpr std::string_view kDefaultFormat =
    "<green>{time:YYYY-MM-DD HH:mm:ss.SSS}</green> | <level>{level: <8}</level> | "
    "<cyan>{name}</cyan>:<cyan>{function}</cyan>:<cyan>{line}</cyan> - <level>{message}</level>";

struct SinkOptions {
  int threshold = DEBUG;  // lowest severity number written (use levelNo("TRACE") for names)
  bool colorize = false;
  std::string format = std::string(kDefaultFormat);
  // When set, only records it accepts reach the sink; the others are not even
  // laid out for it.
  std::function<bool(const Record&)> filter = {};
  // File and standard-output sinks: the records written during one turn of
  // the event loop go out in one write(2), made before the loop goes back to
  // waiting (see flush()). Records written off the loop's thread, or while it
  // is not running, are written at once, as on every other sink. On standard
  // output, text written through the C stream stdout keeps its place.
  bool coalesce = false;
  // When set, a message longer than this many bytes reaches the sink cut
  // (velk::clipped: its start and "... (N more bytes)"), so that no one
  // record, whatever text or result it carries, fills the sink's file.
  size_t mostMessageBytes = 0;
};

using SinkId = int;

// The severity number of a level name, or LogError.
int levelNo(std::string_view name);

// Every sink gets one text per record: the layout, a line break, then the
// trace (if any). Sinks with the same layout share one text. Writes happen
// inside the logging call with write(2), so a killed process loses nothing
// that was logged; a coalescing file sink holds a loop turn's records until
// the end of that turn instead (flushed also by flush(), at exit, before a
// fork and on a fatal signal).
SinkId addStdout(SinkOptions o = {.threshold = DEBUG, .colorize = true});
SinkId addStderr(SinkOptions o = {.threshold = DEBUG, .colorize = true});
// Opens `path` for appending (created when missing) now; std::system_error when it cannot.
SinkId addFile(const std::string& path, SinkOptions o = {});
// A file sink over a descriptor already open for writing; the sink owns it
// and closes it when removed.
SinkId addFd(int fd, SinkOptions o = {});
// Calls `fn` with the record and its formatted text (within the logging call).
SinkId addCallback(std::function<void(const Record&, std::string_view text)> fn, SinkOptions o = {});
// Removes one sink (LogError "There is no existing handler with id N" when unknown).
void remove(SinkId id);
// Removes every sink, including the initial standard-error sink (id 0).
void removeAll();
void setThreshold(SinkId id, int threshold);
// Writes what coalescing sinks hold now. Call before anything that must not
// overtake the records written so far (an HTTP answer, a fork, an exec).
void flush();
// For waiting on the loop instead of writing at once: heldMark() stands for
// every record held so far; written(mark) is true once they have all been
// written (at the latest by the flush at the end of the loop's turn).
uint64_t heldMark();
bool written(uint64_t mark);

// A sink that keeps what it receives, added on construction and removed on
// destruction; for tests.
class Capture {
 public:
  // Plain "{level}|{message}" lines from `threshold` up.
  explicit Capture(int threshold = TRACE) : Capture(SinkOptions{threshold, false, "{level}|{message}"}) {}
  explicit Capture(SinkOptions o);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  const std::vector<Record>& records() const { return state_->records; }
  const std::vector<std::string>& texts() const { return state_->texts; }
  std::string joined() const;  // every text, concatenated
  void clear();
  SinkId id() const { return id_; }

 private:
  struct State {
    std::vector<Record> records;
    std::vector<std::string> texts;
  };
  std::shared_ptr<State> state_;
  SinkId id_;
};

// ---- writing ----------------------------------------------------------------

// The readable trace of an exception: one line "type: text" per exception,
// nested causes (std::throw_with_nested) first, the caught one last.
std::string traceOf(std::exception_ptr e);

// The core entry: formats `text` with `args` (unformatted when there are none),
// attributes it to `loc`, attaches the trace of `trace` when set, and hands it
// to every sink whose threshold it meets. An unknown level raises LogError.
void emit(std::string_view levelName, std::string_view text, const Location& loc,
          std::span<const Value> args, std::exception_ptr trace = nullptr);

// Writes one record. With no arguments the text is the message as it stands
// (braces survive); with arguments it is a str.format text.
void write(std::string_view levelName, const Where& where, std::initializer_list<Value> args);

namespace detail {
// The lowest threshold of any sink (INT32_MAX when there is none): a call
// below it returns before its arguments are even converted.
inline std::atomic<int> lowestThreshold{0};
inline bool wanted(int no) { return no >= lowestThreshold.load(std::memory_order_relaxed); }

template <class T>
Value toValue(const T& a) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return Value(static_cast<int64_t>(a));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value(static_cast<double>(a));
  } else {
    return Value(a);
  }
}
}  // namespace detail

template <class... A> void trace(Where w, const A&... a) {
  if (detail::wanted(TRACE)) write("TRACE", w, {detail::toValue(a)...});
}
template <class... A> void debug(Where w, const A&... a) {
  if (detail::wanted(DEBUG)) write("DEBUG", w, {detail::toValue(a)...});
}
template <class... A> void info(Where w, const A&... a) {
  if (detail::wanted(INFO)) write("INFO", w, {detail::toValue(a)...});
}
template <class... A> void success(Where w, const A&... a) {
  if (detail::wanted(SUCCESS)) write("SUCCESS", w, {detail::toValue(a)...});
}
template <class... A> void warning(Where w, const A&... a) {
  if (detail::wanted(WARNING)) write("WARNING", w, {detail::toValue(a)...});
}
template <class... A> void error(Where w, const A&... a) {
  if (detail::wanted(ERROR)) write("ERROR", w, {detail::toValue(a)...});
}
template <class... A> void critical(Where w, const A&... a) {
  if (detail::wanted(CRITICAL)) write("CRITICAL", w, {detail::toValue(a)...});
}
// At a level given by name ("FRAME", "ARGS", ...).
template <class... A> void atLevel(std::string_view level, Where w, const A&... a) {
  write(level, w, {detail::toValue(a)...});
}
// ERROR with the trace of the exception being handled.
template <class... A> void exception(Where w, const A&... a) {
  const std::array<Value, sizeof...(A)> args{detail::toValue(a)...};
  emit("ERROR", w.text, w.loc, args, std::current_exception());
}

// Per-call options: the location the record is attributed to, and a trace.
class Opt {
 public:
  explicit Opt(Location loc) : loc_(loc) {}
  // Attaches the trace of `e` (by default the exception being handled).
  Opt& withTrace(std::exception_ptr e = std::current_exception()) {
    ex_ = std::move(e);
    return *this;
  }
  template <class... A> void log(std::string_view level, std::string_view text, const A&... a) const {
    const std::array<Value, sizeof...(A)> args{detail::toValue(a)...};
    emit(level, text, loc_, args, ex_);
  }
  template <class... A> void trace(std::string_view t, const A&... a) const { log("TRACE", t, a...); }
  template <class... A> void debug(std::string_view t, const A&... a) const { log("DEBUG", t, a...); }
  template <class... A> void info(std::string_view t, const A&... a) const { log("INFO", t, a...); }
  template <class... A> void success(std::string_view t, const A&... a) const { log("SUCCESS", t, a...); }
  template <class... A> void warning(std::string_view t, const A&... a) const { log("WARNING", t, a...); }
  template <class... A> void error(std::string_view t, const A&... a) const { log("ERROR", t, a...); }
  template <class... A> void critical(std::string_view t, const A&... a) const { log("CRITICAL", t, a...); }

 private:
  Location loc_;
  std::exception_ptr ex_;
};

// opt() attributes to the calling line; opt(loc) to a location handed down by a caller.
inline Opt opt(Location loc = Location::current()) { return Opt(loc); }

}  // namespace velk::log
