// Command: tasklist
//
// Category: Task Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpTaskList : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpTaskList";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.tasks.tasklist";
  static constexpr std::string_view kHelp =
      "List all running background tasks.\n\n"
      "    Usage:\n"
      "        tasklist\n\n"
      "    Arguments:\n"
      "        None\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - tasks: List of tasks with name and id\n\n"
      "    Examples:\n"
      "        # List all tasks\n"
      "        tasklist\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
