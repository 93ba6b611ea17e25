// Command: kline
//
// Category: Live Market Quotes
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "cmds/base.h"
#include "tws/bars.h"
#include "tws/contract.h"
#include "velk/frame.h"

namespace cmds {

class IOpKline : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpKline";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.quotes.kline";
  static constexpr std::string_view kHelp =
      "Fetch candlestick / OHLCV data via IBKR.\n"
      "\n"
      "    Modes:\n"
      "      kline <symbol> [period] [count] [adj]           # Latest N candles\n"
      "      kline <symbol> <start> [end] [period] [adj]     # History by date range\n"
      "      kline <symbol> intraday                          # Today's per-minute curve\n"
      "\n"
      "    Periods: 1m, 5m, 15m, 30m, 1h, day, week, month, year\n"
      "    Aliases: minute, hour, d, w, m, y, 1d, 1mo\n"
      "    Count:  number of bars (default: 100)\n"
      "    Adj:    adj (or forward) for split+dividend adjusted price (ADJUSTED_LAST)\n"
      "            omitted = TRADES (split-adjusted only)\n"
      "    Start / End: YYYY-MM-DD (end defaults to today)\n"
      "\n"
      "    Examples:\n"
      "      kline AAPL day 100\n"
      "      kline AAPL 5m 200 adj\n"
      "      kline AAPL 2025-01-01 day\n"
      "      kline AAPL 2025-01-01 2025-06-01 day\n"
      "      kline AAPL intraday\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

 private:
  velk::Awaitable<velk::Value> _kline(tws::Contract contract, std::vector<std::string> rest);
  velk::Awaitable<velk::Value> _history(tws::Contract contract, std::vector<std::string> rest);
  velk::Awaitable<velk::Value> _intraday(tws::Contract contract);
  std::string symbol_;
};

// Period word -> the broker's bar size, in table order.
const std::vector<std::pair<std::string_view, std::string_view>>& PERIOD_MAP();
// Seconds of one bar of a bar size; 86400 for one not in the table.
int64_t barSeconds(std::string_view barSize);
bool isAdjustWord(std::string_view word);  // "adj", "forward"

bool _is_date(std::string_view s);    // "today", "yesterday" or ####-##-##
bool _is_period(std::string_view s);  // a key of PERIOD_MAP
// "today" / "yesterday" from `today`, else an ISO date (a date-time's date);
// velk::InputError naming the word and the forms a date takes for a text
// naming no day.
date::year_month_day _parse_date(std::string_view s, date::year_month_day today);
// "N D" up to 365 days, else the years rounded up, "N Y"; velk::InputError
// naming the limit for more days than the rounding can count.
inline constexpr int64_t kMaxBackDays = std::numeric_limits<int64_t>::max() - 364;
std::string _calc_duration(int64_t back_days);

// Seconds a bar request waits for the broker: the KORVANE_BAR_TIMEOUT
// setting when it holds a number above 0 (tests shorten the wait), else
// `fallback`.
double barRequestTimeout(double fallback);
// What a bar request the broker did not answer within `seconds` answers:
// its silence is no statement that the bars do not exist.
std::string barTimeoutText(double seconds);

// The contract a request is made for: a future as its continuous series
// (a copy with secType CONTFUT), anything else unchanged.
tws::Contract klineContract(const tws::Contract& resolved);

// The bars as records, one map per bar: "date" as "YYYY-MM-DD" (daily and
// longer) or "YYYY-MM-DDTHH:MM:SS" (wall clock, no zone); a numeric column
// is integers when every value in it is whole, else floats.
velk::List barRecords(const std::vector<tws::BarData>& bars);
// The same as a table (the "date" column as text with a blank for the time).
velk::Frame barFrame(const std::vector<tws::BarData>& bars);

}  // namespace cmds
