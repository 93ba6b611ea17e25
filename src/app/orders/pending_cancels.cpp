#include "app/orders/pending_cancels.h"

#include <algorithm>
#include <chrono>

#include "tws/wrapper.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace app {

namespace {

int permIdOf(const tws::Trade& t) { return t.order.permId ? t.order.permId : t.orderStatus.permId; }
int clientIdOf(const tws::Trade& t) { return t.order.clientId ? t.order.clientId : t.orderStatus.clientId; }

// Known on both sides, and not the same.
bool differ(int a, int b) { return a && b && a != b; }
bool differ(const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; }

// Whether what is known of `t` tells another order than the cancelled one:
// another permanent id, contract or side. Neither quantity nor price: a
// change a drop lost leaves the service's figures ahead of the broker's.
bool another(const AskedCancel& c, const tws::Trade& t) {
  return differ(c.permId, permIdOf(t)) || differ(c.conId, t.contract.conId) || differ(c.side, t.order.action);
}

// Whether `t` is the order of the kept cancel: by client and order id (a
// record without an order id by its permanent id), and never when it tells
// another order.
bool matches(const PendingCancels::Kept& k, const tws::Trade& t) {
  const AskedCancel& c = k.asked;
  const int perm = permIdOf(t);
  if (t.order.orderId > 0) {
    if (c.orderId != t.order.orderId || c.clientId != clientIdOf(t)) return false;
  } else if (!perm || c.permId != perm) {
    return false;
  }
  return !another(c, t);
}

// Whether the broker's order under the cancel's ids is surely the cancelled
// one: the same permanent id, or (an order the broker had not acknowledged)
// the same contract and side. In one run of the service an order id is
// never handed out twice.
bool surelySame(const AskedCancel& c, const tws::Trade& t) {
  if (another(c, t)) return false;
  if (c.permId && permIdOf(t)) return true;
  return c.conId && t.contract.conId && !c.side.empty() && !t.order.action.empty();
}

std::string figures(int permId, int conId, const std::string& side) {
  return "permId " + std::to_string(permId) + ", contract " + std::to_string(conId) + ", " +
         (side.empty() ? std::string("no side") : side);
}

tws::Order orderNamed(int clientId, int orderId, int permId) {
  tws::Order o;
  o.clientId = clientId;
  o.orderId = orderId;
  o.permId = permId;
  return o;
}

AskedCancel askedOf(const tws::Trade& t) {
  AskedCancel c;
  c.clientId = clientIdOf(t);
  c.orderId = t.order.orderId;
  c.permId = permIdOf(t);
  c.conId = t.contract.conId;
  c.side = t.order.action;
  c.askedAt = velk::DateTime{std::chrono::floor<std::chrono::seconds>(velk::wallNow()), "US/Eastern"};
  return c;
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

void PendingCancels::keepIn(const std::string& directory, int clientId) {
  store_ = std::make_unique<CancelStore>(directory);
  for (AskedCancel& c : store_->load()) {
    if (c.clientId != clientId)
      velk::log::error(
          "{}, was never read by the broker; this service connects as client {} and cannot send it: start it with "
          "`--client-id {}`, or cancel the order at the broker",
          cancelText(c), clientId, c.clientId);
    else
      velk::log::warning("[{}] {}, was never read by the broker: judged after the connection's replay", c.orderId,
                         cancelText(c));
    kept_.push_back({std::move(c), {}});
  }
}

std::vector<PendingCancels::Kept>::iterator PendingCancels::find(const tws::Trade& t) {
  return std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return matches(k, t); });
}

std::vector<PendingCancels::Kept>::iterator PendingCancels::settle(std::vector<Kept>::iterator k) {
  if (store_) store_->remove(k->asked);
  return kept_.erase(k);
}

std::vector<std::shared_ptr<tws::Trade>> PendingCancels::asked(const std::vector<std::shared_ptr<tws::Trade>>& trades) {
  std::vector<std::shared_ptr<tws::Trade>> fresh;
  std::vector<AskedCancel> toStore;
  for (const auto& trade : trades) {
    if (!trade || (trade->isDone() && !trade->cancelProvisional())) continue;
    auto k = find(*trade);
    if (k == kept_.end()) {
      kept_.push_back({askedOf(*trade), trade});
      toStore.push_back(kept_.back().asked);
      fresh.push_back(trade);
      continue;
    }
    // Asked again: what the record knows now fills in what was not known.
    k->record = trade;
    if (!k->asked.permId) k->asked.permId = permIdOf(*trade);
    if (!k->asked.conId) k->asked.conId = trade->contract.conId;
    if (k->asked.side.empty()) k->asked.side = trade->order.action;
    toStore.push_back(k->asked);
  }
  if (store_) store_->write(toStore);
  return fresh;
}

void PendingCancels::unsent(const std::vector<std::shared_ptr<tws::Trade>>& trades) {
  for (const auto& trade : trades) {
    if (!trade) continue;
    auto k = find(*trade);
    if (k != kept_.end()) settle(k);
  }
}

bool PendingCancels::pending(int clientId, int64_t orderId) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) {
    return k.asked.clientId == clientId && k.asked.orderId == orderId;
  });
}

bool PendingCancels::pending(const tws::Trade& trade) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return matches(k, trade); });
}

void PendingCancels::answered(tws::Trade& t) {
  if (kept_.empty()) return;
  auto k = find(t);
  if (k == kept_.end()) return;
  // The permanent id the broker gave the record the cancel went out for.
  if (!k->asked.permId && k->record.lock().get() == &t && permIdOf(t)) {
    k->asked.permId = permIdOf(t);
    if (store_) store_->write({k->asked});
  }
  if (!t.isDone() || t.cancelProvisional()) return;
  velk::log::info("[{}] The broker ended the order ({}): its cancel is settled", k->asked.orderId,
                  t.orderStatus.status);
  settle(k);
}

void PendingCancels::refused(int orderId, int code) {
  const int clientId = ib_.wrapper.clientId;
  auto k = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& c) {
    return c.asked.orderId == orderId && c.asked.clientId == clientId;
  });
  if (k == kept_.end()) return;
  const std::shared_ptr<tws::Trade> held = ib_.tradeFor(orderNamed(clientId, orderId, k->asked.permId));
  velk::log::warning("[{}] The broker refused the cancel (Error {}): the order stays as the broker holds it ({})",
                     orderId, code, held ? held->orderStatus.status : std::string("no record of it here"));
  settle(k);
}

void PendingCancels::afterReplay() {
  const int clientId = ib_.wrapper.clientId;
  std::vector<std::shared_ptr<tws::Trade>> again;
  for (auto k = kept_.begin(); k != kept_.end();) {
    AskedCancel& c = k->asked;
    // Another client's: logged at the start, kept for a start as that client.
    if (c.clientId != clientId) {
      ++k;
      continue;
    }
    std::shared_ptr<tws::Trade> held = ib_.tradeFor(orderNamed(c.clientId, c.orderId, c.permId));
    if (held && held->isDone() && !held->cancelProvisional()) {
      velk::log::info("[{}] After the replay the broker holds the order {}: its cancel is settled", c.orderId,
                      held->orderStatus.status);
      k = settle(k);
      continue;
    }
    if (!held || held->isDone()) {
      velk::log::warning("[{}] After the replay the broker works no such order: its cancel is let go", c.orderId);
      k = settle(k);
      continue;
    }
    if (another(c, *held)) {
      velk::log::warning(
          "[{}] After the replay order {} is another order ({}; the cancel was of {}): its cancel is let go",
          c.orderId, c.orderId, figures(permIdOf(*held), held->contract.conId, held->order.action),
          figures(c.permId, c.conId, c.side));
      k = settle(k);
      continue;
    }
    if (!surelySame(c, *held)) {
      velk::log::warning("[{}] After the replay the broker works order {}, which nothing tells apart from another "
                         "order: not cancelled again (cancel it again to do so)",
                         c.orderId, c.orderId);
      ++k;
      continue;
    }
    k->record = held;
    if (!c.permId && permIdOf(*held)) {
      c.permId = permIdOf(*held);
      if (store_) store_->write({c});
    }
    if (held->orderStatus.status == tws::OrderStatus::PendingCancel) {
      // The broker has read the cancel: another would only be refused.
      velk::log::info("[{}] After the replay the broker holds the order PendingCancel: the cancel is not sent again, "
                      "kept until the broker ends the order",
                      c.orderId);
      ++k;
      continue;
    }
    velk::log::warning("[{}] After the replay the broker still works the order whose cancel it never read: sending "
                       "the cancel again",
                       c.orderId);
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

void PendingCancels::logKept() const {
  const int clientId = ib_.wrapper.clientId;
  for (const Kept& k : kept_) {
    if (k.asked.clientId == clientId)
      velk::log::warning("[{}] {}, is still kept: sent again after the next start", k.asked.orderId,
                         cancelText(k.asked));
    else
      velk::log::warning("[{}] {}, is still kept: sent again after a start as client {}", k.asked.orderId,
                         cancelText(k.asked), k.asked.clientId);
  }
}

}  // namespace app
