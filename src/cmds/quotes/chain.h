// Command: chain
//
// Category: Live Market Quotes
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/contracts/contracts_chains.h"
#include "cmds/base.h"
#include "velk/clock.h"

namespace cmds {

class IOpOptionChain : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOptionChain";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.chain";
  static constexpr std::string_view kHelp =
      "Print option chain for a symbol showing all strikes and expirations.\n\n"
      "    Usage:\n"
      "        chain <symbol> [expiration]\n\n"
      "    Arguments:\n"
      "        symbol: Underlying symbol to show option chain\n"
      "        expiration: (optional) Specific expiration date (e.g., 04-17, 20260417)\n\n"
      "    Examples:\n"
      "        # Show AAPL option chain for all expirations\n"
      "        chain AAPL\n\n"
      "        # Show AAPL option chain for specific expiration\n"
      "        chain AAPL 04-17\n"
      "    ";
  static constexpr std::string_view kUsage = "Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)";
  // The longest a fetch of one chain may take, in seconds.
  static constexpr double kFetchLimit = 180.0;

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // Where stock chains come from when the options-data service is
  // configured (Tradier unless replaced, as tests do).
  static app::ExpirationSource& expirationSource();
};

// The expiration date (YYYYMMDD) an expiration word narrows a chain to, with
// its "-" removed: "MMDD" in the year yearForMonthDay gives it at `now`,
// "YYMMDD" in this century, "YYYYMMDD" as it is; nothing for any other word.
std::optional<std::string> chainExpirationFilter(std::string_view word, velk::WallTime now = velk::wallNow());

// Seconds from `now` until a chain fetched then expires from the cache:
// 17:00 US/Eastern on the tenth calendar day after, the seconds of the
// minute kept.
double chainExpireSeconds(velk::WallTime now = velk::wallNow());

}  // namespace cmds
