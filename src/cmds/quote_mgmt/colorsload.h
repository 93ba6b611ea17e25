// Command: colorsload
//
// Category: Quote Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpColorsLoad : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpColorsLoad";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.colorsload";
  static constexpr std::string_view kHelp =
      "Load color scheme from another client.\n\n"
      "    Usage:\n"
      "        colorsload [client_id]\n\n"
      "    Arguments:\n"
      "        * client_id: Client ID to load colors from (optional, defaults to current client)\n\n"
      "    Returns:\n"
      "        Color scheme loaded. No return value.\n\n"
      "    Examples:\n"
      "        colorsload\n"
      "        colorsload 2\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
