// Command: meta
//
// Category: Utilities
#pragma once

#include <string>
#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpMeta : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpMeta";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.meta";
  static constexpr std::string_view kHelp =
      "Show internal command system state and debug information.\n\n"
      "    Usage:\n"
      "        meta [mode]\n\n"
      "    Arguments:\n"
      "        * mode: Display mode ('summary', 'detail', 'files', 'stats', 'all')\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "        - mode: Current display mode\n"
      "        - commands: List of commands (summary/detail modes)\n"
      "        - files: Commands grouped by source file (files mode)\n"
      "        - statistics: System statistics (stats mode)\n\n"
      "    Examples:\n"
      "        # Show summary view\n"
      "        meta\n\n"
      "        # Show statistics only\n"
      "        meta stats\n\n"
      "        # Show detailed view\n"
      "        meta detail\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override {
    return {velk::DArg("mode", {.desc = "Display mode: 'summary' (default), 'detail', 'files', or 'stats'",
                                .default_ = velk::Value("summary")})};
  }
  velk::Awaitable<velk::Value> run() override;

  // The views, over a registration list and its catalogue.
  // Each logs its table unless `logged` is false.
  static velk::List show_command_listing(const std::vector<CommandClass>& registry, bool detailed = false,
                                         bool logged = true);
  static velk::List show_files_listing(const std::vector<CommandClass>& registry, bool logged = true);
  static velk::Map show_statistics(const std::vector<CommandClass>& registry, const velk::CommandMap& opMap,
                                   bool logged = true);
};

// The defining file relative to the working directory; "unknown" when it is
// not known or lies outside it.
std::string sourceFileText(const std::string& source);
// The help text's first line, trimmed, cut to 80 characters plus "...".
std::string descriptionText(std::string_view help);

}  // namespace cmds
