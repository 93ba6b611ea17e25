// Command: limit
//
// Category: Order Management
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace cmds {

class IOpOrderLimit : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOrderLimit";
  static constexpr std::string_view kModule = "korvane.cmds.orders.limit";
  static constexpr std::string_view kHelp =
      "Create a new buy or sell order using limit, market, or algorithmic order types.\n\n"
      "    Usage:\n"
      "        limit [symbol] [qty] [algo] [@price] [config...]\n\n"
      "    Arguments:\n"
      "        symbol: Symbol to trade (optional in interactive mode)\n"
      "        qty: Quantity to order (optional in interactive mode)\n"
      "        algo: Order algorithm (default LMT; e.g. LMT, MKT, AF)\n"
      "        @price: Limit price\n"
      "        config: Further order configuration words\n\n"
      "    Symbol and quantity are optional in interactive mode: side, instrument, price,\n"
      "    quantity and order type are asked for.\n\n"
      "    Returns:\n"
      "        The order result on success, None otherwise\n\n"
      "    Examples:\n"
      "        # Fully interactive\n"
      "        limit\n\n"
      "        # Limit order for 100 shares\n"
      "        limit AAPL 100 LMT @150.00\n\n"
      "        # Market order for 100 shares\n"
      "        limit AAPL 100 MKT\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The sides offered, in order.
const std::vector<std::string>& limitSides();

// The butterfly that locks the gains of a held option: from the held
// option's compact symbol (no blanks), whether the holding is short, and the
// ascending strikes of its expiration, the spread text
//   short: "buy 2 <l1> sell 1 <l2>"    long: "sell 2 <h1> buy 1 <h2>"
// over the five listed strikes l2 < l1 < held < h1 < h2. velk::ValueError
// when fewer than two strikes lie on a side of the held one, or when the
// held strike is not listed ("Didn't find strike in chain? ...").
std::string butterflySpreadText(const std::string& held, bool isShort, const std::vector<double>& strikes);

}  // namespace cmds
