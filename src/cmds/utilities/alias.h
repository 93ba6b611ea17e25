// Command: alias
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpAlias : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpAlias";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.alias";
  static constexpr std::string_view kHelp =
      "Execute or list command aliases.\n\n"
      "    Usage:\n"
      "        alias [name]\n\n"
      "    Arguments:\n"
      "        * name: Optional alias name to execute. If not provided, lists all aliases.\n\n"
      "    Returns:\n"
      "        If no name provided:\n"
      "            - aliases: Dictionary of available aliases\n"
      "            - action: \"list\"\n"
      "        If name provided and found:\n"
      "            - alias: The alias name\n"
      "            - commands: Commands to execute\n"
      "            - results: Results from executing the commands\n"
      "            - action: \"execute\"\n"
      "        If name not found:\n"
      "            - error: Error message\n"
      "            - available_aliases: List of valid alias names\n"
      "            - action: \"error\"\n\n"
      "    Examples:\n"
      "        # List all aliases\n"
      "        alias\n\n"
      "        # Execute an alias\n"
      "        alias buy-spx\n\n"
      "        # Execute another alias\n"
      "        alias evict\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override {
    return {velk::DArg("cmd", {.default_ = velk::Value("")}), velk::DArg("*args", {.default_ = velk::List{}})};
  }
  velk::Awaitable<velk::Value> run() override;

  // The alias table, afresh: name -> {"async": [command lines]}.
  static velk::Map aliases();
};

// Runs each line as one command ("name rest of words"), all together, and
// answers their results in line order: a command's value when it ran, null
// when it did not (unknown name, refused arguments). The first error raised
// ends the wait and is raised; the other lines run on to their end.
velk::Awaitable<velk::List> runLinesTogether(IOp* op, std::vector<std::pair<std::string, std::string>> lines);

}  // namespace cmds
