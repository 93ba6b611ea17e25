// Command: rid
//
// Category: Connection
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpRID : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpRID";
  static constexpr std::string_view kModule = "korvane.cmds.connection.rid";
  static constexpr std::string_view kHelp =
      "Retrieve ib_insync request ID and server Next Request ID.\n\n"
      "    Usage:\n"
      "        rid\n\n"
      "    Arguments:\n"
      "        None\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - request_id: Current CLI request ID\n"
      "            - next_request_id: Server's next available request ID\n\n"
      "    Examples:\n"
      "        # Get request IDs\n"
      "        rid\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
