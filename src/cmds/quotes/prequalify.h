// Command: prequalify
//
// Category: Live Market Quotes
#pragma once

#include <string>
#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPreQualify : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPreQualify";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.prequalify";
  static constexpr std::string_view kHelp =
      "Pre-qualify FOP contracts ahead of time for same-day expiration trading.\n\n"
      "    IBKR refuses to qualify valid FOP contracts on the day they expire, but we can cache them ahead of time.\n\n"
      "    Arguments:\n"
      "        * symbol: Underlying symbol\n\n"
      "    Returns:\n"
      "        Contracts pre-qualified and cached. No return value.\n\n"
      "    Examples:\n"
      "        prequalify AAPL\n\n"
      "        # Pre-qualify for 30 days\n"
      "        prequalify AAPL 30\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The strike part of an option name: the strike times 1000 to the nearest
// whole number, at least eight digits ("00152500" for 152.5).
std::string strikeCode(double strike);

}  // namespace cmds
