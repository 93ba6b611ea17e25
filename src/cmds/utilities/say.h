// Command: say
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

// Joins its argument words with single spaces and hands the phrase to the session's speech client
// in a background task, so run() returns an empty value without waiting for the speech.
class IOpSay : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpSay";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.say";
  static constexpr std::string_view kHelp =
      "Speak a custom phrase using text-to-speech.\n\n"
      "    Usage:\n"
      "        say <phrase>\n\n"
      "    Arguments:\n"
      "        * phrase: The text to speak\n\n"
      "    Returns:\n"
      "        None (creates background task for speech)\n\n"
      "    Examples:\n"
      "        # Speak a message\n"
      "        say Hello world\n\n"
      "        # Speak with scheduled events\n"
      "        say Position closed\n"
      "    ";

  using IOp::IOp;
  // The star marks a rest argument, which run() reads as a list under the plain name `what`.
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("*what")}; }
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
