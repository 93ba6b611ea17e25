#include "tws/bars.h"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "tws/wire.h"
#include "velk/record.h"

namespace tws {

namespace {

using SysClock = std::chrono::system_clock;

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<date::year_month_day> readDay(std::string_view s) {
  if (s.size() != 8 || !allDigits(s)) return std::nullopt;
  date::year_month_day ymd{date::year(num(s.substr(0, 4))), date::month(static_cast<unsigned>(num(s.substr(4, 2)))),
                           date::day(static_cast<unsigned>(num(s.substr(6, 2))))};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// "hh:mm:ss" or "hhmmss".
std::optional<std::chrono::seconds> readClock(std::string_view s) {
  char digits[6];
  std::size_t n = 0;
  for (char c : s) {
    if (c == ':') continue;
    if (n == 6 || !std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits[n++] = c;
  }
  if (n != 6) return std::nullopt;
  int h = num(std::string_view(digits, 2));
  int m = num(std::string_view(digits + 2, 2));
  int sec = num(std::string_view(digits + 4, 2));
  if (h > 23 || m > 59 || sec > 60) return std::nullopt;
  return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec);
}

const date::time_zone* zoneOrNull(const std::string& name) {
  // A series names the same zone bar after bar: remember the last one.
  thread_local std::string lastName;
  thread_local const date::time_zone* lastZone = nullptr;
  if (lastZone && name == lastName) return lastZone;
  try {
    lastZone = date::locate_zone(name);
    lastName = name;
    return lastZone;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A zone's local time as an instant. Bars of one series fall in the same
// stretch of the zone's offset bar after bar, so the last stretch is kept: a
// local time well inside it (two days clear of either change, more than any
// change of offset, so no other offset can also claim it) takes its offset
// without a search of the zone's changes.
date::sys_seconds toSys(const date::time_zone* zone, date::local_seconds t) {
  struct Stretch {
    const date::time_zone* zone = nullptr;
    date::local_seconds from{}, to{};
    std::chrono::seconds offset{};
  };
  thread_local Stretch last;
  if (last.zone == zone && t >= last.from && t < last.to) return date::sys_seconds{t.time_since_epoch() - last.offset};
  const date::sys_seconds sys = zone->to_sys(t, date::choose::earliest);
  const date::sys_info info = zone->get_info(sys);
  // The first and last stretches reach the ends of time: bounded here so the sums cannot overflow.
  constexpr std::chrono::seconds far{400LL * 366 * 86400 * 25};  // some ten thousand years
  const auto begin = std::clamp(info.begin.time_since_epoch(), -far, far);
  const auto end = std::clamp(info.end.time_since_epoch(), -far, far);
  constexpr auto margin = std::chrono::hours(48);
  last = {zone, date::local_seconds{begin + info.offset + margin}, date::local_seconds{end + info.offset - margin},
          info.offset};
  return sys;
}

std::string utcText(SysClock::time_point t) {
  return date::format("%Y%m%d %H:%M:%S UTC", date::floor<std::chrono::seconds>(t));
}

}  // namespace

std::string BarData::dateText() const {
  auto secs = date::floor<std::chrono::seconds>(date);
  if (dateOnly) return date::format("%Y-%m-%d", date::floor<date::days>(secs));
  if (const auto* zone = zoneOrNull(timeZone.empty() ? "UTC" : timeZone))
    return date::format("%Y-%m-%d %H:%M:%S", zone->to_local(secs));
  return date::format("%Y-%m-%d %H:%M:%S", secs);
}

std::optional<BarData> parseBarDate(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  BarData bar;
  if (text.size() == 8) {
    auto day = readDay(text);
    if (!day) return std::nullopt;
    bar.date = date::sys_days(*day);
    bar.dateOnly = true;
    return bar;
  }
  if (allDigits(text)) {
    auto secs = parseLong(text);
    if (!secs) return std::nullopt;
    bar.date = SysClock::time_point(std::chrono::seconds(*secs));
    bar.timeZone = "UTC";
    return bar;
  }
  if (text.size() < 8) return std::nullopt;
  auto day = readDay(text.substr(0, 8));
  if (!day) return std::nullopt;
  std::string_view rest = text.substr(8);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
  auto blank = rest.find(' ');
  auto clock = readClock(rest.substr(0, blank));
  if (!clock) return std::nullopt;
  std::string_view zoneText = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  while (!zoneText.empty() && zoneText.front() == ' ') zoneText.remove_prefix(1);
  std::string zoneName(zoneText);
  auto local = date::local_days(*day) + *clock;
  if (zoneName.empty() || zoneName == "UTC") {
    bar.date = date::sys_days(*day) + *clock;
    bar.timeZone = "UTC";
    return bar;
  }
  const auto* zone = zoneOrNull(zoneName);
  if (!zone) return std::nullopt;
  bar.date = toSys(zone, date::local_seconds(local));
  bar.timeZone = zoneName;
  return bar;
}

std::string formatEndDateTime(const EndDateTime& end) {
  if (std::holds_alternative<std::string>(end)) return std::get<std::string>(end);
  if (std::holds_alternative<SysClock::time_point>(end)) return utcText(std::get<SysClock::time_point>(end));
  if (std::holds_alternative<CalendarDate>(end)) {
    // The end of that day on this machine's clock, as the broker's UTC text.
    const auto& d = std::get<CalendarDate>(end);
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = static_cast<int>(d.month) - 1;
    tm.tm_mday = static_cast<int>(d.day);
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return utcText(SysClock::from_time_t(t));
  }
  return "";
}

std::vector<TradingSession> parseSessions(std::string_view hours, const std::string& timeZoneId) {
  std::vector<TradingSession> out;
  const auto* zone = zoneOrNull(timeZoneId.empty() ? "UTC" : timeZoneId);
  auto instant = [&](std::string_view piece) -> std::optional<SysClock::time_point> {
    // yyyymmdd:hhmm
    if (piece.size() != 13 || piece[8] != ':') return std::nullopt;
    auto day = readDay(piece.substr(0, 8));
    auto hm = piece.substr(9);
    if (!day || !allDigits(hm)) return std::nullopt;
    int h = num(hm.substr(0, 2)), m = num(hm.substr(2, 2));
    if (h > 24 || m > 59) return std::nullopt;
    auto local = date::local_days(*day) + std::chrono::hours(h) + std::chrono::minutes(m);
    if (!zone) return SysClock::time_point(local.time_since_epoch());
    return zone->to_sys(local, date::choose::earliest);
  };
  std::size_t pos = 0;
  while (pos <= hours.size()) {
    auto semi = hours.find(';', pos);
    auto piece = hours.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    pos = semi == std::string_view::npos ? hours.size() + 1 : semi + 1;
    if (piece.empty() || piece.find("CLOSED") != std::string_view::npos) continue;
    auto dash = piece.find('-');
    if (dash == std::string_view::npos) continue;
    auto start = instant(piece.substr(0, dash));
    auto end = instant(piece.substr(dash + 1));
    if (start && end) out.push_back({*start, *end});
  }
  return out;
}

std::vector<TradingSession> ContractDetails::tradingSessions() const {
  return parseSessions(tradingHours, timeZoneId);
}

std::vector<TradingSession> ContractDetails::liquidSessions() const {
  return parseSessions(liquidHours, timeZoneId);
}

// ---- field lists (declaration order) ----

void recordFields(const BarData& r, velk::Fields& f) {
  // A calendar date is written as a date ("2024-01-02"), an instant in the zone the broker named.
  const std::string zone = r.dateOnly || r.timeZone.empty() ? "UTC" : r.timeZone;
  velk::Value date = velk::DateTime{std::chrono::floor<std::chrono::microseconds>(r.date), zone};
  if (r.dateOnly) date = velk::isoText(date.asDateTime()).substr(0, 10);
  f("date", date)("open", r.open)("high", r.high)("low", r.low)("close", r.close)("volume", r.volume)
      ("average", r.average)("barCount", r.barCount);
}

void recordFields(const BarDataList& r, velk::Fields& f) {
  // A list of bars with the request's attributes beside it: it converts as the bars.
  f.items(r.bars);
}

void recordFields(const TradingSession& r, velk::Fields& f) {
  f("start", r.start)("end", r.end);
}

}  // namespace tws
