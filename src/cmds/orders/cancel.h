// Command: cancel
//
// Category: Order Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

// Declares the command that cancels waiting orders, chosen by order id, symbol glob, quote row or
// prompt. The class inherits its constructors from IOp and overrides two hooks: argmap() gives the
// argument descriptions and run() gives an awaitable answer. orderIdsArg stands outside the class
// as a free function, so it can be called without a command object.
class IOpOrderCancel : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOrderCancel";
  static constexpr std::string_view kModule = "korvane.cmds.orders.cancel";
  // Adjacent literals join into one string with nothing between them, so each line break must be
  // written as \n; a piece without one runs into the next.
  static constexpr std::string_view kHelp =
      "Cancel waiting orders via order IDs or interactive prompt.\n\n"
      "    Usage:\n"
      "        cancel [order_id... | glob_pattern... | safe]\n"
      "        cancel :N  (cancel order by quote row number)\n\n"
      "    Arguments:\n"
      "        * order_id: Specific order ID to cancel (optional)\n"
      "        * glob_pattern: Glob pattern to match symbol names (e.g., \"AAPL*\")\n"
      "        * safe: Only cancel parent orders, not attached child orders\n"
      "        * :N: Cancel order by quote row number N\n\n"
      "    Returns:\n"
      "        None. Orders are cancelled directly via IBKR API.\n\n"
      "    Examples:\n"
      "        # Cancel specific order\n"
      "        cancel 123\n\n"
      "        # Cancel all orders for AAPL\n"
      "        cancel AAPL*\n\n"
      "        # Cancel all parent orders (safe mode)\n"
      "        cancel safe\n\n"
      "        # Interactive cancel (no args)\n"
      "        cancel\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The words as order ids (digit words) and texts, each once, in first-seen
// order. velk::ValueError for a digit word beyond 64 bits.
velk::Value orderIdsArg(const velk::Value& words);

}  // namespace cmds
