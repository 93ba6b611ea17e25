// Command: qrestore
//
// Category: Quote Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpQuoteRestore : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteRestore";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qrestore";
  static constexpr std::string_view kHelp =
      "Restore quotes from a saved group.\n\n"
      "    Usage:\n"
      "        qrestore <group>\n\n"
      "    Arguments:\n"
      "        * group: Quote group name to restore\n\n"
      "    Returns:\n"
      "        True if quotes restored, False otherwise.\n\n"
      "    Examples:\n"
      "        qrestore mygroup\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("group")}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
