// Command: reconnect
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpReconnect : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpReconnect";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.reconnect";
  static constexpr std::string_view kHelp =
      "Run a full gateway reconnect cycle.\n\n"
      "    Usage:\n"
      "        reconnect [stop]\n\n"
      "    Arguments:\n"
      "        * stop: Optional flag to disconnect without reconnecting\n\n"
      "    Returns:\n"
      "        None (disconnects/reconnects the IB gateway)\n\n"
      "    Examples:\n"
      "        # Reconnect to gateway\n"
      "        reconnect\n\n"
      "        # Disconnect without reconnecting\n"
      "        reconnect stop\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
