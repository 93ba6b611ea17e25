// Received messages decoded into live state, at server version 178 and at
// 157 where gated fields differ; malformed and truncated messages.
#include "tws/decoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fields.h"

using namespace tws;

namespace {

using F = std::vector<std::string>;

using tws::testing::msg;

struct Fixture : ::testing::Test {
  Wrapper w;
  Decoder d{w, 178};
  std::shared_ptr<Ticker> t;

  void SetUp() override {
    w.clientId = 1;
    t = w.startTicker(5, Stock("AAPL", "SMART", "USD"));
  }
  void feed(const F& fields) {
    w.startBatch();
    EXPECT_TRUE(d.interpret(msg(fields)));
    w.endBatch();
  }
};

using Ticks = Fixture;

TEST_F(Ticks, BidAskLastWithPreviousValuesAndSentinels) {
  feed({"1", "6", "5", "1", "10.5", "100", "0"});
  EXPECT_EQ(t->bid, 10.5);
  EXPECT_EQ(t->bidSize, 100);
  EXPECT_EQ(t->prevBid, std::nullopt);
  feed({"1", "6", "5", "1", "10.75", "200", "0"});
  EXPECT_EQ(t->prevBid, 10.5);
  EXPECT_EQ(t->prevBidSize, 100);
  // The broker's "no bid": -1 with size 0; both become absent.
  feed({"1", "6", "5", "1", "-1", "0", "0"});
  EXPECT_EQ(t->bid, std::nullopt);
  EXPECT_EQ(t->bidSize, std::nullopt);
  EXPECT_EQ(t->prevBid, 10.75);
  // Sizes at 178 are decimal text; the unset decimal is absent.
  feed({"1", "6", "5", "2", "11", "0.5", "0"});
  EXPECT_EQ(t->ask, 11);
  EXPECT_EQ(t->askSize, 0.5);
  feed({"2", "6", "5", "3", "170141183460469231731687303715884105727"});
  EXPECT_EQ(t->ask, std::nullopt);
  EXPECT_EQ(t->askSize, std::nullopt);
  // An empty price field is no tick at all.
  feed({"1", "6", "5", "4", "", "3", "0"});
  EXPECT_EQ(t->last, std::nullopt);
}

TEST_F(Ticks, LastMinusOneDependsOnClose) {
  feed({"1", "6", "5", "4", "-1", "0", "0"});
  EXPECT_EQ(t->last, -1);  // no close yet: a value that floats around zero
  feed({"1", "6", "5", "9", "100", "0", "0"});
  feed({"1", "6", "5", "4", "-1", "0", "0"});
  EXPECT_EQ(t->last, std::nullopt);
  EXPECT_EQ(t->prevLast, -1);
}

TEST_F(Ticks, SizeGenericStringAndGreeks) {
  feed({"1", "6", "5", "4", "20", "5", "0"});
  feed({"2", "6", "5", "5", "7"});
  EXPECT_EQ(t->lastSize, 7);
  EXPECT_EQ(t->prevLastSize, 5);
  feed({"2", "6", "5", "8", "12345"});
  EXPECT_EQ(t->volume, 12345);
  feed({"45", "6", "5", "24", "0.31"});
  EXPECT_EQ(t->impliedVolatility, 0.31);
  feed({"45", "6", "5", "49", "0"});
  EXPECT_EQ(t->halted, std::nullopt);
  feed({"46", "6", "5", "48", "701.28;1;1348075471534;67854;701.46918464;true"});
  EXPECT_EQ(t->last, 701.28);
  EXPECT_EQ(t->rtVolume, 67854);
  EXPECT_EQ(t->vwap, 701.46918464);
  feed({"46", "6", "5", "32", "NYSE"});
  EXPECT_EQ(t->bidExchange, "NYSE");
  // Greeks: -1 / -2 mean "not computed".
  feed({"21", "5", "13", "0", "0.25", "-2", "3.5", "-1", "0.01", "-2", "-2", "150"});
  ASSERT_TRUE(t->modelGreeks);
  EXPECT_EQ(t->modelGreeks->impliedVol, 0.25);
  EXPECT_EQ(t->modelGreeks->delta, std::nullopt);
  EXPECT_EQ(t->modelGreeks->optPrice, 3.5);
  EXPECT_EQ(t->modelGreeks->pvDividend, std::nullopt);
  EXPECT_EQ(t->modelGreeks->gamma, 0.01);
  EXPECT_EQ(t->modelGreeks->vega, std::nullopt);
  EXPECT_EQ(t->modelGreeks->theta, std::nullopt);
  EXPECT_EQ(t->modelGreeks->undPrice, 150);
}

TEST_F(Ticks, OnePendingEventPerBatchWithEachTickerOnce) {
  auto t2 = w.startTicker(6, Stock("MSFT", "SMART", "USD"));
  std::vector<std::vector<Ticker*>> batches;
  w.pendingTickersEvent += [&](const std::vector<Ticker*>& ts) { batches.push_back(ts); };
  w.startBatch();
  d.interpret(msg({"1", "6", "5", "1", "10", "1", "0"}));
  d.interpret(msg({"1", "6", "6", "1", "20", "1", "0"}));
  d.interpret(msg({"1", "6", "5", "2", "11", "1", "0"}));
  w.endBatch();
  EXPECT_EQ(t->ticks.size(), 2u);
  w.startBatch();
  w.endBatch();  // nothing updated: no event
  EXPECT_TRUE(t->ticks.empty());  // ticks belong to one batch
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[0][0], t.get());
  EXPECT_EQ(batches[0][1], t2.get());
  EXPECT_TRUE(t->time.has_value());
}

TEST(MarketPrice, Rules) {
  struct Case {
    std::optional<double> bid, bidSize, ask, askSize, last, want;
  } cases[] = {
      {10, 1, 11, 1, 10.5, 10.5},                        // last inside the spread
      {10, 1, 11, 1, 12, 10.5},                          // last outside: midpoint
      {10, 1, 11, 1, std::nullopt, 10.5},                // no last: midpoint
      {std::nullopt, std::nullopt, 11, 1, 12, 12},       // no bid/ask: last
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Ticker t;
    t.bid = c.bid;
    t.bidSize = c.bidSize;
    t.ask = c.ask;
    t.askSize = c.askSize;
    t.last = c.last;
    EXPECT_EQ(t.marketPrice(), c.want);
  }
}

// Contract details as a 178 server and a 157 server send them.
F contractDataFields(int sv) {
  F f{"10"};
  if (sv < 164) f.push_back("8");
  F body{"7", "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS", "265598", "0.01"};
  f.insert(f.end(), body.begin(), body.end());
  if (sv < 164) f.push_back("1");
  F rest{"", "ACTIVETIM,LMT,MKT", "SMART,NYSE", "1", "0", "APPLE INC", "NASDAQ", "", "Technology",
         "Computers", "Computers", "US/Eastern", "20241219:0400-20241219:2000", "20241219:0930-20241219:1600",
         "", "", "1", "ISIN", "US0378331005", "1", "", "", "26,26", "", "COMMON"};
  f.insert(f.end(), rest.begin(), rest.end());
  if (sv >= 164) {
    f.push_back("0.0001");
    f.push_back("0.0001");
    f.push_back("100");
  }
  return f;
}

TEST(ContractData, SameDetailsAtBothVersions) {
  for (int sv : {157, 178}) {
    Wrapper w;
    Decoder d(w, sv);
    auto req = w.startReq(7);
    ASSERT_TRUE(d.interpret(msg(contractDataFields(sv))));
    ASSERT_TRUE(d.interpret(msg({"52", "1", "7"})));
    ASSERT_TRUE(req->done) << sv;
    ASSERT_EQ(req->details.size(), 1u);
    const auto& cd = req->details[0];
    EXPECT_EQ(cd.contract->conId, 265598);
    EXPECT_EQ(cd.contract->kind, ContractKind::Stock);
    EXPECT_EQ(cd.contract->primaryExchange, "NASDAQ");
    EXPECT_EQ(cd.minTick, 0.01);
    EXPECT_EQ(cd.longName, "APPLE INC");
    EXPECT_EQ(cd.marketRuleIds, "26,26");
    ASSERT_EQ(cd.secIdList.size(), 1u);
    EXPECT_EQ(cd.secIdList[0].value, "US0378331005");
    EXPECT_EQ(cd.minSize, sv >= 164 ? 0.0001 : 0.0);
  }
}

TEST(ContractData, LastTradeTimesSplit) {
  Wrapper w;
  Decoder d(w, 178);
  auto req = w.startReq(7);
  auto f = contractDataFields(178);
  f[2] = "ES";
  f[3] = "FUT";
  f[4] = "20250321 09:30 US/Central";
  d.interpret(msg(f));
  ASSERT_EQ(req->details.size(), 1u);
  EXPECT_EQ(req->details[0].contract->lastTradeDateOrContractMonth, "20250321");
  EXPECT_EQ(req->details[0].lastTradeTime, "09:30");
  EXPECT_EQ(req->details[0].timeZoneId, "US/Central");
}

// An open-order message for a limit order, in the protocol's field order.
F openOrderFields(int sv, bool whatIf = false) {
  F f{"5", "12", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS",
      "BUY", "10", "LMT", "150.5", "", "DAY", "", "DU123", "O", "0", "ref1", "1", "9001",
      "0", "0", "0", "", "", "", "", ""};
  if (sv < 177) f.push_back("");  // faProfile
  F mid{"", "", "", "", "", "0", "", "-1", "0", "", "", "", "", "", "0", "0", "0", "0", "",
        "0", "0", "0", "", "0", "0", "", "0", "", ""};
  f.insert(f.end(), mid.begin(), mid.end());
  F tail{"0", "", "", "", "", "", "",  // continuousUpdate .. basisPointsType, comboLegsDescrip
         "0", "0", "0",               // legs, order legs, smart params
         "", "", "",                  // scale init, subs, increment
         "",                          // hedge type
         "0", "", "", "0", "0",      // optOut, clearing x2, notHeld, dnc present
         "",                          // algo strategy
         "0", whatIf ? "1" : "0", "Submitted",
         "", "", "", whatIf ? "1234.5" : "", "", "", "", "", "",
         "", "", "", "", "",          // commission, min, max, currency, warning
         "0", "0",                    // randomize size/price
         "0",                         // conditions
         "", "", "", "", "", "", "", "0", "", "", "", "", "0", "0", "0", "0"};
  f.insert(f.end(), tail.begin(), tail.end());
  if (sv >= 158) f.push_back("");
  if (sv >= 160) f.push_back("");
  if (sv >= 162) f.push_back("0");
  if (sv >= 170) {
    for (int i = 0; i < 5; ++i) f.push_back("");
  }
  return f;
}

TEST(OpenOrder, DecodesAtBothVersionsAndEndsWhatIf) {
  for (int sv : {157, 178}) {
    Wrapper w;
    w.clientId = 1;
    Decoder d(w, sv);
    std::vector<int> seenIds;
    w.onOrderIdSeen = [&](int id) { seenIds.push_back(id); };
    int opened = 0;
    w.openOrderEvent += [&](Trade&) { ++opened; };
    ASSERT_TRUE(d.interpret(msg(openOrderFields(sv)))) << sv;
    ASSERT_EQ(w.trades.size(), 1u);
    auto& trade = *w.trades.begin()->second;
    EXPECT_EQ(trade.order.orderId, 12);
    EXPECT_EQ(trade.order.permId, 9001);
    EXPECT_EQ(trade.order.lmtPrice, 150.5);
    EXPECT_EQ(trade.order.auxPrice, UNSET_DOUBLE);
    EXPECT_EQ(trade.order.totalQuantity, 10);
    EXPECT_EQ(trade.order.orderRef, "ref1");
    EXPECT_EQ(trade.orderStatus.status, "Submitted");
    EXPECT_EQ(trade.contract.kind, ContractKind::Stock);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(seenIds, std::vector<int>{12});

    auto req = w.startReq(12);
    ASSERT_TRUE(d.interpret(msg(openOrderFields(sv, true))));
    ASSERT_TRUE(req->done);
    ASSERT_TRUE(req->orderState);
    EXPECT_EQ(req->orderState->initMarginChange, "1234.5");
  }
}

TEST(OpenOrder, EveryTruncationIsADecodeErrorWithItsId) {
  auto fields = openOrderFields(178);
  for (std::size_t n = 1; n < fields.size(); ++n) {
    Wrapper w;
    Decoder d(w, 178);
    F cut(fields.begin(), fields.begin() + n);
    try {
      d.interpret(msg(cut));
      ADD_FAILURE() << "no error with " << n << " fields";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.msgId, 5);
    }
  }
}

struct OrderFixture : ::testing::Test {
  Wrapper w;
  Decoder d{w, 178};
  std::shared_ptr<Trade> trade;
  void SetUp() override {
    w.clientId = 1;
    trade = std::make_shared<Trade>();
    trade->contract = Stock("AAPL", "SMART", "USD");
    trade->contract.conId = 265598;
    trade->order = LimitOrder("BUY", 10, 150);
    trade->order.orderId = 12;
    trade->order.clientId = 1;
    trade->orderStatus.status = OrderStatus::PendingSubmit;
    w.trades[w.orderKey(1, 12, 0)] = trade;
  }
  void status(const std::string& s, const std::string& filled, const std::string& remaining) {
    d.interpret(msg({"3", "12", s, filled, remaining, "0", "9001", "0", "0", "1", "", "0"}));
  }
  F exec(const std::string& reqId, const std::string& execId) {
    return {"11", reqId, "12", "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL",
            "NMS", execId, "20241219 10:30:00 US/Eastern", "DU123", "ISLAND", "BOT", "4", "150.25",
            "9001", "1", "0", "4", "150.25", "", "", "", "", "1", "0"};
  }
};

TEST_F(OrderFixture, StatusLogAndModifiedAcknowledgement) {
  int events = 0;
  w.orderStatusEvent += [&](Trade&) { ++events; };
  status("Submitted", "0", "10");
  status("Submitted", "0", "10");  // unchanged: nothing logged
  EXPECT_EQ(events, 1);
  trade->log.push_back({Clock::now(), "Submitted", "Modify", 0});
  status("Submitted", "0", "10");
  EXPECT_EQ(trade->log.back().message, "Modified");
  status("Filled", "10", "0");
  EXPECT_EQ(trade->orderStatus.status, "Filled");
  EXPECT_EQ(trade->orderStatus.filled, 10);
  EXPECT_EQ(events, 3);
  EXPECT_TRUE(trade->isDone());
}

TEST_F(OrderFixture, LiveAndHistoryExecutions) {
  status("Submitted", "0", "10");
  std::vector<std::string> execEvents;
  w.execDetailsEvent += [&](Trade&, Fill& f) { execEvents.push_back(f.execution.execId); };
  d.interpret(msg(exec("-1", "E1")));
  auto req = w.startReq(30);
  d.interpret(msg(exec("30", "E1")));  // already known: only added to the answer
  d.interpret(msg(exec("30", "E2")));  // history only
  d.interpret(msg({"55", "1", "30"}));
  EXPECT_EQ(execEvents, std::vector<std::string>{"E1"});
  ASSERT_TRUE(req->done);
  ASSERT_EQ(req->fills.size(), 2u);
  EXPECT_TRUE(w.fills.at("E1")->live);
  EXPECT_FALSE(w.fills.at("E2")->live);
  EXPECT_EQ(trade->fills.size(), 2u);
  EXPECT_EQ(trade->filled(), 8);
  EXPECT_EQ(w.fills.at("E1")->execution.shares, 4);
  // 10:30 New York in December is 15:30 UTC.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  w.fills.at("E1")->execution.time.time_since_epoch()).count();
  EXPECT_EQ(secs % 86400, 15 * 3600 + 30 * 60);
}

// A reload can answer with an execution before its live report arrives: the
// live report then marks it live and announces it once.
TEST_F(OrderFixture, ExecutionSeenInAReloadFirstIsLiveWhenReportedLive) {
  status("Submitted", "0", "10");
  std::vector<std::string> execEvents;
  w.execDetailsEvent += [&](Trade&, Fill& f) { execEvents.push_back(f.execution.execId); };
  auto req = w.startReq(31);
  d.interpret(msg(exec("31", "E5")));
  EXPECT_FALSE(w.fills.at("E5")->live);
  d.interpret(msg(exec("-1", "E5")));
  d.interpret(msg(exec("-1", "E5")));
  EXPECT_EQ(execEvents, std::vector<std::string>{"E5"});
  EXPECT_TRUE(w.fills.at("E5")->live);
  EXPECT_EQ(trade->fills.size(), 1u);
}

TEST_F(OrderFixture, CommissionBeforeItsExecutionIsKept) {
  status("Submitted", "0", "10");
  std::vector<double> commissions;
  w.commissionReportEvent += [&](Trade&, Fill&, CommissionReport& r) { commissions.push_back(r.commission); };
  d.interpret(msg({"59", "1", "E9", "1.25", "USD", "1.7976931348623157E308", "", ""}));
  EXPECT_TRUE(commissions.empty());
  EXPECT_EQ(w.pendingCommissions.count("E9"), 1u);
  d.interpret(msg(exec("-1", "E9")));
  ASSERT_EQ(commissions, std::vector<double>{1.25});
  EXPECT_EQ(w.fills.at("E9")->commissionReport.commission, 1.25);
  EXPECT_EQ(w.fills.at("E9")->commissionReport.realizedPNL, 0.0);
  EXPECT_TRUE(w.pendingCommissions.empty());
  // The usual order: execution first, then its report.
  d.interpret(msg(exec("-1", "E10")));
  d.interpret(msg({"59", "1", "E10", "0.5", "USD", "3", "", ""}));
  EXPECT_EQ(commissions.size(), 2u);
  EXPECT_EQ(w.fills.at("E10")->commissionReport.realizedPNL, 3);
}

TEST_F(OrderFixture, ErrorsOnOrdersAndRequests) {
  struct Seen {
    int reqId, code;
    std::string text;
    bool hasContract;
  };
  std::vector<Seen> seen;
  w.errorEvent += [&](int id, int code, const std::string& text, const Contract* c) {
    seen.push_back({id, code, text, c != nullptr});
  };
  status("Submitted", "0", "10");
  d.interpret(msg({"4", "2", "12", "399", "Order message warning", ""}));
  EXPECT_EQ(trade->orderStatus.status, OrderStatus::ValidationError);
  // The broker has acknowledged the order (its status came): an error answers
  // what was sent for it and leaves it working.
  d.interpret(msg({"4", "2", "12", "201", "Order rejected", "{\"reason\":1}"}));
  EXPECT_EQ(trade->orderStatus.status, OrderStatus::ValidationError);
  EXPECT_EQ(trade->advancedError, "{\"reason\":1}");
  EXPECT_EQ(trade->log.back().errorCode, 201);

  Contract c = Stock("XYZ", "SMART", "USD");
  auto req = w.startReq(40, &c);
  d.interpret(msg({"4", "2", "40", "200", "No security definition has been found", ""}));
  ASSERT_TRUE(req->done);
  ASSERT_TRUE(req->error);
  EXPECT_EQ(req->error->code, 200);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].reqId, 40);
  EXPECT_TRUE(seen[2].hasContract);
  EXPECT_FALSE(seen[0].hasContract);
}

TEST(AccountMessages, PositionsPortfolioSummaryPnlNews) {
  Wrapper w;
  Decoder d(w, 178);
  auto preq = w.startReq("positions");
  d.interpret(msg({"61", "3", "DU1", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL", "NMS", "100", "150.5"}));
  d.interpret(msg({"61", "3", "DU1", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "IBM", "5", "120"}));
  d.interpret(msg({"61", "3", "DU1", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "IBM", "0", "0"}));
  d.interpret(msg({"62", "1"}));
  EXPECT_TRUE(preq->done);
  ASSERT_EQ(w.positions["DU1"].size(), 1u);
  EXPECT_EQ(w.positions["DU1"][265598].position, 100);
  EXPECT_EQ(w.positions["DU1"][265598].contract.kind, ContractKind::Stock);

  d.interpret(msg({"7", "8", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL", "NMS",
                   "100", "151", "15100", "150.5", "50", "0", "DU1"}));
  ASSERT_EQ(w.portfolio["DU1"].size(), 1u);
  EXPECT_EQ(w.portfolio["DU1"][265598].contract.primaryExchange, "NASDAQ");
  EXPECT_EQ(w.portfolio["DU1"][265598].unrealizedPNL, 50);

  auto sreq = w.startReq(9);
  std::vector<std::string> tags;
  w.accountSummaryEvent += [&](AccountValue& v) { tags.push_back(v.tag); };
  d.interpret(msg({"63", "1", "9", "DU1", "NetLiquidation", "100000.5", "USD"}));
  d.interpret(msg({"64", "1", "9"}));
  EXPECT_TRUE(sreq->done);
  EXPECT_EQ(tags, std::vector<std::string>{"NetLiquidation"});
  EXPECT_EQ(sreq->values.at(0).value, "100000.5");

  auto pnl = std::make_shared<PnL>();
  w.reqId2PnL[20] = pnl;
  d.interpret(msg({"94", "20", "12.5", "1.7976931348623157E308", "-3"}));
  EXPECT_EQ(pnl->dailyPnL, 12.5);
  EXPECT_EQ(pnl->unrealizedPnL, UNSET_DOUBLE);  // as the broker delivers it
  EXPECT_EQ(pnl->realizedPnL, -3);
  auto single = std::make_shared<PnLSingle>();
  w.reqId2PnlSingle[21] = single;
  d.interpret(msg({"95", "21", "100", "1", "2", "3", "15100"}));
  EXPECT_EQ(single->position, 100);
  EXPECT_EQ(single->value, 15100);

  std::vector<std::string> news;
  w.newsBulletinEvent += [&](NewsBulletin& b) { news.push_back(b.message); };
  d.interpret(msg({"14", "1", "77", "1", "Exchange halted", "NYSE"}));
  EXPECT_EQ(news, std::vector<std::string>{"Exchange halted"});
  d.interpret(msg({"84", "5", "1700000000000", "BZ", "BZ$1", "Headline", "A:800015"}));
  ASSERT_EQ(w.newsTicks.size(), 1u);
  EXPECT_EQ(w.newsTicks[0].headline, "Headline");

  auto rreq = w.startReq("marketRule-26");
  d.interpret(msg({"93", "26", "2", "0", "0.01", "1000", "0.05"}));
  ASSERT_TRUE(rreq->done);
  ASSERT_EQ(rreq->increments.size(), 2u);
  EXPECT_EQ(rreq->increments[1], (PriceIncrement{1000, 0.05}));
}

TEST(Malformed, UnknownIdsGarbageAndTruncation) {
  Wrapper w;
  Decoder d(w, 178);
  w.startTicker(5, Stock("AAPL", "SMART", "USD"));
  EXPECT_FALSE(d.interpret(msg({"999", "1", "2"})));
  struct Case {
    F fields;
    int msgId;
  } bad[] = {
      {{"1", "6", "5", "1", "abc", "1", "0"}, 1},
      {{"1", "6", "5"}, 1},
      {{"2", "6", "x", "0", "1"}, 2},
      {{"3", "12", "Submitted", "zz"}, 3},
      {{"93", "26", "3", "0", "0.01"}, 93},
      {{"10", "7", "AAPL"}, 10},
      {{"11", "-1", "12"}, 11},
      {{"61", "3", "DU1", "notanid"}, 61},
      {{"4", "2", "1"}, 4},
  };
  for (const auto& c : bad) {
    try {
      d.interpret(msg(c.fields));
      ADD_FAILURE() << "no error for message " << c.msgId;
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.msgId, c.msgId);
    }
  }
}

}  // namespace
