/*
 * Holds the number handling behind order sizes and prices, and the records built on it: sizes
 * parsed from text, exit brackets, scaled ladders, live positions and a paper trade log. Numbers
 * travel as variants, so small helpers test, convert and print whichever kind is held. A position
 * is fed through update, and its figures depend on dataIsSafe, coming back empty while the legs of
 * a spread are out of step. A ladder computes its totals on first read and keeps them, whereas the
 * paper log adds up its stored trades again for every report.
 */
#include "app/orders/orderrecords.h"

#include <monetary.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/contracts/definitions.h"
#include "app/contracts/helpers.h"
#include "velk/dispatch.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace app {

namespace {

velk::Value asValue(const OrderNumber& n) {
  return std::visit([](const auto& x) { return velk::Value(x); }, n);
}

velk::Value asValue(const OrderSize& s) {
  return std::visit([](const auto& x) { return velk::Value(x); }, s);
}

bool isZero(const OrderPrice& p) {
  if (auto* d = std::get_if<velk::Decimal>(&p)) return d->isZero();
  return std::get<double>(p) == 0.0;
}

// A contract multiplier text as a number; 1 when empty.
double multiplierOf(const tws::Contract& c) { return c.multiplier.empty() ? 1.0 : velk::pyFloat(c.multiplier); }

// The number made whole when its value is whole: 300.0 -> 300, Decimal 3.0 -> 3.
OrderNumber wholeWhenWhole(OrderNumber n) {
  if (auto* d = std::get_if<double>(&n)) {
    // NaN and infinity must be turned away before the cast below, since converting them to an
    // integer is undefined. A size that parses to either therefore fails with an exception.
    if (std::isnan(*d)) throw velk::ValueError("cannot convert float NaN to integer");
    if (std::isinf(*d)) throw std::overflow_error("cannot convert float infinity to integer");
    double t = std::trunc(*d);
    // A whole float beyond the 64-bit range stays a float.
    if (t == *d && std::fabs(t) < 9.2e18) return static_cast<int64_t>(t);
    return n;
  }
  if (auto* d = std::get_if<velk::Decimal>(&n)) {
    if (d->isNaN()) throw velk::ValueError("cannot convert NaN to integer");
    if (d->isInfinite()) throw std::overflow_error("cannot convert Infinity to integer");
    if (d->isInteger())
      if (auto i = d->toInt64()) return *i;
    return n;
  }
  return n;
}

std::string pyBool(bool b) { return b ? "True" : "False"; }

// The constructor calls this for its error text before qty has been derived, so withQty lets it
// leave that field out.
std::string describe(const PriceOrQuantity& p, bool withQty) {
  std::string out = "PriceOrQuantity(value=" + asValue(p.value).repr();
  if (withQty) out += ", qty=" + asValue(p.qty).repr();
  out += ", is_quantity=" + pyBool(p.is_quantity) + ", is_money=" + pyBool(p.is_money) +
         ", is_long=" + pyBool(p.is_long) + ", exchange=" + (p.exchange ? velk::reprText(*p.exchange) : "None") +
         ")";
  return out;
}

bool isNegative(const OrderNumber& n) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, velk::Decimal>)
          return x < velk::Decimal(0);
        else
          return x < 0;
      },
      n);
}

OrderNumber magnitude(const OrderNumber& n) {
  if (auto* i = std::get_if<int64_t>(&n)) {
    // The smallest 64-bit integer has no positive counterpart in 64 bits, so negating it would
    // overflow; its magnitude is returned as a Decimal instead.
    if (*i == std::numeric_limits<int64_t>::min()) return velk::Decimal(*i).abs();
    return *i < 0 ? -*i : *i;
  }
  if (auto* d = std::get_if<double>(&n)) return std::fabs(*d);
  return std::get<velk::Decimal>(n).abs();
}

}  // namespace

std::string numberText(const OrderNumber& n) {
  if (auto* i = std::get_if<int64_t>(&n)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&n)) return velk::floatRepr(*d);
  return std::get<velk::Decimal>(n).toString();
}

double numberAsDouble(const OrderNumber& n) {
  if (auto* i = std::get_if<int64_t>(&n)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&n)) return *d;
  return std::get<velk::Decimal>(n).toDouble();
}

std::string fmtmoney(const OrderNumber& val) {
  double v = numberAsDouble(val);
  const std::lconv* lc = std::localeconv();
  if (lc == nullptr || lc->frac_digits == CHAR_MAX)
    return "$" + velk::formatValue(velk::Value(v), ",.2f");
  char buf[128];
  ssize_t n = strfmon(buf, sizeof buf, "%n", v);
  // strfmon returns -1 when the text does not fit the buffer. On success the returned length
  // bounds the string.
  if (n < 0) throw std::runtime_error("cannot format money amount " + velk::floatRepr(v));
  return std::string(buf, static_cast<size_t>(n));
}

// ---- PriceOrQuantity ---------------------------------------------------------

PriceOrQuantity::PriceOrQuantity(OrderSize v, Args args)
    : value(std::move(v)),
      qty(int64_t{0}),
      is_quantity(args.is_quantity),
      is_money(args.is_money),
      is_long(args.is_long),
      exchange(std::move(args.exchange)) {
  // Text decides its own kind: "$" makes it money, anything else a quantity. Commas and
  // underscores go first, then the sign, then the "$" test, so "-$1,500" becomes "$1500", is
  // marked short and money, and ends with qty 1500. The order matters, because with the sign still
  // in front the "$" would not be the first character.
  if (auto* text = std::get_if<std::string>(&value)) {
    std::string t;
    for (char c : *text)
      if (c != '_' && c != ',') t += c;
    // Only the leading sign marks go: a run of "-", or the "-" run after a
    // leading "$". A "-" inside the number ("1e-3") stays part of it.
    const size_t marks = t.starts_with('-') ? 0 : t.starts_with("$-") ? 1 : std::string::npos;
    if (marks != std::string::npos) {
      is_long = false;
      size_t end = marks;
      while (end < t.size() && t[end] == '-') ++end;
      t.erase(marks, end - marks);
    }
    // The stored value becomes the stripped text, so afterwards the direction is found only in
    // is_long. Input such as "-" is empty by now and must throw before front() is called.
    value = t;
    if (t.empty()) throw std::out_of_range("string index out of range");
    if (t.front() == '$') {
      is_money = true;
      qty = velk::pyFloat(std::string_view(t).substr(1));
    } else {
      qty = velk::pyFloat(t);
      is_quantity = true;
    }
    // A sign after leading blanks (" -5") is read by the number itself; it
    // makes the size short like a leading "-" does, never a negative size.
    if (isNegative(qty)) {
      is_long = false;
      qty = magnitude(qty);
    }
  } else {
    // A bare number says nothing about its unit, so exactly one of the two flags has to be set;
    // both or neither is refused.
    if (is_quantity == is_money)
      throw velk::AssertionError(
          "If you provided a direct quantity, you must enable only one of quantity or money, but got: " +
          describe(*this, false));
    if (auto* i = std::get_if<int64_t>(&value))
      qty = *i;
    else if (auto* d = std::get_if<double>(&value))
      qty = *d;
    else
      qty = std::get<velk::Decimal>(value);
    // Here value keeps the signed number as given, while qty holds the magnitude: -300 gives value
    // -300, qty 300 and is_long false.
    if (isNegative(qty)) {
      is_long = false;
      qty = magnitude(qty);
    }
  }
  qty = wholeWhenWhole(qty);
}

// Prints the magnitude only; a short size reads the same as a long one, and callers must consult
// is_long for the direction.
std::string PriceOrQuantity::text() const {
  if (is_quantity) return velk::formatValue(asValue(qty), ",.2f");
  return fmtmoney(qty);
}

std::string PriceOrQuantity::repr() const { return describe(*this, true); }

// ---- Bracket -------------------------------------------------------------------

Bracket::Bracket(Args a)
    : profitLimit(std::move(a.profitLimit)),
      lossLimit(std::move(a.lossLimit)),
      orderProfit(std::move(a.orderProfit)),
      orderLoss(std::move(a.orderLoss)),
      lossStop(std::move(a.lossStop)) {
  // A missing or zero stop trigger takes the loss limit, so trigger and limit coincide. Without a
  // loss limit either, the trigger ends up empty.
  if (!lossStop || isZero(*lossStop)) lossStop = lossLimit;
}

// ---- LadderStep and Ladder ---------------------------------------------------------

LadderStep LadderStep::fromValues(const velk::Value& qty, const velk::Value& limit) {
  // Only Decimal values are accepted; integers and floats are refused rather than converted, which
  // keeps binary rounding out of the ladder sums.
  if (qty.kind() != velk::Value::Kind::Decimal) throw velk::AssertionError();
  if (limit.kind() != velk::Value::Kind::Decimal) throw velk::AssertionError();
  return LadderStep(qty.asDecimal(), limit.asDecimal());
}

namespace {

// Turns a percentage bracket into a signed fraction: 10 percent becomes 0.1 for a long intent and
// -0.1 for a short one. The sign lets stop() and profit() use one formula for both directions. A
// bracket that is absent or not a percentage gives nothing.
std::optional<velk::Decimal> percentFraction(const std::optional<orvalis::PriceOrCalculation>& bracket,
                                             const orvalis::OrderIntent& oi) {
  if (!bracket) return std::nullopt;
  auto* d = std::get_if<orvalis::NamedDecimal>(&*bracket);
  if (!d || !d->isPercent()) return std::nullopt;
  velk::Decimal fraction = d->value / D100;
  if (oi.isShort()) fraction = -fraction;
  return fraction;
}

// An alias that the table does not know yields nothing instead of an error, so the ladder simply
// has no order type for that exit.
std::optional<std::string> orderTypeFor(const std::string& alias) {
  auto it = ALGOMAP.find(alias);
  if (it == ALGOMAP.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Ladder Ladder::fromOrderIntent(const orvalis::OrderIntent& oi) {
  std::vector<LadderStep> steps;
  for (orvalis::ScaleStep& s : oi.scaleSteps()) steps.emplace_back(std::move(s.qty.value), std::move(s.limit.value));
  Ladder l;
  l.profitPct = percentFraction(oi.bracketProfit, oi);
  l.stopPct = percentFraction(oi.bracketLoss, oi);
  l.steps = std::move(steps);
  l.profitAlgo = orderTypeFor(oi.bracketProfitAlgo);
  l.stopAlgo = orderTypeFor(oi.bracketLossAlgo);
  return l;
}

// The sum is taken once and then served from kept_. Steps changed after the first read do not
// alter it, so the steps must be complete before anyone asks. The same holds for the other kept
// figures.
const velk::Decimal& Ladder::qty() const {
  if (!kept_.qty) {
    velk::Decimal total(0);
    for (const LadderStep& s : steps) total = total + s.qty;
    kept_.qty = total;
  }
  return *kept_.qty;
}

// Average limit weighted by quantity: 100 at 10 and 300 at 12 give 4600 / 400 = 11.5.
const velk::Decimal& Ladder::avgPrice() const {
  if (!kept_.avgPrice) {
    velk::Decimal tpq(0), tq(0);
    for (const LadderStep& s : steps) {
      tpq = tpq + s.qty * s.limit;
      tq = tq + s.qty;
    }
    // With no steps, or quantities that sum to zero, the divisor becomes 1 to avoid dividing by
    // zero; an empty ladder thus averages 0.
    kept_.avgPrice = tpq / (tq.isZero() ? velk::Decimal(1) : tq);
  }
  return *kept_.avgPrice;
}

// With an average of 50, a fraction of 0.1 puts the stop at 45, and the negated fraction of a
// short puts it at 55.
const std::optional<velk::Decimal>& Ladder::stop() const {
  if (!kept_.stop) {
    if (!stopPct || stopPct->isZero())
      kept_.stop.emplace(std::nullopt);
    else
      kept_.stop.emplace(avgPrice() - avgPrice() * *stopPct);
  }
  return *kept_.stop;
}

// Mirrors stop() on the other side of the average: with 50 and 0.2 the target is 60 for a long,
// and with -0.2 it is 40 for a short.
const std::optional<velk::Decimal>& Ladder::profit() const {
  if (!kept_.profit) {
    if (!profitPct || profitPct->isZero())
      kept_.profit.emplace(std::nullopt);
    else
      kept_.profit.emplace(avgPrice() + avgPrice() * *profitPct);
  }
  return *kept_.profit;
}

// Compares the inputs and ignores the kept figures, so two equal ladders stay equal when only one
// has been read.
bool Ladder::operator==(const Ladder& o) const {
  return stopPct == o.stopPct && profitPct == o.profitPct && stopAlgo == o.stopAlgo && profitAlgo == o.profitAlgo &&
         steps == o.steps;
}

// ---- placement results and the completion notice ---------------------------------------

bool TradeOrder::operator==(const TradeOrder& o) const {
  // Orders are compared through their printed form, so a difference that repr() does not show does
  // not count.
  return trade == o.trade && order.repr() == o.order.repr();
}

void CompleteTradeNotification::set() { event->set(); }

// Clearing after the wait rearms the event for the next completion. The coroutine reaches event
// through this object, which must therefore outlive the wait.
velk::Awaitable<void> CompleteTradeNotification::orderComplete() {
  co_await event->wait();
  event->clear();
}

// ---- IPosition --------------------------------------------------------------------

void IPosition::update(const tws::Contract& leg, double qty, double cost) {
  // Counts reports per leg, starting from zero for a new leg. The quantity and cost replace the
  // previous ones rather than adding to them.
  updates[leg] += 1;
  qtycost[leg] = {qty, cost};
}

// Tells whether the stored legs belong to the same round of reports. A spread needs an entry for
// each combo leg and equal counts: with counts 2 and 1 the figures would mix new and old data, so
// the answer is false until the second leg catches up. A position without any report counts as
// consistent, and a single contract must have exactly one entry.
bool IPosition::dataIsSafe() const {
  if (updates.empty()) return true;
  if (contract.isBag()) {
    int64_t first = updates.begin()->second;
    bool even = std::all_of(updates.begin(), updates.end(), [&](const auto& e) { return e.second == first; });
    return even && updates.size() == contract.comboLegs.size();
  }
  if (updates.size() != 1) throw velk::AssertionError();
  return true;
}

std::optional<double> IPosition::totalSpend() const {
  if (!dataIsSafe()) return std::nullopt;
  double total = 0.0;
  for (const auto& [leg, qc] : qtycost) total += qc.first * qc.second;
  return total;
}

// Net price per spread, signed: positive when paid, negative when received. Legs of +1 at cost 500
// and -1 at cost 300, both with multiplier 100, give 5 - 3 = 2. The smallest absolute leg quantity
// serves as the number of spreads.
std::optional<double> IPosition::averageCost() const {
  if (!dataIsSafe()) return std::nullopt;
  double pq = 0.0;
  double q = std::numeric_limits<double>::infinity();
  for (const auto& [leg, qc] : qtycost) {
    pq += (qc.first * qc.second) / multiplierOf(leg);
    q = std::min(q, std::fabs(qc.first));
  }
  // A leg reported with quantity 0 ends here with an exception, which also reaches the methods
  // that call this one. With no legs at all, q is still infinite and the result is 0.
  if (q == 0.0) throw std::domain_error("float division by zero");
  return pq / q;
}

// For legs of 5 and -10 this gives 5, the smallest absolute quantity. The result carries no
// direction; closeQty() adds the sign.
std::optional<double> IPosition::totalQty() const {
  if (!dataIsSafe()) return std::nullopt;
  if (qtycost.empty()) return 0.0;
  double q = std::numeric_limits<double>::infinity();
  for (const auto& [leg, qc] : qtycost) q = std::min(q, std::fabs(qc.first));
  return q;
}

// Direction comes from the sign of the average cost, not from a quantity, because a spread holds
// legs of both signs. A zero average gives no direction.
std::optional<bool> IPosition::isLong() const {
  auto ac = averageCost();
  if (!ac || *ac == 0.0) return std::nullopt;
  return *ac > 0.0;
}

std::optional<double> IPosition::closeQty() const {
  auto ac = averageCost();
  if (!ac || *ac == 0.0) return std::nullopt;
  double closeSide = *ac > 0.0 ? -1.0 : 1.0;
  // Dereferencing is sound because averageCost() returned a value, which means dataIsSafe() held
  // for the same data. A long of 3 yields -3.
  return *totalQty() * closeSide;
}

std::optional<double> IPosition::closePercent(double percent) const {
  auto ac = averageCost();
  if (!ac) return std::nullopt;
  if (*ac == 0.0) throw velk::AssertionError();
  // The absolute value makes a positive percent raise the signed price in both directions: at 0.1,
  // an average of 10 becomes 11 and -10 becomes -9.
  return *ac + std::fabs(*ac) * percent;
}

std::optional<double> IPosition::closeCash(double cash) const {
  auto ac = averageCost();
  if (!ac) return std::nullopt;
  double tq = *totalQty();
  if (*ac == 0.0 || tq == 0.0) throw velk::AssertionError();
  // A bag record carries no multiplier of its own: a spread trades at its
  // first reported leg's (an option spread's 100).
  const tws::Contract& priced =
      contract.kind == tws::ContractKind::Bag && !qtycost.empty() ? qtycost.begin()->first : contract;
  double adjuster = tq * multiplierOf(priced);
  // Spreads the wanted cash over the whole position: average 2, one spread, multiplier 100 and
  // cash 50 give (200 + 50) / 100 = 2.5. The zero checks above keep the divisor from vanishing
  // through the quantity.
  return (*ac * adjuster + cash) / adjuster;
}

std::optional<double> IPosition::limitLoss(double percent) const {
  auto ac = averageCost();
  if (!ac) return std::nullopt;
  if (*ac == 0.0) throw velk::AssertionError();
  double closeSide = *ac > 0.0 ? -1.0 : 1.0;
  return *ac - *ac * percent * closeSide;
}

std::optional<double> IPosition::percentComplete(const orvalis::OrderIntent& goal) const {
  auto qty = totalQty();
  auto amt = totalSpend();
  auto avg = averageCost();
  if (!qty || !amt || !avg) return std::nullopt;
  // A goal without a size, or with size zero, counts as reached. This is tested after the data
  // check, so an inconsistent position still gives nothing.
  if (!goal.qty || goal.qty->value.isZero()) return 1.0;
  double target = goal.qty->value.toDouble();
  if (goal.qty->isShares()) return *qty / target;
  if (goal.qty->isCash()) return (*amt + *avg / 2) / target;
  return std::nullopt;
}

std::string IPosition::name() const { return nameForContract(contract); }

namespace {

// True for a quantity that adds to a position of direction `isLong`.
bool addsTo(const std::variant<OrderNumber, std::string>& qty, std::optional<bool> isLong) {
  // An unknown direction is handled like a short one. For text, a "-" anywhere marks it as
  // negative.
  bool up = isLong.value_or(false);
  if (auto* t = std::get_if<std::string>(&qty)) return (t->find('-') == std::string::npos) == up;
  const OrderNumber& n = std::get<OrderNumber>(qty);
  bool positive = std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, velk::Decimal>)
          return x > velk::Decimal(0);
        else
          return x > 0;
      },
      n);
  // Both tests are strict, so zero adds to neither direction.
  return up ? positive : isNegative(n);
}

// Numbers go through the opposite direction instead of a plain negation, which would let zero pass
// as a reduction.
bool reduces(const std::variant<OrderNumber, std::string>& qty, std::optional<bool> isLong) {
  if (std::holds_alternative<std::string>(qty)) return !addsTo(qty, isLong);
  // The mirror image: a reducing number has the opposite strict sign.
  return addsTo(qty, !isLong.value_or(false));
}

std::string quantityText(const std::variant<OrderNumber, std::string>& qty) {
  if (auto* t = std::get_if<std::string>(&qty)) return *t;
  return numberText(std::get<OrderNumber>(qty));
}

}  // namespace

std::string IPosition::accumulate(const std::variant<OrderNumber, std::string>& qty) const {
  if (!addsTo(qty, isLong())) throw velk::AssertionError();
  return "buy '" + name() + "' " + quantityText(qty) + " AF";
}

// The command starts with "buy" here too; the sign within the quantity carries the direction. For
// a long position named X, -100 gives "buy 'X' -100 AF", while 100 is refused.
std::string IPosition::distribute(const std::variant<OrderNumber, std::string>& qty) const {
  if (!reduces(qty, isLong())) throw velk::AssertionError();
  return "buy '" + name() + "' " + quantityText(qty) + " AF";
}

// ---- FillReport ---------------------------------------------------------------------

double FillReport::qty() const {
  // Shares are stored without direction, so the side supplies the sign; a side other than these
  // two throws.
  if (side == "BOT") return shares;
  if (side != "SLD") throw velk::AssertionError();
  return -shares;
}

// ---- PaperLog -------------------------------------------------------------------------

namespace {

bool isPlainNumber(const velk::Value& v) {
  return v.kind() == velk::Value::Kind::Int ||
         (v.kind() == velk::Value::Kind::Float && std::isfinite(v.asFloat()));
}

// A sum that stays whole while every term is whole.
struct Num {
  // This flag selects which member counts: i when true, d when false. The unused one stays at
  // zero.
  bool whole = true;
  int64_t i = 0;
  double d = 0.0;

  static Num of(const velk::Value& v) {
    if (v.kind() == velk::Value::Kind::Int) return {true, v.asInt(), 0.0};
    return {false, 0, v.asFloat()};
  }
  double asDouble() const { return whole ? static_cast<double>(i) : d; }
  bool isZero() const { return whole ? i == 0 : d == 0.0; }
  velk::Value value() const { return whole ? velk::Value(i) : velk::Value(d); }
  velk::Value rounded4() const { return whole ? velk::Value(i) : velk::Value(velk::pyRound(d, 4)); }
};

Num add(const Num& a, const Num& b) {
  if (a.whole && b.whole) {
    int64_t r = 0;
    // When the integer sum overflows, the code falls through to doubles, giving up exactness for
    // range. mul() does the same.
    if (!__builtin_add_overflow(a.i, b.i, &r)) return {true, r, 0.0};
  }
  return {false, 0, a.asDouble() + b.asDouble()};
}

Num mul(const Num& a, const Num& b) {
  if (a.whole && b.whole) {
    int64_t r = 0;
    if (!__builtin_mul_overflow(a.i, b.i, &r)) return {true, r, 0.0};
  }
  return {false, 0, a.asDouble() * b.asDouble()};
}

Num negate(const Num& a) {
  if (a.whole && a.i != std::numeric_limits<int64_t>::min()) return {true, -a.i, 0.0};
  return {false, 0, -a.asDouble()};
}

struct Totals {
  Num size, cost;
};

// Sells carry a negative size and so lower both sums: 10 bought at 5 and 4 sold at 6 leave size 6
// and cost 50 - 24 = 26.
Totals totalsOf(const std::vector<PaperTrade>& trades) {
  Totals t;
  for (const PaperTrade& tr : trades) {
    Num s = Num::of(tr.size);
    t.size = add(t.size, s);
    t.cost = add(t.cost, mul(s, Num::of(tr.price)));
  }
  return t;
}

}  // namespace

void PaperLog::log(const velk::Value& size, const velk::Value& price) {
  // The kind checks come first so that asFloat() is reached only for integers and finite floats.
  // The price must be above zero, while the size may have either sign.
  if (!isPlainNumber(size) || !isPlainNumber(price) || price.asFloat() <= 0.0)
    throw velk::InputError("Invalid trade parameters");
  _trades.push_back({size, price});
}

velk::Value PaperLog::_calculate_realized_pl() const {
  Totals t = totalsOf(_trades);
  // Flat: every trade is closed, the profit is the proceeds less the cost.
  // With a remainder open, the report values the whole log at its break-even
  // price, so its profit shows as unrealized and nothing here is counted twice.
  if (t.size.isZero()) return negate(t.cost).value();
  return velk::Value(int64_t{0});
}

velk::Map PaperLog::report(const velk::Value& current_price) const {
  velk::Map out;
  if (_trades.empty()) {
    out.set("total_size", int64_t{0});
    out.set("average_price", velk::Value());
    out.set("total_cost", int64_t{0});
    out.set("realized_pl", int64_t{0});
    out.set("unrealized_pl", velk::Value());
    out.set("total_pl", int64_t{0});
    return out;
  }
  Totals t = totalsOf(_trades);
  std::optional<double> average;
  // Break-even price of the open remainder. A flat log has none, and skipping it also avoids
  // dividing by zero.
  if (!t.size.isZero()) average = t.cost.asDouble() / t.size.asDouble();
  Num realized = Num::of(_calculate_realized_pl());
  std::optional<Num> unrealized;
  if (!current_price.isNone() && average) {
    double cur = current_price.asFloat();
    // With size 6, cost 26 and a current price of 7, this is (7 - 4.3333) * 6 = 16: 4 already
    // earned on the sold part plus 12 on the open part.
    unrealized = Num{false, 0, (cur - *average) * t.size.asDouble()};
  }
  // The default Num is a whole zero, so a whole realized profit stays an integer when there is no
  // unrealized part.
  Num total = add(realized, unrealized.value_or(Num{}));

  out.set("total_size", t.size.value());
  out.set("average_price", average ? velk::Value(*average) : velk::Value());
  // In a log with trades, a zero cost or a zero partial profit is reported as none, while total_pl
  // keeps its zero.
  out.set("total_cost", t.cost.isZero() ? velk::Value() : t.cost.rounded4());
  out.set("realized_pl", realized.isZero() ? velk::Value() : realized.rounded4());
  out.set("unrealized_pl", !unrealized || unrealized->isZero() ? velk::Value() : unrealized->rounded4());
  out.set("total_pl", total.rounded4());
  return out;
}

// ---- field lists (declaration order) ----

void recordFields(const PriceOrQuantity& r, velk::Fields& f) {
  f("value", r.value)("qty", r.qty)("is_quantity", r.is_quantity)("is_money", r.is_money)
      ("is_long", r.is_long)("exchange", r.exchange);
}

void recordFields(const Bracket& r, velk::Fields& f) {
  f("profitLimit", r.profitLimit)("lossLimit", r.lossLimit)("orderProfit", r.orderProfit)
      ("orderLoss", r.orderLoss)("lossStop", r.lossStop);
}

void recordFields(const LadderStep& r, velk::Fields& f) {
  f("qty", r.qty)("limit", r.limit);
}

// The kept totals are left out, in line with the comparison, so reading a ladder does not change
// its listed fields.
void recordFields(const Ladder& r, velk::Fields& f) {
  f("stopPct", r.stopPct)("profitPct", r.profitPct)("stopAlgo", r.stopAlgo)("profitAlgo", r.profitAlgo)
      ("steps", r.steps);
}

void recordFields(const TradeOrder& r, velk::Fields& f) {
  f("trade", r.trade)("order", r.order);
}

void recordFields(const FullOrderPlacementRecord& r, velk::Fields& f) {
  f("limit", r.limit)("profit", r.profit)("loss", r.loss);
}

void recordFields(const FillReport& r, velk::Fields& f) {
  f("orderId", r.orderId)("conId", r.conId)("sym", r.sym)("side", r.side)("shares", r.shares)
      ("price", r.price)("pnl", r.pnl)("commission", r.commission)("when", r.when);
}

void recordFields(const PaperTrade& r, velk::Fields& f) {
  f("size", r.size)("price", r.price);
}

void recordFields(const PaperLog& r, velk::Fields& f) {
  f("_trades", r._trades);
}

}  // namespace app
