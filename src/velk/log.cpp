// The process logger: level registry, compiled line layouts, sinks, and the
// one locked path every record takes from the call to the write(2).
#include "velk/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdio_ext.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "velk/clip.h"
#include "velk/loop.h"
#include "velk/pytext.h"

namespace velk::log {
namespace {

// ---- colour markup ----------------------------------------------------------

std::string sgr(int code) { return "\x1b[" + std::to_string(code) + "m"; }

// The escape sequence of one markup tag, or empty when the tag is unknown.
std::string ansiOf(std::string_view tag) {
  // Built once, on the first call. The transparent comparison lets a string_view be looked up
  // without making a string. Case matters: lower-case colour names set the foreground, upper-case
  // ones the background.
  static const std::map<std::string, int, std::less<>> table = [] {
    std::map<std::string, int, std::less<>> t;
    const std::pair<const char*, int> styles[] = {
        {"b", 1}, {"bold", 1}, {"d", 2}, {"dim", 2}, {"n", 22}, {"normal", 22}, {"h", 8}, {"hide", 8},
        {"i", 3}, {"italic", 3}, {"l", 5}, {"blink", 5}, {"s", 9}, {"strike", 9}, {"u", 4},
        {"underline", 4}, {"v", 7}, {"reverse", 7}};
    for (auto& [k, v] : styles) t[k] = v;
    const char* colours[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    const char* shortFg[] = {"k", "r", "g", "y", "e", "m", "c", "w"};
    // With i = 1: "red" and "r" give 31, "light-red" and "lr" 91, "RED" and "R" 41, "LIGHT-RED"
    // and "LR" 101. Blue is "e" in short form because "b" is bold.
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
  // Blanks between tags are skipped; any other text outside a tag, and an unknown tag, throws
  // LogError, so a bad colour is refused when the level is added and not when a record is written.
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

// One piece of a time pattern.
struct TimePart {
  // Only Text carries a text; the other kinds are filled in from the clock.
  enum Kind { Text, Year, Year2, Month, Day, Hour, Minute, Second, Milli, Micro, Offset, OffsetColon } kind = Text;
  std::string text;  // Text
};

// A time pattern split at its fractions: the text of everything else depends
// only on the whole second, so it is kept per second and only the fractions
// are written per record.
struct TimeLayout {
  // The mutable members are a cache that appendTime refreshes through a const layout. They have no
  // lock of their own: emit renders while it holds the logger's mutex, and rendering elsewhere
  // would need the same.
  std::vector<TimePart> parts;
  std::vector<TimePart::Kind> fractions;  // Milli or Micro, in order
  // Starts at a value far from any real time, so the first record builds the segments.
  mutable int64_t second = INT64_MIN;     // the second `segments` were made for
  mutable const char* zone[2] = {nullptr, nullptr};  // and the zone (tzname after the last tzset())
  mutable long zoneOffset = 0;
  mutable std::vector<std::string> segments;  // fractions.size() + 1 texts
};

// One piece of a compiled layout. LevelAnsi stands for the colour of the record's level, which is
// known only when a record is rendered; fill, align and width count for FieldRef alone.
struct Token {
  enum Kind { Text, Ansi, LevelAnsi, FieldRef } kind = Text;
  std::string text;     // Text, Ansi; time pattern for Time
  Field field = Field::Message;
  char fill = ' ';
  char align = 0;       // 0: as is; '<', '>', '^'
  size_t width = 0;
  std::shared_ptr<TimeLayout> time;  // Time
};

// Declared here because compile() calls it ahead of its definition.
TimeLayout compileTime(std::string_view pattern);

struct Layout {
  std::vector<Token> tokens;
};

// Reads [fill][align][width]: "*^10" centres in 10 places with '*', ">5" aligns right with blanks,
// "8" alone aligns left. The fill is one byte.
void parseSpec(std::string_view spec, Token& t) {
  size_t i = 0;
  auto isAlign = [](char c) { return c == '<' || c == '>' || c == '^'; };
  // The second character is tested first, so that an alignment sign can itself be the fill: "<>4"
  // fills with '<' and aligns right in 4 places.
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
  // A width without a sign would otherwise have no effect, since appendAligned leaves text alone
  // when align is 0.
  if (t.width && !t.align) t.align = '<';
}

// A linear search is enough: it runs while a layout is compiled, not for each record. The name
// must match exactly, and an unknown one throws.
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
  // The tags not yet closed, innermost last. It is kept for plain sinks too, so that a layout with
  // badly nested tags is refused whether or not colours are written.
  std::vector<std::pair<std::string, Token>> open;  // tag name, its colour token
  // Joins neighbouring text into one token, so a run of literal characters costs one append per
  // record. In a plain layout this also joins the text on both sides of a dropped tag.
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
    // The escapes are tested before fields and tags, since "{{" would otherwise open a field and
    // "\<" would leave its '<' to open a tag.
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
      // Only the first colon separates, so a time pattern keeps its own: "time:HH:mm:ss" is the
      // field "time" with the pattern "HH:mm:ss". Without a colon the whole text is the name.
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
      // The pattern is split once here; copies of the token share the split pattern and its
      // per-second cache through the pointer.
      if (t.field == Field::Time) t.time = std::make_shared<TimeLayout>(compileTime(t.text));
      out.tokens.push_back(std::move(t));
      i = close + 1;
    } else if (c == '<') {
      // A tag must reach its '>' before a blank, a tab or another '<'. In "a < b" the search stops
      // at the blank, so the sign stays text.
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
        // "</>" closes the innermost tag, whatever its name; a named closing tag must match the
        // innermost one, so "<red><bold>x</red>" throws.
        if (open.empty() || (!name.empty() && name != open.back().first))
          throw LogError("Closing tag \"<" + std::string(tag) + ">\" has no corresponding opening tag");
        open.pop_back();
        // Code 0 drops every attribute, not just the closed one. In "<red><bold>x</bold>y</red>"
        // the first closing tag therefore writes the reset and then red again for "y".
        colour(Token{Token::Ansi, "\x1b[0m"});
        for (auto& o : open) colour(o.second);
        continue;
      }
      Token t;
      // The level's colour differs from record to record, so only a marker is stored and render()
      // puts the sequence in.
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
  // Names the outermost tag left open.
  if (!open.empty()) throw LogError("Opening tag \"<" + open.front().first + ">\" has no corresponding closing tag");
  return out;
}

// ---- rendering ------------------------------------------------------------

size_t codePoints(std::string_view s) {
  // Counts the bytes that do not continue a UTF-8 sequence, so a two-byte "é" counts as one. This
  // is a number of characters, not of terminal columns.
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

void appendAligned(std::string& out, std::string_view v, const Token& t) {
  // Without a width the count is skipped, and the test below then holds as 0 >= 0. A value as long
  // as the width or longer goes out whole: alignment pads but does not cut.
  size_t len = t.width ? codePoints(v) : 0;
  if (len >= t.width || !t.align) {
    out += v;
    return;
  }
  size_t pad = t.width - len;
  // Centring puts the odd place on the right: "INFO" in 7 places has a pad of 3, 1 to the left and
  // 2 to the right.
  size_t left = t.align == '>' ? pad : t.align == '^' ? pad / 2 : 0;
  out.append(left, t.fill);
  out += v;
  out.append(pad - left, t.fill);
}

// Writes the last two digits of a value that must not be negative: 7 gives "07".
void pad2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Splits a time pattern into parts, trying longer codes before the shorter ones they begin with:
// "YYYY" before "YY", "SSSSSS" before "SSS", "ZZ" before "Z". In the other order "YYYY" would be
// read as two short years.
TimeLayout compileTime(std::string_view pattern) {
  TimeLayout out;
  auto text = [&](std::string_view t) {
    if (out.parts.empty() || out.parts.back().kind != TimePart::Text) out.parts.push_back({TimePart::Text, ""});
    out.parts.back().text += t;
  };
  auto part = [&](TimePart::Kind k) { out.parts.push_back({k, ""}); };
  size_t i = 0;
  auto starts = [&](std::string_view p) { return pattern.substr(i, p.size()) == p; };
  while (i < pattern.size()) {
    if (pattern[i] == '[') {  // literal text in brackets
      size_t close = pattern.find(']', i);
      // A bracket that is not closed takes the rest of the pattern as text; i then passes the end
      // and the loop stops.
      if (close == std::string_view::npos) close = pattern.size();
      text(pattern.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (starts("YYYY")) {
      part(TimePart::Year);
      i += 4;
    } else if (starts("YY")) {
      part(TimePart::Year2);
      i += 2;
    } else if (starts("MM")) {
      part(TimePart::Month);
      i += 2;
    } else if (starts("DD")) {
      part(TimePart::Day);
      i += 2;
    } else if (starts("HH")) {
      part(TimePart::Hour);
      i += 2;
    } else if (starts("mm")) {
      part(TimePart::Minute);
      i += 2;
    } else if (starts("ss")) {
      part(TimePart::Second);
      i += 2;
    } else if (starts("SSSSSS")) {
      part(TimePart::Micro);
      i += 6;
    } else if (starts("SSS")) {
      part(TimePart::Milli);
      i += 3;
    } else if (starts("ZZ")) {
      part(TimePart::Offset);
      i += 2;
    } else if (starts("Z")) {
      part(TimePart::OffsetColon);
      i += 1;
    } else {
      // Characters that start no code stand for themselves, such as the '-', 'T' and ':' of the
      // default pattern, or a single 'S'.
      text(pattern.substr(i++, 1));
    }
  }
  // Kept in the order of the parts, because appendTime pairs the fraction at k with the segment at
  // k + 1.
  for (const TimePart& p : out.parts)
    if (p.kind == TimePart::Milli || p.kind == TimePart::Micro) out.fractions.push_back(p.kind);
  return out;
}

// The texts between the fractions for one second of local time.
void timeSegments(const TimeLayout& layout, time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  // There is one segment from the start, and each fraction opens another, even an empty one. That
  // gives the fractions.size() + 1 texts appendTime relies on: "ss.SSS Z" at second 7 gives "07."
  // and " +02:00".
  layout.segments.assign(1, std::string());
  for (const TimePart& p : layout.parts) {
    std::string& out = layout.segments.back();
    switch (p.kind) {
      case TimePart::Text: out += p.text; break;
      case TimePart::Year: out += std::to_string(tm.tm_year + 1900); break;
      case TimePart::Year2: pad2(out, (tm.tm_year + 1900) % 100); break;
      case TimePart::Month: pad2(out, tm.tm_mon + 1); break;
      case TimePart::Day: pad2(out, tm.tm_mday); break;
      case TimePart::Hour: pad2(out, tm.tm_hour); break;
      case TimePart::Minute: pad2(out, tm.tm_min); break;
      case TimePart::Second: pad2(out, tm.tm_sec); break;
      case TimePart::Milli:
      case TimePart::Micro: layout.segments.emplace_back(); break;
      case TimePart::Offset:
      case TimePart::OffsetColon: {
        long off = tm.tm_gmtoff;
        out += off < 0 ? '-' : '+';
        // The sign is written first and the offset made positive, so that hours and minutes divide
        // cleanly: -12600 seconds gives '-', then 3 hours and 210 % 60 = 30 minutes, "-03:30".
        off = off < 0 ? -off : off;
        pad2(out, static_cast<int>(off / 3600));
        if (p.kind == TimePart::OffsetColon) out += ':';
        pad2(out, static_cast<int>(off / 60 % 60));
        break;
      }
    }
  }
  // The second and the zone globals together are the key of the cache; appendTime rebuilds the
  // segments when one of them differs.
  layout.second = secs;
  layout.zone[0] = ::tzname[0];
  layout.zone[1] = ::tzname[1];
  layout.zoneOffset = ::timezone;
}

// Writes exactly `digits` digits with leading zeros: 42 in 6 digits gives "000042". The buffer
// limits `digits` to 8.
void appendDigits(std::string& out, long v, int digits) {
  char buf[8];
  for (int k = digits - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(digits));
}

void appendTime(std::string& out, std::chrono::system_clock::time_point tp, const TimeLayout& layout) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(tp.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  // Division rounds towards zero, so a time before the epoch leaves a negative rest: -1
  // microsecond gives second 0 and rest -1, corrected to second -1 and 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  // Compares the tzname pointers, not the texts they point to, which keeps the test cheap enough
  // to make for every record.
  const bool sameZone = layout.zone[0] == ::tzname[0] && layout.zone[1] == ::tzname[1] && layout.zoneOffset == ::timezone;
  if (layout.second != secs || !sameZone) timeSegments(layout, secs);
  out += layout.segments[0];
  for (size_t k = 0; k < layout.fractions.size(); ++k) {
    if (layout.fractions[k] == TimePart::Micro) appendDigits(out, frac, 6);
    else appendDigits(out, frac / 1000, 3);
    out += layout.segments[k + 1];
  }
}

// `color` is the markup as given, which level() returns; `ansi` is the same markup turned into
// escape sequences once, when the level is added.
struct LevelEntry {
  std::string name;
  int no;
  std::string color;
  std::string ansi;
};

// Makes the complete text of one record. It needs no colour switch, since compile() left colour
// tokens out of plain layouts.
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
          case Field::Time: appendTime(out, r.time, *t.time); break;
          case Field::Level: appendAligned(out, r.level, t); break;
          case Field::LevelNo: appendAligned(out, std::to_string(r.no), t); break;
          case Field::Name: appendAligned(out, r.name, t); break;
          case Field::Module: {
            std::string_view m = r.name;
            // The part after the last dot: "velk.frame" gives "frame", and a name without a dot is
            // used whole.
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
  // The trace follows the line break of the layout and brings its own final one, so the text of a
  // record ends with a line break either way.
  out += r.trace;
  return out;
}

// ---- caller names -------------------------------------------------------------

// The bare name of a function from its compiler signature:
// "void velk::Timer::log(const Value&)" -> "log"; a lambda is named after the
// function that holds it.
std::string bareFunction(std::string_view sig) {
  // Counts open template brackets, so that a '(' inside template arguments is not taken for the
  // start of the parameter list.
  int angle = 0;
  size_t paren = std::string_view::npos;
  for (size_t i = 0; i < sig.size(); ++i) {
    char c = sig[i];
    if (sig.substr(i, 8) == "operator") {  // operator<, operator() ...: the name runs to its '('
      // The search starts past the first sign of the operator's name. "operator()" is handled
      // apart on the next line, since its own '(' belongs to the name and the parameters start 10
      // characters on.
      size_t p = sig.find('(', i + 9);
      if (sig.substr(i, 10) == "operator()") p = i + 10;
      if (angle == 0) {
        size_t start = i;
        size_t end = p == std::string_view::npos ? sig.size() : p;
        return std::string(sig.substr(start, end - start));
      }
      // Inside template arguments the operator is stepped over, so that its '<' or '>' does not
      // upset the count; the loop's ++i then lands on the '('.
      i = p == std::string_view::npos ? sig.size() : p - 1;
      continue;
    }
    // Reached when no parameter list came before the lambda. In "f()::<lambda()>" the '(' after f
    // ends the loop first, and the name is "f".
    if (angle == 0 && sig.substr(i, 7) == "<lambda") return "<lambda>";
    if (c == '<') ++angle;
    else if (c == '>' && angle > 0) --angle;
    else if (c == '(' && angle == 0) {
      paren = i;
      break;
    }
  }
  // A text without a parameter list is taken to be a bare name already and returned whole.
  if (paren == std::string_view::npos) return std::string(sig);
  size_t end = paren;
  // skip template arguments right before the parameter list: f<int>(...)
  if (end > 0 && sig[end - 1] == '>') {
    // Walks back to the '<' that matches the last '>', counting nested pairs: for "void
    // a::f<g<int>>(int)" the name ends just before the first '<', which leaves "f".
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
  // Goes back to the nearest blank, '*', '&' or ':', which drops the return type and the
  // qualifiers: "void velk::Timer::log" gives "log".
  while (start > 0) {
    char c = sig[start - 1];
    if (c == ' ' || c == '*' || c == '&' || c == ':') break;
    --start;
  }
  return std::string(sig.substr(start, end - start));
}

// "…/src/velk/frame.cpp" -> "velk.frame"; "…/tests/velk/log_test.cpp" -> "velk.log_test".
std::string moduleOf(std::string_view file) {
  // The added slash lets a relative "src/velk/frame.cpp" match "/src/" as an absolute path does.
  std::string path = "/" + std::string(file);
  size_t best = std::string::npos, skip = 0;
  for (std::string_view root : {"/src/", "/tests/", "/bench/", "/fuzz/", "/tools/"}) {
    size_t at = path.rfind(root);
    // The root furthest to the right wins, so a checkout below some other "src" folder still
    // counts from its own: "/src/app/tests/velk/log_test.cpp" gives "velk.log_test".
    if (at != std::string::npos && (best == std::string::npos || at > best)) {
      best = at;
      skip = root.size();
    }
  }
  // A path with none of the roots is reduced to its file name.
  std::string rest = best == std::string::npos ? path.substr(path.rfind('/') + 1) : path.substr(best + skip);
  size_t dot = rest.rfind('.');
  // Cuts the extension only when no '/' follows the dot; otherwise the dot belongs to a folder.
  if (dot != std::string::npos && rest.find('/', dot) == std::string::npos) rest.resize(dot);
  std::replace(rest.begin(), rest.end(), '/', '.');
  return rest;
}

// ---- the logger's state -------------------------------------------------------

struct Sink {
  // One destination. A record goes to the callback if there is one, to the pending slot if the
  // sink has one, and straight to fd otherwise.
  SinkId id;
  SinkOptions opts;
  std::shared_ptr<const Layout> layout;  // shared by the sinks with the same layout
  int fd = -1;
  // Whether removing the sink closes fd: true for files and handed descriptors, false for the
  // standard streams.
  bool ownsFd = false;
  std::function<void(const Record&, std::string_view)> callback;
  int slot = -1;  // the pending-text slot of a coalescing sink
  // The memory the slot's buf points to. The slot must be given back before the sink is destroyed,
  // or the signal handler would read freed memory.
  std::unique_ptr<char[]> buffer;
  bool sharesStdout = false;  // fd 1, which the C stream stdout writes to as well
};

// write(2) may take only part of the text, so it is called until nothing is left; an interrupted
// call is repeated.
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

// ---- pending text of coalescing sinks ---------------------------------------
//
// The text a coalescing sink holds lives in a fixed buffer that never moves,
// described by atomics, so that a fatal-signal handler can write it with
// nothing but write(2): `buf[done, len)` is what has not reached the file.

constexpr size_t kPendingCapacity = 64 * 1024;
// A coalescing sink that finds all sixteen slots taken still works, but writes each record at
// once.
constexpr int kSlots = 16;

// One sink's held text as the signal handler sees it. A null buf marks a free slot, and the
// handler skips a slot while fd is negative or buf is null.
struct PendingSlot {
  std::atomic<int> fd{-1};
  std::atomic<char*> buf{nullptr};
  std::atomic<size_t> len{0};
  std::atomic<size_t> done{0};
};

// Static storage, so the handler reaches the slots without taking a lock or calling logger().
PendingSlot gSlots[kSlots];

// Callers hold the logger's mutex. Only the signal handler may look at the slot meanwhile, which
// is why the order of the stores matters.
void flushSlot(PendingSlot& p) {
  const size_t len = p.len.load(std::memory_order_acquire);
  size_t done = p.done.load(std::memory_order_relaxed);
  char* buf = p.buf.load(std::memory_order_relaxed);
  const int fd = p.fd.load(std::memory_order_relaxed);
  while (done < len) {
    ssize_t n = ::write(fd, buf + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // as writeAll: the rest is dropped
    }
    done += static_cast<size_t>(n);
    // Progress is stored after each write, so a signal arriving now goes on from there: with 60 of
    // 100 bytes written, the handler writes the other 40.
    p.done.store(done, std::memory_order_release);
  }
  // len is cleared before done. A signal between the two stores sees done at or past len and
  // writes nothing; the other order would show done 0 with the old len and write the whole text
  // again.
  p.len.store(0, std::memory_order_release);
  p.done.store(0, std::memory_order_release);
}

void appendPending(Sink& s, std::string_view text) {
  PendingSlot& p = gSlots[s.slot];
  size_t len = p.len.load(std::memory_order_relaxed);
  // Text that does not fit pushes out what is held first: with 65000 of 65536 bytes used, a record
  // of 600 bytes causes a flush and then starts at 0.
  if (len + text.size() > kPendingCapacity) {
    flushSlot(p);
    len = 0;
  }
  // Too big for even an empty buffer. The flush above has already run, so this text still comes
  // after the older ones.
  if (text.size() > kPendingCapacity) {
    writeAll(s.fd, text);
    return;
  }
  std::memcpy(s.buffer.get() + len, text.data(), text.size());
  // The length is published after the bytes are in place, so the handler does not see bytes that
  // are not yet copied.
  p.len.store(len + text.size(), std::memory_order_release);
}

// Other console text that went through the C stream stdout since this sink's
// last record goes out before the record: the sink's held text first (it is
// older), then the stream's.
void giveWayToStdout(Sink& s) {
  // With nothing waiting in the stream there is no order to keep, and the sink may go on holding
  // its text.
  if (::__fpending(stdout) == 0) return;
  flushSlot(gSlots[s.slot]);
  std::fflush(stdout);
}

// Async-signal-safe: writes what every slot holds.
void writePendingFromSignal() {
  // Uses atomic loads and write(2) alone. It must not take the logger's mutex, because the
  // interrupted thread may hold it.
  for (PendingSlot& p : gSlots) {
    const int fd = p.fd.load(std::memory_order_acquire);
    char* buf = p.buf.load(std::memory_order_acquire);
    if (fd < 0 || !buf) continue;
    size_t done = p.done.load(std::memory_order_acquire);
    const size_t len = p.len.load(std::memory_order_acquire);
    while (done < len) {
      ssize_t n = ::write(fd, buf + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      // An error or a write of nothing gives up on this slot and goes on to the next one.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
}

// Fatal signals whose default action ends the process: the pending text is
// written, then the previous action is restored and the signal delivered
// again (a fault simply recurs on return).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// Indexed by signal number; an entry is filled before the handler for that signal is installed,
// since the handler reads it.
struct sigaction gPrevious[NSIG];

void onFatalSignal(int sig, siginfo_t* info, void*) {
  // The interrupted code may be about to read errno, which the writes can change.
  const int saved = errno;
  writePendingFromSignal();
  ::sigaction(sig, &gPrevious[sig], nullptr);
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
  // A positive si_code on a fault means the kernel raised it: returning runs the faulting
  // instruction again, now under the restored action. A signal sent by a process would not recur,
  // so it is raised again here.
  if (!fault || !info || info->si_code <= 0) ::raise(sig);
  errno = saved;
}

void installFatalHandlers() {
  for (int sig : kFatalSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    // Only where nothing else handles the signal (a sanitizer, the loop's
    // signal sets, an ignored signal keep theirs).
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
    gPrevious[sig] = current;
    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    // SA_ONSTACK uses the thread's alternate signal stack if it has one, which a fault from an
    // exhausted stack needs. SA_SIGINFO passes the info that onFatalSignal examines.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

// All state of the logger. `mu` guards it, and the member functions expect their caller to hold
// it.
struct Logger {
  std::recursive_mutex mu;  // recursive: a callback sink may log
  std::vector<LevelEntry> levels;
  std::vector<std::unique_ptr<Sink>> sinks;
  SinkId nextId = 0;
  // The lowest threshold of all sinks, so that emit can drop a record no sink wants before
  // formatting it.
  int minThreshold = 0;
  bool flushPosted = false;  // a flush waits on the loop
  bool exiting = false;      // past the exit flush: no more holding back
  bool hooksInstalled = false;
  uint64_t held = 0;     // records ever held back
  uint64_t written = 0;  // of those, the ones known to be written
  // Function and module names by (function, file) of a call site: identical
  // signature texts of two files may share one pointer.
  struct SiteHash {
    // Hashes the pointers, not the texts; equal texts at different addresses merely get an entry
    // each.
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
    // Colours only when standard error is a terminal, so that redirected output holds no escape
    // sequences.
    o.colorize = ::isatty(2) == 1;
    auto layout = std::make_shared<const Layout>(compile(o.format, o.colorize));
    add(std::make_unique<Sink>(Sink{0, o, std::move(layout), 2, false, {}}));
  }

  SinkId add(std::unique_ptr<Sink> s) {
    // Ids only go up and are not given out again, so the id of a removed sink cannot reach a later
    // one.
    s->id = nextId++;
    SinkId id = s->id;
    for (auto& other : sinks)  // one layout, and one text per record, for sinks that look alike
      if (other->opts.format == s->opts.format && other->opts.colorize == s->opts.colorize) {
        // Takes over the very same layout object: emit compares layout pointers to find a text it
        // has already made.
        s->layout = other->layout;
        break;
      }
    if (s->opts.coalesce && s->fd >= 0) hold(*s);
    sinks.push_back(std::move(s));
    recompute();
    return id;
  }

  // Gives a coalescing sink its pending-text slot (none free: it writes at once).
  void hold(Sink& s) {
    for (int i = 0; i < kSlots; ++i) {
      if (gSlots[i].buf.load() != nullptr) continue;
      // The first sink that holds text installs the hooks; a process without one gets no exit,
      // fork or signal handlers from here.
      if (!hooksInstalled) installHooks();
      s.buffer = std::make_unique<char[]>(kPendingCapacity);
      gSlots[i].len.store(0);
      gSlots[i].done.store(0);
      gSlots[i].buf.store(s.buffer.get());
      // Stored last. The handler skips a slot with a negative fd, so the slot counts only once its
      // buffer and lengths are set.
      gSlots[i].fd.store(s.fd);
      s.slot = i;
      return;
    }
  }

  void release(Sink& s) {
    if (s.slot < 0) return;
    PendingSlot& p = gSlots[s.slot];
    // Writes the held text while the descriptor and the buffer are still there, then hides the
    // slot from the handler before marking it free.
    flushSlot(p);
    p.fd.store(-1);
    p.buf.store(nullptr);
    s.slot = -1;
  }

  void close(Sink& s) {
    // Comes before ::close, since the flush inside still needs the descriptor.
    release(s);
    if (s.ownsFd) ::close(s.fd);
  }

  void installHooks();

  void flushAll() {
    for (auto& s : sinks)
      if (s->slot >= 0) flushSlot(gSlots[s->slot]);
    // Every slot has just been emptied under the lock, so all records held so far count as
    // written.
    written = held;
  }

  // True when a record may wait for the end of the loop's turn: it is being
  // written on the loop's own thread while the loop runs.
  bool mayHold() const { return !exiting && velk::ioContext().get_executor().running_in_this_thread(); }

  void postFlush();

  void recompute() {
    // Stays at this value when there are no sinks, so records of ordinary levels are dropped
    // early.
    minThreshold = INT32_MAX;
    for (auto& s : sinks) minThreshold = std::min(minThreshold, s->opts.threshold);
    // An atomic copy of the threshold, which can be read without the mutex.
    detail::lowestThreshold.store(minThreshold, std::memory_order_relaxed);
  }

  // The pointer goes into `levels`, so adding a level may make it invalid; copy the entry before
  // the lock is given up.
  const LevelEntry* find(std::string_view name) const {
    for (auto& l : levels)
      if (l.name == name) return &l;
    return nullptr;
  }

  // Works the names out once per call site and keeps them, because parsing a signature for each
  // record would be wasted work. References into the map stay valid as it grows.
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

void Logger::postFlush() {
  // One flush per turn is enough: records held while it waits go out with it.
  if (flushPosted) return;
  flushPosted = true;
  boost::asio::post(velk::ioContext(), [] {
    Logger& lg = logger();
    std::lock_guard lock(lg.mu);
    // Cleared under the same lock as the flush, so a record held afterwards posts a new one.
    lg.flushPosted = false;
    lg.flushAll();
  });
}

void Logger::installHooks() {
  hooksInstalled = true;
  // The loop is made first, so that the exit flush below runs before the
  // loop (and the flush waiting on it) is torn down.
  velk::ioContext();
  std::atexit([] {
    Logger& lg = logger();
    std::lock_guard lock(lg.mu);
    // From here on mayHold() is false: a later record is written at once, since no turn of the
    // loop may come to flush it.
    lg.exiting = true;
    lg.flushAll();
  });
  // A forked child must not inherit held text: it would write it twice.
  ::pthread_atfork(
      [] {
        // Runs in the parent just before the fork.
        Logger& lg = logger();
        std::lock_guard lock(lg.mu);
        lg.flushAll();
      },
      nullptr, nullptr);
  installFatalHandlers();
}

// Null when no sink has the id. The caller holds the mutex, and the pointer lasts until the sink
// is removed.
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
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. A name it cannot
  // read is returned as it came.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Appends one line per exception, innermost cause first: the nested one is described by the
// recursive call before the line of the outer one is added.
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
    // Something thrown that is not a std::exception has no message, so its type stands alone:
    // `throw 5` gives "int".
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
  // The markup is translated before the entry is added, so a bad colour throws and leaves the
  // levels as they were.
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
  // Returned as a copy, made while the lock is held.
  return {l->name, l->no, l->color};
}

int levelNo(std::string_view name) { return level(name).no; }

namespace {
std::shared_ptr<const Layout> layoutOf(const SinkOptions& o) {
  return std::make_shared<const Layout>(compile(o.format, o.colorize));
}
}  // namespace

SinkId addStdout(SinkOptions o) {
  // The layout is compiled before `o` is moved from, and without the logger's mutex, so a bad
  // format throws before any state changes.
  auto layout = layoutOf(o);
  Sink s{0, std::move(o), std::move(layout), 1, false, {}};
  s.sharesStdout = true;
  return addSink(std::move(s));
}

SinkId addStderr(SinkOptions o) {
  auto layout = layoutOf(o);
  return addSink(Sink{0, std::move(o), std::move(layout), 2, false, {}});
}

SinkId addFile(const std::string& path, SinkOptions o) {
  // Comes before the open, so that a bad format neither creates the file nor leaves a descriptor
  // open.
  auto layout = layoutOf(o);
  // O_APPEND keeps what the file already holds and puts each write at its end; O_CLOEXEC keeps the
  // descriptor out of programs started later.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open log file " + path);
  return addSink(Sink{0, std::move(o), std::move(layout), fd, true, {}});
}

// Takes over `fd` from the call on: it is closed here if the format is bad, and otherwise when the
// sink is removed.
SinkId addFd(int fd, SinkOptions o) {
  std::shared_ptr<const Layout> layout;
  try {
    layout = layoutOf(o);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return addSink(Sink{0, std::move(o), std::move(layout), fd, true, {}});
}

SinkId addCallback(std::function<void(const Record&, std::string_view)> fn, SinkOptions o) {
  auto layout = layoutOf(o);
  // Without a descriptor the sink gets no pending slot, so the callback runs during the call that
  // logs.
  return addSink(Sink{0, std::move(o), std::move(layout), -1, false, std::move(fn)});
}

void remove(SinkId id) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  auto it = std::find_if(lg.sinks.begin(), lg.sinks.end(), [&](auto& s) { return s->id == id; });
  if (it == lg.sinks.end()) throw LogError("There is no existing handler with id " + std::to_string(id));
  // Flushes and gives back the slot before erase frees the buffer behind it.
  lg.close(**it);
  lg.sinks.erase(it);
  lg.recompute();
}

void removeAll() {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  for (auto& s : lg.sinks) lg.close(*s);
  lg.sinks.clear();
  lg.recompute();
}

void setThreshold(SinkId id, int threshold) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  Sink* s = findSink(lg, id);
  if (!s) throw LogError("There is no existing handler with id " + std::to_string(id));
  s->opts.threshold = threshold;
  // Raising or lowering one sink can move the minimum over all of them.
  lg.recompute();
}

void flush() {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  lg.flushAll();
}

// A mark to pass to written(): with three records held the mark is 3, and written(3) turns true
// once flushAll has run. Text pushed out earlier because a buffer was full does not move the
// count, so the answer may come late but not early.
uint64_t heldMark() {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  return lg.held;
}

bool written(uint64_t mark) {
  Logger& lg = logger();
  std::lock_guard lock(lg.mu);
  return lg.written >= mark;
}

std::string traceOf(std::exception_ptr e) {
  // No exception gives an empty trace, which render() appends without effect.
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
  // Leaves before the clock is read, the names are looked up or the message is formatted.
  if (lvl->no < lg.minThreshold) return;
  // A copy, because the vector of levels may grow while the lock is given up for formatting or
  // while a callback runs.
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
  // Without arguments the text is taken as it stands and not read as a format, so format signs in
  // it are harmless.
  if (args.empty()) {
    r.message = text;
  } else {
    lock.unlock();  // formatting may call back into code that logs
    r.message = pyFormat(text, args);
    // Sinks may have come or gone in the meantime; nothing about them was read before this point.
    lock.lock();
  }
  if (trace) r.trace = traceOf(trace);
  // One text per layout and cut: sinks that look alike share it.
  constexpr size_t kTexts = 8;
  struct Made {
    std::shared_ptr<const Layout> layout;
    size_t most = 0;  // the cut, 0 for the whole message
    std::string text;
  };
  std::array<Made, kTexts> texts;
  size_t made = 0;
  auto textFor = [&](const Sink& s) -> const std::string& {
    // A message that fits counts as uncut, so sinks with limits of 100 and 200 bytes share one
    // text for a message of 50.
    const size_t most = s.opts.mostMessageBytes && r.message.size() > s.opts.mostMessageBytes
                            ? s.opts.mostMessageBytes
                            : 0;
    for (size_t k = 0; k < made; ++k)
      if (texts[k].layout == s.layout && texts[k].most == most) return texts[k].text;
    // After eight different texts the last place is used again, so a returned reference holds only
    // until the next call of textFor.
    size_t k = made < kTexts ? made++ : kTexts - 1;
    if (most == 0) {
      texts[k] = {s.layout, 0, render(*s.layout, r, level)};
    } else {
      // Cuts a copy, since filters and callbacks are given `r` with the whole message.
      Record cut = r;
      cut.message = clipped(r.message, most);
      texts[k] = {s.layout, most, render(*s.layout, cut, level)};
    }
    return texts[k].text;
  };
  // Goes by index and reads the size anew on each pass, because a filter or callback may add or
  // remove sinks and so invalidate iterators.
  for (size_t i = 0; i < lg.sinks.size(); ++i) {
    Sink& s = *lg.sinks[i];
    if (r.no < s.opts.threshold) continue;
    if (s.opts.filter && !s.opts.filter(r)) continue;
    const std::string& line = textFor(s);
    if (s.callback) {
      auto fn = s.callback;  // the callback may remove sinks
      fn(r, line);
    } else if (s.slot < 0) {
      writeAll(s.fd, line);
    } else if (lg.mayHold()) {
      // Must come before the record is appended: it flushes the slot, and the new record belongs
      // after the stream's text.
      if (s.sharesStdout) giveWayToStdout(s);
      appendPending(s, line);
      ++lg.held;
      lg.postFlush();
    } else {
      // Off the loop: what the sink holds goes first, then this record.
      if (s.sharesStdout) giveWayToStdout(s);
      // Held text and the new record go out together; with nothing held, the copy into the buffer
      // is saved.
      if (gSlots[s.slot].len.load(std::memory_order_relaxed) != 0) {
        appendPending(s, line);
        flushSlot(gSlots[s.slot]);
      } else {
        writeAll(s.fd, line);
      }
    }
  }
}

void write(std::string_view levelName, const Where& where, std::initializer_list<Value> args) {
  emit(levelName, where.text, where.loc, std::span<const Value>(args.begin(), args.size()));
}

// ---- capture sink ---------------------------------------------------------

Capture::Capture(SinkOptions o) : state_(std::make_shared<State>()) {
  // The callback holds only a weak reference, so it neither keeps the state alive nor touches it
  // once the Capture is gone.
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
  // A destructor must not let the exception out, and a sink that is already gone needs no more
  // work.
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
