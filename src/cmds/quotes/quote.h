// Command: quote
//
// Category: Live Market Quotes
#pragma once

#include <string_view>

#include "cmds/base.h"
#include "cmds/symbol_bound.h"

namespace cmds {

class IOpQQuote : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQQuote";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.quote";
  static constexpr std::string_view kHelp =
      "Quote: Run a temporary quote request and print results.\n\n"
      "    Usage:\n"
      "        quote <symbol...>\n\n"
      "    Arguments:\n"
      "        * symbol: One or more symbols to quote\n\n"
      "    Returns:\n"
      "        Quote results printed to console. No return value.\n\n"
      "    Examples:\n"
      "        # Quick quote\n"
      "        quote AAPL\n"
      "        # Multiple symbols\n"
      "        quote AAPL MSFT NVDA\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("*symbols", {.convert = boundedSymbolWordsArg})}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
