#include "orvalis/cal_sessions.h"

#include <algorithm>

namespace orvalis::cal {
namespace {

using namespace date;
using std::chrono::days;

year_month_day nthWeekday(int y, unsigned m, weekday wd, unsigned n) {
  return year_month_day{year{y} / month{m} / wd[n]};
}

year_month_day lastWeekday(int y, unsigned m, weekday wd) {
  return year_month_day{year{y} / month{m} / wd[last]};
}

year_month_day shift(year_month_day d, int n) { return year_month_day{sys_days{d} + days{n}}; }

weekday weekdayOf(year_month_day d) { return weekday{sys_days{d}}; }

// A fixed-date holiday: Saturday is observed the Friday before, Sunday the
// Monday after.
year_month_day observed(year_month_day d) {
  auto wd = weekdayOf(d);
  if (wd == Saturday) return shift(d, -1);
  if (wd == Sunday) return shift(d, 1);
  return d;
}

// Closures that no rule produces: national days of mourning and the
// exchanges' emergency closings.
const year_month_day kUnscheduled[] = {
    2001_y / September / 11, 2001_y / September / 12, 2001_y / September / 13, 2001_y / September / 14,
    2004_y / June / 11,      // President Reagan's funeral
    2007_y / January / 2,    // President Ford's day of mourning
    2012_y / October / 29,   2012_y / October / 30,  // Hurricane Sandy
    2018_y / December / 5,   // President George H. W. Bush's day of mourning
    2025_y / January / 9,    // President Carter's day of mourning
};

}  // namespace

year_month_day easterSunday(int y) {
  // Anonymous Gregorian algorithm (Meeus/Jones/Butcher).
  int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4, k = c % 4;
  int l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int mo = (h + l - 7 * m + 114) / 31;
  int da = (h + l - 7 * m + 114) % 31 + 1;
  return year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(da)};
}

const ExchangeCalendar& ExchangeCalendar::byName(std::string_view market) {
  static const ExchangeCalendar nyse("NYSE");
  static const ExchangeCalendar nasdaq("NASDAQ");
  if (market == "NYSE" || market == "XNYS") return nyse;
  if (market == "NASDAQ" || market == "XNAS") return nasdaq;
  throw CalendarError("Unknown market calendar: " + std::string(market));
}

std::vector<year_month_day> ExchangeCalendar::holidays(int y) const {
  std::vector<year_month_day> out;
  // New Year's Day: a Saturday New Year's Day closes nothing (the exchange
  // does not close the Friday before, which belongs to the old year).
  year_month_day ny = year{y} / January / 1;
  if (weekdayOf(ny) != Saturday) out.push_back(observed(ny));
  out.push_back(nthWeekday(y, 1, Monday, 3));  // Martin Luther King Jr. Day
  out.push_back(nthWeekday(y, 2, Monday, 3));  // Washington's Birthday
  out.push_back(shift(easterSunday(y), -2));   // Good Friday
  out.push_back(lastWeekday(y, 5, Monday));    // Memorial Day
  if (y >= 2022) out.push_back(observed(year{y} / June / 19));  // Juneteenth
  out.push_back(observed(year{y} / July / 4));                    // Independence Day
  out.push_back(nthWeekday(y, 9, Monday, 1));                      // Labor Day
  out.push_back(nthWeekday(y, 11, Thursday, 4));                   // Thanksgiving
  out.push_back(observed(year{y} / December / 25));                // Christmas
  for (auto d : kUnscheduled) {
    if (d.year() == year{y}) out.push_back(d);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<year_month_day> ExchangeCalendar::earlyCloses(int y) const {
  std::vector<year_month_day> candidates;
  // The day before Independence Day, Monday to Thursday; a Wednesday only
  // since 2013. Before 2013 a Friday July 5 closed early instead.
  year_month_day july3 = year{y} / July / 3;
  auto wd3 = weekdayOf(july3);
  if (wd3 == Monday || wd3 == Tuesday || wd3 == Thursday || (wd3 == Wednesday && y >= 2013)) {
    candidates.push_back(july3);
  }
  year_month_day july5 = year{y} / July / 5;
  if (y < 2013 && weekdayOf(july5) == Friday) candidates.push_back(july5);
  candidates.push_back(shift(nthWeekday(y, 11, Thursday, 4), 1));  // the day after Thanksgiving
  year_month_day eve = year{y} / December / 24;
  auto wdEve = weekdayOf(eve);
  if (wdEve != Friday && wdEve != Saturday && wdEve != Sunday) candidates.push_back(eve);

  auto closed = holidays(y);
  std::vector<year_month_day> out;
  for (auto d : candidates) {
    if (!std::binary_search(closed.begin(), closed.end(), d)) out.push_back(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

DayKind ExchangeCalendar::kind(year_month_day d) const {
  auto wd = weekdayOf(d);
  if (wd == Saturday || wd == Sunday) return DayKind::Weekend;
  int y = static_cast<int>(d.year());
  auto closed = holidays(y);
  if (std::binary_search(closed.begin(), closed.end(), d)) return DayKind::Holiday;
  auto early = earlyCloses(y);
  if (std::binary_search(early.begin(), early.end(), d)) return DayKind::EarlyClose;
  return DayKind::Regular;
}

std::optional<SessionHours> ExchangeCalendar::hours(year_month_day d) const {
  switch (kind(d)) {
    case DayKind::Weekend:
    case DayKind::Holiday:
      return std::nullopt;
    case DayKind::EarlyClose:
      return SessionHours{std::chrono::minutes{9 * 60 + 30}, std::chrono::minutes{13 * 60}};
    case DayKind::Regular:
      break;
  }
  return SessionHours{};
}

}  // namespace orvalis::cal
