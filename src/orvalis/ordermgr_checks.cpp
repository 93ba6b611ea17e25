// Consistency checks of trades, positions and summaries, the health report
// and the trade-by-trade analysis of one position.
#include <algorithm>
#include <cmath>

#include "orvalis/ordermgr.h"

namespace orvalis {

namespace {

std::string text(double v) { return velk::Value(v).str(); }
std::string text(bool v) { return v ? "True" : "False"; }
std::string text(const Qty& q) { return q.str(); }
std::string text(Key k) { return std::to_string(k); }

// Signed cash cost of one trade, with commission pushing the amount further from zero on both
// sides. Buying 10 at 5 with commission 1 gives 51, and selling 10 gives -51. The average price
// checks below divide sums of this by summed quantity.
double signedCost(const Trade& t) {
  return t.price * t.qty + (t.qty > 0 ? t.commission : -t.commission);
}

}  // namespace

namespace DataValidator {

// Returns one sentence per finding, and an empty list when there is nothing to report. The tests
// are independent, so one trade can yield several findings.
std::vector<std::string> validate_trade(const Trade& t) {
  std::vector<std::string> out;
  if (t.price < 0) out.push_back("Trade price " + text(t.price) + " is negative (not allowed)");
  if (t.commission < 0) out.push_back("Trade commission " + text(t.commission) + " is negative (unusual)");
  if (t.qty == 0) out.push_back("Trade quantity is zero (may indicate data error)");
  // A pair is a non-empty sequence: only the missing kinds of id count here.
  return out;
}

std::vector<std::string> validate_position_consistency(const Position& p) {
  std::vector<std::string> out;
  Qty calculated = 0;
  // The position's own quantity is compared with a fresh sum over its trades. The tolerance of
  // 0.001 absorbs floating-point noise from fractional fills.
  for (const auto& t : p.trades) calculated += t.qty;
  const Qty qty = p.qty();
  if (std::fabs(calculated - qty) > 0.001)
    out.push_back("Position qty mismatch: calculated " + text(calculated) + ", actual " + text(qty));
  // A flat position (quantity 0) is expected to report is_long as false.
  const bool expected = qty > 0;
  if (p.is_long() != expected)
    out.push_back("Position is_long inconsistency: is_long=" + text(p.is_long()) + ", qty=" + text(qty) +
                  " (expected is_long=" + text(expected) + ")");
  const double avg = p.average_price();
  if (avg < 0)
    out.push_back("Position average_price " + text(avg) + " is negative (should always be positive in Position class)");
  // Trade findings are folded into the position's list, prefixed with the order id so that a
  // reader can trace each one back to its trade.
  for (const auto& t : p.trades)
    for (const auto& finding : validate_trade(t)) out.push_back("Trade " + orderIdText(t.orderid) + ": " + finding);
  return out;
}

std::vector<std::string> validate_position_summary_consistency(const PositionSummary& s) {
  std::vector<std::string> out;
  if (s.qty <= 0) out.push_back("PositionSummary qty " + text(s.qty) + " is not positive");
  // In a summary the sign of average_price carries the direction, because qty is expected to be
  // positive there. A short at 20 therefore has average_price -20.
  const bool expected = s.average_price > 0;
  if (s.is_long() != expected)
    out.push_back("PositionSummary is_long inconsistency: is_long=" + text(s.is_long()) +
                  ", average_price=" + text(s.average_price) + " (expected is_long=" + text(expected) + ")");
  if (s.stop <= 0) out.push_back("PositionSummary stop " + text(s.stop) + " is not positive");
  return out;
}

std::vector<ValidationResult> validate_system_consistency(const OrderMgr& mgr) {
  std::vector<ValidationResult> out;
  // Every live position gets an entry, also when its list of findings is empty, so callers must
  // look at the list and not at the number of entries.
  for (const auto& [k, p] : mgr.live()) out.emplace_back(text(k), validate_position_consistency(*p));
  return out;
}

}  // namespace DataValidator

std::vector<std::string> SystemDiagnostics::_check_data_consistency() const {
  std::vector<std::string> out;
  for (const auto& [k, p] : order_mgr.live()) {
    const bool expected = p->qty() > 0;
    if (p->is_long() != expected)
      out.push_back("Position " + text(k) + ": is_long=" + text(p->is_long()) + " but qty=" + text(p->qty()) +
                    " (expected is_long=" + text(expected) + ")");
    const double avg = p->average_price();
    if (avg < 0)
      out.push_back("Position " + text(k) + ": average_price=" + text(avg) + " is negative (should always be positive)");
    for (const auto& t : p->trades)
      if (t.price < 0)
        out.push_back("Position " + text(k) + ", Trade " + orderIdText(t.orderid) + ": price=" + text(t.price) +
                      " is negative (not allowed)");
  }
  return out;
}

// Recomputes each average price from the raw trades and compares it with what the position
// reports. Order of trades does not matter here, since only the totals are used.
std::vector<std::string> SystemDiagnostics::_check_mathematical_consistency() const {
  std::vector<std::string> out;
  for (const auto& [k, p] : order_mgr.live()) {
    // Without trades there is nothing to recompute, so the position is passed over.
    if (p->trades.empty()) continue;
    double pq = 0.0, tq = 0.0;
    for (const auto& t : p->trades) {
      pq += signedCost(t);
      tq += t.qty;
    }
    // When buys and sells cancel out there is no quantity to divide by, so the plain net cost
    // stands in for the average. analyze_position uses the same convention.
    const double expected = tq == 0 ? pq : pq / tq;
    const double got = p->average_price();
    if (std::fabs(got - expected) > 0.001)
      out.push_back("Position " + text(k) + ": average_price calculation mismatch (got " + text(got) + ", expected " +
                    text(expected) + ")");
  }
  return out;
}

SystemHealthReport SystemDiagnostics::health_check() const {
  SystemHealthReport r;
  for (const auto& [k, p] : order_mgr.live()) {
    ++r.total_positions;
    r.total_trades += static_cast<int64_t>(p->trades.size());
  }
  r.violations = _check_data_consistency();
  // Violations are copied into the warnings, so a data inconsistency shows up in both lists, while
  // a calculation mismatch or a quarantined entry appears in the warnings alone.
  r.warnings = r.violations;
  for (auto& issue : _check_mathematical_consistency()) r.warnings.push_back(std::move(issue));
  // Entries that could not be read at start-up were moved aside; a person must look at them.
  for (const auto& q : order_mgr.quarantined()) r.warnings.push_back("Quarantined stored position " + q);
  // A single warning of whatever kind is enough to leave the healthy state.
  r.status = r.warnings.empty() ? "healthy" : "warnings";
  return r;
}

// Replays the trades of one position in time order, recording the running totals after each, then
// compares the end result with the position's own figures. An unknown key gives nullopt.
std::optional<PositionAnalysis> SystemDiagnostics::analyze_position(Key key) const {
  PositionPtr p = order_mgr.livePosition(key);
  if (!p) return std::nullopt;
  // These pointers refer into p->trades, so that container must not change while they are in use.
  // Sorting them leaves the stored order of the trades untouched.
  std::vector<const Trade*> sorted;
  for (const auto& t : p->trades) sorted.push_back(&t);
  // The stable sort keeps trades with equal timestamps in their stored order, which makes the flow
  // repeatable.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Trade* a, const Trade* b) { return a->timestamp.utc < b->timestamp.utc; });
  double runQty = 0.0, runCost = 0.0;
  std::vector<TradeFlowEntry> flow;
  for (const Trade* t : sorted) {
    runQty += t->qty;
    runCost += signedCost(*t);
    // Buying 10 at 5 and then selling 10 at 6 without commission gives running costs of 50 and
    // -10. The second entry has quantity 0, so its average field holds the net cost -10.
    flow.push_back({t->orderid, t->timestamp, t->price, t->qty, t->commission, runQty, runCost,
                    runQty == 0 ? runCost : runCost / runQty});
  }
  PositionCalculations calc{};
  calc.final_qty = runQty;
  calc.final_cost = runCost;
  calc.final_avg_price = runQty == 0 ? runCost : runCost / runQty;
  calc.position_qty = p->qty();
  calc.position_avg_price = p->average_price();
  calc.qty_matches = std::fabs(calc.final_qty - calc.position_qty) < 0.001;
  calc.avg_price_matches = std::fabs(calc.final_avg_price - calc.position_avg_price) < 0.001;
  auto errors = DataValidator::validate_position_consistency(*p);
  // The flow and the error list are moved into the result, so neither may be used after this
  // point.
  return PositionAnalysis{key,        p->qty(),        p->average_price(), p->is_long(), p->total_commission(),
                          p->empty(), p->started(),    std::move(flow),    calc,         std::move(errors)};
}

}  // namespace orvalis
