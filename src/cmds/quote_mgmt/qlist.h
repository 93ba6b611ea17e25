// Command: qlist
//
// Category: Quote Management
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "tws/contract.h"

namespace cmds {

class IOpQuoteList : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteList";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qlist";
  static constexpr std::string_view kHelp =
      "Show current quote group names usable by other q* commands.\n\n"
      "    Usage:\n"
      "        qlist [group...]\n\n"
      "    Arguments:\n"
      "        * group: Filter to specific group names (optional)\n\n"
      "    Returns:\n"
      "        Quote group names displayed. No return value.\n\n"
      "    Examples:\n"
      "        # List all groups\n"
      "        qlist\n\n"
      "        # List specific groups\n"
      "        qlist mygroup\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The contracts of a snapshot record ({"contracts": [stored contracts]}), or
// none when the value is no such record or one of its contracts does not
// decode.
std::optional<std::vector<tws::Contract>> snapshotContracts(const velk::Value& record);

// The group names of the words, each once, in ascending code-point order.
std::vector<std::string> sortedNames(const velk::Value& words);

// Groups named by one request read or deleted in one turn of the loop: each
// is a look in the store (a delete, its own write of some 0.1 ms), and 20,000
// names held the loop a quarter of a second.
inline constexpr size_t kGroupsPerTurn = 100;

}  // namespace cmds
