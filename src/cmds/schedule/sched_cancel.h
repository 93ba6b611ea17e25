// Command: sched-cancel, scancel
//
// Category: Schedule Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpScheduleEventCancel : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpScheduleEventCancel";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.schedule.sched_cancel";
  static constexpr std::string_view kHelp =
      "Cancel a scheduled event by name.\n\n"
      "    Usage:\n"
      "        sched-cancel <name>\n\n"
      "    Arguments:\n"
      "        * name: Name of the scheduled event to cancel\n\n"
      "    Returns:\n"
      "        False if event not found\n\n"
      "    Examples:\n"
      "        # Cancel a scheduled event\n"
      "        sched-cancel mybuy\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override {
    return {velk::DArg("name", {.desc = "Name of event to cancel"})};
  }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
