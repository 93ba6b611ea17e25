// Command: info
//
// Category: Live Market Quotes
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace app {
class ITicker;
}

namespace cmds {

class IOpInfo : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpInfo";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.info";
  static constexpr std::string_view kHelp =
      "Show the underlying IBKR contract details for a symbol.\n\n"
      "    Usage:\n"
      "        info <symbol...>\n\n"
      "    Arguments:\n"
      "        * symbols: One or more symbols to show details for\n\n"
      "    Examples:\n"
      "        # Show AAPL details\n"
      "        info AAPL\n\n"
      "        # Show AAPL and MSFT details\n"
      "        info AAPL MSFT\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// A ticker value counts as set when it holds a number other than zero.
bool infoValueSet(const std::optional<double>& v);
// A size counts as set when it is a finite number other than zero (a NaN or
// infinite size has no whole-number value to report).
bool infoSizeSet(const std::optional<double>& v);

// The live analytics of one quote, logged and added to its item: score
// tables, quote flow, per-lookback indicators, price statistics, bags, legs
// and the greeks tables.
void infoAnalyticsReport(velk::Map& item, const app::ITicker& iticker, int digits);

// The RSI line's suffix: overbought at 70 or more, oversold at 30 or less.
std::string rsiSuffix(double rsi);
// The groups - 1 cut points of the prices by the inclusive method
// (statistics.quantiles(method="inclusive")); at least two prices.
std::vector<double> inclusiveCutPoints(std::vector<double> prices, int groups);
// The cut points with `digits` places and thousands commas, "[X]" inserted
// before the first one that is not below `current`.
std::vector<std::string> rangeMarks(const std::vector<double>& cuts, double current, int digits);

}  // namespace cmds
