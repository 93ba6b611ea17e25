// Command: unset
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

// Deletes one session setting through the same session call as `set`, but returns an empty value
// where `set` would report the previous one.
class IOpUnSetEnvironment : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpUnSetEnvironment";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.unset";
  static constexpr std::string_view kHelp =
      "Remove an environment variable.\n\n"
      "    Usage:\n"
      "        unset <key>\n\n"
      "    Arguments:\n"
      "        * key: The environment variable key to remove.\n\n"
      "    Returns:\n"
      "        None (operates on state directly)\n\n"
      "    Examples:\n"
      "        # Remove a variable\n"
      "        unset MYKEY\n"
      "    ";

  using IOp::IOp;
  // The empty default lets a bare `unset` reach run(), which then makes the same update call as a
  // bare `set` and returns no listing.
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("key", {.default_ = velk::Value("")})}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
