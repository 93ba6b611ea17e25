// The scale-in automation of one position.
#include "app/orders/scalein.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/contracts/helpers.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace app {

namespace {

using velk::Decimal;

constexpr const char* kOpeningQuantity = "2";
constexpr double kStepFraction = 0.05;

double bracketValue(const orvalis::PriceOrCalculation& b) {
  if (const auto* n = std::get_if<orvalis::NamedDecimal>(&b)) return n->value.toDouble();
  throw velk::ValueError("scale brackets must be numbers, not calculations");
}

}  // namespace

std::string scaleSliceQuantity(const orvalis::OrderIntent& target, const IPosition& position, double completePct) {
  if (!target.qty) throw velk::AssertionError();
  const orvalis::NamedDecimal& goal = *target.qty;
  const double fraction = std::min(kStepFraction, 1 - completePct);
  const orvalis::NamedDecimal step = target.qtyPercent(fraction);
  const std::optional<double> held = goal.isCash() ? position.totalSpend() : position.totalQty();
  if (!held) throw velk::AssertionError();
  Decimal remaining = goal.value - orvalis::becomeDecimal(std::fabs(*held));
  if (remaining < Decimal(0)) remaining = Decimal(0);
  Decimal slice = std::min(step.value.abs(), remaining);
  if (goal.isShares()) {
    // Half a share is no order a broker fills.
    slice = slice.toIntegralValue(velk::Rounding::Floor);
    if (slice < Decimal(1)) slice = Decimal(1);
    const Decimal whole = remaining.toIntegralValue(velk::Rounding::Floor);
    if (slice > whole && whole >= Decimal(1)) slice = whole;
  }
  return orvalis::NamedDecimal{goal.kind, slice}.nice();
}

std::string scaleSliceLine(const std::string& name, double lastFill, const std::string& upTick,
                           const std::string& downTick, const std::string& quantity) {
  const std::string fill = velk::floatRepr(lastFill);
  return "if ('" + name + "' mid <= " + fill + " - " + downTick + ") or ('" + name + "' mid >= " + fill + " + " +
         upTick + "): buy '" + name + "' " + quantity + " AF";
}

std::optional<std::string> scaleExitLine(const std::string& name, const IPosition& position,
                                         const orvalis::OrderIntent& target) {
  const std::optional<double> closeQty = position.closeQty();
  if (!closeQty || *closeQty == 0) throw velk::AssertionError();
  std::string conditions;
  if (target.bracketLoss) {
    const double loss = bracketValue(*target.bracketLoss);
    const std::optional<double> stop =
        target.isBracketLossPercent() ? position.closePercent(-loss / 100) : position.closeCash(-loss);
    if (!stop) throw velk::AssertionError();
    conditions = "mid <= " + velk::floatRepr(*stop);
  }
  if (target.bracketProfit) {
    const double profit = bracketValue(*target.bracketProfit);
    const std::optional<double> price =
        target.isBracketProfitPercent() ? position.closePercent(profit / 100) : position.closeCash(profit);
    if (!price) throw velk::AssertionError();
    conditions += (conditions.empty() ? "" : " or ") + std::string("mid >= ") + velk::floatRepr(*price);
  }
  if (conditions.empty()) return std::nullopt;
  return "if '" + name + "' { " + conditions + " }: buy '" + name + "' " + velk::floatRepr(*closeQty) + " AF";
}

velk::Awaitable<void> runScaleIn(ScaleIn s) {
  if (!s.target.qty || s.target.qty->value.isZero()) throw velk::AssertionError();
  auto position = std::make_shared<IPosition>(IPosition{s.contract});
  if (s.positions) {
    if (s.contract.isBag())
      for (const auto& leg : s.contract.comboLegs) (*s.positions)[leg.conId] = position;
    else
      (*s.positions)[s.contract.conId] = position;
  }
  const std::string name = nameForContract(s.contract);
  const std::string local = s.contract.localSymbol.empty() ? name : s.contract.localSymbol;
  const bool isPreview = s.target.preview;
  std::optional<double> prevCompletePct;
  bool waitingShown = false;

  for (;;) {
    const std::optional<double> completePct = position->percentComplete(s.target);
    if (!completePct) {
      // Once each time the data becomes incomplete, not on every poll.
      if (!waitingShown) velk::log::warning("[{}] Waiting for IPosition to complete its updates...", local);
      waitingShown = true;
      co_await velk::sleep(s.poll);
      continue;
    }
    waitingShown = false;
    if (prevCompletePct && *prevCompletePct == *completePct) {
      co_await velk::sleep(s.poll);
      continue;
    }
    prevCompletePct = completePct;
    if (*completePct >= 1) {
      velk::log::info("[{}] Goal is reached. No more active trade management for purchasing!", local);
      break;
    }
    if (*completePct == 0) {
      const std::string line = "buy '" + name + "' " + kOpeningQuantity + " AF";
      if (isPreview) {
        velk::log::info("[preview :: {}] Would have run: {}", name, line);
        break;
      }
      velk::log::info("[{}] Running: {}", name, line);
      co_await s.run(line);
      co_await s.filled->orderComplete();
      continue;
    }
    const std::string quantity = scaleSliceQuantity(s.target, *position, *completePct);
    const std::shared_ptr<tws::Trade> last = s.filled->trade;
    if (!last || last->orderStatus.avgFillPrice == 0) throw velk::AssertionError();
    const std::string line = scaleSliceLine(name, last->orderStatus.avgFillPrice, s.upTick, s.downTick, quantity);
    velk::log::info("[{}] Building predicate for next acquisition: {}", name, line);
    if (isPreview) continue;
    co_await s.run(line);
    co_await s.filled->orderComplete();
  }

  const std::optional<std::string> exit = scaleExitLine(name, *position, s.target);
  if (!exit) {
    velk::log::warning("[{}] No stop-loss or take-profit on the target: no exit armed.", name);
    co_return;
  }
  velk::log::info("[{}] Building predicate for exit: {}", name, *exit);
  if (isPreview) co_return;
  co_await s.run(*exit);
}

}  // namespace app
