/*
 * Builds the payloads the gateway sends, one function per message, and reads the contract part of
 * a client's request. Each builder fills its own FieldWriter and returns the payload, so builders
 * share no state and can be called in any order. Fields carry no names, so the order of the add
 * calls is the message format: moving, dropping or adding one shifts the meaning of what follows.
 * After the message id some messages carry a version number and others go straight to their data,
 * so a new builder cannot simply copy its neighbour.
 */
#include "fake-gateway/messages.h"

#include <limits>

#include "tws/decoder.h"

namespace fakegw {

using tws::FieldWriter;
namespace in = tws::in;

namespace {

// Stops at the right, because what follows differs between messages: executionMsg and positionMsg
// go on with multiplier and exchange, portfolioValueMsg with multiplier and primary exchange.
// contractDataMsg cannot use it, since there the contract id comes later, after the trading class.
void addContractHead(FieldWriter& w, const ContractSpec& c) {
  w.add(c.conId).add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth).add(c.strike)
      .add(c.right);
}

}  // namespace

// Unlike the other builders it starts with the server version where they put a message id.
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
  // The comma goes in front of a name once something has been joined, so there is none at the end:
  // "A" and "B" give "A,B". No accounts give an empty field, which still has to be sent to keep
  // the field count.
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
  // The empty string at the end is a field of its own; without it the payload would be one field
  // short.
  w.add(int(in::ERR_MSG)).add(2).add(reqId).add(code).add(text).add("");
  return w.payload();
}

std::string marketDataTypeMsg(int reqId, int type) {
  FieldWriter w;
  w.add(int(in::MARKET_DATA_TYPE)).add(1).add(reqId).add(type);
  return w.payload();
}

// Prices go through add and sizes through addDecimal, here as in the other builders. An absent
// size is passed on as an empty optional instead of being turned into zero here.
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

// The markers for absent figures must lie outside the real range. A delta of -1 is possible for a
// put, so delta, gamma, vega and theta use -2, while volatility, prices and the dividend value,
// which are not negative, use -1. A figure given as 0 is sent as 0, because value_or replaces
// absent ones alone.
std::string tickOptionComputationMsg(int reqId, int tickType, const GreeksSpec& g) {
  FieldWriter w;
  // From the price-based volatility server version on, no version field.
  w.add(int(in::TICK_OPTION_COMPUTATION)).add(reqId).add(tickType).add(0)  // attribute: return based
      .add(g.impliedVol.value_or(-1)).add(g.delta.value_or(-2)).add(g.optPrice.value_or(-1))
      .add(g.pvDividend.value_or(-1)).add(g.gamma.value_or(-2)).add(g.vega.value_or(-2))
      .add(g.theta.value_or(-2)).add(g.undPrice.value_or(-1));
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
  // The exchange sent here is the contract's own and the primary exchange comes much later, after
  // the long name; both are strings, so a swap would still compile and go unnoticed.
  w.add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth).add(c.strike).add(c.right)
      .add(c.exchange).add(c.currency).add(c.localSymbol).add(d.marketName).add(c.tradingClass)
      .add(c.conId).add(d.minTick).add(c.multiplier).add(d.orderTypes).add(d.validExchanges)
      .add(d.priceMagnifier).add(d.underConId).add(d.longName).add(c.primaryExchange)
      .add(d.contractMonth).add(d.industry).add(d.category).add(d.subcategory).add(d.timeZoneId)
      .add(d.tradingHours).add(d.liquidHours).add(d.evRule).add(d.evMultiplier);
  // The count tells the client how many tag and value pairs to take before the aggregation group.
  // Two ids give 2, tag, value, tag, value; an empty list gives 0 and the next field follows at
  // once.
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
  // The count is of increments, not fields: three increments are announced as 3 and followed by
  // six fields, low edge before increment.
  w.add(int(in::MARKET_RULE)).add(rule.id).add(static_cast<int>(rule.increments.size()));
  for (auto& inc : rule.increments) w.add(inc.lowEdge).add(inc.increment);
  return w.payload();
}

// The remaining quantity is worked out from the record when the message is built, so the fill has
// to be booked in the record first. With 100 ordered and 30 filled it sends 30 and 70; called
// before the booking it would still report 0 and 100.
std::string orderStatusMsg(const OrderRecord& o) {
  FieldWriter w;
  // From the market-cap-price server version on, no version field.
  w.add(int(in::ORDER_STATUS)).add(o.orderId).add(o.status).addDecimal(o.filled)
      .addDecimal(o.remaining()).add(o.avgFillPrice).add(o.permId).add(o.parentId)
      .add(o.lastFillPrice).add(o.clientId).add(o.whyHeld).add(0.0);
  return w.payload();
}

std::string openOrderEndMsg() {
  FieldWriter w;
  w.add(int(in::OPEN_ORDER_END)).add(1);
  return w.payload();
}

// Two exchanges go out: the contract's, and further on the one in the execution itself. The
// contract is taken from the record, so no instrument lookup is needed here.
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

// No request id is sent; the execution id is what ties the report to an executionMsg. An absent
// realized profit goes as UNSET_DOUBLE, so that a true 0 stays distinguishable from no figure.
std::string commissionReportMsg(const ExecutionSpec& x) {
  FieldWriter w;
  w.add(int(in::COMMISSION_REPORT)).add(1).add(x.execId).add(x.commission)
      .add(x.commissionCurrency).add(x.realizedPNL.value_or(tws::UNSET_DOUBLE))
      .add(tws::UNSET_DOUBLE)  // yield
      .add(0);                 // yield redemption date
  return w.payload();
}

// The account comes before the contract here, but at the very end in portfolioValueMsg, although
// both are filled from the same PositionSpec.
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

// After the multiplier this sends the primary exchange where positionMsg sends the exchange.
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

// Takes the same AccountValueSpec as accountValueMsg but in another order: the account stands
// before the key here and after the currency there.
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

// Each figure is replaced on its own when absent, so a message can mix real numbers with
// UNSET_DOUBLE.
std::string pnlMsg(int reqId, const PnLSpec& p) {
  FieldWriter w;
  w.add(int(in::PNL)).add(reqId).add(p.dailyPnL.value_or(tws::UNSET_DOUBLE))
      .add(p.unrealizedPnL.value_or(tws::UNSET_DOUBLE)).add(p.realizedPnL.value_or(tws::UNSET_DOUBLE));
  return w.payload();
}

// These are plain doubles, so unlike pnlMsg nothing is substituted here: a caller without a figure
// has to pass the unset marker itself.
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
  // The message id is the whole message; there is no version field, unlike in openOrderEndMsg.
  w.add(int(in::COMPLETED_ORDERS_END));
  return w.payload();
}

// ---- requests --------------------------------------------------------------

ContractSpec readRequestContract(tws::FieldReader& r) {
  ContractSpec c;
  // The shared head has to consume everything from contract id through multiplier, as the next
  // field in the request is the exchange. That is one field more than addContractHead writes. Each
  // read takes the next field, so the lines below must keep the client's order, and the reader is
  // left just after the trading class for the caller to go on.
  tws::Decoder::readContractHead(r, c);
  c.exchange = r.str();
  c.primaryExchange = r.str();
  c.currency = r.str();
  c.localSymbol = r.str();
  c.tradingClass = r.str();
  return c;
}

}  // namespace fakegw
