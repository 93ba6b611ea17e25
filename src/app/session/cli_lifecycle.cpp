// The scale-in automation of one contract.
#include "app/session/cli.h"

namespace app {

// Not built yet: the automation only says so, and nothing is bought.
velk::Awaitable<void> DEREVerizadUvo::positionActiveLifecycleDoctrine(tws::Contract contract,
                                                                      orvalis::OrderIntent target, TickOffset,
                                                                      TickOffset) {
  velk::log::warning("[{}] Scale-in automation is not available yet; nothing bought for: {}",
                     nameForContract(contract), target.repr());
  co_return;
}

}  // namespace app
