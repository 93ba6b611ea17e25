// Command: expand
//
// Category: Utilities
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmds/base.h"

namespace cmds {

class IOpExpand : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpExpand";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.expand";
  static constexpr std::string_view kHelp =
      "Schedule multiple commands to run based on expansion of all inputs.\n\n"
      "    Usage:\n"
      "        expand <command> [parts...]\n\n"
      "    Arguments:\n"
      "        * command: Command to expand and execute\n"
      "        * parts: Arguments with brace expansion support\n\n"
      "    Returns:\n"
      "        List of results from all executed commands\n\n"
      "    Examples:\n"
      "        # Buy for multiple symbols\n"
      "        expand buy {AAPL,MSFT} $10_000 AF\n\n"
      "        # Multiple price points and algos\n"
      "        expand buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM}\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override {
    return {velk::DArg("*parts", {.desc = "Command to expand then execute all combinations thereof"})};
  }
  velk::Awaitable<velk::Value> run() override;
};

// Every combination of the words' brace expansions, the first word varying
// slowest, as (command, argument text). velk::ExpandError when a word does
// not expand or when the combinations would number more than
// velk::kExpandLimit; std::out_of_range for no words.
std::vector<std::pair<std::string, std::string>> expandedCommands(const std::vector<std::string>& words);

}  // namespace cmds
