// Command: alert
//
// Category: Utilities
#pragma once

#include <string>
#include <string_view>

#include "app/quotes/levels.h"
#include "cmds/base.h"

namespace cmds {

class IOpAlert : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpAlert";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.alert";
  static constexpr std::string_view kHelp =
      "Configure alert settings for crossovers and level breaches.\n\n"
      "    Usage:\n"
      "        alert <symbol> <setup> [data ...]\n\n"
      "    Arguments:\n"
      "        * symbol: Symbol to configure alerts for\n"
      "        * setup: How to configure ('on', 'off', 'show', etc.)\n"
      "        * data: Which field to edit (e.g., 'bar', 'last', 'bid', 'ask')\n\n"
      "    Returns:\n"
      "        None (operates on state directly)\n\n"
      "    Examples:\n"
      "        # Show current alert levels\n"
      "        alert SPY show\n\n"
      "        # Enable all alerts for a symbol\n"
      "        alert SPY on\n\n"
      "        # Disable all alerts\n"
      "        alert SPY off\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// A level set as the log shows it: its record name and every field,
// "LevelBreacher(duration=300, levels=[LevelLevels(...)], durationName='5 minutes', enabled=True)".
std::string levelSetText(const app::LevelBreacher& set);

}  // namespace cmds
