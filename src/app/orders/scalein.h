// The scale-in automation of one position: an opening purchase, slices armed
// as one-shot triggers around the last fill price, then one exit trigger;
// every step is a command line run as a user would type it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/orders/orderrecords.h"
#include "orvalis/orderlang.h"
#include "tws/contract.h"
#include "velk/loop.h"

namespace app {

// What one run works with; the session fills it in.
struct ScaleIn {
  tws::Contract contract;
  orvalis::OrderIntent target;
  std::string upTick;    // the distances above and below the last fill, as written into the lines
  std::string downTick;
  IPositions* positions = nullptr;              // where the run registers its record
  CompleteTradeNotification* filled = nullptr;  // the contract's completion notice
  std::function<velk::Awaitable<void>(std::string)> run;  // runs one command line
  double poll = 0.001;                                     // seconds between progress reads
};

// The next slice's quantity text after `completePct` of `target` is held in
// `position`: the smaller magnitude of what remains and the step (5 % of the
// target, less near the end), in the target's own form ("5", "$50.00"); a
// count is whole: rounded down, at least 1, at most what remains.
std::string scaleSliceQuantity(const orvalis::OrderIntent& target, const IPosition& position, double completePct);

// The one-shot trigger that buys the next slice once the midpoint leaves the
// band around the last fill price.
std::string scaleSliceLine(const std::string& name, double lastFill, const std::string& upTick,
                           const std::string& downTick, const std::string& quantity);

// The exit trigger closing the whole position at the target's stop or profit
// price (each only when the target has that bracket); none without either.
std::optional<std::string> scaleExitLine(const std::string& name, const IPosition& position,
                                         const orvalis::OrderIntent& target);

// Runs the automation until its exit is armed; velk::AssertionError for a
// target without a quantity, a slice without a fill price, or nothing to close.
velk::Awaitable<void> runScaleIn(ScaleIn s);

}  // namespace app
