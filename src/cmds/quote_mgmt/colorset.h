// Command: colorset
//
// Category: Quote Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpColors : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpColors";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.colorset";
  static constexpr std::string_view kHelp =
      "Set the color scheme for quotes display.\n\n"
      "    Usage:\n"
      "        colorset <style>\n\n"
      "    Arguments:\n"
      "        * style: Color scheme name or style identifier\n\n"
      "    Returns:\n"
      "        Color scheme set. No return value.\n\n"
      "    Examples:\n"
      "        colorset dark\n"
      "        colorset light\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("style")}; }
  velk::Awaitable<velk::Value> run() override;
};

// ("colors", "client-" + the client id in decimal).
velk::Value colorsKey(int64_t clientId);

}  // namespace cmds
