#include "orvalis/cal.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "orvalis/ttl_cache.h"
#include "velk/clock.h"
#include "velk/timer.h"

namespace orvalis::cal {
namespace {

using namespace std::chrono;
using date::local_days;
using date::local_seconds;
using date::sys_days;

template <class V>
using TtlCache = orvalis::TtlCache<std::string, V>;

double systemMonotonic() { return velk::monoSeconds(); }

// The C library's local time: works without a zone name for the machine.
local_seconds systemLocalNow() {
  std::time_t t = system_clock::to_time_t(velk::wallNow());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return local_seconds{seconds{t + tm.tm_gmtoff}};
}

CalendarClock& clock() {
  static CalendarClock c{systemMonotonic, systemLocalNow};
  return c;
}

double monotonicNow() { return clock().monotonic(); }
local_seconds localNow() { return clock().localNow(); }
Date localToday() { return Date{floor<date::days>(localNow())}; }

const date::time_zone* eastern() {
  static const date::time_zone* z = date::locate_zone("US/Eastern");
  return z;
}

struct Caches {
  TtlCache<std::shared_ptr<const Schedule>> schedules{128, CALENDAR_CACHE_SECONDS};
  TtlCache<std::pair<Timestamp, Timestamp>> daysAgo{512, std::floor(CALENDAR_CACHE_SECONDS / 2)};
};

std::unique_ptr<Caches>& cachesSlot() {
  static std::unique_ptr<Caches> c;
  return c;
}

Caches& caches() {
  auto& c = cachesSlot();
  if (!c) c = std::make_unique<Caches>();
  return *c;
}

std::string keyOf(const Bound& b) {
  std::ostringstream out;
  out << b.index() << ':';
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          out << v.get_time_zone()->name() << '@' << v.get_sys_time().time_since_epoch().count();
        } else if constexpr (std::is_same_v<T, local_seconds>) {
          out << v.time_since_epoch().count();
        } else if constexpr (std::is_same_v<T, Date>) {
          out << static_cast<int>(v.year()) << '-' << static_cast<unsigned>(v.month()) << '-'
              << static_cast<unsigned>(v.day());
        } else {
          out << v;
        }
      },
      b);
  return out.str();
}

bool isAbsent(const Bound& b) {
  if (std::holds_alternative<std::monostate>(b)) return true;
  if (auto* s = std::get_if<std::string>(&b)) return s->empty();
  return false;
}

Date parseDateText(const std::string& text) {
  if (text == "today" || text == "now") return localToday();
  for (const char* fmt : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d", "%Y%m%d"}) {
    std::istringstream in(text);
    local_seconds t;
    in >> date::parse(fmt, t);
    if (in && in.peek() == std::char_traits<char>::eof()) return Date{floor<date::days>(t)};
  }
  throw CalendarError("could not convert string to Timestamp: " + text);
}

// The calendar date a bound stands for (times of day are dropped).
Date dateOf(const Bound& b) {
  return std::visit(
      [](const auto& v) -> Date {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          throw CalendarError("a date is required");
        } else if constexpr (std::is_same_v<T, Date>) {
          if (!v.ok()) throw CalendarError("invalid calendar date");
          return v;
        } else if constexpr (std::is_same_v<T, local_seconds>) {
          return Date{floor<date::days>(v)};
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          return Date{floor<date::days>(v.get_local_time())};
        } else {
          return parseDateText(v);
        }
      },
      b);
}

Timestamp easternAt(Date day, minutes sinceMidnight) {
  return Timestamp{eastern(), local_days{day} + sinceMidnight, date::choose::earliest};
}

Timestamp midnightOf(const ScheduleRow& row) { return easternAt(row.day, minutes{0}); }

Schedule buildSchedule(const ExchangeCalendar& cal, Date from, Date to) {
  Schedule rows;
  for (sys_days d = sys_days{from}; d <= sys_days{to}; d += date::days{1}) {
    Date day{d};
    auto h = cal.hours(day);
    if (!h) continue;
    rows.push_back({day, easternAt(day, h->open), easternAt(day, h->close)});
  }
  return rows;
}

const ScheduleRow& nthLatest(const Schedule& s, int64_t n) {
  if (n < 1 || static_cast<uint64_t>(n) > s.size()) {
    throw std::out_of_range("market day " + std::to_string(n) + " back is outside a schedule of " +
                            std::to_string(s.size()) + " market days");
  }
  return s[s.size() - static_cast<size_t>(n)];
}

}  // namespace

void setCalendarClock(CalendarClock c) {
  if (!c.monotonic) c.monotonic = systemMonotonic;
  if (!c.localNow) c.localNow = systemLocalNow;
  clock() = std::move(c);
}

void resetCalendarCaches() { cachesSlot().reset(); }

double calendarMonotonic() { return monotonicNow(); }

std::shared_ptr<const Schedule> getMarketCalendar(const std::string& market, const Bound& start, const Bound& stop) {
  const std::string key = market + '\x1f' + keyOf(start) + '\x1f' + keyOf(stop);
  if (auto* hit = caches().schedules.get(key, monotonicNow())) return *hit;

  std::shared_ptr<const Schedule> schedule;
  {
    velk::Timer timer("Fetched Calendar " + market);
    auto block = timer.enter();
    const auto& cal = ExchangeCalendar::byName(market);
    Date from = isAbsent(start)
                    ? Date{floor<date::days>(floor<date::days>(localNow()) - hours{730 * 24 + 12})}
                    : dateOf(start);
    Date to = isAbsent(stop) ? localToday() : dateOf(stop);
    schedule = std::make_shared<const Schedule>(buildSchedule(cal, from, to));
  }
  caches().schedules.put(key, schedule, monotonicNow());
  return schedule;
}

std::pair<Timestamp, Timestamp> marketDaysAgo(int64_t daysBack, const std::string& market) {
  const std::string key = std::to_string(daysBack) + '\x1f' + market;
  if (auto* hit = caches().daysAgo.get(key, monotonicNow())) return *hit;
  auto schedule = getMarketCalendar(market, {});
  std::pair<Timestamp, Timestamp> result{midnightOf(nthLatest(*schedule, daysBack)),
                                         midnightOf(nthLatest(*schedule, 1))};
  caches().daysAgo.put(key, result, monotonicNow());
  return result;
}

std::vector<Timestamp> marketDaysBack(std::vector<int64_t> lookbackDays, const std::string& market) {
  std::vector<Timestamp> out;
  if (lookbackDays.empty()) return out;
  std::sort(lookbackDays.begin(), lookbackDays.end());
  for (int64_t n : lookbackDays) {
    if (n < 1) nthLatest(Schedule{}, n);  // raises the same error as a count beyond the window
  }
  local_seconds windowStart = floor<date::days>(localNow()) - date::days{lookbackDays.back() * 3};
  auto schedule = getMarketCalendar(market, windowStart);
  for (int64_t n : lookbackDays) out.push_back(midnightOf(nthLatest(*schedule, n)));
  return out;
}

std::vector<Date> marketDaysBetweenDates(const Bound& start, const Bound& stop, const std::string& market) {
  auto schedule = getMarketCalendar(market, start, stop);
  std::vector<Date> out;
  out.reserve(schedule->size());
  for (const auto& row : *schedule) out.push_back(row.day);
  return out;
}

std::vector<Date> marketLastDayOfWeekBetweenDates(const Bound& start, const Bound& stop, const std::string& market) {
  auto schedule = getMarketCalendar(market, start, stop);
  std::vector<Date> out;
  // Weeks run Saturday to Friday: the week of a day is the Friday ending it.
  auto weekEnd = [](Date d) {
    sys_days s{d};
    auto wd = date::weekday{s};
    return s + date::days{(date::Friday - wd).count()};
  };
  for (size_t i = 0; i < schedule->size(); ++i) {
    const auto& row = (*schedule)[i];
    bool lastOfWeek = i + 1 == schedule->size() || weekEnd((*schedule)[i + 1].day) != weekEnd(row.day);
    if (lastOfWeek) out.push_back(row.day);
  }
  return out;
}

std::vector<Date> indexExpirationDates(int year) {
  std::vector<Date> out;
  for (unsigned m : {3u, 6u, 9u, 12u}) {
    sys_days d = sys_days{date::year{year} / date::month{m} / 1};
    while (date::weekday{d} != date::Friday) d += date::days{1};
    out.push_back(Date{d + date::days{14}});
  }
  return out;
}

std::vector<Date> indexRollDates(int year) {
  std::vector<Date> out;
  for (Date d : indexExpirationDates(year)) out.push_back(Date{sys_days{d} - date::days{4}});
  return out;
}

Date nextDateFor(const DatesOfYear& what, Date start) {
  int y = static_cast<int>(start.year());
  std::vector<Date> dates = what(y);
  if (start.month() == date::December) {
    auto more = what(y + 1);
    dates.insert(dates.end(), more.begin(), more.end());
  }
  auto it = std::upper_bound(dates.begin(), dates.end(), start);
  if (it == dates.end()) throw std::out_of_range("no date after the start date");
  return *it;
}

Date nextFuturesExpirationDate(Date start) { return nextDateFor(indexExpirationDates, start); }
Date nextFuturesRollDate(Date start) { return nextDateFor(indexRollDates, start); }

}  // namespace orvalis::cal
