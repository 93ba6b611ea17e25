// Command: daydumper
//
// Category: Utilities
#include "cmds/utilities/daydumper.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <date/date.h>
#include <date/tz.h>

#include "app/session/cli.h"
#include "app/terminal/durations.h"
#include "cmds/quotes/kline.h"
#include "cmds/utils.h"
#include "orvalis/lookup_key.h"
#include "velk/clip.h"
#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"
#include "velk/record.h"
#include "velk/datadir.h"
#include "velk/workers.h"

namespace cmds {

namespace daydump {

namespace {

// Fetches a symbol's price history, turns it into a table of indicators, saves that as JSON and
// sets price levels on the live quote. The coroutine run() resolves the symbol, requests the bars
// and hands them to prepare() on a worker, which builds, rounds, prints and serialises the table.
// A second worker job writes the JSON to a part file of its own, which is then renamed over the
// old table. Only after that are levels built from the newest rows and given to the quote.
// Rounding has to come before serialising, because the JSON writer relies on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::array<size_t, 7> kWindows = {5, 10, 20, 30, 60, 220, 325};
constexpr size_t kBandLength = 20;
// Multiples of the standard deviation that also become the column suffix, as in bb_2, bb_0 and
// bb_-2. The names in kPopulate must follow a change here, or the new band produces no level.
constexpr std::array<int, 3> kBandStds = {2, 0, -2};
constexpr size_t kAtrLength = 6;
// The column prefixes that become levels, in order.
constexpr std::array<std::string_view, 9> kPopulate = {"open", "high", "low",  "close", "average",
                                                       "sma",  "bb_2", "bb_0", "bb_-2"};
constexpr const char* kMark = "\u00b1";
// Powers of ten up to 1e22 are exact doubles.
constexpr std::array<double, 23> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The 9.2e18 bound stays below the int64_t limit of about 9.223e18, so a value that passes can be
// cast to an integer later. One NaN or infinity makes the column non-whole, and an empty column
// counts as whole.
bool allWhole(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x) || x != std::trunc(x) || std::fabs(x) >= 9.2e18) return false;
  return true;
}

// The nullable conversion of a bar column: whole numbers become integers.
Column barColumn(std::string name, std::vector<double> values) {
  Column c{std::move(name), Dtype::NullableFloat, std::move(values), {}};
  if (allWhole(c.num)) c.dtype = Dtype::Int;
  return c;
}

Dtype combined(Dtype a, Dtype b) { return a == Dtype::Int && b == Dtype::Int ? Dtype::Int : Dtype::NullableFloat; }

// The bar's date as wall-clock seconds: a calendar date at its midnight, an
// instant in the zone the broker wrote it in.
class WallClock {
 public:
  // The result counts local wall time as though it were UTC, so a bar at 09:30 in its zone is
  // printed and serialised as 09:30 with no further conversion. localMidnight() uses the same
  // encoding, which is what makes the two comparable.
  int64_t seconds(const tws::BarData& bar) {
    const auto secs = date::floor<std::chrono::seconds>(bar.date);
    if (bar.dateOnly) return secs.time_since_epoch().count();
    const date::time_zone* zone = zoneFor(bar.timeZone.empty() ? "UTC" : bar.timeZone);
    if (!zone) return secs.time_since_epoch().count();
    return zone->to_local(secs).time_since_epoch().count();
  }

 private:
  const date::time_zone* zoneFor(const std::string& name) {
    auto it = zones_.find(name);
    if (it != zones_.end()) return it->second;
    const date::time_zone* z = nullptr;
    try {
      z = date::locate_zone(name);
    } catch (const std::exception&) {
      z = nullptr;  // an unknown zone keeps the instant as UTC
    }
    zones_.emplace(name, z);
    return z;
  }
  std::map<std::string, const date::time_zone*> zones_;
};

// Rounds to a whole number, ties to even, as the default rounding mode does:
// adding and taking away 2^52 leaves no fraction bits. Quicker than
// std::nearbyint, which saves and restores the floating-point environment.
double rintEven(double y) {
  if (!(std::fabs(y) < 0x1p52)) return y;  // already whole, or not finite
  // With 2.5 the sum 2^52 + 2.5 can't hold the half and becomes 2^52 + 2, giving 2, while 3.5
  // gives 4. copysign restores the sign, so -0.3 becomes -0.0. A build that lets the compiler
  // reassociate floating-point sums would cancel the two terms and lose the rounding.
  return std::copysign(std::fabs(y) + 0x1p52 - 0x1p52, y);
}

// A number already rounded to `digits` decimals: it is the double nearest to
// k / 10^digits, so the digits of k with the point set in are its shortest
// round-trip form, and far quicker to write than a general float.
// The writers below put their text at `p` and return its end; the caller
// has made room for the longest form (kCellRoom).
constexpr size_t kCellRoom = 32;

// For 12.5 at 2 digits k is 1250, which splits into "12" and "50"; the trailing zero is dropped
// and 12.5 comes out. A whole 3 becomes "300" and then 3.0. The value must be finite, since
// casting NaN to an integer is undefined; tableJson writes null for such cells before getting
// here.
char* putRounded(char* p, double v, int digits) {
  char buf[48];
  const double k = digits >= 0 && digits <= 15 ? rintEven(v * kPow10[static_cast<size_t>(digits)]) : 0;
  // Digit counts outside 0 to 15, or a k from 2^53 up, where doubles no longer hold every integer,
  // fall back to the general shortest form.
  if (digits < 0 || digits > 15 || std::fabs(k) >= 9007199254740992.0) return std::to_chars(p, p + kCellRoom, v).ptr;
  const int64_t whole = static_cast<int64_t>(k);
  if (whole < 0 || (whole == 0 && std::signbit(v))) *p++ = '-';
  const uint64_t mag = whole < 0 ? static_cast<uint64_t>(-whole) : static_cast<uint64_t>(whole);
  char* end = std::to_chars(buf, buf + sizeof buf, mag).ptr;
  size_t len = static_cast<size_t>(end - buf);
  const size_t d = static_cast<size_t>(digits);
  // 0.05 at 2 digits has k = 5 and length 1: the digit moves up two places, zeros fill the gap,
  // and "005" splits into "0" and "05".
  if (len <= d) {  // 0.0xx: pad the fraction with leading zeros
    std::memmove(buf + (d + 1 - len), buf, len);
    std::memset(buf, '0', d + 1 - len);
    len = d + 1;
  }
  const size_t intLen = len - d;
  size_t fracLen = d;
  while (fracLen > 0 && buf[intLen + fracLen - 1] == '0') --fracLen;
  std::memcpy(p, buf, intLen);
  p += intLen;
  *p++ = '.';
  if (fracLen == 0) {
    *p++ = '0';
  } else {
    std::memcpy(p, buf + intLen, fracLen);
    p += fracLen;
  }
  return p;
}

// The room a text cell may take: every byte escaped as \u00XX, and quotes.
size_t textRoom(const std::string& text) { return 6 * text.size() + 2; }

// Plain ASCII texts (the direction marks) as they are; anything else
// through the kit's writer.
char* putJsonText(char* p, const std::string& text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\') {
      const std::string json = velk::toJson(velk::Value(text));
      std::memcpy(p, json.data(), json.size());
      return p + json.size();
    }
  }
  *p++ = '"';
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  return p;
}

char* putTwo(char* p, unsigned v) {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

char* putIsoText(char* p, int64_t wall) {
  // Floors to the earlier day, because plain division truncates towards zero. For wall = -1 this
  // gives day -1 and 86399 seconds, that is 23:59:59 on the day before the epoch.
  const int64_t days = wall >= 0 ? wall / 86400 : (wall - 86399) / 86400;
  const int64_t secs = wall - days * 86400;
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) {
    p = std::to_chars(p, p + kCellRoom, y).ptr;
  } else {
    p = putTwo(p, static_cast<unsigned>(y) / 100);
    p = putTwo(p, static_cast<unsigned>(y) % 100);
  }
  *p++ = '-';
  p = putTwo(p, static_cast<unsigned>(ymd.month()));
  *p++ = '-';
  p = putTwo(p, static_cast<unsigned>(ymd.day()));
  *p++ = 'T';
  p = putTwo(p, static_cast<unsigned>(secs / 3600));
  *p++ = ':';
  p = putTwo(p, static_cast<unsigned>(secs / 60 % 60));
  *p++ = ':';
  p = putTwo(p, static_cast<unsigned>(secs % 60));
  std::memcpy(p, ".000", 4);
  return p + 4;
}

std::string printedDate(int64_t wall, bool dateOnly) {
  const date::sys_seconds t{std::chrono::seconds(wall)};
  if (dateOnly) return date::format("%Y-%m-%d", date::floor<date::days>(t));
  return date::format("%Y-%m-%d %H:%M:%S", t);
}

velk::Value cellValue(const Column& c, size_t row) {
  if (c.dtype == Dtype::Text) return velk::Value(c.text[row]);
  const double v = c.num[row];
  // Columns derived from whole prices are typed Int yet can hold NaN, as the first diff does.
  // Those cells stay doubles, since casting NaN to an integer is undefined.
  if (c.dtype == Dtype::Int && std::isfinite(v)) return velk::Value(static_cast<int64_t>(v));
  return velk::Value(v);
}

velk::Value schemaField(std::string name, const char* type, const char* ext = nullptr) {
  velk::Map f;
  f.set(velk::Value("name"), velk::Value(std::move(name)));
  f.set(velk::Value("type"), velk::Value(type));
  if (ext) f.set(velk::Value("extDtype"), velk::Value(ext));
  return velk::Value(std::move(f));
}

velk::Value columnField(const Column& c) {
  switch (c.dtype) {
    case Dtype::Int: return schemaField(c.name, "integer", "Int64");
    case Dtype::NullableFloat: return schemaField(c.name, "number", "Float64");
    case Dtype::Float: return schemaField(c.name, "number");
    case Dtype::Text: return schemaField(c.name, "string");
  }
  return schemaField(c.name, "string");
}

// The type is tested first because a text column is built with an empty num, and indexing that
// would be out of bounds.
bool isMissing(const Column& c, size_t row) { return c.dtype != Dtype::Text && std::isnan(c.num[row]); }

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// One row's levels, appended to `out`.
void buildLevelsFromRow(const BarTable& t, size_t row, const std::string& desc, bool populateSMA, bool isToday,
                        int64_t barSeconds, std::vector<app::LevelLevels>& out) {
  for (const Column& c : t.columns) {
    if (c.dtype == Dtype::Text || isMissing(c, row)) continue;
    for (std::string_view p : kPopulate) {
      if (!startsWith(c.name, p)) continue;
      int64_t lookback = barSeconds;
      std::string lookbackName;
      // A name such as sma_20 carries its lookback after the underscore, giving 20, and bb_-2
      // gives -2. std::stoll throws on a suffix that doesn't start with a number, so a prefix
      // added to kPopulate must not match such a column; bb_zscore stays out because the list
      // spells out the three bands. Names without an underscore use the bar length.
      const size_t cut = c.name.find('_');
      if (cut != std::string::npos) {
        const size_t end = c.name.find('_', cut + 1);
        lookbackName = c.name.substr(cut + 1, end == std::string::npos ? std::string::npos : end - cut - 1);
        lookback = std::stoll(lookbackName);
      } else {
        lookbackName = app::convert_time(static_cast<double>(barSeconds));
      }
      const double level = c.num[row];
      if (p == "sma") {
        if (populateSMA) out.emplace_back("sma", lookback, lookbackName, level);
        continue;
      }
      if (barSeconds < 1800) continue;
      // For a bar dated today only the open and the bands are kept; its high, low, close and
      // average are left out, as they can still change until the bar ends.
      if (isToday && p != "open" && !startsWith(p, "bb")) continue;
      out.emplace_back(std::string(p) + " " + desc, lookback, lookbackName, level);
    }
  }
}

}  // namespace

const Column* BarTable::find(std::string_view name) const {
  for (const Column& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

// The match is exact: "1 day" gives 86400, while "1 Day" gives nothing, which run() turns into a
// KeyError. A month counts as 30 days.
std::optional<int64_t> barDiffSec(std::string_view interval) {
  static constexpr std::array<std::pair<std::string_view, int64_t>, 21> table = {{
      {"1 secs", 1},     {"5 secs", 5},       {"10 secs", 10},     {"15 secs", 15},     {"30 secs", 30},
      {"1 min", 60},     {"2 mins", 120},     {"3 mins", 180},     {"5 mins", 300},     {"10 mins", 600},
      {"15 mins", 900},  {"20 mins", 1200},   {"30 mins", 1800},   {"1 hour", 3600},    {"2 hours", 7200},
      {"3 hours", 10800}, {"4 hours", 14400}, {"8 hours", 28800},  {"1 day", 86400},    {"1 week", 604800},
      {"1 month", 2592000},
  }};
  for (const auto& [text, secs] : table)
    if (text == interval) return secs;
  return std::nullopt;
}

// Scales, rounds half to even and scales back: 0.125 at 2 digits becomes 12.5, then 12, then 0.12.
// Negative digits round to the left of the point, so 1250 at -2 gives 1200. NaN and infinity pass
// through unchanged.
double roundLikeTable(double v, int digits) {
  if (!std::isfinite(v)) return v;
  if (digits >= 0) {
    const double f = digits < 23 ? kPow10[static_cast<size_t>(digits)] : std::pow(10.0, digits);
    return rintEven(v * f) / f;
  }
  const double f = std::pow(10.0, -digits);
  return rintEven(v / f) * f;
}

// Keeps one running sum, adding the new value and removing the one that leaves, so the cost per
// row doesn't grow with the window. Closes 1, 2, 3, 4 with n = 3 give NaN, NaN, 2, 3. A NaN input
// is neither summed nor counted, and a window holding one yields NaN.
std::vector<double> rollingMean(const std::vector<double>& v, size_t n) {
  std::vector<double> out(v.size(), kNaN);
  if (n == 0) return out;
  double sum = 0, addComp = 0, removeComp = 0, prev = kNaN;
  int64_t nobs = 0, negatives = 0, same = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i >= n) {
      const double old = v[i - n];
      if (!std::isnan(old)) {
        --nobs;
        // Kahan compensation carries the low bits lost in one step into the next, with separate
        // terms for removals and additions. Without it, error would build up over a long history,
        // because the sum is never restarted.
        const double y = -old - removeComp;
        const double t = sum + y;
        removeComp = t - sum - y;
        sum = t;
        if (std::signbit(old)) --negatives;
      }
    }
    const double x = v[i];
    if (!std::isnan(x)) {
      ++nobs;
      const double y = x - addComp;
      const double t = sum + y;
      addComp = t - sum - y;
      sum = t;
      if (std::signbit(x)) ++negatives;
      same = x == prev ? same + 1 : 1;
      prev = x;
    }
    if (nobs < static_cast<int64_t>(n)) continue;
    double mean = sum / static_cast<double>(nobs);
    // A window of one repeated value is that value, and the sign of a sum of
    // one-signed values cannot flip through rounding.
    if (same >= nobs) mean = prev;
    else if (negatives == 0 && mean < 0) mean = 0;
    else if (negatives == nobs && mean > 0) mean = 0;
    out[i] = mean;
  }
  return out;
}

// Recomputes each window from scratch, which costs n steps per row but carries no rounding error
// along. The divisor is n, the population form: 1 and 3 with n = 2 give a mean of 2 and a
// deviation of 1.
std::vector<double> rollingStd(const std::vector<double>& v, size_t n) {
  std::vector<double> out(v.size(), kNaN);
  if (n == 0) return out;
  for (size_t i = n - 1; i < v.size(); ++i) {
    const size_t b = i + 1 - n;
    bool missing = false, equal = true;
    double sum = 0;
    for (size_t j = b; j <= i; ++j) {
      missing |= std::isnan(v[j]);
      equal &= v[j] == v[b];
      sum += v[j];
    }
    if (missing) continue;
    // Equal values must give exactly 0. A mean off by one rounding step would leave a tiny
    // deviation, and barTable divides by it for the z-score.
    if (equal) {
      out[i] = 0;
      continue;
    }
    const double mean = sum / static_cast<double>(n);
    double ss = 0;
    for (size_t j = b; j <= i; ++j) ss += (v[j] - mean) * (v[j] - mean);
    out[i] = std::sqrt(ss / static_cast<double>(n));
  }
  return out;
}

// An exponential average that gives the new value a weight of 1/n and starts from the first
// observed one. With n = 6, a state of 6 and a new value of 12 give 5/6 * 6 + 1/6 * 12 = 7. A NaN
// leaves the state as it was, and output starts once n values have been seen.
std::vector<double> wwma(const std::vector<double>& v, size_t n) {
  std::vector<double> out(v.size(), kNaN);
  if (v.empty()) return out;
  const double alpha = 1.0 / static_cast<double>(n);
  const double keep = 1.0 - alpha;
  const size_t minp = std::max<size_t>(n, 1);
  double state = v[0];
  size_t seen = std::isnan(v[0]) ? 0 : 1;
  if (seen >= minp) out[0] = state;
  for (size_t i = 1; i < v.size(); ++i) {
    const double x = v[i];
    const bool observed = !std::isnan(x);
    seen += observed;
    if (!std::isnan(state)) {
      if (observed && state != x) state = (keep * state + alpha * x) / (keep + alpha);
    } else if (observed) {
      state = x;
    }
    if (seen >= minp) out[i] = state;
  }
  return out;
}

// Takes the largest of high minus low and the distances of both from the previous close, so gaps
// count: high 10 and low 8 after a close of 5 give 5, not 2. The first bar has no previous close
// and uses its own range. The three vectors must have equal length.
std::vector<double> atr(const std::vector<double>& high, const std::vector<double>& low,
                        const std::vector<double>& close, size_t n) {
  std::vector<double> tr(high.size(), kNaN);
  for (size_t i = 0; i < high.size(); ++i) {
    double r = std::fabs(high[i] - low[i]);
    if (i > 0) {
      r = std::fmax(r, std::fabs(high[i] - close[i - 1]));
      r = std::fmax(r, std::fabs(low[i] - close[i - 1]));
    }
    tr[i] = r;
  }
  return wwma(tr, n);
}

// Column order matters: the printed table, the JSON and the levels all follow it, and the types of
// high, low and close are picked up by position below. High, low and close are copied into their
// columns because the indicators still read them.
BarTable barTable(const std::vector<tws::BarData>& bars, int digits) {
  BarTable t;
  const size_t n = bars.size();
  t.dateOnly = n == 0 || bars.front().dateOnly;
  t.dates.reserve(n);
  WallClock clock;
  std::vector<double> open, high, low, close, volume, average, barCount;
  for (auto* v : {&open, &high, &low, &close, &volume, &average, &barCount}) v->reserve(n);
  for (const tws::BarData& b : bars) {
    t.dates.push_back(clock.seconds(b));
    open.push_back(b.open);
    high.push_back(b.high);
    low.push_back(b.low);
    close.push_back(b.close);
    volume.push_back(b.volume);
    average.push_back(b.average);
    barCount.push_back(static_cast<double>(b.barCount));
  }
  t.columns.reserve(8 + 2 * kWindows.size() + kBandStds.size() + 3);
  t.columns.push_back(barColumn("open", open));
  t.columns.push_back(barColumn("high", high));
  t.columns.push_back(barColumn("low", low));
  t.columns.push_back(barColumn("close", close));
  t.columns.push_back(barColumn("volume", std::move(volume)));
  t.columns.push_back(barColumn("average", std::move(average)));
  t.columns.push_back(barColumn("barCount", std::move(barCount)));
  const Dtype closeType = t.columns[3].dtype;
  const Dtype rangeType = combined(t.columns[1].dtype, t.columns[2].dtype);

  std::vector<double> diff(n, kNaN);
  for (size_t i = 1; i < n; ++i) diff[i] = close[i] - close[i - 1];
  t.columns.push_back(Column{"diff", closeType, std::move(diff), {}});

  for (size_t w : kWindows) {
    std::vector<double> sma = rollingMean(close, w);
    std::vector<std::string> marks(n);
    for (size_t i = 0; i < n; ++i) {
      // The average is rounded before the comparison so that the mark agrees with the number
      // shown: a close of 10.00 against a mean of 10.004 at 2 digits gives "=". Rows before the
      // window fills compare with NaN, which is neither above nor below, and get "=" too.
      sma[i] = roundLikeTable(sma[i], digits);
      marks[i] = close[i] > sma[i] ? "+" : close[i] < sma[i] ? "-" : "=";
    }
    t.columns.push_back(Column{"sma_" + std::to_string(w), Dtype::Float, std::move(sma), {}});
    t.columns.push_back(Column{std::to_string(w) + kMark, Dtype::Text, {}, std::move(marks)});
  }

  const std::vector<double> m = rollingMean(close, kBandLength);
  const std::vector<double> s = rollingStd(close, kBandLength);
  for (int k : kBandStds) {
    std::vector<double> band(n);
    for (size_t i = 0; i < n; ++i) band[i] = m[i] + k * s[i];
    t.columns.push_back(Column{"bb_" + std::to_string(k), Dtype::Float, std::move(band), {}});
  }
  std::vector<double> z(n);
  // On a flat window the numerator and the deviation are both 0, so the result is NaN and becomes
  // null in the JSON.
  for (size_t i = 0; i < n; ++i) z[i] = (close[i] - m[i]) / s[i];
  t.columns.push_back(Column{"bb_zscore", Dtype::NullableFloat, std::move(z), {}});

  std::vector<double> range(n);
  for (size_t i = 0; i < n; ++i) range[i] = high[i] - low[i];
  t.columns.push_back(Column{"range", rangeType, std::move(range), {}});
  t.columns.push_back(Column{"atr", Dtype::Float, atr(high, low, close, kAtrLength), {}});
  return t;
}

void roundTable(BarTable& table, int digits) {
  // Recorded so that tableJson can use putRounded, which needs values already rounded to this many
  // digits. A number changed after this call would be written to the file rounded, not as it
  // stands.
  table.roundedTo = digits;
  for (Column& c : table.columns) {
    if (c.dtype == Dtype::Text || (c.dtype == Dtype::Int && digits >= 0)) continue;
    for (double& v : c.num) v = roundLikeTable(v, digits);
  }
}

velk::Frame tableFrame(const BarTable& table, size_t most) {
  velk::Frame f;
  const size_t rows = std::min(most, table.rows());
  std::vector<velk::Value> dates;
  dates.reserve(rows);
  for (size_t r = 0; r < rows; ++r) dates.emplace_back(printedDate(table.dates[r], table.dateOnly));
  f.addColumn("date", std::move(dates));
  for (const Column& c : table.columns) {
    std::vector<velk::Value> cells;
    cells.reserve(rows);
    for (size_t r = 0; r < rows; ++r) cells.push_back(cellValue(c, r));
    f.addColumn(c.name, std::move(cells));
  }
  return f;
}

// The document is written straight from the columns: one Value map per row
// costs more than everything else the command does with 10,000 bars. Names
// go through the kit's JSON writer; numbers are written in their shortest
// round-trip digits.
std::string tableJson(const BarTable& table) {
  velk::List fields;
  fields.push_back(schemaField("index", "integer"));
  fields.push_back(schemaField("date", table.dateOnly ? "string" : "datetime"));
  for (const Column& c : table.columns) fields.push_back(columnField(c));
  velk::Map schema;
  schema.set(velk::Value("fields"), velk::Value(std::move(fields)));
  schema.set(velk::Value("primaryKey"), velk::Value(velk::List{velk::Value("index")}));
  schema.set(velk::Value("pandas_version"), velk::Value("1.4.0"));

  std::vector<std::string> keys;  // ',"name":' per column
  for (const Column& c : table.columns) keys.push_back("," + velk::toJson(velk::Value(c.name)) + ":");
  std::string out = "{\"schema\":" + velk::toJson(velk::Value(std::move(schema))) + ",\"data\":[";

  // Room for the longest text of every cell, made once; the rows are written
  // straight into it and the text cut to its length at the end.
  constexpr std::string_view kIndexKey = ",{\"index\":", kDateKey = ",\"date\":\"";
  // An upper bound per row: the row number, two cells' room for the timestamp, and 2 bytes for the
  // quote closing the date and the brace closing the row. Any new piece of row text must be
  // counted here as well, since the copies below don't check the end of the buffer.
  size_t rowRoom = kIndexKey.size() + kCellRoom + kDateKey.size() + 2 * kCellRoom + 2;
  size_t room = out.size() + 2;
  for (size_t j = 0; j < table.columns.size(); ++j) {
    const Column& c = table.columns[j];
    if (c.dtype == Dtype::Text) {
      for (const std::string& t : c.text) room += keys[j].size() + textRoom(t);
    } else {
      rowRoom += keys[j].size() + kCellRoom;
    }
  }
  room += table.rows() * rowRoom;
  const size_t head = out.size();
  out.resize(room);
  char* p = out.data() + head;
  auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  for (size_t r = 0; r < table.rows(); ++r) {
    put(r ? kIndexKey : kIndexKey.substr(1));
    p = std::to_chars(p, p + kCellRoom, r).ptr;
    put(kDateKey);
    p = putIsoText(p, table.dates[r]);
    *p++ = '"';
    for (size_t j = 0; j < table.columns.size(); ++j) {
      const Column& c = table.columns[j];
      put(keys[j]);
      if (c.dtype == Dtype::Text) {
        p = putJsonText(p, c.text[r]);
        continue;
      }
      const double v = c.num[r];
      // JSON has no NaN or infinity. This test must stay first, as the integer cast and putRounded
      // below need finite values.
      if (!std::isfinite(v)) put("null");
      else if (c.dtype == Dtype::Int) p = std::to_chars(p, p + kCellRoom, static_cast<int64_t>(v)).ptr;
      else if (table.roundedTo) p = putRounded(p, v, *table.roundedTo);
      else p = std::to_chars(p, p + kCellRoom, v).ptr;
    }
    *p++ = '}';
  }
  put("]}");
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

Prepared prepare(const std::vector<tws::BarData>& bars, int digits, size_t width) {
  Prepared p;
  p.table = barTable(bars, digits);
  // Rounding comes before both outputs, so the log and the file show the same numbers.
  roundTable(p.table, digits);
  p.printed = "\n" + tableFrame(p.table, kLoggedRows).toString(width);
  if (p.table.rows() > kLoggedRows)
    p.printed += "\n... (" + std::to_string(p.table.rows() - kLoggedRows) + " more rows)";
  p.printed = velk::clipped(p.printed);
  p.json = tableJson(p.table);
  return p;
}

// A slash would otherwise be read as a folder separator: "A/B C" at 86400 seconds becomes
// A,B_C.86400.table.json. The seconds keep tables of different bar lengths apart.
std::string tableFileName(const std::string& displayName, int64_t barSeconds) {
  std::string name = displayName;
  for (char& ch : name) {
    if (ch == ' ') ch = '_';
    else if (ch == '/') ch = ',';
  }
  return name + "." + std::to_string(barSeconds) + ".table.json";
}

// Midnight of the process's local date, counted as though that date were in UTC, to match the
// wall-clock seconds in BarTable::dates. The second day of the epoch gives 86400 whatever the
// local offset is.
int64_t localMidnight() {
  const std::time_t t = std::chrono::system_clock::to_time_t(velk::wallNow());
  std::tm local{};
  localtime_r(&t, &local);
  const date::sys_days day =
      date::year(local.tm_year + 1900) / static_cast<unsigned>(local.tm_mon + 1) / static_cast<unsigned>(local.tm_mday);
  return std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
}

std::vector<app::LevelLevels> buildLevels(const BarTable& table, int64_t barSeconds, int64_t today) {
  // run() gets here after the file is in place, so a history of one bar still leaves its table
  // saved when this throws.
  if (table.rows() < 2)
    throw velk::ValueTypeError("IndexError", "A history of " + std::to_string(table.rows()) +
                                                 " bar(s) has no previous bar to build levels from");
  const size_t last = table.rows() - 1;
  const size_t prev = last - 1;
  std::vector<app::LevelLevels> out;
  if (barSeconds >= 300)
    buildLevelsFromRow(table, prev, "previous", false, table.dates[prev] >= today, barSeconds, out);
  // The last row is labelled "today" even when its date is earlier; the date comparison alone
  // decides whether its high, low, close and average are left out.
  buildLevelsFromRow(table, last, "today", true, table.dates[last] >= today, barSeconds, out);
  return out;
}

velk::Value levelSetValue(const app::LevelBreacher& set) {
  velk::List levels;
  for (const app::LevelLevels& l : set.levels) {
    velk::Map m;
    m.set(velk::Value("levelType"), velk::Value(l.levelType));
    m.set(velk::Value("lookback"), velk::Value(l.lookback));
    m.set(velk::Value("lookbackName"), velk::Value(l.lookbackName));
    m.set(velk::Value("level"), velk::Value(l.level));
    levels.push_back(velk::Value(std::move(m)));
  }
  velk::Map m;
  m.set(velk::Value("duration"), velk::Value(set.duration));
  m.set(velk::Value("levels"), velk::Value(std::move(levels)));
  m.set(velk::Value("durationName"), velk::Value(set.durationName));
  m.set(velk::Value("enabled"), velk::Value(set.enabled));
  return velk::Value(std::move(m));
}

}  // namespace daydump

namespace {

velk::Value upperWord(const velk::Value& v) {
  std::string s = v.asText();
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return velk::Value(s);
}

velk::Value wholeNumberWord(const velk::Value& v) {
  if (v.kind() == velk::Value::Kind::Int) return v;
  const std::optional<int64_t> n = readWholeNumber(v.asText());
  if (!n) throw velk::ValueError("invalid literal for int() with base 10: " + v.repr());
  return velk::Value(*n);
}

// The folder for table files, made when missing; an OSError when it cannot be.
std::filesystem::path bardbFolder() {
  const std::optional<std::string> dir = velk::dataDirEnv();
  if (!dir) throw velk::KeyError("'KORVANE_DATA_DIR'");
  std::filesystem::path folder = std::filesystem::path(*dir) / "bardb";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw velk::ValueTypeError("OSError", "Cannot create " + folder.string() + ": " + ec.message());
  return folder;
}

// The file one run writes its table into, beside the table: its own, since
// two runs of one table write at once on the workers. Named on the loop.
std::filesystem::path partFileFor(const std::filesystem::path& table) {
  // The counter has no lock, so this must be called from one thread; the process id keeps two
  // processes apart. The first run in process 4321 gets a name ending in .4321-1.part.
  static uint64_t runs = 0;
  return table.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(++runs) + ".part";
}

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Writes the whole text into the run's own file (on a worker); an OSError
// naming the table, with the file removed, when it cannot.
void writePart(const std::filesystem::path& part, const std::filesystem::path& table, const std::string& text) {
  std::ofstream f(part, std::ios::binary | std::ios::trunc);
  f << text;
  // Flushing before the test matters: a write error on buffered text may show only now, and the
  // stream would still look good without it.
  f.flush();
  if (f) return;
  f.close();
  removeQuietly(part);
  throw velk::ValueTypeError("OSError", "Cannot write " + table.string());
}

// The written file takes the table's place in one rename: a reader sees the
// old table or the new one whole, and of two runs the last to finish wins.
void replaceTable(const std::filesystem::path& part, const std::filesystem::path& table) {
  std::error_code ec;
  // The part file lies in the table's own folder, so the rename doesn't cross file systems, and
  // POSIX replaces the target atomically.
  std::filesystem::rename(part, table, ec);
  if (!ec) return;
  removeQuietly(part);
  throw velk::ValueTypeError("OSError", "Cannot write " + table.string() + ": " + ec.message());
}

// Removes the run's file when the run leaves before its table took the
// file's place (a failed write, a cancelled run).
struct PartFile {
  std::filesystem::path path;
  bool placed = false;
  ~PartFile() {
    if (!placed) removeQuietly(path);
  }
};

}  // namespace

std::vector<velk::DArg> IOpDayDumper::argmap() const {
  return {
      velk::DArg("symbol", {.convert = upperWord}),
      velk::DArg("back", {.convert = wholeNumberWord, .default_ = velk::Value(int64_t{7})}),
      velk::DArg("interval", {.default_ = velk::Value("1 day")}),
  };
}

// An unresolved symbol, a timeout or an empty history ends in a refusal; an unknown interval, a
// folder or write error, or a history of one bar throws. The saved table is replaced only once the
// new one is complete, and the quote's levels are touched last.
velk::Awaitable<velk::Value> IOpDayDumper::run() {
  app::DEREVerizadUvo& s = session();
  std::string symbol = get("symbol").asText();
  const int64_t back = get("back").asInt();
  const std::string interval = get("interval").asText();
  const std::string duration = _calc_duration(back);  // refuses a back it cannot write, before any request

  app::QuoteRef ref = co_await s.positionalQuoteRepopulate(symbol);
  if (!ref.first || ref.first->empty() || !ref.second) {
    co_return refuse("Symbol not found? Can't perform a lookup!");
  }
  symbol = *ref.first;
  const tws::Contract resolved = *ref.second;
  const tws::Contract contract = klineContract(resolved);

  const double timeout = barRequestTimeout(historyTimeout);
  tws::BarDataList got = co_await s.ib->reqHistoricalDataAsync(contract, tws::EndDateTime{}, duration,
                                                                interval, "TRADES", false, 1, false, {}, timeout);
  const int digits = s.decimals(resolved);
  if (got.timedOut) co_return refuse("{}", barTimeoutText(timeout));
  if (got.bars.empty()) {
    co_return refuse("No result?");
  }
  // A long history (a hundred thousand days back is some 70,000 bars) takes
  // a second to turn into its table, its printed text and its file: that is
  // worker's work; the log shows the table's first rows and how many more
  // there are.
  const size_t width = velk::terminalWidth();
  // The bars move into the job, so got.bars must not be read afterwards. Digits and width are
  // copied in, so the job reads nothing from the session.
  auto preparing = velk::runOnWorker(
      [bars = std::move(got.bars), digits, width] { return daydump::prepare(bars, digits, width); });
  daydump::Prepared made = co_await std::move(preparing);
  // A reference into made, which has to stay alive until the levels are built; moving made.json
  // out later leaves the table intact.
  const daydump::BarTable& table = made.table;

  velk::log::info("{}", velk::PrettyText([&] { return velk::record(contract); }));
  velk::log::info("{} History :: Row count: {}", symbol, static_cast<int64_t>(table.rows()));
  velk::log::opt().log("FRAME", made.printed);

  const std::optional<int64_t> barSeconds = daydump::barDiffSec(interval);
  if (!barSeconds) throw velk::KeyError(velk::Value(interval).repr());
  velk::log::info("Bar length: {} ({} seconds)", interval, *barSeconds);

  const std::string display = s.nameForContract(contract);
  const std::filesystem::path path = bardbFolder() / daydump::tableFileName(display, *barSeconds);
  // Declared before the write starts, so leaving the run from here on removes the part file unless
  // placed is set.
  PartFile part{partFileFor(path)};
  auto writing = velk::runOnWorker([part = part.path, path, json = std::move(made.json)] {
    writePart(part, path, json);
    return true;
  });
  (void)co_await std::move(writing);
  // A run cancelled while its table was written leaves the old table as it
  // was (a worker's write is not stopped; its end is the first the run sees).
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  replaceTable(part.path, path);
  // Set only after replaceTable returns. If that throws, the destructor tries a second removal,
  // finds no file and ignores it.
  part.placed = true;
  velk::log::info("Saved to: {}", path.string());

  // The level set goes on the quote as it stands now.

  app::LevelBreacher set(*barSeconds, daydump::buildLevels(table, *barSeconds, daydump::localMidnight()));
  std::string printName = display;
  for (char& ch : printName)
    if (ch == ' ') ch = '_';
  const app::LookupKey* key = app::lookupKey(contract);
  const std::string keyText = key ? orvalis::lookupKeyText(*key) : display;
  velk::log::info("[{}] Created Level Breacher alerting hierarchy:\n{}", printName,
                  velk::PrettyText([&] { return daydump::levelSetValue(set); }));

  // A contract without a key takes the same path as a quote that isn't tracked. The table is
  // already saved by then, so only the level update is skipped and the run still ends normally.
  auto it = key ? s.quoteState.find(*key) : s.quoteState.end();
  if (it == s.quoteState.end()) {
    velk::log::warning(
        "[{}] Symbol not tracked in quoteState, skipping level update (run 'add {}' first to enable live tracking)",
        keyText, symbol);
    co_return velk::Value();
  }
  // The set is handed over under its bar length and moved from, so it must not be read after this
  // line.
  it->second->setLevels(*barSeconds, std::move(set));
  co_return velk::Value();
}

}  // namespace cmds
