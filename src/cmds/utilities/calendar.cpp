// Command: calendar
//
// Category: Utilities
#include "cmds/utilities/calendar.h"

#include <date/date.h>
#include <date/tz.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "orvalis/cal_sessions.h"
#include "velk/clock.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/ourjson.h"
#include "velk/workers.h"

namespace cmds {

namespace calendar {

namespace {

using date::year_month_day;
using std::chrono::minutes;

// Indexed by month number minus one, so the wording stays English whatever locale the process runs
// in.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Keeps just the last two decimal digits: 7 gives "07", 123 gives "23". Larger numbers have to be
// split by the caller, as ymdText does with the year.
std::string twoDigits(unsigned v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// The year is written as two halves: 2026 becomes "20" and "26". The zero padding is what lets run
// compare range ends as plain text.
std::string ymdText(year_month_day d) {
  const int y = static_cast<int>(d.year());
  std::string out = twoDigits(static_cast<unsigned>(y / 100)) + twoDigits(static_cast<unsigned>(y % 100));
  return out + "-" + twoDigits(static_cast<unsigned>(d.month())) + "-" + twoDigits(static_cast<unsigned>(d.day()));
}

// "%B %d": the month's English name and the two-digit day.
std::string dayName(year_month_day d) {
  return std::string(kMonths[static_cast<unsigned>(d.month()) - 1]) + " " + twoDigits(static_cast<unsigned>(d.day()));
}

// Takes minutes counted from midnight: 570 becomes "09:30", 960 becomes "16:00".
std::string clockText(minutes m) {
  const auto total = m.count();
  return twoDigits(static_cast<unsigned>(total / 60)) + ":" + twoDigits(static_cast<unsigned>(total % 60));
}

// Reads 1..max digits at `i`; false when none.
bool digits(std::string_view s, size_t& i, size_t minCount, size_t maxCount, unsigned& out) {
  size_t n = 0;
  out = 0;
  // Stops at maxCount even when more digits follow and leaves them at `i`, so the caller's next
  // separator check refuses them: in "2026-123-1" the month reads as 12 and the "3" is not a dash.
  while (i < s.size() && n < maxCount && s[i] >= '0' && s[i] <= '9') {
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
    ++i;
    ++n;
  }
  return n >= minCount;
}

// The one date parser here; validateDate and normalDate both rest on it, so they agree on what is
// valid. The year needs four digits and may not be 0000, month and day take one or two, and
// nothing may follow the day.
std::optional<year_month_day> readYmd(std::string_view s) {
  size_t i = 0;
  unsigned y = 0, m = 0, d = 0;
  if (!digits(s, i, 4, 4, y) || y == 0) return std::nullopt;
  if (i >= s.size() || s[i++] != '-') return std::nullopt;
  if (!digits(s, i, 1, 2, m)) return std::nullopt;
  if (i >= s.size() || s[i++] != '-') return std::nullopt;
  if (!digits(s, i, 1, 2, d)) return std::nullopt;
  if (i != s.size()) return std::nullopt;
  const year_month_day ymd{date::year{static_cast<int>(y)}, date::month{m}, date::day{d}};
  // The digits alone would let through dates such as 2026-02-30 or month 13; the calendar check
  // refuses them.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The fallback serves only an unset variable. One that is set to empty text comes back as empty
// text, unlike in FinnhubSettings::fromEnv, which ignores empty values.
std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::move(fallback);
}


// The exchange's holidays from `first` to `last`, in date order.
std::vector<year_month_day> holidaysBetween(const orvalis::cal::ExchangeCalendar& cal, year_month_day first,
                                            year_month_day last) {
  std::vector<year_month_day> out;
  // The calendar lists holidays by whole year, so each year the range touches is asked for and
  // then trimmed to the two ends, both inclusive.
  for (int y = static_cast<int>(first.year()); y <= static_cast<int>(last.year()); ++y)
    for (auto d : cal.holidays(y))
      if (d >= first && d <= last) out.push_back(d);
  return out;
}

// The "name" is the date in words, such as "July 03", not what the holiday is called.
velk::Value holidayRecord(year_month_day d) {
  velk::Map m;
  m.set(velk::Value("date"), velk::Value(ymdText(d)));
  m.set(velk::Value("name"), velk::Value(dayName(d)));
  return velk::Value(std::move(m));
}

// The first holiday after today; the rules are yearly, so the next one lies
// in this year or the next.
velk::Value nextHoliday(const orvalis::cal::ExchangeCalendar& cal, year_month_day today) {
  for (int y = static_cast<int>(today.year()); y <= static_cast<int>(today.year()) + 2; ++y) {
    for (auto d : cal.holidays(y)) {
      // A holiday falling today is passed over, so days_until is at least 1: asked on December 31,
      // a January 1 holiday answers 1.
      if (d <= today) continue;
      velk::Value rec = holidayRecord(d);
      rec.asMap().set(velk::Value("days_until"),
                      velk::Value(static_cast<int64_t>((date::sys_days{d} - date::sys_days{today}).count())));
      return rec;
    }
  }
  // Null when none of the years looked through holds a later holiday.
  return velk::Value();
}

constexpr const char* kExchangeZone = "America/New_York";

// The session hours of each day of a range. The calendar works a day out
// from its whole year's closures; a range asks for the year's lists once and
// the calendar itself only for the days that are not plain weekdays.
class RangeHours {
 public:
  explicit RangeHours(const orvalis::cal::ExchangeCalendar& cal) : cal_(cal) {}
  std::optional<orvalis::cal::SessionHours> at(year_month_day d) {
    const date::weekday wd{date::sys_days{d}};
    if (wd == date::Saturday || wd == date::Sunday) return std::nullopt;
    const int y = static_cast<int>(d.year());
    // Reloads the closures when the day's year differs from the last one asked. year_ starts at 0,
    // a year readYmd refuses, so the first weekday of a range loads its lists. Days should come in
    // date order, as trading passes them, or the lists are fetched again at each change of year.
    if (y != year_) {
      year_ = y;
      const auto h = cal_.holidays(y);
      const auto e = cal_.earlyCloses(y);
      special_.clear();
      special_.insert(h.begin(), h.end());
      special_.insert(e.begin(), e.end());
    }
    // Holidays and early closes go to the calendar one by one; their hours must not end up in
    // regular_, which stands for the plain weekdays.
    if (special_.count(d)) return cal_.hours(d);
    // The first plain weekday's hours are reused for the later ones, across years too. This holds
    // as long as the calendar gives the same regular session throughout the range.
    if (!regular_) regular_ = cal_.hours(d);
    return regular_;
  }

 private:
  // Held by reference: the calendar must outlive this object.
  const orvalis::cal::ExchangeCalendar& cal_;
  int year_ = 0;
  std::set<year_month_day> special_;
  std::optional<orvalis::cal::SessionHours> regular_;
};

}  // namespace

std::string localDate(int plusDays) {
  // Calendar days are added to the local date: a week that holds a clock
  // change is still seven days, whatever the hour.
  const std::time_t now = std::chrono::system_clock::to_time_t(velk::wallNow());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // localtime_r counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 is January
  // 2026.
  const year_month_day today{date::year{tm.tm_year + 1900}, date::month{static_cast<unsigned>(tm.tm_mon + 1)},
                             date::day{static_cast<unsigned>(tm.tm_mday)}};
  // Going through a day count carries over month and year ends: 2026-01-28 plus 7 gives
  // 2026-02-04.
  return ymdText(year_month_day{date::sys_days{today} + date::days{plusDays}});
}

// Works on its own copy and moves words in a fixed order: impact level first, then a date in the
// mode's place, then a date in the symbol's place. The case changes come last. validateDate
// answers nothing for a valid date, so `!validateDate(...)` reads as "is a date".
Words readWords(Words w) {
  w.impact.reset();
  if (w.mode == "econ" && (w.symbol == "high" || w.symbol == "medium" || w.symbol == "low")) {
    w.impact = w.symbol;
    w.symbol.clear();
  }
  // "calendar 2026-05-01 2026-05-10" arrives as mode and symbol. The first date becomes `from` and
  // the mode becomes trading; the second is then taken as `to` by the symbol check below.
  if (!w.mode.empty() && !validateDate(w.mode)) {
    w.from = w.mode;
    w.mode = "trading";
  }
  // With no ticker typed, the dates sit one place too early: "earnings 2026-05-01 2026-05-10"
  // arrives as symbol and from. Both shift by one, and `to` must take the old `from` before it is
  // overwritten.
  if (w.mode == "earnings" && !w.symbol.empty() && !validateDate(w.symbol)) {
    w.to = w.from.empty() ? std::string() : w.from;
    w.from = w.symbol;
    w.symbol.clear();
  } else if (!w.symbol.empty() && !validateDate(w.symbol)) {
    w.to = w.symbol;
    w.symbol.clear();
  }
  // The unsigned char cast is needed because tolower and toupper are undefined for negative
  // values, which a plain char can hold for non-ASCII bytes.
  for (char& c : w.mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (w.mode.empty()) w.mode = "trading";
  for (char& c : w.symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return w;
}

std::optional<std::string> validateDate(std::string_view text) {
  if (readYmd(text)) return std::nullopt;
  return "Invalid date: " + velk::echoedWord(text) + ". Use YYYY-MM-DD.";
}

std::optional<std::string> normalDate(std::string_view text) {
  const auto d = readYmd(text);
  if (!d) return std::nullopt;
  return ymdText(*d);
}

// No dates gives today to nextWeek, a start alone gives that single day, and an end alone is
// refused. Whether the start lies before the end is not checked here; run does that.
Range parseDates(std::string_view from, std::string_view to, std::string_view today, std::string_view nextWeek) {
  Range r;
  if (from.empty() && to.empty()) {
    r.from = today;
    r.to = nextWeek;
    return r;
  }
  if (from.empty()) {
    r.error = "Invalid date combination";
    return r;
  }
  const auto start = normalDate(from);
  if (!start) {
    // normalDate and validateDate share one parser, so a text the first refuses gets an error text
    // from the second.
    r.error = validateDate(from);
    return r;
  }
  if (to.empty()) {
    r.from = r.to = *start;
    return r;
  }
  const auto end = normalDate(to);
  if (!end) {
    r.error = validateDate(to);
    return r;
  }
  // Zero-padded, so the texts compare in date order.
  r.from = *start;
  r.to = *end;
  return r;
}

std::string userTimezone() { return envOr("KORVANE_TIMEZONE", "America/New_York"); }

// Never raises for a bad text or an unknown zone: each failure hands back the input as it came,
// including any trailing "Z".
std::string convertUtcToLocal(std::string_view utc) {
  try {
    std::string_view s = utc;
    while (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
    // "YYYY-MM-DD HH:MM:SS", whole seconds, nothing else.
    const size_t blank = s.find(' ');
    if (blank == std::string_view::npos) return std::string(utc);
    const auto day = readYmd(s.substr(0, blank));
    if (!day) return std::string(utc);
    std::string_view t = s.substr(blank + 1);
    size_t i = 0;
    unsigned h = 0, m = 0, sec = 0;
    if (!digits(t, i, 1, 2, h) || i >= t.size() || t[i++] != ':') return std::string(utc);
    if (!digits(t, i, 1, 2, m) || i >= t.size() || t[i++] != ':') return std::string(utc);
    if (!digits(t, i, 1, 2, sec) || i != t.size()) return std::string(utc);
    if (h > 23 || m > 59 || sec > 61) return std::string(utc);
    // A leap second such as 23:59:60 is returned unconverted, since the time arithmetic below
    // would roll it into the next minute.
    if (sec > 59) return std::string(utc);
    const auto instant = date::sys_days{*day} + std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{sec};
    const date::time_zone* zone = date::locate_zone(userTimezone());
    const date::zoned_seconds local{zone, instant};
    // In New York, "2026-01-15 14:30:00Z" becomes "2026-01-15T09:30:00-0500"; the offset follows
    // the date, so a July time gets -0400.
    return date::format("%Y-%m-%dT%H:%M:%S%z", local);
  } catch (const std::exception&) {
    return std::string(utc);
  }
}

velk::Value trading(const std::string& from, const std::string& to, std::string_view today) {
  const std::string code = envOr("KORVANE_EXCHANGE", "NYSE");
  const std::string userZone = userTimezone();
  const orvalis::cal::ExchangeCalendar* cal = nullptr;
  try {
    cal = &orvalis::cal::ExchangeCalendar::byName(code);
  } catch (const std::exception& e) {
    return velk::Value(velk::Map{{velk::Value("error"), velk::Value("Unknown exchange: " + code + ". " + e.what())}});
  }
  // Both ends are dereferenced unchecked: callers must pass dates that readYmd accepts, as run
  // does with the output of parseDates.
  const year_month_day first = *readYmd(from);
  const year_month_day last = *readYmd(to);
  const bool convert = userZone != kExchangeZone;
  const date::time_zone* exchangeZone = convert ? date::locate_zone(kExchangeZone) : nullptr;
  const date::time_zone* zone = nullptr;

  const std::vector<year_month_day> inRange = holidaysBetween(*cal, first, last);
  const std::set<year_month_day> holidaySet(inRange.begin(), inRange.end());

  RangeHours sessions(*cal);
  velk::List days;
  for (date::sys_days d = date::sys_days{first}; d <= date::sys_days{last}; d += date::days{1}) {
    const year_month_day ymd{d};
    velk::Map rec;
    rec.set(velk::Value("date"), velk::Value(ymdText(ymd)));
    const auto hours = sessions.at(ymd);
    rec.set(velk::Value("is_trading_day"), velk::Value(hours.has_value()));
    if (hours) {
      rec.set(velk::Value("market_open"), velk::Value(clockText(hours->open)));
      rec.set(velk::Value("market_close"), velk::Value(clockText(hours->close)));
      if (convert) {
        // Looked up at the first session day and then kept, so a range without sessions, such as a
        // weekend, does not touch the user's zone.
        if (!zone) zone = date::locate_zone(userZone);  // an unknown zone ends the run
        for (const auto& [key, at] : {std::pair{"market_open_user", hours->open}, std::pair{"market_close_user", hours->close}}) {
          // The session time is taken as New York wall time on that very day, so the clock changes
          // of both zones are respected: a 09:30 open in January is 15:30 in Berlin.
          const auto local = date::local_days{ymd} + at;
          const date::zoned_time<minutes> there{zone, date::zoned_time<minutes>{exchangeZone, local}};
          const auto wall = there.get_local_time();
          // Only the time of day is kept. A 16:00 January close reads "06:00" in Tokyo, though it
          // falls on the next date there.
          rec.set(velk::Value(key), velk::Value(clockText(date::floor<minutes>(wall - date::floor<date::days>(wall)))));
        }
      }
      // The US exchanges hold no midday break.
      rec.set(velk::Value("has_break"), velk::Value(false));
    } else if (holidaySet.count(ymd)) {
      // An ordinary weekend day gets neither this key nor hours, just its date and is_trading_day
      // false.
      rec.set(velk::Value("is_holiday"), velk::Value(true));
    }
    days.emplace_back(std::move(rec));
  }

  velk::Map result;
  result.set(velk::Value("mode"), velk::Value("trading"));
  result.set(velk::Value("exchange"), velk::Value(code));
  result.set(velk::Value("timezone"), velk::Value(kExchangeZone));
  result.set(velk::Value("timezone_user"), velk::Value(userZone));
  result.set(velk::Value("from"), velk::Value(from));
  result.set(velk::Value("to"), velk::Value(to));
  result.set(velk::Value("days"), velk::Value(std::move(days)));
  const auto todayYmd = readYmd(today);
  // Counted from the host's today, not from the range, so it can lie before or after the days
  // listed.
  result.set(velk::Value("next_holiday"), todayYmd ? nextHoliday(*cal, *todayYmd) : velk::Value());
  if (!inRange.empty()) {
    velk::List hs;
    for (auto d : inRange) hs.push_back(holidayRecord(d));
    result.set(velk::Value("holidays"), velk::Value(std::move(hs)));
  }
  return velk::Value(std::move(result));
}

FinnhubSettings FinnhubSettings::fromEnv() {
  FinnhubSettings s;
  if (const char* v = std::getenv("FINNHUB_BASE"); v && *v) s.base = v;
  if (const char* v = std::getenv("KORVANE_FINNHUB_CA_FILE"); v && *v) s.caFile = v;
  s.timeout = finnhubTimeout();
  return s;
}

// Hands out a reference to one shared value. fromEnv copies it for each request, so a change
// affects later requests and not one already under way.
std::chrono::milliseconds& finnhubTimeout() {
  static std::chrono::milliseconds t{30000};
  return t;
}

}  // namespace calendar

namespace {

velk::Value errorMap(std::string text) {
  return velk::Value(velk::Map{{velk::Value("error"), velk::Value(std::move(text))}});
}

}  // namespace

velk::Awaitable<velk::Value> IOpCalendar::run() {
  calendar::Words w;
  w.mode = get("mode").asText();
  w.symbol = get("symbol").asText();
  w.from = get("from_").asText();
  w.to = get("to_").asText();
  w = calendar::readWords(std::move(w));

  const calendar::Range range =
      calendar::parseDates(w.from, w.to, calendar::localDate(0), calendar::localDate(7));
  if (range.error) co_return errorMap(*range.error);
  // Comparing as text is correct because parseDates answers zero-padded dates. Equal ends pass as
  // a single day.
  if (range.from > range.to) co_return errorMap("Invalid date range: 'from' must be before 'to'");
  // One day record per calendar day: an unbounded range would hold the loop
  // and build an answer of any size.
  const auto span = date::sys_days{*calendar::readYmd(range.to)} - date::sys_days{*calendar::readYmd(range.from)};
  // Both ends count, hence the plus one: a single day has a span of 0 and counts as 1. The limit
  // applies to the event modes as well as to trading.
  if (span.count() + 1 > calendar::kMaxRangeDays)
    co_return errorMap("Invalid date range: at most " + std::to_string(calendar::kMaxRangeDays) + " days");

  velk::log::info("[calendar] mode={}, symbol={}, from={}, to={}", w.mode, w.symbol.empty() ? "None" : w.symbol,
                  range.from, range.to);
  if (w.mode == "trading") co_return calendar::trading(range.from, range.to, calendar::localDate(0));
  if (w.mode == "earnings") {
    std::optional<std::string> symbol;
    if (!w.symbol.empty()) symbol = w.symbol;
    co_return co_await earnings(range.from, range.to, std::move(symbol));
  }
  if (w.mode == "econ") co_return co_await econ(range.from, range.to, w.impact);
  if (w.mode == "ipo") co_return co_await ipo(range.from, range.to);
  // Reached only after the dates have passed, so a bad date is reported ahead of an unknown mode.
  co_return errorMap("Unknown mode: " + velk::echoedWord(w.mode) + ". Use: trading, econ, earnings, ipo");
}

velk::Awaitable<velk::Value> IOpCalendar::fetchFinnhub(std::string endpoint, velk::http::Fields params,
                                                       Shape shape) {
  const char* key = std::getenv("FINNHUB_KEY");
  if (!key || !*key) co_return errorMap("FINNHUB_KEY not configured");
  params.emplace_back("token", key);
  const calendar::FinnhubSettings settings = calendar::FinnhubSettings::fromEnv();

  velk::http::ClientOptions opts;
  opts.caFile = settings.caFile;
  opts.keepAlive = false;
  // The same limit is given to each phase separately, so a slow request can take longer in total
  // than one timeout.
  opts.timeouts = {settings.timeout, settings.timeout, settings.timeout, settings.timeout, settings.timeout};
  int status = 0;
  std::string body;
  // Three states: empty when no HttpError was raised, true for a timeout, false for another
  // network failure. It is read after the block, once the client has been destroyed.
  std::optional<bool> failedTimedOut;
  {
    auto ex = co_await boost::asio::this_coro::executor;
    velk::http::Client client(ex, opts);
    velk::http::Request req;
    req.url = settings.base + "/" + endpoint;
    req.query = std::move(params);
    try {
      velk::http::Response res = co_await client.fetch(std::move(req));
      status = res.status;
      body = std::move(res.body);
    } catch (const velk::http::HttpError& e) {
      // The text may carry the address, and with it the token: not logged.
      failedTimedOut = e.timedOut;
    }
  }
  if (failedTimedOut) co_return errorMap(*failedTimedOut ? "Request timed out" : "Network error");
  if (status == 401) co_return errorMap("Invalid API key");
  if (status == 403) co_return errorMap("API access forbidden");
  if (status == 429) co_return errorMap("Rate limited, try again later");
  if (status != 200) co_return errorMap("API error: " + std::to_string(status));
  // Taken before the call because the lambda moves the body away, and the order in which arguments
  // are evaluated is not fixed.
  const size_t bytes = body.size();
  velk::Awaitable<velk::Value> reading =
      velk::runOnWorkerWhenLarge(bytes, [body = std::move(body), shape = std::move(shape)] {
        // May run on a worker thread, so `shape` must depend on nothing but its argument and its
        // own captures. An empty `shape` passes the decoded value through.
        velk::Value decoded = velk::ourjson::loads(body);
        return shape ? shape(std::move(decoded)) : decoded;
      });
  co_return co_await std::move(reading);
}

namespace {

// The economic events of an answer kept by impact, each time marked as UTC
// and given in the trader's zone too.
velk::Value econShaped(velk::Value result, const std::optional<std::string>& impact) {
  // An answer that is not a map, or has no "economicCalendar", goes back untouched and without an
  // impactFilter key.
  if (result.kind() != velk::Value::Kind::Map) return result;
  velk::Value* events = result.asMap().findText("economicCalendar");
  if (!events) return result;
  const bool filtered = impact && !impact->empty();
  velk::List kept;
  for (const velk::Value& e : events->asList()) {
    // Entries that are not maps are dropped even without a filter; the second loop relies on this
    // when it calls asMap on each kept one.
    if (e.kind() != velk::Value::Kind::Map) continue;
    if (filtered) {
      const velk::Value* level = e.asMap().findText("impact");
      // The level must match exactly, case included, and with a filter set an event that has no
      // impact is left out.
      if (!level || !(*level == velk::Value(*impact))) continue;
    }
    kept.push_back(e);
  }
  for (velk::Value& e : kept) {
    velk::Value* time = e.asMap().findText("time");
    // An event without a time is kept, just without timeLocal.
    if (!time) continue;
    const std::string stamped = time->asText() + "Z";
    *time = velk::Value(stamped);
    e.asMap().set(velk::Value("timeLocal"), velk::Value(calendar::convertUtcToLocal(stamped)));
  }
  *events = velk::Value(std::move(kept));
  result.asMap().set(velk::Value("impactFilter"), impact ? velk::Value(*impact) : velk::Value());
  return result;
}

}  // namespace

velk::Awaitable<velk::Value> IOpCalendar::econ(std::string from, std::string to, std::optional<std::string> impact) {
  velk::http::Fields params{{"from", from}, {"to", to}};
  // Captures the impact by value, since the shape may run on another thread and should not refer
  // to this coroutine's variables.
  Shape shape = [impact](velk::Value result) { return econShaped(std::move(result), impact); };
  velk::Awaitable<velk::Value> fetching = fetchFinnhub("economic", std::move(params), std::move(shape));
  co_return co_await std::move(fetching);
}

velk::Awaitable<velk::Value> IOpCalendar::earnings(std::string from, std::string to,
                                                   std::optional<std::string> symbol) {
  velk::http::Fields params{{"from", from}, {"to", to}};
  // An absent or empty symbol sends no symbol parameter at all. Uppercasing here also covers
  // callers that did not go through readWords.
  if (symbol && !symbol->empty()) {
    std::string up = *symbol;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    params.emplace_back("symbol", up);
  }
  co_return co_await fetchFinnhub("earnings", std::move(params));
}

velk::Awaitable<velk::Value> IOpCalendar::ipo(std::string from, std::string to) {
  velk::http::Fields params{{"from", from}, {"to", to}};
  co_return co_await fetchFinnhub("ipo", std::move(params));
}

}  // namespace cmds
