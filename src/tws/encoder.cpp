#include "tws/encoder.h"

namespace tws::encode {

namespace {

std::string tagList(const std::vector<TagValue>& tags) {
  std::string s;
  for (const auto& t : tags) s += t.tag + "=" + t.value + ";";
  return s;
}

bool isVolOrder(const Order& o) { return o.orderType.rfind("VOL", 0) == 0; }

}  // namespace

void addContract(FieldWriter& w, const Contract& c) {
  w.add(c.conId).add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth);
  w.addMax(c.strike).add(c.right).add(c.multiplier).add(c.exchange).add(c.primaryExchange);
  w.add(c.currency).add(c.localSymbol).add(c.tradingClass);
}

std::string startApi(int clientId, const std::string& optionalCapabilities) {
  FieldWriter w;
  w.add(out::START_API).add(2).add(clientId).add(optionalCapabilities);
  return w.payload();
}

std::string reqMktData(int, int reqId, const Contract& c, const std::string& genericTickList,
                       bool snapshot, bool regulatorySnapshot,
                       const std::vector<TagValue>& mktDataOptions) {
  FieldWriter w;
  w.add(out::REQ_MKT_DATA).add(11).add(reqId);
  addContract(w, c);
  if (c.secType == "BAG") {
    w.add(static_cast<int>(c.comboLegs.size()));
    for (const auto& l : c.comboLegs) w.add(l.conId).add(l.ratio).add(l.action).add(l.exchange);
  }
  if (c.deltaNeutralContract) {
    const auto& d = *c.deltaNeutralContract;
    w.add(true).add(d.conId).add(d.delta).add(d.price);
  } else {
    w.add(false);
  }
  w.add(genericTickList).add(snapshot).add(regulatorySnapshot).add(tagList(mktDataOptions));
  return w.payload();
}

std::string cancelMktData(int reqId) {
  FieldWriter w;
  w.add(out::CANCEL_MKT_DATA).add(2).add(reqId);
  return w.payload();
}

std::string placeOrder(int sv, int orderId, const Contract& c, const Order& o) {
  FieldWriter w;
  w.add(out::PLACE_ORDER).add(orderId);
  addContract(w, c);
  w.add(c.secIdType).add(c.secId);
  w.add(o.action).addDecimal(o.totalQuantity).add(o.orderType);
  w.addMax(o.lmtPrice).addMax(o.auxPrice);
  w.add(o.tif).add(o.ocaGroup).add(o.account).add(o.openClose).add(o.origin).add(o.orderRef);
  w.add(o.transmit).add(o.parentId).add(o.blockOrder).add(o.sweepToFill).add(o.displaySize);
  w.add(o.triggerMethod).add(o.outsideRth).add(o.hidden);
  if (c.secType == "BAG") {
    w.add(static_cast<int>(c.comboLegs.size()));
    for (const auto& l : c.comboLegs) {
      w.add(l.conId).add(l.ratio).add(l.action).add(l.exchange).add(l.openClose);
      w.add(l.shortSaleSlot).add(l.designatedLocation).add(l.exemptCode);
    }
    w.add(static_cast<int>(o.orderComboLegs.size()));
    for (const auto& l : o.orderComboLegs) w.addMax(l.price);
    w.add(static_cast<int>(o.smartComboRoutingParams.size()));
    for (const auto& p : o.smartComboRoutingParams) w.add(p.tag).add(p.value);
  }
  w.add("");  // shares allocation, no longer used
  w.add(o.discretionaryAmt).add(o.goodAfterTime).add(o.goodTillDate);
  w.add(o.faGroup).add(o.faMethod).add(o.faPercentage);
  if (sv < sv::FA_PROFILE_DESUPPORT) w.add(o.faProfile);
  w.add(o.modelCode).add(o.shortSaleSlot).add(o.designatedLocation).add(o.exemptCode);
  w.add(o.ocaType).add(o.rule80A).add(o.settlingFirm).add(o.allOrNone).addMax(o.minQty);
  w.addMax(o.percentOffset).add(o.eTradeOnly).add(o.firmQuoteOnly).addMax(o.nbboPriceCap);
  w.add(o.auctionStrategy).addMax(o.startingPrice).addMax(o.stockRefPrice).addMax(o.delta);
  w.addMax(o.stockRangeLower).addMax(o.stockRangeUpper).add(o.overridePercentageConstraints);
  // Only volatility orders may carry a volatility: the broker rejects a
  // modification of any other order that echoes one back.
  w.addMax(isVolOrder(o) ? o.volatility : UNSET_DOUBLE).addMax(o.volatilityType);
  w.add(o.deltaNeutralOrderType).addMax(o.deltaNeutralAuxPrice);
  if (!o.deltaNeutralOrderType.empty()) {
    w.add(o.deltaNeutralConId).add(o.deltaNeutralSettlingFirm).add(o.deltaNeutralClearingAccount);
    w.add(o.deltaNeutralClearingIntent).add(o.deltaNeutralOpenClose).add(o.deltaNeutralShortSale);
    w.add(o.deltaNeutralShortSaleSlot).add(o.deltaNeutralDesignatedLocation);
  }
  w.add(o.continuousUpdate).addMax(o.referencePriceType);
  w.addMax(o.trailStopPrice).addMax(o.trailingPercent);
  w.addMax(o.scaleInitLevelSize).addMax(o.scaleSubsLevelSize).addMax(o.scalePriceIncrement);
  if (o.scalePriceIncrement > 0 && o.scalePriceIncrement < UNSET_DOUBLE) {
    w.addMax(o.scalePriceAdjustValue).addMax(o.scalePriceAdjustInterval);
    w.addMax(o.scaleProfitOffset).add(o.scaleAutoReset).addMax(o.scaleInitPosition);
    w.addMax(o.scaleInitFillQty).add(o.scaleRandomPercent);
  }
  w.add(o.scaleTable).add(o.activeStartTime).add(o.activeStopTime).add(o.hedgeType);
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
  w.add(o.algoId).add(o.whatIf).add(tagList(o.orderMiscOptions)).add(o.solicited);
  w.add(o.randomizeSize).add(o.randomizePrice);
  if (o.orderType == "PEG BENCH" || o.orderType == "PEGBENCH") {
    w.add(o.referenceContractId).add(o.isPeggedChangeAmountDecrease).add(o.peggedChangeAmount);
    w.add(o.referenceChangeAmount).add(o.referenceExchangeId);
  }
  w.add(static_cast<int>(o.conditions.size()));
  if (!o.conditions.empty()) {
    for (const auto& cond : o.conditions) {
      w.add(cond.condType);
      for (const auto& f : cond.fields) w.add(f);
    }
    w.add(o.conditionsIgnoreRth).add(o.conditionsCancelOrder);
  }
  w.add(o.adjustedOrderType).addMax(o.triggerPrice).addMax(o.lmtPriceOffset);
  w.addMax(o.adjustedStopPrice).addMax(o.adjustedStopLimitPrice).addMax(o.adjustedTrailingAmount);
  w.add(o.adjustableTrailingUnit).add(o.extOperator);
  w.add(o.softDollarTier.name).add(o.softDollarTier.val);
  w.addMax(o.cashQty);
  w.add(o.mifid2DecisionMaker).add(o.mifid2DecisionAlgo);
  w.add(o.mifid2ExecutionTrader).add(o.mifid2ExecutionAlgo);
  w.add(o.dontUseAutoPriceForHedge).add(o.isOmsContainer).add(o.discretionaryUpToLimitPrice);
  w.add(o.usePriceMgmtAlgo);
  if (sv >= sv::DURATION) w.addMax(o.duration);
  if (sv >= sv::POST_TO_ATS) w.addMax(o.postToAts);
  if (sv >= sv::AUTO_CANCEL_PARENT) w.add(o.autoCancelParent);
  if (sv >= sv::ADVANCED_ORDER_REJECT) w.add(o.advancedErrorOverride);
  if (sv >= sv::MANUAL_ORDER_TIME) w.add(o.manualOrderTime);
  if (sv >= sv::PEGBEST_PEGMID_OFFSETS) {
    if (c.exchange == "IBKRATS") w.addMax(o.minTradeQty);
    if (o.orderType == "PEG BEST" || o.orderType == "PEGBEST") {
      w.addMax(o.minCompeteSize).addMax(o.competeAgainstBestOffset);
      if (o.competeAgainstBestOffset == std::numeric_limits<double>::infinity())
        w.addMax(o.midOffsetAtWhole).addMax(o.midOffsetAtHalf);
    } else if (o.orderType == "PEG MID" || o.orderType == "PEGMID") {
      w.addMax(o.midOffsetAtWhole).addMax(o.midOffsetAtHalf);
    }
  }
  return w.payload();
}

std::string cancelOrder(int sv, int orderId, const std::string& manualCancelOrderTime) {
  FieldWriter w;
  w.add(out::CANCEL_ORDER).add(1).add(orderId);
  if (sv >= sv::MANUAL_ORDER_TIME) w.add(manualCancelOrderTime);
  return w.payload();
}

namespace {
std::string simple(int id, int version) {
  FieldWriter w;
  w.add(id).add(version);
  return w.payload();
}
}  // namespace

std::string reqOpenOrders() { return simple(out::REQ_OPEN_ORDERS, 1); }
std::string reqAllOpenOrders() { return simple(out::REQ_ALL_OPEN_ORDERS, 1); }

std::string reqAutoOpenOrders(bool autoBind) {
  FieldWriter w;
  w.add(out::REQ_AUTO_OPEN_ORDERS).add(1).add(autoBind);
  return w.payload();
}

std::string reqAccountUpdates(bool subscribe, const std::string& account) {
  FieldWriter w;
  w.add(out::REQ_ACCT_DATA).add(2).add(subscribe).add(account);
  return w.payload();
}

std::string reqExecutions(int reqId, const ExecutionFilter& f) {
  FieldWriter w;
  w.add(out::REQ_EXECUTIONS).add(3).add(reqId).add(f.clientId).add(f.acctCode).add(f.time);
  w.add(f.symbol).add(f.secType).add(f.exchange).add(f.side);
  return w.payload();
}

std::string reqIds(int numIds) {
  FieldWriter w;
  w.add(out::REQ_IDS).add(1).add(numIds);
  return w.payload();
}

std::string reqContractDetails(int sv, int reqId, const Contract& c) {
  FieldWriter w;
  w.add(out::REQ_CONTRACT_DATA).add(8).add(reqId);
  addContract(w, c);
  w.add(c.includeExpired).add(c.secIdType).add(c.secId);
  if (sv >= sv::BOND_ISSUERID) w.add(c.issuerId);
  return w.payload();
}

std::string reqNewsBulletins(bool allMessages) {
  FieldWriter w;
  w.add(out::REQ_NEWS_BULLETINS).add(1).add(allMessages);
  return w.payload();
}

std::string cancelNewsBulletins() { return simple(out::CANCEL_NEWS_BULLETINS, 1); }

std::string reqMarketDataType(int type) {
  FieldWriter w;
  w.add(out::REQ_MARKET_DATA_TYPE).add(1).add(type);
  return w.payload();
}

std::string reqPositions() { return simple(out::REQ_POSITIONS, 1); }
std::string cancelPositions() { return simple(out::CANCEL_POSITIONS, 1); }

std::string reqAccountSummary(int reqId, const std::string& groupName, const std::string& tags) {
  FieldWriter w;
  w.add(out::REQ_ACCOUNT_SUMMARY).add(1).add(reqId).add(groupName).add(tags);
  return w.payload();
}

std::string cancelAccountSummary(int reqId) {
  FieldWriter w;
  w.add(out::CANCEL_ACCOUNT_SUMMARY).add(1).add(reqId);
  return w.payload();
}

std::string reqMarketRule(int marketRuleId) {
  FieldWriter w;
  w.add(out::REQ_MARKET_RULE).add(marketRuleId);
  return w.payload();
}

std::string reqPnL(int reqId, const std::string& account, const std::string& modelCode) {
  FieldWriter w;
  w.add(out::REQ_PNL).add(reqId).add(account).add(modelCode);
  return w.payload();
}

std::string cancelPnL(int reqId) {
  FieldWriter w;
  w.add(out::CANCEL_PNL).add(reqId);
  return w.payload();
}

std::string reqPnLSingle(int reqId, const std::string& account, const std::string& modelCode, int conId) {
  FieldWriter w;
  w.add(out::REQ_PNL_SINGLE).add(reqId).add(account).add(modelCode).add(conId);
  return w.payload();
}

std::string cancelPnLSingle(int reqId) {
  FieldWriter w;
  w.add(out::CANCEL_PNL_SINGLE).add(reqId);
  return w.payload();
}

std::string reqCompletedOrders(bool apiOnly) {
  FieldWriter w;
  w.add(out::REQ_COMPLETED_ORDERS).add(apiOnly);
  return w.payload();
}

std::string reqCurrentTime() { return simple(out::REQ_CURRENT_TIME, 1); }
std::string reqGlobalCancel() { return simple(out::REQ_GLOBAL_CANCEL, 1); }

}  // namespace tws::encode
