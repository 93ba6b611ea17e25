// Command: ifrm
//
// Category: Predicate Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPredicateDelete : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPredicateDelete";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.predicates.ifrm";
  static constexpr std::string_view kHelp =
      "Delete one or more predicates by their runtime ID.\n\n"
      "    Usage:\n"
      "        ifrm <pid> [pid ...]\n\n"
      "    Arguments:\n"
      "        * pid: One or more predicate IDs to delete\n\n"
      "    Returns:\n"
      "        None (removes predicates from runtime)\n\n"
      "    Examples:\n"
      "        # Delete single predicate\n"
      "        ifrm 1\n\n"
      "        # Delete multiple predicates\n"
      "        ifrm 1 2 3\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
