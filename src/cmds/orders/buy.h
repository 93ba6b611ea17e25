// Command: buy
//
// Category: Order Management
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cmds/base.h"

namespace cmds {

// A live-data reference of an inline calculation token: "data:" then a field
// name (no digits, trailing ":" dropped) and an optional timeframe; `whole`
// is everything after "data:" up to a blank or ")".
struct DataReference {
  std::string field;
  int64_t timeframe = 0;
  std::string whole;
};
// The first reference of a token holding "data:": none when nothing after
// any "data:" can be read; velk::InputError when only the whole reference
// reads (digits alone) or the timeframe is out of range.
std::optional<DataReference> readDataReference(std::string_view token);

class IOpOrder : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOrder";
  static constexpr std::string_view kModule = "korvane.cmds.orders.buy";
  static constexpr std::string_view kHelp =
      "Place a buy or sell order (stock, option, or combo contract).\n\n"
      "    Usage:\n"
      "        buy <contract> <qty_or_amount> [strategy] [@ price] [+ N|- N|\xC2\xB1 N] [preview]\n\n"
      "    Arguments:\n"
      "        contract: Stock symbol (AAPL), OCC option symbol (NVDA260501C00175000), or combo\n"
      "        qty_or_amount: Positive to buy, negative to sell/short. Dollar amount ($15_000) may stand for a quantity\n"
      "        strategy: Order algorithm. Default: AF (Adaptive Fast). Options: AF, A, N, MKT, MID.\n"
      "        @ price: Limit price. Without it, the market price is used with automatic walking\n"
      "        + N: Take profit offset\n"
      "        - N: Stop loss offset\n"
      "        \xC2\xB1 N: Both take profit and stop loss (one cancels the other)\n"
      "        preview: Estimate margin impact without placing the order\n\n"
      "    Returns:\n"
      "        Dictionary with keys: order, status, contract, profit, loss\n\n"
      "    Examples:\n"
      "        # Market buy 100 shares\n"
      "        buy AAPL 100 MKT\n\n"
      "        # Limit buy with price\n"
      "        buy AAPL 100 AF @ 150.00\n\n"
      "        # Buy approximately $15,000 worth at midpoint\n"
      "        buy AAPL $15_000 MID\n\n"
      "        # Sell/close position (negative quantity)\n"
      "        buy AAPL -100 AF\n\n"
      "        # Option market order\n"
      "        buy NVDA260501C00175000 2 MKT\n\n"
      "        # Option limit order (sell option, negative = sell to open)\n"
      "        buy NVDA260501C00175000 -2 AF @ 8.72\n\n"
      "        # Buy with take profit and stop loss\n"
      "        buy AAPL 100 AF @ 150 \xC2\xB1 10\n\n"
      "        # Butterfly spread combo\n"
      "        buy \"bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000 bto 1 AAPL260716C00165000\" 100 AF @ 5.00\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // The last successful bid/ask read of this run and when it happened
  // (wall seconds); reads within half a second reuse it.
  double prevBidAskTime = 0;
  std::pair<std::optional<double>, std::optional<double>> prevBidAsk;
};

}  // namespace cmds
