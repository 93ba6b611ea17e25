#include "app/orders/iorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "velk/decimal.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pyfloat.h"

namespace app {

namespace {

using velk::Value;
using Kind = Value::Kind;

// ---- configuration: one setter per field ------------------------------------
// A setter stores the value when the field can hold it as it is and returns
// false otherwise; nothing is converted, except that a whole number becomes
// the float of the same value where a number field takes it exactly.

bool takePrice(OrderPrice& f, const Value& v) {
  switch (v.kind()) {
    case Kind::Float: f = v.asFloat(); return true;
    case Kind::Decimal: f = v.asDecimal(); return true;
    case Kind::Int: {
      const int64_t i = v.asInt();
      if (i > (int64_t{1} << 53) || i < -(int64_t{1} << 53)) return false;
      f = static_cast<double>(i);
      return true;
    }
    default: return false;
  }
}

bool takeOptPrice(std::optional<OrderPrice>& f, const Value& v) {
  if (v.isNone()) {
    f.reset();
    return true;
  }
  OrderPrice p = 0.0;
  if (!takePrice(p, v)) return false;
  f = std::move(p);
  return true;
}

bool takeSize(OrderSize& f, const Value& v) {
  switch (v.kind()) {
    case Kind::Float: f = v.asFloat(); return true;
    case Kind::Decimal: f = v.asDecimal(); return true;
    case Kind::Int: f = v.asInt(); return true;
    case Kind::Text: f = v.asText(); return true;
    default: return false;
  }
}

bool takeText(std::string& f, const Value& v) {
  if (v.kind() != Kind::Text) return false;
  f = v.asText();
  return true;
}

bool takeOptText(std::optional<std::string>& f, const Value& v) {
  if (v.isNone()) {
    f.reset();
    return true;
  }
  if (v.kind() != Kind::Text) return false;
  f = v.asText();
  return true;
}

bool takeInt(int64_t& f, const Value& v) {
  if (v.kind() != Kind::Int) return false;
  f = v.asInt();
  return true;
}

bool takeOptInt(std::optional<int64_t>& f, const Value& v) {
  if (v.isNone()) {
    f.reset();
    return true;
  }
  if (v.kind() != Kind::Int) return false;
  f = v.asInt();
  return true;
}

bool takeFlag(bool& f, const Value& v) {
  if (v.kind() != Kind::Bool) return false;
  f = v.asBool();
  return true;
}

// The items of a list or tuple value, or nothing for any other kind.
const std::vector<Value>* itemsOf(const Value& v) {
  if (v.kind() == Kind::List) return &v.asList();
  if (v.kind() == Kind::Tuple) return &v.asTuple().items;
  return nullptr;
}

// A list of (tag, value) text pairs.
bool takeTagValues(std::optional<std::vector<tws::TagValue>>& f, const Value& v) {
  if (v.isNone()) {
    f.reset();
    return true;
  }
  const auto* list = itemsOf(v);
  if (!list) return false;
  std::vector<tws::TagValue> out;
  for (const Value& pair : *list) {
    const auto* two = itemsOf(pair);
    if (!two || two->size() != 2 || (*two)[0].kind() != Kind::Text || (*two)[1].kind() != Kind::Text) return false;
    out.push_back(tws::TagValue{(*two)[0].asText(), (*two)[1].asText()});
  }
  f = std::move(out);
  return true;
}

bool takeConditions(std::optional<std::vector<tws::OrderCondition>>& f, const Value& v) {
  if (v.isNone()) {
    f.reset();
    return true;
  }
  const auto* held = v.objectAs<std::vector<tws::OrderCondition>>();
  if (!held) return false;
  f = *held;
  return true;
}

bool takeConfig(std::optional<velk::Map>& f, const Value& v) {
  if (v.isNone()) {
    f.reset();
    return true;
  }
  if (v.kind() != Kind::Map) return false;
  f = v.asMap();
  return true;
}

struct FieldSetter {
  std::string_view name;
  bool (*set)(IOrderFields&, const Value&);
};

#define KORVANE_FIELD(field, taker) \
  FieldSetter { #field, [](IOrderFields& o, const Value& v) { return taker(o.field, v); } }

// The settable fields; exactly the record's 32, in declaration order.
const std::array<FieldSetter, 32> kFields = {
    KORVANE_FIELD(action, takeText),          KORVANE_FIELD(qty, takeSize),
    KORVANE_FIELD(lmt, takeOptPrice),         KORVANE_FIELD(lmtPriceOffset, takePrice),
    KORVANE_FIELD(qtycash, takePrice),        KORVANE_FIELD(aux, takeOptPrice),
    KORVANE_FIELD(tif, takeText),             KORVANE_FIELD(goodtildate, takeText),
    KORVANE_FIELD(goodaftertime, takeText),   KORVANE_FIELD(trailStopPrice, takePrice),
    KORVANE_FIELD(trailingPercent, takePrice), KORVANE_FIELD(percentoffset, takePrice),
    KORVANE_FIELD(ocagroup, takeOptText),     KORVANE_FIELD(ocatype, takeInt),
    KORVANE_FIELD(transmit, takeFlag),        KORVANE_FIELD(parentId, takeOptInt),
    KORVANE_FIELD(postToAts, takeInt),        KORVANE_FIELD(sweeptofill, takeFlag),
    KORVANE_FIELD(trigger, takeInt),          KORVANE_FIELD(triggerPrice, takePrice),
    KORVANE_FIELD(outsiderth, takeFlag),      KORVANE_FIELD(override, takeFlag),
    KORVANE_FIELD(stockrefprice, takePrice),  KORVANE_FIELD(volatility, takePrice),
    KORVANE_FIELD(voltype, takeInt),          KORVANE_FIELD(continuousupdate, takeFlag),
    KORVANE_FIELD(refpricetype, takeInt),     KORVANE_FIELD(algostrategy, takeText),
    KORVANE_FIELD(algoparams, takeTagValues), KORVANE_FIELD(whatif, takeFlag),
    KORVANE_FIELD(conditions, takeConditions), KORVANE_FIELD(config, takeConfig),
};

#undef KORVANE_FIELD

const FieldSetter* fieldNamed(std::string_view name) {
  for (const auto& f : kFields)
    if (f.name == name) return &f;
  return nullptr;
}

// ---- numbers on their way to the broker order --------------------------------

double asDouble(const OrderPrice& p) {
  if (const auto* d = std::get_if<velk::Decimal>(&p)) return d->toDouble();
  return std::get<double>(p);
}

bool isSet(const OrderPrice& p) {
  if (const auto* d = std::get_if<velk::Decimal>(&p)) return !d->isZero();
  return std::get<double>(p) != 0.0;
}

bool isSet(const std::optional<OrderPrice>& p) { return p && isSet(*p); }

// A price that is none leaves the broker field at its default.
void putPrice(double& field, const std::optional<OrderPrice>& p) {
  if (p) field = asDouble(*p);
}

bool isCashText(const OrderSize& q) {
  const auto* s = std::get_if<std::string>(&q);
  return s && !s->empty() && (*s)[0] == '$';
}

// The broker quantity of a size. A cash text reads 0 here (the cash step puts
// the amount in cashQty); any other text must be a number: a text the broker
// cannot read as a size is refused rather than sent.
double quantityOf(const OrderSize& q, bool cashBuilder) {
  switch (q.index()) {
    case 1: return static_cast<double>(std::get<int64_t>(q));
    case 2: return std::get<double>(q);
    case 3: return std::get<velk::Decimal>(q).toDouble();
    default: break;
  }
  const std::string& s = std::get<std::string>(q);
  if (cashBuilder && isCashText(q)) return 0.0;
  if (auto n = velk::readPyFloat(s); n && std::isfinite(*n)) return *n;
  throw velk::ValueTypeError("ValueError", "order size is not a quantity: '" + s + "'");
}

// The common settings as the builders put them on an order; commonArgs()
// gives the same values by name.
struct Common {
  const std::string* tif;
  const std::string* goodTillDate;
  const std::string* goodAfterTime;
  bool outsideRth;
  bool whatIf;
  int64_t postToAts;  // 0: absent
};

Common commonOf(const IOrderFields& r, const std::string* tifOverride) {
  return {tifOverride ? tifOverride : &r.tif, &r.goodtildate, &r.goodaftertime, r.outsiderth, r.whatif, r.postToAts};
}

void applyCommon(tws::Order& o, const Common& c) {
  o.tif = *c.tif;
  o.goodTillDate = *c.goodTillDate;
  o.goodAfterTime = *c.goodAfterTime;
  o.outsideRth = c.outsideRth;
  o.whatIf = c.whatIf;
  if (c.postToAts != 0) o.postToAts = static_cast<int>(c.postToAts);
}

const std::string kDay = "DAY";

std::vector<tws::TagValue> adaptive(const char* priority) { return {{"adaptivePriority", priority}}; }

using Builder = tws::Order (IOrder::*)() const;
struct NamedBuilder {
  std::string_view name;
  Builder build;
};

const std::array<NamedBuilder, 25> kBuilders = {{
    {"LMT", &IOrder::limit},
    {"MKT", &IOrder::market},
    {"STP", &IOrder::stop},
    {"STP LMT", &IOrder::stopLimit},
    {"LIT", &IOrder::limitIfTouched},
    {"MIT", &IOrder::marketIfTouched},
    {"REL", &IOrder::pegPrimary},
    {"TRAIL LIMIT", &IOrder::trailingStopLimit},
    {"MIDPRICE", &IOrder::midprice},
    {"SNAP MID", &IOrder::snapMid},
    {"SNAP MKT", &IOrder::snapMkt},
    {"SNAP PRIM", &IOrder::snapPrim},
    {"LMT + ADAPTIVE + SLOW", &IOrder::adaptiveSlowLmt},
    {"LMT + ADAPTIVE + FAST", &IOrder::adaptiveFastLmt},
    {"MKT + ADAPTIVE + SLOW", &IOrder::adaptiveSlowMkt},
    {"MKT + ADAPTIVE + FAST", &IOrder::adaptiveFastMkt},
    {"MKT PRT", &IOrder::marketWithProtection},
    {"MTL", &IOrder::marketToLimit},
    {"STP PRT", &IOrder::stopWithProtection},
    {"PEG MID", &IOrder::pegToMidpoint},
    {"REL + MKT", &IOrder::comboPrimaryPegMkt},
    {"REL + LMT", &IOrder::comboPrimaryPegLmt},
    {"LMT + MKT", &IOrder::comboLmtMkt},
    {"MOO", &IOrder::moo},
    {"MOC", &IOrder::moc},
}};

}  // namespace

// ---- the record ----------------------------------------------------------------

IOrder::IOrder(IOrderFields fields) : IOrderFields(std::move(fields)) {
  if (!config || config->empty()) return;
  if (config->findText("config")) {
    const velk::Map settings = *config;  // the loop replaces what it reads
    dictPopulate(settings);
    return;
  }
  dictPopulate(*config);
}

void IOrder::dictPopulate(const velk::Map& args, const velk::Set* keylock) {
  const bool locked = keylock && !keylock->empty();
  for (const auto& [key, value] : args) {
    if (locked && !keylock->contains(key)) continue;
    const FieldSetter* f = key.kind() == Kind::Text ? fieldNamed(key.asText()) : nullptr;
    if (f && f->set(*this, value)) continue;
    velk::log::warning("Property '{}' is not an Order() instance variable. Unable to set {}={}", key, key, value);
  }
}

std::optional<tws::Order> IOrder::order(std::string_view orderType) const {
  // The builder's order is made in place (no move of the large record).
  struct InPlace {
    const IOrder* r;
    Builder build;
    operator tws::Order() const { return (r->*build)(); }
  };
  std::optional<tws::Order> out;  // every return names it, so it is returned in place
  for (const auto& b : kBuilders) {
    if (b.name != orderType) continue;
    out.emplace(InPlace{this, b.build});
    return out;
  }
  std::string names = "[";
  for (const auto& n : orderTypeNames()) {
    if (names.size() > 1) names += ", ";
    names += "'" + n + "'";
  }
  names += "]";
  velk::log::error("[{}] Order type not found! You must pass in an implemented IBKR ALGO NAME as one of: {}",
                   std::string(orderType), names);
  return out;
}

velk::Map IOrder::commonArgs(const velk::Map* override) const {
  const Common c = commonOf(*this, nullptr);
  velk::Map out{{Value("tif"), Value(*c.tif)},
                {Value("goodTillDate"), Value(*c.goodTillDate)},
                {Value("goodAfterTime"), Value(*c.goodAfterTime)},
                {Value("outsideRth"), Value(c.outsideRth)},
                {Value("whatIf"), Value(c.whatIf)}};
  if (override)
    for (const auto& [k, v] : *override) out.set(k, v);
  if (c.postToAts != 0) out.set(Value("postToAts"), Value(c.postToAts));
  return out;
}

void IOrder::adjustForCashQuantity(tws::Order& o) const {
  if (!isCashText(qty)) return;
  const double cash = velk::pyFloat(std::string_view(std::get<std::string>(qty)).substr(1));
  o.totalQuantity = 0;
  o.cashQty = cash;
}

// ---- builders --------------------------------------------------------------------
// Each one: side, size and broker type; its own fields; the common settings;
// then, where the type takes one, the cash amount.

namespace {

tws::Order start(const IOrder& r, const char* type, bool cashBuilder, bool day = false) {
  tws::Order o;
  o.action = r.action;
  o.totalQuantity = quantityOf(r.qty, cashBuilder);
  o.orderType = type;
  applyCommon(o, commonOf(r, day ? &kDay : nullptr));
  return o;
}

}  // namespace

tws::Order IOrder::limit() const {
  tws::Order o = start(*this, "LMT", true);
  putPrice(o.lmtPrice, lmt);
  adjustForCashQuantity(o);
  return o;
}

tws::Order IOrder::market() const {
  tws::Order o = start(*this, "MKT", true);
  adjustForCashQuantity(o);
  return o;
}

tws::Order IOrder::stop() const {
  tws::Order o = start(*this, "STP", false);
  putPrice(o.auxPrice, aux);
  return o;
}

tws::Order IOrder::stopLimit() const {
  tws::Order o = start(*this, "STP LMT", true);
  putPrice(o.lmtPrice, isSet(lmt) ? lmt : aux);
  putPrice(o.auxPrice, aux);
  adjustForCashQuantity(o);
  return o;
}

tws::Order IOrder::limitIfTouched() const {
  tws::Order o = start(*this, "LIT", false);
  putPrice(o.lmtPrice, lmt);
  putPrice(o.auxPrice, lmt);
  return o;
}

tws::Order IOrder::marketIfTouched() const {
  tws::Order o = start(*this, "MIT", false);
  putPrice(o.auxPrice, lmt);
  return o;
}

namespace {
tws::Order limitAndAux(const IOrder& r, const char* type) {
  tws::Order o = start(r, type, true);
  putPrice(o.lmtPrice, r.lmt);
  putPrice(o.auxPrice, r.aux);
  r.adjustForCashQuantity(o);
  return o;
}
}  // namespace

tws::Order IOrder::pegPrimary() const { return limitAndAux(*this, "REL"); }

tws::Order IOrder::trailingStopLimit() const {
  if (isSet(aux) && isSet(trailingPercent))
    throw velk::ValueTypeError("ValueError", "Can't specify both Aux (for trailing points) and Trailing Percent!");
  tws::Order o = start(*this, "TRAIL LIMIT", true);
  if (isSet(aux))
    putPrice(o.auxPrice, aux);
  else
    o.trailingPercent = asDouble(trailingPercent);
  o.lmtPriceOffset = asDouble(lmtPriceOffset);
  o.trailStopPrice = asDouble(trailStopPrice);
  adjustForCashQuantity(o);
  return o;
}

tws::Order IOrder::midprice() const {
  tws::Order o = start(*this, "MIDPRICE", true, true);
  putPrice(o.lmtPrice, lmt);
  adjustForCashQuantity(o);
  return o;
}

tws::Order IOrder::snapMid() const { return limitAndAux(*this, "SNAP MID"); }
tws::Order IOrder::snapMkt() const { return limitAndAux(*this, "SNAP MKT"); }
tws::Order IOrder::snapPrim() const { return limitAndAux(*this, "SNAP PRIM"); }

namespace {
tws::Order adaptiveOrder(const IOrder& r, const char* type, const char* priority, bool withLimit) {
  tws::Order o = start(r, type, true, true);
  if (withLimit) putPrice(o.lmtPrice, r.lmt);
  o.algoStrategy = "Adaptive";
  o.algoParams = adaptive(priority);
  r.adjustForCashQuantity(o);
  return o;
}
}  // namespace

tws::Order IOrder::adaptiveSlowLmt() const { return adaptiveOrder(*this, "LMT", "Patient", true); }
tws::Order IOrder::adaptiveFastLmt() const { return adaptiveOrder(*this, "LMT", "Urgent", true); }
tws::Order IOrder::adaptiveSlowMkt() const { return adaptiveOrder(*this, "MKT", "Patient", false); }
tws::Order IOrder::adaptiveFastMkt() const { return adaptiveOrder(*this, "MKT", "Urgent", false); }

tws::Order IOrder::marketWithProtection() const {
  tws::Order o = start(*this, "MKT PRT", true);
  adjustForCashQuantity(o);
  return o;
}
tws::Order IOrder::marketToLimit() const {
  tws::Order o = start(*this, "MTL", true);
  adjustForCashQuantity(o);
  return o;
}

tws::Order IOrder::stopWithProtection() const {
  tws::Order o = start(*this, "STP PRT", true);
  putPrice(o.auxPrice, isSet(aux) ? aux : lmt);
  adjustForCashQuantity(o);
  return o;
}

tws::Order IOrder::pegToMidpoint() const {
  tws::Order o = start(*this, "PEG MID", true);
  putPrice(o.lmtPrice, lmt);
  o.auxPrice = 0;
  o.notHeld = true;
  adjustForCashQuantity(o);
  return o;
}

namespace {
tws::Order triggered(const IOrder& r, const char* type) {
  tws::Order o = start(r, type, true);
  o.triggerPrice = asDouble(r.triggerPrice);
  r.adjustForCashQuantity(o);
  return o;
}
}  // namespace

tws::Order IOrder::comboPrimaryPegMkt() const { return triggered(*this, "REL + MKT"); }
tws::Order IOrder::comboPrimaryPegLmt() const { return triggered(*this, "REL + LMT"); }
tws::Order IOrder::comboLmtMkt() const { return triggered(*this, "LMT + MKT"); }

tws::Order IOrder::moo() const {
  tws::Order o = start(*this, "MKT", false);
  o.tif = "OPG";
  o.outsideRth = false;
  return o;
}

tws::Order IOrder::moc() const {
  tws::Order o = start(*this, "MOC", false);
  o.tif = "";
  o.outsideRth = false;
  return o;
}

const std::vector<std::string>& orderTypeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& b : kBuilders) out.emplace_back(b.name);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

void markOrderNotGuaranteed(tws::Order& order) {
  order.smartComboRoutingParams.push_back({"NonGuaranteed", "1"});
  order.smartComboRoutingParams.push_back({"LeginPrio", "0"});
  order.smartComboRoutingParams.push_back({"DontLeginNext", "1"});
}

}  // namespace app
