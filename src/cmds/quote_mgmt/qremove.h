// Command: qremove (alias qrm)
//
// Category: Quote Management
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace cmds {

class IOpQuoteRemove : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteRemove";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qremove";
  static constexpr std::string_view kHelp =
      "Remove symbols from a saved quote group.\n\n"
      "    Usage:\n"
      "        qremove <group> [symbol...]\n\n"
      "    Arguments:\n"
      "        * group: Quote group name\n"
      "        * symbol: Symbols to remove (optional, removes all if not specified)\n\n"
      "    Returns:\n"
      "        Symbols removed from group. No return value.\n\n"
      "    Examples:\n"
      "        # Remove all from group\n"
      "        qremove mygroup\n\n"
      "        # Remove specific symbol\n"
      "        qremove mygroup AAPL\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("group"), velk::DArg("*symbols")}; }
  velk::Awaitable<velk::Value> run() override;
};

// One matched member: its name and, for a contract with an id, that id.
struct Dropped {
  std::string name;
  std::optional<int64_t> conId;
  friend bool operator==(const Dropped&, const Dropped&) = default;
};

// What matching patterns against a record gives: the matched members, each
// once in order of first match, and the record to store back (none: leave
// the record as it is).
struct GroupEdit {
  std::vector<Dropped> dropped;
  std::optional<velk::Value> rewritten;
};
// Matches against the members of a stored record in each of its forms (a
// set or list of texts, a snapshot's contracts by their symbol); logs each
// match as "Dropping quote: ...".
GroupEdit matchGroupMembers(const velk::Value& record, const std::vector<std::string>& patterns);

}  // namespace cmds
