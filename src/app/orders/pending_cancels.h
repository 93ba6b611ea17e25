// The cancels the trader sent, kept apart from the order records (which a
// reconnect rebuilds from the broker's replay) until the broker ends the
// order or refuses the cancel; one lost in a drop, or unread when the
// service stopped, is sent again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/orders/cancel_store.h"
#include "tws/ib.h"
#include "tws/objects.h"

namespace app {

class PendingCancels {
 public:
  // One cancel asked for: the order as it stood when the cancel went out,
  // and the record it was sent for (gone after a reconnect or a restart).
  struct Kept {
    AskedCancel asked;
    std::weak_ptr<tws::Trade> record;
  };

  // Follows the broker's answers on `ib`, which outlives the store.
  explicit PendingCancels(tws::IB& ib);
  ~PendingCancels();
  PendingCancels(const PendingCancels&) = delete;
  PendingCancels& operator=(const PendingCancels&) = delete;

  // Keeps every cancel in the store in `directory` as well, and takes back
  // the ones an earlier run kept there; this service connects as `clientId`
  // (another client's cancels are kept, never sent, and logged).
  void keepIn(const std::string& directory, int clientId);

  // The trader's cancel of these orders is about to be sent: kept, and
  // stored in one write, unless a record shows its order ended. The answer:
  // the ones not kept before.
  std::vector<std::shared_ptr<tws::Trade>> asked(const std::vector<std::shared_ptr<tws::Trade>>& trades);
  // The cancel of these orders (of those asked() answered) could not be
  // sent at all: no longer kept.
  void unsent(const std::vector<std::shared_ptr<tws::Trade>>& trades);
  bool pending(int clientId, int64_t orderId) const;
  bool pending(const tws::Trade& trade) const;
  // After a (re)connection's replay of the open orders: each kept cancel of
  // an order the broker still works is sent again, once; one whose order the
  // broker no longer works, or works as another order, is let go.
  void afterReplay();
  // Logs each cancel still kept (the service stops).
  void logKept() const;
  const std::vector<Kept>& kept() const { return kept_; }

 private:
  // The broker's word on the order: a final status it sent, or a refusal
  // of the cancel.
  void answered(tws::Trade& trade);
  void refused(int orderId, int code);
  std::vector<Kept>::iterator find(const tws::Trade& trade);
  std::vector<Kept>::iterator settle(std::vector<Kept>::iterator k);

  tws::IB& ib_;
  std::vector<Kept> kept_;
  std::unique_ptr<CancelStore> store_;
  int statusId_ = 0, openId_ = 0, refusedId_ = 0, completedId_ = 0;
};

}  // namespace app
