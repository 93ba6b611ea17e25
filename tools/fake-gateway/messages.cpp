#include "fake-gateway/messages.h"

#include <limits>

#include "tws/decoder.h"

namespace fakegw {

using tws::FieldWriter;
namespace in = tws::in;

namespace {

// Prices and sizes a message leaves unset go out empty.
void addOptDouble(FieldWriter& w, std::optional<double> v) { w.addMax(v); }

void addMaxText(FieldWriter& w, const std::string& figure) {
  // What-if figures are text; an empty one means unset.
  w.add(figure);
}

void addContractHead(FieldWriter& w, const ContractSpec& c) {
  w.add(c.conId).add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth).add(c.strike)
      .add(c.right);
}

}  // namespace

std::string handshakeReply(int serverVersion, std::string_view connectionTime) {
  FieldWriter w;
  w.add(serverVersion).add(connectionTime);
  return w.payload();
}

std::string nextValidIdMsg(int orderId) {
  FieldWriter w;
  w.add(int(in::NEXT_VALID_ID)).add(1).add(orderId);
  return w.payload();
}

std::string managedAccountsMsg(const std::vector<std::string>& accounts) {
  std::string joined;
  for (auto& a : accounts) joined += (joined.empty() ? "" : ",") + a;
  FieldWriter w;
  w.add(int(in::MANAGED_ACCTS)).add(1).add(joined);
  return w.payload();
}

std::string currentTimeMsg(long long epochSeconds) {
  FieldWriter w;
  w.add(int(in::CURRENT_TIME)).add(1).add(epochSeconds);
  return w.payload();
}

std::string errorMsg(int reqId, int code, std::string_view text) {
  FieldWriter w;
  w.add(int(in::ERR_MSG)).add(2).add(reqId).add(code).add(text).add("");
  return w.payload();
}

std::string marketDataTypeMsg(int reqId, int type) {
  FieldWriter w;
  w.add(int(in::MARKET_DATA_TYPE)).add(1).add(reqId).add(type);
  return w.payload();
}

std::string tickPriceMsg(int reqId, int tickType, double price, std::optional<double> size, int attrMask) {
  FieldWriter w;
  w.add(int(in::TICK_PRICE)).add(6).add(reqId).add(tickType).add(price).addDecimal(size).add(attrMask);
  return w.payload();
}

std::string tickSizeMsg(int reqId, int tickType, double size) {
  FieldWriter w;
  w.add(int(in::TICK_SIZE)).add(6).add(reqId).add(tickType).addDecimal(size);
  return w.payload();
}

std::string tickStringMsg(int reqId, int tickType, std::string_view text) {
  FieldWriter w;
  w.add(int(in::TICK_STRING)).add(6).add(reqId).add(tickType).add(text);
  return w.payload();
}

std::string tickGenericMsg(int reqId, int tickType, double value) {
  FieldWriter w;
  w.add(int(in::TICK_GENERIC)).add(6).add(reqId).add(tickType).add(value);
  return w.payload();
}

std::string tickReqParamsMsg(int reqId, double minTick, std::string_view bboExchange, int snapshotPermissions) {
  FieldWriter w;
  w.add(int(in::TICK_REQ_PARAMS)).add(reqId).add(minTick).add(bboExchange).add(snapshotPermissions);
  return w.payload();
}

std::string tickSnapshotEndMsg(int reqId) {
  FieldWriter w;
  w.add(int(in::TICK_SNAPSHOT_END)).add(1).add(reqId);
  return w.payload();
}

std::string contractDataMsg(int reqId, const InstrumentSpec& inst) {
  const auto& c = inst.contract;
  const auto& d = inst.details;
  FieldWriter w;
  // From the size-rules server version on, the message carries no version field.
  w.add(int(in::CONTRACT_DATA)).add(reqId);
  w.add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth).add(c.strike).add(c.right)
      .add(c.exchange).add(c.currency).add(c.localSymbol).add(d.marketName).add(c.tradingClass)
      .add(c.conId).add(d.minTick).add(c.multiplier).add(d.orderTypes).add(d.validExchanges)
      .add(d.priceMagnifier).add(d.underConId).add(d.longName).add(c.primaryExchange)
      .add(d.contractMonth).add(d.industry).add(d.category).add(d.subcategory).add(d.timeZoneId)
      .add(d.tradingHours).add(d.liquidHours).add(d.evRule).add(d.evMultiplier);
  w.add(static_cast<int>(d.secIdList.size()));
  for (auto& tv : d.secIdList) w.add(tv.tag).add(tv.value);
  w.add(d.aggGroup).add(d.underSymbol).add(d.underSecType).add(d.marketRuleIds)
      .add(d.realExpirationDate).add(d.stockType).addDecimal(d.minSize).addDecimal(d.sizeIncrement)
      .addDecimal(d.suggestedSizeIncrement);
  return w.payload();
}

std::string contractDataEndMsg(int reqId) {
  FieldWriter w;
  w.add(int(in::CONTRACT_DATA_END)).add(1).add(reqId);
  return w.payload();
}

std::string marketRuleMsg(const MarketRuleSpec& rule) {
  FieldWriter w;
  w.add(int(in::MARKET_RULE)).add(rule.id).add(static_cast<int>(rule.increments.size()));
  for (auto& inc : rule.increments) w.add(inc.lowEdge).add(inc.increment);
  return w.payload();
}

std::string orderStatusMsg(const OrderRecord& o) {
  FieldWriter w;
  // From the market-cap-price server version on, no version field.
  w.add(int(in::ORDER_STATUS)).add(o.orderId).add(o.status).addDecimal(o.filled)
      .addDecimal(o.remaining()).add(o.avgFillPrice).add(o.permId).add(o.parentId)
      .add(o.lastFillPrice).add(o.clientId).add("").add(0.0);
  return w.payload();
}

std::string openOrderMsg(const OrderRecord& o, const OrderStateFigures& st) {
  const auto& c = o.contract;
  const std::string_view empty;
  FieldWriter w;
  // From the order-container server version on, no version field.
  w.add(int(in::OPEN_ORDER)).add(o.orderId);
  addContractHead(w, c);
  w.add(c.multiplier).add(c.exchange).add(c.currency).add(c.localSymbol).add(c.tradingClass);
  w.add(o.action).addDecimal(o.totalQuantity).add(o.orderType);
  addOptDouble(w, o.lmtPrice);
  addOptDouble(w, o.auxPrice);
  w.add(o.tif).add(o.ocaGroup).add(o.account).add(o.openClose).add(o.origin).add(o.orderRef)
      .add(o.clientId).add(o.permId).add(o.outsideRth).add(o.hidden ? 1 : 0)
      .add(0.0)     // discretionary amount
      .add(empty)   // good after time
      .add(empty)   // shares allocation (deprecated)
      .add(empty).add(empty).add(empty)  // FA group, method, percentage
      .add(empty)   // model code
      .add(empty)   // good till date
      .add(empty)   // rule 80A
      .add(empty)   // percent offset
      .add(empty)   // settling firm
      .add(0).add(empty).add(-1)  // short sale slot, designated location, exempt code
      .add(0)                     // auction strategy
      .add(empty).add(empty).add(empty)  // starting price, stock ref price, delta
      .add(empty).add(empty)             // stock range lower, upper
      .add(empty)                        // display size
      .add(false).add(false).add(false)  // block order, sweep to fill, all or none
      .add(empty)                        // min qty
      .add(3)                            // OCA type
      .add(false).add(false)             // eTrade only, firm quote only
      .add(empty)                        // NBBO price cap
      .add(o.parentId).add(0)            // parent id, trigger method
      .add(empty).add(0)                 // volatility, volatility type
      .add(empty).add(empty)             // delta neutral order type, aux price
      .add(0).add(0)                     // continuous update, reference price type
      .add(empty).add(empty)             // trail stop price, trailing percent
      .add(empty).add(empty)             // basis points, basis points type
      .add(empty)                        // combo legs description
      .add(0).add(0)                     // combo legs, order combo legs
      .add(0)                            // smart combo routing params
      .add(empty).add(empty).add(empty)  // scale init/subs level size, price increment
      .add(empty)                        // hedge type
      .add(false)                        // opt out smart routing
      .add(empty).add(empty)             // clearing account, intent
      .add(false)                        // not held
      .add(false)                        // delta neutral contract present
      .add(empty)                        // algo strategy
      .add(false)                        // solicited
      .add(o.whatIf).add(o.status);
  addMaxText(w, st.initMarginBefore);
  addMaxText(w, st.maintMarginBefore);
  addMaxText(w, st.equityWithLoanBefore);
  addMaxText(w, st.initMarginChange);
  addMaxText(w, st.maintMarginChange);
  addMaxText(w, st.equityWithLoanChange);
  addMaxText(w, st.initMarginAfter);
  addMaxText(w, st.maintMarginAfter);
  addMaxText(w, st.equityWithLoanAfter);
  w.addMax(st.commission).addMax(st.minCommission).addMax(st.maxCommission)
      .add(st.commissionCurrency).add(st.warningText);
  w.add(false).add(false)  // randomize size, price
      .add(0)              // conditions
      .add(empty)          // adjusted order type
      .add(empty).add(empty).add(empty)  // trigger price, trail stop price, limit price offset
      .add(empty).add(empty).add(empty)  // adjusted stop, stop limit, trailing amount
      .add(0)                            // adjustable trailing unit
      .add(empty).add(empty).add(empty)  // soft dollar tier name, value, display name
      .add(empty)                        // cash quantity
      .add(false).add(false).add(false)  // no auto price for hedge, OMS container, D-peg
      .add(false)                        // price management algo
      .add(empty)                        // duration
      .add(empty)                        // post to ATS
      .add(false)                        // auto cancel parent
      .add(empty).add(empty).add(empty).add(empty).add(empty);  // peg best / peg mid
  return w.payload();
}

std::string openOrderEndMsg() {
  FieldWriter w;
  w.add(int(in::OPEN_ORDER_END)).add(1);
  return w.payload();
}

std::string executionMsg(int reqId, const ExecutionRecord& rec) {
  const auto& c = rec.contract;
  const auto& x = rec.exec;
  FieldWriter w;
  w.add(int(in::EXECUTION_DATA)).add(reqId).add(x.orderId);
  addContractHead(w, c);
  w.add(c.multiplier).add(c.exchange).add(c.currency).add(c.localSymbol).add(c.tradingClass);
  w.add(x.execId).add(x.time).add(x.account).add(x.exchange).add(x.side).addDecimal(x.shares)
      .add(x.price).add(x.permId).add(x.clientId).add(0)  // liquidation
      .addDecimal(x.cumQty).add(x.avgPrice).add(x.orderRef)
      .add("").add("")     // EV rule, EV multiplier
      .add("")             // model code
      .add(1)              // last liquidity: added
      .add(false);         // pending price revision
  return w.payload();
}

std::string executionEndMsg(int reqId) {
  FieldWriter w;
  w.add(int(in::EXECUTION_DATA_END)).add(1).add(reqId);
  return w.payload();
}

std::string commissionReportMsg(const ExecutionSpec& x) {
  FieldWriter w;
  w.add(int(in::COMMISSION_REPORT)).add(1).add(x.execId).add(x.commission)
      .add(x.commissionCurrency).add(x.realizedPNL.value_or(tws::UNSET_DOUBLE))
      .add(tws::UNSET_DOUBLE)  // yield
      .add(0);                 // yield redemption date
  return w.payload();
}

std::string positionMsg(const PositionSpec& p, const ContractSpec& c) {
  FieldWriter w;
  w.add(int(in::POSITION_DATA)).add(3).add(p.account);
  addContractHead(w, c);
  w.add(c.multiplier).add(c.exchange).add(c.currency).add(c.localSymbol).add(c.tradingClass)
      .addDecimal(p.position).add(p.avgCost);
  return w.payload();
}

std::string positionEndMsg() {
  FieldWriter w;
  w.add(int(in::POSITION_END)).add(1);
  return w.payload();
}

std::string accountValueMsg(const AccountValueSpec& v) {
  FieldWriter w;
  w.add(int(in::ACCT_VALUE)).add(2).add(v.key).add(v.value).add(v.currency).add(v.account);
  return w.payload();
}

std::string portfolioValueMsg(const PositionSpec& p, const ContractSpec& c) {
  FieldWriter w;
  w.add(int(in::PORTFOLIO_VALUE)).add(8);
  addContractHead(w, c);
  w.add(c.multiplier).add(c.primaryExchange).add(c.currency).add(c.localSymbol).add(c.tradingClass)
      .addDecimal(p.position).add(p.marketPrice).add(p.marketValue).add(p.avgCost)
      .add(p.unrealizedPnL).add(p.realizedPnL).add(p.account);
  return w.payload();
}

std::string accountUpdateTimeMsg(std::string_view time) {
  FieldWriter w;
  w.add(int(in::ACCT_UPDATE_TIME)).add(1).add(time);
  return w.payload();
}

std::string accountDownloadEndMsg(std::string_view account) {
  FieldWriter w;
  w.add(int(in::ACCT_DOWNLOAD_END)).add(1).add(account);
  return w.payload();
}

std::string accountSummaryMsg(int reqId, const AccountValueSpec& v) {
  FieldWriter w;
  w.add(int(in::ACCOUNT_SUMMARY)).add(1).add(reqId).add(v.account).add(v.key).add(v.value)
      .add(v.currency);
  return w.payload();
}

std::string accountSummaryEndMsg(int reqId) {
  FieldWriter w;
  w.add(int(in::ACCOUNT_SUMMARY_END)).add(1).add(reqId);
  return w.payload();
}

std::string pnlMsg(int reqId, const PnLSpec& p) {
  FieldWriter w;
  w.add(int(in::PNL)).add(reqId).add(p.dailyPnL).add(p.unrealizedPnL).add(p.realizedPnL);
  return w.payload();
}

std::string pnlSingleMsg(int reqId, double position, double daily, double unrealized, double realized,
                         double value) {
  FieldWriter w;
  w.add(int(in::PNL_SINGLE)).add(reqId).addDecimal(position).add(daily).add(unrealized)
      .add(realized).add(value);
  return w.payload();
}

std::string newsBulletinMsg(const NewsSpec& n) {
  FieldWriter w;
  w.add(int(in::NEWS_BULLETINS)).add(1).add(n.msgId).add(n.msgType).add(n.message).add(n.exchange);
  return w.payload();
}

std::string completedOrdersEndMsg() {
  FieldWriter w;
  w.add(int(in::COMPLETED_ORDERS_END));
  return w.payload();
}

// ---- requests --------------------------------------------------------------

ContractSpec readRequestContract(tws::FieldReader& r) {
  ContractSpec c;
  tws::Decoder::readContractHead(r, c);
  c.exchange = r.str();
  c.primaryExchange = r.str();
  c.currency = r.str();
  c.localSymbol = r.str();
  c.tradingClass = r.str();
  return c;
}

OrderRecord readPlaceOrder(tws::FieldReader& r) {
  OrderRecord o;
  o.orderId = r.readInt();
  o.contract = readRequestContract(r);
  r.skip(2);  // security id type, security id
  o.action = r.str();
  o.totalQuantity = r.readDecimal().value_or(0);
  o.orderType = r.str();
  o.lmtPrice = r.readDoubleMax();
  o.auxPrice = r.readDoubleMax();
  o.tif = r.str();
  o.ocaGroup = r.str();
  o.account = r.str();
  o.openClose = r.str();
  o.origin = r.readInt();
  o.orderRef = r.str();
  o.transmit = r.readBool();
  o.parentId = r.readInt();
  r.skip(4);  // block order, sweep to fill, display size, trigger method
  o.outsideRth = r.readBool();
  o.hidden = r.readBool();
  if (o.contract.secType == "BAG") {
    int legs = r.readInt();
    if (legs < 0 || static_cast<std::size_t>(legs) * 8 > r.remaining()) r.fail("bad combo leg count");
    r.skip(static_cast<std::size_t>(legs) * 8);
    int legPrices = r.readInt();
    if (legPrices < 0 || static_cast<std::size_t>(legPrices) > r.remaining()) r.fail("bad leg price count");
    r.skip(static_cast<std::size_t>(legPrices));
    int params = r.readInt();
    if (params < 0 || static_cast<std::size_t>(params) * 2 > r.remaining()) r.fail("bad routing param count");
    r.skip(static_cast<std::size_t>(params) * 2);
  }
  r.skip(1);  // deprecated shares allocation
  r.skip(1);  // discretionary amount
  r.skip(2);  // good after time, good till date
  r.skip(3);  // FA group, method, percentage
  r.skip(1);  // model code
  r.skip(3);  // short sale slot, designated location, exempt code
  r.skip(15); // OCA type .. stock range upper
  r.skip(1);  // override percentage constraints
  r.skip(2);  // volatility, volatility type
  std::string deltaNeutralType = r.str();
  r.skip(1);  // delta neutral aux price
  if (!deltaNeutralType.empty()) r.skip(8);
  r.skip(2);  // continuous update, reference price type
  r.skip(2);  // trail stop price, trailing percent
  r.skip(2);  // scale init / subsequent level size
  auto scaleIncrement = r.readDoubleMax();
  if (scaleIncrement && *scaleIncrement > 0) r.skip(7);
  r.skip(3);  // scale table, active start, active stop
  std::string hedgeType = r.str();
  if (!hedgeType.empty()) r.skip(1);
  r.skip(1);  // opt out smart routing
  r.skip(2);  // clearing account, intent
  r.skip(1);  // not held
  if (r.readBool()) r.skip(3);  // delta neutral contract
  std::string algo = r.str();
  if (!algo.empty()) {
    int params = r.readInt();
    if (params < 0 || static_cast<std::size_t>(params) * 2 > r.remaining()) r.fail("bad algo param count");
    r.skip(static_cast<std::size_t>(params) * 2);
  }
  r.skip(1);  // algo id
  o.whatIf = r.readBool();
  return o;
}

}  // namespace fakegw
