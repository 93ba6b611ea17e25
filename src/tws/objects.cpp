#include "tws/objects.h"

#include <date/tz.h>

#include <cmath>

#include <cctype>

#include "velk/pytext.h"
#include "velk/value.h"

namespace tws {

bool OrderStatus::isDoneState(const std::string& s) {
  return s == Filled || s == Cancelled || s == ApiCancelled || s == Inactive;
}

bool OrderStatus::isActiveState(const std::string& s) {
  return s == PendingSubmit || s == ApiPending || s == PreSubmitted || s == Submitted ||
         s == ValidationError || s == "ApiUpdate";
}

double Trade::filled() const {
  double total = 0.0;
  bool bag = contract.secType == "BAG";
  for (const auto& f : fills) {
    if (bag && f->contract.secType != "BAG") continue;  // leg fills are counted in the combo
    total += f->execution.shares;
  }
  return total;
}

bool Ticker::hasBidAsk() const {
  return bid && *bid != -1 && bidSize && *bidSize > 0 && ask && *ask != -1 && askSize &&
         *askSize > 0;
}

std::optional<double> Ticker::midpoint() const {
  if (!hasBidAsk()) return std::nullopt;
  return (*bid + *ask) * 0.5;
}

std::optional<double> Ticker::marketPrice() const {
  if (hasBidAsk()) {
    if (last && *bid <= *last && *last <= *ask) return last;
    return midpoint();
  }
  return last;
}

namespace {
Order typedOrder(const char* orderType, std::string action, double totalQuantity) {
  Order o;
  o.orderType = orderType;
  o.action = std::move(action);
  o.totalQuantity = totalQuantity;
  return o;
}
}  // namespace

Order LimitOrder(std::string action, double totalQuantity, double lmtPrice) {
  Order o = typedOrder("LMT", std::move(action), totalQuantity);
  o.lmtPrice = lmtPrice;
  return o;
}

Order MarketOrder(std::string action, double totalQuantity) {
  return typedOrder("MKT", std::move(action), totalQuantity);
}

Order StopOrder(std::string action, double totalQuantity, double stopPrice) {
  Order o = typedOrder("STP", std::move(action), totalQuantity);
  o.auxPrice = stopPrice;
  return o;
}

Order StopLimitOrder(std::string action, double totalQuantity, double lmtPrice, double stopPrice) {
  Order o = typedOrder("STP LMT", std::move(action), totalQuantity);
  o.lmtPrice = lmtPrice;
  o.auxPrice = stopPrice;
  return o;
}

std::string Order::repr() const {
  const Order d;
  std::string out = "Order(";
  bool first = true;
  auto put = [&](const char* name, const std::string& v) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += '=';
    out += v;
  };
  auto i = [&](const char* n, int v, int dv) { if (v != dv) put(n, std::to_string(v)); };
  auto f = [&](const char* n, double v, double dv) { if (v != dv && v == v) put(n, pyRepr(v)); };
  auto s = [&](const char* n, const std::string& v, const std::string& dv) { if (v != dv) put(n, pyRepr(v)); };
  auto b = [&](const char* n, bool v, bool dv) { if (v != dv) put(n, v ? "True" : "False"); };
  auto tv = [&](const char* n, const std::vector<TagValue>& v) {
    if (v.empty()) return;
    std::string t = "[";
    for (std::size_t k = 0; k < v.size(); ++k)
      t += (k ? ", " : "") + std::string("TagValue(tag=") + pyRepr(v[k].tag) + ", value=" + pyRepr(v[k].value) + ")";
    put(n, t + "]");
  };
  i("orderId", orderId, d.orderId);
  i("clientId", clientId, d.clientId);
  i("permId", permId, d.permId);
  s("action", action, d.action);
  f("totalQuantity", totalQuantity, d.totalQuantity);
  s("orderType", orderType, d.orderType);
  f("lmtPrice", lmtPrice, d.lmtPrice);
  f("auxPrice", auxPrice, d.auxPrice);
  s("tif", tif, d.tif);
  s("ocaGroup", ocaGroup, d.ocaGroup);
  i("ocaType", ocaType, d.ocaType);
  s("orderRef", orderRef, d.orderRef);
  b("transmit", transmit, d.transmit);
  i("parentId", parentId, d.parentId);
  i("displaySize", displaySize, d.displaySize);
  i("triggerMethod", triggerMethod, d.triggerMethod);
  b("outsideRth", outsideRth, d.outsideRth);
  b("hidden", hidden, d.hidden);
  s("goodAfterTime", goodAfterTime, d.goodAfterTime);
  s("goodTillDate", goodTillDate, d.goodTillDate);
  b("allOrNone", allOrNone, d.allOrNone);
  f("trailStopPrice", trailStopPrice, d.trailStopPrice);
  f("trailingPercent", trailingPercent, d.trailingPercent);
  s("openClose", openClose, d.openClose);
  f("volatility", volatility, d.volatility);
  s("account", account, d.account);
  s("algoStrategy", algoStrategy, d.algoStrategy);
  tv("algoParams", algoParams);
  tv("smartComboRoutingParams", smartComboRoutingParams);
  b("whatIf", whatIf, d.whatIf);
  b("notHeld", notHeld, d.notHeld);
  s("modelCode", modelCode, d.modelCode);
  if (!orderComboLegs.empty()) {
    std::string t = "[";
    for (std::size_t k = 0; k < orderComboLegs.size(); ++k)
      t += (k ? ", " : "") + std::string("OrderComboLeg(") +
           (orderComboLegs[k].price != UNSET_DOUBLE ? "price=" + pyRepr(orderComboLegs[k].price) : "") + ")";
    put("orderComboLegs", t + "]");
  }
  f("cashQty", cashQty, d.cashQty);
  f("filledQuantity", filledQuantity, d.filledQuantity);
  i("parentPermId", parentPermId, d.parentPermId);
  b("usePriceMgmtAlgo", usePriceMgmtAlgo, d.usePriceMgmtAlgo);
  return out + ")";
}

namespace {

std::optional<double> amount(const std::string& text, int digits) {
  auto v = parseDouble(text);
  if (!v || *v == UNSET_DOUBLE) return std::nullopt;
  return velk::pyRound(*v, digits);
}

std::optional<double> amount(double v, int digits) {
  if (v == UNSET_DOUBLE || std::isnan(v)) return std::nullopt;
  return velk::pyRound(v, digits);
}

// The three forms of an order state share their fields: f(from, to) on every
// amount, the texts copied as they stand.
template <class From, class To, class F>
void mapOrderState(const From& from, To& to, F&& f) {
  to.status = from.status;
  f(from.initMarginBefore, to.initMarginBefore);
  f(from.maintMarginBefore, to.maintMarginBefore);
  f(from.equityWithLoanBefore, to.equityWithLoanBefore);
  f(from.initMarginChange, to.initMarginChange);
  f(from.maintMarginChange, to.maintMarginChange);
  f(from.equityWithLoanChange, to.equityWithLoanChange);
  f(from.initMarginAfter, to.initMarginAfter);
  f(from.maintMarginAfter, to.maintMarginAfter);
  f(from.equityWithLoanAfter, to.equityWithLoanAfter);
  f(from.commission, to.commission);
  f(from.minCommission, to.minCommission);
  f(from.maxCommission, to.maxCommission);
  to.commissionCurrency = from.commissionCurrency;
  to.warningText = from.warningText;
  to.completedTime = from.completedTime;
  to.completedStatus = from.completedStatus;
}

}  // namespace

OrderStateNumeric OrderState::numeric(int digits) const {
  OrderStateNumeric n;
  mapOrderState(*this, n, [&](const auto& v, std::optional<double>& out) { out = amount(v, digits); });
  return n;
}

OrderStateFormatted OrderState::formatted(int digits) const {
  auto n = numeric(8);
  std::string format = ",." + std::to_string(digits) + "f";
  OrderStateFormatted f;
  mapOrderState(n, f, [&](const std::optional<double>& v, std::optional<std::string>& out) {
    if (v) out = velk::formatValue(velk::Value(*v), format);
  });
  return f;
}

namespace {

// Builds "Name(field=value, ...)" from the fields that differ from their defaults.
class ReprBuilder {
 public:
  explicit ReprBuilder(const char* name) : out_(std::string(name) + "(") {}
  ReprBuilder& raw(const char* n, const std::string& v) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += n;
    out_ += '=';
    out_ += v;
    return *this;
  }
  ReprBuilder& s(const char* n, const std::string& v) { return v.empty() ? *this : raw(n, pyRepr(v)); }
  ReprBuilder& i(const char* n, long long v, long long dv = 0) { return v == dv ? *this : raw(n, std::to_string(v)); }
  ReprBuilder& f(const char* n, double v, double dv = 0.0) {
    return (v == dv || v != v) ? *this : raw(n, pyRepr(v));
  }
  ReprBuilder& b(const char* n, bool v, bool dv = false) { return v == dv ? *this : raw(n, v ? "True" : "False"); }
  std::string done() { return out_ + ")"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string timeRepr(Time t) {
  auto dp = date::floor<date::days>(t);
  date::year_month_day ymd{dp};
  date::hh_mm_ss<std::chrono::microseconds> hms{std::chrono::duration_cast<std::chrono::microseconds>(t - dp)};
  std::string out = "datetime.datetime(" + std::to_string(int(ymd.year())) + ", " +
                    std::to_string(unsigned(ymd.month())) + ", " + std::to_string(unsigned(ymd.day())) + ", " +
                    std::to_string(hms.hours().count()) + ", " + std::to_string(hms.minutes().count());
  long sec = hms.seconds().count();
  long us = hms.subseconds().count();
  if (sec || us) out += ", " + std::to_string(sec);
  if (us) out += ", " + std::to_string(us);
  return out + ", tzinfo=datetime.timezone.utc)";
}

std::string OrderStatus::repr() const {
  return ReprBuilder("OrderStatus")
      .i("orderId", orderId).s("status", status).f("filled", filled).f("remaining", remaining)
      .f("avgFillPrice", avgFillPrice).i("permId", permId).i("parentId", parentId)
      .f("lastFillPrice", lastFillPrice).i("clientId", clientId).s("whyHeld", whyHeld)
      .f("mktCapPrice", mktCapPrice).done();
}

std::string Execution::repr() const {
  ReprBuilder r("Execution");
  r.s("execId", execId);
  if (time != Time{}) r.raw("time", timeRepr(time));
  return r.s("acctNumber", acctNumber).s("exchange", exchange).s("side", side).f("shares", shares)
      .f("price", price).i("permId", permId).i("clientId", clientId).i("orderId", orderId)
      .i("liquidation", liquidation).f("cumQty", cumQty).f("avgPrice", avgPrice).s("orderRef", orderRef)
      .s("evRule", evRule).f("evMultiplier", evMultiplier).s("modelCode", modelCode)
      .i("lastLiquidity", lastLiquidity).b("pendingPriceRevision", pendingPriceRevision).done();
}

std::string CommissionReport::repr() const {
  return ReprBuilder("CommissionReport")
      .s("execId", execId).f("commission", commission).s("currency", currency)
      .f("realizedPNL", realizedPNL).f("yield_", yield_).i("yieldRedemptionDate", yieldRedemptionDate)
      .done();
}

std::string Fill::repr() const {
  return ReprBuilder("Fill")
      .raw("contract", contract.repr()).raw("execution", execution.repr())
      .raw("commissionReport", commissionReport.repr()).raw("time", timeRepr(time)).done();
}

std::string TradeLogEntry::repr() const {
  return ReprBuilder("TradeLogEntry")
      .raw("time", timeRepr(time)).s("status", status).s("message", message).i("errorCode", errorCode)
      .done();
}

std::string Trade::repr() const {
  std::string fillsText = "[", logText = "[";
  for (std::size_t k = 0; k < fills.size(); ++k) fillsText += (k ? ", " : "") + fills[k]->repr();
  for (std::size_t k = 0; k < log.size(); ++k) logText += (k ? ", " : "") + log[k].repr();
  ReprBuilder r("Trade");
  r.raw("contract", contract.repr()).raw("order", order.repr()).raw("orderStatus", orderStatus.repr());
  r.raw("fills", fillsText + "]").raw("log", logText + "]");
  r.raw("advancedError", pyRepr(advancedError));
  return r.done();
}

std::optional<Time> fromEpochSeconds(std::int64_t secs) {
  if (secs > 9'000'000'000LL || secs < -9'000'000'000LL) return std::nullopt;
  return Time(std::chrono::seconds(secs));
}

std::optional<Time> fromEpochMillis(std::int64_t ms) {
  if (ms > 9'000'000'000'000LL || ms < -9'000'000'000'000LL) return std::nullopt;
  return Time(std::chrono::milliseconds(ms));
}

std::optional<Time> parseBrokerTime(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (digits(text) && text.size() != 8) {
    auto secs = parseLong(text);
    if (!secs) return std::nullopt;
    return fromEpochSeconds(*secs);
  }
  if (text.size() < 8 || !digits(text.substr(0, 8))) return std::nullopt;
  int y = std::stoi(std::string(text.substr(0, 4)));
  unsigned mo = static_cast<unsigned>(std::stoi(std::string(text.substr(4, 2))));
  unsigned dd = static_cast<unsigned>(std::stoi(std::string(text.substr(6, 2))));
  date::year_month_day ymd{date::year(y), date::month(mo), date::day(dd)};
  if (!ymd.ok() || y < 1900 || y > 2200) return std::nullopt;  // the clock's range
  std::string_view rest = text.substr(8);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
  std::chrono::seconds tod{0};
  if (!rest.empty()) {
    if (rest.size() < 8 || rest[2] != ':' || rest[5] != ':' || !digits(rest.substr(0, 2)) ||
        !digits(rest.substr(3, 2)) || !digits(rest.substr(6, 2)))
      return std::nullopt;
    int h = std::stoi(std::string(rest.substr(0, 2)));
    int m = std::stoi(std::string(rest.substr(3, 2)));
    int s = std::stoi(std::string(rest.substr(6, 2)));
    if (h > 23 || m > 59 || s > 60) return std::nullopt;
    tod = std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
    rest.remove_prefix(8);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  auto local = date::local_days(ymd) + tod;
  if (rest.empty()) return Time(date::sys_days(ymd) + tod);
  try {
    const date::time_zone* zone = date::locate_zone(std::string(rest));
    auto sys = zone->to_sys(date::local_seconds(local.time_since_epoch()), date::choose::earliest);
    return Time(sys.time_since_epoch());
  } catch (const std::exception&) {
    return Time(date::sys_days(ymd) + tod);
  }
}

}  // namespace tws
