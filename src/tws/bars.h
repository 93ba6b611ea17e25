// Historical bars and trading sessions: the bar record, the answer of a
// historical-data request, the end-date text the broker expects, and the
// sessions of a contract's trading hours.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tws/contract.h"

namespace velk {
class Fields;  // velk/record.h
}  // namespace velk

namespace tws {

// One bar. Daily and longer bars carry a calendar date (dateOnly; `date` is
// that day's midnight UTC); shorter bars carry an instant, with the zone the
// broker wrote it in (`timeZone`, "UTC" when it named none).
struct BarData {
  std::chrono::system_clock::time_point date{};
  bool dateOnly = false;
  std::string timeZone;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double volume = 0.0;
  double average = 0.0;
  int barCount = 0;

  // The bar's date as the caller shows it: "2024-01-02" for a calendar date,
  // the wall-clock time in its zone without the zone ("2024-01-02 09:30:00")
  // otherwise.
  std::string dateText() const;
};
void recordFields(const BarData& r, velk::Fields& f);

// Reads the broker's bar date: "yyyymmdd", epoch seconds, "yyyymmdd hh:mm:ss
// Zone/Name", "yyyymmdd  hh:mm:ss" or "yyyymmdd-hh:mm:ss" (UTC). nullopt when
// the text is none of these.
std::optional<BarData> parseBarDate(std::string_view text);

// The answer of reqHistoricalDataAsync: the bars in the broker's order and the
// request they answer. Empty when the broker had none, rejected the request
// (then `error` holds its code and text) or did not answer in time (`timedOut`).
struct BarDataList {
  std::vector<BarData> bars;
  int reqId = 0;
  Contract contract;
  std::string endDateTime;
  std::string durationStr;
  std::string barSizeSetting;
  std::string whatToShow;
  bool useRTH = false;
  int formatDate = 1;
  bool keepUpToDate = false;
  // The period the broker says it answered ("yyyymmdd hh:mm:ss" texts).
  std::string start;
  std::string end;
  std::optional<int> errorCode;
  std::string errorMessage;
  bool timedOut = false;

  bool empty() const { return bars.empty(); }
  std::size_t size() const { return bars.size(); }
  const BarData& operator[](std::size_t i) const { return bars[i]; }
};
void recordFields(const BarDataList& r, velk::Fields& f);

// The end of a historical request: none (up to now), a calendar date (the end
// of that day on the machine's clock), an instant, or a text sent as it stands.
struct CalendarDate {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};
using EndDateTime = std::variant<std::monostate, CalendarDate, std::chrono::system_clock::time_point, std::string>;

// The text the broker expects: "" for none, "yyyymmdd hh:mm:ss UTC" for a date
// (23:59:59 local time, converted) or an instant, a text unchanged.
std::string formatEndDateTime(const EndDateTime& end);

// One trading session of a contract: its start and end instants.
struct TradingSession {
  std::chrono::system_clock::time_point start{};
  std::chrono::system_clock::time_point end{};
  bool operator==(const TradingSession&) const = default;
};
void recordFields(const TradingSession& r, velk::Fields& f);

// Sessions of a trading-hours text ("20240102:0930-20240102:1600;20240106:CLOSED")
// in the named zone; closed days and pieces that do not read are left out.
std::vector<TradingSession> parseSessions(std::string_view hours, const std::string& timeZoneId);

}  // namespace tws
