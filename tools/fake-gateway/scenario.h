// The fake gateway's scenario: the accounts, instruments, quotes, positions,
// history and order behaviour a test or the demo wants the broker to show,
// read from a JSON file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fake-gateway/expiry.h"
#include "fake-gateway/market.h"
#include "fake-gateway/news.h"
#include "tws/contract.h"

namespace fakegw {

// A scenario that does not parse or does not hold together; the message names
// the offending field ("contracts[2].conId: ...").
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using TagValue = tws::TagValue;

// The broker's records, with the values a scenario's contract shows when it
// leaves them out.
struct ContractSpec : tws::Contract {
  ContractSpec() {
    secType = "STK";
    exchange = "SMART";
    currency = "USD";
  }
};

// The details' contract stays empty: the instrument holds it.
struct ContractDetailsSpec : tws::ContractDetails {
  ContractDetailsSpec() {
    minTick = 0.01;
    orderTypes = "LMT,MKT,STP,STPLMT,TRAIL";
    validExchanges = "SMART";
    priceMagnifier = 1;
    timeZoneId = "US/Eastern";
    aggGroup = 1;
    minSize = 1;
    sizeIncrement = 1;
    suggestedSizeIncrement = 1;
  }
};

// The quote an instrument starts with; absent fields are never sent. The
// day's volume-weighted average price goes in the real-time volume tick (48)
// when the subscription's generic tick list asks 233.
struct QuoteSpec {
  std::optional<double> bid, ask, last, bidSize, askSize, lastSize;
  std::optional<double> high, low, close, open, volume, vwap;
};

// One scripted tick, sent afterMs after a subscription starts. Price ticks
// (bid 1, ask 2, last 4, high 6, low 7, close 9, open 14) carry price and an
// optional size; size ticks (0, 3, 5, 8) carry size; string ticks carry text;
// other ticks carry value as a generic tick.
struct TickSpec {
  int afterMs = 0;
  int type = 0;
  std::optional<double> price;
  std::optional<double> size;
  std::optional<double> value;
  std::optional<std::string> text;
};

// A seeded random walk of the quote: every intervalMs, while the instrument
// has a subscriber, bid and ask move by -step, 0 or +step (rounded to the
// minimum tick), keeping the spread; the last trade takes the side moved to.
struct WalkSpec {
  std::uint32_t seed = 1;
  int intervalMs = 250;
  double step = 0.01;
};

// An option's computed figures, sent as option computation ticks (bid, ask,
// last and model); figures left out go as the broker's "not computed".
struct GreeksSpec {
  std::optional<double> impliedVol, delta, optPrice, pvDividend, gamma, vega, theta, undPrice;
};

struct InstrumentSpec {
  ContractSpec contract;
  ContractDetailsSpec details;
  QuoteSpec quote;
  std::vector<TickSpec> ticks;
  std::optional<WalkSpec> walk;
  // Fractions of an order's quantity filled one after the other, each its own
  // execution; empty means one complete fill. Parts that add up to less than
  // the whole leave the rest of the order working, unfilled.
  std::vector<double> fillParts;
  // Market depth and bar history (market.h); without them the instrument has neither.
  std::optional<DepthSpec> depth;
  std::optional<HistorySpec> history;
  // Option computations to every subscriber of an option.
  std::optional<GreeksSpec> greeks;
  // Generic ticks, sent when the subscription's generic tick list asks:
  // 106 the implied volatility (tick 24), 104 the historical (tick 23), 236
  // shortable (tick 46) and shortable shares (tick 89).
  std::optional<double> impliedVolatility, historicalVolatility;
  std::optional<double> shortable, shortableShares;
  // The contract's own open interest: an option's (tick 27 for a call, 28
  // for a put) when the list asks 101, a future's (tick 86) when it asks 588.
  std::optional<double> openInterest;
};

struct PriceIncrementSpec : tws::PriceIncrement {
  PriceIncrementSpec() { increment = 0.01; }
};

struct MarketRuleSpec {
  int id = 0;
  std::vector<PriceIncrementSpec> increments;
};

struct AccountValueSpec {
  std::string account;
  std::string key;
  std::string value;
  std::string currency;
};

struct PositionSpec {
  std::string account;
  int conId = 0;
  double position = 0;
  double avgCost = 0;
  double marketPrice = 0;
  double marketValue = 0;
  double unrealizedPnL = 0;
  double realizedPnL = 0;
  double dailyPnL = 0;
};

// Figures left out go as the broker's unset value.
struct PnLSpec {
  std::string account;
  std::optional<double> dailyPnL;
  std::optional<double> unrealizedPnL;
  std::optional<double> realizedPnL;
};

struct ExecutionSpec {
  std::string execId;
  int orderId = 0;
  int conId = 0;
  std::string time;  // "20240102 10:15:00 US/Eastern"
  std::string account;
  std::string exchange = "SMART";
  std::string side = "BOT";
  double shares = 0;
  double price = 0;
  int permId = 0;
  int clientId = 0;
  double cumQty = 0;
  double avgPrice = 0;
  std::string orderRef;
  double commission = 0;
  std::string commissionCurrency = "USD";
  std::optional<double> realizedPNL;
};

// An order already working when the gateway starts (placed by an earlier
// session, another client or by hand in the broker's own program).
struct OpenOrderSpec {
  int clientId = 0;
  int orderId = 0;
  int permId = 0;       // 0: the gateway assigns one
  int conId = 0;        // a contract of the scenario; a combination names its legs instead
  std::vector<tws::ComboLeg> legs;
  std::string action = "BUY";
  double totalQuantity = 0;
  std::string orderType = "LMT";
  std::optional<double> lmtPrice, auxPrice;
  std::string tif = "DAY";
  std::string account;
  std::string orderRef;
  std::string ocaGroup;
  int parentId = 0;
  bool outsideRth = false;
  std::string status = "Submitted";
  double filled = 0;
  double avgFillPrice = 0;
};

struct NewsSpec {
  int msgId = 0;
  int msgType = 1;
  std::string message;
  std::string exchange;
};

struct CommissionSpec {
  double perShare = 0.005;
  double minimum = 1.0;
  std::string currency = "USD";
};

// Margin figures a what-if order answers with.
struct WhatIfSpec {
  std::string initMarginBefore = "0", maintMarginBefore = "0", equityWithLoanBefore = "0";
  std::string initMarginChange = "0", maintMarginChange = "0", equityWithLoanChange = "0";
  std::string initMarginAfter = "0", maintMarginAfter = "0", equityWithLoanAfter = "0";
  std::string warningText;
  // Set: what-if requests (on these contracts; none named: on every one)
  // are refused with this broker error instead.
  struct Refusal {
    int code = 201;
    std::string text = "Order rejected - reason:";
    std::vector<int> conIds;
  };
  std::optional<Refusal> refusal;
};

struct Scenario {
  int serverVersion = 178;  // the only version the messages are laid out for
  int nextOrderId = 1;
  std::string connectionTime = "20240102 09:30:00 US/Eastern";
  std::vector<std::string> accounts;
  std::vector<AccountValueSpec> accountValues;
  std::string accountTime = "09:30";
  std::vector<InstrumentSpec> instruments;
  std::vector<MarketRuleSpec> marketRules;
  std::vector<PositionSpec> positions;
  std::vector<PnLSpec> pnl;
  std::vector<ExecutionSpec> executions;
  std::vector<OpenOrderSpec> openOrders;
  std::vector<NewsSpec> news;
  NewsFeedSpec newsFeed;  // fundamental data, news providers, headlines, articles, news ticks
  CommissionSpec commission;
  WhatIfSpec whatIf;

  const InstrumentSpec* instrument(int conId) const;
};

// Files the scenario names are read relative to baseDir (loadScenario: the
// scenario file's directory); expiries written relative to a day count from
// startDay (expiry.h).
Scenario parseScenario(std::string_view jsonText, const std::string& baseDir = ".",
                       date::local_days startDay = localToday());
Scenario loadScenario(const std::string& path, date::local_days startDay = localToday());

}  // namespace fakegw
