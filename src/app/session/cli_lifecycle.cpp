// The scale-in automation of one contract, wired to this session: its
// command runner, the broker client's order records, the books the session
// feeds and the claims on the triggers it arms.
#include <string>
#include <utility>
#include <vector>

#include "app/orders/scalein.h"
#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "velk/log.h"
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
  std::vector<int64_t> orphaned;
  for (auto it = predicateClaims.begin(); it != predicateClaims.end();) {
    const bool stored = ifthenRuntime->predicates.contains(it->first);
    if (stored && ifthenRuntime->active.count(it->first)) {
      ++it;
      continue;
    }
    if (stored) orphaned.push_back(it->first);
    told.emplace_back(std::move(it->second.gone), stored ? "stopped" : "removed");
    it = predicateClaims.erase(it);
  }
  // A stopped trigger whose claim ends has nobody left to take its answer:
  // activated again, it would buy with no run to follow the purchase. It
  // goes with its claim.
  for (int64_t pid : orphaned) {
    if (!ifthenRuntime->remove(pid)) continue;
    velk::log::warning("[{}] Removed the stopped trigger: the run that armed it has ended", pid);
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
