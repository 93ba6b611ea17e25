// One table of the order record's fields, read and written through member
// pointers; the order's field list for JSON and printing is this table too.
#include "tws/order_fields.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "velk/record.h"

namespace tws {
namespace {

using velk::Value;

// UNSET_INTEGER is an ordinary int value, so the test has to come before the conversion; a real 0
// stays 0 and is not taken for unset.
Value toValue(int v) { return v == UNSET_INTEGER ? Value() : Value(v); }
Value toValue(double v) { return v == UNSET_DOUBLE ? Value() : Value(v); }
// A bool has no unset state, so both values pass through. Without this overload a bool argument
// would promote to int and come out as a number.
Value toValue(bool v) { return Value(v); }
Value toValue(const std::string& v) { return Value(v); }
template <class R>
Value toValue(const R& r)
  requires velk::Record<R>
{
  return velk::record(r);
}
// Each element goes through the overload for its own type, so records inside a list become record
// values. An empty vector gives an empty list, not None.
template <class T>
Value toValue(const std::vector<T>& xs) {
  velk::List out;
  out.reserve(xs.size());
  for (const auto& x : xs) out.push_back(toValue(x));
  return Value(std::move(out));
}

// The record's own field list keeps the sentinels, as the broker library's
// JSON conversion writes them (1.7976931348623157e+308, 2147483647).
template <class T>
Value rawValue(const T& v) {
  // Only int and double skip the sentinel test. Bools, text, records and lists have the same form
  // in both views and share toValue.
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, double>)
    return Value(v);
  else
    return toValue(v);
}

// Never returns, which is why the setters below go on to use the value right after the check
// without an else branch.
[[noreturn]] void wrongValue(std::string_view name, const Value& v) {
  throw OrderFieldError("order field " + std::string(name) + " cannot hold " + v.repr());
}

void fromValue(std::string_view name, const Value& v, int& out) {
  if (v.isNone()) {
    out = UNSET_INTEGER;
    return;
  }
  // A Bool is accepted as well as an Int, but a float is refused even when it is whole, such as
  // 5.0.
  if (v.kind() != Value::Kind::Int && v.kind() != Value::Kind::Bool) wrongValue(name, v);
  int64_t x = v.asInt();
  // The value is read as 64 bits and checked before narrowing, so 3000000000 is refused instead of
  // wrapping. 2147483647 passes, but it equals the sentinel and so reads back as None.
  if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) wrongValue(name, v);
  out = static_cast<int>(x);
}

void fromValue(std::string_view name, const Value& v, double& out) {
  if (v.isNone()) {
    out = UNSET_DOUBLE;
    return;
  }
  if (!v.isNumber()) wrongValue(name, v);
  double x = v.asFloat();
  // NaN and the infinities are refused. The largest finite double passes this test, and as it is
  // the unset sentinel, writing it has the same effect as writing None.
  if (!std::isfinite(x)) wrongValue(name, v);
  out = x;
}

// Strict on purpose of type: None is refused because there is no unset bool, and so is the number
// 1.
void fromValue(std::string_view name, const Value& v, bool& out) {
  if (v.kind() != Value::Kind::Bool) wrongValue(name, v);
  out = v.asBool();
}

void fromValue(std::string_view name, const Value& v, std::string& out) {
  if (v.kind() != Value::Kind::Text) wrongValue(name, v);
  out = v.asText();
}

// None and an empty list both leave the order with no tags.
void fromValue(std::string_view name, const Value& v, std::vector<TagValue>& out) {
  if (v.isNone()) {
    out.clear();
    return;
  }
  if (v.kind() != Value::Kind::List && v.kind() != Value::Kind::Tuple) wrongValue(name, v);
  const velk::List& items = v.kind() == Value::Kind::List ? v.asList() : v.asTuple().items;
  // The tags are collected in a local and moved into the order only once every item has passed, so
  // a bad third item leaves the old list whole instead of half replaced.
  std::vector<TagValue> tags;
  for (const Value& item : items) {
    if (const TagValue* tv = item.objectAs<TagValue>()) {
      tags.push_back(*tv);
      continue;
    }
    // An item that is not a TagValue must be a tuple or list of exactly two texts: ("a", "1") is
    // taken, ("a", 1) is not. The null test comes first because an item of any other kind has no
    // list to look into.
    const velk::List* pair = item.kind() == Value::Kind::Tuple  ? &item.asTuple().items
                             : item.kind() == Value::Kind::List ? &item.asList()
                                                                : nullptr;
    if (!pair || pair->size() != 2 || (*pair)[0].kind() != Value::Kind::Text ||
        (*pair)[1].kind() != Value::Kind::Text)
      wrongValue(name, v);
    tags.push_back(TagValue{(*pair)[0].asText(), (*pair)[1].asText()});
  }
  out = std::move(tags);
}

// Records and lists of records other than tag lists are read-only here.
template <class T>
void fromValue(std::string_view name, const Value& v, T&) {
  // The plain overloads above win over this template for the types they name, so it is chosen only
  // for the remaining field types. It lets the table hold a setter for every field, and refuses
  // any value, None included.
  wrongValue(name, v);
}

// One row of the table. The accessors are plain function pointers, so rows for members of
// different types share one layout. set takes the name only to put it in error messages.
struct FieldDef {
  std::string_view name;
  Value (*get)(const Order&);
  Value (*raw)(const Order&);
  void (*set)(Order&, std::string_view, const Value&);
};

// The member pointer is a template argument, not a stored value, so each field gets its own
// function with the same signature. The member's type then picks the toValue overload at compile
// time.
template <auto M>
Value getField(const Order& o) {
  return toValue(o.*M);
}

template <auto M>
Value rawField(const Order& o) {
  return rawValue(o.*M);
}

template <auto M>
void setField(Order& o, std::string_view name, const Value& v) {
  fromValue(name, v, o.*M);
}

// F(tif) expands to FieldDef{"tif", &getField<&Order::tif>, ...}, so a field's name and its
// accessors come from one word and cannot drift apart. A misspelt member does not compile.
#define F(m) FieldDef{#m, &getField<&Order::m>, &rawField<&Order::m>, &setField<&Order::m>}

// The order of the rows is the order in which names and record fields are given out. A member of
// Order without a row here cannot be reached by name and appears in neither the map nor the field
// list.
const FieldDef kOrderFields[] = {
    F(orderId), F(clientId), F(permId), F(action), F(totalQuantity), F(orderType), F(lmtPrice), F(auxPrice),
    F(tif), F(activeStartTime), F(activeStopTime), F(ocaGroup), F(ocaType), F(orderRef), F(transmit),
    F(parentId), F(blockOrder), F(sweepToFill), F(displaySize), F(triggerMethod), F(outsideRth), F(hidden),
    F(goodAfterTime), F(goodTillDate), F(rule80A), F(allOrNone), F(minQty), F(percentOffset),
    F(overridePercentageConstraints), F(trailStopPrice), F(trailingPercent), F(faGroup), F(faProfile),
    F(faMethod), F(faPercentage), F(designatedLocation), F(openClose), F(origin), F(shortSaleSlot),
    F(exemptCode), F(discretionaryAmt), F(eTradeOnly), F(firmQuoteOnly), F(nbboPriceCap),
    F(optOutSmartRouting), F(auctionStrategy), F(startingPrice), F(stockRefPrice), F(delta),
    F(stockRangeLower), F(stockRangeUpper), F(randomizePrice), F(randomizeSize), F(volatility),
    F(volatilityType), F(deltaNeutralOrderType), F(deltaNeutralAuxPrice), F(deltaNeutralConId),
    F(deltaNeutralSettlingFirm), F(deltaNeutralClearingAccount), F(deltaNeutralClearingIntent),
    F(deltaNeutralOpenClose), F(deltaNeutralShortSale), F(deltaNeutralShortSaleSlot),
    F(deltaNeutralDesignatedLocation), F(continuousUpdate), F(referencePriceType), F(basisPoints),
    F(basisPointsType), F(scaleInitLevelSize), F(scaleSubsLevelSize), F(scalePriceIncrement),
    F(scalePriceAdjustValue), F(scalePriceAdjustInterval), F(scaleProfitOffset), F(scaleAutoReset),
    F(scaleInitPosition), F(scaleInitFillQty), F(scaleRandomPercent), F(scaleTable), F(hedgeType),
    F(hedgeParam), F(account), F(settlingFirm), F(clearingAccount), F(clearingIntent), F(algoStrategy),
    F(algoParams), F(smartComboRoutingParams), F(algoId), F(whatIf), F(notHeld), F(solicited), F(modelCode),
    F(orderComboLegs), F(orderMiscOptions), F(referenceContractId), F(peggedChangeAmount),
    F(isPeggedChangeAmountDecrease), F(referenceChangeAmount), F(referenceExchangeId), F(adjustedOrderType),
    F(triggerPrice), F(adjustedStopPrice), F(adjustedStopLimitPrice), F(adjustedTrailingAmount),
    F(adjustableTrailingUnit), F(lmtPriceOffset), F(conditions), F(conditionsCancelOrder),
    F(conditionsIgnoreRth), F(extOperator), F(softDollarTier), F(cashQty), F(mifid2DecisionMaker),
    F(mifid2DecisionAlgo), F(mifid2ExecutionTrader), F(mifid2ExecutionAlgo), F(dontUseAutoPriceForHedge),
    F(isOmsContainer), F(discretionaryUpToLimitPrice), F(autoCancelDate), F(filledQuantity),
    F(refFuturesConId), F(autoCancelParent), F(shareholder), F(imbalanceOnly), F(routeMarketableToBbo),
    F(parentPermId), F(usePriceMgmtAlgo), F(duration), F(postToAts), F(advancedErrorOverride),
    F(manualOrderTime), F(minTradeQty), F(minCompeteSize), F(competeAgainstBestOffset), F(midOffsetAtWhole),
    F(midOffsetAtHalf)
};

#undef F

const FieldDef* lookup(std::string_view name) {
  // Built once, on the first call. The keys are views of the string literals made by F and the
  // values point into the static table, so both stay valid for the whole run.
  static const std::unordered_map<std::string_view, const FieldDef*> index = [] {
    std::unordered_map<std::string_view, const FieldDef*> m;
    for (const auto& d : kOrderFields) m.emplace(d.name, &d);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// The throwing form of lookup, for callers that need the field; isOrderField uses lookup itself,
// since an unknown name is a normal answer there.
const FieldDef& find(std::string_view name) {
  const FieldDef* d = lookup(name);
  if (!d) throw OrderFieldError("order has no field " + std::string(name));
  return *d;
}

template <class R>
velk::Map fieldsMap(const R& r) {
  Value handle = velk::record(r);
  // The handle stays in a local so that the object and its pointer are still there while the
  // fields are gathered. The map is then moved out of the result instead of copied.
  Value fields = handle.asObject().fields(handle.asObject().ptr);
  return std::move(fields.asMap());
}

}  // namespace

velk::Map orderMap(const Order& o) {
  // Copying a map that already holds every name, then filling in the values,
  // costs a fraction of inserting the names one by one (a buy answers with three).
  static const velk::Map names = [] {
    velk::Map m;
    for (const auto& d : kOrderFields) m.set(Value(d.name), Value());
    return m;
  }();
  velk::Map m = names;
  // The result of findText is used without a null check. That holds because the names map was
  // filled from this same table, so each name is present.
  for (const auto& d : kOrderFields) *m.findText(d.name) = d.get(o);
  return m;
}

velk::Map orderStatusMap(const OrderStatus& s) { return fieldsMap(s); }
velk::Map orderStateMap(const OrderStateNumeric& s) { return fieldsMap(s); }

const std::vector<std::string_view>& orderFieldNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& d : kOrderFields) out.push_back(d.name);
    return out;
  }();
  return names;
}

bool isOrderField(std::string_view name) { return lookup(name) != nullptr; }

Value orderField(const Order& o, std::string_view name) { return find(name).get(o); }

// Each setter checks the value before it assigns, so when this throws the order is unchanged.
void setOrderField(Order& o, std::string_view name, const Value& v) {
  const FieldDef& d = find(name);
  d.set(o, d.name, v);
}

void recordFields(const Order& r, velk::Fields& f) {
  // Uses raw where orderMap uses get: an unset lmtPrice is listed here as 1.7976931348623157e+308
  // but is None in the map.
  for (const auto& d : kOrderFields) f(d.name, d.raw(r));
}

}  // namespace tws
