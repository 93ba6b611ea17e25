// The scale-in automation of one contract.
#include "app/session/cli.h"

#include "velk/pytext.h"

namespace app {

namespace {

std::string offsetText(const TickOffset& t) {
  if (const double* d = std::get_if<double>(&t)) return velk::floatRepr(*d);
  return std::get<orvalis::NamedDecimal>(t).value.toString();
}

}  // namespace

// Not built yet: the automation only says so, and nothing is bought.
velk::Awaitable<void> DEREVerizadUvo::positionActiveLifecycleDoctrine(tws::Contract contract,
                                                                      orvalis::OrderIntent target, TickOffset upTick,
                                                                      TickOffset downTick) {
  velk::log::warning("[{}] Scale-in automation is not available yet; nothing bought for: {} (up {}, down {})",
                     nameForContract(contract), target.repr(), offsetText(upTick), offsetText(downTick));
  co_return;
}

}  // namespace app
