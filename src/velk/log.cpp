// The process logger: level registry, compiled line layouts, sinks, and the
// one locked path every record takes from the call to the write(2).
#include "velk/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "velk/pytext.h"

namespace velk::log {
namespace {

// ---- colour markup ----------------------------------------------------------

std::string sgr(int code) { return "\x1b[" + std::to_string(code) + "m"; }

// The escape sequence of one markup tag, or empty when the tag is unknown.
std::string ansiOf(std::string_view tag) {
  static const std::map<std::string, int, std::less<>> table = [] {
    std::map<std::string, int, std::less<>> t;
    const std::pair<const char*, int> styles[] = {
        {"b", 1}, {"bold", 1}, {"d", 2}, {"dim", 2}, {"n", 22}, {"normal", 22}, {"h", 8}, {"hide", 8},
        {"i", 3}, {"italic", 3}, {"l", 5}, {"blink", 5}, {"s", 9}, {"strike", 9}, {"u", 4},
        {"underline", 4}, {"v", 7}, {"reverse", 7}};
    for (auto& [k, v] : styles) t[k] = v;
    const char* colours[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    const char* shortFg[] = {"k", "r", "g", "y", "e", "m", "c", "w"};
    for (int i = 0; i < 8; ++i) {
      std::string name = colours[i];
      std::string upper = name;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::string shortUpper = shortFg[i];
      shortUpper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shortUpper[0])));
      t[name] = 30 + i;
      t[shortFg[i]] = 30 + i;
      t["light-" + name] = 90 + i;
      t[std::string("l") + shortFg[i]] = 90 + i;
      t[upper] = 40 + i;
      t[shortUpper] = 40 + i;
      t["LIGHT-" + upper] = 100 + i;
      t["L" + shortUpper] = 100 + i;
    }
    return t;
  }();
  auto it = table.find(tag);
  return it == table.end() ? std::string() : sgr(it->second);
}

// Escape sequences of a level's colour markup ("<red><bold>" -> "\e[31m\e[1m").
std::string ansiOfMarkup(std::string_view markup) {
  std::string out;
  size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] == ' ' || markup[i] == '\t') {
      ++i;
      continue;
    }
    size_t close = markup.find('>', i);
    if (markup[i] != '<' || close == std::string_view::npos)
      throw LogError("Invalid colour markup: '" + std::string(markup) + "'");
    std::string_view tag = markup.substr(i + 1, close - i - 1);
    if (!tag.empty() && tag[0] == '/') {  // closing tags in a level colour reset nothing we track
      i = close + 1;
      continue;
    }
    std::string code = ansiOf(tag);
    if (code.empty())
      throw LogError("Tag \"<" + std::string(tag) + ">\" does not correspond to any known color directive");
    out += code;
    i = close + 1;
  }
  return out;
}

// ---- compiled layouts ---------------------------------------------------------

enum class Field { Time, Level, LevelNo, Name, Module, Function, Line, File, Message, Process };

struct Token {
  enum Kind { Text, Ansi, LevelAnsi, FieldRef } kind = Text;
  std::string text;     // Text, Ansi; time pattern for Time
  Field field = Field::Message;
  char fill = ' ';
  char align = 0;       // 0: as is; '<', '>', '^'
  size_t width = 0;
};

struct Layout {
  std::vector<Token> tokens;
};

void parseSpec(std::string_view spec, Token& t) {
  size_t i = 0;
  auto isAlign = [](char c) { return c == '<' || c == '>' || c == '^'; };
  if (spec.size() >= 2 && isAlign(spec[1])) {
    t.fill = spec[0];
    t.align = spec[1];
    i = 2;
  } else if (!spec.empty() && isAlign(spec[0])) {
    t.align = spec[0];
    i = 1;
  }
  for (; i < spec.size(); ++i) {
    if (spec[i] < '0' || spec[i] > '9') throw LogError("Invalid field spec in layout: '" + std::string(spec) + "'");
    t.width = t.width * 10 + static_cast<size_t>(spec[i] - '0');
  }
  if (t.width && !t.align) t.align = '<';
}

Field fieldOf(std::string_view name) {
  static const std::pair<const char*, Field> names[] = {
      {"time", Field::Time},         {"level", Field::Level},   {"level.no", Field::LevelNo},
      {"name", Field::Name},         {"module", Field::Module}, {"function", Field::Function},
      {"line", Field::Line},         {"file", Field::File},     {"message", Field::Message},
      {"process", Field::Process}};
  for (auto& [n, f] : names)
    if (name == n) return f;
  throw LogError("Unknown field in layout: '{" + std::string(name) + "}'");
}

// Compiles a layout for a colourised or a plain sink. Closing a tag resets all
// attributes and re-applies the tags still open, as terminals need.
Layout compile(std::string_view fmt, bool colorize) {
  Layout out;
  std::vector<std::pair<std::string, Token>> open;  // tag name, its colour token
  auto text = [&](std::string_view s) {
    if (!out.tokens.empty() && out.tokens.back().kind == Token::Text)
      out.tokens.back().text += s;
    else
      out.tokens.push_back(Token{Token::Text, std::string(s)});
  };
  auto colour = [&](const Token& t) {
    if (colorize) out.tokens.push_back(t);
  };
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c == '\\' && i + 1 < fmt.size() && fmt[i + 1] == '<') {
      text("<");
      i += 2;
    } else if ((c == '{' || c == '}') && i + 1 < fmt.size() && fmt[i + 1] == c) {
      text(std::string_view(&fmt[i], 1));
      i += 2;
    } else if (c == '{') {
      size_t close = fmt.find('}', i);
      if (close == std::string_view::npos) throw LogError("Unclosed field in layout: '" + std::string(fmt) + "'");
      std::string_view inner = fmt.substr(i + 1, close - i - 1);
      size_t colon = inner.find(':');
      Token t{Token::FieldRef};
      t.field = fieldOf(inner.substr(0, colon));
      if (colon != std::string_view::npos) {
        std::string_view spec = inner.substr(colon + 1);
        if (t.field == Field::Time)
          t.text = spec;
        else
          parseSpec(spec, t);
      } else if (t.field == Field::Time) {
        t.text = "YYYY-MM-DDTHH:mm:ss.SSSSSSZ";
      }
      out.tokens.push_back(std::move(t));
      i = close + 1;
    } else if (c == '<') {
      size_t close = fmt.find_first_of("<> \t", i + 1);
      if (close == std::string_view::npos || fmt[close] != '>') {  // not markup: a plain '<'
        text("<");
        ++i;
        continue;
      }
      std::string_view tag = fmt.substr(i + 1, close - i - 1);
      i = close + 1;
      if (!tag.empty() && tag[0] == '/') {
        std::string_view name = tag.substr(1);
        if (open.empty() || (!name.empty() && name != open.back().first))
          throw LogError("Closing tag \"<" + std::string(tag) + ">\" has no corresponding opening tag");
        open.pop_back();
        colour(Token{Token::Ansi, "\x1b[0m"});
        for (auto& o : open) colour(o.second);
        continue;
      }
      Token t;
      if (tag == "level" || tag == "lvl") {
        t.kind = Token::LevelAnsi;
      } else {
        t.kind = Token::Ansi;
        t.text = ansiOf(tag);
        if (t.text.empty())
          throw LogError("Tag \"<" + std::string(tag) + ">\" does not correspond to any known color directive");
      }
      colour(t);
      open.emplace_back(std::string(tag), t);
    } else {
      text(std::string_view(&fmt[i], 1));
      ++i;
    }
  }
  if (!open.empty()) throw LogError("Opening tag \"<" + open.front().first + ">\" has no corresponding closing tag");
  return out;
}

// ---- rendering ------------------------------------------------------------

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

void appendAligned(std::string& out, std::string_view v, const Token& t) {
  size_t len = t.width ? codePoints(v) : 0;
  if (len >= t.width || !t.align) {
    out += v;
    return;
  }
  size_t pad = t.width - len;
  size_t left = t.align == '>' ? pad : t.align == '^' ? pad / 2 : 0;
  out.append(left, t.fill);
  out += v;
  out.append(pad - left, t.fill);
}

void pad2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::string timeText(std::chrono::system_clock::time_point tp, std::string_view pattern) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(tp.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out;
  size_t i = 0;
  auto starts = [&](std::string_view p) { return pattern.substr(i, p.size()) == p; };
  while (i < pattern.size()) {
    if (pattern[i] == '[') {  // literal text in brackets
      size_t close = pattern.find(']', i);
      if (close == std::string_view::npos) close = pattern.size();
      out += pattern.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (starts("YYYY")) {
      out += std::to_string(tm.tm_year + 1900);
      i += 4;
    } else if (starts("YY")) {
      pad2(out, (tm.tm_year + 1900) % 100);
      i += 2;
    } else if (starts("MM")) {
      pad2(out, tm.tm_mon + 1);
      i += 2;
    } else if (starts("DD")) {
      pad2(out, tm.tm_mday);
      i += 2;
    } else if (starts("HH")) {
      pad2(out, tm.tm_hour);
      i += 2;
    } else if (starts("mm")) {
      pad2(out, tm.tm_min);
      i += 2;
    } else if (starts("ss")) {
      pad2(out, tm.tm_sec);
      i += 2;
    } else if (starts("SSSSSS")) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%06ld", frac);
      out += buf;
      i += 6;
    } else if (starts("SSS")) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%03ld", frac / 1000);
      out += buf;
      i += 3;
    } else if (starts("ZZ") || starts("Z")) {
      bool colon = !starts("ZZ");
      long off = tm.tm_gmtoff;
      out += off < 0 ? '-' : '+';
      off = off < 0 ? -off : off;
      pad2(out, static_cast<int>(off / 3600));
      if (colon) out += ':';
      pad2(out, static_cast<int>(off / 60 % 60));
      i += colon ? 1 : 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

struct LevelEntry {
  std::string name;
  int no;
  std::string color;
  std::string ansi;
};

std::string render(const Layout& layout, const Record& r, const LevelEntry& lvl) {
  std::string out;
  out.reserve(r.message.size() + 96);
  for (const Token& t : layout.tokens) {
    switch (t.kind) {
      case Token::Text:
      case Token::Ansi:
        out += t.text;
        break;
      case Token::LevelAnsi:
        out += lvl.ansi;
        break;
      case Token::FieldRef:
        switch (t.field) {
          case Field::Time: out += timeText(r.time, t.text); break;
          case Field::Level: appendAligned(out, r.level, t); break;
          case Field::LevelNo: appendAligned(out, std::to_string(r.no), t); break;
          case Field::Name: appendAligned(out, r.name, t); break;
          case Field::Module: {
            std::string_view m = r.name;
            appendAligned(out, m.substr(m.rfind('.') == std::string_view::npos ? 0 : m.rfind('.') + 1), t);
            break;
          }
          case Field::Function: appendAligned(out, r.function, t); break;
          case Field::Line: appendAligned(out, std::to_string(r.line), t); break;
          case Field::File: {
            std::string_view f = r.file;
            size_t slash = f.rfind('/');
            appendAligned(out, slash == std::string_view::npos ? f : f.substr(slash + 1), t);
            break;
          }
          case Field::Message: appendAligned(out, r.message, t); break;
          case Field::Process: out += std::to_string(::getpid()); break;
        }
        break;
    }
  }
  out += '\n';
  out += r.trace;
  return out;
}

// ---- caller names -------------------------------------------------------------

// The bare name of a function from its compiler signature:
// "void velk::Timer::log(const Value&)" -> "log"; a lambda is named after the
// function that holds it.
std::string bareFunction(std::string_view sig) {
  int angle = 0;
  size_t paren = std::string_view::npos;
  for (size_t i = 0; i < sig.size(); ++i) {
    char c = sig[i];
    if (sig.substr(i, 8) == "operator") {  // operator<, operator() ...: the name runs to its '('
      size_t p = sig.find('(', i + 9);
      if (sig.substr(i, 10) == "operator()") p = i + 10;
      if (angle == 0) {
        size_t start = i;
        size_t end = p == std::string_view::npos ? sig.size() : p;
        return std::string(sig.substr(start, end - start));
      }
      i = p == std::string_view::npos ? sig.size() : p - 1;
      continue;
    }
    if (angle == 0 && sig.substr(i, 7) == "<lambda") return "<lambda>";
    if (c == '<') ++angle;
    else if (c == '>' && angle > 0) --angle;
    else if (c == '(' && angle == 0) {
      paren = i;
      break;
    }
  }
  if (paren == std::string_view::npos) return std::string(sig);
  size_t end = paren;
  // skip template arguments right before the parameter list: f<int>(...)
  if (end > 0 && sig[end - 1] == '>') {
    int depth = 0;
    size_t j = end;
    while (j > 0) {
      --j;
      if (sig[j] == '>') ++depth;
      else if (sig[j] == '<' && --depth == 0) break;
    }
    end = j;
  }
  size_t start = end;
  while (start > 0) {
    char c = sig[start - 1];
    if (c == ' ' || c == '*' || c == '&' || c == ':') break;
    --start;
  }
  return std::string(sig.substr(start, end - start));
}

// "…/src/velk/frame.cpp" -> "velk.frame"; "…/tests/velk/log_test.cpp" -> "velk.log_test".
std::string moduleOf(std::string_view file) {
  std::string path = "/" + std::string(file);
  size_t best = std::string::npos, skip = 0;
  for (std::string_view root : {"/src/", "/tests/", "/bench/", "/fuzz/", "/tools/"}) {
    size_t at = path.rfind(root);
    if (at != std::string::npos && (best == std::string::npos || at > best)) {
      best = at;
      skip = root.size();
    }
  }
  std::string rest = best == std::string::npos ? path.substr(path.rfind('/') + 1) : path.substr(best + skip);
  size_t dot = rest.rfind('.');
  if (dot != std::string::npos && rest.find('/', dot) == std::string::npos) rest.resize(dot);
  std::replace(rest.begin(), rest.end(), '/', '.');
  return rest;
}

// ---- the logger's state -------------------------------------------------------

struct Sink {
  SinkId id;
  SinkOptions opts;
  Layout layout;
  int fd = -1;
  bool ownsFd = false;
  std::function<void(const Record&, std::string_view)> callback;
};

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible left to report a failing log write to
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

struct Logger {
  std::recursive_mutex mu;  // recursive: a callback sink may log
  std::vector<LevelEntry> levels;
  std::vector<std::unique_ptr<Sink>> sinks;
  SinkId nextId = 0;
  int minThreshold = 0;
  // Function and module names by (function, file) of a call site: identical
  // signature texts of two files may share one pointer.
  struct SiteHash {
    size_t operator()(const std::pair<const char*, const char*>& k) const {
      return std::hash<const void*>()(k.first) * 31 + std::hash<const void*>()(k.second);
    }
  };
  std::unordered_map<std::pair<const char*, const char*>, std::pair<std::string, std::string>, SiteHash> names;

  Logger() {
    const std::tuple<const char*, int, const char*> builtins[] = {
        {"TRACE", 5, "<cyan><bold>"},   {"DEBUG", 10, "<blue><bold>"},    {"INFO", 20, "<bold>"},
        {"SUCCESS", 25, "<green><bold>"}, {"WARNING", 30, "<yellow><bold>"}, {"ERROR", 40, "<red><bold>"},
        {"CRITICAL", 50, "<RED><bold>"}};
    for (auto& [n, no, c] : builtins) levels.push_back({n, no, c, ansiOfMarkup(c)});
    SinkOptions o;
    o.colorize = ::isatty(2) == 1;
    add(std::make_unique<Sink>(Sink{0, o, compile(o.format, o.colorize), 2, false, {}}));
  }

  SinkId add(std::unique_ptr<Sink> s) {
    s->id = nextId++;
    SinkId id = s->id;
    sinks.push_back(std::move(s));
    recompute();
    return id;
  }

  void recompute() {
    minThreshold = INT32_MAX;
    for (auto& s : sinks) minThreshold = std::min(minThreshold, s->opts.threshold);
  }

  const LevelEntry* find(std::string_view name) const {
    for (auto& l : levels)
      if (l.name == name) return &l;
    return nullptr;
  }

  const std::pair<std::string, std::string>& siteNames(const velk::log::Location& loc) {
    const auto key = std::make_pair(loc.function_name(), loc.file_name());
    auto it = names.find(key);
    if (it == names.end())
      it = names.emplace(key, std::make_pair(bareFunction(loc.function_name()), moduleOf(loc.file_name()))).first;
    return it->second;
  }
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: records may be written during static teardown
  return *l;
}

Sink* findSink(Logger& lg, SinkId id) {
  for (auto& s : lg.sinks)
    if (s->id == id) return s.get();
  return nullptr;
}

SinkId addSink(Sink s) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  return lg.add(std::make_unique<Sink>(std::move(s)));
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

void describe(std::exception_ptr e, std::string& out) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    try {
      std::rethrow_if_nested(ex);
    } catch (...) {
      describe(std::current_exception(), out);
    }
    out += demangle(typeid(ex).name()) + ": " + ex.what() + "\n";
  } catch (...) {
    std::type_info* t = abi::__cxa_current_exception_type();
    out += (t ? demangle(t->name()) : std::string("unknown exception")) + "\n";
  }
}

}  // namespace

// ---- public operations ----------------------------------------------------

void addLevel(std::string_view name, int no, std::string_view color) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  if (lg.find(name)) throw LogError("Level '" + std::string(name) + "' already exists, you can't update its severity no");
  if (name.empty()) throw LogError("A level needs a name");
  if (no < 0) throw LogError("Invalid level no, it should be a positive integer, not: " + std::to_string(no));
  lg.levels.push_back({std::string(name), no, std::string(color), ansiOfMarkup(color)});
}

bool hasLevel(std::string_view name) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  return lg.find(name) != nullptr;
}

LevelInfo level(std::string_view name) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  const LevelEntry* l = lg.find(name);
  if (!l) throw LogError("Level '" + std::string(name) + "' does not exist");
  return {l->name, l->no, l->color};
}

int levelNo(std::string_view name) { return level(name).no; }

SinkId addStdout(SinkOptions o) {
  Layout layout = compile(o.format, o.colorize);
  return addSink(Sink{0, std::move(o), std::move(layout), 1, false, {}});
}

SinkId addStderr(SinkOptions o) {
  Layout layout = compile(o.format, o.colorize);
  return addSink(Sink{0, std::move(o), std::move(layout), 2, false, {}});
}

SinkId addFile(const std::string& path, SinkOptions o) {
  Layout layout = compile(o.format, o.colorize);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open log file " + path);
  return addSink(Sink{0, std::move(o), std::move(layout), fd, true, {}});
}

SinkId addCallback(std::function<void(const Record&, std::string_view)> fn, SinkOptions o) {
  Layout layout = compile(o.format, o.colorize);
  return addSink(Sink{0, std::move(o), std::move(layout), -1, false, std::move(fn)});
}

void remove(SinkId id) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  auto it = std::find_if(lg.sinks.begin(), lg.sinks.end(), [&](auto& s) { return s->id == id; });
  if (it == lg.sinks.end()) throw LogError("There is no existing handler with id " + std::to_string(id));
  if ((*it)->ownsFd) ::close((*it)->fd);
  lg.sinks.erase(it);
  lg.recompute();
}

void removeAll() {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  for (auto& s : lg.sinks)
    if (s->ownsFd) ::close(s->fd);
  lg.sinks.clear();
  lg.recompute();
}

void setThreshold(SinkId id, int threshold) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  Sink* s = findSink(lg, id);
  if (!s) throw LogError("There is no existing handler with id " + std::to_string(id));
  s->opts.threshold = threshold;
  lg.recompute();
}

std::string traceOf(std::exception_ptr e) {
  if (!e) return {};
  std::string out = "Traceback (most recent exception last):\n";
  std::string body;
  describe(e, body);
  return out + body;
}

void emit(std::string_view levelName, std::string_view text, const velk::log::Location& loc,
          std::span<const Value> args, std::exception_ptr trace) {
  Logger& lg = logger();
  std::unique_lock lock(lg.mu);
  const LevelEntry* lvl = lg.find(levelName);
  if (!lvl) throw LogError("Level '" + std::string(levelName) + "' does not exist");
  if (lvl->no < lg.minThreshold) return;
  LevelEntry level = *lvl;
  Record r;
  r.level = level.name;
  r.no = level.no;
  r.time = std::chrono::system_clock::now();
  const auto& names = lg.siteNames(loc);
  r.function = names.first;
  r.name = names.second;
  r.file = loc.file_name();
  r.line = loc.line();
  if (args.empty()) {
    r.message = text;
  } else {
    lock.unlock();  // formatting may call back into code that logs
    r.message = pyFormat(text, args);
    lock.lock();
  }
  if (trace) r.trace = traceOf(trace);
  for (size_t i = 0; i < lg.sinks.size(); ++i) {
    Sink& s = *lg.sinks[i];
    if (r.no < s.opts.threshold) continue;
    std::string line = render(s.layout, r, level);
    if (s.callback) {
      auto fn = s.callback;  // the callback may remove sinks
      fn(r, line);
    } else {
      writeAll(s.fd, line);
    }
  }
}

void write(std::string_view levelName, const Where& where, std::initializer_list<Value> args) {
  emit(levelName, where.text, where.loc, std::span<const Value>(args.begin(), args.size()));
}

// ---- capture sink ---------------------------------------------------------

Capture::Capture(SinkOptions o) : state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  id_ = addCallback(
      [weak](const Record& r, std::string_view text) {
        if (auto st = weak.lock()) {
          st->records.push_back(r);
          st->texts.emplace_back(text);
        }
      },
      std::move(o));
}

Capture::~Capture() {
  try {
    remove(id_);
  } catch (const LogError&) {
    // removed already by removeAll()
  }
}

std::string Capture::joined() const {
  std::string out;
  for (auto& t : state_->texts) out += t;
  return out;
}

void Capture::clear() {
  state_->records.clear();
  state_->texts.clear();
}

}  // namespace velk::log
