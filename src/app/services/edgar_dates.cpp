#include "app/services/edgar_dates.h"

#include <cmath>

namespace app::edgar {

std::optional<Ymd> readDate(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto num = [&](size_t from, size_t n) -> int {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  Ymd d{num(0, 4), num(5, 2), num(8, 2)};
  if (d.year < 0 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::nullopt;
  return d;
}

int64_t dayNumber(const Ymd& d) {
  // Howard Hinnant's days_from_civil.
  int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (d.month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

FiscalQuarter fiscalQuarterOf(const Ymd& end, int fyeMonth, int fyeDay) {
  // Months from the fiscal year's end to `end`, rounded by the day of the
  // month, so 52/53-week years (ends drifting around a month end) land right.
  int months = ((end.month - fyeMonth) % 12 + 12) % 12;
  const int dayShift = end.day - fyeDay;
  if (dayShift > 15) months += 1;
  if (dayShift < -15) months -= 1;
  months = (months % 12 + 12) % 12;
  int quarter = static_cast<int>(std::lround(months / 3.0)) % 4;
  if (quarter == 0) quarter = 4;
  const int untilYearEnd = (4 - quarter) * 3;
  // A period closing in the first days of a month (a 52/53-week calendar)
  // belongs to the month before: a year ending on 2 January 2025 is 2024's.
  int year = end.year, month = end.month;
  if (end.day <= 7 && --month == 0) {
    month = 12;
    --year;
  }
  const int absolute = year * 12 + (month - 1) + untilYearEnd;
  return {absolute / 12, quarter};
}

}  // namespace app::edgar
