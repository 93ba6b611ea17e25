// Command: sched-list, slist
//
// Category: Schedule Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpScheduleEventList : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpScheduleEventList";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.schedule.sched_list";
  static constexpr std::string_view kHelp =
      "List all scheduled events.\n\n"
      "    Usage:\n"
      "        sched-list\n\n"
      "    Arguments:\n"
      "        None\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - events: List of scheduled event names\n"
      "            - count: Number of scheduled events\n\n"
      "    Examples:\n"
      "        # List all scheduled events\n"
      "        sched-list\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
