// Command: scale
//
// Category: Order Management
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace cmds {

class IOpScaleOrder : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpScaleOrder";
  static constexpr std::string_view kModule = "korvane.cmds.orders.scale";
  static constexpr std::string_view kHelp =
      "Scale-in order entry with price stepping in tick increments until quantity filled.\n\n"
      "    Usage:\n"
      "        scale <order_command>\n\n"
      "    Arguments:\n"
      "        * order_command: Order command in Order Lang format (same as buy command)\n\n"
      "    Examples:\n"
      "        # Scale in with market order\n"
      "        scale AAPL 100 MKT\n\n"
      "        # Scale in with limit order\n"
      "        scale AAPL 100 LMT @ 150.00\n"
      "    ";

  using IOp::IOp;

  std::vector<std::string> cmd;
  std::optional<std::string> symbol;

  std::vector<velk::DArg> argmap() const override;
  // Starts the scale-in automation of the request as a background task and
  // returns at once (null); a refused request (a short target, a limit price:
  // the automation buys at the live price) is an {"error": ...} result.
  velk::Awaitable<velk::Value> run() override;
};

// The words joined as the request language reads them: a word holding a
// blank is wrapped in single quotes.
std::string scaleRequestText(const std::vector<std::string>& words);

}  // namespace cmds
