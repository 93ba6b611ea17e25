#include "tws/wrapper.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "velk/clip.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/pformat.h"

namespace tws {

namespace {

using P = std::optional<double>;
using TickerField = P Ticker::*;

TickerField priceField(int tickType) {
  switch (tickType) {
    case 6: case 72: return &Ticker::high;
    case 7: case 73: return &Ticker::low;
    case 9: case 75: return &Ticker::close;
    case 14: case 76: return &Ticker::open;
    case 15: return &Ticker::low13week;
    case 16: return &Ticker::high13week;
    case 17: return &Ticker::low26week;
    case 18: return &Ticker::high26week;
    case 19: return &Ticker::low52week;
    case 20: return &Ticker::high52week;
    case 35: return &Ticker::auctionPrice;
    case 37: return &Ticker::markPrice;
    case 50: case 103: return &Ticker::bidYield;
    case 51: case 104: return &Ticker::askYield;
    case 52: return &Ticker::lastYield;
    default: return nullptr;
  }
}

TickerField sizeField(int tickType) {
  switch (tickType) {
    case 8: case 74: return &Ticker::volume;
    case 63: return &Ticker::volumeRate3Min;
    case 64: return &Ticker::volumeRate5Min;
    case 65: return &Ticker::volumeRate10Min;
    case 21: return &Ticker::avVolume;
    case 27: return &Ticker::callOpenInterest;
    case 28: return &Ticker::putOpenInterest;
    case 29: return &Ticker::callVolume;
    case 30: return &Ticker::putVolume;
    case 34: return &Ticker::auctionVolume;
    case 36: return &Ticker::auctionImbalance;
    case 61: return &Ticker::regulatoryImbalance;
    case 86: return &Ticker::futuresOpenInterest;
    case 87: return &Ticker::avOptionVolume;
    case 89: return &Ticker::shortableShares;
    default: return nullptr;
  }
}

TickerField genericField(int tickType) {
  switch (tickType) {
    case 23: return &Ticker::histVolatility;
    case 24: return &Ticker::impliedVolatility;
    case 31: return &Ticker::indexFuturePremium;
    case 46: return &Ticker::shortable;
    case 49: return &Ticker::halted;
    case 54: return &Ticker::tradeCount;
    case 55: return &Ticker::tradeRate;
    case 56: return &Ticker::volumeRate;
    case 58: return &Ticker::rtHistVolatility;
    default: return nullptr;
  }
}

std::optional<OptionComputation> Ticker::*greeksField(int tickType) {
  switch (tickType) {
    case 10: case 80: return &Ticker::bidGreeks;
    case 11: case 81: return &Ticker::askGreeks;
    case 12: case 82: return &Ticker::lastGreeks;
    case 13: case 83: return &Ticker::modelGreeks;
    default: return nullptr;
  }
}

// A price of -1 is the broker's "no price".
P noSentinel(P price) {
  if (price && *price == -1) return std::nullopt;
  return price;
}

bool isZeroOrAbsent(P v) { return !v || *v == 0; }

std::string fmtNum(double v) { return pyRepr(v); }

std::string accountKey(const std::string& tag, const std::string& currency, const std::string& model) {
  return tag + '\x1f' + currency + '\x1f' + model;
}

// The average and last prices of an order's executions (a combination's from
// its own executions, not its legs'); nothing without any.
void priceFromFills(Trade& trade) {
  double shares = 0, cost = 0, last = 0;
  for (const auto& f : trade.fills) {
    if (trade.contract.isBag() && !f->contract.isBag()) continue;
    shares += f->execution.shares;
    cost += f->execution.shares * f->execution.price;
    last = f->execution.price;
  }
  if (shares <= 0) return;
  trade.orderStatus.avgFillPrice = cost / shares;
  trade.orderStatus.lastFillPrice = last;
}

}  // namespace

Wrapper::Wrapper() = default;

void noteBrokerFigures(Trade& trade, const Order& o) {
  trade.brokerAnswered = true;
  trade.brokerQuantity = o.totalQuantity;
  trade.brokerLmtPrice = o.lmtPrice;
  trade.brokerAuxPrice = o.auxPrice;
}

namespace {

// Broker messages that are no error: connection and data-farm notices, and
// the notices on orders that go on working (kept apart, as others ask for them).
const std::set<int> warningCodes{105, 110, 165, 321, 329, 434, 492, 10167};
// 399: the order is held until the market opens or a price is capped;
// 404: held while shares to sell short are located; 2109: the outside-hours
// flag is ignored; 10311: the order is routed directly to a venue (higher
// fees); 10349: the time in force was set from the order preset.
const std::set<int> orderNoticeCodes{399, 404, 2109, 10311, 10349};

}  // namespace

bool isOrderNoticeCode(int code) { return orderNoticeCodes.count(code) != 0; }

// 161: not in a cancellable state; 10147: no such order to cancel; 10148:
// it can no longer be cancelled.
bool isCancelRefusal(int code) { return code == 161 || code == 10147 || code == 10148; }

// The order's figures back to those the broker last reported or accepted.
static void backToBrokerFigures(Trade& trade) {
  trade.order.totalQuantity = trade.brokerQuantity;
  trade.order.lmtPrice = trade.brokerLmtPrice;
  trade.order.auxPrice = trade.brokerAuxPrice;
}

void Wrapper::refuseChange(Trade& trade, int code, const std::string& message, const std::string& line,
                           bool tell) {
  // The broker refused what was sent for a working order (a modification or a
  // cancel): the order stays as the broker last reported it.
  backToBrokerFigures(trade);
  std::string& status = trade.orderStatus.status;
  if (status == OrderStatus::PendingCancel)
    for (auto e = trade.log.rbegin(); e != trade.log.rend(); ++e)
      if (e->status != OrderStatus::PendingCancel) {
        status = e->status;
        break;
      }
  trade.addEntry({lastTime, status, line, code});
  if (tell) velk::log::warning("Refused change of order, kept as the broker has it: {}", trade.logForm());
  orderRefusedEvent.emit(trade, code, message);
}

std::shared_ptr<Request> Wrapper::startReq(const std::string& key, const Contract* contract) {
  auto r = std::make_shared<Request>();
  r->key = key;
  if (contract) r->contract = *contract;
  requests[key] = r;
  return r;
}

std::shared_ptr<Request> Wrapper::startReq(int reqId, const Contract* contract) {
  if (contract) reqId2Contract[reqId] = *contract;
  return startReq(std::to_string(reqId), contract);
}

void Wrapper::endReq(const std::string& key, std::optional<RequestError> err) {
  auto it = requests.find(key);
  if (it == requests.end()) return;
  auto r = it->second;
  requests.erase(it);
  r->done = true;
  r->error = std::move(err);
  if (r->onDone) {
    auto done = std::move(r->onDone);
    r->onDone = nullptr;
    done();
  }
}

void Wrapper::dropReq(const std::string& key) { requests.erase(key); }

void Wrapper::failAllRequests(const std::string& message) {
  auto pending = std::move(requests);
  requests.clear();
  for (auto& [key, r] : pending) {
    r->done = true;
    r->error = RequestError{-1, -1, message};
    if (r->onDone) {
      auto done = std::move(r->onDone);
      r->onDone = nullptr;
      done();
    }
  }
}

std::shared_ptr<Ticker> Wrapper::tickerFor(const Contract& contract) {
  if (contract.isHashable()) {
    auto it = tickers.find(contract);
    if (it != tickers.end()) return it->second;
  }
  auto t = std::make_shared<Ticker>();
  t->contract = contract;
  if (contract.isHashable()) tickers[contract] = t;
  return t;
}

std::shared_ptr<Ticker> Wrapper::startTicker(int reqId, const Contract& contract) {
  auto t = tickerFor(contract);
  reqId2Ticker[reqId] = t;
  reqId2Contract[reqId] = contract;
  return t;
}

namespace {
constexpr std::size_t kQuietTickerIds = 100'000;

// Adds `reqId` to the ascending ids; false when it was there. Ids are handed
// out in ascending order, so an id mostly goes at the end.
bool quieten(std::vector<int>& ids, int reqId) {
  if (ids.size() >= kQuietTickerIds) ids.clear();
  if (ids.empty() || ids.back() < reqId) {
    ids.push_back(reqId);
    return true;
  }
  auto at = std::lower_bound(ids.begin(), ids.end(), reqId);
  if (at != ids.end() && *at == reqId) return false;
  ids.insert(at, reqId);
  return true;
}
}  // namespace

std::shared_ptr<Ticker> Wrapper::endTicker(int reqId) {
  auto it = reqId2Ticker.find(reqId);
  if (it == reqId2Ticker.end()) return nullptr;
  auto t = it->second;
  reqId2Ticker.erase(it);
  // The request's contract goes with it: kept, every one-shot quote left
  // its contract behind, some 3 KB each, for the session's life.
  reqId2Contract.erase(reqId);
  quieten(quietTickerIds, reqId);
  return t;
}

void Wrapper::unknownTickerId(int reqId, std::string_view handler) {
  if (quieten(quietTickerIds, reqId)) velk::log::error("{}: Unknown reqId: {}", std::string(handler), reqId);
}

OrderKey Wrapper::orderKey(int cid, int orderId, int permId) const {
  if (orderId <= 0) return {-1, -1, permId};  // manual or other-client order: by permId
  return {cid, orderId, 0};
}

void Wrapper::startBatch() {
  lastTime = Clock::now();
  for (Ticker* t : pendingTickers) {
    t->ticks.clear();
    t->domTicks.clear();
    t->pending = false;
  }
  pendingTickers.clear();
}

void Wrapper::addPending(Ticker& t) {
  if (t.pending) return;
  t.pending = true;
  pendingTickers.push_back(&t);
}

void Wrapper::endBatch() {
  updateEvent.emit();
  if (pendingTickers.empty()) return;
  double ts = std::chrono::duration<double>(lastTime.time_since_epoch()).count();
  for (Ticker* t : pendingTickers) {
    t->time = lastTime;
    t->timestamp = ts;
    t->updateEvent.emit(*t);
  }
  pendingTickersEvent.emit(pendingTickers);
}

void Wrapper::reset() {
  accounts.clear();
  nextValidId.reset();
  accountValues.clear();
  acctSummary.clear();
  portfolio.clear();
  positions.clear();
  trades.clear();
  permId2Trade.clear();
  fills.clear();
  fillOrder.clear();
  pendingCommissions.clear();
  newsBulletins.clear();
  newsTicks.clear();
  // The pending list points into the tickers: let go of it before they go.
  for (Ticker* t : pendingTickers) t->pending = false;
  pendingTickers.clear();
  reqId2Ticker.clear();
  quietTickerIds.clear();
  reqId2DepthTicker.clear();
  tickers.clear();
  reqId2PnL.clear();
  reqId2PnlSingle.clear();
  reqId2Contract.clear();
}

void Wrapper::nextValidIdMsg(int id) { nextValidId = id; }

void Wrapper::managedAccounts(const std::string& list) {
  accounts.clear();
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) accounts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
}

void Wrapper::updateAccountValue(const std::string& tag, const std::string& val,
                                 const std::string& currency, const std::string& account) {
  AccountValue v{account, tag, val, currency, ""};
  auto& slot = accountValues[account][accountKey(tag, currency, "")];
  slot = v;
  accountValueEvent.emit(slot);
}

void Wrapper::accountDownloadEnd(const std::string&) { endReq("accountValues"); }

void Wrapper::accountSummary(int reqId, const std::string& account, const std::string& tag,
                             const std::string& value, const std::string& currency) {
  AccountValue v{account, tag, value, currency, ""};
  auto& slot = acctSummary[account][accountKey(tag, currency, "")];
  slot = v;
  auto it = requests.find(std::to_string(reqId));
  if (it != requests.end()) it->second->values.push_back(v);
  accountSummaryEvent.emit(slot);
}

void Wrapper::accountSummaryEnd(int reqId) { endReq(std::to_string(reqId)); }

void Wrapper::updatePortfolio(const Contract& c, double position, double marketPrice,
                              double marketValue, double averageCost, double unrealizedPNL,
                              double realizedPNL, const std::string& account) {
  PortfolioItem item{Contract::recreate(c), position, marketPrice, marketValue, averageCost,
                     unrealizedPNL, realizedPNL, account};
  auto& items = portfolio[account];
  if (position == 0) {
    items.erase(c.conId);
    updatePortfolioEvent.emit(item);
    return;
  }
  auto& slot = items[c.conId];
  slot = item;
  updatePortfolioEvent.emit(slot);
}

void Wrapper::position(const std::string& account, const Contract& c, double pos, double avgCost) {
  Position p{account, Contract::recreate(c), pos, avgCost};
  auto& byConId = positions[account];
  if (pos == 0) {
    byConId.erase(c.conId);
    positionEvent.emit(p);
    return;
  }
  auto& slot = byConId[c.conId];
  slot = p;
  positionEvent.emit(slot);
}

void Wrapper::positionEnd() { endReq("positions"); }

void Wrapper::pnl(int reqId, double daily, double unrealized, double realized) {
  auto it = reqId2PnL.find(reqId);
  if (it == reqId2PnL.end()) return;
  auto& p = *it->second;
  p.dailyPnL = daily;
  p.unrealizedPnL = unrealized;
  p.realizedPnL = realized;
  pnlEvent.emit(p);
}

void Wrapper::pnlSingle(int reqId, double pos, double daily, double unrealized, double realized,
                        double value) {
  auto it = reqId2PnlSingle.find(reqId);
  if (it == reqId2PnlSingle.end()) return;
  auto& p = *it->second;
  p.position = pos;
  p.dailyPnL = daily;
  p.unrealizedPnL = unrealized;
  p.realizedPnL = realized;
  p.value = value;
  pnlSingleEvent.emit(p);
}

void Wrapper::openOrder(int orderId, const Contract& c, const Order& o, const OrderState& st) {
  if (o.whatIf) {
    // The answer to a what-if preview; a first message without margins is an echo.
    auto margin = parseDouble(st.initMarginChange);
    if (margin && *margin != UNSET_DOUBLE) {
      auto it = requests.find(std::to_string(o.orderId));
      if (it != requests.end()) it->second->orderState = st;
      endReq(std::to_string(o.orderId));
    }
    if (onOrderIdSeen) onOrderIdSeen(orderId);
    return;
  }
  auto key = orderKey(o.clientId, o.orderId, o.permId);
  auto it = trades.find(key);
  std::shared_ptr<Trade> trade;
  if (it != trades.end()) {
    trade = it->second;
    trade->order.permId = o.permId;
    trade->order.totalQuantity = o.totalQuantity;
    trade->order.lmtPrice = o.lmtPrice;
    trade->order.auxPrice = o.auxPrice;
    trade->order.orderType = o.orderType;
    trade->order.orderRef = o.orderRef;
  } else {
    trade = std::make_shared<Trade>();
    trade->contract = Contract::recreate(c);
    trade->order = o;
    trade->orderStatus.orderId = orderId;
    trade->orderStatus.status = st.status;
    trades[key] = trade;
    velk::log::info("openOrder: {}", velk::lazyText([&] { return trade->logForm(); }));
  }
  noteBrokerFigures(*trade, o);
  if (o.permId) {
    permId2Trade.emplace(o.permId, trade);
    if (o.orderId > 0) permIdIds[o.permId] = {o.clientId, o.orderId};
  }
  auto req = requests.find("openOrders");
  if (req == requests.end())
    openOrderEvent.emit(*trade);
  else
    req->second->trades.push_back(trade);
  if (onOrderIdSeen) onOrderIdSeen(orderId);
}

void Wrapper::openOrderEnd() { endReq("openOrders"); }

void Wrapper::completedOrder(const Contract& c, const Order& sent, const OrderState& st) {
  // The broker names a completed order by its permanent id alone: an order
  // the session knew takes back the ids it had.
  Order o = sent;
  if (auto known = permIdIds.find(o.permId); o.permId && known != permIdIds.end()) {
    o.clientId = known->second.first;
    o.orderId = known->second.second;
  }
  auto trade = std::make_shared<Trade>();
  trade->contract = Contract::recreate(c);
  trade->order = o;
  auto& s = trade->orderStatus;
  s.orderId = o.orderId;
  s.clientId = o.clientId;
  s.permId = o.permId;
  s.parentId = o.parentId;
  s.status = st.status;
  if (o.filledQuantity != UNSET_DOUBLE) {
    s.filled = o.filledQuantity;
    s.remaining = std::max(0.0, o.totalQuantity - o.filledQuantity);
  }
  trade->log.push_back({lastTime, st.status, "", 0});
  noteBrokerFigures(*trade, o);
  auto req = requests.find("completedOrders");
  if (req != requests.end()) req->second->trades.push_back(trade);
  if (permId2Trade.count(o.permId)) return;
  if (!trades.emplace(orderKey(o.clientId, o.orderId, o.permId), trade).second) return;  // the live record stays
  permId2Trade[o.permId] = trade;
  if (o.orderId > 0 && onOrderIdSeen) onOrderIdSeen(o.orderId);
  if (placedHere(o.clientId, o.orderId)) completedOrderEvent.emit(*trade);
}

void Wrapper::completedOrdersEnd() { endReq("completedOrders"); }

void Wrapper::orderStatus(int orderId, const std::string& status, double filled, double remaining,
                          double avgFillPrice, int permId, int parentId, double lastFillPrice,
                          int cid, const std::string& whyHeld, double mktCapPrice) {
  auto it = trades.find(orderKey(cid, orderId, permId));
  std::shared_ptr<Trade> trade = it != trades.end() ? it->second : nullptr;
  if (!trade && permId) {
    auto p = permId2Trade.find(permId);
    if (p != permId2Trade.end()) trade = p->second;
  }
  if (!trade) {
    velk::log::error("orderStatus: No order found for orderId {} and clientId {}", orderId, cid);
    return;
  }
  auto& s = trade->orderStatus;
  std::string oldStatus = s.status;
  // A filled or cancelled order does not work again: a later message of an
  // earlier state (a delayed answer, one sent again across a drop) is not
  // taken. A fill reported after a cancellation is, as the broker has it.
  if (trade->isFinal() && status != s.status && !(status == OrderStatus::Filled && s.status == OrderStatus::Cancelled)) {
    velk::log::warning("orderStatus: order {} stays {}; not taking the later status {}", orderId, s.status, status);
    return;
  }
  trade->brokerAnswered = true;
  trade->cancelInferred = false;
  if (status != OrderStatus::ValidationError) trade->brokerStatus(status);
  bool changed = s.status != status || s.filled != filled || s.remaining != remaining ||
                 s.avgFillPrice != avgFillPrice || s.permId != permId || s.parentId != parentId ||
                 s.lastFillPrice != lastFillPrice || s.clientId != cid || s.whyHeld != whyHeld ||
                 s.mktCapPrice != mktCapPrice;
  std::optional<std::string> msg;
  if (changed) {
    s.status = status;
    s.filled = filled;
    s.remaining = remaining;
    s.avgFillPrice = avgFillPrice;
    s.permId = permId;
    s.parentId = parentId;
    s.lastFillPrice = lastFillPrice;
    s.clientId = cid;
    s.whyHeld = whyHeld;
    s.mktCapPrice = mktCapPrice;
    msg = "";
  } else if (status == OrderStatus::Submitted && !trade->log.empty() &&
             trade->log.back().message == "Modify") {
    msg = "Modified";
  }
  if (!msg) return;
  if (permId) {
    permId2Trade.emplace(permId, trade);
    if (orderId > 0) permIdIds[permId] = {cid, orderId};
  }
  trade->log.push_back({lastTime, status, *msg, 0});
  orderStatusEvent.emit(*trade);
  trade->statusEvent.emit(*trade);
  if (status != oldStatus) {
    if (status == OrderStatus::Filled) trade->filledEvent.emit(*trade);
    else if (status == OrderStatus::Cancelled) trade->cancelledEvent.emit(*trade);
  }
}

void Wrapper::execDetails(int reqId, const Contract& c, const Execution& e0) {
  Execution e = e0;
  if (e.orderId == UNSET_INTEGER) e.orderId = 0;
  std::shared_ptr<Trade> trade;
  if (auto p = permId2Trade.find(e.permId); p != permId2Trade.end()) trade = p->second;
  if (!trade) {
    auto t = trades.find(orderKey(e.clientId, e.orderId, e.permId));
    if (t != trades.end()) trade = t->second;
  }
  bool live = reqId == -1;
  // An execution of an order this session's client placed that the session
  // has never seen was made while the connection was down: it is passed on as
  // the live one it missed. Others in a reload answer are history.
  const bool unseen = execIdsSeen.insert(e.execId).second;
  const bool missed = !live && unseen && placedHere(e.clientId, e.orderId);
  if (e.permId && e.orderId > 0 && e.clientId == clientId) permIdIds.emplace(e.permId, std::make_pair(e.clientId, e.orderId));
  auto fit = fills.find(e.execId);
  std::shared_ptr<Fill> fill;
  if (fit == fills.end()) {
    fill = std::make_shared<Fill>();
    fill->contract = (trade && c == trade->contract) ? trade->contract : Contract::recreate(c);
    fill->execution = e;
    fill->time = live ? lastTime : e.time;
    fill->live = live;
    fills[e.execId] = fill;
    fillOrder.push_back(fill);
    // A commission report that came first is applied now.
    auto pc = pendingCommissions.find(e.execId);
    bool hadCommission = pc != pendingCommissions.end();
    if (hadCommission) {
      fill->commissionReport = pc->second;
      pendingCommissions.erase(pc);
    }
    if (trade) {
      trade->fills.push_back(fill);
      trade->log.push_back({fill->time, trade->orderStatus.status,
                            "Fill " + fmtNum(e.shares) + "@" + fmtNum(e.price), 0});
      // A replayed completed order learns its prices from its executions.
      if (trade->isDone() && !live) priceFromFills(*trade);
      if (live || missed) {
        fill->passedOn = true;
        execDetailsEvent.emit(*trade, *fill);
        trade->fillEvent.emit(*trade, *fill);
      }
      if (hadCommission) {
        commissionReportEvent.emit(*trade, *fill, fill->commissionReport);
        trade->commissionReportEvent.emit(*trade, *fill, fill->commissionReport);
      }
    }
  } else {
    fill = fit->second;
    // First seen in a reload answer, now reported live: it is a live
    // execution, and its commission must not be taken for history.
    if (live && !fill->live) {
      fill->live = true;
      fill->time = lastTime;
      if (trade) {
        if (std::find(trade->fills.begin(), trade->fills.end(), fill) == trade->fills.end())
          trade->fills.push_back(fill);
        if (!fill->passedOn) {
          fill->passedOn = true;
          execDetailsEvent.emit(*trade, *fill);
          trade->fillEvent.emit(*trade, *fill);
        }
      }
    }
  }
  if (!live) {
    auto r = requests.find(std::to_string(reqId));
    if (r != requests.end()) r->second->fills.push_back(fill);
  }
}

void Wrapper::execDetailsEnd(int reqId) {
  if (onExecutionsEnd) onExecutionsEnd(reqId);
  endReq(std::to_string(reqId));
}

void Wrapper::commissionReport(CommissionReport r) {
  if (r.yield_ == UNSET_DOUBLE) r.yield_ = 0.0;
  if (r.realizedPNL == UNSET_DOUBLE) r.realizedPNL = 0.0;
  auto fit = fills.find(r.execId);
  if (fit == fills.end()) {
    // Its execution has not arrived yet: keep it until it does.
    pendingCommissions[r.execId] = r;
    return;
  }
  auto& fill = *fit->second;
  fill.commissionReport = r;
  auto t = permId2Trade.find(fill.execution.permId);
  if (t == permId2Trade.end()) return;
  auto& trade = *t->second;
  commissionReportEvent.emit(trade, fill, fill.commissionReport);
  trade.commissionReportEvent.emit(trade, fill, fill.commissionReport);
}

void Wrapper::contractDetails(int reqId, ContractDetails cd) {
  auto r = requests.find(std::to_string(reqId));
  if (r != requests.end()) r->second->details.push_back(std::move(cd));
}

void Wrapper::contractDetailsEnd(int reqId) { endReq(std::to_string(reqId)); }

void Wrapper::marketRule(int ruleId, std::vector<PriceIncrement> increments) {
  auto key = "marketRule-" + std::to_string(ruleId);
  auto r = requests.find(key);
  if (r != requests.end()) r->second->increments = std::move(increments);
  endReq(key);
}

void Wrapper::marketDataType(int reqId, int type) {
  auto it = reqId2Ticker.find(reqId);
  if (it != reqId2Ticker.end()) it->second->marketDataType = type;
}

void Wrapper::priceSizeTick(int reqId, int tickType, P price, P size) {
  auto it = reqId2Ticker.find(reqId);
  if (it == reqId2Ticker.end()) {
    unknownTickerId(reqId, "priceSizeTick");
    return;
  }
  Ticker& t = *it->second;
  switch (tickType) {
    case 1: case 66:
      price = noSentinel(price);
      if (isZeroOrAbsent(size)) price = size = std::nullopt;
      t.prevBid = t.bid;
      t.prevBidSize = t.bidSize;
      t.bid = price;
      t.bidSize = size;
      break;
    case 2: case 67:
      price = noSentinel(price);
      if (isZeroOrAbsent(size)) price = size = std::nullopt;
      t.prevAsk = t.ask;
      t.prevAskSize = t.askSize;
      t.ask = price;
      t.askSize = size;
      break;
    case 4: case 68:
      // A last of -1 with no size is "no trade" unless the instrument has no close
      // (tick indices float around zero and never report one).
      if (price && *price == -1 && isZeroOrAbsent(size) && t.close && *t.close > 0)
        price = size = std::nullopt;
      t.prevLast = t.last;
      t.prevLastSize = t.lastSize;
      t.last = price;
      t.lastSize = size;
      break;
    default: {
      auto f = priceField(tickType);
      if (!f) {
        velk::log::debug("priceSizeTick: unhandled tick type {}", tickType);
        return;
      }
      t.*f = noSentinel(price);
      price = t.*f;
    }
  }
  if (price || size) t.ticks.push_back({lastTime, tickType, price, size});
  addPending(t);
}

void Wrapper::tickSize(int reqId, int tickType, P size) {
  auto it = reqId2Ticker.find(reqId);
  if (it == reqId2Ticker.end()) {
    unknownTickerId(reqId, "tickSize");
    return;
  }
  Ticker& t = *it->second;
  P price;
  switch (tickType) {
    case 0: case 69:
      if (size == t.bidSize) return;
      t.prevBidSize = t.bidSize;
      if (isZeroOrAbsent(size)) {
        t.bid = std::nullopt;
        t.bidSize = std::nullopt;
      } else {
        price = t.bid;
        t.bidSize = size;
      }
      break;
    case 3: case 70:
      if (size == t.askSize) return;
      t.prevAskSize = t.askSize;
      if (isZeroOrAbsent(size)) {
        t.ask = std::nullopt;
        t.askSize = std::nullopt;
      } else {
        price = t.ask;
        t.askSize = size;
      }
      break;
    case 5: case 71:
      price = t.last;
      if (!price) return;
      if (size != t.lastSize) {
        t.prevLastSize = t.lastSize;
        t.lastSize = size;
      }
      break;
    default: {
      auto f = sizeField(tickType);
      if (!f) {
        velk::log::debug("tickSize: unhandled tick type {}", tickType);
        return;
      }
      t.*f = size;
    }
  }
  if (price || size) t.ticks.push_back({lastTime, tickType, price, size});
  addPending(t);
}

void Wrapper::tickGeneric(int reqId, int tickType, double value) {
  auto it = reqId2Ticker.find(reqId);
  if (it == reqId2Ticker.end()) return;
  Ticker& t = *it->second;
  auto f = genericField(tickType);
  if (!f) {
    velk::log::debug("tickGeneric: unhandled tick type {}", tickType);
    return;
  }
  P v = value > 0 ? P(value) : std::nullopt;
  t.*f = v;
  t.ticks.push_back({lastTime, tickType, v, 0.0});
  addPending(t);
}

void Wrapper::tickString(int reqId, int tickType, std::string_view value) {
  auto it = reqId2Ticker.find(reqId);
  if (it == reqId2Ticker.end()) return;
  Ticker& t = *it->second;
  struct Parts {
    std::string_view item[8];
    std::size_t count = 0;
    std::size_t size() const { return count; }
    std::string_view operator[](std::size_t i) const { return item[i]; }
  };
  auto split = [](std::string_view s, char sep) {
    Parts parts;
    std::size_t start = 0;
    while (true) {
      auto end = s.find(sep, start);
      if (parts.count == 8) {
        parts.count = 99;  // more parts than any tick has: malformed
        break;
      }
      parts.item[parts.count++] = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return parts;
  };
  auto bad = [&] {
    velk::log::error("tickString with tickType {}: malformed value: {}", tickType, std::string(value));
  };
  switch (tickType) {
    case 32: t.bidExchange = value; break;
    case 33: t.askExchange = value; break;
    case 84: t.lastExchange = value; break;
    case 45: {
      auto secs = parseLong(value);
      if (!secs) {
        bad();
        return;
      }
      if (*secs) t.lastTimestamp = fromEpochSeconds(*secs);
      break;
    }
    case 47: t.fundamentalRatios = std::string(value); break;
    case 48: case 77: {
      // price;size;ms since epoch;total volume;VWAP;single trade
      auto parts = split(value, ';');
      if (parts.size() != 6) {
        bad();
        return;
      }
      if (auto vol = parseDouble(parts[3])) (tickType == 48 ? t.rtVolume : t.rtTradeVolume) = vol;
      if (auto vwap = parseDouble(parts[4])) t.vwap = vwap;
      if (auto ms = parseLong(parts[2])) t.rtTime = fromEpochMillis(*ms);
      if (!parts[0].empty()) {
        auto px = parseDouble(parts[0]);
        auto sz = parseDouble(parts[1]);
        if (!px) {
          bad();
          return;
        }
        t.prevLast = t.last;
        t.prevLastSize = t.lastSize;
        t.last = px;
        t.lastSize = sz;
        t.ticks.push_back({lastTime, tickType, px, sz});
      }
      break;
    }
    case 59: {
      auto parts = split(value, ',');
      if (parts.size() != 4) {
        bad();
        return;
      }
      t.dividends = Dividends{parseDouble(parts[0]), parseDouble(parts[1]), std::string(parts[2]),
                              parseDouble(parts[3])};
      break;
    }
    default:
      velk::log::debug("tickString with tickType {}: unhandled value: {}", tickType, std::string(value));
      return;
  }
  addPending(t);
}

void Wrapper::tickOptionComputation(int reqId, int tickType, const OptionComputation& comp) {
  auto it = reqId2Ticker.find(reqId);
  if (it != reqId2Ticker.end()) {
    auto f = greeksField(tickType);
    if (!f) return;
    it->second.get()->*f = comp;
    addPending(*it->second);
    return;
  }
  unknownTickerId(reqId, "tickOptionComputation");
}

void Wrapper::tickReqParams(int reqId, double minTick, const std::string& bboExchange, int permissions) {
  auto it = reqId2Ticker.find(reqId);
  if (it == reqId2Ticker.end()) return;
  auto& t = *it->second;
  t.minTick = minTick;
  t.bboExchange = bboExchange;
  t.snapshotPermissions = permissions;
}

void Wrapper::tickSnapshotEnd(int reqId) { endReq(std::to_string(reqId)); }

void Wrapper::tickNews(int, NewsTick n) {
  newsTicks.push_back(std::move(n));
  tickNewsEvent.emit(newsTicks.back());
}

void Wrapper::updateNewsBulletin(int msgId, int msgType, const std::string& message,
                                 const std::string& origExchange) {
  auto& b = newsBulletins[msgId];
  b = NewsBulletin{msgId, msgType, message, origExchange};
  newsBulletinEvent.emit(b);
}

void Wrapper::currentTime(std::int64_t) {}

void Wrapper::error(int reqId, int code, const std::string& message, const std::string& advancedJson) {
  bool isReq = isRequest(reqId);
  std::shared_ptr<Trade> trade;
  if (reqId != -1) {
    auto it = trades.find(orderKey(clientId, reqId, 0));
    if (it != trades.end()) trade = it->second;
  }
  bool isWarning = warningCodes.count(code) || isOrderNoticeCode(code) || (code >= 2100 && code < 2200);
  if (code == 110 && isReq) isWarning = false;
  if (code == 110 && trade && trade->orderStatus.status == OrderStatus::PendingSubmit) isWarning = false;

  std::string msg = std::string(isWarning ? "Warning" : "Error") + " " + std::to_string(code) +
                    ", reqId " + std::to_string(reqId) + ": " + message;
  const Contract* contract = nullptr;
  if (auto c = reqId2Contract.find(reqId); c != reqId2Contract.end()) {
    contract = &c->second;
    msg += ", contract: " + contract->repr();
  }
  // A cancel of the order awaits the broker's answer: only the broker's
  // status or its refusal of the cancel changes the record.
  // (Before the broker's acknowledgement an error is still the rejection
  // of the order itself.)
  const bool cancelPending = trade && !trade->isDone() &&
                             (trade->orderStatus.status == OrderStatus::PendingCancel ||
                              (cancelAsked && cancelAsked(*trade)));
  // The lines on a message of an order tell of it once, then count it: a
  // flood of the same code and text writes one line every ten seconds,
  // whatever comes between. What the message does to the order is the same.
  long long seen = 1;
  const bool tell = !trade || trade->countNotice(code, msg, velk::monoSeconds(), seen);
  const std::string repeated = seen > 1 ? " (repeated " + std::to_string(seen) + " times)" : std::string();
  if (cancelPending && (isWarning || (trade->acknowledged() && code != 202 && !isCancelRefusal(code)))) {
    if (tell)
      velk::log::warning("{} (a cancel of order {} is pending: the order stays {}){}", velk::clipped(msg), reqId,
                         trade->orderStatus.status, repeated);
    // A change that raced the cancel and was refused: the figures are the
    // broker's again.
    if (!isWarning) backToBrokerFigures(*trade);
  } else if (isWarning) {
    if (trade && trade->isDone()) {
      // A notice on an order that has ended (filled, cancelled) brings
      // nothing back to life: it stays as the broker last reported it.
      if (tell)
        velk::log::info("{} (order already {}{})", velk::clipped(msg), trade->orderStatus.status,
                        seen > 1 ? "; repeated " + std::to_string(seen) + " times" : std::string());
    } else if (trade) {
      trade->orderStatus.status = OrderStatus::ValidationError;
      trade->addEntry({lastTime, OrderStatus::ValidationError, msg, code});
      if (tell) velk::log::warning("IBKR API validation warning: {}{}", trade->logForm(), repeated);
      // Whoever writes a line on the notice writes it as this one is written.
      trade->quietNotice = !tell;
      orderStatusEvent.emit(*trade);
      trade->statusEvent.emit(*trade);
      trade->quietNotice = false;
    } else {
      velk::log::info(velk::clipped(msg));
    }
  } else {
    if (tell) velk::log::error("{}{}", velk::clipped(msg), repeated);
    if (isReq) {
      endReq(std::to_string(reqId), RequestError{reqId, code, message});
    } else if (trade) {
      if (!advancedJson.empty()) trade->advancedError = advancedJson;
      // 202 is the broker's word that the order is cancelled, whatever came before it.
      if (!trade->isDone() && trade->acknowledged() && code != 202) {
        refuseChange(*trade, code, message, msg, tell);
      } else if (!trade->isDone()) {
        // Never acknowledged: the error is the order's rejection, as far as
        // the session can tell; a status the broker sends later says more.
        trade->orderStatus.status = OrderStatus::Cancelled;
        trade->cancelInferred = code != 202;
        trade->cancelInferredAt = velk::monoSeconds();
        trade->addEntry({lastTime, OrderStatus::Cancelled, msg, code});
        velk::log::warning("Canceled order: {}", trade->logForm());
        orderStatusEvent.emit(*trade);
        trade->statusEvent.emit(*trade);
        trade->cancelledEvent.emit(*trade);
      } else if (code != 202) {
        // A change refused after the order ended (a step that raced a
        // cancel, a modification that raced a fill): the figures are the
        // broker's again and its status and fills stay; only whoever waits
        // on that change hears of it.
        backToBrokerFigures(*trade);
        endedOrderRefusedEvent.emit(*trade, code, message);
        trade->addEntry({lastTime, trade->orderStatus.status, msg, code});
        if (tell)
          velk::log::warning("Refused change of an ended order, kept as the broker has it: {}", trade->logForm());
      }
    }
  }
  // The contract may have been forgotten by a handler above; copy it for the event.
  std::optional<Contract> copy;
  if (auto c = reqId2Contract.find(reqId); c != reqId2Contract.end()) copy = c->second;
  errorEvent.emit(reqId, code, message, copy ? &*copy : nullptr);
  depthError(reqId, code, isWarning);
}


}  // namespace tws
