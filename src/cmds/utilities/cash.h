// Command: cash
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

// Prints available funds and net liquidation value at factors 1, 2 and 4, each with and without a
// division by 1.1, and returns the same figures unformatted in a nested map. It takes no arguments
// and only reads the session's account values.
class IOpCash : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpCash";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.cash";
  static constexpr std::string_view kHelp =
      "Display cash and buying power projections.\n\n"
      "    Usage:\n"
      "        cash\n\n"
      "    Arguments:\n"
      "        None\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - available_funds: Current available funds\n"
      "            - net_liquidation: Net liquidation value\n"
      "            - cash: Available cash at different margin levels\n"
      "            - net: Net values at different margin levels\n\n"
      "    Examples:\n"
      "        # Show cash projections\n"
      "        cash\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {}; }
  // A missing AvailableFunds or NetLiquidation entry raises a KeyError before anything is printed.
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
