// Command: dex
//
// Category: Technical Indicators
#pragma once

#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace cmds {

// The class carries no description of its own: the help shows its argument line.
class IOpDex : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpDex";
  static constexpr std::string_view kModule = "korvane.cmds.indicators.dex";
  static constexpr std::string_view kHelp = "";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
