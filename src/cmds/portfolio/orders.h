// Command: orders
//
// Category: Portfolio
//
// The account's open orders as this session's broker client sees them: one
// row per order with its contract, prices, quantities and the money it takes
// in or pays out at its price, a "Total" row, and each order's event log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "tws/objects.h"

namespace cmds {

class IOpOrders : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOrders";
  static constexpr std::string_view kModule = "korvane.cmds.portfolio.orders";
  static constexpr std::string_view kHelp =
      "Show all currently active orders with status and fills.\n"
      "\n"
      "    Usage:\n"
      "        orders [symbol...]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.\n"
      "\n"
      "    Returns:\n"
      "        Active orders displayed in table format.\n"
      "\n"
      "    Examples:\n"
      "        # Show all active orders\n"
      "        orders\n"
      "\n"
      "        # Show orders for specific symbol\n"
      "        orders AAPL\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// One spread leg read from its OCC local symbol ("AAPL  240119C00190000"):
// right, expiration "YYYY-MM-DD" and strike. Nothing when the words after the
// root are not an OCC option code.
struct OccLeg {
  std::string right;
  std::string date;
  double strike = 0;
};
std::optional<OccLeg> decodeOccLeg(std::string_view localSymbol);

// The money an order takes in ("lreturn") and pays out ("lcost") at its
// price. `multiplier` is the contract's (a spread's average leg multiplier).
// Throws std::runtime_error for an action neither BUY nor SELL.
struct OrderValue {
  double lreturn = 0;
  double lcost = 0;
};
OrderValue orderValue(const tws::Order& order, double multiplier);

}  // namespace cmds
