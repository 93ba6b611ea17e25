// The date-time text of a scheduled event.
#include "cmds/schedule/eventtime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <date/tz.h>

#include "velk/dispatch.h"

namespace cmds {

namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, micros = 0;
};

// A hand-written scanner: no allocation, one pass, every form tried in turn
// from a saved position.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  size_t pos() const { return i_; }
  void reset(size_t p) { i_ = p; }
  bool atEnd() const { return i_ == s_.size(); }

  bool skipBlanks() {
    const size_t b = i_;
    while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
    return i_ > b;
  }
  bool lit(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // A word of letters, compared without case.
  bool word(std::string_view w) {
    if (s_.size() - i_ < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (lowerAscii(s_[i_ + k]) != w[k]) return false;
    const size_t e = i_ + w.size();
    if (e < s_.size() && lowerAscii(s_[e]) >= 'a' && lowerAscii(s_[e]) <= 'z') return false;
    i_ = e;
    return true;
  }
  // Between lo and hi digits; none when fewer, or when more follow.
  std::optional<int> number(size_t lo, size_t hi) {
    size_t n = 0;
    int v = 0;
    while (i_ + n < s_.size() && isDigit(s_[i_ + n])) {
      if (n == hi) return std::nullopt;
      v = v * 10 + (s_[i_ + n] - '0');
      ++n;
    }
    if (n < lo) return std::nullopt;
    i_ += n;
    return v;
  }
  // A fraction of a second: 1 to 6 digits, as microseconds.
  std::optional<int> fraction() {
    size_t n = 0;
    int v = 0;
    while (i_ + n < s_.size() && isDigit(s_[i_ + n])) {
      if (n == 6) return std::nullopt;
      v = v * 10 + (s_[i_ + n] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    for (size_t k = n; k < 6; ++k) v *= 10;
    i_ += n;
    return v;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// H[H]:MM[:SS[.ffffff]] [am|pm]; the scanner is left after it.
std::optional<TimeOfDay> timeOfDay(Scanner& sc) {
  TimeOfDay t;
  auto h = sc.number(1, 2);
  if (!h || !sc.lit(':')) return std::nullopt;
  auto m = sc.number(2, 2);
  if (!m) return std::nullopt;
  t.hour = *h;
  t.minute = *m;
  if (sc.lit(':')) {
    auto s = sc.number(2, 2);
    if (!s) return std::nullopt;
    t.second = *s;
    if (sc.lit('.')) {
      auto f = sc.fraction();
      if (!f) return std::nullopt;
      t.micros = *f;
    }
  }
  const size_t beforeMark = sc.pos();
  sc.skipBlanks();
  if (sc.word("am")) {
    if (t.hour > 12) return std::nullopt;
    if (t.hour == 12) t.hour = 0;
  } else if (sc.word("pm")) {
    if (t.hour > 12) return std::nullopt;
    if (t.hour < 12) t.hour += 12;
  } else {
    sc.reset(beforeMark);
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                       "july",    "august",   "september", "october", "november", "december"};

std::optional<unsigned> monthName(Scanner& sc) {
  for (unsigned m = 0; m < kMonths.size(); ++m) {
    const std::string_view full = kMonths[m];
    if (sc.word(full) || sc.word(full.substr(0, 3)) || (m == 8 && sc.word("sept"))) {
      sc.lit('.');
      return m + 1;
    }
  }
  return std::nullopt;
}

std::optional<date::year_month_day> makeDate(int y, int m, int d) {
  const date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(m)), date::day(static_cast<unsigned>(d))};
  if (y < 1 || !ymd.ok()) return std::nullopt;
  return ymd;
}

// An optional time after a date: at the end, or after blanks (or a "T" for
// the ISO form).
bool trailingTime(Scanner& sc, bool allowT, std::optional<TimeOfDay>& out) {
  sc.skipBlanks();
  if (sc.atEnd()) return true;
  const size_t p = sc.pos();
  if (allowT && (sc.lit('T') || sc.lit('t'))) {
    out = timeOfDay(sc);
  } else {
    sc.reset(p);
    // A time must be separated from the date by a blank.
    out = timeOfDay(sc);
  }
  if (!out) return false;
  sc.skipBlanks();
  return sc.atEnd();
}

[[noreturn]] void refuse(std::string_view text) {
  throw velk::ValueError("Unknown string format: " + std::string(text));
}

LocalMicros at(date::year_month_day d, const TimeOfDay& t) {
  return LocalMicros(date::local_days(d).time_since_epoch()) + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
         microseconds(t.micros);
}

}  // namespace

LocalMicros readEventTime(std::string_view text, date::year_month_day today) {
  Scanner sc(text);
  sc.skipBlanks();
  const size_t start = sc.pos();
  std::optional<TimeOfDay> t;

  // today / tomorrow before a time
  for (int offset : {0, 1}) {
    sc.reset(start);
    if (sc.word(offset == 0 ? "today" : "tomorrow") && sc.skipBlanks()) {
      t = timeOfDay(sc);
      sc.skipBlanks();
      if (t && sc.atEnd()) return at(date::sys_days(today) + date::days(offset), *t);
      refuse(text);
    }
  }

  // YYYY-MM-DD[( |T)time]
  sc.reset(start);
  if (auto y = sc.number(4, 4); y && sc.lit('-')) {
    auto m = sc.number(2, 2);
    if (!m || !sc.lit('-')) refuse(text);
    auto d = sc.number(2, 2);
    if (!d) refuse(text);
    auto ymd = makeDate(*y, *m, *d);
    if (!ymd) refuse(text);
    const size_t afterDate = sc.pos();
    if (!sc.atEnd() && !isBlank(text[afterDate]) && text[afterDate] != 'T' && text[afterDate] != 't') refuse(text);
    if (!trailingTime(sc, true, t)) refuse(text);
    return at(*ymd, t.value_or(TimeOfDay{}));
  }

  // MM/DD/YYYY [time]
  sc.reset(start);
  if (auto m = sc.number(1, 2); m && sc.lit('/')) {
    auto d = sc.number(1, 2);
    if (!d || !sc.lit('/')) refuse(text);
    auto y = sc.number(4, 4);
    if (!y) refuse(text);
    auto ymd = makeDate(*y, *m, *d);
    if (!ymd) refuse(text);
    if (!sc.atEnd() && !isBlank(text[sc.pos()])) refuse(text);
    if (!trailingTime(sc, false, t)) refuse(text);
    return at(*ymd, t.value_or(TimeOfDay{}));
  }

  // Month D[,] YYYY [time]
  sc.reset(start);
  if (auto m = monthName(sc)) {
    if (!sc.skipBlanks()) refuse(text);
    auto d = sc.number(1, 2);
    if (!d) refuse(text);
    sc.lit(',');
    if (!sc.skipBlanks()) refuse(text);
    auto y = sc.number(4, 4);
    if (!y) refuse(text);
    auto ymd = makeDate(*y, static_cast<int>(*m), *d);
    if (!ymd) refuse(text);
    if (!sc.atEnd() && !isBlank(text[sc.pos()])) refuse(text);
    if (!trailingTime(sc, false, t)) refuse(text);
    return at(*ymd, t.value_or(TimeOfDay{}));
  }

  // a time alone
  sc.reset(start);
  t = timeOfDay(sc);
  sc.skipBlanks();
  if (!t || !sc.atEnd()) refuse(text);
  return at(today, *t);
}

velk::DateTime placeEastern(LocalMicros wall) {
  static const date::time_zone* const zone = date::locate_zone("US/Eastern");
  const date::local_info info = zone->get_info(date::floor<seconds>(wall));
  // Skipped or repeated, the offset in force before the change applies: a
  // skipped time lands after the skip, a repeated one at its first occurrence.
  const auto utc = wall.time_since_epoch() - info.first.offset;
  return velk::DateTime{date::sys_time<microseconds>(utc), "US/Eastern"};
}

velk::DateTime easternEventTime(std::string_view text, std::chrono::system_clock::time_point now) {
  static const date::time_zone* const zone = date::locate_zone("US/Eastern");
  const auto local = zone->to_local(date::floor<seconds>(now));
  const date::year_month_day today{date::floor<date::days>(local)};
  return placeEastern(readEventTime(text, today));
}

}  // namespace cmds
