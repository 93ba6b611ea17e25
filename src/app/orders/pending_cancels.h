// The cancels the trader sent, kept apart from the order records (which a
// reconnect rebuilds from the broker's replay) until the broker ends the
// order or refuses the cancel; one lost in a drop is sent again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tws/ib.h"
#include "tws/objects.h"

namespace app {

class PendingCancels {
 public:
  // One cancel asked for: the order by client id, order id and permanent id
  // (0 while the broker has given none), and the record it was sent for.
  struct Kept {
    int clientId = 0;
    int orderId = 0;
    int permId = 0;
    std::weak_ptr<tws::Trade> record;
  };

  // Follows the broker's answers on `ib`, which outlives the store.
  explicit PendingCancels(tws::IB& ib);
  ~PendingCancels();
  PendingCancels(const PendingCancels&) = delete;
  PendingCancels& operator=(const PendingCancels&) = delete;

  // A cancel of `trade`'s order went out: kept unless the record shows the
  // order ended.
  void sent(const std::shared_ptr<tws::Trade>& trade);
  bool pending(int clientId, int64_t orderId) const;
  bool pending(const tws::Trade& trade) const;
  // After a reconnect's replay of the open orders: each kept cancel of an
  // order the broker still works (same permanent id) is sent again, once;
  // one whose order the broker no longer works is let go.
  void afterReplay();
  const std::vector<Kept>& kept() const { return kept_; }

 private:
  // The broker's word on the order: a final status it sent, or a refusal
  // of the cancel.
  void answered(tws::Trade& trade);
  void refused(int orderId, int code);
  std::vector<Kept>::iterator find(const tws::Trade& trade);

  tws::IB& ib_;
  std::vector<Kept> kept_;
  int statusId_ = 0, openId_ = 0, refusedId_ = 0, completedId_ = 0;
};

}  // namespace app
