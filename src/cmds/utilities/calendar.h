// Command: calendar
//
// Category: Utilities
//
// The trading calendar of an exchange (sessions, early closes, holidays) and
// the economic, earnings and IPO calendars of the Finnhub service. The word
// reader, the date checks and the time conversion are free functions so the
// tests and the fuzzer reach them without a session.
#pragma once

#include <functional>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cmds/base.h"
#include "velk/httpclient.h"

namespace cmds {

namespace calendar {

// The words as typed, and what the command makes of them.
struct Words {
  std::string mode = "trading";
  std::string symbol;
  std::string from;
  std::string to;
  std::optional<std::string> impact;
};

// Moves dates typed in the mode's or the symbol's place and an impact level
// typed in the symbol's place to their fields.
Words readWords(Words w);

// None for a valid "YYYY-MM-DD" date (one- or two-digit month and day), else
// "Invalid date: <text>. Use YYYY-MM-DD.".
std::optional<std::string> validateDate(std::string_view text);
// The date of a valid text, zero-padded ("2026-5-1" -> "2026-05-01").
std::optional<std::string> normalDate(std::string_view text);

// The settled range: start, end (both zero-padded) or an error text.
struct Range {
  std::string from;
  std::string to;
  std::optional<std::string> error;
};
// The host's local date (the loop's wall clock in the host's zone),
// `plusDays` calendar days on, as "YYYY-MM-DD".
std::string localDate(int plusDays);

// `today` and `nextWeek` are "YYYY-MM-DD" texts of the host's local clock.
Range parseDates(std::string_view from, std::string_view to, std::string_view today, std::string_view nextWeek);

// The longest range the command answers, in calendar days.
inline constexpr int kMaxRangeDays = 3660;

// The user's zone: KORVANE_TIMEZONE, "America/New_York" when unset.
std::string userTimezone();
// "YYYY-MM-DD HH:MM:SS" in UTC (trailing "Z"s allowed) as
// "%Y-%m-%dT%H:%M:%S%z" in the user's zone; the text itself when it cannot.
std::string convertUtcToLocal(std::string_view utc);

// The trading-mode result for a settled range; `today` is the host's date.
velk::Value trading(const std::string& from, const std::string& to, std::string_view today);

// Where the Finnhub calendar lives and how long each request phase may take.
struct FinnhubSettings {
  std::string base = "https://finnhub.io/api/v1/calendar";
  std::string caFile;
  std::chrono::milliseconds timeout{30000};
  // FINNHUB_BASE and KORVANE_FINNHUB_CA_FILE override the defaults.
  static FinnhubSettings fromEnv();
};
// The request time limit; tests shorten it.
std::chrono::milliseconds& finnhubTimeout();

}  // namespace calendar

class IOpCalendar : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpCalendar";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.calendar";
  static constexpr std::string_view kHelp =
      "Financial calendar command with multiple modes.\n\n"
      "    Modes:\n"
      "        trading  - NYSE trading days and market hours (default)\n"
      "        econ     - Economic calendar with impact levels (high/medium/low)\n"
      "        earnings - Corporate earnings announcements\n"
      "        ipo      - Upcoming IPOs\n\n"
      "    Usage:\n"
      "        calendar [mode] [filter] [from] [to]\n\n"
      "    Parameters:\n"
      "        mode    - trading (default), econ, earnings, ipo\n"
      "        filter  - For econ mode only: high, medium, or low (filters by impact)\n"
      "        from    - Start date YYYY-MM-DD (default: today)\n"
      "        to      - End date YYYY-MM-DD (default: today + 7 days)\n\n"
      "    Examples:\n"
      "        calendar                          # trading calendar, next 7 days\n"
      "        calendar trading                  # explicit trading mode\n"
      "        calendar econ                     # all economic events, 7 days\n"
      "        calendar econ high                # only high-impact events\n"
      "        calendar econ medium             # only medium-impact events\n"
      "        calendar econ low                # only low-impact events\n"
      "        calendar econ high 2026-05-01    # high-impact, single day\n"
      "        calendar econ high 2026-05-01 2026-05-10  # high-impact, date range\n"
      "        calendar earnings                # all earnings, 7 days\n"
      "        calendar earnings GOOGL           # GOOGL earnings only\n"
      "        calendar ipo                      # IPO calendar\n"
      "        calendar 2026-05-01              # single day (auto-detected as date)\n"
      "        calendar 2026-05-01 2026-05-10  # date range (auto-detected)\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override {
    return {
        velk::DArg("mode", {.desc = "trading (default) | econ | earnings | ipo", .default_ = velk::Value("trading")}),
        velk::DArg("symbol", {.desc = "Stock symbol (earnings only)", .default_ = velk::Value("")}),
        velk::DArg("from_", {.desc = "Start date YYYY-MM-DD", .default_ = velk::Value("")}),
        velk::DArg("to_", {.desc = "End date YYYY-MM-DD", .default_ = velk::Value("")}),
    };
  }
  velk::Awaitable<velk::Value> run() override;

  // The three event modes, each one Finnhub request.
  static velk::Awaitable<velk::Value> econ(std::string from, std::string to, std::optional<std::string> impact);
  static velk::Awaitable<velk::Value> earnings(std::string from, std::string to, std::optional<std::string> symbol);
  static velk::Awaitable<velk::Value> ipo(std::string from, std::string to);
  // What a mode makes of the decoded answer (a pure function of it: a large
  // answer is decoded and shaped on a worker).
  using Shape = std::function<velk::Value(velk::Value)>;
  // One GET of <base>/<endpoint>; the decoded answer, shaped when `shape` is
  // given, or an {"error": ...} map.
  static velk::Awaitable<velk::Value> fetchFinnhub(std::string endpoint, velk::http::Fields params, Shape shape = {});
};

}  // namespace cmds
