// Command: ifthen
//
// Category: Predicate Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPredicateCreate : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPredicateCreate";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.predicates.ifthen";
  static constexpr std::string_view kHelp =
      "Create an if-then predicate that triggers a command on condition.\n\n"
      "    Usage:\n"
      "        ifthen <predicate_expression>\n\n"
      "    Arguments:\n"
      "        * predicate_expression: Predicate in format 'if SYMBOL CONDITION: COMMAND'\n\n"
      "    Returns:\n"
      "        None (creates running predicate that auto-executes)\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
