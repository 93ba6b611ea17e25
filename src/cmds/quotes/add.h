// Command: add
//
// Category: Live Market Quotes
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

// Declares a command that puts live quotes on the display, taking its words through argmap() and
// doing its work in the awaitable run(), with construction inherited unchanged from IOp.
class IOpQuotesAdd : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuotesAdd";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.add";
  // The spread example is quoted because spaces otherwise separate symbols: unquoted, its six
  // words would read like six entries.
  static constexpr std::string_view kHelp =
      "Add live quotes to the display for real-time monitoring.\n\n"
      "    Usage:\n"
      "        add <symbol...>\n\n"
      "    Arguments:\n"
      "        * symbol: One or more symbols to add (supports wildcards and spread syntax)\n\n"
      "    Examples:\n"
      "        # Add single quote\n"
      "        add AAPL\n\n"
      "        # Add multiple quotes\n"
      "        add AAPL MSFT NVDA\n\n"
      "        # Add option chain\n"
      "        add SPY240412C00500000\n\n"
      "        # Add spread\n"
      "        add \"bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000\"\n"
      "    ";

  using IOp::IOp;
  // Const, so describing the arguments cannot alter the command object.
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
