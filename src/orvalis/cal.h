// Market days, quarterly index expirations and futures roll dates: exchange
// schedules (cached for a trading day's length), market days back from today
// and between dates, and the plain date arithmetic of expirations and rolls.
#pragma once

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvalis/cal_sessions.h"

namespace orvalis::cal {

using Date = date::year_month_day;
using Timestamp = date::zoned_seconds;  // a zoned time, US/Eastern in schedules

// Lifetime in seconds of a schedule-cache entry; the caches read it once,
// when they are first used.
inline double CALENDAR_CACHE_SECONDS = 23400.0;

// One market day of a schedule.
struct ScheduleRow {
  Date day;
  Timestamp market_open;
  Timestamp market_close;
};

// One row per market day, in date order.
using Schedule = std::vector<ScheduleRow>;

// A window bound: absent, a calendar date, a local date-time, a zoned
// timestamp (its own wall date counts), or a date text ("2026-07-02",
// "2026-07-02 10:00", "today"). An empty text counts as absent.
using Bound = std::variant<std::monostate, Date, date::local_seconds, Timestamp, std::string>;

// The exchange schedule from start to stop, both inclusive. An absent start
// is two years (730.5 days) before the start of today, an absent stop is
// today (the machine's local clock). Fails with CalendarError for an unknown
// market and on a date text it cannot read.
std::shared_ptr<const Schedule> getMarketCalendar(const std::string& market, const Bound& start = {},
                                                  const Bound& stop = {});

// (midnight of the daysBack-th latest market day, midnight of the latest),
// over the default two-year window. Fails with std::out_of_range for a count
// below 1 or beyond the window.
std::pair<Timestamp, Timestamp> marketDaysAgo(int64_t daysBack, const std::string& market = "NASDAQ");

// Midnight of the Nth latest market day for each count, the counts sorted
// ascending (duplicates kept). Fails like marketDaysAgo.
std::vector<Timestamp> marketDaysBack(std::vector<int64_t> lookbackDays, const std::string& market = "NASDAQ");

// The market days from start to stop.
std::vector<Date> marketDaysBetweenDates(const Bound& start, const Bound& stop,
                                         const std::string& market = "NASDAQ");

// The last market day of each Saturday-to-Friday week from start to stop.
std::vector<Date> marketLastDayOfWeekBetweenDates(const Bound& start, const Bound& stop,
                                                  const std::string& market = "NASDAQ");

// The third Fridays of March, June, September and December.
std::vector<Date> indexExpirationDates(int year);
// The Mondays of those expiration weeks (four days before each).
std::vector<Date> indexRollDates(int year);

using DatesOfYear = std::function<std::vector<Date>(int)>;
// The first date of `what` strictly after start; in December the next year's
// dates count too. Fails with std::out_of_range when there is none.
Date nextDateFor(const DatesOfYear& what, Date start);
Date nextFuturesExpirationDate(Date start);
Date nextFuturesRollDate(Date start);

// The clocks the module reads: seconds of a monotonic clock (cache ages) and
// the machine's local wall time. Tests replace them; an empty function
// restores the system clock.
struct CalendarClock {
  std::function<double()> monotonic;
  std::function<date::local_seconds()> localNow;
};
void setCalendarClock(CalendarClock clock);
// Seconds of the monotonic clock above: what the calendar caches age by.
double calendarMonotonic();
// Empties both caches (and lets them read CALENDAR_CACHE_SECONDS again).
void resetCalendarCaches();

}  // namespace orvalis::cal
