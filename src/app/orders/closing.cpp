// Closing prices from the working orders, and the quantity a cash amount buys.
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "app/contracts/contracts_lookup.h"
#include "app/orders/placement.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace app {

std::optional<double> workingOrderPrice(const tws::Order& o) {
  // A plain stop (a bracket's default exit) has no limit price: its stop price
  // is where it closes.
  if (tws::isset(o.lmtPrice)) return o.lmtPrice;
  if (tws::isset(o.auxPrice)) return o.auxPrice;
  return std::nullopt;
}

namespace {

void sortByMagnitude(std::vector<ClosingOrder>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const ClosingOrder& a, const ClosingOrder& b) {
    return std::fabs(a.price) < std::fabs(b.price);
  });
}

}  // namespace

ClosingPrices OrderHost::orderPriceForContract(const tws::Contract& contract, double positionSize) {
  const std::string side = positionSize > 0 ? "SELL" : "BUY";
  // Minus the sign of the size; a size of exactly zero counts as positive.
  const double flip = std::signbit(positionSize) ? 1.0 : -1.0;
  std::vector<ClosingOrder> pairs;
  for (const auto& trade : hostBroker().openTrades()) {
    if (trade->order.action != side) continue;
    if (trade->contract.localSymbol != contract.localSymbol) continue;
    std::optional<double> price = workingOrderPrice(trade->order);
    if (!price) continue;  // neither a limit nor a stop price: nothing to show
    pairs.push_back({std::trunc(trade->orderStatus.remaining), *price * flip});
  }
  if (pairs.size() == 1 && std::fabs(std::trunc(positionSize)) == std::fabs(pairs[0].remaining))
    return pairs[0].price;
  sortByMagnitude(pairs);
  return pairs;
}

ClosingPrices OrderHost::orderPriceForSpread(const std::vector<tws::Contract>& contracts, int64_t positionSize) {
  std::set<int> wanted;
  for (const auto& c : contracts) wanted.insert(c.conId);
  std::vector<ClosingOrder> pairs;
  for (const auto& trade : hostBroker().openTrades()) {
    if (trade->contract.kind != tws::ContractKind::Bag) continue;
    std::set<int> legs;
    for (const auto& leg : trade->contract.comboLegs) legs.insert(leg.conId);
    if (legs != wanted) continue;
    std::optional<double> price = workingOrderPrice(trade->order);
    if (!price) continue;
    pairs.push_back({trade->orderStatus.remaining, *price});
  }
  if (pairs.size() == 1 && std::fabs(static_cast<double>(positionSize)) == std::fabs(pairs[0].remaining))
    return pairs[0].price;
  sortByMagnitude(pairs);
  return pairs;
}

UnitCount OrderHost::quantityForAmount(const tws::Contract& contract, const OrderNumber& amount,
                                       const OrderNumber& limitPrice) {
  const double mult = multiplier(hostContracts(), contract).asFloat();
  if (!(mult > 0)) throw velk::AssertionError();
  const double cash = numberAsDouble(amount);
  const double price = numberAsDouble(limitPrice);
  if (!std::isfinite(cash) || !std::isfinite(price))
    throw std::invalid_argument("the amount and the price must be finite numbers");
  if (price == 0) throw std::invalid_argument("float division by zero");
  const double qty = cash / (price * mult);
  if (!std::isfinite(qty)) throw std::invalid_argument("the quantity for this amount is not a finite number");
  if (qty <= 0) {
    velk::log::error("Sorry, your calculated quantity is {:,.2f} so we can't order anything!", qty);
    return int64_t{0};
  }
  if (contract.kind == tws::ContractKind::Crypto) return velk::pyRound(qty, 8);
  if (qty >= 9.2e18) throw std::invalid_argument("the quantity for this amount does not fit 64 bits");
  return static_cast<int64_t>(std::floor(qty));
}

}  // namespace app
