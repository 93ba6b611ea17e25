// Command: remove (alias rm)
//
// Category: Live Market Quotes
#pragma once

#include <string_view>

#include "app/contracts/helpers.h"
#include "cmds/base.h"
#include "velk/value.h"

namespace cmds {

class IOpQuotesRemove : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuotesRemove";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.remove";
  static constexpr std::string_view kHelp =
      "Remove live quotes from display.\n\n"
      "    Usage:\n"
      "        remove <symbol...>\n"
      "        rm <symbol...>\n\n"
      "    Arguments:\n"
      "        * symbol: One or more symbols to remove (supports wildcards and row IDs like :1)\n\n"
      "    Returns:\n"
      "        Quotes removed from display. No return value.\n\n"
      "    Examples:\n"
      "        # Remove single quote\n"
      "        remove AAPL\n"
      "        # Remove multiple quotes\n"
      "        remove AAPL MSFT\n"
      "        # Remove by row ID\n"
      "        rm :1\n"
      "        # Remove all matching using glob\n"
      "        remove AAPL*\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

 private:
  void unsubscribe(const tws::Contract& contract);
  // Removes a contract's key when it is live; a failure inside is dropped.
  void removeResolved(const tws::Contract& contract);
  velk::List removed_;
};

// A live quote key as a value: a text, or a spread's legs as tuples
// (ratio, action, conId).
velk::Value lookupKeyValue(const app::LookupKey& key);

}  // namespace cmds
