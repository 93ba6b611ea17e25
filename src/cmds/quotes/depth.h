// Command: depth
//
// Category: Live Market Quotes
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "tws/depth.h"
#include "velk/frame.h"

namespace cmds {

class IOpDepth : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpDepth";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.depth";
  static constexpr std::string_view kHelp =
      "Display market depth (order book) for a symbol.\n\n"
      "    Usage:\n"
      "        depth <symbol> [count]\n\n"
      "    Arguments:\n"
      "        * symbol: Symbol to show market depth\n\n"
      "    Examples:\n"
      "        # Show AAPL depth\n"
      "        depth AAPL\n"
      "        depth AAPL 5\n"
      "    ";
  static constexpr int kBookRows = 55;  // levels asked for a side

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// Groups a side's levels by price, best first for the order given (asks
// ascending, bids descending): total size, number of venues and the venues
// in book order, rows labelled 0.., then a total row "sum" (its other cells
// Frame::missing()). Prices are written as the exact decimal of the double
// with `decimals` places (half-even) and thousands commas; sizes rounded to
// 8 places, as whole numbers when the side has only whole sizes. `levels`
// must not be empty.
velk::Frame becomeDepth(const std::vector<tws::DOMLevel>& levels, bool ascending, int decimals);

// The rows of a side table as records, missing cells None.
velk::List depthRecords(const velk::Frame& side);

// The bid and ask tables side by side under "Bids" and "Asks", rows matched
// by label, every missing cell the whole number -1.
velk::Frame depthDisplay(velk::Frame bids, velk::Frame asks);

std::string depthPriceText(double price, int decimals);
// The size texts of one side, the total last; whole numbers when `whole`.
std::string depthSizeText(double size, bool whole);

}  // namespace cmds
