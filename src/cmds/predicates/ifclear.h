// Command: ifclear
//
// Category: Predicate Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPredicateClearAll : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPredicateClearAll";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.predicates.ifclear";
  static constexpr std::string_view kHelp =
      "Delete all predicates or clear active predicates.\n\n"
      "    Usage:\n"
      "        ifclear [everything]\n\n"
      "    Arguments:\n"
      "        * everything: If 'everything', delete ALL cached predicates\n\n"
      "    Returns:\n"
      "        None (clears predicates from runtime)\n\n"
      "    Examples:\n"
      "        # Clear only active predicates\n"
      "        ifclear\n\n"
      "        # Clear everything\n"
      "        ifclear everything\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
