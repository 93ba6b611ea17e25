// Command: positions (alias ls)
//
// Category: Portfolio
//
// Every position of the broker portfolio as one row: quantity, costs and
// prices, the open orders that would close it with their value and profit,
// profit and loss, and greeks scaled to the position; a "Total" row; and the
// option positions of one symbol and expiration shown as potential spreads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "velk/frame.h"

namespace cmds {

class IOpPositions : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPositions";
  static constexpr std::string_view kModule = "korvane.cmds.portfolio.positions";
  static constexpr std::string_view kHelp =
      "Display a datatable of all positions with P&L and Greeks.\n"
      "\n"
      "    Usage:\n"
      "        positions [symbol...]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.\n"
      "\n"
      "    Returns:\n"
      "        Position data displayed in table format.\n"
      "\n"
      "    Examples:\n"
      "        # Show all positions\n"
      "        positions\n"
      "\n"
      "        # Show specific symbols\n"
      "        positions AAPL MSFT\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // Appends the "Total" row and the "w%" column to a positions table and
  // turns its money, percentage, contract-id and position columns into text.
  // False (and `df` unchanged) when the table has no rows. `costPrice` also
  // sums "averageCost" and "marketPrice".
  static bool totalFrame(velk::Frame& df, bool costPrice = false);
};

// The 24 columns of a positions table, in order.
const std::vector<std::string>& positionColumns();

}  // namespace cmds
