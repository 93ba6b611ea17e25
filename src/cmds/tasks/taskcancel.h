// Command: taskcancel
//
// Category: Task Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpTaskCancel : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpTaskCancel";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.tasks.taskcancel";
  static constexpr std::string_view kHelp =
      "Cancel one or more background tasks by ID.\n\n"
      "    Usage:\n"
      "        taskcancel <id> [id ...]\n\n"
      "    Arguments:\n"
      "        * id: One or more task IDs to cancel\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - cancelled: List of successfully cancelled task IDs\n"
      "            - failed: List of task IDs that failed to cancel\n\n"
      "    Examples:\n"
      "        # Cancel single task\n"
      "        taskcancel abc123\n\n"
      "        # Cancel multiple tasks\n"
      "        taskcancel abc123 def456\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("*ids")}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
