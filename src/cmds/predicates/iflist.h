// Command: iflist
//
// Category: Predicate Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPredicateList : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPredicateList";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.predicates.iflist";
  static constexpr std::string_view kHelp =
      "List all actively running predicates with their runtime IDs.\n\n"
      "    Usage:\n"
      "        iflist [pid ...]\n\n"
      "    Arguments:\n"
      "        * pid: Optional predicate IDs to list details for\n\n"
      "    Examples:\n"
      "        # List all predicates\n"
      "        iflist\n\n"
      "        # List specific predicate\n"
      "        iflist 1 2 3\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
