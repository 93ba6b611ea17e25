// Command: qadd
//
// Category: Quote Management
#pragma once

#include <string_view>

#include "cmds/base.h"
#include "cmds/symbol_bound.h"

namespace cmds {

class IOpQuoteAppend : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteAppend";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qadd";
  static constexpr std::string_view kHelp =
      "Add symbols to a quote group.\n\n"
      "    Usage:\n"
      "        qadd <group> <symbol...>\n\n"
      "    Arguments:\n"
      "        * group: Quote group name\n"
      "        * symbol: One or more symbols to add to the group\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - added: List of successfully added symbols\n"
      "            - failed: List of symbols that failed\n\n"
      "    Examples:\n"
      "        # Add symbols to a group\n"
      "        qadd mygroup AAPL MSFT\n\n"
      "        # Create new group and add symbols\n"
      "        qadd newgroup SPY\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("group"), velk::DArg("*symbols", {.convert = boundedSymbolWordsArg})}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
