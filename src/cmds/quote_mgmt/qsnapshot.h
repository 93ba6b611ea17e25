// Command: qsnapshot
//
// Category: Quote Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpQuoteSaveClientSnapshot : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteSaveClientSnapshot";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qsnapshot";
  static constexpr std::string_view kHelp =
      "Save current live quote state to auto-reload on next startup.\n\n"
      "    Usage:\n"
      "        qsnapshot\n\n"
      "    Returns:\n"
      "        Quote state saved. No return value.\n\n"
      "    Examples:\n"
      "        qsnapshot\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
