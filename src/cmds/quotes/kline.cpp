// Command: kline
//
// Category: Live Market Quotes
#include "cmds/quotes/kline.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include <date/tz.h>
#include <fmt/format.h>

#include "app/session/cli.h"
#include "tws/ib.h"
#include "velk/clip.h"
#include "velk/clock.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pyfloat.h"
#include "velk/workers.h"

namespace cmds {

namespace {

// These defaults apply when the matching word is left out of the command: a bare symbol asks for
// 100 daily bars without adjustment.
constexpr std::string_view kDefaultPeriod = "day";
constexpr int64_t kDefaultCount = 100;
constexpr std::string_view kDefaultAdjust = "none";
constexpr int64_t kSecondsPerDay = 86400;
// In seconds; barRequestTimeout may replace it with a value from the environment.
constexpr double kTimeout = 10;

std::string dayText(date::year_month_day d) { return date::format("%Y-%m-%d", date::sys_days(d)); }

// The calendar day in the machine's own time zone, which is what the words "today" and "yesterday"
// refer to. The C fields need shifting: tm_year 125 with tm_mon 0 is January 2025.
date::year_month_day localToday() {
  std::time_t t = std::chrono::system_clock::to_time_t(velk::wallNow());
  std::tm local{};
  localtime_r(&t, &local);
  return date::year(local.tm_year + 1900) / static_cast<unsigned>(local.tm_mon + 1) / static_cast<unsigned>(local.tm_mday);
}

// int() of a count word: blanks around it, one sign, decimal digits. none for
// any other word; a count beyond 64 bits is flagged.
struct Count {
  bool isNumber = false;
  // Set together with `isNumber`, so that a caller can report a number that is too large instead
  // of taking it for another kind of word.
  bool outOfRange = false;
  int64_t value = 0;
};
Count readCount(std::string_view s) {
  const char* blanks = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  s = s.substr(b, s.find_last_not_of(blanks) - b + 1);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A sign with nothing after it is not a number.
  if (s.empty()) return {};
  Count c{true, false, 0};
  for (char ch : s) {
    if (ch < '0' || ch > '9') return {};
    const int d = ch - '0';
    // Tests before multiplying, since signed overflow is undefined: value * 10 + d fits exactly
    // when value <= (max - d) / 10. Once flagged, the value stops growing but the scan goes on, so
    // a later letter still makes the word a non-number. The sign is applied last, so the lowest
    // 64-bit integer counts as out of range too.
    if (c.value > (std::numeric_limits<int64_t>::max() - d) / 10) c.outOfRange = true;
    if (!c.outOfRange) c.value = c.value * 10 + d;
  }
  if (negative) c.value = -c.value;
  return c;
}

// Reports the problem as an answer with an "error" key, not as an exception, in the same form as
// the command's other failed requests.
velk::Value countOutOfRange(const std::string& symbol) {
  velk::log::error("[{}] Count out of range", symbol);
  return velk::Value(velk::Map{{velk::Value("error"), velk::Value("Count out of range")},
                               {velk::Value("symbol"), velk::Value(symbol)}});
}

}  // namespace

// Maps the user's period words to the broker's bar sizes. Matching is exact and case-sensitive:
// "1m" is one minute but "m" is a month. The year words map to monthly bars. The table is built on
// first use and lives until exit, so the reference stays valid.
const std::vector<std::pair<std::string_view, std::string_view>>& PERIOD_MAP() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"1m", "1 min"},     {"5m", "5 mins"},     {"15m", "15 mins"}, {"30m", "30 mins"}, {"1h", "1 hour"},
      {"day", "1 day"},    {"week", "1 week"},   {"month", "1 month"}, {"year", "1 month"}, {"minute", "1 min"},
      {"hour", "1 hour"},  {"d", "1 day"},       {"w", "1 week"},    {"m", "1 month"},   {"y", "1 month"},
      {"1d", "1 day"},     {"1mo", "1 month"}};
  return table;
}

// Length of one bar in seconds, counting a month as 30 days (2592000 / 86400). The table has an
// entry for every bar size in PERIOD_MAP; a new size there needs one here, or it is counted as a
// day.
int64_t barSeconds(std::string_view barSize) {
  static constexpr std::array<std::pair<std::string_view, int64_t>, 8> table = {{{"1 min", 60},
                                                                                 {"5 mins", 300},
                                                                                 {"15 mins", 900},
                                                                                 {"30 mins", 1800},
                                                                                 {"1 hour", 3600},
                                                                                 {"1 day", 86400},
                                                                                 {"1 week", 604800},
                                                                                 {"1 month", 2592000}}};
  for (const auto& [k, v] : table)
    if (k == barSize) return v;
  return kSecondsPerDay;
}

// Any other word, "none" included, leads to plain TRADES bars and is echoed in the answer as
// typed.
bool isAdjustWord(std::string_view word) { return word == "adj" || word == "forward"; }

// Checks the shape alone, to decide which form of the command was typed. "2025-02-30" passes here
// and is refused later by _parse_date with a message about dates.
bool _is_date(std::string_view s) {
  if (s == "today" || s == "yesterday") return true;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool _is_period(std::string_view s) {
  for (const auto& [k, v] : PERIOD_MAP())
    if (k == s) return true;
  return false;
}

// Takes `today` from the caller, so that the start and end of one command are worked out from the
// same day.
date::year_month_day _parse_date(std::string_view s, date::year_month_day today) {
  if (s == "today") return today;
  // Subtracting through sys_days crosses month and year ends correctly: the day before 2025-03-01
  // is 2025-02-28.
  if (s == "yesterday") return date::sys_days(today) - date::days(1);
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    // The bounds test lets the three fields be read before the length of the word has been
    // checked.
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  const bool shape = s.size() >= 10 && s[4] == '-' && s[7] == '-' && y && m && d;
  // A date-time ("2025-01-01T10:00", "2025-01-01 10:00") names its date.
  const bool rest = s.size() == 10 || s[10] == 'T' || s[10] == ' ';
  if (shape && rest) {
    const date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                                   date::day(static_cast<unsigned>(*d))};
    // Rejects dates that are well formed but do not exist, such as 2025-02-30, which then reach
    // the error below.
    if (ymd.ok()) return ymd;
  }
  throw velk::InputError("kline: '" + velk::echoedWord(s) +
                         "' is not a date; a date is YYYY-MM-DD, or YYYY-MM-DDTHH:MM");
}

// Writes a number of days as the broker's duration text: days up to 365, above that years rounded
// up, so the span is not shorter than the days asked for. 365 gives "365 D", while 366 gives (366
// + 364) / 365 = 2, so "2 Y".
std::string _calc_duration(int64_t back_days) {
  if (back_days > kMaxBackDays)
    throw velk::InputError("A duration of " + std::to_string(back_days) + " days cannot be written: at most " +
                           std::to_string(kMaxBackDays) + " days");
  if (back_days <= 365) return std::to_string(back_days) + " D";
  return std::to_string((back_days + 364) / 365) + " Y";
}

// Seconds to wait for bars, read from the environment at each call. An unset or empty variable,
// text that is no number, zero, a negative value, NaN, or anything from 1e9 up leaves the fallback
// in force.
double barRequestTimeout(double fallback) {
  const char* v = std::getenv("KORVANE_BAR_TIMEOUT");
  if (!v || !*v) return fallback;
  const std::optional<double> seconds = velk::readPyFloat(v);
  return seconds && *seconds > 0 && *seconds < 1e9 ? *seconds : fallback;
}

std::string barTimeoutText(double seconds) {
  return fmt::format("The broker did not answer the bar request within {} s; try again", seconds);
}

// Futures are requested as the continuous contract, so the history is not limited to one expiry.
// The change is made on a copy and `kind` stays Future; other contracts pass through unchanged.
tws::Contract klineContract(const tws::Contract& resolved) {
  if (resolved.kind != tws::ContractKind::Future) return resolved;
  tws::Contract c = resolved;
  c.secType = "CONTFUT";
  return c;
}

namespace {

// The size bound keeps the value inside the 64-bit range (about 9.22e18), without which the cast
// in numericCell would be undefined.
bool isWhole(double v) { return std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18; }

// A cell of a numeric column: an integer in a column of whole numbers.
velk::Value numericCell(double v, bool wholeColumn) {
  // `wholeColumn` must come from wholeField over a set of bars that includes this value; the cast
  // relies on that check.
  return wholeColumn ? velk::Value(static_cast<int64_t>(v)) : velk::Value(v);
}

// The convert_dtypes rule for one numeric field of the bars: integers when
// every value is whole (and finite), else floats.
bool wholeField(const std::vector<tws::BarData>& bars, double tws::BarData::*field) {
  // One fractional value decides for the whole column: 100 and 101.5 come out as 100.0 and 101.5,
  // so a column does not mix integers and floats. With no bars the answer is true.
  for (const auto& b : bars)
    if (!isWhole(b.*field)) return false;
  return true;
}

// "YYYY-MM-DD" or "YYYY-MM-DD<sep>HH:MM:SS" on the bar's own wall clock.
// The zone is looked up once per run of bars that share it.
class DateWriter {
 public:
  // Formats one bar's date. The object keeps the last zone and its offset span between calls, so a
  // run of bars in order costs few lookups; that state also means one writer should not be shared
  // between threads.
  std::string operator()(const tws::BarData& b, char sep) {
    const auto secs = date::floor<std::chrono::seconds>(b.date);
    // A date-only bar skips the zone conversion, since an offset could move it to a neighbouring
    // day.
    if (b.dateOnly) return dayOf(date::floor<date::days>(secs).time_since_epoch().count(), 0, false, sep);
    const std::string& name = b.timeZone.empty() ? kUtc : b.timeZone;
    // `name` is not empty while `zoneName_` starts empty, so the first timed bar does a lookup.
    // The name is stored before the lookup, so an unknown zone is tried once and not again for
    // each bar of the run.
    if (name != zoneName_) {
      zoneName_ = name;
      // Emptying the span forces a new offset lookup; otherwise the previous zone's offset could
      // be applied to the new zone.
      span_ = date::sys_info{};
      try {
        zone_ = date::locate_zone(name);
      } catch (const std::exception&) {
        // With an unknown zone the bar is written on the UTC clock instead of failing the request.
        zone_ = nullptr;
      }
    }
    // The zone's offset holds over a span of instants: it is looked up again
    // only for an instant outside the last one (as to_local would look it up).
    if (zone_ && !(secs >= span_.begin && secs < span_.end)) span_ = zone_->get_info(secs);
    const int64_t local = zone_ ? (secs + span_.offset).time_since_epoch().count() : secs.time_since_epoch().count();
    // Rounds toward the past, where plain division would round toward zero. One second before
    // 1970, local is -1, so days is -1 and the second of the day is 86399, which gives 1969-12-31
    // 23:59:59.
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    return dayOf(days, local - days * 86400, true, sep);
  }

 private:
  static std::string dayOf(int64_t days, int64_t secOfDay, bool withTime, char sep) {
    const date::year_month_day ymd{date::sys_days(date::days(days))};
    const int y = static_cast<int>(ymd.year());
    // The fixed buffer has room for four-digit years; other years go through the library and come
    // out without a time.
    if (y < 0 || y > 9999) return date::format("%Y-%m-%d", date::sys_days(ymd));
    // Exactly the 19 characters of a date with time, with no terminator, which is why the strings
    // below are built with explicit lengths.
    char buf[19];
    // Writes two digits, so `v` must lie between 0 and 99.
    auto two = [&](size_t at, int v) {
      buf[at] = static_cast<char>('0' + v / 10);
      buf[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, y / 100);
    two(2, y % 100);
    buf[4] = '-';
    two(5, static_cast<int>(static_cast<unsigned>(ymd.month())));
    buf[7] = '-';
    two(8, static_cast<int>(static_cast<unsigned>(ymd.day())));
    if (!withTime) return std::string(buf, 10);
    buf[10] = sep;
    two(11, static_cast<int>(secOfDay / 3600));
    buf[13] = ':';
    two(14, static_cast<int>(secOfDay / 60 % 60));
    buf[16] = ':';
    two(17, static_cast<int>(secOfDay % 60));
    return std::string(buf, 19);
  }
  // A named string rather than a literal, so that the reference chosen in operator() can bind to
  // it without making a copy.
  inline static const std::string kUtc = "UTC";
  std::string zoneName_;
  // Points into the time zone library's database and is not owned; null means the zone is unknown
  // or not looked up yet.
  const date::time_zone* zone_ = nullptr;
  date::sys_info span_{};  // empty until the first lookup
};

// Parallel lists: entry i of each one belongs to bar i.
struct Columns {
  velk::List date, open, high, low, close, volume, average, barCount;
};

Columns columnsOf(const std::vector<tws::BarData>& bars) {
  using B = tws::BarData;
  Columns c;
  DateWriter dates;
  for (velk::List* l : {&c.date, &c.open, &c.high, &c.low, &c.close, &c.volume, &c.average, &c.barCount})
    l->reserve(bars.size());
  for (const B& b : bars) {
    c.date.emplace_back(dates(b, ' '));
    c.barCount.emplace_back(static_cast<int64_t>(b.barCount));
  }
  // Scans the field over all bars before filling, because the number type has to be known before
  // the first cell is written.
  auto fill = [&bars](velk::List& out, double B::*field) {
    const bool whole = wholeField(bars, field);
    for (const B& b : bars) out.push_back(numericCell(b.*field, whole));
  };
  fill(c.open, &B::open);
  fill(c.high, &B::high);
  fill(c.low, &B::low);
  fill(c.close, &B::close);
  fill(c.volume, &B::volume);
  fill(c.average, &B::average);
  return c;
}

// What a run shows of its bars: the log's table (the first bars only) and
// the bars as records.
struct ShownBars {
  std::string table;
  // The length of the full history, not the number of rows in the table.
  size_t rows = 0;
  velk::List records;
};

// A table of a long history is logged by its first bars: every bar of
// decades of hours would write megabytes of log for each request.
constexpr size_t kLoggedBars = 10;
// A history past this many bars is made into records and table on a worker:
// a hundred thousand hourly bars hold the loop for most of a second.
constexpr size_t kWorkerBars = 2000;

// Works from its arguments alone and logs nothing, because it may run on a worker; shownRecords
// does the logging afterwards.
ShownBars showBars(const std::vector<tws::BarData>& bars, size_t width) {
  ShownBars out;
  out.rows = bars.size();
  if (bars.size() <= kLoggedBars) {
    out.table = barFrame(bars).toString(width);
  } else {
    // Number types in the table follow from these ten bars, while the records judge the full
    // history, so a column can show integers in the log and floats in the answer. For 250 bars the
    // closing line says 240 more rows.
    const std::vector<tws::BarData> first(bars.begin(), bars.begin() + kLoggedBars);
    out.table = barFrame(first).toString(width) + "\n... (" + std::to_string(bars.size() - kLoggedBars) +
                " more rows)";
  }
  out.table = velk::clipped(out.table);
  out.records = barRecords(bars);
  return out;
}

// Logs the bars' table as printFrame logs one, with `caption`, and gives
// their records.
velk::Awaitable<velk::Value> shownRecords(std::string caption, std::vector<tws::BarData> bars) {
  const size_t width = velk::terminalWidth();
  // Read before the lambda's capture moves `bars` away; it also decides whether the work goes to a
  // worker.
  const size_t count = bars.size();
  velk::Awaitable<ShownBars> making = velk::runOnWorkerWhenLarge(
      count, [bars = std::move(bars), width] { return showBars(bars, width); }, kWorkerBars);
  ShownBars shown = co_await std::move(making);
  velk::log::info("{} :: Row count: {}", caption, shown.rows);
  velk::log::opt().log("FRAME", "\n" + shown.table);
  co_return velk::Value(std::move(shown.records));
}

}  // namespace

velk::List barRecords(const std::vector<tws::BarData>& bars) {
  // Each numeric column's kind is decided over the whole column first; the
  // records are then made straight from the bars.
  using B = tws::BarData;
  // The order follows kKeys without its first entry: whole[i] belongs to kKeys[i + 1].
  const bool whole[] = {wholeField(bars, &B::open),  wholeField(bars, &B::high),   wholeField(bars, &B::low),
                        wholeField(bars, &B::close), wholeField(bars, &B::volume), wholeField(bars, &B::average)};
  // Every record has the same keys: each starts as a copy of one built once,
  // and its values are set in place.
  static const char* const kKeys[] = {"date", "open", "high", "low", "close", "volume", "average", "barCount"};
  velk::Map shape;
  for (const char* k : kKeys) shape.set(velk::Value(k), velk::Value());
  DateWriter dates;
  velk::List out;
  out.reserve(bars.size());
  for (const B& b : bars) {
    // Overwriting values in place needs every key to exist already, so a new column must be added
    // to kKeys as well as here. Dates carry a "T" between day and time in the records, where the
    // logged table uses a space.
    velk::Map row = shape;
    *row.findText(kKeys[0]) = velk::Value(dates(b, 'T'));
    *row.findText(kKeys[1]) = numericCell(b.open, whole[0]);
    *row.findText(kKeys[2]) = numericCell(b.high, whole[1]);
    *row.findText(kKeys[3]) = numericCell(b.low, whole[2]);
    *row.findText(kKeys[4]) = numericCell(b.close, whole[3]);
    *row.findText(kKeys[5]) = numericCell(b.volume, whole[4]);
    *row.findText(kKeys[6]) = numericCell(b.average, whole[5]);
    *row.findText(kKeys[7]) = velk::Value(static_cast<int64_t>(b.barCount));
    out.emplace_back(std::move(row));
  }
  return out;
}

// The order of the calls is the order of the printed columns and matches the keys of barRecords.
velk::Frame barFrame(const std::vector<tws::BarData>& bars) {
  Columns c = columnsOf(bars);
  velk::Frame f;
  // No bars gives a frame with no columns at all, rather than eight empty ones.
  if (bars.empty()) return f;
  f.addColumn("date", std::move(c.date));
  f.addColumn("open", std::move(c.open));
  f.addColumn("high", std::move(c.high));
  f.addColumn("low", std::move(c.low));
  f.addColumn("close", std::move(c.close));
  f.addColumn("volume", std::move(c.volume));
  f.addColumn("average", std::move(c.average));
  f.addColumn("barCount", std::move(c.barCount));
  return f;
}

std::vector<velk::DArg> IOpKline::argmap() const {
  return {velk::DArg("symbol", {.convert =
                                    [](const velk::Value& v) {
                                      std::string s = v.asText();
                                      // The cast matters because toupper is undefined for negative
                                      // char values, which bytes of non-ASCII text can be.
                                      for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                      return velk::Value(s);
                                    }}),
          velk::DArg("*rest")};
}

// Resolves the symbol to a contract, then chooses a handler by the first word after it:
// "intraday", a date, or anything else. So "AAPL 5m 100 adj" goes to _kline and "AAPL 2025-01-01
// 2025-02-01" to _history. The handlers rely on `symbol_` being set here.
velk::Awaitable<velk::Value> IOpKline::run() {
  symbol_ = get("symbol").asText();
  if (symbol_.empty()) {
    velk::log::error("No symbol provided");
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value("No symbol provided")}});
  }
  app::QuoteRef ref = co_await session().positionalQuoteRepopulate(symbol_);
  // An unknown symbol is an expected outcome and is answered with an error value; a name that
  // comes back without a contract is thrown as an exception below.
  if (!ref.first || ref.first->empty()) {
    velk::log::error("Symbol not found: {}", symbol_);
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value("Symbol not found: " + symbol_)}});
  }
  if (!ref.second) throw velk::ValueError("the resolver named " + *ref.first + " without a contract");
  // From here on, logs and answers carry the resolved name, not the word the user typed.
  symbol_ = *ref.first;
  tws::Contract contract = klineContract(*ref.second);

  std::vector<std::string> rest;
  for (const velk::Value& w : get("rest").asList()) rest.push_back(w.asText());
  if (!rest.empty() && rest.front() == "intraday") co_return co_await _intraday(std::move(contract));
  // _history parses rest[0] without checking that it exists, so it must be entered through this
  // test.
  if (!rest.empty() && _is_date(rest.front())) co_return co_await _history(std::move(contract), std::move(rest));
  co_return co_await _kline(std::move(contract), std::move(rest));
}

// Reads the optional words in the fixed order period, count, adjust. A word that does not fit one
// slot is tried for the next, so "50" alone means 50 daily bars and "adj" alone keeps both
// defaults. Words after the adjust slot are ignored.
velk::Awaitable<velk::Value> IOpKline::_kline(tws::Contract contract, std::vector<std::string> rest) {
  std::string period(kDefaultPeriod);
  int64_t count = kDefaultCount;
  std::string adjust(kDefaultAdjust);
  size_t idx = 0;
  if (idx < rest.size() && _is_period(rest[idx])) period = rest[idx++];
  if (idx < rest.size()) {
    const Count c = readCount(rest[idx]);
    if (c.isNumber) {
      if (c.outOfRange) co_return countOutOfRange(symbol_);
      count = c.value;
      ++idx;
    }
  }
  if (idx < rest.size()) adjust = rest[idx++];

  const std::string what = isAdjustWord(adjust) ? "ADJUSTED_LAST" : "TRADES";
  // `period` is either the default or a word accepted by _is_period, so the loop finds a bar size.
  std::string ibPeriod;
  for (const auto& [k, v] : PERIOD_MAP())
    if (k == period) ibPeriod = std::string(v);
  const int64_t barSec = barSeconds(ibPeriod);
  // count × seconds must fit before it is turned into days.
  if (count > std::numeric_limits<int64_t>::max() / barSec || count < std::numeric_limits<int64_t>::min() / barSec)
    co_return countOutOfRange(symbol_);
  const int64_t secs = count * barSec;
  // Part of a day counts as a full one. For "5m 100" the span is 100 * 300 = 30000 seconds, which
  // is 0 full days and a remainder, so one day is requested.
  const int64_t backDays = secs / kSecondsPerDay + (secs % kSecondsPerDay > 0 ? 1 : 0);
  const std::string duration = _calc_duration(backDays);
  velk::log::info("[{}] kline: period={} ({}), count={}, duration={}, what={}", symbol_, period, ibPeriod, count,
                  duration, what);

  const double timeout = barRequestTimeout(kTimeout);
  // An empty end asks for bars up to the present; _history passes a date instead.
  tws::BarDataList bars = co_await session().ib->reqHistoricalDataAsync(contract, tws::EndDateTime{}, duration, ibPeriod,
                                                                         what, false, 1, false, {}, timeout);
  if (bars.empty()) {
    std::string reason = "No data returned";
    // An empty list can mean that the broker had no bars or that it did not answer in time; the
    // flag tells the two apart so the user knows when a retry makes sense.
    if (bars.timedOut) {
      reason = barTimeoutText(timeout);
      velk::log::error("[{}] {}", symbol_, reason);
    } else {
      velk::log::error("[{}] No data returned", symbol_);
    }
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value(std::move(reason))},
                                    {velk::Value("symbol"), velk::Value(symbol_)}});
  }
  std::string title = symbol_ + " " + period + " (" + std::to_string(count) + " bars)";
  if (isAdjustWord(adjust)) title += " (adjusted)";
  // Taken before the bars are moved out on the next line. The answer's "count" is therefore the
  // number of bars received, while the title shows the number requested.
  const auto barCount = static_cast<int64_t>(bars.size());
  velk::Awaitable<velk::Value> showing = shownRecords(std::move(title), std::move(bars.bars));
  velk::Value records = co_await std::move(showing);
  velk::Map answer{{velk::Value("symbol"), velk::Value(symbol_)},
                   {velk::Value("period"), velk::Value(period)},
                   {velk::Value("count"), velk::Value(barCount)},
                   {velk::Value("adjust"), velk::Value(adjust)}};
  answer.set(velk::Value("bars"), std::move(records));  // moved: a list in braces would be copied
  co_return velk::Value(std::move(answer));
}

// The first word is the start date; an end date, a period and an adjust word may follow in that
// order. Without an end date the range runs to today, so "2025-01-01 week" means weekly bars from
// that day until now.
velk::Awaitable<velk::Value> IOpKline::_history(tws::Contract contract, std::vector<std::string> rest) {
  // Read once, so that both ends of the range agree even if midnight passes while the words are
  // parsed.
  const date::year_month_day today = localToday();
  const date::year_month_day start = _parse_date(rest[0], today);
  std::optional<date::year_month_day> end;
  std::string period(kDefaultPeriod);
  std::string adjust(kDefaultAdjust);
  size_t idx = 1;
  if (idx < rest.size() && _is_date(rest[idx])) end = _parse_date(rest[idx++], today);
  if (idx < rest.size() && _is_period(rest[idx])) period = rest[idx++];
  if (idx < rest.size()) adjust = rest[idx++];
  if (!end) end = today;

  // Equal dates are refused as well, which guarantees a span of at least one day for the duration
  // below.
  if (date::sys_days(start) >= date::sys_days(*end)) {
    velk::log::error("Start must be before end: {} >= {}", dayText(start), dayText(*end));
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value("Start must be before end")},
                                    {velk::Value("start"), velk::Value(dayText(start))},
                                    {velk::Value("end"), velk::Value(dayText(*end))}});
  }
  const std::string what = isAdjustWord(adjust) ? "ADJUSTED_LAST" : "TRADES";
  std::string ibPeriod;
  for (const auto& [k, v] : PERIOD_MAP())
    if (k == period) ibPeriod = std::string(v);
  // Whole calendar days between the two dates: 2025-01-01 to 2025-02-01 is 31, requested as "31
  // D".
  const int64_t backDays = (date::sys_days(*end) - date::sys_days(start)).count();
  const std::string duration = _calc_duration(backDays);
  velk::log::info("[{}] history: {} → {}, period={} ({}), duration={}, what={}", symbol_, dayText(start), dayText(*end),
                  period, ibPeriod, duration, what);

  const tws::CalendarDate endDate{static_cast<int>(end->year()), static_cast<unsigned>(end->month()),
                                  static_cast<unsigned>(end->day())};
  const double timeout = barRequestTimeout(kTimeout);
  tws::BarDataList bars = co_await session().ib->reqHistoricalDataAsync(contract, tws::EndDateTime{endDate}, duration,
                                                                         ibPeriod, what, false, 1, false, {}, timeout);
  if (bars.empty()) {
    // This general text goes into the answer, which carries the dates under their own keys; the
    // log line names the range itself.
    std::string reason = "No data in range";
    if (bars.timedOut) {
      reason = barTimeoutText(timeout);
      velk::log::error("[{}] {}", symbol_, reason);
    } else {
      velk::log::error("[{}] No data in range {} → {}", symbol_, dayText(start), dayText(*end));
    }
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value(std::move(reason))},
                                    {velk::Value("symbol"), velk::Value(symbol_)},
                                    {velk::Value("start"), velk::Value(dayText(start))},
                                    {velk::Value("end"), velk::Value(dayText(*end))}});
  }
  std::string title = symbol_ + " " + period + " " + dayText(start) + " ~ " + dayText(*end);
  if (isAdjustWord(adjust)) title += " (adjusted)";
  velk::Awaitable<velk::Value> showing = shownRecords(std::move(title), std::move(bars.bars));
  velk::Value records = co_await std::move(showing);
  velk::Map answer{{velk::Value("symbol"), velk::Value(symbol_)},
                   {velk::Value("period"), velk::Value(period)},
                   {velk::Value("start"), velk::Value(dayText(start))},
                   {velk::Value("end"), velk::Value(dayText(*end))},
                   {velk::Value("adjust"), velk::Value(adjust)}};
  answer.set(velk::Value("bars"), std::move(records));  // moved: a list in braces would be copied
  co_return velk::Value(std::move(answer));
}

// Has no options: one day of one-minute bars, unadjusted, up to the present. Words typed after
// "intraday" are not passed on by run.
velk::Awaitable<velk::Value> IOpKline::_intraday(tws::Contract contract) {
  velk::log::info("[{}] intraday", symbol_);
  const double timeout = barRequestTimeout(kTimeout);
  tws::BarDataList bars = co_await session().ib->reqHistoricalDataAsync(contract, tws::EndDateTime{}, "1 D", "1 min",
                                                                         "TRADES", false, 1, false, {}, timeout);
  if (bars.empty()) {
    std::string reason = "No intraday data";
    if (bars.timedOut) {
      reason = barTimeoutText(timeout);
      velk::log::error("[{}] {}", symbol_, reason);
    } else {
      velk::log::error("[{}] No intraday data", symbol_);
    }
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value(std::move(reason))},
                                    {velk::Value("symbol"), velk::Value(symbol_)}});
  }
  velk::Awaitable<velk::Value> showing = shownRecords(symbol_ + " Intraday", std::move(bars.bars));
  velk::Value records = co_await std::move(showing);
  // This answer is marked with a "type" and has no period, count or adjust keys, unlike the one
  // from _kline.
  velk::Map answer{{velk::Value("symbol"), velk::Value(symbol_)}, {velk::Value("type"), velk::Value("intraday")}};
  answer.set(velk::Value("bars"), std::move(records));  // moved: a list in braces would be copied
  co_return velk::Value(std::move(answer));
}

}  // namespace cmds
