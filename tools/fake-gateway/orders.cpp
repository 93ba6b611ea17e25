// The fake gateway's orders as the broker keeps them: by (client id, order
// id), held while untransmitted, bracket children released by their parent's
// fill, OCA groups, combinations filled leg by leg, and the fills with their
// executions, commission reports (realized P&L on closing fills) and positions.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "fake-gateway/connection.h"
#include "fake-gateway/gateway.h"

namespace fakegw {
namespace {

constexpr double kEps = 1e-9;

bool done(const OrderRecord& o) { return o.status == "Filled" || o.status == "Cancelled"; }

std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S UTC", &tm);
  return buf;
}

// Sums of leg prices carry binary noise; the wire shows the price a trader would type.
double clean(double v) { return std::round(v * 1e8) / 1e8; }

std::string flip(const std::string& action) { return action == "BUY" ? "SELL" : "BUY"; }

}  // namespace

// ---- the book ------------------------------------------------------------------

const OrderRecord& OrderBook::at(int orderId) const {
  const OrderRecord* found = nullptr;
  for (auto& [key, o] : all) {
    if (key.second != orderId) continue;
    if (found) throw std::out_of_range("order id " + std::to_string(orderId) + " is held by several clients");
    found = &o;
  }
  if (!found) throw std::out_of_range("no order " + std::to_string(orderId));
  return *found;
}

const OrderRecord* OrderBook::find(int clientId, int orderId) const {
  auto it = all.find({clientId, orderId});
  return it == all.end() ? nullptr : &it->second;
}

OrderRecord& OrderBook::put(OrderRecord o) {
  const Key key{o.clientId, o.orderId};
  auto it = all.find(key);
  if (it != all.end()) {
    // A modification may move the order to another parent.
    if (it->second.parentId == o.parentId) {
      it->second = std::move(o);
      return it->second;
    }
    auto group = children.find({key.first, it->second.parentId});
    if (group != children.end()) {
      group->second.erase(key.second);
      if (group->second.empty()) children.erase(group);
    }
    it->second = std::move(o);
  } else {
    it = all.emplace(key, std::move(o)).first;
  }
  children[{key.first, it->second.parentId}].insert(key.second);
  return it->second;
}

const std::set<int>& OrderBook::childrenOf(int clientId, int parentId) const {
  static const std::set<int> none;
  auto it = children.find({clientId, parentId});
  return it == children.end() ? none : it->second;
}

namespace {

// Calls f on each of the client's orders whose parent is parentId, in id order.
template <class F>
void forChildren(OrderBook& book, int clientId, int parentId, F&& f) {
  for (int id : book.childrenOf(clientId, parentId)) f(book.all.at({clientId, id}));
}

}  // namespace

void Gateway::deliver(int clientId, const std::vector<std::string>& msgs, const Connection* except) {
  if (msgs.empty()) return;
  for (auto& c : impl_->connections) {
    if (!c->started || c.get() == except) continue;
    if (c->clientId == clientId || c->clientId == 0)
      for (auto& m : msgs) send(c, m);
  }
}

// ---- placing -------------------------------------------------------------------

OrderStateFigures Gateway::orderState(const OrderRecord& o) const {
  OrderStateFigures st;
  if (o.whatIf) {
    const auto& w = scenario_.whatIf;
    st = {w.initMarginBefore, w.maintMarginBefore, w.equityWithLoanBefore,
          w.initMarginChange, w.maintMarginChange, w.equityWithLoanChange,
          w.initMarginAfter,  w.maintMarginAfter,  w.equityWithLoanAfter};
    double c = std::max(scenario_.commission.minimum, scenario_.commission.perShare * o.totalQuantity);
    st.commission = c;
    st.minCommission = c;
    st.maxCommission = c;
    st.commissionCurrency = scenario_.commission.currency;
    st.warningText = w.warningText;
    return st;
  }
  // A live order's state leaves the what-if figures unset.
  static const std::string unset = tws::formatDouble(tws::UNSET_DOUBLE);
  st = {unset, unset, unset, unset, unset, unset, unset, unset, unset};
  return st;
}

namespace {

// A stock trades at a positive price only: a limit at or below zero on one is
// refused (a future may trade below zero, and a combination's negative limit
// is a credit).
bool nonPositiveStockLimit(const OrderRecord& o) {
  const bool limited = o.orderType == "LMT" || o.orderType == "STP LMT" || o.orderType == "LIT";
  return o.contract.secType == "STK" && limited && o.lmtPrice && !(*o.lmtPrice > 0);
}

}  // namespace

std::vector<std::string> Gateway::onPlaceOrder(const std::shared_ptr<Connection>& conn, OrderRecord order) {
  const int orderId = order.orderId;
  auto noContract = [&] { return std::vector<std::string>{errorMsg(orderId, 200, "No security definition has been found for the request")}; };
  if (order.contract.secType == "BAG") {
    if (order.contract.comboLegs.empty())
      return {errorMsg(orderId, 321, "Error validating request.-'bN' : cause - Security type 'BAG' requires combo leg details.")};
    for (auto& leg : order.contract.comboLegs)
      if (!scenario_.instrument(leg.conId) || leg.ratio <= 0 || (leg.action != "BUY" && leg.action != "SELL"))
        return noContract();
    if (order.contract.conId == 0) order.contract.conId = kBagConId;
  } else {
    auto* spec = findInstrument(order.contract);
    if (!spec) return noContract();
    order.contract = spec->contract;
  }
  if (order.account.empty()) order.account = order.order.account = scenario_.accounts.front();
  if (order.action != "BUY" && order.action != "SELL")
    return {errorMsg(orderId, 10, "Invalid action: " + order.action)};
  if (!(order.totalQuantity > 0)) return {errorMsg(orderId, 434, "The order size cannot be zero.")};
  if (order.orderType == "LMT" && !order.lmtPrice)
    return {errorMsg(orderId, 321, "Error validating request: a limit order needs a limit price")};

  if (order.whatIf) {
    whatIfs_.push_back(order);
    if (const auto& refusal = scenario_.whatIf.refusal) {
      bool applies = refusal->conIds.empty() ||
                     std::find(refusal->conIds.begin(), refusal->conIds.end(), order.contract.conId) !=
                         refusal->conIds.end();
      if (applies) return {errorMsg(orderId, refusal->code, refusal->text)};
    }
    order.status = "PreSubmitted";
    return {openOrderMsg(order, orderState(order))};
  }

  const OrderBook::Key key{order.clientId, orderId};
  auto existing = orders_.all.find(key);
  if (existing != orders_.all.end()) {
    auto& o = existing->second;
    if (done(o)) return {errorMsg(orderId, 104, "Cannot modify a filled order.")};
    if (auto refusal = refusals_.find(orderId); refusal != refusals_.end())
      return {errorMsg(orderId, refusal->second.first, refusal->second.second)};
    // A modification keeps the order's identity and progress.
    order.permId = o.permId;
    order.filled = o.filled;
    order.avgFillPrice = o.avgFillPrice;
    order.lastFillPrice = o.lastFillPrice;
    order.partsFilled = o.partsFilled;
    order.status = o.status;
    order.whyHeld = o.whyHeld;
    order.held = o.held;
    // A modification that names no parent (or no OCA group) leaves the order
    // where the broker has it: a bracket child stays its parent's child, an
    // order stays in its group.
    if (order.parentId == 0) order.parentId = order.order.parentId = o.parentId;
    if (order.ocaGroup.empty()) {
      order.ocaGroup = order.order.ocaGroup = o.ocaGroup;
      order.order.ocaType = o.order.ocaType;
    }
    if (order.totalQuantity < order.filled - kEps)
      return {errorMsg(orderId, 10, "The order size cannot be below the filled quantity")};
  } else {
    order.permId = nextPermId_++;
    order.status = "";
    nextOrderId_ = std::max(nextOrderId_, orderId + 1);
  }
  const bool placed = existing == orders_.all.end();
  auto& o = orders_.put(std::move(order));
  o.order.orderId = o.orderId;
  o.order.clientId = o.clientId;
  o.order.permId = o.permId;

  std::vector<std::string> msgs;
  if (placed && nonPositiveStockLimit(o)) {
    // Refused as the broker refuses it: the error, then the order's final status.
    o.status = "Cancelled";
    msgs = {errorMsg(orderId, 201, "Order rejected - reason:The limit price of a stock order must be positive."),
            orderStatusMsg(o)};
  } else if (!o.transmit) {
    // Kept, not sent on: it waits for a transmitted child (or its own transmission).
    o.held = true;
    o.status = "PreSubmitted";
    msgs = {openOrderMsg(o, orderState(o)), orderStatusMsg(o)};
  } else {
    OrderRecord* parent = nullptr;
    if (o.parentId != 0) {
      auto p = orders_.all.find({o.clientId, o.parentId});
      if (p != orders_.all.end()) parent = &p->second;
    }
    if (parent && parent->held) {
      // The last child of a held group: the whole group goes out now.
      o.held = true;
      transmitGroup(*parent, msgs);
    } else if (o.held) {
      transmitGroup(o, msgs);
    } else if (parent && !done(*parent) && parent->filled < parent->totalQuantity - kEps) {
      o.status = "PreSubmitted";
      o.whyHeld = "child";
      msgs = {openOrderMsg(o, orderState(o)), orderStatusMsg(o)};
    } else {
      if (o.status.empty() || o.status == "PreSubmitted") o.status = "Submitted";
      o.whyHeld.clear();
      msgs = {openOrderMsg(o, orderState(o)), orderStatusMsg(o)};
      fillOrder(o, msgs);
    }
  }
  // Client 0 follows every client's orders.
  for (auto& c : impl_->connections)
    if (c->started && c->clientId == 0 && c != conn && o.clientId != 0)
      for (auto& m : msgs) send(c, m);
  return msgs;
}

void Gateway::transmitGroup(OrderRecord& parent, std::vector<std::string>& out) {
  parent.held = false;
  parent.status = "Submitted";
  parent.whyHeld.clear();
  out.push_back(openOrderMsg(parent, orderState(parent)));
  out.push_back(orderStatusMsg(parent));
  forChildren(orders_, parent.clientId, parent.orderId, [&](OrderRecord& child) {
    if (done(child)) return;
    child.held = false;
    child.status = "PreSubmitted";
    child.whyHeld = "child";
    out.push_back(openOrderMsg(child, orderState(child)));
    out.push_back(orderStatusMsg(child));
  });
  fillOrder(parent, out);
}

// ---- filling -------------------------------------------------------------------

void Gateway::releaseFills() {
  holdFills_ = false;
  fillEverything();
}

void Gateway::fillEverything() {
  if (holdFills_) return;
  for (auto& [key, o] : orders_.all) {
    std::vector<std::string> msgs;
    fillOrder(o, msgs);
    deliver(o.clientId, msgs);
  }
}

void Gateway::fillRestingOrders(int conId) {
  if (holdFills_) return;
  for (auto& [key, o] : orders_.all) {
    bool concerned = o.contract.conId == conId ||
                     std::any_of(o.contract.comboLegs.begin(), o.contract.comboLegs.end(),
                                 [&](auto& leg) { return leg.conId == conId; });
    if (!concerned) continue;
    std::vector<std::string> msgs;
    fillOrder(o, msgs);
    deliver(o.clientId, msgs);
  }
}

void Gateway::fillOrder(OrderRecord& o, std::vector<std::string>& out) {
  if (holdFills_ || o.held || o.whyHeld == "child" || done(o)) return;
  bool wasFilled = o.status == "Filled";
  tryFill(o, out);
  if (!wasFilled && o.status == "Filled") afterFill(o, out);
}

void Gateway::afterFill(OrderRecord& o, std::vector<std::string>& out) {
  // The other orders of its OCA group are cancelled.
  if (!o.ocaGroup.empty()) {
    for (auto& [key, other] : orders_.all) {
      if (&other == &o || key.first != o.clientId || other.ocaGroup != o.ocaGroup || done(other)) continue;
      other.status = "Cancelled";
      other.whyHeld.clear();
      out.push_back(orderStatusMsg(other));
    }
  }
  // A bracket child's fill ends its siblings: the exits of one parent are one
  // one-cancels-all group at the broker, with or without an OCA name.
  if (o.parentId != 0) {
    forChildren(orders_, o.clientId, o.parentId, [&](OrderRecord& sibling) {
      if (&sibling == &o || done(sibling)) return;
      sibling.status = "Cancelled";
      sibling.held = false;
      sibling.whyHeld.clear();
      out.push_back(orderStatusMsg(sibling));
    });
  }
  // Its bracket children start working.
  forChildren(orders_, o.clientId, o.orderId, [&](OrderRecord& child) {
    if (done(child) || child.held) return;
    child.status = "Submitted";
    child.whyHeld.clear();
    out.push_back(orderStatusMsg(child));
    fillOrder(child, out);
  });
}

Gateway::Quote Gateway::bagQuote(const std::vector<tws::ComboLeg>& legs) const {
  Quote q;
  if (legs.empty()) return q;
  double bid = 0, ask = 0, last = 0, bidSize = 1e18, askSize = 1e18;
  bool haveBid = true, haveAsk = true, haveLast = true, haveSizes = true;
  for (auto& leg : legs) {
    auto it = instruments_.find(leg.conId);
    if (it == instruments_.end() || leg.ratio <= 0) return Quote{};
    const auto& lq = it->second.quote;
    const double r = leg.ratio;
    const bool buy = leg.action != "SELL";
    // Buying the combination buys this leg at its ask (or sells it at its bid).
    auto legBid = buy ? lq.bid : lq.ask;
    auto legAsk = buy ? lq.ask : lq.bid;
    auto legBidSize = buy ? lq.bidSize : lq.askSize;
    auto legAskSize = buy ? lq.askSize : lq.bidSize;
    double sign = buy ? 1.0 : -1.0;
    if (legBid) bid += sign * r * *legBid; else haveBid = false;
    if (legAsk) ask += sign * r * *legAsk; else haveAsk = false;
    if (lq.last) last += sign * r * *lq.last; else haveLast = false;
    if (legBidSize && legAskSize) {
      bidSize = std::min(bidSize, std::floor(*legBidSize / r));
      askSize = std::min(askSize, std::floor(*legAskSize / r));
    } else {
      haveSizes = false;
    }
  }
  if (haveBid) q.bid = clean(bid);
  if (haveAsk) q.ask = clean(ask);
  if (haveLast) q.last = clean(last);
  if (haveSizes) {
    q.bidSize = bidSize;
    q.askSize = askSize;
  }
  return q;
}

void Gateway::tryFill(OrderRecord& o, std::vector<std::string>& msgs) {
  if (done(o)) return;
  const bool bag = o.contract.secType == "BAG";
  const InstrumentSpec* spec = bag ? nullptr : instruments_.at(o.contract.conId).spec;
  const Quote q = bag ? bagQuote(o.contract.comboLegs) : instruments_.at(o.contract.conId).quote;
  bool buy = o.action == "BUY";
  auto opposite = buy ? q.ask : q.bid;
  if (!opposite) return;
  auto reaches = [&](double limit) { return buy ? limit >= *opposite - kEps : limit <= *opposite + kEps; };
  // A stop triggers once the price it would trade at reaches its stop price,
  // then acts as a market (STP) or limit (STP LMT) order.
  bool stop = o.orderType == "STP" || o.orderType == "STP LMT";
  bool triggered = stop && o.auxPrice && (buy ? *opposite >= *o.auxPrice - kEps : *opposite <= *o.auxPrice + kEps);
  bool marketable = o.orderType == "MKT" || (o.orderType == "STP" && triggered) ||
                    ((o.orderType == "LMT" || (o.orderType == "STP LMT" && triggered)) && o.lmtPrice &&
                     reaches(*o.lmtPrice));
  // A midpoint order (MIDPRICE) trades at the quote's midpoint, once that is
  // within its price cap when it has one.
  double price = *opposite;
  if (o.orderType == "MIDPRICE" && !bag && q.bid && q.ask) {
    const double mid = clean((*q.bid + *q.ask) / 2);
    marketable = !o.lmtPrice || (buy ? *o.lmtPrice >= mid - kEps : *o.lmtPrice <= mid + kEps);
    price = mid;
  }
  if (!marketable) return;
  std::vector<double> parts = spec ? spec->fillParts : std::vector<double>{};
  if (parts.empty()) parts = {1.0};
  double step = spec && spec->details.sizeIncrement > 0 ? spec->details.sizeIncrement : 1.0;
  double sum = 0;
  for (double p : parts) sum += p;
  while (o.partsFilled < parts.size() && o.remaining() > kEps) {
    bool last = o.partsFilled + 1 == parts.size() && std::fabs(sum - 1.0) < 1e-6;
    double qty = last ? o.remaining()
                      : std::max(step, std::round(parts[o.partsFilled] * o.totalQuantity / step) * step);
    qty = std::min(qty, o.remaining());
    ++o.partsFilled;
    recordFill(o, qty, price, msgs);
  }
}

void Gateway::recordFill(OrderRecord& o, double qty, double price, std::vector<std::string>& msgs) {
  double before = o.filled;
  o.filled += qty;
  o.avgFillPrice = clean((o.avgFillPrice * before + price * qty) / o.filled);
  o.lastFillPrice = price;
  o.status = o.remaining() <= kEps ? "Filled" : "Submitted";
  if (o.contract.secType == "BAG") {
    // The broker reports a combination's fill leg by leg, each leg with its
    // commission, then once for the combination itself.
    for (auto& leg : o.contract.comboLegs) {
      const auto& inst = instruments_.at(leg.conId);
      std::string action = o.action == "BUY" ? leg.action : flip(leg.action);
      auto legPrice = action == "BUY" ? inst.quote.ask : inst.quote.bid;
      if (!legPrice) legPrice = inst.quote.last;
      recordExecution(o, inst.spec->contract, action, qty * leg.ratio, legPrice.value_or(0), o.filled * leg.ratio,
                      legPrice.value_or(0), true, msgs);
    }
    recordExecution(o, o.contract, o.action, qty, price, o.filled, o.avgFillPrice, false, msgs);
  } else {
    recordExecution(o, o.contract, o.action, qty, price, o.filled, o.avgFillPrice, true, msgs);
  }
  msgs.push_back(orderStatusMsg(o));
  if (o.status == "Filled") msgs.push_back(openOrderMsg(o, orderState(o)));
}

void Gateway::recordExecution(const OrderRecord& o, const ContractSpec& contract, const std::string& action,
                              double qty, double price, double cumQty, double avgPrice, bool movesPosition,
                              std::vector<std::string>& msgs) {
  ExecutionRecord rec;
  rec.contract = contract;
  rec.contract.comboLegs.clear();
  auto& x = rec.exec;
  char id[48];
  std::snprintf(id, sizeof id, "0000f00d.%08x.01.01", nextExecSeq_++);
  x.execId = id;
  x.orderId = o.orderId;
  x.conId = contract.conId;
  x.time = nowText();
  x.account = o.account;
  x.exchange = contract.primaryExchange.empty() ? contract.exchange : contract.primaryExchange;
  x.side = action == "BUY" ? "BOT" : "SLD";
  x.shares = qty;
  x.price = price;
  x.permId = o.permId;
  x.clientId = o.clientId;
  x.orderRef = o.orderRef;
  x.cumQty = cumQty;
  x.avgPrice = avgPrice;
  fills_.push_back(rec);
  msgs.push_back(executionMsg(-1, rec));
  if (!movesPosition) return;  // the combination's own execution: its legs carry commission and position

  x.commission = std::max(scenario_.commission.minimum, scenario_.commission.perShare * qty);
  x.commissionCurrency = scenario_.commission.currency;

  // The account's position in the instrument moves with the fill; a fill
  // that closes some of it realizes P&L (net of its commission).
  double signedQty = action == "BUY" ? qty : -qty;
  auto pos = std::find_if(positions_.begin(), positions_.end(),
                          [&](auto& p) { return p.account == o.account && p.conId == contract.conId; });
  if (pos == positions_.end()) {
    positions_.push_back(PositionSpec{o.account, contract.conId});
    pos = std::prev(positions_.end());
  }
  double mult = 1;
  if (auto m = tws::parseDouble(contract.multiplier)) mult = *m > 0 ? *m : 1;
  double newPos = pos->position + signedQty;
  if (pos->position == 0 || (pos->position > 0) == (signedQty > 0)) {
    pos->avgCost = std::fabs(newPos) > kEps
                       ? (pos->avgCost * std::fabs(pos->position) + price * mult * qty) / std::fabs(newPos)
                       : 0;
  } else {
    double closed = std::min(std::fabs(pos->position), qty);
    double realized = closed * (price * mult - pos->avgCost) * (pos->position > 0 ? 1 : -1) - x.commission;
    x.realizedPNL = clean(realized);
    pos->realizedPnL = clean(pos->realizedPnL + realized);
    if (std::fabs(newPos) > kEps && (newPos > 0) != (pos->position > 0)) pos->avgCost = price * mult;  // flipped sides
  }
  pos->position = std::fabs(newPos) > kEps ? newPos : 0;
  if (pos->position == 0) pos->avgCost = 0;
  pos->marketPrice = price;
  pos->marketValue = pos->position * price * mult;
  fills_.back().exec = x;
  msgs.push_back(commissionReportMsg(x));

  // Position and portfolio subscribers of any connection see the new position.
  for (auto& c : impl_->connections) {
    if (!c->started) continue;
    if (c->positionUpdates) send(c, positionMsg(*pos, contract));
    if (c->accountUpdates == o.account) {
      send(c, portfolioValueMsg(*pos, contract));
      send(c, accountUpdateTimeMsg(scenario_.accountTime));
    }
  }
}

// ---- cancelling and listing --------------------------------------------------------

std::vector<std::string> Gateway::onCancelOrder(int clientId, int orderId) {
  auto it = orders_.all.find({clientId, orderId});
  if (it == orders_.all.end())
    return {errorMsg(orderId, 10147, "OrderId " + std::to_string(orderId) + " that needs to be cancelled is not found.")};
  auto& o = it->second;
  if (auto refusal = cancelRefusals_.find(orderId); refusal != cancelRefusals_.end() && !done(o))
    return {errorMsg(orderId, refusal->second.first, refusal->second.second)};
  if (done(o))
    return {errorMsg(orderId, 10148, "OrderId " + std::to_string(orderId) +
                                         " that needs to be cancelled cannot be cancelled, state: " + o.status + ".")};
  if (o.status == "PendingCancel")
    return {errorMsg(orderId, 161, "Cancel attempted when order is not in a cancellable state.")};
  if (holdCancels_) {
    o.status = "PendingCancel";
    return {orderStatusMsg(o)};
  }
  return endCancelled(o);
}

std::vector<std::string> Gateway::endCancelled(OrderRecord& o) {
  const int clientId = o.clientId, orderId = o.orderId;
  o.status = "Cancelled";
  o.held = false;
  o.whyHeld.clear();
  std::vector<std::string> msgs{orderStatusMsg(o), errorMsg(orderId, 202, "Order Canceled - reason:")};
  // A parent takes its children with it.
  forChildren(orders_, clientId, orderId, [&](OrderRecord& child) {
    if (done(child)) return;
    child.status = "Cancelled";
    child.held = false;
    child.whyHeld.clear();
    msgs.push_back(orderStatusMsg(child));
    msgs.push_back(errorMsg(child.orderId, 202, "Order Canceled - reason:"));
  });
  return msgs;
}

void Gateway::releaseCancels() {
  holdCancels_ = false;
  for (auto& [key, o] : orders_.all)
    if (o.status == "PendingCancel") deliver(key.first, endCancelled(o));
}

std::vector<std::string> Gateway::openOrderPayloads(int clientId, bool allClients) {
  std::vector<std::string> msgs;
  for (auto& [key, o] : orders_.all) {
    if (done(o) || (!allClients && key.first != clientId)) continue;
    msgs.push_back(openOrderMsg(o, orderState(o)));
    msgs.push_back(orderStatusMsg(o));
  }
  return msgs;
}

// The done orders (filled or cancelled), as the broker lists them after a
// reconnect: the client's own (client 0: everyone's), then the end marker.
std::vector<std::string> Gateway::completedOrders(int clientId, bool allClients) {
  std::vector<std::string> msgs;
  for (auto& [key, o] : orders_.all)
    if (done(o) && (allClients || key.first == clientId)) msgs.push_back(completedOrderMsg(o, nowText()));
  msgs.push_back(completedOrdersEndMsg());
  return msgs;
}

std::vector<std::string> Gateway::openOrders(int clientId, bool allClients) {
  auto msgs = openOrderPayloads(clientId, allClients);
  msgs.push_back(openOrderEndMsg());
  return msgs;
}

}  // namespace fakegw
