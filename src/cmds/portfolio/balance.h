// Command: balance
//
// Category: Portfolio
//
// The account values the session keeps (the broker's account summary and the
// account's profit and loss), all of them or those whose names start with
// the given words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace cmds {

class IOpBalance : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpBalance";
  static constexpr std::string_view kModule = "korvane.cmds.portfolio.balance";
  static constexpr std::string_view kHelp =
      "Display account balance summary with available funds and buying power.\n"
      "\n"
      "    Usage:\n"
      "        balance [field...]\n"
      "\n"
      "    Arguments:\n"
      "        * field: Specific balance fields to display (optional). Partial match supported.\n"
      "\n"
      "    Returns:\n"
      "        Balance summary displayed in table format.\n"
      "\n"
      "    Examples:\n"
      "        # Show full balance\n"
      "        balance\n"
      "\n"
      "        # Show specific field\n"
      "        balance AvailableFunds\n"
      "\n"
      "        # Show multiple fields\n"
      "        balance AvailableFunds BuyingPower\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The entries of `summary` whose lower-cased name starts with any lower-cased
// word, in the summary's order, each once.
velk::Map selectBalanceFields(const velk::Map& summary, const std::vector<std::string>& words);

}  // namespace cmds
