// Command: details
//
// Category: Utilities
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmds/base.h"
#include "tws/contract.h"

namespace cmds {

class IOpDetails : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpDetails";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.details";
  static constexpr std::string_view kHelp =
      "Show the IBKR contract market details for a symbol.\n\n"
      "    Usage:\n"
      "        details <symbol> [symbol ...]\n\n"
      "    Arguments:\n"
      "        * symbol: One or more symbols to check for contract details.\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - details: List of contract detail results, each containing:\n"
      "                - symbol: Contract local symbol\n"
      "                - conId: Contract ID\n"
      "                - secType: Security type\n"
      "                - exchange: Primary exchange\n"
      "                - validExchanges: List of valid exchanges\n"
      "                - marketRuleIds: Market rule IDs for price increments\n"
      "                - contract: Contract details (symbol, multiplier, strike, expiry, right)\n"
      "                - tradingSessions: Trading session times\n"
      "                - exchangeRules: Mapping of rule IDs to exchanges\n"
      "            - count: Number of contracts processed\n\n"
      "    Examples:\n"
      "        # Get details for a single symbol\n"
      "        details AAPL\n\n"
      "        # Get details for multiple symbols\n"
      "        details AAPL MSFT NVDA\n\n"
      "        # Get details for futures\n"
      "        details /ES /NQ\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// A market rule: the broker's price increments, lowest edge first.
using PriceLadder = std::vector<tws::PriceIncrement>;
// Exchanges grouped by the ladder their rule gives, ladders in the order they
// first appear; rules with equal increments share one group.
using LadderGroups = std::vector<std::pair<PriceLadder, std::vector<std::string>>>;

// Python's str.split(","): every piece, empty ones too ("" gives one piece).
std::vector<std::string> splitCommas(std::string_view text);

// The rule id of every exchange of a details record, in order, repeats kept;
// std::invalid_argument for an empty text or a piece that is no integer.
std::vector<int> ruleIdsOf(std::string_view marketRuleIds);

// Exchanges paired with rule ids by position (up to the shorter list; a
// repeated exchange keeps its first place and takes its later id), grouped
// by ladder. std::invalid_argument when a rule is missing from `rules` or
// came back empty (the broker did not answer for it).
LadderGroups groupExchangesByLadder(const std::vector<std::string>& exchanges, const std::vector<int>& ruleIds,
                                    const std::map<int, PriceLadder>& rules);

// The key of a ladder in the result: "(PriceIncrement(lowEdge=0.0, increment=0.25),)".
std::string ladderText(const PriceLadder& ladder);

}  // namespace cmds
