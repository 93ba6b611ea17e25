// Command: oadd
//
// Category: Live Market Quotes
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpQuotesAddFromOrderId : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuotesAddFromOrderId";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.oadd";
  static constexpr std::string_view kHelp =
      "Add symbols from active orders to the live quotes view.\n\n"
      "    Usage:\n"
      "        oadd [order_id...]\n\n"
      "    Arguments:\n"
      "        * order_id: Specific order IDs to add quotes for (optional)\n\n"
      "    Returns:\n"
      "        Quotes added to live display. No return value.\n\n"
      "    Examples:\n"
      "        # Add all order symbols\n"
      "        oadd\n\n"
      "        # Add specific order\n"
      "        oadd 123 456\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
