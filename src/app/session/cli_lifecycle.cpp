// The scale-in automation of one contract, wired to this session: its
// command runner, the broker client's order records, the books the session
// feeds and the claims on the triggers it arms.
#include <string>
#include <utility>
#include <vector>

#include "app/orders/scalein.h"
#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "velk/pytext.h"

namespace app {

namespace {

std::string offsetText(const TickOffset& t) {
  if (const double* d = std::get_if<double>(&t)) return velk::floatRepr(*d);
  return std::get<orvalis::NamedDecimal>(t).value.toString();
}

}  // namespace

void DEREVerizadUvo::releaseStoppedClaims() {
  if (!ifthenRuntime) return;
  // Taken out before anyone is told, so a listener that touches the claims
  // or the triggers finds them settled.
  std::vector<std::pair<std::function<void(std::string)>, std::string>> told;
  for (auto it = predicateClaims.begin(); it != predicateClaims.end();) {
    const bool stored = ifthenRuntime->predicates.contains(it->first);
    if (stored && ifthenRuntime->active.count(it->first)) {
      ++it;
      continue;
    }
    told.emplace_back(std::move(it->second.gone), stored ? "stopped" : "removed");
    it = predicateClaims.erase(it);
  }
  for (auto& [gone, why] : told)
    if (gone) gone(why);
}

velk::Awaitable<void> DEREVerizadUvo::positionActiveLifecycleDoctrine(tws::Contract contract,
                                                                      orvalis::OrderIntent target, TickOffset upTick,
                                                                      TickOffset downTick) {
  ScaleIn s;
  s.upTick = offsetText(upTick);
  s.downTick = offsetText(downTick);
  s.records = &ib->wrapper;
  s.books = &scaleBooks;
  s.run = [this](std::string line) { return runLineForAnswer(std::move(line)); };
  s.claim = [this](int64_t pid, std::function<void(velk::Value)> answered, std::function<void(std::string)> gone) {
    predicateClaims[pid] = TriggerClaim{std::move(answered), std::move(gone)};
    // Gone already (between its arming and this claim): said at once.
    releaseStoppedClaims();
  };
  s.contract = std::move(contract);
  s.target = std::move(target);
  co_await runScaleIn(std::move(s));
}

}  // namespace app
