#include "app/orders/pending_cancels.h"

#include <algorithm>

#include "tws/wrapper.h"
#include "velk/log.h"

namespace app {

namespace {

int permIdOf(const tws::Trade& t) { return t.order.permId ? t.order.permId : t.orderStatus.permId; }

// Whether `t` is the order of the kept cancel: by client and order id (a
// record without an order id by its permanent id), and never when both
// carry permanent ids that differ (the id sequence began again).
bool matches(const PendingCancels::Kept& k, const tws::Trade& t) {
  const int perm = permIdOf(t);
  if (t.order.orderId > 0) {
    const int clientId = t.order.clientId ? t.order.clientId : t.orderStatus.clientId;
    if (k.orderId != t.order.orderId || k.clientId != clientId) return false;
  } else if (!perm || k.permId != perm) {
    return false;
  }
  return !k.permId || !perm || k.permId == perm;
}

tws::Order orderNamed(int clientId, int orderId, int permId) {
  tws::Order o;
  o.clientId = clientId;
  o.orderId = orderId;
  o.permId = permId;
  return o;
}

}  // namespace

PendingCancels::PendingCancels(tws::IB& ib) : ib_(ib) {
  statusId_ = ib_.orderStatusEvent.connect([this](tws::Trade& t) { answered(t); });
  openId_ = ib_.openOrderEvent.connect([this](tws::Trade& t) { answered(t); });
  completedId_ = ib_.wrapper.completedOrderEvent.connect([this](tws::Trade& t) { answered(t); });
  refusedId_ = ib_.errorEvent.connect([this](int reqId, int code, const std::string&, const tws::Contract*) {
    if (tws::isCancelRefusal(code) && reqId > 0) refused(reqId, code);
  });
  // The broker's records decide what a message on the order does: the
  // wrapper asks here whether a cancel of it is pending.
  ib_.wrapper.cancelAsked = [this](const tws::Trade& t) { return pending(t); };
}

PendingCancels::~PendingCancels() {
  ib_.orderStatusEvent.disconnect(statusId_);
  ib_.openOrderEvent.disconnect(openId_);
  ib_.wrapper.completedOrderEvent.disconnect(completedId_);
  ib_.errorEvent.disconnect(refusedId_);
  ib_.wrapper.cancelAsked = nullptr;
}

std::vector<PendingCancels::Kept>::iterator PendingCancels::find(const tws::Trade& t) {
  return std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return matches(k, t); });
}

void PendingCancels::sent(const std::shared_ptr<tws::Trade>& trade) {
  if (!trade || (trade->isDone() && !trade->cancelProvisional())) return;
  auto k = find(*trade);
  if (k == kept_.end()) {
    kept_.push_back({trade->order.clientId ? trade->order.clientId : trade->orderStatus.clientId,
                     trade->order.orderId, permIdOf(*trade), trade});
    return;
  }
  k->record = trade;
  if (!k->permId) k->permId = permIdOf(*trade);
}

bool PendingCancels::pending(int clientId, int64_t orderId) const {
  return std::any_of(kept_.begin(), kept_.end(),
                     [&](const Kept& k) { return k.clientId == clientId && k.orderId == orderId; });
}

bool PendingCancels::pending(const tws::Trade& trade) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return matches(k, trade); });
}

void PendingCancels::answered(tws::Trade& t) {
  if (kept_.empty()) return;
  auto k = find(t);
  if (k == kept_.end()) return;
  // The permanent id the broker gave the record the cancel went out for.
  if (!k->permId && k->record.lock().get() == &t) k->permId = permIdOf(t);
  if (!t.isDone() || t.cancelProvisional()) return;
  velk::log::info("[{}] The broker ended the order ({}): its cancel is settled", k->orderId, t.orderStatus.status);
  kept_.erase(k);
}

void PendingCancels::refused(int orderId, int code) {
  const int clientId = ib_.wrapper.clientId;
  auto k = std::find_if(kept_.begin(), kept_.end(),
                        [&](const Kept& c) { return c.orderId == orderId && c.clientId == clientId; });
  if (k == kept_.end()) return;
  const std::shared_ptr<tws::Trade> held = ib_.tradeFor(orderNamed(clientId, orderId, k->permId));
  velk::log::warning("[{}] The broker refused the cancel (Error {}): the order stays as the broker holds it ({})",
                     orderId, code, held ? held->orderStatus.status : std::string("no record of it here"));
  kept_.erase(k);
}

void PendingCancels::afterReplay() {
  std::vector<std::shared_ptr<tws::Trade>> again;
  for (auto k = kept_.begin(); k != kept_.end();) {
    std::shared_ptr<tws::Trade> held = ib_.tradeFor(orderNamed(k->clientId, k->orderId, k->permId));
    if (held && held->isDone() && !held->cancelProvisional()) {
      velk::log::info("[{}] After the reconnect the broker holds the order {}: its cancel is settled", k->orderId,
                      held->orderStatus.status);
      k = kept_.erase(k);
      continue;
    }
    if (!held || held->isDone()) {
      velk::log::warning("[{}] After the reconnect the broker works no such order: its cancel is let go", k->orderId);
      k = kept_.erase(k);
      continue;
    }
    const int perm = permIdOf(*held);
    if (k->permId && perm && perm != k->permId) {
      velk::log::warning("[{}] After the reconnect order {} is another order (permId {}, not {}): its cancel is let go",
                         k->orderId, k->orderId, perm, k->permId);
      k = kept_.erase(k);
      continue;
    }
    if (!k->permId) {
      // Never acknowledged before the drop: nothing tells that the order the
      // broker works under this id is the one the trader cancelled.
      velk::log::warning("[{}] After the reconnect the broker works order {}, which had no permanent id when it was "
                         "cancelled: not cancelled again (cancel it again to do so)",
                         k->orderId, k->orderId);
      ++k;
      continue;
    }
    velk::log::warning("[{}] After the reconnect the broker still works the order whose cancel was sent before the "
                       "drop: sending the cancel again",
                       k->orderId);
    k->record = held;
    again.push_back(held);
    ++k;
  }
  // Sent once the list is settled: the cancel's own events come back here.
  // A connection lost again meanwhile leaves the cancel for the next replay.
  for (const auto& held : again) {
    try {
      ib_.cancelOrder(held->order);
    } catch (const tws::ConnectionError& e) {
      velk::log::warning("[{}] The cancel could not be sent again ({}): kept for the next reconnect",
                         held->order.orderId, std::string(e.what()));
    }
  }
}

}  // namespace app
