// The scale-in automation of one contract, wired to this session: its
// command runner, the broker client's order records, the books the session
// feeds and the claims on the triggers it arms.
#include "app/orders/scalein.h"
#include "app/session/cli.h"
#include "velk/pytext.h"

namespace app {

namespace {

std::string offsetText(const TickOffset& t) {
  if (const double* d = std::get_if<double>(&t)) return velk::floatRepr(*d);
  return std::get<orvalis::NamedDecimal>(t).value.toString();
}

}  // namespace

velk::Awaitable<void> DEREVerizadUvo::positionActiveLifecycleDoctrine(tws::Contract contract,
                                                                      orvalis::OrderIntent target, TickOffset upTick,
                                                                      TickOffset downTick) {
  ScaleIn s;
  s.upTick = offsetText(upTick);
  s.downTick = offsetText(downTick);
  s.records = &ib->wrapper;
  s.books = &scaleBooks;
  s.run = [this](std::string line) { return runLineForAnswer(std::move(line)); };
  s.claim = [this](int64_t pid, std::function<void(velk::Value)> answered) {
    predicateClaims[pid] = std::move(answered);
  };
  s.contract = std::move(contract);
  s.target = std::move(target);
  co_await runScaleIn(std::move(s));
}

}  // namespace app
