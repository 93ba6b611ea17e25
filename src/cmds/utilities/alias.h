// Command: alias
//
// Category: Utilities
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What the lines of one expand or alias run answered.
struct LinesRun {
  // One entry per line, in line order: the command's value when it was done
  // (null included), {"error": reason} when it was refused (its arguments,
  // an unknown or ambiguous name, or a run that could not do what it was
  // asked); a result that is itself an error map stays as it is.
  velk::List results;
  size_t done = 0;
  size_t refused = 0;
  std::vector<std::string> firstRefusals;  // "line: reason" of the first few refused lines
  // Why the request's bounds stopped its lines (velk::LineBudget), empty
  // when they did not: the lines not started then were not run, and the
  // results are not the answer.
  std::string bounded;

  // The reason to answer when no line was done ("" when one was, or there
  // were no lines).
  std::string noneDone() const;
};

// Runs each line as one command ("name rest of words"), all of them
// concurrently, each started a loop turn after the one before it, and
// answers what each did in line order. The first error raised ends the wait
// and is raised; the other lines run on to their end. The lines, and those
// they run in turn, count toward the request's one bound of lines and of
// answer size.
velk::Awaitable<LinesRun> runLinesTogether(IOp* op, std::vector<std::pair<std::string, std::string>> lines);

}  // namespace cmds
