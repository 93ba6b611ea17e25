// Command: qsave
//
// Category: Quote Management
#pragma once

#include <string_view>

#include "cmds/base.h"
#include "cmds/symbol_bound.h"

namespace cmds {

class IOpQuoteSave : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteSave";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qsave";
  static constexpr std::string_view kHelp =
      "Save current quotes to a named group for later restoration.\n\n"
      "    Usage:\n"
      "        qsave <group> [symbol...]\n\n"
      "    Arguments:\n"
      "        * group: Name for the quote group\n"
      "        * symbol: Specific symbols to save (optional, saves all if not specified)\n\n"
      "    Returns:\n"
      "        Quote group saved. No return value.\n\n"
      "    Examples:\n"
      "        # Save all current quotes\n"
      "        qsave mygroup\n\n"
      "        # Save specific symbols\n"
      "        qsave mygroup AAPL MSFT\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("group"), velk::DArg("*symbols", {.convert = boundedSymbolWordsArg})}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
