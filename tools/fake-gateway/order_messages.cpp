// The order messages of the fake gateway: a placeOrder request read field by
// field into the broker client's own order record, and the openOrder answer
// written with every field the client reads back.
#include <limits>

#include "fake-gateway/messages.h"

namespace fakegw {

using tws::FieldReader;
using tws::FieldWriter;
using tws::UNSET_DOUBLE;
using tws::UNSET_INTEGER;

namespace {

double orUnset(std::optional<double> v) { return v ? *v : UNSET_DOUBLE; }
int orUnset(std::optional<int> v) { return v ? *v : UNSET_INTEGER; }

// A count the request announces, checked against what is left of it.
int readCount(FieldReader& r, std::size_t fieldsEach, const char* what) {
  int n = r.readInt();
  if (n < 0 || static_cast<std::size_t>(n) * fieldsEach > r.remaining()) r.fail(std::string("bad ") + what + " count");
  return n;
}

void readTagValues(FieldReader& r, std::vector<TagValue>& out, const char* what) {
  int n = readCount(r, 2, what);
  for (int i = 0; i < n; ++i) {
    std::string tag = r.str();
    out.push_back({tag, r.str()});
  }
}

// The fields each order condition type carries after its type, conjunction first.
int conditionFields(int condType) {
  switch (condType) {
    case 1: return 6;  // price
    case 3: return 3;  // time
    case 4: return 3;  // margin
    case 5: return 4;  // execution
    case 6: return 5;  // volume
    case 7: return 5;  // percent change
    default: return -1;
  }
}

bool isPegBench(const std::string& t) { return t == "PEG BENCH" || t == "PEGBENCH"; }
bool isPegBest(const std::string& t) { return t == "PEG BEST" || t == "PEGBEST"; }
bool isPegMid(const std::string& t) { return t == "PEG MID" || t == "PEGMID"; }

// Miscellaneous options go as one "tag=value;" text.
void readMiscOptions(const std::string& text, std::vector<TagValue>& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    auto item = text.substr(start, end - start);
    auto eq = item.find('=');
    if (!item.empty()) out.push_back({item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1)});
    start = end + 1;
  }
}

}  // namespace

void OrderRecord::takeHeadFromOrder() {
  orderId = order.orderId;
  action = order.action;
  totalQuantity = order.totalQuantity;
  orderType = order.orderType;
  lmtPrice = order.lmtPrice == UNSET_DOUBLE ? std::nullopt : std::optional<double>(order.lmtPrice);
  auxPrice = order.auxPrice == UNSET_DOUBLE ? std::nullopt : std::optional<double>(order.auxPrice);
  tif = order.tif;
  ocaGroup = order.ocaGroup;
  account = order.account;
  openClose = order.openClose;
  origin = order.origin;
  orderRef = order.orderRef;
  transmit = order.transmit;
  parentId = order.parentId;
  outsideRth = order.outsideRth;
  hidden = order.hidden;
  whatIf = order.whatIf;
}

OrderRecord readPlaceOrder(FieldReader& r) {
  OrderRecord rec;
  auto& o = rec.order;
  auto& c = rec.contract;
  o.orderId = r.readInt();
  c = readRequestContract(r);
  c.secIdType = r.str();
  c.secId = r.str();
  o.action = r.str();
  o.totalQuantity = r.readDecimal().value_or(0);
  o.orderType = r.str();
  o.lmtPrice = orUnset(r.readDoubleMax());
  o.auxPrice = orUnset(r.readDoubleMax());
  o.tif = r.str();
  o.ocaGroup = r.str();
  o.account = r.str();
  o.openClose = r.str();
  o.origin = r.readInt();
  o.orderRef = r.str();
  o.transmit = r.readBool();
  o.parentId = r.readInt();
  o.blockOrder = r.readBool();
  o.sweepToFill = r.readBool();
  o.displaySize = r.readInt();
  o.triggerMethod = r.readInt();
  o.outsideRth = r.readBool();
  o.hidden = r.readBool();
  if (c.secType == "BAG") {
    int legs = readCount(r, 8, "combo leg");
    for (int i = 0; i < legs; ++i) {
      tws::ComboLeg leg;
      leg.conId = r.readInt();
      leg.ratio = r.readInt();
      leg.action = r.str();
      leg.exchange = r.str();
      leg.openClose = r.readInt();
      leg.shortSaleSlot = r.readInt();
      leg.designatedLocation = r.str();
      leg.exemptCode = r.readInt();
      c.comboLegs.push_back(std::move(leg));
    }
    int prices = readCount(r, 1, "leg price");
    for (int i = 0; i < prices; ++i) o.orderComboLegs.push_back({orUnset(r.readDoubleMax())});
    readTagValues(r, o.smartComboRoutingParams, "routing param");
  }
  r.skip();  // shares allocation, no longer used
  o.discretionaryAmt = r.readDouble();
  o.goodAfterTime = r.str();
  o.goodTillDate = r.str();
  o.faGroup = r.str();
  o.faMethod = r.str();
  o.faPercentage = r.str();
  o.modelCode = r.str();
  o.shortSaleSlot = r.readInt();
  o.designatedLocation = r.str();
  o.exemptCode = r.readInt();
  o.ocaType = r.readInt();
  o.rule80A = r.str();
  o.settlingFirm = r.str();
  o.allOrNone = r.readBool();
  o.minQty = orUnset(r.readIntMax());
  o.percentOffset = orUnset(r.readDoubleMax());
  o.eTradeOnly = r.readBool();
  o.firmQuoteOnly = r.readBool();
  o.nbboPriceCap = orUnset(r.readDoubleMax());
  o.auctionStrategy = r.readInt();
  o.startingPrice = orUnset(r.readDoubleMax());
  o.stockRefPrice = orUnset(r.readDoubleMax());
  o.delta = orUnset(r.readDoubleMax());
  o.stockRangeLower = orUnset(r.readDoubleMax());
  o.stockRangeUpper = orUnset(r.readDoubleMax());
  o.overridePercentageConstraints = r.readBool();
  o.volatility = orUnset(r.readDoubleMax());
  o.volatilityType = orUnset(r.readIntMax());
  o.deltaNeutralOrderType = r.str();
  o.deltaNeutralAuxPrice = orUnset(r.readDoubleMax());
  if (!o.deltaNeutralOrderType.empty()) {
    o.deltaNeutralConId = r.readInt();
    o.deltaNeutralSettlingFirm = r.str();
    o.deltaNeutralClearingAccount = r.str();
    o.deltaNeutralClearingIntent = r.str();
    o.deltaNeutralOpenClose = r.str();
    o.deltaNeutralShortSale = r.readBool();
    o.deltaNeutralShortSaleSlot = r.readInt();
    o.deltaNeutralDesignatedLocation = r.str();
  }
  o.continuousUpdate = r.readBool();
  o.referencePriceType = orUnset(r.readIntMax());
  o.trailStopPrice = orUnset(r.readDoubleMax());
  o.trailingPercent = orUnset(r.readDoubleMax());
  o.scaleInitLevelSize = orUnset(r.readIntMax());
  o.scaleSubsLevelSize = orUnset(r.readIntMax());
  o.scalePriceIncrement = orUnset(r.readDoubleMax());
  if (o.scalePriceIncrement > 0 && o.scalePriceIncrement < UNSET_DOUBLE) {
    o.scalePriceAdjustValue = orUnset(r.readDoubleMax());
    o.scalePriceAdjustInterval = orUnset(r.readIntMax());
    o.scaleProfitOffset = orUnset(r.readDoubleMax());
    o.scaleAutoReset = r.readBool();
    o.scaleInitPosition = orUnset(r.readIntMax());
    o.scaleInitFillQty = orUnset(r.readIntMax());
    o.scaleRandomPercent = r.readBool();
  }
  o.scaleTable = r.str();
  o.activeStartTime = r.str();
  o.activeStopTime = r.str();
  o.hedgeType = r.str();
  if (!o.hedgeType.empty()) o.hedgeParam = r.str();
  o.optOutSmartRouting = r.readBool();
  o.clearingAccount = r.str();
  o.clearingIntent = r.str();
  o.notHeld = r.readBool();
  if (r.readBool()) {
    tws::DeltaNeutralContract d;
    d.conId = r.readInt();
    d.delta = r.readDouble();
    d.price = r.readDouble();
    c.deltaNeutralContract = d;
  }
  o.algoStrategy = r.str();
  if (!o.algoStrategy.empty()) readTagValues(r, o.algoParams, "algo param");
  o.algoId = r.str();
  o.whatIf = r.readBool();
  // Clients of older versions stop sooner; what they leave out keeps its default.
  if (!r.atEnd()) {
    readMiscOptions(r.str(), o.orderMiscOptions);
    o.solicited = r.readBool();
    o.randomizeSize = r.readBool();
    o.randomizePrice = r.readBool();
    if (isPegBench(o.orderType)) {
      o.referenceContractId = r.readInt();
      o.isPeggedChangeAmountDecrease = r.readBool();
      o.peggedChangeAmount = r.readDouble();
      o.referenceChangeAmount = r.readDouble();
      o.referenceExchangeId = r.str();
    }
    int conditions = readCount(r, 1, "condition");
    for (int i = 0; i < conditions; ++i) {
      tws::OrderCondition cond;
      cond.condType = r.readInt();
      int n = conditionFields(cond.condType);
      if (n < 0) r.fail("unknown order condition type " + std::to_string(cond.condType));
      for (int k = 0; k < n; ++k) cond.fields.push_back(r.str());
      o.conditions.push_back(std::move(cond));
    }
    if (conditions > 0) {
      o.conditionsIgnoreRth = r.readBool();
      o.conditionsCancelOrder = r.readBool();
    }
    o.adjustedOrderType = r.str();
    o.triggerPrice = orUnset(r.readDoubleMax());
    o.lmtPriceOffset = orUnset(r.readDoubleMax());
    o.adjustedStopPrice = orUnset(r.readDoubleMax());
    o.adjustedStopLimitPrice = orUnset(r.readDoubleMax());
    o.adjustedTrailingAmount = orUnset(r.readDoubleMax());
    o.adjustableTrailingUnit = r.readInt();
    o.extOperator = r.str();
    o.softDollarTier.name = r.str();
    o.softDollarTier.val = r.str();
    o.cashQty = orUnset(r.readDoubleMax());
    o.mifid2DecisionMaker = r.str();
    o.mifid2DecisionAlgo = r.str();
    o.mifid2ExecutionTrader = r.str();
    o.mifid2ExecutionAlgo = r.str();
    o.dontUseAutoPriceForHedge = r.readBool();
    o.isOmsContainer = r.readBool();
    o.discretionaryUpToLimitPrice = r.readBool();
    o.usePriceMgmtAlgo = r.readBool();
    o.duration = orUnset(r.readIntMax());
    o.postToAts = orUnset(r.readIntMax());
    o.autoCancelParent = r.readBool();
    o.advancedErrorOverride = r.str();
    o.manualOrderTime = r.str();
    if (c.exchange == "IBKRATS") o.minTradeQty = orUnset(r.readIntMax());
    if (isPegBest(o.orderType)) {
      o.minCompeteSize = orUnset(r.readIntMax());
      o.competeAgainstBestOffset = orUnset(r.readDoubleMax());
      if (o.competeAgainstBestOffset == std::numeric_limits<double>::infinity()) {
        o.midOffsetAtWhole = orUnset(r.readDoubleMax());
        o.midOffsetAtHalf = orUnset(r.readDoubleMax());
      }
    } else if (isPegMid(o.orderType)) {
      o.midOffsetAtWhole = orUnset(r.readDoubleMax());
      o.midOffsetAtHalf = orUnset(r.readDoubleMax());
    }
  }
  rec.takeHeadFromOrder();
  return rec;
}

std::string openOrderMsg(const OrderRecord& rec, const OrderStateFigures& st) {
  const auto& c = rec.contract;
  const auto& o = rec.order;
  FieldWriter w;
  // From the order-container server version on, no version field.
  w.add(int(tws::in::OPEN_ORDER)).add(rec.orderId);
  w.add(c.conId).add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth).add(c.strike).add(c.right)
      .add(c.multiplier).add(c.exchange).add(c.currency).add(c.localSymbol).add(c.tradingClass);
  // The head as the gateway keeps it (the account filled in), the rest as sent.
  w.add(rec.action).addDecimal(rec.totalQuantity).add(rec.orderType).addMax(rec.lmtPrice).addMax(rec.auxPrice)
      .add(rec.tif).add(rec.ocaGroup).add(rec.account).add(rec.openClose).add(rec.origin).add(rec.orderRef)
      .add(rec.clientId).add(rec.permId);
  w.add(rec.outsideRth).add(rec.hidden ? 1 : 0).add(o.discretionaryAmt).add(o.goodAfterTime);
  w.add("");  // shares allocation, no longer used
  w.add(o.faGroup).add(o.faMethod).add(o.faPercentage).add(o.modelCode).add(o.goodTillDate).add(o.rule80A)
      .addMax(o.percentOffset).add(o.settlingFirm).add(o.shortSaleSlot).add(o.designatedLocation).add(o.exemptCode);
  w.add(o.auctionStrategy);
  w.addMax(o.startingPrice).addMax(o.stockRefPrice).addMax(o.delta).addMax(o.stockRangeLower)
      .addMax(o.stockRangeUpper).addMax(o.displaySize);
  w.add(o.blockOrder);
  w.add(o.sweepToFill).add(o.allOrNone).addMax(o.minQty).add(o.ocaType);
  w.add(o.eTradeOnly).add(o.firmQuoteOnly).addMax(o.nbboPriceCap);
  w.add(rec.parentId).add(o.triggerMethod);
  w.addMax(o.volatility).addMax(o.volatilityType).add(o.deltaNeutralOrderType).addMax(o.deltaNeutralAuxPrice);
  if (!o.deltaNeutralOrderType.empty() && o.deltaNeutralOrderType != "None") {
    w.add(o.deltaNeutralConId).add(o.deltaNeutralSettlingFirm).add(o.deltaNeutralClearingAccount)
        .add(o.deltaNeutralClearingIntent).add(o.deltaNeutralOpenClose).add(o.deltaNeutralShortSale)
        .add(o.deltaNeutralShortSaleSlot).add(o.deltaNeutralDesignatedLocation);
  }
  w.add(o.continuousUpdate).addMax(o.referencePriceType).addMax(o.trailStopPrice).addMax(o.trailingPercent);
  w.addMax(o.basisPoints).addMax(o.basisPointsType);
  w.add(c.comboLegsDescrip);
  w.add(static_cast<int>(c.comboLegs.size()));
  for (const auto& l : c.comboLegs)
    w.add(l.conId).add(l.ratio).add(l.action).add(l.exchange).add(l.openClose).add(l.shortSaleSlot)
        .add(l.designatedLocation).add(l.exemptCode);
  w.add(static_cast<int>(o.orderComboLegs.size()));
  for (const auto& l : o.orderComboLegs) w.addMax(l.price);
  w.add(static_cast<int>(o.smartComboRoutingParams.size()));
  for (const auto& p : o.smartComboRoutingParams) w.add(p.tag).add(p.value);
  w.addMax(o.scaleInitLevelSize).addMax(o.scaleSubsLevelSize).addMax(o.scalePriceIncrement);
  if (o.scalePriceIncrement > 0 && o.scalePriceIncrement < UNSET_DOUBLE) {
    w.addMax(o.scalePriceAdjustValue).addMax(o.scalePriceAdjustInterval).addMax(o.scaleProfitOffset)
        .add(o.scaleAutoReset).addMax(o.scaleInitPosition).addMax(o.scaleInitFillQty).add(o.scaleRandomPercent);
  }
  w.add(o.hedgeType);
  if (!o.hedgeType.empty()) w.add(o.hedgeParam);
  w.add(o.optOutSmartRouting).add(o.clearingAccount).add(o.clearingIntent).add(o.notHeld);
  if (c.deltaNeutralContract) {
    const auto& d = *c.deltaNeutralContract;
    w.add(true).add(d.conId).add(d.delta).add(d.price);
  } else {
    w.add(false);
  }
  w.add(o.algoStrategy);
  if (!o.algoStrategy.empty()) {
    w.add(static_cast<int>(o.algoParams.size()));
    for (const auto& p : o.algoParams) w.add(p.tag).add(p.value);
  }
  w.add(o.solicited).add(rec.whatIf).add(rec.status);
  w.add(st.initMarginBefore).add(st.maintMarginBefore).add(st.equityWithLoanBefore)
      .add(st.initMarginChange).add(st.maintMarginChange).add(st.equityWithLoanChange)
      .add(st.initMarginAfter).add(st.maintMarginAfter).add(st.equityWithLoanAfter);
  w.addMax(st.commission).addMax(st.minCommission).addMax(st.maxCommission).add(st.commissionCurrency)
      .add(st.warningText);
  w.add(o.randomizeSize).add(o.randomizePrice);
  if (isPegBench(rec.orderType))
    w.add(o.referenceContractId).add(o.isPeggedChangeAmountDecrease).add(o.peggedChangeAmount)
        .add(o.referenceChangeAmount).add(o.referenceExchangeId);
  w.add(static_cast<int>(o.conditions.size()));
  if (!o.conditions.empty()) {
    for (const auto& cond : o.conditions) {
      w.add(cond.condType);
      for (const auto& f : cond.fields) w.add(f);
    }
    w.add(o.conditionsIgnoreRth).add(o.conditionsCancelOrder);
  }
  w.add(o.adjustedOrderType).addMax(o.triggerPrice).addMax(o.trailStopPrice).addMax(o.lmtPriceOffset)
      .addMax(o.adjustedStopPrice).addMax(o.adjustedStopLimitPrice).addMax(o.adjustedTrailingAmount)
      .add(o.adjustableTrailingUnit);
  w.add(o.softDollarTier.name).add(o.softDollarTier.val).add(o.softDollarTier.displayName);
  w.addMax(o.cashQty).add(o.dontUseAutoPriceForHedge).add(o.isOmsContainer).add(o.discretionaryUpToLimitPrice)
      .add(o.usePriceMgmtAlgo);
  w.addMax(o.duration).addMax(o.postToAts).add(o.autoCancelParent);
  w.addMax(o.minTradeQty).addMax(o.minCompeteSize).addMax(o.competeAgainstBestOffset).addMax(o.midOffsetAtWhole)
      .addMax(o.midOffsetAtHalf);
  return w.payload();
}

std::string completedOrderMsg(const OrderRecord& rec, const std::string& completedTime) {
  const auto& c = rec.contract;
  const auto& o = rec.order;
  FieldWriter w;
  // As the broker lists a done order: fewer fields than an open one, and
  // neither its order id nor its client id (the permanent id names it).
  w.add(int(tws::in::COMPLETED_ORDER));
  w.add(c.conId).add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth).add(c.strike).add(c.right)
      .add(c.multiplier).add(c.exchange).add(c.currency).add(c.localSymbol).add(c.tradingClass);
  w.add(rec.action).addDecimal(rec.totalQuantity).add(rec.orderType).addMax(rec.lmtPrice).addMax(rec.auxPrice)
      .add(rec.tif).add(rec.ocaGroup).add(rec.account).add(rec.openClose).add(rec.origin).add(rec.orderRef);
  w.add(rec.permId);
  w.add(rec.outsideRth).add(rec.hidden ? 1 : 0).add(o.discretionaryAmt).add(o.goodAfterTime);
  w.add(o.faGroup).add(o.faMethod).add(o.faPercentage).add(o.modelCode).add(o.goodTillDate).add(o.rule80A)
      .addMax(o.percentOffset).add(o.settlingFirm).add(o.shortSaleSlot).add(o.designatedLocation).add(o.exemptCode);
  w.addMax(o.startingPrice).addMax(o.stockRefPrice).addMax(o.delta).addMax(o.stockRangeLower)
      .addMax(o.stockRangeUpper).addMax(o.displaySize);
  w.add(o.sweepToFill).add(o.allOrNone).addMax(o.minQty).add(o.ocaType);
  w.add(o.triggerMethod);
  w.addMax(o.volatility).addMax(o.volatilityType).add(o.deltaNeutralOrderType).addMax(o.deltaNeutralAuxPrice);
  if (!o.deltaNeutralOrderType.empty() && o.deltaNeutralOrderType != "None")
    w.add(o.deltaNeutralConId).add(o.deltaNeutralShortSale).add(o.deltaNeutralShortSaleSlot)
        .add(o.deltaNeutralDesignatedLocation);
  w.add(o.continuousUpdate).addMax(o.referencePriceType).addMax(o.trailStopPrice).addMax(o.trailingPercent);
  w.add(c.comboLegsDescrip);
  w.add(static_cast<int>(c.comboLegs.size()));
  for (const auto& l : c.comboLegs)
    w.add(l.conId).add(l.ratio).add(l.action).add(l.exchange).add(l.openClose).add(l.shortSaleSlot)
        .add(l.designatedLocation).add(l.exemptCode);
  w.add(static_cast<int>(o.orderComboLegs.size()));
  for (const auto& l : o.orderComboLegs) w.addMax(l.price);
  w.add(static_cast<int>(o.smartComboRoutingParams.size()));
  for (const auto& p : o.smartComboRoutingParams) w.add(p.tag).add(p.value);
  w.addMax(o.scaleInitLevelSize).addMax(o.scaleSubsLevelSize).addMax(o.scalePriceIncrement);
  if (o.scalePriceIncrement > 0 && o.scalePriceIncrement < UNSET_DOUBLE) {
    w.addMax(o.scalePriceAdjustValue).addMax(o.scalePriceAdjustInterval).addMax(o.scaleProfitOffset)
        .add(o.scaleAutoReset).addMax(o.scaleInitPosition).addMax(o.scaleInitFillQty).add(o.scaleRandomPercent);
  }
  w.add(o.hedgeType);
  if (!o.hedgeType.empty()) w.add(o.hedgeParam);
  w.add(o.clearingAccount).add(o.clearingIntent).add(o.notHeld);
  if (c.deltaNeutralContract) {
    const auto& d = *c.deltaNeutralContract;
    w.add(true).add(d.conId).add(d.delta).add(d.price);
  } else {
    w.add(false);
  }
  w.add(o.algoStrategy);
  if (!o.algoStrategy.empty()) {
    w.add(static_cast<int>(o.algoParams.size()));
    for (const auto& p : o.algoParams) w.add(p.tag).add(p.value);
  }
  w.add(o.solicited).add(rec.status);
  w.add(o.randomizeSize).add(o.randomizePrice);
  if (isPegBench(rec.orderType))
    w.add(o.referenceContractId).add(o.isPeggedChangeAmountDecrease).add(o.peggedChangeAmount)
        .add(o.referenceChangeAmount).add(o.referenceExchangeId);
  w.add(static_cast<int>(o.conditions.size()));
  if (!o.conditions.empty()) {
    for (const auto& cond : o.conditions) {
      w.add(cond.condType);
      for (const auto& f : cond.fields) w.add(f);
    }
    w.add(o.conditionsIgnoreRth).add(o.conditionsCancelOrder);
  }
  w.addMax(o.trailStopPrice).addMax(o.lmtPriceOffset).addMax(o.cashQty).add(o.dontUseAutoPriceForHedge)
      .add(o.isOmsContainer);
  w.add(o.autoCancelDate).addDecimal(rec.filled).add(o.refFuturesConId).add(o.autoCancelParent).add(o.shareholder)
      .add(o.imbalanceOnly).add(o.routeMarketableToBbo).add(0);  // the parent's permanent id
  w.add(completedTime).add(rec.status);
  w.addMax(o.minTradeQty).addMax(o.minCompeteSize).addMax(o.competeAgainstBestOffset).addMax(o.midOffsetAtWhole)
      .addMax(o.midOffsetAtHalf);
  return w.payload();
}

}  // namespace fakegw
