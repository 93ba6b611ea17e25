// Command: sched-add, sadd
//
// Category: Schedule Management
#pragma once

#include <string>
#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpScheduleEvent : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpScheduleEvent";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.schedule.sched_add";
  static constexpr std::string_view kHelp =
      "Schedule a command to execute at a specific date+time.\n\n"
      "    Usage:\n"
      "        sched-add <name> <datetime> <command>\n\n"
      "    Arguments:\n"
      "        * name: Unique name for this scheduled event\n"
      "        * datetime: Date and time for execution (Eastern Time)\n"
      "        * command: The zent command to run at the scheduled time\n\n"
      "    Returns:\n"
      "        False if name already exists or time is in the past\n\n"
      "    Examples:\n"
      "        # Schedule a buy for tomorrow\n"
      "        sched-add mybuy \"tomorrow 9:30\" \"buy AAPL 100 AF\"\n\n"
      "        # Schedule at specific datetime\n"
      "        sched-add sellall \"2025-04-15 16:00\" \"evict SPXW* -1 0\"\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
