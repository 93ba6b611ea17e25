// Command: reporter
//
// Category: Utilities
//
// A recurring, log-only market signal: one background task per symbol that
// logs the symbol's last, bid and ask every 90 seconds, 1000 times, each
// report followed by a suggestion drawn from the VIX level.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cmds/base.h"

namespace app {
class ITicker;
}

namespace cmds {

class IOpMarketReporter : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpMarketReporter";
  static constexpr std::string_view kModule = "korvane.cmds.utilities.reporter";
  static constexpr std::string_view kHelp =
      "Generate periodic market strength report using internal data.\n"
      "\n"
      "    Usage:\n"
      "        reporter [symbol ...]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: One or more symbols to enable periodic reporting for\n"
      "\n"
      "    Returns:\n"
      "        None (creates recurring background tasks)\n"
      "\n"
      "    Examples:\n"
      "        # Enable reporting for symbols\n"
      "        reporter AAPL MSFT\n"
      "\n"
      "        # Report on multiple indices\n"
      "        reporter /ES /NQ /RTY\n"
      "    ";

  static constexpr std::string_view kVixSymbol = "I:VIX";
  static constexpr std::string_view kTaskPrefix = "market direction reporter for ";
  static constexpr double kVixLow = 15;
  static constexpr double kVixHigh = 25;

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The suggestion for a VIX last price (NaN compares false both ways).
std::string_view vixSuggestion(double vixLast);

// One report on `quote` (none when the symbol had no live quote) against the
// VIX quote: a REPORT line and a VIX line, or one "[REPORT ERROR] " line. It
// never fails.
void reportOnce(const app::ITicker* quote, const app::ITicker& vix);

// The work of one reporting task: each call gives a fresh run of reportOnce
// over the two records, which stay alive as long as the task holds them.
velk::BGFactory makeReport(std::shared_ptr<app::ITicker> quote, std::shared_ptr<app::ITicker> vix);

}  // namespace cmds
