// The US equity exchanges' session calendar (NYSE and NASDAQ share it):
// regular sessions 09:30-16:00 US/Eastern, the holiday and observance rules,
// the 13:00 early closes and the unscheduled closures since 2000.
#pragma once

#include <date/date.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::cal {

struct CalendarError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class DayKind { Weekend, Holiday, EarlyClose, Regular };

// One exchange day's hours as wall-clock times of US/Eastern.
struct SessionHours {
  std::chrono::minutes open{9 * 60 + 30};
  std::chrono::minutes close{16 * 60};
  bool operator==(const SessionHours&) const = default;
};

// The calendar of one exchange, known by its names ("NYSE", "XNYS",
// "NASDAQ", "XNAS"). Rules are those in force from 2000 on.
class ExchangeCalendar {
 public:
  // Fails with CalendarError for a market name it does not know.
  static const ExchangeCalendar& byName(std::string_view market);

  const std::string& name() const { return name_; }
  DayKind kind(date::year_month_day day) const;
  // The hours of a market day; absent on weekends and holidays.
  std::optional<SessionHours> hours(date::year_month_day day) const;

  // Weekday closures of the year (holidays on their observed dates and
  // unscheduled closures), in date order.
  std::vector<date::year_month_day> holidays(int year) const;
  // The 13:00 closes of the year, in date order.
  std::vector<date::year_month_day> earlyCloses(int year) const;

 private:
  explicit ExchangeCalendar(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// Easter Sunday of the Gregorian calendar.
date::year_month_day easterSunday(int year);

}  // namespace orvalis::cal
