// Command: paper
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPaper : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPaper";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.paper";
  static constexpr std::string_view kHelp =
      "Run a paper trading simulation for buying/selling instruments.\n\n"
      "    Usage:\n"
      "        paper <symbol> <qty> [price]\n\n"
      "    Arguments:\n"
      "        * symbol: Symbol to simulate trading for\n"
      "        * qty: Quantity to trade (positive = buy, negative = sell)\n"
      "        * price: Optional price (uses live quote midpoint if not provided)\n\n"
      "    Returns:\n"
      "        Dictionary with profit/loss report for the symbol\n\n"
      "    Examples:\n"
      "        # Paper trade 100 shares at live price\n"
      "        paper AAPL 100\n\n"
      "        # Paper trade with specific price\n"
      "        paper AAPL 100 150.00\n\n"
      "        # Paper sell\n"
      "        paper AAPL -50\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
