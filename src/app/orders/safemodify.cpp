// A sendable copy of a live order: the fields the broker reports back for a
// working order are reset, the caller's changes applied and the prices moved
// onto the instrument's increment; its parent and OCA group stay as held.
#include <stdexcept>

#include "app/orders/placement.h"
#include "tws/order_fields.h"
#include "velk/log.h"

namespace app {

namespace {

// Fields the broker fills in for a working order that make it refuse the
// order when they are sent back, unless the caller sets them.
constexpr const char* kRemoveIfNotRequested[] = {
    "adjustedOrderType", "clearingIntent", "deltaNeutralOrderType", "displaySize",
    "dontUseAutoPriceForHedge", "trailStopPrice", "volatilityType",
};

bool requested(const OrderChanges& changes, std::string_view name) {
  for (const auto& [k, v] : changes)
    if (k == name) return true;
  return false;
}

// Clearing a field: unset for numbers, empty for texts, false for flags.
void clearField(tws::Order& o, std::string_view name) {
  velk::Value current = tws::orderField(o, name);
  switch (current.kind()) {
    case velk::Value::Kind::Text: tws::setOrderField(o, name, velk::Value("")); break;
    case velk::Value::Kind::Bool: tws::setOrderField(o, name, velk::Value(false)); break;
    default: tws::setOrderField(o, name, velk::Value()); break;
  }
}

}  // namespace

velk::Awaitable<tws::Order> OrderHost::safeModify(tws::Contract contract, tws::Order order, OrderChanges changes) {
  tws::Order updated = order;
  if (updated.orderType == "IBALGO") updated.orderType = "LMT";
  for (const auto& [name, value] : changes) {
    if (name == "orderType") throw std::invalid_argument("safeModify cannot change orderType");
    tws::setOrderField(updated, name, value);
  }
  if (updated.orderType.find("VOL") == std::string::npos) updated.volatility = tws::UNSET_DOUBLE;
  // A modification changes the order the broker already holds: it stays
  // attached to its parent and in its one-cancels-other group (a bracket exit
  // sent without them works on its own, before the entry fills and beside its
  // sibling), and it goes out at once.
  updated.parentId = order.parentId;
  updated.ocaGroup = order.ocaGroup;
  updated.ocaType = order.ocaType;
  updated.transmit = true;
  for (const char* name : kRemoveIfNotRequested)
    if (!requested(changes, name)) clearField(updated, name);

  const velk::ROUND direction = updated.action == "BUY" ? velk::ROUND::UP : velk::ROUND::DOWN;
  IInstrumentDatabase& idb = hostInstruments();
  if (tws::isset(updated.lmtPrice)) {
    const double current = updated.lmtPrice;
    std::optional<velk::Decimal> fixed = co_await comply(idb, contract, velk::DecimalArg(current), direction);
    // No price on the instrument's grid: nothing is sent rather than an
    // order the broker refuses or fills off the grid.
    if (!fixed) throw std::runtime_error("no price increment known for the order's limit price");
    const double fixprice = fixed->toDouble();
    if (fixprice != current) {
      velk::log::warning("Updated limit price to comply with order mintick from {} to {}", current, fixprice);
      updated.lmtPrice = fixprice;
    }
  }
  if (tws::isset(updated.auxPrice)) {
    const double current = updated.auxPrice;
    std::optional<velk::Decimal> fixed = co_await comply(idb, contract, velk::DecimalArg(current), direction);
    if (!fixed) throw std::runtime_error("no price increment known for the order's aux price");
    const double fixprice = fixed->toDouble();
    if (fixprice != current) {
      velk::log::warning("Updated aux price to comply with order mintick from {} to {}", current, fixprice);
      updated.auxPrice = fixprice;
    }
  }
  co_return updated;
}

}  // namespace app
