// Command: report
//
// Category: Portfolio
//
// What the order manager recorded of the positions this service traded:
// each group of positions traded together with its legs, trades and ages,
// the order texts to open, close, add to or exit it at a stop distance, and
// a summary table of all groups with live prices.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace cmds {

class IOpOrderReport : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOrderReport";
  static constexpr std::string_view kModule = "korvane.cmds.portfolio.report";
  static constexpr std::string_view kHelp =
      "Show position details and trade history using OrderMgr logged records.\n"
      "\n"
      "    Usage:\n"
      "        report [symbols...] [stopPct]\n"
      "\n"
      "    Arguments:\n"
      "        * symbols: One or more symbols to filter by (optional)\n"
      "        * stopPct: Stop loss percentage (optional). Default: 10%\n"
      "\n"
      "    Returns:\n"
      "        Position report displayed in table format.\n"
      "\n"
      "    Examples:\n"
      "        # Show full position report\n"
      "        report\n"
      "\n"
      "        # Show with custom stop loss\n"
      "        report 10\n"
      "\n"
      "        # Filter by symbol\n"
      "        report NVDA\n"
      "\n"
      "        # Filter by multiple symbols\n"
      "        report NVDA TSLA\n"
      "\n"
      "        # Filter by symbol with custom stop loss\n"
      "        report NVDA 5\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("*symbols")}; }
  velk::Awaitable<velk::Value> run() override;
};

// A stop percent word: decimal or exponent notation with an optional sign
// ("5", "-7.5", "1e1"); nothing for any other word ("nan", "inf", "1_0").
std::optional<double> readStopPercent(std::string_view word);

}  // namespace cmds
