// Command: math
//
// Category: Utilities
#pragma once

#include <cstddef>
#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpCalculator : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpCalculator";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.math";
  static constexpr std::string_view kHelp =
      "Evaluate a mathematical expression using prefix notation.\n\n"
      "    Usage:\n"
      "        math <expression>\n\n"
      "    Arguments:\n"
      "        * expression: Mathematical expression in prefix notation\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - command: The expression evaluated\n"
      "            - result: The calculated result\n"
      "            - success: Whether calculation succeeded\n\n"
      "    Examples:\n"
      "        # Simple calculation\n"
      "        math (/ 100 3)\n\n"
      "        # Using variables\n"
      "        math (* AAPL 10)\n\n"
      "        # Complex expression\n"
      "        math (grow :AF 300)\n"
      "    ";

  // The most terms (numbers, names, operators) one expression may hold: its
  // calculation runs on the loop, some half a microsecond a term.
  static constexpr size_t kMostTerms = 10'000;

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("*parts", {.desc = "Calculator input"})}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
