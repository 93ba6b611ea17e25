#include "tws/objects.h"

#include <date/tz.h>

#include <cmath>

#include <cctype>

#include "velk/pytext.h"
#include "velk/value.h"
#include "velk/record.h"

namespace tws {

bool OrderStatus::isDoneState(const std::string& s) {
  return s == Filled || s == Cancelled || s == ApiCancelled || s == Inactive;
}

bool OrderStatus::isActiveState(const std::string& s) {
  return s == PendingSubmit || s == ApiPending || s == PreSubmitted || s == Submitted ||
         s == ValidationError || s == "ApiUpdate";
}

bool Trade::isWaiting() const {
  const std::string& s = orderStatus.status;
  return s == "PendingSubmit" || s == "ApiPending" || s == "PreSubmitted";
}

bool Trade::isWorking() const {
  const std::string& s = orderStatus.status;
  return s == "Submitted" || s == "ValidationError" || s == "ApiUpdate";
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
  ReprBuilder r("TradeLogEntry");
  r.raw("time", timeRepr(time)).s("status", status).s("message", message).i("errorCode", errorCode);
  if (count > 1) r.i("count", count).raw("lastTime", timeRepr(lastTime));
  return r.done();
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

namespace {

// " (3 earlier fills", " (1 earlier entry": the caller closes it.
std::string earlierText(std::size_t n, const char* one, const char* many) {
  return " (" + std::to_string(n) + " earlier " + (n == 1 ? one : many);
}

}  // namespace

bool Trade::countNotice(int code, const std::string& text, double now, long long& count) {
  NoticeCount& c = noticeCounts[{code, text}];
  count = ++c.count;
  if (c.count > 1 && now - c.toldAt < kRepeatLineSeconds) return false;
  c.toldAt = now;
  return true;
}

void Trade::brokerStatus(const std::string& status) {
  if (status == countedStatus) return;
  countedStatus = status;
  noticeCounts.clear();
}

void Trade::addEntry(TradeLogEntry entry) {
  if (!log.empty() && entry.errorCode != 0) {
    TradeLogEntry& last = log.back();
    if (last.errorCode == entry.errorCode && last.status == entry.status && last.message == entry.message) {
      ++last.count;
      last.lastTime = entry.time;
      return;
    }
  }
  log.push_back(std::move(entry));
}

std::string Trade::logForm() const {
  std::string fillsText = "[]";
  if (!fills.empty()) {
    fillsText = "[" + fills.back()->repr() + "]";
    if (fills.size() > 1) fillsText += earlierText(fills.size() - 1, "fill", "fills") + ")";
  }
  std::string logText = "[]";
  if (!log.empty()) {
    logText = "[" + log.back().repr() + "]";
    if (log.size() > 1) logText += earlierText(log.size() - 1, "entry", "entries") + ")";
  }
  ReprBuilder r("Trade");
  r.raw("contract", contract.repr()).raw("order", order.repr()).raw("orderStatus", orderStatus.repr());
  r.raw("fills", fillsText).raw("log", logText);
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

// ---- field lists (declaration order) ----

void recordFields(const SoftDollarTier& r, velk::Fields& f) {
  f("name", r.name)("val", r.val)("displayName", r.displayName);
}

void recordFields(const OrderComboLeg& r, velk::Fields& f) {
  f("price", r.price);
}

void recordFields(const OrderCondition& r, velk::Fields& f) {
  f("condType", r.condType)("fields", r.fields);
}

// The order's field list is its field table (order_fields.cpp).

void recordFields(const OrderState& r, velk::Fields& f) {
  f("status", r.status)("initMarginBefore", r.initMarginBefore)("maintMarginBefore", r.maintMarginBefore)
      ("equityWithLoanBefore", r.equityWithLoanBefore)("initMarginChange", r.initMarginChange)
      ("maintMarginChange", r.maintMarginChange)("equityWithLoanChange", r.equityWithLoanChange)
      ("initMarginAfter", r.initMarginAfter)("maintMarginAfter", r.maintMarginAfter)
      ("equityWithLoanAfter", r.equityWithLoanAfter)("commission", r.commission)
      ("minCommission", r.minCommission)("maxCommission", r.maxCommission)
      ("commissionCurrency", r.commissionCurrency)("warningText", r.warningText)
      ("completedTime", r.completedTime)("completedStatus", r.completedStatus);
}

void recordFields(const OrderStateNumeric& r, velk::Fields& f) {
  f("status", r.status)("initMarginBefore", r.initMarginBefore)("maintMarginBefore", r.maintMarginBefore)
      ("equityWithLoanBefore", r.equityWithLoanBefore)("initMarginChange", r.initMarginChange)
      ("maintMarginChange", r.maintMarginChange)("equityWithLoanChange", r.equityWithLoanChange)
      ("initMarginAfter", r.initMarginAfter)("maintMarginAfter", r.maintMarginAfter)
      ("equityWithLoanAfter", r.equityWithLoanAfter)("commission", r.commission)
      ("minCommission", r.minCommission)("maxCommission", r.maxCommission)
      ("commissionCurrency", r.commissionCurrency)("warningText", r.warningText)
      ("completedTime", r.completedTime)("completedStatus", r.completedStatus);
}

void recordFields(const OrderStateFormatted& r, velk::Fields& f) {
  f("status", r.status)("initMarginBefore", r.initMarginBefore)("maintMarginBefore", r.maintMarginBefore)
      ("equityWithLoanBefore", r.equityWithLoanBefore)("initMarginChange", r.initMarginChange)
      ("maintMarginChange", r.maintMarginChange)("equityWithLoanChange", r.equityWithLoanChange)
      ("initMarginAfter", r.initMarginAfter)("maintMarginAfter", r.maintMarginAfter)
      ("equityWithLoanAfter", r.equityWithLoanAfter)("commission", r.commission)
      ("minCommission", r.minCommission)("maxCommission", r.maxCommission)
      ("commissionCurrency", r.commissionCurrency)("warningText", r.warningText)
      ("completedTime", r.completedTime)("completedStatus", r.completedStatus);
}

void recordFields(const OrderStatus& r, velk::Fields& f) {
  f("orderId", r.orderId)("status", r.status)("filled", r.filled)("remaining", r.remaining)
      ("avgFillPrice", r.avgFillPrice)("permId", r.permId)("parentId", r.parentId)
      ("lastFillPrice", r.lastFillPrice)("clientId", r.clientId)("whyHeld", r.whyHeld)
      ("mktCapPrice", r.mktCapPrice);
}

void recordFields(const Execution& r, velk::Fields& f) {
  f("execId", r.execId)("time", r.time)("acctNumber", r.acctNumber)("exchange", r.exchange)("side", r.side)
      ("shares", r.shares)("price", r.price)("permId", r.permId)("clientId", r.clientId)("orderId", r.orderId)
      ("liquidation", r.liquidation)("cumQty", r.cumQty)("avgPrice", r.avgPrice)("orderRef", r.orderRef)
      ("evRule", r.evRule)("evMultiplier", r.evMultiplier)("modelCode", r.modelCode)
      ("lastLiquidity", r.lastLiquidity)("pendingPriceRevision", r.pendingPriceRevision);
}

void recordFields(const ExecutionFilter& r, velk::Fields& f) {
  f("clientId", r.clientId)("acctCode", r.acctCode)("time", r.time)("symbol", r.symbol)("secType", r.secType)
      ("exchange", r.exchange)("side", r.side);
}

void recordFields(const CommissionReport& r, velk::Fields& f) {
  f("execId", r.execId)("commission", r.commission)("currency", r.currency)("realizedPNL", r.realizedPNL)
      ("yield_", r.yield_)("yieldRedemptionDate", r.yieldRedemptionDate);
}

void recordFields(const Fill& r, velk::Fields& f) {
  f("contract", r.contract)("execution", r.execution)("commissionReport", r.commissionReport)("time", r.time);
}

void recordFields(const TradeLogEntry& r, velk::Fields& f) {
  f("time", r.time)("status", r.status)("message", r.message)("errorCode", r.errorCode);
  if (r.count > 1) f("count", r.count)("lastTime", r.lastTime);
}

void recordFields(const Trade& r, velk::Fields& f) {
  f("contract", r.contract)("order", r.order)("orderStatus", r.orderStatus)("fills", r.fills)("log", r.log)
      ("advancedError", r.advancedError);
}

void recordFields(const Position& r, velk::Fields& f) {
  f("account", r.account)("contract", r.contract)("position", r.position)("avgCost", r.avgCost);
}

void recordFields(const PortfolioItem& r, velk::Fields& f) {
  f("contract", r.contract)("position", r.position)("marketPrice", r.marketPrice)
      ("marketValue", r.marketValue)("averageCost", r.averageCost)("unrealizedPNL", r.unrealizedPNL)
      ("realizedPNL", r.realizedPNL)("account", r.account);
}

void recordFields(const AccountValue& r, velk::Fields& f) {
  f("account", r.account)("tag", r.tag)("value", r.value)("currency", r.currency)("modelCode", r.modelCode);
}

void recordFields(const PnL& r, velk::Fields& f) {
  f("account", r.account)("modelCode", r.modelCode)("dailyPnL", r.dailyPnL)("unrealizedPnL", r.unrealizedPnL)
      ("realizedPnL", r.realizedPnL);
}

void recordFields(const PnLSingle& r, velk::Fields& f) {
  f("account", r.account)("modelCode", r.modelCode)("conId", r.conId)("dailyPnL", r.dailyPnL)
      ("unrealizedPnL", r.unrealizedPnL)("realizedPnL", r.realizedPnL)("position", r.position)
      ("value", r.value);
}

void recordFields(const NewsBulletin& r, velk::Fields& f) {
  f("msgId", r.msgId)("msgType", r.msgType)("message", r.message)("origExchange", r.origExchange);
}

void recordFields(const NewsTick& r, velk::Fields& f) {
  f("timeStamp", r.timeStamp)("providerCode", r.providerCode)("articleId", r.articleId)
      ("headline", r.headline)("extraData", r.extraData);
}

void recordFields(const OptionComputation& r, velk::Fields& f) {
  f("tickAttrib", r.tickAttrib)("impliedVol", r.impliedVol)("delta", r.delta)("optPrice", r.optPrice)
      ("pvDividend", r.pvDividend)("gamma", r.gamma)("vega", r.vega)("theta", r.theta)("undPrice", r.undPrice);
}

void recordFields(const TickData& r, velk::Fields& f) {
  f("time", r.time)("tickType", r.tickType)("price", r.price)("size", r.size);
}

void recordFields(const Dividends& r, velk::Fields& f) {
  f("past12Months", r.past12Months)("next12Months", r.next12Months)("nextDate", r.nextDate)
      ("nextAmount", r.nextAmount);
}

void recordFields(const Ticker& r, velk::Fields& f) {
  f("contract", r.contract)("time", r.time)("timestamp", r.timestamp)("marketDataType", r.marketDataType)
      ("minTick", r.minTick)("bid", r.bid)("bidSize", r.bidSize)("bidExchange", r.bidExchange)("ask", r.ask)
      ("askSize", r.askSize)("askExchange", r.askExchange)("last", r.last)("lastSize", r.lastSize)
      ("lastExchange", r.lastExchange)("lastTimestamp", r.lastTimestamp)("prevBid", r.prevBid)
      ("prevBidSize", r.prevBidSize)("prevAsk", r.prevAsk)("prevAskSize", r.prevAskSize)
      ("prevLast", r.prevLast)("prevLastSize", r.prevLastSize)("volume", r.volume)("open", r.open)
      ("high", r.high)("low", r.low)("close", r.close)("vwap", r.vwap)("low13week", r.low13week)
      ("high13week", r.high13week)("low26week", r.low26week)("high26week", r.high26week)
      ("low52week", r.low52week)("high52week", r.high52week)("bidYield", r.bidYield)("askYield", r.askYield)
      ("lastYield", r.lastYield)("markPrice", r.markPrice)("halted", r.halted)
      ("rtHistVolatility", r.rtHistVolatility)("rtVolume", r.rtVolume)("rtTradeVolume", r.rtTradeVolume)
      ("rtTime", r.rtTime)("avVolume", r.avVolume)("tradeCount", r.tradeCount)("tradeRate", r.tradeRate)
      ("volumeRate", r.volumeRate)("volumeRate3Min", r.volumeRate3Min)("volumeRate5Min", r.volumeRate5Min)
      ("volumeRate10Min", r.volumeRate10Min)("shortable", r.shortable)("shortableShares", r.shortableShares)
      ("indexFuturePremium", r.indexFuturePremium)("futuresOpenInterest", r.futuresOpenInterest)
      ("putOpenInterest", r.putOpenInterest)("callOpenInterest", r.callOpenInterest)("putVolume", r.putVolume)
      ("callVolume", r.callVolume)("avOptionVolume", r.avOptionVolume)("histVolatility", r.histVolatility)
      ("impliedVolatility", r.impliedVolatility)("dividends", r.dividends)
      ("fundamentalRatios", r.fundamentalRatios)("ticks", r.ticks)("domBids", r.domBids)("domAsks", r.domAsks)
      ("domTicks", r.domTicks)("bidGreeks", r.bidGreeks)("askGreeks", r.askGreeks)("lastGreeks", r.lastGreeks)
      ("modelGreeks", r.modelGreeks)("auctionVolume", r.auctionVolume)("auctionPrice", r.auctionPrice)
      ("auctionImbalance", r.auctionImbalance)("regulatoryImbalance", r.regulatoryImbalance)
      ("bboExchange", r.bboExchange)("snapshotPermissions", r.snapshotPermissions);
}

}  // namespace tws
