// Command: evict
//
// Category: Order Management
#pragma once

#include <string_view>

#include "cmds/base.h"

namespace cmds {

// Closes matching positions in two stages: run() examines them one after another, then starts the
// buys together. An exception while examining therefore ends the run before an order is sent.
class IOpPositionEvict : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPositionEvict";
  static constexpr std::string_view kModule = "korvane.cmds.orders.evict";
  static constexpr std::string_view kHelp =
      "Evict a position using automatic MIDPRICE sell order for equity or ADAPTIVE FAST for options/futures.\n\n"
      "    Usage:\n"
      "        evict <symbol> [qty] [algo]\n"
      "        evict *  (evict all positions)\n\n"
      "    Arguments:\n"
      "        symbol: Symbol to evict (accepts wildcards like AAPL*). For futures, use MES* not MES\n"
      "        qty: Quantity to evict, -1 (default) for the entire position\n"
      "        algo: Order algorithm. Default: MIDPRICE for equity, AF for options, PRTMKT for futures\n\n"
      "    Returns:\n"
      "        None\n\n"
      "    Examples:\n"
      "        # Evict entire AAPL position\n"
      "        evict AAPL\n\n"
      "        # Evict specific quantity\n"
      "        evict AAPL 50\n\n"
      "        # Evict all positions\n"
      "        evict *\n\n"
      "        # Evict futures (use wildcard)\n"
      "        evict MES*\n"
      "    ";

  using IOp::IOp;
  // A qty of -1 means the whole position, and a delta of 0 turns that filter off; 0.80 keeps a put
  // at -0.85.
  std::vector<velk::DArg> argmap() const override;
  // Hands buy the negated size, so a long 100 goes out as -100.0. It refuses when no buy succeeds.
  velk::Awaitable<velk::Value> run() override;

  // How long a position waits for its quote and for a model delta (seconds).
  static constexpr double kQuoteWait = 1.75;
  // Measured on the monotonic clock, while kQuoteWait is counted in 0.05 sleeps; running out of
  // either throws.
  static constexpr double kDeltaWait = 5.0;
};

}  // namespace cmds
