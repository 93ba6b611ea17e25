// Market depth, historical bars, trading sessions and market rules: our
// broker client against the fake gateway, with every way a request can end
// (answered, refused, paced, never answered, cancelled, disconnected).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

#include "fake-gateway/gateway.h"
#include "tools/raw_client.h"
#include "tws/bars.h"
#include "tws/ib.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_tws::pumpUntil;
using testing_tws::settle;

constexpr int AAPL = 265598, MSFT = 272093, SPX = 416904;

tws::Contract byId(int conId) {
  tws::Contract c;
  c.conId = conId;
  c.exchange = "SMART";
  return c;
}

struct DepthHistory : ::testing::Test {
  asio::io_context io;
  fakegw::Gateway gw{io, fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) +
                                              "/tools/fake-gateway/scenarios/test.json")};
  tws::IB ib{io};

  void SetUp() override {
    gw.start(0);
    connect();
  }

  void connect() {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(io, ib.connectAsync("127.0.0.1", gw.port(), 1, false, "", tws::StartupFetchNONE, 4.0),
                   [&](std::exception_ptr e) {
                     failure = e;
                     done = true;
                   });
    ASSERT_TRUE(pumpUntil(io, [&] { return done; }));
    ASSERT_FALSE(failure);
  }

  template <class T>
  T run(asio::awaitable<T> work, std::chrono::milliseconds limit = 3000ms) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
      failure = e;
      if (!e) out = std::move(v);
    });
    bool finished = pumpUntil(io, [&] { return out.has_value() || failure; }, limit);
    if (!finished) throw std::runtime_error("no answer in time");
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }

  tws::BarDataList bars(int conId, std::string duration, std::string barSize, bool rth = false,
                        tws::EndDateTime end = {}, double timeout = 5) {
    return run(ib.reqHistoricalDataAsync(byId(conId), end, duration, barSize, "TRADES", rth, 1, false, {}, timeout));
  }

  int receivedCount(int msgId) const {
    return static_cast<int>(std::count_if(gw.received().begin(), gw.received().end(),
                                          [&](auto& f) { return f.msgId == msgId; }));
  }
};

// ---- depth ---------------------------------------------------------------------

void expectSaneBook(const tws::Ticker& t) {
  static const std::set<std::string> makers{"NSDQ", "ARCA", "BATS"};
  for (std::size_t i = 1; i < t.domBids.size(); ++i) EXPECT_GE(t.domBids[i - 1].price, t.domBids[i].price);
  for (std::size_t i = 1; i < t.domAsks.size(); ++i) EXPECT_LE(t.domAsks[i - 1].price, t.domAsks[i].price);
  for (const auto* side : {&t.domBids, &t.domAsks})
    for (const auto& l : *side) {
      EXPECT_TRUE(makers.count(l.marketMaker)) << l.marketMaker;
      EXPECT_GT(l.size, 0);
      EXPECT_EQ(std::fmod(l.size, 100.0), 0.0);
    }
  if (!t.domBids.empty() && !t.domAsks.empty()) {
    EXPECT_LT(t.domBids[0].price, t.domAsks[0].price);
  }
}

TEST_F(DepthHistory, SmartDepthBookFillsAndKeepsChanging) {
  auto t = ib.reqMktDepth(byId(AAPL), 55, true);
  ASSERT_TRUE(pumpUntil(io, [&] { return t->domBids.size() >= 5 && t->domAsks.size() >= 5; }));
  // The book starts at the quote: 189.50 bid, 189.52 ask, one tick a level.
  EXPECT_DOUBLE_EQ(t->domBids[0].price, 189.5);
  EXPECT_DOUBLE_EQ(t->domAsks[0].price, 189.52);
  EXPECT_DOUBLE_EQ(t->domBids[4].price, 189.46);
  expectSaneBook(*t);

  int updates = 0;
  std::set<int> operations;
  ib.pendingTickersEvent += [&](const std::vector<tws::Ticker*>& ts) {
    for (auto* tk : ts)
      for (const auto& d : tk->domTicks) {
        ++updates;
        operations.insert(d.operation);
      }
  };
  ASSERT_TRUE(pumpUntil(io, [&] { return operations.size() == 3; }, 3000ms));
  expectSaneBook(*t);

  // The request carried the rows asked for and the smart flag.
  auto req = std::find_if(gw.received().begin(), gw.received().end(), [](auto& f) { return f.msgId == 10; });
  ASSERT_NE(req, gw.received().end());
  ASSERT_GE(req->fields.size(), 17u);
  EXPECT_EQ(req->fields[15], "55");
  EXPECT_EQ(req->fields[16], "1");
}

TEST_F(DepthHistory, CancelledOrDisconnectedDepthStopsAndIsForgotten) {
  struct Case {
    const char* name;
    bool byDisconnect;
  };
  for (Case c : {Case{"cancel", false}, Case{"disconnect", true}}) {
    SCOPED_TRACE(c.name);
    if (!ib.isConnected()) connect();
    auto t = ib.reqMktDepth(byId(AAPL), 10, true);
    ASSERT_TRUE(pumpUntil(io, [&] { return !t->domTicks.empty() || t->domBids.size() >= 5; }));
    ASSERT_EQ(ib.wrapper.reqId2DepthTicker.size(), 1u);
    if (c.byDisconnect) {
      gw.dropConnections();
      ASSERT_TRUE(pumpUntil(io, [&] { return !ib.isConnected(); }));
    } else {
      EXPECT_TRUE(ib.cancelMktDepth(byId(AAPL), true));
      ASSERT_TRUE(pumpUntil(io, [&] { return receivedCount(11) == 1; }));
      auto cancel = std::find_if(gw.received().begin(), gw.received().end(), [](auto& f) { return f.msgId == 11; });
      EXPECT_EQ(cancel->fields.back(), "1");  // the smart flag
    }
    EXPECT_TRUE(ib.wrapper.reqId2DepthTicker.empty());
    auto bids = t->domBids;
    auto asks = t->domAsks;
    settle(io, 100ms);  // two change intervals of the book
    EXPECT_EQ(t->domBids, bids);
    EXPECT_EQ(t->domAsks, asks);
    EXPECT_FALSE(ib.cancelMktDepth(byId(AAPL), true));  // nothing left to cancel
  }
}

TEST_F(DepthHistory, RefusedDepthLeavesNoSubscription) {
  std::vector<int> codes;
  ib.errorEvent += [&](int, int code, const std::string&, const tws::Contract*) { codes.push_back(code); };
  auto t = ib.reqMktDepth(byId(SPX), 55, true);  // an index: no book
  ASSERT_TRUE(pumpUntil(io, [&] { return !codes.empty(); }));
  EXPECT_EQ(codes.front(), 10092);
  EXPECT_TRUE(ib.wrapper.reqId2DepthTicker.empty());
  EXPECT_TRUE(t->domBids.empty());
  EXPECT_TRUE(t->domAsks.empty());
}

TEST_F(DepthHistory, DepthWithoutAConnectionIsRefusedAndLeavesNothing) {
  ib.disconnect();
  EXPECT_THROW(ib.reqMktDepth(byId(AAPL), 55, true), tws::ConnectionError);
  EXPECT_TRUE(ib.wrapper.reqId2DepthTicker.empty());
  EXPECT_TRUE(ib.wrapper.reqId2Contract.empty());
  EXPECT_THROW(run(ib.reqHistoricalDataAsync(byId(AAPL), {}, "1 D", "1 min", "TRADES", false)), tws::ConnectionError);
  EXPECT_TRUE(ib.wrapper.requests.empty());
  EXPECT_TRUE(ib.wrapper.reqId2Contract.empty());
}

// ---- historical bars -------------------------------------------------------------

TEST_F(DepthHistory, BarsFollowSizeDurationAndRegularHours) {
  struct Case {
    const char* duration;
    const char* barSize;
    bool rth;
    std::size_t count;
    const char* first;
    const char* last;
  };
  // The scenario's clock stands at 2024-01-02 16:00 New York (a Tuesday).
  const Case cases[] = {
      {"1 D", "5 mins", true, 78, "2024-01-02 09:30:00", "2024-01-02 15:55:00"},
      {"1 D", "5 mins", false, 144, "2024-01-02 04:00:00", "2024-01-02 15:55:00"},
      {"2 D", "1 hour", true, 14, "2024-01-01 09:30:00", "2024-01-02 15:30:00"},
      {"5 D", "1 day", false, 5, "2023-12-27", "2024-01-02"},
      {"1 W", "1 day", false, 6, "2023-12-26", "2024-01-02"},
      {"3600 S", "30 mins", true, 2, "2024-01-02 15:00:00", "2024-01-02 15:30:00"},
      {"1 M", "1 week", false, 5, "2023-12-04", "2024-01-01"},
      {"1 Y", "1 month", false, 13, "2023-01-02", "2024-01-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.duration) + " of " + c.barSize + (c.rth ? " regular hours" : ""));
    auto got = bars(AAPL, c.duration, c.barSize, c.rth);
    EXPECT_FALSE(got.errorCode);
    ASSERT_EQ(got.size(), c.count);
    EXPECT_EQ(got.bars.front().dateText(), c.first);
    EXPECT_EQ(got.bars.back().dateText(), c.last);
    for (const auto& b : got.bars) {
      EXPECT_LE(b.low, std::min(b.open, b.close));
      EXPECT_GE(b.high, std::max(b.open, b.close));
      EXPECT_GT(b.volume, 0);
      EXPECT_NEAR(b.close, 189.51, 189.51 * 0.03);  // the path swings about the quote
    }
  }
  // The same instant gets the same bar whatever request asked for it.
  auto a = bars(AAPL, "1 D", "5 mins", true);
  auto b = bars(AAPL, "2 D", "5 mins", true);
  EXPECT_EQ(b.bars.back().close, a.bars.back().close);
  EXPECT_EQ(b.bars.back().date, a.bars.back().date);
}

TEST_F(DepthHistory, EndDateIsRespected) {
  auto got = bars(AAPL, "1 D", "1 hour", true, std::string("20231229 23:59:59 UTC"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.bars.front().dateText(), "2023-12-29 09:30:00");
  EXPECT_EQ(got.bars.back().dateText(), "2023-12-29 15:30:00");
  auto sent = std::find_if(gw.received().begin(), gw.received().end(), [](auto& f) { return f.msgId == 20; });
  ASSERT_NE(sent, gw.received().end());
  EXPECT_EQ(sent->fields[15], "20231229 23:59:59 UTC");
}

TEST_F(DepthHistory, RefusedRequestsAnswerEmptyAtOnceAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    int conId;
    const char* duration;
    const char* barSize;
    int code;
  };
  const Case cases[] = {
      {"zero duration", AAPL, "0 D", "1 day", 321},
      {"negative duration", AAPL, "-5 D", "1 day", 321},
      {"unknown bar size", AAPL, "1 D", "7 mins", 321},
      {"no data", SPX, "1 D", "1 min", 162},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = bars(c.conId, c.duration, c.barSize, false, {}, 30);  // far past the test's own limit
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(got.timedOut);
    EXPECT_EQ(got.errorCode.value_or(0), c.code);
    EXPECT_TRUE(ib.wrapper.requests.empty());
    EXPECT_EQ(ib.wrapper.reqId2Contract.count(got.reqId), 0u);
  }
}

TEST_F(DepthHistory, PacingViolationAnswersEmpty) {
  // The scenario lets MSFT answer two history requests per connection.
  EXPECT_EQ(bars(MSFT, "1 D", "1 hour").size(), 12u);
  EXPECT_EQ(bars(MSFT, "2 D", "1 day").size(), 2u);
  auto paced = bars(MSFT, "1 D", "1 hour");
  EXPECT_TRUE(paced.empty());
  EXPECT_EQ(paced.errorCode.value_or(0), 162);
  EXPECT_NE(paced.errorMessage.find("pacing violation"), std::string::npos);
}

TEST_F(DepthHistory, UnansweredRequestTimesOutEmptyAndIsCancelled) {
  gw.withholdReplies(tws::out::REQ_HISTORICAL_DATA);
  auto got = bars(AAPL, "1 D", "1 min", false, {}, 0.05);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(got.timedOut);
  EXPECT_TRUE(ib.wrapper.requests.empty());
  ASSERT_TRUE(pumpUntil(io, [&] { return receivedCount(tws::out::CANCEL_HISTORICAL_DATA) == 1; }));
  auto cancel = std::find_if(gw.received().begin(), gw.received().end(),
                             [](auto& f) { return f.msgId == tws::out::CANCEL_HISTORICAL_DATA; });
  EXPECT_EQ(cancel->fields.back(), std::to_string(got.reqId));
  // The client is still good for the next request.
  gw.withholdReplies(tws::out::REQ_HISTORICAL_DATA, false);
  EXPECT_EQ(bars(AAPL, "1 D", "1 hour", true).size(), 7u);
}

TEST_F(DepthHistory, DisconnectDuringARequestFailsIt) {
  gw.withholdReplies(tws::out::REQ_HISTORICAL_DATA);
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(io, ib.reqHistoricalDataAsync(byId(AAPL), {}, "1 D", "1 min", "TRADES", false),
                 [&](std::exception_ptr e, tws::BarDataList) {
                   failure = e;
                   done = true;
                 });
  settle(io);
  gw.dropConnections();
  ASSERT_TRUE(pumpUntil(io, [&] { return done; }));
  EXPECT_THROW(std::rethrow_exception(failure), tws::ConnectionError);
  EXPECT_TRUE(ib.wrapper.requests.empty());
}

// ---- contract details and market rules ----------------------------------------------

TEST_F(DepthHistory, ContractDetailsCarryTradingSessions) {
  auto details = run(ib.reqContractDetailsAsync(byId(AAPL)));
  ASSERT_EQ(details.size(), 1u);
  auto sessions = details[0].tradingSessions();
  ASSERT_EQ(sessions.size(), 1u);
  // 04:00 to 20:00 New York on 2024-01-02 is 09:00 to 01:00 UTC.
  EXPECT_EQ(sessions[0].start, std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) + 9h);
  EXPECT_EQ(sessions[0].end, std::chrono::sys_days(std::chrono::year(2024) / 1 / 3) + 1h);
  auto liquid = details[0].liquidSessions();
  ASSERT_EQ(liquid.size(), 1u);
  EXPECT_EQ(liquid[0].start, std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) + 14h + 30min);

  // MSFT names no hours: the gateway gives the week of its history's clock.
  auto msft = run(ib.reqContractDetailsAsync(byId(MSFT)));
  ASSERT_EQ(msft.size(), 1u);
  EXPECT_EQ(msft[0].tradingHours.substr(0, 27), "20240102:0400-20240102:2000");
  EXPECT_EQ(msft[0].tradingSessions().size(), 5u);  // Tuesday to the next Monday, weekend closed
}

TEST_F(DepthHistory, UnknownMarketRuleAnswersNothingAfterItsWait) {
  ib.marketRuleTimeout = 0.05;
  auto known = run(ib.reqMarketRuleAsync(26));
  EXPECT_FALSE(known.empty());
  auto unknown = run(ib.reqMarketRuleAsync(999));
  EXPECT_TRUE(unknown.empty());
  EXPECT_TRUE(ib.wrapper.requests.empty());
}

}  // namespace
