// Trading-day questions on the NASDAQ calendar, asked in US/Eastern at the
// loop's wall clock: the good calendar date, the end of a market day, the
// sessions of the next days and the sessions left in the month and year.
// Every answer but the good calendar date is memoised for a while (aged on
// the calendar's monotonic clock), so a redraw at every key costs a lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "orvalis/cal.h"

namespace orvalis::cal {

// The NASDAQ sessions dated from start through stop (their wall dates).
std::shared_ptr<const Schedule> marketCalendar(const Timestamp& start, const Timestamp& stop);

// Midnight US/Eastern of the first day that still counts for trading: today
// before 16:00, else tomorrow.
Timestamp goodCalendarDate();

// [(open, close) of the first session on or after the date, (open, close) of
// the session after it]. Fails with CalendarError for an impossible date.
using SessionTimes = std::pair<Timestamp, Timestamp>;
std::vector<SessionTimes> fetchDateTimeOfEndOfMarketDayAtDate(int y, int m, int d);

// The close of the first session on or after the date while it lies in the
// future, else the close of the session after it.
Timestamp fetchEndOfMarketDayAtDate(int y, int m, int d);

// The opens of the sessions within `days` calendar days from the good
// calendar date; std::invalid_argument for a count below 1.
std::vector<Timestamp> tradingDaysNextN(int64_t days);

// Full sessions (six hours or more) left in the month, less one.
int64_t tradingDaysRemainingInMonth();
// Sessions left in the year (early closes too), less one.
int64_t tradingDaysRemainingInYear();

// Empties the memos above (and lets them read their sizes again).
void resetTradingDayCaches();

}  // namespace orvalis::cal
