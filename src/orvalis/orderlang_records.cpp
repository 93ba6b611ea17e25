// The purchase-intent record and its marked decimal numbers.
#include <cmath>
#include <stdexcept>

#include "orvalis/orderlang.h"
#include "velk/pytext.h"
#include "velk/value.h"

namespace orvalis {

using velk::Decimal;

namespace {

NamedDecimal make(DecimalKind k, Decimal v) { return NamedDecimal{k, std::move(v)}; }

const NamedDecimal& numberOf(const PriceOrCalculation& v, const char* what) {
  if (auto* d = std::get_if<NamedDecimal>(&v)) return *d;
  throw std::invalid_argument(std::string(what) + ": a calculation is not a number: " + std::get<Calculation>(v).text);
}

Decimal toDecimal(const std::optional<PriceOrCalculation>& v, const char* what) {
  return numberOf(*v, what).value;
}

std::string reprOf(const PriceOrCalculation& v) {
  if (auto* d = std::get_if<NamedDecimal>(&v)) return d->repr();
  return velk::Value(std::get<Calculation>(v).text).repr();
}

std::string reprOf(const ConfigValue& v) {
  struct V {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const std::string& s) const { return velk::Value(s).repr(); }
    std::string operator()(const NamedDecimal& d) const { return d.repr(); }
    std::string operator()(const Calculation& c) const { return velk::Value(c.text).repr(); }
  };
  return std::visit(V{}, v);
}

std::string optText(const std::optional<std::string>& s) { return s ? velk::Value(*s).repr() : "None"; }

}  // namespace

const char* NamedDecimal::className() const {
  switch (kind) {
    case DecimalKind::Plain: return "Decimal";
    case DecimalKind::Price: return "DecimalPrice";
    case DecimalKind::Percent: return "DecimalPercent";
    case DecimalKind::LongShares: return "DecimalLongShares";
    case DecimalKind::ShortShares: return "DecimalShortShares";
    case DecimalKind::LongCash: return "DecimalLongCash";
    case DecimalKind::ShortCash: return "DecimalShortCash";
  }
  return "Decimal";
}

std::string NamedDecimal::nice() const {
  std::string s = value.toString();
  switch (kind) {
    case DecimalKind::LongCash: return "$" + s;
    case DecimalKind::ShortShares: return "-" + s;
    case DecimalKind::ShortCash: return "-$" + s;
    default: return s;
  }
}

std::string NamedDecimal::repr() const {
  return std::string(className()) + "('" + (kind == DecimalKind::Plain ? value.toString() : value.toEngString()) + "')";
}

NamedDecimal plainDecimal(Decimal v) { return make(DecimalKind::Plain, std::move(v)); }
NamedDecimal DecimalPrice(Decimal v) { return make(DecimalKind::Price, std::move(v)); }
NamedDecimal DecimalPercent(Decimal v) { return make(DecimalKind::Percent, std::move(v)); }
NamedDecimal DecimalLongShares(Decimal v) { return make(DecimalKind::LongShares, std::move(v)); }
NamedDecimal DecimalShortShares(Decimal v) { return make(DecimalKind::ShortShares, std::move(v)); }
NamedDecimal DecimalLongCash(Decimal v) { return make(DecimalKind::LongCash, std::move(v)); }
NamedDecimal DecimalShortCash(Decimal v) { return make(DecimalKind::ShortCash, std::move(v)); }

Decimal becomeDecimal(int64_t x) { return Decimal(x); }
Decimal becomeDecimal(double x) { return Decimal::fromDoubleRepr(x); }
Decimal becomeDecimal(std::string_view x) { return Decimal::fromString(x); }

NamedDecimal OrderIntent::qtyPercent(double pct) const {
  if (!qty) throw std::invalid_argument("qtyPercent: the request has no quantity");
  if (!std::isfinite(pct)) throw std::invalid_argument("qtyPercent: the percentage is not a number");
  return make(qty->kind, qty->value * becomeDecimal(pct));
}

bool OrderIntent::isLong() const {
  if (!qty || !(qty->isLong() || qty->isShort()))
    throw std::invalid_argument("isLong: the quantity is neither long nor short");
  return qty->isLong();
}

bool OrderIntent::isCredit() const {
  if (!limit) throw std::invalid_argument("isCredit: the request has no limit price");
  return numberOf(*limit, "isCredit").value < Decimal(0);
}

bool OrderIntent::isBracketProfitPercent() const {
  auto* d = bracketProfit ? std::get_if<NamedDecimal>(&*bracketProfit) : nullptr;
  return d && d->isPercent();
}

bool OrderIntent::isBracketLossPercent() const {
  auto* d = bracketLoss ? std::get_if<NamedDecimal>(&*bracketLoss) : nullptr;
  return d && d->isPercent();
}

std::optional<Decimal> OrderIntent::bracketProfitReal() const {
  if (!bracketProfit) return std::nullopt;
  const NamedDecimal& dist = numberOf(*bracketProfit, "bracketProfitReal");
  if (dist.value.isZero()) return std::nullopt;
  if (!limit) throw std::invalid_argument("bracketProfitReal: the request has no limit price");
  Decimal lim = toDecimal(limit, "bracketProfitReal");
  Decimal points = dist.isPercent() ? lim * dist.value / D100 : dist.value;
  if (isCredit()) return -lim - points;
  return lim + points * Decimal(shortFix());
}

std::optional<Decimal> OrderIntent::bracketLossReal() const {
  if (!bracketLoss) return std::nullopt;
  const NamedDecimal& dist = numberOf(*bracketLoss, "bracketLossReal");
  if (dist.value.isZero()) return std::nullopt;
  if (!limit) throw std::invalid_argument("bracketLossReal: the request has no limit price");
  Decimal lim = toDecimal(limit, "bracketLossReal");
  Decimal points = dist.isPercent() ? lim * dist.value / D100 : dist.value;
  if (isCredit()) return -lim + points;
  return lim - points * Decimal(shortFix());
}

namespace {
// A points or percent step of zero asks for no step at all.
bool given(const std::optional<PriceOrCalculation>& v) {
  if (!v) return false;
  auto* d = std::get_if<NamedDecimal>(&*v);
  return !d || !d->value.isZero();
}
}  // namespace

std::vector<OrderIntent> OrderIntent::ladder(const std::optional<PriceOrCalculation>& steps,
                                             const std::optional<PriceOrCalculation>& growth,
                                             const std::optional<PriceOrCalculation>& points,
                                             const std::optional<PriceOrCalculation>& percent) const {
  // No steps (absent, zero or below) is the empty ladder, before any other check.
  if (!steps) return {};
  Decimal nsteps = toDecimal(steps, "steps");
  if (nsteps <= Decimal(0)) return {};
  if (given(points) == given(percent))
    throw std::invalid_argument("You must specfiy *one* of *either* 'points' or 'percent' but not both!");
  if (limit && std::holds_alternative<Calculation>(*limit))
    throw std::invalid_argument("To generate a ladder you must have a concrete limit price instead of a Calculation!");
  if (!limit) throw std::invalid_argument("To generate a ladder you must have a concrete limit price");
  if (!qty) throw std::invalid_argument("To generate a ladder you must have a quantity");

  const bool byPoints = given(points);
  Decimal step = byPoints ? toDecimal(points, "points") : toDecimal(percent, "percent");
  Decimal grow = growth ? toDecimal(growth, "growth") : Decimal(0);
  const NamedDecimal& start = std::get<NamedDecimal>(*limit);
  // A fractional count truncates toward zero (2.7 makes two orders); a count
  // past the cap is refused when the ladder reaches it.
  Decimal whole = nsteps.toIntegralValue(velk::Rounding::Down);
  std::optional<int64_t> fits = whole.toInt64();
  const int64_t count = fits && *fits <= kMaxLadderSteps ? *fits : kMaxLadderSteps + 1;

  std::vector<OrderIntent> out;
  for (int64_t i = 0; i < count; ++i) {
    Decimal di(i);
    Decimal price = byPoints ? start.value + step * di : start.value * (Decimal(1) + step * di);
    Decimal amount = qty->value + grow * di;
    if (price <= Decimal(0) || amount <= Decimal(0)) break;
    if (i == kMaxLadderSteps)
      throw std::invalid_argument("a scale ladder holds at most " + std::to_string(kMaxLadderSteps) +
                                  " orders: steps " + nsteps.toString());
    OrderIntent step = *this;
    step.scaleDesc.reset();
    step.limit = make(start.kind, price);
    step.qty = make(qty->kind, amount);
    out.push_back(std::move(step));
  }
  return out;
}

std::vector<OrderIntent> OrderIntent::scale() const {
  if (!scaleDesc || scaleDesc->empty()) return {};
  std::optional<PriceOrCalculation> steps, growth, points, percent;
  for (const auto& [k, v] : *scaleDesc) {
    if (k == "steps") steps = v;
    else if (k == "growth") growth = v;
    else if (k == "points") points = v;
    else if (k == "percent") percent = v;
  }
  return ladder(steps, growth, points, percent);
}

OrderIntent OrderIntent::scaleAvgRecord() const {
  auto steps = scale();
  OrderIntent out = *this;
  if (steps.empty()) return out;
  Decimal cost(0), total(0);
  for (const auto& s : steps) {
    const Decimal& q = s.qty->value;
    cost = cost + std::get<NamedDecimal>(*s.limit).value * q;
    total = total + q;
  }
  Decimal avg = cost / total;
  // Rounding to 8 places needs more digits than the process context keeps for
  // any average of 100 or more: quantize in a context wide enough for it.
  velk::DecimalContext wide = velk::decimalContext();
  wide.prec = 60;
  Decimal rounded;
  {
    velk::LocalDecimalContext guard(wide);
    rounded = avg.quantize(Decimal::fromString("1E-8"));
  }
  out.limit = make(std::get<NamedDecimal>(*limit).kind, rounded);
  out.qty = make(qty->kind, total);
  out.scaleDesc.reset();
  return out;
}

const ConfigValue* OrderIntent::configValue(std::string_view key) const {
  for (const auto& [k, v] : config)
    if (k == key) return &v;
  return nullptr;
}

std::string OrderIntent::repr() const {
  std::string s = "OrderIntent(symbol=" + optText(symbol) + ", algo=" + optText(algo) +
                  ", exchange=" + optText(exchange) + ", spread=" + (spread ? spread->repr() : "None") +
                  ", qty=" + (qty ? qty->repr() : "None") + ", bracketProfitAlgo=" +
                  velk::Value(bracketProfitAlgo).repr() + ", bracketLossAlgo=" + velk::Value(bracketLossAlgo).repr() +
                  ", limit=" + (limit ? reprOf(*limit) : "None") +
                  ", bracketProfit=" + (bracketProfit ? reprOf(*bracketProfit) : "None") +
                  ", bracketLoss=" + (bracketLoss ? reprOf(*bracketLoss) : "None") +
                  ", preview=" + (preview ? "True" : "False") + ", config={";
  for (size_t i = 0; i < config.size(); ++i) {
    if (i) s += ", ";
    s += velk::Value(config[i].first).repr() + ": " + reprOf(config[i].second);
  }
  s += "}, scaleDesc=";
  if (!scaleDesc) {
    s += "None";
  } else {
    s += "{";
    for (size_t i = 0; i < scaleDesc->size(); ++i) {
      if (i) s += ", ";
      s += velk::Value((*scaleDesc)[i].first).repr() + ": " + reprOf((*scaleDesc)[i].second);
    }
    s += "}";
  }
  return s + ")";
}

}  // namespace orvalis
