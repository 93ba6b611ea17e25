// Command: set
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

// Lists, reads, writes or deletes session settings, the case being chosen by which arguments are
// given and whether the value is empty. Each reply is a map whose `action` entry names the case,
// and the other entries differ with it, so a caller should look at `action` first.
class IOpSetEnvironment : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpSetEnvironment";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.set";
  static constexpr std::string_view kHelp =
      "Read or write a global environment setting for the current session.\n\n"
      "    Usage:\n"
      "        set [key] [value]\n\n"
      "    Arguments:\n"
      "        * key: Setting key name. If empty, lists all settings.\n"
      "        * value: New value for the key. If empty string, deletes the key.\n\n"
      "    Returns:\n"
      "        If no arguments:\n"
      "            - settings: All current settings as key-value pairs\n"
      "            - action: \"list\"\n"
      "        If key only:\n"
      "            - key: The requested key\n"
      "            - value: Current value\n"
      "            - action: \"get\"\n"
      "        If key and empty value:\n"
      "            - key: The key being deleted\n"
      "            - previous_value: Value before deletion\n"
      "            - action: \"delete\"\n"
      "        If key and value:\n"
      "            - key: The key being set\n"
      "            - value: New value\n"
      "            - previous_value: Previous value (if any)\n"
      "            - action: \"set\"\n\n"
      "    Examples:\n"
      "        # List all settings\n"
      "        set\n\n"
      "        # Get a specific setting\n"
      "        set BP3\n\n"
      "        # Set a setting\n"
      "        set MYKEY myvalue\n\n"
      "        # Delete a setting\n"
      "        set MYKEY \"\"\n"
      "    ";

  using IOp::IOp;
  // These names are the keys run() passes to get(), so a rename must be made in both places; the
  // star is not part of the name.
  std::vector<velk::DArg> argmap() const override;
  // Each case, listing and reading included, goes through the session's updateGlobalStateVariable
  // before the reply is built.
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
