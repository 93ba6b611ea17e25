// The trader's cancels the session keeps apart from the order records: what
// ends one (the broker's final status, its refusal of the cancel), what does
// not (any other message), and what a reconnect's replay does with one that
// was never answered: the same order (same ids, and the same permanent id or
// contract and side) is cancelled again, once per reconnect, unless the
// broker holds it PendingCancel; an order the broker no longer works, or
// another order under the same id, is never cancelled again. The cancels are
// kept in the data directory too, and judged after the next start's replay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/orders/pending_cancels.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "support/scratch.h"
#include "tools/ib_session.h"
#include "tws/ib.h"
#include "tws/wrapper.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

constexpr int kClient = 3;
constexpr int kPerm = 9001;
constexpr int kMsft = 272093;

// Order 8 as the broker replays it (or acknowledges it): by default client
// 3's MSFT buy of 10 at 20, working, with its permanent id.
struct Replay {
  int permId = kPerm;
  const char* status = "Submitted";
  int conId = kMsft;
  const char* action = "BUY";
  double quantity = 10;
  double price = 20;
  int clientId = kClient;
};

std::shared_ptr<tws::Trade> working(tws::IB& ib, const Replay& r = {}) {
  tws::Contract c = tws::Stock("MSFT", "SMART", "USD");
  c.conId = r.conId;
  tws::Order o;
  o.orderId = 8;
  o.clientId = r.clientId;
  o.permId = r.permId;
  o.action = r.action;
  o.orderType = "LMT";
  o.totalQuantity = r.quantity;
  o.lmtPrice = r.price;
  tws::OrderState st;
  st.status = r.status;
  ib.wrapper.openOrder(8, c, o, st);
  ib.wrapper.orderStatus(8, r.status, 0, r.quantity, 0, r.permId, 0, 0, r.clientId, "", 0);
  return ib.tradeFor(o);
}

// Order 8 as the session holds it before the broker acknowledged it: the
// record its placement made, with no permanent id.
std::shared_ptr<tws::Trade> unacknowledged(tws::IB& ib, int clientId = kClient) {
  auto t = std::make_shared<tws::Trade>();
  t->contract = tws::Stock("MSFT", "SMART", "USD");
  t->contract.conId = kMsft;
  t->order.orderId = 8;
  t->order.clientId = clientId;
  t->order.action = "BUY";
  t->order.orderType = "LMT";
  t->order.totalQuantity = 10;
  t->order.lmtPrice = 20;
  t->orderStatus.status = tws::OrderStatus::PendingSubmit;
  ib.wrapper.trades[ib.wrapper.orderKey(clientId, 8, 0)] = t;
  return t;
}

// The cancel as the client records it once sent.
void cancelled(app::PendingCancels& kept, const std::shared_ptr<tws::Trade>& t) {
  kept.asked({t});
  t->orderStatus.status = tws::OrderStatus::PendingCancel;
  t->log.push_back({{}, tws::OrderStatus::PendingCancel, "", 0});
}

// A broker client connected to an in-process fake gateway as client 3,
// so that a cancel sent again goes out (the gateway's answers are never
// read: each test replays what it needs through the client's wrapper).
struct Connected {
  Connected() {
    gw = std::make_unique<fakegw::Gateway>(
        velk::ioContext(),
        fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/test.json"));
    gw->start(0);
    testing_tws::connectClient(velk::ioContext(), ib, gw->port(), kClient, 0);
    ib.wrapper.cancelOrderEvent += [this](tws::Trade&) { ++sent; };
  }
  ~Connected() {
    ib.disconnect();
    testing_tws::settle(velk::ioContext(), std::chrono::milliseconds(5));
  }
  std::unique_ptr<fakegw::Gateway> gw;
  tws::IB ib{velk::ioContext()};
  int sent = 0;
};

size_t storedCount(const std::string& dir) { return velk::DiskCache(dir).size(); }

TEST(PendingCancels, OnlyTheBrokersEndOfTheOrderOrItsRefusalSettlesTheCancel) {
  const struct {
    const char* name;
    int code;              // an error on the order, or 0
    const char* status;    // else the broker's status
    bool pending;          // the cancel still kept after it
  } cases[] = {
      {"cancelled", 0, "Cancelled", false},
      {"filled", 0, "Filled", false},
      {"pending cancel", 0, "PendingCancel", true},
      {"refused 161", 161, nullptr, false},
      {"refused 10148", 10148, nullptr, false},
      {"a message the session has no word for", 10999, nullptr, true},
      {"a notice", 2109, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tws::IB ib(velk::ioContext());
    ib.wrapper.clientId = kClient;
    app::PendingCancels kept(ib);
    auto t = working(ib);
    cancelled(kept, t);
    ASSERT_TRUE(kept.pending(kClient, 8));
    if (c.code)
      ib.wrapper.error(8, c.code, "a message", "");
    else
      ib.wrapper.orderStatus(8, c.status, std::string(c.status) == "Filled" ? 10 : 0,
                             std::string(c.status) == "Filled" ? 0 : 10, 0, kPerm, 0, 0, kClient, "", 0);
    EXPECT_EQ(kept.pending(kClient, 8), c.pending);
    EXPECT_EQ(kept.pending(*t), c.pending);
  }
}

// The reconnect forgets the records; the replay decides. Nothing is sent
// for an order the broker holds ended, holds no more, or that is another
// order under the same id (another permanent id, contract or side), and
// the log gives both sides' figures.
TEST(PendingCancels, AReplayLetsGoOfACancelWhoseOrderTheBrokerNoLongerWorks) {
  const struct {
    const char* name;
    bool acknowledged;  // the record had the broker's permanent id when cancelled
    bool replayed;
    Replay replay;
    const char* logged;  // in the log, if anything
  } cases[] = {
      {"not replayed", true, false, {}, "works no such order"},
      {"another order under the same id", true, true, {.permId = kPerm + 1},
       "another order (permId 9002, contract 272093, BUY; the cancel was of permId 9001, contract 272093, BUY)"},
      {"filled while away", true, true, {.status = "Filled"}, "The broker ended the order (Filled)"},
      {"never acknowledged, replayed on another contract", false, true, {.conId = kMsft + 1},
       "another order (permId 9001, contract 272094, BUY; the cancel was of permId 0, contract 272093, BUY)"},
      {"never acknowledged, replayed on the other side", false, true, {.action = "SELL"},
       "another order (permId 9001, contract 272093, SELL; the cancel was of permId 0, contract 272093, BUY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected broker;
    app::PendingCancels kept(broker.ib);
    cancelled(kept, c.acknowledged ? working(broker.ib) : unacknowledged(broker.ib));
    velk::log::Capture log;
    broker.ib.wrapper.reset();
    if (c.replayed) working(broker.ib, c.replay);
    broker.sent = 0;
    kept.afterReplay();
    EXPECT_FALSE(kept.pending(kClient, 8));
    EXPECT_EQ(broker.sent, 0);
    EXPECT_NE(log.joined().find(c.logged), std::string::npos) << log.joined();
  }
}

// The broker's order under the same client id and order id, with the same
// permanent id or (never acknowledged) the same contract and side, is the
// order cancelled: the cancel goes out again once per reconnect, whatever
// the quantity and price, until the broker settles it. One the broker
// replays PendingCancel has read the cancel: none is sent, and it is kept
// until the broker ends the order.
TEST(PendingCancels, AReplayOfTheSameOrderSendsTheCancelAgainOncePerReconnect) {
  const struct {
    const char* name;
    bool acknowledged;
    Replay replay;
    int reconnects;
    int sent;
  } cases[] = {
      {"acknowledged: the same permanent id", true, {}, 1, 1},
      {"never acknowledged: the same contract and side", false, {}, 1, 1},
      {"never acknowledged, another quantity and price at the broker", false, {.quantity = 7, .price = 19.5}, 1, 1},
      {"two reconnects before the broker answers", false, {}, 2, 2},
      {"replayed PendingCancel", false, {.status = "PendingCancel"}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected broker;
    app::PendingCancels kept(broker.ib);
    cancelled(kept, c.acknowledged ? working(broker.ib) : unacknowledged(broker.ib));
    broker.sent = 0;
    for (int i = 0; i < c.reconnects; ++i) {
      broker.ib.wrapper.reset();
      working(broker.ib, c.replay);
      kept.afterReplay();
    }
    EXPECT_EQ(broker.sent, c.sent);
    EXPECT_TRUE(kept.pending(kClient, 8));
    // The broker ends the order: settled.
    broker.ib.wrapper.orderStatus(8, "Cancelled", 0, 10, 0, kPerm, 0, 0, kClient, "", 0);
    EXPECT_FALSE(kept.pending(kClient, 8));
  }
}

// A kept cancel outlives the service: the next start loads it before its
// first connection and judges it after the replay as after a reconnect.
// Another client's is kept and logged, never sent.
TEST(PendingCancels, ACancelKeptOnDiskIsJudgedAfterTheNextStartsReplay) {
  const struct {
    const char* name;
    int clientId;  // whose order was cancelled
    Replay replay;
    int sent;
    bool kept;  // still kept (and stored) after the replay
    const char* logged;
  } cases[] = {
      {"this client's, unread", kClient, {}, 1, true, "sending the cancel again"},
      {"this client's, another order under its id now", kClient, {.conId = kMsft + 1}, 0, false, "is another order"},
      {"another client's", 4, {.clientId = 4}, 0, true,
       "ERROR|The cancel of order 8 of client 4, asked at 2026-03-02T09:30:00-05:00, was never read by the broker; "
       "this service connects as client 3 and cannot send it: start it with `--client-id 4`, or cancel the order "
       "at the broker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvane::testing::ScopedTempDir scratch("cancels");
    const std::string dir = scratch.path + "/cancels-pending";
    {
      // 2026-03-02 14:30 UTC.
      velk::TestClock clock(velk::WallTime(std::chrono::seconds(1772461800)));
      tws::IB ib(velk::ioContext());
      app::PendingCancels before(ib);
      before.keepIn(dir, c.clientId);
      cancelled(before, unacknowledged(ib, c.clientId));
    }
    ASSERT_EQ(storedCount(dir), 1u);
    velk::log::Capture log;
    Connected broker;
    app::PendingCancels kept(broker.ib);
    kept.keepIn(dir, kClient);
    EXPECT_TRUE(kept.pending(c.clientId, 8)) << "loaded before the first connection";
    working(broker.ib, c.replay);
    kept.afterReplay();
    EXPECT_EQ(broker.sent, c.sent);
    EXPECT_EQ(kept.pending(c.clientId, 8), c.kept);
    EXPECT_EQ(storedCount(dir), c.kept ? 1u : 0u);
    EXPECT_NE(log.joined().find(c.logged), std::string::npos) << log.joined();
    if (c.sent) {
      // The broker ends the order: the entry goes.
      broker.ib.wrapper.orderStatus(8, "Cancelled", 0, 10, 0, kPerm, 0, 0, kClient, "", 0);
      EXPECT_EQ(storedCount(dir), 0u);
    }
  }
}

// One write per command holds every cancel it asked, each with the order's
// figures; a cancel that could not be sent at all is removed.
TEST(PendingCancels, TheStoreHoldsEachCancelAskedUntilItSettles) {
  korvane::testing::ScopedTempDir scratch("cancels");
  const std::string dir = scratch.path + "/cancels-pending";
  tws::IB ib(velk::ioContext());
  ib.wrapper.clientId = kClient;
  app::PendingCancels kept(ib);
  kept.keepIn(dir, kClient);
  auto acked = working(ib);
  tws::Order other;
  other.orderId = 9;
  other.clientId = kClient;
  other.action = "SELL";
  tws::Contract c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  tws::OrderState st;
  st.status = "Submitted";
  ib.wrapper.openOrder(9, c, other, st);
  auto second = ib.tradeFor(other);
  EXPECT_EQ(kept.asked({acked, second}).size(), 2u);
  {
    app::CancelStore store(dir);
    const auto stored = store.load();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].orderId, 8);
    EXPECT_EQ(stored[0].permId, kPerm);
    EXPECT_EQ(stored[0].conId, kMsft);
    EXPECT_EQ(stored[0].side, "BUY");
    EXPECT_EQ(stored[1].orderId, 9);
    EXPECT_EQ(stored[1].permId, 0);
    EXPECT_EQ(stored[1].conId, 265598);
    EXPECT_EQ(stored[1].side, "SELL");
  }
  kept.unsent({second});
  EXPECT_FALSE(kept.pending(kClient, 9));
  EXPECT_EQ(storedCount(dir), 1u);
  ib.wrapper.orderStatus(8, "Cancelled", 0, 10, 0, kPerm, 0, 0, kClient, "", 0);
  EXPECT_EQ(storedCount(dir), 0u);
}

// What cannot be read never stops the start: an entry is moved to the
// quarantine store beside it, a store that cannot be opened is moved aside
// whole, each logged at ERROR with where it went; the readable cancels load.
TEST(PendingCancels, WhatCannotBeReadIsMovedAsideAndTheStartGoesOn) {
  const struct {
    const char* name;
    bool wholeStore;  // the database file itself is damaged
    const char* logged;
  } cases[] = {
      {"an unreadable entry", false, "cancels-pending.quarantine)"},
      {"an entry that is no cancel", false, "not a kept cancel"},
      {"a store that cannot be opened", true, "moved to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvane::testing::ScopedTempDir scratch("cancels");
    const std::string dir = scratch.path + "/cancels-pending";
    {
      tws::IB ib(velk::ioContext());
      app::PendingCancels before(ib);
      before.keepIn(dir, kClient);
      cancelled(before, unacknowledged(ib));
    }
    if (c.wholeStore) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/cache.sqlite3", std::ios::binary) << std::string(4096, 'x');
    } else {
      velk::DiskCache disk(dir);
      if (std::string(c.name) == "an unreadable entry")
        disk.setRaw("\xff\xfe", "\xff");
      else
        disk.set(velk::Value("a key"), velk::Value("no cancel"));
    }
    velk::log::Capture log;
    tws::IB ib(velk::ioContext());
    app::PendingCancels kept(ib);
    kept.keepIn(dir, kClient);
    EXPECT_NE(log.joined().find("ERROR|"), std::string::npos) << log.joined();
    EXPECT_NE(log.joined().find(c.logged), std::string::npos) << log.joined();
    EXPECT_EQ(kept.pending(kClient, 8), !c.wholeStore) << "the readable cancel loads";
    EXPECT_EQ(storedCount(dir), c.wholeStore ? 0u : 1u);
    if (!c.wholeStore) EXPECT_EQ(storedCount(dir + ".quarantine"), 1u);
    // The store takes cancels again.
    kept.asked({working(ib, {.permId = kPerm + 5})});
    EXPECT_EQ(storedCount(dir), 1u);
  }
}

}  // namespace
