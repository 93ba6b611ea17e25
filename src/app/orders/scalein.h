// The scale-in automation of one position: an opening purchase, slices armed
// as one-shot triggers around the last fill price, then one exit trigger;
// every step is a command line run as a user would type it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/orders/orderrecords.h"
#include "orvalis/orderlang.h"
#include "tws/contract.h"
#include "tws/wrapper.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace app {

// Adds one execution of an order over `orderContract` to a position record:
// a leg's running (signed quantity, cost), or, for a combination's own
// execution, its legs marked as reported together.
void recordExecution(IPosition& pos, const tws::Contract& orderContract, const tws::Fill& f);

// One run's own account of what it bought: the orders its own lines placed
// and each of their executions, counted once, in its own position record.
// Two runs on one contract keep two books; fills of any other order of the
// contract reach neither. The session feeds it the fills and statuses of the
// orders it owns; the run waits on `changed`.
struct ScaleBook {
  explicit ScaleBook(const tws::Contract& contract)
      : position(std::make_shared<IPosition>(IPosition{contract})) {}
  std::shared_ptr<IPosition> position;
  std::set<std::pair<int, int>> orders;  // (client id, order id)
  std::map<std::string, tws::Fill> counted;  // by execution id: each taken once
  std::unique_ptr<velk::Event> changed = std::make_unique<velk::Event>();

  bool owns(int clientId, int orderId) const { return orders.count({clientId, orderId}) != 0; }
  // Takes one execution of an order it owns (each once); whether it took it.
  bool take(const tws::Contract& orderContract, const tws::Fill& f);
};
// The books of the runs going on, for the session to feed.
using ScaleBooks = std::vector<std::weak_ptr<ScaleBook>>;

// What one run works with; the session fills it in.
struct ScaleIn {
  tws::Contract contract;
  orvalis::OrderIntent target;
  std::string upTick;    // the distances above and below the last fill, as written into the lines
  std::string downTick;
  const tws::Wrapper* records = nullptr;  // the broker client's orders and executions
  ScaleBooks* books = nullptr;            // where the run enters its book
  // Runs one command line and answers its result: a purchase's names the
  // order it placed, a trigger's its id.
  std::function<velk::Awaitable<velk::Value>(std::string)> run;
  // Hands the answer of the purchase that trigger `pid` runs when it fires
  // to `answered`, or, when the trigger is removed or stopped before it
  // fires (at once if it is already), the word for what befell it
  // ("removed", "stopped") to `gone`.
  std::function<void(int64_t pid, std::function<void(velk::Value)> answered, std::function<void(std::string)> gone)>
      claim;
  double poll = 0.001;    // seconds between progress reads while a spread's legs are uneven
  double recheck = 1.0;   // seconds between looks at the run's orders while nothing wakes it
  double retry = 5.0;     // seconds before a purchase that placed nothing, or ended without a fill, is tried again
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

// Runs the automation until its exit is armed, or until the trigger of its
// next slice is removed or stopped by someone else, or three purchases in a
// row end without a fill (then it ends, logging why, and places nothing
// more); velk::AssertionError for a
// target without a quantity, a slice without a fill price, or nothing to close.
velk::Awaitable<void> runScaleIn(ScaleIn s);

}  // namespace app
