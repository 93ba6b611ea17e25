#include "orvalis/tradingdays.h"

#include <stdexcept>
#include <string>
#include <tuple>

#include "orvalis/ttl_cache.h"
#include "velk/clock.h"

namespace orvalis::cal {
namespace {

using namespace std::chrono;
using date::local_days;

const date::time_zone* eastern() {
  static const date::time_zone* z = date::locate_zone("US/Eastern");
  return z;
}

// The loop's wall clock in US/Eastern.
date::zoned_time<microseconds> easternNow() {
  return date::zoned_time<microseconds>{eastern(), time_point_cast<microseconds>(velk::wallNow())};
}

Timestamp midnight(Date day) { return Timestamp{eastern(), local_days{day}, date::choose::earliest}; }

Date wallDate(const Timestamp& t) { return Date{floor<date::days>(t.get_local_time())}; }

struct PairHash {
  size_t operator()(const std::pair<int64_t, int64_t>& k) const {
    return std::hash<int64_t>{}(k.first) * 1000003u ^ std::hash<int64_t>{}(k.second);
  }
};
struct DateHash {
  size_t operator()(const std::tuple<int, int, int>& k) const {
    return (static_cast<size_t>(std::get<0>(k)) * 13 + std::get<1>(k)) * 32 + std::get<2>(k);
  }
};

struct Memos {
  TtlCache<std::pair<int64_t, int64_t>, std::shared_ptr<const Schedule>, PairHash> calendars{200, 5400};
  TtlCache<std::tuple<int, int, int>, std::vector<SessionTimes>, DateHash> sessionsAt{300, 36000};
  TtlCache<std::tuple<int, int, int>, Timestamp, DateHash> endOfDay{128, 900};
  TtlCache<int64_t, std::vector<Timestamp>> nextN{20, 5400};
  TtlCache<int, int64_t> inMonth{1, 5400};
  TtlCache<int, int64_t> inYear{1, 5400};
};

std::unique_ptr<Memos>& memosSlot() {
  static std::unique_ptr<Memos> m;
  return m;
}

Memos& memos() {
  auto& m = memosSlot();
  if (!m) m = std::make_unique<Memos>();
  return *m;
}

int64_t secondsOf(const Timestamp& t) { return t.get_sys_time().time_since_epoch().count(); }

}  // namespace

std::shared_ptr<const Schedule> marketCalendar(const Timestamp& start, const Timestamp& stop) {
  return memos().calendars.getOr({secondsOf(start), secondsOf(stop)}, calendarMonotonic(),
                                 [&] { return getMarketCalendar("NASDAQ", start, stop); });
}

Timestamp goodCalendarDate() {
  auto now = easternNow();
  auto local = now.get_local_time();
  auto today = floor<date::days>(local);
  Date day{today};
  if (local - today >= hours{16}) day = Date{today + date::days{1}};
  return midnight(day);
}

std::vector<SessionTimes> fetchDateTimeOfEndOfMarketDayAtDate(int y, int m, int d) {
  return memos().sessionsAt.getOr({y, m, d}, calendarMonotonic(), [&] {
    Date day{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
    if (m < 1 || m > 12 || d < 1 || !day.ok()) {
      throw CalendarError("day is out of range for month: " + std::to_string(y) + "-" + std::to_string(m) + "-" +
                          std::to_string(d));
    }
    Timestamp start = midnight(day);
    // A week as 168 hours: across a clock change the window ends an hour
    // before or after the next week's midnight, as an exact week does.
    Timestamp stop{eastern(), start.get_sys_time() + hours{168}};
    auto found = marketCalendar(start, stop);
    if (found->size() < 2) throw std::out_of_range("fewer than two market sessions in the week from the date");
    const auto& a = (*found)[0];
    const auto& b = (*found)[1];
    return std::vector<SessionTimes>{{a.market_open, a.market_close}, {b.market_open, b.market_close}};
  });
}

Timestamp fetchEndOfMarketDayAtDate(int y, int m, int d) {
  return memos().endOfDay.getOr({y, m, d}, calendarMonotonic(), [&] {
    auto sessions = fetchDateTimeOfEndOfMarketDayAtDate(y, m, d);
    auto now = easternNow().get_sys_time();
    const Timestamp& soonestEnd = sessions[0].second;
    return soonestEnd.get_sys_time() > now ? soonestEnd : sessions[1].second;
  });
}

std::vector<Timestamp> tradingDaysNextN(int64_t days) {
  if (days < 1) throw std::invalid_argument("the number of days must be at least 1, not " + std::to_string(days));
  return memos().nextN.getOr(days, calendarMonotonic(), [&] {
    Date first = wallDate(goodCalendarDate());
    Date last{date::sys_days{first} + date::days{days - 1}};
    auto found = marketCalendar(midnight(first), midnight(last));
    std::vector<Timestamp> opens;
    opens.reserve(found->size());
    for (const auto& row : *found) opens.push_back(row.market_open);
    return opens;
  });
}

int64_t tradingDaysRemainingInMonth() {
  return memos().inMonth.getOr(0, calendarMonotonic(), [] {
    Date now = wallDate(goodCalendarDate());
    Date end{now.year() / now.month() / date::last};
    auto found = marketCalendar(midnight(now), midnight(end));
    int64_t regular = 0;
    for (const auto& row : *found)
      if (row.market_close.get_sys_time() - row.market_open.get_sys_time() >= hours{6}) ++regular;
    return regular - 1;
  });
}

int64_t tradingDaysRemainingInYear() {
  return memos().inYear.getOr(0, calendarMonotonic(), [] {
    Date now = wallDate(goodCalendarDate());
    Date end{now.year() / date::December / 31};
    auto found = marketCalendar(midnight(now), midnight(end));
    return static_cast<int64_t>(found->size()) - 1;
  });
}

void resetTradingDayCaches() { memosSlot().reset(); }

}  // namespace orvalis::cal
