// Command: qdelete
//
// Category: Quote Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpQuoteGroupDelete : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteGroupDelete";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qdelete";
  static constexpr std::string_view kHelp =
      "Delete an entire quote group.\n\n"
      "    Usage:\n"
      "        qdelete <group...>\n\n"
      "    Arguments:\n"
      "        * group: One or more quote group names to delete\n\n"
      "    Returns:\n"
      "        Groups deleted. No return value.\n\n"
      "    Examples:\n"
      "        # Delete single group\n"
      "        qdelete mygroup\n\n"
      "        # Delete multiple groups\n"
      "        qdelete group1 group2\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override {
    return {velk::DArg("*groups", {.desc = "quote group names to delete."})};
  }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
