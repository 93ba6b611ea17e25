#include "tws/decoder.h"

#include <exception>

namespace tws {

namespace {

double orUnset(std::optional<double> v) { return v ? *v : UNSET_DOUBLE; }
int orUnset(std::optional<int> v) { return v ? *v : UNSET_INTEGER; }
double orZero(std::optional<double> v) { return v ? *v : 0.0; }

// Greeks use -1 (and -2 for the signed ones) for "not computed".
std::optional<double> greek(FieldReader& r, double sentinel) {
  auto v = r.readDoubleMax();
  if (v && *v == sentinel) return std::nullopt;
  return v;
}

int conditionFieldCount(int condType) {
  switch (condType) {
    case 1: return 6;  // price: conjunction, isMore, price, conId, exchange, triggerMethod
    case 3: return 3;  // time: conjunction, isMore, time
    case 4: return 3;  // margin: conjunction, isMore, percent
    case 5: return 4;  // execution: conjunction, secType, exchange, symbol
    case 6: return 5;  // volume: conjunction, isMore, volume, conId, exchange
    case 7: return 5;  // percent change: conjunction, isMore, changePercent, conId, exchange
    default: return -1;
  }
}

std::vector<std::string> splitTimes(const std::string& s) {
  std::vector<std::string> out;
  char sep = s.find('-') != std::string::npos ? '-' : ' ';
  std::size_t start = 0;
  while (start < s.size()) {
    auto end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A count, then that many tag and value pairs.
void readTagValues(FieldReader& r, std::vector<TagValue>& out) {
  int n = r.readInt();
  for (int i = 0; i < n; ++i) {
    std::string tag = r.str();
    out.push_back({tag, r.str()});
  }
}

// ---- contract details: the runs plain and bond contracts share ----

// evRule .. aggGroup.
void readEvRuleThroughAggGroup(FieldReader& r, ContractDetails& cd) {
  cd.evRule = r.str();
  cd.evMultiplier = r.readDouble();
  readTagValues(r, cd.secIdList);
  cd.aggGroup = r.readInt();
}

void readSizeRules(FieldReader& r, ContractDetails& cd, int sv) {
  if (sv < sv::SIZE_RULES) return;
  cd.minSize = orZero(r.readDecimal());
  cd.sizeIncrement = orZero(r.readDecimal());
  cd.suggestedSizeIncrement = orZero(r.readDecimal());
}

// "date time zone" (or with '-'): the date goes to firstTime, the rest to the details.
void applyLastTimes(const std::string& lastTimes, std::string& firstTime, ContractDetails& cd) {
  auto times = splitTimes(lastTimes);
  if (times.size() > 0) firstTime = times[0];
  if (times.size() > 1) cd.lastTradeTime = times[1];
  if (times.size() > 2) cd.timeZoneId = times[2];
}

// ---- orders: the runs open and completed orders share, in wire order ----

// action .. orderRef.
void readOrderHead(FieldReader& r, Order& o) {
  o.action = r.str();
  o.totalQuantity = orZero(r.readDecimal());
  o.orderType = r.str();
  o.lmtPrice = orUnset(r.readDoubleMax());
  o.auxPrice = orUnset(r.readDoubleMax());
  o.tif = r.str();
  o.ocaGroup = r.str();
  o.account = r.str();
  o.openClose = r.str();
  o.origin = r.readInt();
  o.orderRef = r.str();
}

// outsideRth .. goodAfterTime.
void readRthThroughGoodAfter(FieldReader& r, Order& o) {
  o.outsideRth = r.readBool();
  o.hidden = r.readBool();
  o.discretionaryAmt = r.readDouble();
  o.goodAfterTime = r.str();
}

// faGroup .. exemptCode.
void readFaThroughExemptCode(FieldReader& r, Order& o, int sv) {
  o.faGroup = r.str();
  o.faMethod = r.str();
  o.faPercentage = r.str();
  if (sv < sv::FA_PROFILE_DESUPPORT) o.faProfile = r.str();
  o.modelCode = r.str();
  o.goodTillDate = r.str();
  o.rule80A = r.str();
  o.percentOffset = orUnset(r.readDoubleMax());
  o.settlingFirm = r.str();
  o.shortSaleSlot = r.readInt();
  o.designatedLocation = r.str();
  o.exemptCode = r.readInt();
}

// startingPrice .. displaySize.
void readBoxThroughDisplaySize(FieldReader& r, Order& o) {
  o.startingPrice = orUnset(r.readDoubleMax());
  o.stockRefPrice = orUnset(r.readDoubleMax());
  o.delta = orUnset(r.readDoubleMax());
  o.stockRangeLower = orUnset(r.readDoubleMax());
  o.stockRangeUpper = orUnset(r.readDoubleMax());
  o.displaySize = orUnset(r.readIntMax());
}

// sweepToFill .. ocaType.
void readSweepThroughOcaType(FieldReader& r, Order& o) {
  o.sweepToFill = r.readBool();
  o.allOrNone = r.readBool();
  o.minQty = orUnset(r.readIntMax());
  o.ocaType = r.readInt();
}

// volatility .. the delta-neutral order; an open order also carries the
// delta-neutral clearing fields.
void readVolatilityOrder(FieldReader& r, Order& o, bool withClearing) {
  o.volatility = orUnset(r.readDoubleMax());
  o.volatilityType = orUnset(r.readIntMax());
  o.deltaNeutralOrderType = r.str();
  o.deltaNeutralAuxPrice = orUnset(r.readDoubleMax());
  if (o.deltaNeutralOrderType.empty() || o.deltaNeutralOrderType == "None") return;
  o.deltaNeutralConId = r.readInt();
  if (withClearing) {
    o.deltaNeutralSettlingFirm = r.str();
    o.deltaNeutralClearingAccount = r.str();
    o.deltaNeutralClearingIntent = r.str();
    o.deltaNeutralOpenClose = r.str();
  }
  o.deltaNeutralShortSale = r.readBool();
  o.deltaNeutralShortSaleSlot = r.readInt();
  o.deltaNeutralDesignatedLocation = r.str();
}

// continuousUpdate .. trailingPercent.
void readContinuousThroughTrailingPercent(FieldReader& r, Order& o) {
  o.continuousUpdate = r.readBool();
  o.referencePriceType = orUnset(r.readIntMax());
  o.trailStopPrice = orUnset(r.readDoubleMax());
  o.trailingPercent = orUnset(r.readDoubleMax());
}

// randomizeSize, randomizePrice and, for a pegged-to-benchmark order, its reference.
void readRandomizeAndPegBench(FieldReader& r, Order& o) {
  o.randomizeSize = r.readBool();
  o.randomizePrice = r.readBool();
  if (o.orderType != "PEG BENCH" && o.orderType != "PEGBENCH") return;
  o.referenceContractId = r.readInt();
  o.isPeggedChangeAmountDecrease = r.readBool();
  o.peggedChangeAmount = r.readDouble();
  o.referenceChangeAmount = r.readDouble();
  o.referenceExchangeId = r.str();
}

void readPegBestPegMidOffsets(FieldReader& r, Order& o, int sv) {
  if (sv < sv::PEGBEST_PEGMID_OFFSETS) return;
  o.minTradeQty = orUnset(r.readIntMax());
  o.minCompeteSize = orUnset(r.readIntMax());
  o.competeAgainstBestOffset = orUnset(r.readDoubleMax());
  o.midOffsetAtWhole = orUnset(r.readDoubleMax());
  o.midOffsetAtHalf = orUnset(r.readDoubleMax());
}

}  // namespace

bool Decoder::interpret(std::string_view payload) {
  FieldReader r(payload);
  try {
    return dispatch(r);
  } catch (const DecodeError&) {
    throw;
  } catch (const std::exception& e) {
    throw DecodeError(r.msgId(), "message " + std::to_string(r.msgId()) + ": " + e.what());
  }
}

void Decoder::readContractHead(FieldReader& r, Contract& c) {
  c.conId = r.readInt();
  c.symbol = r.str();
  c.secType = r.str();
  c.lastTradeDateOrContractMonth = r.str();
  c.strike = r.readDouble();
  c.right = r.str();
  c.multiplier = r.str();
}

Contract Decoder::readContractShort(FieldReader& r, bool withPrimaryExchange) {
  Contract c;
  readContractHead(r, c);
  (withPrimaryExchange ? c.primaryExchange : c.exchange) = r.str();
  c.currency = r.str();
  c.localSymbol = r.str();
  c.tradingClass = r.str();
  c.kind = kindForSecType(c.secType);
  return c;
}

bool Decoder::dispatch(FieldReader& r) {
  switch (r.msgId()) {
    case in::TICK_PRICE: tickPrice(r); return true;
    case in::TICK_SIZE: {
      r.skip();
      int reqId = r.readInt();
      int tickType = r.readInt();
      w_.tickSize(reqId, tickType, r.readDecimal());
      return true;
    }
    case in::TICK_GENERIC: {
      r.skip();
      int reqId = r.readInt();
      int tickType = r.readInt();
      w_.tickGeneric(reqId, tickType, r.readDouble());
      return true;
    }
    case in::TICK_STRING: {
      r.skip();
      int reqId = r.readInt();
      int tickType = r.readInt();
      w_.tickString(reqId, tickType, r.view());
      return true;
    }
    case in::TICK_OPTION_COMPUTATION: tickOptionComputation(r); return true;
    case in::TICK_REQ_PARAMS: {
      int reqId = r.readInt();
      double minTick = r.readDouble();
      std::string bbo = r.str();
      w_.tickReqParams(reqId, minTick, bbo, r.readInt());
      return true;
    }
    case in::TICK_SNAPSHOT_END: r.skip(); w_.tickSnapshotEnd(r.readInt()); return true;
    case in::MARKET_DATA_TYPE: {
      r.skip();
      int reqId = r.readInt();
      w_.marketDataType(reqId, r.readInt());
      return true;
    }
    case in::ORDER_STATUS: {
      int orderId = r.readInt();
      std::string status = r.str();
      double filled = orZero(r.readDecimal());
      double remaining = orZero(r.readDecimal());
      double avgFillPrice = r.readDouble();
      int permId = r.readInt();
      int parentId = r.readInt();
      double lastFillPrice = r.readDouble();
      int clientId = r.readInt();
      std::string whyHeld = r.str();
      double mktCapPrice = r.atEnd() ? 0.0 : r.readDouble();
      w_.orderStatus(orderId, status, filled, remaining, avgFillPrice, permId, parentId,
                     lastFillPrice, clientId, whyHeld, mktCapPrice);
      return true;
    }
    case in::ERR_MSG: {
      r.skip();
      int reqId = r.readInt();
      int code = r.readInt();
      std::string text = r.str();
      std::string advanced;
      if (sv_ >= sv::ADVANCED_ORDER_REJECT && !r.atEnd()) advanced = r.str();
      w_.error(reqId, code, text, advanced);
      return true;
    }
    case in::OPEN_ORDER: {
      Contract c;
      OrderState st;
      Order o = readOpenOrder(r, c, st);
      w_.openOrder(o.orderId, c, o, st);
      return true;
    }
    case in::OPEN_ORDER_END: w_.openOrderEnd(); return true;
    case in::COMPLETED_ORDER: {
      Contract c;
      OrderState st;
      Order o = readCompletedOrder(r, c, st);
      w_.completedOrder(c, o, st);
      return true;
    }
    case in::COMPLETED_ORDERS_END: w_.completedOrdersEnd(); return true;
    case in::ACCT_VALUE: {
      r.skip();
      std::string tag = r.str(), val = r.str(), cur = r.str(), acct = r.str();
      w_.updateAccountValue(tag, val, cur, acct);
      return true;
    }
    case in::PORTFOLIO_VALUE: portfolioValue(r); return true;
    case in::ACCT_UPDATE_TIME: return true;
    case in::ACCT_DOWNLOAD_END: r.skip(); w_.accountDownloadEnd(r.str()); return true;
    case in::NEXT_VALID_ID: r.skip(); w_.nextValidIdMsg(r.readInt()); return true;
    case in::MANAGED_ACCTS: r.skip(); w_.managedAccounts(r.str()); return true;
    case in::CONTRACT_DATA: contractData(r); return true;
    case in::BOND_CONTRACT_DATA: bondContractData(r); return true;
    case in::CONTRACT_DATA_END: r.skip(); w_.contractDetailsEnd(r.readInt()); return true;
    case in::EXECUTION_DATA: execData(r); return true;
    case in::EXECUTION_DATA_END: r.skip(); w_.execDetailsEnd(r.readInt()); return true;
    case in::COMMISSION_REPORT: {
      r.skip();
      CommissionReport c;
      c.execId = r.str();
      c.commission = r.readDouble();
      c.currency = r.str();
      c.realizedPNL = orUnset(r.readDoubleMax());
      c.yield_ = orUnset(r.readDoubleMax());
      c.yieldRedemptionDate = r.atEnd() ? 0 : r.readInt();
      w_.commissionReport(std::move(c));
      return true;
    }
    case in::POSITION_DATA: positionData(r); return true;
    case in::POSITION_END: w_.positionEnd(); return true;
    case in::ACCOUNT_SUMMARY: {
      r.skip();
      int reqId = r.readInt();
      std::string acct = r.str(), tag = r.str(), val = r.str(), cur = r.str();
      w_.accountSummary(reqId, acct, tag, val, cur);
      return true;
    }
    case in::ACCOUNT_SUMMARY_END: r.skip(); w_.accountSummaryEnd(r.readInt()); return true;
    case in::PNL: {
      int reqId = r.readInt();
      double daily = orUnset(r.readDoubleMax());
      double unrealized = r.atEnd() ? UNSET_DOUBLE : orUnset(r.readDoubleMax());
      double realized = r.atEnd() ? UNSET_DOUBLE : orUnset(r.readDoubleMax());
      w_.pnl(reqId, daily, unrealized, realized);
      return true;
    }
    case in::PNL_SINGLE: {
      int reqId = r.readInt();
      double pos = orZero(r.readDecimal());
      double daily = orUnset(r.readDoubleMax());
      double unrealized = orUnset(r.readDoubleMax());
      double realized = orUnset(r.readDoubleMax());
      double value = orUnset(r.readDoubleMax());
      w_.pnlSingle(reqId, pos, daily, unrealized, realized, value);
      return true;
    }
    case in::MARKET_RULE: {
      int ruleId = r.readInt();
      int n = r.readInt();
      std::vector<PriceIncrement> incs;
      for (int i = 0; i < n; ++i) {
        double low = r.readDouble();
        incs.push_back({low, r.readDouble()});
      }
      w_.marketRule(ruleId, std::move(incs));
      return true;
    }
    case in::NEWS_BULLETINS: {
      r.skip();
      int id = r.readInt();
      int type = r.readInt();
      std::string msg = r.str();
      w_.updateNewsBulletin(id, type, msg, r.str());
      return true;
    }
    case in::TICK_NEWS: {
      int reqId = r.readInt();
      NewsTick n;
      n.timeStamp = r.readLong();
      n.providerCode = r.str();
      n.articleId = r.str();
      n.headline = r.str();
      n.extraData = r.str();
      w_.tickNews(reqId, std::move(n));
      return true;
    }
    case in::CURRENT_TIME: r.skip(); w_.currentTime(r.readLong()); return true;
    case in::MARKET_DEPTH: marketDepth(r); return true;
    case in::MARKET_DEPTH_L2: marketDepthL2(r); return true;
    case in::HISTORICAL_DATA: historicalData(r); return true;
    case in::FUNDAMENTAL_DATA: readFundamentalData(r, w_); return true;
    case in::NEWS_PROVIDERS: readNewsProviders(r, w_); return true;
    case in::HISTORICAL_NEWS: readHistoricalNews(r, w_); return true;
    case in::HISTORICAL_NEWS_END: readHistoricalNewsEnd(r, w_); return true;
    case in::NEWS_ARTICLE: readNewsArticle(r, w_); return true;
    // Known messages this client does not use.
    case in::RECEIVE_FA:
    case in::SCANNER_PARAMETERS: case in::SCANNER_DATA:
    case in::TICK_EFP: case in::REAL_TIME_BARS:
    case in::DELTA_NEUTRAL_VALIDATION: case in::VERIFY_MESSAGE_API: case in::VERIFY_COMPLETED:
    case in::DISPLAY_GROUP_LIST: case in::DISPLAY_GROUP_UPDATED:
    case in::VERIFY_AND_AUTH_MESSAGE_API: case in::VERIFY_AND_AUTH_COMPLETED:
    case in::POSITION_MULTI: case in::POSITION_MULTI_END: case in::ACCOUNT_UPDATE_MULTI:
    case in::ACCOUNT_UPDATE_MULTI_END: case in::SECURITY_DEFINITION_OPTION_PARAMETER:
    case in::SECURITY_DEFINITION_OPTION_PARAMETER_END: case in::SOFT_DOLLAR_TIERS:
    case in::FAMILY_CODES: case in::SYMBOL_SAMPLES: case in::MKT_DEPTH_EXCHANGES:
    case in::SMART_COMPONENTS:
    case in::HEAD_TIMESTAMP:
    case in::HISTOGRAM_DATA: case in::HISTORICAL_DATA_UPDATE: case in::REROUTE_MKT_DATA_REQ:
    case in::REROUTE_MKT_DEPTH_REQ: case in::HISTORICAL_TICKS: case in::HISTORICAL_TICKS_BID_ASK:
    case in::HISTORICAL_TICKS_LAST: case in::TICK_BY_TICK: case in::ORDER_BOUND:
    case in::REPLACE_FA_END: case in::WSH_META_DATA: case in::WSH_EVENT_DATA:
    case in::HISTORICAL_SCHEDULE: case in::USER_INFO:
      return true;
    default:
      return false;
  }
}

void Decoder::tickPrice(FieldReader& r) {
  r.skip();  // version
  int reqId = r.readInt();
  int tickType = r.readInt();
  auto price = r.readDoubleMax();
  auto size = r.readDecimal();
  if (!r.atEnd()) r.readInt();  // attribute mask
  if (!price) return;
  w_.priceSizeTick(reqId, tickType, price, size);
}

void Decoder::tickOptionComputation(FieldReader& r) {
  if (sv_ < 156) r.skip();  // version, before price-based volatility
  int reqId = r.readInt();
  int tickType = r.readInt();
  OptionComputation c;
  if (sv_ >= 156) c.tickAttrib = r.readInt();
  c.impliedVol = greek(r, -1);
  c.delta = greek(r, -2);
  c.optPrice = greek(r, -1);
  c.pvDividend = greek(r, -1);
  c.gamma = greek(r, -2);
  c.vega = greek(r, -2);
  c.theta = greek(r, -2);
  c.undPrice = greek(r, -1);
  w_.tickOptionComputation(reqId, tickType, c);
}

void Decoder::contractData(FieldReader& r) {
  if (sv_ < sv::SIZE_RULES) r.skip();  // version
  ContractDetails cd;
  Contract c;
  int reqId = r.readInt();
  c.symbol = r.str();
  c.secType = r.str();
  std::string lastTimes = r.str();
  c.strike = r.readDouble();
  c.right = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  c.localSymbol = r.str();
  cd.marketName = r.str();
  c.tradingClass = r.str();
  c.conId = r.readInt();
  cd.minTick = r.readDouble();
  if (sv_ < sv::SIZE_RULES) r.skip();  // md size multiplier, no longer used
  c.multiplier = r.str();
  cd.orderTypes = r.str();
  cd.validExchanges = r.str();
  cd.priceMagnifier = r.readInt();
  cd.underConId = r.readInt();
  cd.longName = r.str();
  c.primaryExchange = r.str();
  cd.contractMonth = r.str();
  cd.industry = r.str();
  cd.category = r.str();
  cd.subcategory = r.str();
  cd.timeZoneId = r.str();
  cd.tradingHours = r.str();
  cd.liquidHours = r.str();
  readEvRuleThroughAggGroup(r, cd);
  cd.underSymbol = r.str();
  cd.underSecType = r.str();
  cd.marketRuleIds = r.str();
  cd.realExpirationDate = r.str();
  cd.stockType = r.str();
  if (sv_ == sv::FRACTIONAL_SIZE_SUPPORT) cd.suggestedSizeIncrement = orZero(r.readDecimal());
  readSizeRules(r, cd, sv_);
  applyLastTimes(lastTimes, c.lastTradeDateOrContractMonth, cd);
  c.kind = kindForSecType(c.secType);
  cd.contract = std::move(c);
  w_.contractDetails(reqId, std::move(cd));
}

void Decoder::bondContractData(FieldReader& r) {
  if (sv_ < sv::SIZE_RULES) r.skip();
  ContractDetails cd;
  Contract c;
  int reqId = r.readInt();
  c.symbol = r.str();
  c.secType = r.str();
  cd.cusip = r.str();
  cd.coupon = r.readDouble();
  std::string lastTimes = r.str();
  cd.issueDate = r.str();
  cd.ratings = r.str();
  cd.bondType = r.str();
  cd.couponType = r.str();
  cd.convertible = r.readBool();
  cd.callable = r.readBool();
  cd.putable = r.readBool();
  cd.descAppend = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  cd.marketName = r.str();
  c.tradingClass = r.str();
  c.conId = r.readInt();
  cd.minTick = r.readDouble();
  if (sv_ < sv::SIZE_RULES) r.skip();
  cd.orderTypes = r.str();
  cd.validExchanges = r.str();
  cd.nextOptionDate = r.str();
  cd.nextOptionType = r.str();
  cd.nextOptionPartial = r.readBool();
  cd.notes = r.str();
  cd.longName = r.str();
  if (sv_ >= sv::BOND_TRADING_HOURS) {
    cd.timeZoneId = r.str();
    cd.tradingHours = r.str();
    cd.liquidHours = r.str();
  }
  readEvRuleThroughAggGroup(r, cd);
  cd.marketRuleIds = r.str();
  readSizeRules(r, cd, sv_);
  applyLastTimes(lastTimes, cd.maturity, cd);
  c.kind = kindForSecType(c.secType);
  cd.contract = std::move(c);
  w_.contractDetails(reqId, std::move(cd));
}

void Decoder::execData(FieldReader& r) {
  int reqId = r.readInt();
  Execution e;
  e.orderId = r.readInt();
  Contract c = readContractShort(r, false);
  e.execId = r.str();
  std::string timeText = r.str();
  e.acctNumber = r.str();
  e.exchange = r.str();
  e.side = r.str();
  e.shares = orZero(r.readDecimal());
  e.price = r.readDouble();
  e.permId = r.readInt();
  e.clientId = r.readInt();
  e.liquidation = r.readInt();
  e.cumQty = orZero(r.readDecimal());
  e.avgPrice = r.readDouble();
  e.orderRef = r.str();
  e.evRule = r.str();
  e.evMultiplier = orZero(r.readDoubleMax());
  e.modelCode = r.str();
  e.lastLiquidity = r.readInt();
  if (sv_ >= sv::PENDING_PRICE_REVISION && !r.atEnd()) e.pendingPriceRevision = r.readBool();
  if (auto t = parseBrokerTime(timeText)) e.time = *t;
  w_.execDetails(reqId, c, e);
}

void Decoder::portfolioValue(FieldReader& r) {
  r.skip();  // version
  Contract c = readContractShort(r, true);
  double pos = orZero(r.readDecimal());
  double marketPrice = r.readDouble();
  double marketValue = r.readDouble();
  double averageCost = r.readDouble();
  double unrealized = r.readDouble();
  double realized = r.readDouble();
  std::string account = r.str();
  w_.updatePortfolio(c, pos, marketPrice, marketValue, averageCost, unrealized, realized, account);
}

void Decoder::positionData(FieldReader& r) {
  r.skip();  // version
  std::string account = r.str();
  Contract c = readContractShort(r, false);
  double pos = orZero(r.readDecimal());
  double avgCost = r.readDouble();
  w_.position(account, c, pos, avgCost);
}

void Decoder::readComboLegs(FieldReader& r, Contract& c, Order& o) {
  int numLegs = r.readInt();
  for (int i = 0; i < numLegs; ++i) {
    ComboLeg leg;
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
  int numOrderLegs = r.readInt();
  for (int i = 0; i < numOrderLegs; ++i) o.orderComboLegs.push_back({orUnset(r.readDoubleMax())});
  readTagValues(r, o.smartComboRoutingParams);
}

void Decoder::readScaleHedgeDnc(FieldReader& r, Contract& c, Order& o, bool withOptOut) {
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
  o.hedgeType = r.str();
  if (!o.hedgeType.empty()) o.hedgeParam = r.str();
  if (withOptOut) o.optOutSmartRouting = r.readBool();
  o.clearingAccount = r.str();
  o.clearingIntent = r.str();
  o.notHeld = r.readBool();
  if (r.readBool()) {
    DeltaNeutralContract d;
    d.conId = r.readInt();
    d.delta = r.readDouble();
    d.price = r.readDouble();
    c.deltaNeutralContract = d;
  }
  o.algoStrategy = r.str();
  if (!o.algoStrategy.empty()) readTagValues(r, o.algoParams);
}

void Decoder::readConditions(FieldReader& r, Order& o) {
  int n = r.readInt();
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) {
    OrderCondition cond;
    cond.condType = r.readInt();
    int count = conditionFieldCount(cond.condType);
    if (count < 0) r.fail("unknown order condition type " + std::to_string(cond.condType));
    for (int k = 0; k < count; ++k) cond.fields.push_back(r.str());
    o.conditions.push_back(std::move(cond));
  }
  o.conditionsIgnoreRth = r.readBool();
  o.conditionsCancelOrder = r.readBool();
}

Order Decoder::readOpenOrder(FieldReader& r, Contract& c, OrderState& st) {
  Order o;
  o.orderId = r.readInt();
  c = readContractShort(r, false);
  readOrderHead(r, o);
  o.clientId = r.readInt();
  o.permId = r.readInt();
  readRthThroughGoodAfter(r, o);
  r.skip();  // shares allocation, no longer used
  readFaThroughExemptCode(r, o, sv_);
  o.auctionStrategy = r.readInt();
  readBoxThroughDisplaySize(r, o);
  o.blockOrder = r.readBool();
  readSweepThroughOcaType(r, o);
  o.eTradeOnly = r.readBool();
  o.firmQuoteOnly = r.readBool();
  o.nbboPriceCap = orUnset(r.readDoubleMax());
  o.parentId = r.readInt();
  o.triggerMethod = r.readInt();
  readVolatilityOrder(r, o, true);
  readContinuousThroughTrailingPercent(r, o);
  o.basisPoints = orUnset(r.readDoubleMax());
  o.basisPointsType = orUnset(r.readIntMax());
  c.comboLegsDescrip = r.str();
  readComboLegs(r, c, o);
  readScaleHedgeDnc(r, c, o, true);
  o.solicited = r.readBool();
  o.whatIf = r.readBool();
  st.status = r.str();
  st.initMarginBefore = r.str();
  st.maintMarginBefore = r.str();
  st.equityWithLoanBefore = r.str();
  st.initMarginChange = r.str();
  st.maintMarginChange = r.str();
  st.equityWithLoanChange = r.str();
  st.initMarginAfter = r.str();
  st.maintMarginAfter = r.str();
  st.equityWithLoanAfter = r.str();
  st.commission = orUnset(r.readDoubleMax());
  st.minCommission = orUnset(r.readDoubleMax());
  st.maxCommission = orUnset(r.readDoubleMax());
  st.commissionCurrency = r.str();
  st.warningText = r.str();
  readRandomizeAndPegBench(r, o);
  readConditions(r, o);
  o.adjustedOrderType = r.str();
  o.triggerPrice = orUnset(r.readDoubleMax());
  o.trailStopPrice = orUnset(r.readDoubleMax());
  o.lmtPriceOffset = orUnset(r.readDoubleMax());
  o.adjustedStopPrice = orUnset(r.readDoubleMax());
  o.adjustedStopLimitPrice = orUnset(r.readDoubleMax());
  o.adjustedTrailingAmount = orUnset(r.readDoubleMax());
  o.adjustableTrailingUnit = r.readInt();
  o.softDollarTier.name = r.str();
  o.softDollarTier.val = r.str();
  o.softDollarTier.displayName = r.str();
  o.cashQty = orUnset(r.readDoubleMax());
  o.dontUseAutoPriceForHedge = r.readBool();
  o.isOmsContainer = r.readBool();
  o.discretionaryUpToLimitPrice = r.readBool();
  o.usePriceMgmtAlgo = r.readBool();
  if (sv_ >= sv::DURATION) o.duration = orUnset(r.readIntMax());
  if (sv_ >= sv::POST_TO_ATS) o.postToAts = orUnset(r.readIntMax());
  if (sv_ >= sv::AUTO_CANCEL_PARENT) o.autoCancelParent = r.readBool();
  readPegBestPegMidOffsets(r, o, sv_);
  return o;
}

// A completed order carries fewer fields than an open one, and no order id.
Order Decoder::readCompletedOrder(FieldReader& r, Contract& c, OrderState& st) {
  Order o;
  c = readContractShort(r, false);
  readOrderHead(r, o);
  o.permId = r.readInt();
  readRthThroughGoodAfter(r, o);
  readFaThroughExemptCode(r, o, sv_);
  readBoxThroughDisplaySize(r, o);
  readSweepThroughOcaType(r, o);
  o.triggerMethod = r.readInt();
  readVolatilityOrder(r, o, false);
  readContinuousThroughTrailingPercent(r, o);
  c.comboLegsDescrip = r.str();
  readComboLegs(r, c, o);
  readScaleHedgeDnc(r, c, o, false);
  o.solicited = r.readBool();
  st.status = r.str();
  readRandomizeAndPegBench(r, o);
  readConditions(r, o);
  o.trailStopPrice = orUnset(r.readDoubleMax());
  o.lmtPriceOffset = orUnset(r.readDoubleMax());
  o.cashQty = orUnset(r.readDoubleMax());
  o.dontUseAutoPriceForHedge = r.readBool();
  o.isOmsContainer = r.readBool();
  o.autoCancelDate = r.str();
  o.filledQuantity = orUnset(r.readDecimal());
  o.refFuturesConId = r.readInt();
  o.autoCancelParent = r.readBool();
  o.shareholder = r.str();
  o.imbalanceOnly = r.readBool();
  o.routeMarketableToBbo = r.readBool();
  o.parentPermId = static_cast<int>(r.readLong());
  st.completedTime = r.str();
  st.completedStatus = r.str();
  readPegBestPegMidOffsets(r, o, sv_);
  return o;
}

}  // namespace tws
