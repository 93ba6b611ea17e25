// Command: qloadsnapshot
//
// Category: Quote Management
#pragma once

#include <optional>
#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpQuoteLoadSnapshot : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteLoadSnapshot";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qloadsnapshot";
  static constexpr std::string_view kHelp =
      "Load snapshot from another client.\n\n"
      "    Usage:\n"
      "        qloadsnapshot [client_id]\n\n"
      "    Arguments:\n"
      "        * client_id: Client ID to load snapshot from (optional, defaults to current client)\n\n"
      "    Returns:\n"
      "        Snapshot loaded. No return value.\n\n"
      "    Examples:\n"
      "        qloadsnapshot\n"
      "        qloadsnapshot 2\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// A client id word as a decimal integer (blanks around it and a sign
// allowed); none for anything else.
std::optional<int64_t> clientIdWord(std::string_view word);

}  // namespace cmds
