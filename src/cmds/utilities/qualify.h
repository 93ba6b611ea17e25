// Command: qualify
//
// Category: Utilities
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpQualify : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQualify";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.qualify";
  static constexpr std::string_view kHelp =
      "Qualify contracts in the cache for future usage.\n\n"
      "    Usage:\n"
      "        qualify <symbol> [symbol ...]\n\n"
      "    Arguments:\n"
      "        * symbol: One or more symbols to qualify\n\n"
      "    Returns:\n"
      "        List of qualified contracts\n\n"
      "    Examples:\n"
      "        # Qualify a single symbol\n"
      "        qualify AAPL\n\n"
      "        # Qualify multiple symbols\n"
      "        qualify AAPL MSFT NVDA\n\n"
      "        # Qualify futures contracts\n"
      "        qualify /ES /NQ\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
