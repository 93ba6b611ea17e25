// Bracket exits attached to an entry order, and the routing tags of spreads
// whose legs cannot trade as a guaranteed combination.
#include <stdexcept>

#include "app/contracts/contracts_spread.h"
#include "app/orders/placement.h"

namespace app {

namespace {

bool isZero(const OrderPrice& p) {
  if (const auto* d = std::get_if<velk::Decimal>(&p)) return d->isZero();
  return std::get<double>(p) == 0;
}

tws::Order exitOrder(const IOrder& spec, const std::string& type) {
  std::optional<tws::Order> o = spec.order(type);
  if (!o) throw std::invalid_argument("no order type " + type + " for a bracket exit");
  return *o;
}

}  // namespace

std::pair<std::optional<tws::Order>, std::optional<tws::Order>> OrderHost::createBracketAttachParent(
    tws::Order& order, const std::string& sideClose, OrderSize qty, std::optional<OrderPrice> profitLimit,
    std::optional<OrderPrice> lossLimit, std::optional<OrderPrice> lossStopPrice, bool outsideRth,
    const std::string& tif, const std::string& orderTypeProfit, const std::string& orderTypeLoss,
    const std::optional<velk::Map>& config) {
  tws::Client& client = hostBroker().client;
  if (order.orderId == 0) order.orderId = client.getReqId();
  order.transmit = false;

  // Both exits are built before either draws an id, so a refused exit leaves
  // no id drawn for the other.
  std::optional<tws::Order> profit, loss;
  if (profitLimit) {
    IOrder spec({.action = sideClose, .qty = qty, .lmt = profitLimit, .tif = tif, .outsiderth = outsideRth,
                 .config = config});
    profit = exitOrder(spec, orderTypeProfit);
  }
  if (lossLimit) {
    if (!lossStopPrice || isZero(*lossStopPrice))
      throw std::invalid_argument("a stop-loss exit needs a stop price");
    IOrder spec({.action = sideClose, .qty = qty, .lmt = lossLimit, .aux = lossStopPrice, .tif = tif,
                 .outsiderth = outsideRth, .config = config});
    loss = exitOrder(spec, orderTypeLoss);
  }
  for (tws::Order* exit : {profit ? &*profit : nullptr, loss ? &*loss : nullptr}) {
    if (!exit) continue;
    exit->account = hostAccountId();
    exit->orderId = client.getReqId();
    exit->parentId = order.orderId;
    exit->transmit = false;
  }
  if (loss)
    loss->transmit = true;
  else if (profit)
    profit->transmit = true;
  return {std::move(profit), std::move(loss)};
}

velk::Awaitable<void> OrderHost::addNonGuaranteeTagsIfRequired(tws::Contract contract,
                                                               std::vector<tws::Order*> orders) {
  if (contract.kind != tws::ContractKind::Bag) co_return;
  const bool guaranteed = co_await isGuaranteedSpread(hostContracts(), contract, tws::Lane::Orders);
  if (guaranteed) co_return;
  for (tws::Order* o : orders)
    if (o) markOrderNotGuaranteed(*o);
}

}  // namespace app
