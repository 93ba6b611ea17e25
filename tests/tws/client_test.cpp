// The transport against a scripted peer on 127.0.0.1: handshake, start-up
// fetches, bad peers, time-outs, pacing and the request surface.
#include "tws/ib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "app/contracts/contracts_broker.h"
#include "scripted_peer.h"
#include "velk/clock.h"

using namespace tws;
using namespace tws::testing;

namespace {

using Fields = ScriptedPeer::Fields;

struct Transport : ::testing::Test {
  asio::io_context io;
  ScriptedPeer peer{io};
  IB ib{io};
  int disconnects = 0;

  void SetUp() override { ib.disconnectedEvent += [this] { ++disconnects; }; }

  void connect(unsigned fetch = StartupFetchNONE, double timeout = 2.0) {
    auto out = start(io, ib.connectAsync("127.0.0.1", peer.port(), 3, false, "", fetch, timeout));
    ASSERT_TRUE(runUntil(io, [&] { return out->done; }));
    if (out->error) std::rethrow_exception(out->error);
  }
  std::exception_ptr connectError(unsigned fetch, double timeout) {
    auto out = start(io, ib.connectAsync("127.0.0.1", peer.port(), 3, false, "", fetch, timeout));
    EXPECT_TRUE(runUntil(io, [&] { return out->done; }));
    return out->error;
  }
};

template <class E>
bool isA(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST_F(Transport, HandshakeAndReady) {
  connect();
  EXPECT_TRUE(ib.isConnected());
  EXPECT_EQ(ib.client.serverVersion(), 178);
  EXPECT_EQ(ib.client.connectionTime(), "20241219 09:30:00 EST");
  EXPECT_EQ(ib.client.reqIdSeq(), 100);
  EXPECT_EQ(ib.managedAccounts(), std::vector<std::string>{"DU123"});
  EXPECT_EQ(peer.handshake, handshakeBytes());
  ASSERT_FALSE(peer.received.empty());
  EXPECT_EQ(peer.received[0], (Fields{"71", "2", "3", ""}));
}

TEST_F(Transport, ReqIdsDoesNotMoveTheCounterAndNeedsAConnection) {
  EXPECT_THROW(ib.client.reqIds(0), ConnectionError);
  connect();
  int before = ib.client._reqIdSeq();
  ib.client.reqIds(0);
  peer.onMessage = [](ScriptedPeer& p, const Fields& f) {
    if (f[0] == "8") p.send({"9", "1", "5000"});
  };
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= 2; }));
  runUntil(io, [] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(ib.client._reqIdSeq(), before);
  EXPECT_EQ(ib.client.getReqId(), before);
  EXPECT_EQ(ib.client.reqIdSeq(), before + 1);
}

TEST_F(Transport, StartupFetches) {
  peer.onMessage = [](ScriptedPeer& p, const Fields& f) {
    if (f[0] == "61") {
      p.send({"61", "3", "DU123", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL", "NMS", "10", "150"});
      p.send({"62", "1"});
    } else if (f[0] == "5") {
      p.send({"53", "1"});
    } else if (f[0] == "99") {
      p.send({"102"});
    } else if (f[0] == "6") {
      p.send({"6", "2", "NetLiquidation", "1000", "USD", "DU123"});
      p.send({"54", "1", "DU123"});
    } else if (f[0] == "7") {
      p.send({"55", "1", f[2]});
    }
  };
  connect(StartupFetchALL);
  EXPECT_EQ(ib.positions().size(), 1u);
  EXPECT_EQ(ib.wrapper.positions["DU123"][265598].position, 10);
  ASSERT_EQ(ib.accountValues().size(), 1u);
  EXPECT_EQ(ib.accountValues()[0].value, "1000");
  // The account given to the account-updates request is the only managed one.
  bool sawAccountRequest = false;
  for (const auto& f : peer.received)
    if (f[0] == "6") sawAccountRequest = f == Fields{"6", "2", "1", "DU123"};
  EXPECT_TRUE(sawAccountRequest);
}

TEST_F(Transport, StartupFetchThatNeverAnswersFailsAndDisconnects) {
  auto err = connectError(POSITIONS, 0.1);
  EXPECT_TRUE(isA<TimeoutError>(err));
  EXPECT_FALSE(ib.isConnected());
  EXPECT_TRUE(ib.wrapper.requests.empty());
  EXPECT_EQ(disconnects, 0);  // a connection that never completed is not a disconnect
}

TEST_F(Transport, UnsupportedServerVersion) {
  peer.version = 120;
  auto err = connectError(StartupFetchNONE, 2.0);
  EXPECT_TRUE(isA<ConnectionError>(err));
  EXPECT_FALSE(ib.isConnected());
}

TEST_F(Transport, NoReadyAnswerTimesOut) {
  peer.sendReady = false;
  auto err = connectError(StartupFetchNONE, 0.1);
  EXPECT_TRUE(isA<TimeoutError>(err));
  EXPECT_FALSE(ib.isConnected());
}

TEST_F(Transport, RefusedConnectionIsASocketError) {
  int port = peer.port();
  peer.close();
  auto out = start(io, ib.connectAsync("127.0.0.1", port, 3, false, "", StartupFetchNONE, 1.0));
  ASSERT_TRUE(runUntil(io, [&] { return out->done; }));
  EXPECT_TRUE(isA<boost::system::system_error>(out->error));
}

TEST_F(Transport, ReplyThatNeverComesTimesOutAndIsForgotten) {
  connect();
  ib.requestTimeout = 0.05;
  auto out = start(io, ib.reqContractDetailsAsync(Stock("AAPL", "SMART", "USD")));
  ASSERT_TRUE(runUntil(io, [&] { return out->done; }));
  EXPECT_TRUE(isA<TimeoutError>(out->error));
  EXPECT_TRUE(ib.wrapper.requests.empty());
  EXPECT_TRUE(ib.isConnected());
}

TEST_F(Transport, PeerClosingMidMessageFailsTheRequestOnce) {
  connect();
  peer.onMessage = [](ScriptedPeer& p, const Fields& f) {
    if (f[0] != "9") return;
    FieldWriter w;
    w.add("10").add(f[2]).add("AAPL").add("STK");
    std::string frame = w.frame();
    p.sendRaw(frame.substr(0, frame.size() / 2));
    p.close();
  };
  auto out = start(io, ib.reqContractDetailsAsync(Stock("AAPL", "SMART", "USD")));
  ASSERT_TRUE(runUntil(io, [&] { return out->done; }));
  EXPECT_TRUE(isA<ConnectionError>(out->error));
  EXPECT_FALSE(ib.isConnected());
  EXPECT_EQ(disconnects, 1);
  EXPECT_THROW(ib.client.getReqId(), ConnectionError);
}

TEST_F(Transport, MalformedAndUnknownFramesAreSkipped) {
  connect();
  auto t = ib.reqMktData(Stock("AAPL", "SMART", "USD"));
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= 2; }));
  std::string reqId = peer.received[1][2];
  peer.send({"1", "6", reqId, "1", "not-a-price", "1", "0"});
  peer.send({"777", "1"});
  peer.send({"1", "6", reqId, "1", "10.25", "3", "0"});
  ASSERT_TRUE(runUntil(io, [&] { return t->bid.has_value(); }));
  EXPECT_EQ(t->bid, 10.25);
  EXPECT_TRUE(ib.isConnected());
  EXPECT_EQ(ib.client.decodeErrors(), 1u);
}

TEST_F(Transport, QualifyAnswerShapes) {
  connect();
  peer.onMessage = [](ScriptedPeer& p, const Fields& f) {
    if (f[0] != "9") return;
    const std::string& reqId = f[2];
    const std::string& symbol = f[4];
    auto details = [&](const std::string& conId, const std::string& secType) {
      p.send({"10", reqId, symbol, secType, "", "0", "", "NASDAQ", "USD", symbol, "NMS", "NMS", conId,
              "0.01", "", "LMT", "SMART", "1", "0", symbol + " INC", "NASDAQ", "", "", "", "", "US/Eastern",
              "", "", "", "", "0", "0", "", "", "26", "", "COMMON", "1", "1", "100"});
    };
    if (symbol == "AAPL") details("265598", "STK");
    if (symbol == "AMBI") {
      details("1", "STK");
      details("2", "STK");
    }
    if (symbol == "NOPE") p.send({"4", "2", reqId, "200", "No security definition has been found", ""});
    else p.send({"52", "1", reqId});
  };
  std::vector<Contract> asked{Stock("AAPL", "SMART", "USD"), Stock("AMBI", "SMART", "USD"),
                              Stock("NOPE", "SMART", "USD")};
  std::vector<Qualified> got;
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(io, ib.qualifyContractsAsync(asked, true),
                 [&, outcome](std::exception_ptr e, std::vector<Qualified> r) {
                   outcome->done = true;
                   outcome->error = e;
                   got = std::move(r);
                 });
  ASSERT_TRUE(runUntil(io, [&] { return outcome->done; }));
  ASSERT_FALSE(outcome->error);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<Contract>(got[0]));
  const auto& aapl = std::get<Contract>(got[0]);
  EXPECT_EQ(aapl.conId, 265598);
  EXPECT_EQ(aapl.exchange, "SMART");  // SMART asked for stays SMART
  EXPECT_EQ(aapl.kind, ContractKind::Stock);
  EXPECT_EQ(aapl.repr(), "Stock(conId=265598, symbol='AAPL', exchange='SMART', primaryExchange='NASDAQ', "
                         "currency='USD', localSymbol='AAPL', tradingClass='NMS')");
  ASSERT_TRUE(std::holds_alternative<std::vector<Contract>>(got[1]));
  EXPECT_EQ(std::get<std::vector<Contract>>(got[1]).size(), 2u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(got[2]));
}

TEST_F(Transport, PacingKeepsOrderAndHoldsTheRest) {
  connect();
  ib.client.maxRequests = 5;
  ib.client.requestsInterval = std::chrono::milliseconds(40);
  std::size_t base = peer.received.size();
  // Let the window of the start-up messages pass.
  runUntil(io, [] { return false; }, std::chrono::milliseconds(50));
  for (int i = 0; i < 12; ++i) ib.client.reqMarketRule(i);
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= base + 5; }));
  EXPECT_EQ(ib.client.queuedMessages(), 7u);
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= base + 12; }));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(peer.received[base + i], (Fields{"91", std::to_string(i)}));
}

// Orders and cancels queued after paced data requests leave first; the data
// requests keep their own order.
TEST_F(Transport, OrdersAndCancelsGoAheadOfQueuedRequests) {
  connect();
  ib.client.maxRequests = 2;
  ib.client.requestsInterval = std::chrono::milliseconds(40);
  runUntil(io, [] { return false; }, std::chrono::milliseconds(50));
  std::size_t base = peer.received.size();
  // All queued before the writer runs again.
  for (int i = 0; i < 8; ++i) ib.client.reqMarketRule(i);
  ib.client.placeOrder(7, Stock("AAPL", "SMART", "USD"), LimitOrder("BUY", 1, 100.0));
  ib.client.cancelOrder(7);
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= base + 10; }));
  EXPECT_EQ(peer.received[base].front(), "3");  // the order, then its cancel
  EXPECT_EQ(peer.received[base + 1].front(), "4");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(peer.received[base + 2 + i], (Fields{"91", std::to_string(i)})) << i;
}

// Of every window of the pacing, the lanes other than orders send at most
// othersPerWindow() (35 of 45): the rest is kept for a trader's orders, which
// leave at once while bulk work and requests wait, and no window carries more
// than maxRequests in all. Within the others, requests go before bulk. On the
// test clock: the window moves only when the test says.
TEST_F(Transport, EveryWindowKeepsRoomForOrders) {
  connect();
  velk::TestClock clock;
  clock.advance(2);  // the start-up messages' window is over
  EXPECT_EQ(ib.client.othersPerWindow(), 35);
  const std::size_t base = peer.received.size();
  auto idsFrom = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = base + from; i < std::min(base + to, peer.received.size()); ++i)
      out += peer.received[i].front() + " ";
    return out;
  };
  auto repeated = [](const std::string& id, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += id + " ";
    return out;
  };
  auto settleFor = [&](std::size_t n) {
    runUntil(io, [&] { return peer.received.size() >= base + n; });
    runUntil(io, [] { return false; }, std::chrono::milliseconds(30));  // and nothing more leaves
    return peer.received.size() - base;
  };
  for (int i = 0; i < 100; ++i) {
    Contract c = Stock("S" + std::to_string(i), "SMART", "USD");
    ib.client.reqContractDetails(1000 + i, c, Lane::Bulk);
  }
  for (int i = 0; i < 20; ++i) ib.client.reqMarketRule(i);
  EXPECT_EQ(settleFor(35), 35u);
  EXPECT_EQ(idsFrom(0, 35), repeated("91", 20) + repeated("9", 15));
  // An order and its cancel leave at once, in the room kept for them.
  ib.client.placeOrder(7, Stock("AAPL", "SMART", "USD"), LimitOrder("BUY", 1, 100.0));
  ib.client.cancelOrder(7);
  EXPECT_EQ(settleFor(37), 37u);
  // Orders may fill the window, and no more.
  for (int i = 0; i < 10; ++i) ib.client.cancelOrder(100 + i);
  EXPECT_EQ(settleFor(45), 45u);
  EXPECT_EQ(idsFrom(35, 45), "3 4 " + repeated("4", 8));
  EXPECT_EQ(ib.client.laneStats(Lane::Orders).longestWait, velk::MonoClock::duration::zero());
  // The next window: the two orders left over first, then the bulk's next 35.
  clock.advance(1.0);
  EXPECT_EQ(settleFor(45 + 37), 82u);
  EXPECT_EQ(idsFrom(45, 82), "4 4 " + repeated("9", 35));
  EXPECT_EQ(ib.client.queuedMessages(Lane::Bulk), 100u - 15 - 35);
  EXPECT_EQ(ib.client.laneStats(Lane::Orders).sent, 12u);
  EXPECT_EQ(ib.client.laneStats(Lane::Orders).longestWait, std::chrono::seconds(1));
}

// A qualification's time limit counts from when its requests left the pacing
// queue: one queued behind a start-up's burst (here three windows of
// requests) is still answered, and one the broker never answers still fails
// once its limit has passed after it was sent. The session's lookups go
// through this broker. On the test clock: the windows move when the test says.
TEST_F(Transport, AQualificationsLimitCountsFromWhenItLeftThePacingQueue) {
  connect();
  velk::TestClock clock;
  clock.advance(2);
  peer.onMessage = [](ScriptedPeer& p, const Fields& f) {
    if (f[0] != "9") return;
    const std::string& reqId = f[2];
    if (f[4] != "AAPL") return;  // anything else is never answered
    p.send({"10", reqId, "AAPL", "STK", "", "0", "", "NASDAQ", "USD", "AAPL", "NMS", "NMS", "265598", "0.01", "",
            "LMT", "SMART", "1", "0", "AAPL INC", "NASDAQ", "", "", "", "", "US/Eastern", "", "", "", "", "0", "0",
            "", "", "26", "", "COMMON", "1", "1", "100"});
    p.send({"52", "1", reqId});
  };
  app::IBContractsBroker broker(ib);
  for (int i = 0; i < 110; ++i) ib.client.reqMarketRule(i);
  std::vector<Qualified> got;
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(io, broker.qualifyContractsWithin({Stock("AAPL", "SMART", "USD")}, true, Lane::Bulk, 2.0),
                 [&, outcome](std::exception_ptr e, std::vector<Qualified> r) {
                   outcome->done = true;
                   outcome->error = e;
                   got = std::move(r);
                 });
  for (int window = 1; window <= 3; ++window) {
    runUntil(io, [] { return false; }, std::chrono::milliseconds(30));
    EXPECT_FALSE(outcome->done) << "window " << window;
    clock.advance(1.0);
  }
  ASSERT_TRUE(runUntil(io, [&] { return outcome->done; }));
  ASSERT_FALSE(outcome->error);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Contract>(got[0]));
  EXPECT_EQ(std::get<Contract>(got[0]).conId, 265598);

  // Unanswered, it ends at its limit on the loop's clock.
  auto unanswered = start(io, broker.qualifyContractsWithin({Stock("NOPE", "SMART", "USD")}, true, Lane::Bulk, 0.2));
  runUntil(io, [] { return false; }, std::chrono::milliseconds(30));
  EXPECT_FALSE(unanswered->done);
  clock.advance(0.3);
  ASSERT_TRUE(runUntil(io, [&] { return unanswered->done; }));
  EXPECT_TRUE(isA<TimeoutError>(unanswered->error));
  // Given up, its contract is not kept for an answer that will not come.
  EXPECT_TRUE(ib.wrapper.reqId2Contract.empty());
}

// A subscription cancelled while its request still waits behind the pacing
// is taken back: neither the request nor a cancel reaches the broker. One
// already sent is cancelled in the lane the caller names.
TEST_F(Transport, CancellingAQueuedSubscriptionSendsNothing) {
  connect();
  velk::TestClock clock;
  clock.advance(2);
  const std::size_t base = peer.received.size();
  std::vector<Contract> contracts;
  for (int i = 0; i < 40; ++i) {
    Contract c = Stock("S" + std::to_string(i), "SMART", "USD");
    c.conId = 5000 + i;
    contracts.push_back(c);
    ib.reqMktData(c, "", false, false, Lane::Bulk);
  }
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= base + 35; }));
  for (const auto& c : contracts) EXPECT_TRUE(ib.cancelMktData(c, Lane::Bulk)) << c.symbol;
  EXPECT_EQ(ib.client.queuedMessages(Lane::Bulk), 35u);  // the cancels of the 35 sent
  clock.advance(1.0);
  ASSERT_TRUE(runUntil(io, [&] { return ib.client.queuedMessages() == 0 && peer.received.size() >= base + 70; }));
  runUntil(io, [] { return false; }, std::chrono::milliseconds(30));
  std::size_t subscriptions = 0, cancels = 0;
  for (std::size_t i = base; i < peer.received.size(); ++i) {
    subscriptions += peer.received[i].front() == "1";
    cancels += peer.received[i].front() == "2";
  }
  EXPECT_EQ(subscriptions, 35u);
  EXPECT_EQ(cancels, 35u);
}

TEST_F(Transport, WatchdogFiresOnceWithoutData) {
  connect();
  std::vector<double> idle;
  ib.timeoutEvent += [&](double s) { idle.push_back(s); };
  ib.setTimeout(0.03);
  runUntil(io, [] { return false; }, std::chrono::milliseconds(90));
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_GE(idle[0], 0.03);
}

TEST_F(Transport, DisconnectEmitsOnceAndCleansUp) {
  connect();
  auto t = ib.reqMktData(Stock("AAPL", "SMART", "USD"));
  ib.disconnect();
  ib.disconnect();
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(ib.isConnected());
  EXPECT_TRUE(ib.wrapper.reqId2Ticker.empty());
  EXPECT_THROW(ib.reqMktData(Stock("AAPL", "SMART", "USD")), ConnectionError);
}

// The summary disconnect() answers counts what this connection carried.
TEST_F(Transport, DisconnectSummarisesTheConnection) {
  EXPECT_EQ(ib.disconnect(), std::nullopt);
  connect();
  ib.client.maxRequests = 1000;
  const size_t base = peer.received.size();
  for (int i = 0; i < 150; ++i) ib.client.reqMarketRule(i);
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= base + 150; }));
  size_t sentBytes = peer.handshake.size();
  for (const auto& frame : peer.received) {
    sentBytes += 4;
    for (const auto& field : frame) sentBytes += field.size() + 1;
  }
  ASSERT_GT(sentBytes, 1000u);
  ASSERT_LT(sentBytes, 10000u);
  char sent[32];
  std::snprintf(sent, sizeof sent, "%.2f k", static_cast<double>(sentBytes) / 1000);
  ASSERT_LT(ib.client.bytesReceived(), 1000u);

  const std::optional<std::string> summary = ib.disconnect();
  ASSERT_TRUE(summary);
  const std::string head = "Disconnecting from 127.0.0.1:" + std::to_string(peer.port()) + ", " + sent + "B sent in " +
                           std::to_string(peer.received.size()) + " messages, " +
                           std::to_string(ib.client.bytesReceived()) + " B received in " +
                           std::to_string(ib.client.messagesReceived()) + " messages, session time ";
  EXPECT_EQ(summary->substr(0, head.size()), head);
  EXPECT_TRUE(std::regex_match(summary->substr(head.size()), std::regex(R"(\d+(\.\d+)? [munk ]?s\.)"))) << *summary;
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(ib.disconnect(), std::nullopt);
  EXPECT_EQ(disconnects, 1);
}

// The read and write loops outlive a client destroyed while connected: when
// they resume they must not touch it (the sanitizer build catches a slip).
TEST_F(Transport, ClientDestroyedWhileConnectedLeavesTheLoopsHarmless) {
  auto other = std::make_unique<IB>(io);
  auto out = start(io, other->connectAsync("127.0.0.1", peer.port(), 4, false, "", StartupFetchNONE, 2.0));
  ASSERT_TRUE(runUntil(io, [&] { return out->done; }));
  ASSERT_FALSE(out->error);
  other->reqMktData(Stock("AAPL", "SMART", "USD"));
  other.reset();
  peer.send({"1", "6", "1", "1", "100.5", "10", "0"});
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
  SUCCEED();
}

TEST_F(Transport, HandlerThatDisconnectsDuringABatch) {
  connect();
  auto t1 = ib.reqMktData(Stock("AAPL", "SMART", "USD"));
  auto t2 = ib.reqMktData(Stock("MSFT", "SMART", "USD"));
  ASSERT_TRUE(runUntil(io, [&] { return peer.received.size() >= 3; }));
  int updates = 0;
  t1->updateEvent += [&](Ticker&) { ++updates; ib.disconnect(); };
  t2->updateEvent += [&](Ticker&) { ++updates; };
  FieldWriter a, b;
  a.add("1").add("6").add(peer.received[1][2]).add("1").add("10").add("1").add("0");
  b.add("1").add("6").add(peer.received[2][2]).add("1").add("20").add("1").add("0");
  peer.sendRaw(a.frame() + b.frame());  // one chunk, one batch
  ASSERT_TRUE(runUntil(io, [&] { return disconnects == 1; }));
  EXPECT_EQ(updates, 2);  // the batch finished over live tickers
  EXPECT_FALSE(ib.isConnected());
  EXPECT_TRUE(ib.wrapper.reqId2Ticker.empty());
}

TEST_F(Transport, OrdersFlowThroughTradeState) {
  connect();
  peer.onMessage = [](ScriptedPeer& p, const Fields& f) {
    if (f[0] == "3") p.send({"3", f[1], "Submitted", "0", "10", "0", "777", "0", "0", "3", "", "0"});
    if (f[0] == "4") p.send({"3", f[2], "Cancelled", "0", "10", "0", "777", "0", "0", "3", "", "0"});
  };
  Contract c = Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  std::vector<std::string> statuses;
  ib.orderStatusEvent += [&](Trade& t) { statuses.push_back(t.orderStatus.status); };
  auto trade = ib.placeOrder(c, LimitOrder("BUY", 10, 150));
  EXPECT_EQ(trade->order.orderId, 100);
  EXPECT_EQ(trade->orderStatus.status, OrderStatus::PendingSubmit);
  ASSERT_TRUE(runUntil(io, [&] { return trade->orderStatus.status == "Submitted"; }));
  ib.cancelOrder(trade->order);
  EXPECT_EQ(trade->orderStatus.status, OrderStatus::PendingCancel);
  ASSERT_TRUE(runUntil(io, [&] { return trade->isDone(); }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Submitted", "PendingCancel", "Cancelled"}));
  // A finished order cannot be modified, and nothing is sent for it.
  std::size_t sent = peer.received.size();
  EXPECT_THROW(ib.placeOrder(c, trade->order), std::logic_error);
  runUntil(io, [] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(peer.received.size(), sent);
  EXPECT_TRUE(ib.openTrades().empty());
}

}  // namespace
