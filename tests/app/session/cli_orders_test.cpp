// Order status, executions, cancellations, commission reports and broker
// errors and news, handled by the session without a gateway: the records
// are built here as the broker client would deliver them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/session/cli.h"
#include "session_fixture.h"
#include "velk/log.h"

namespace fs = std::filesystem;

namespace {

// The conId matters most here: the session's position records and the order manager are both
// looked up by it, so tests that share 265598 or 272093 share a position.
tws::Contract stock(int conId, const std::string& sym) {
  auto c = tws::Stock(sym, "SMART", "USD");
  c.conId = conId;
  c.localSymbol = sym;
  return c;
}

// The fixed expiry and right must agree with the text in localSymbol. A strike of 190 gives "AAPL
// 240119C00190000"; the cast drops fractions and the padding fits three-digit strikes only, so
// pass whole strikes from 100 to 999.
tws::Contract option(int conId, double strike) {
  auto c = tws::Option("AAPL", "20240119", strike, "C", "SMART", "100", "USD");
  c.conId = conId;
  c.localSymbol = "AAPL  240119C00" + std::to_string(static_cast<int>(strike)) + "000";
  return c;
}

// Every leg has ratio 1, and the bag's own conId is left unset, so position records for a spread
// are reached through the conIds of its legs.
tws::Contract bag(std::vector<std::pair<int, std::string>> legs) {
  std::vector<tws::ComboLeg> cl;
  for (auto& [id, action] : legs) cl.push_back(tws::ComboLeg{id, 1, action, "SMART"});
  auto b = tws::Bag(cl);
  b.symbol = "AAPL";
  return b;
}

class OrdersTest : public ::testing::Test {
 protected:
  // The variable is removed before the session is constructed, so a value in the developer's shell
  // cannot change what the tests see. The scratch directory already exists by then, being a member
  // of the fixture.
  void SetUp() override {
    ::unsetenv("KORVANE_ULVOX_URL");
    app::SessionArgs a;
    a.accountId = "DU1234567";
    // Must equal the clientId that fill() writes, since recorded trades are expected under the
    // pair of client id and order id, such as {3, 5}.
    a.clientId = 3;
    s = std::make_unique<app::DEREVerizadUvo>(std::move(a));
  }
  void TearDown() override {
    s.reset();
  }

  // By default nothing remains, whatever the status, so a "Submitted" trade also has remaining 0
  // unless the caller says otherwise. The order id goes into both the order and its status.
  tws::Trade trade(const tws::Contract& c, int orderId, const std::string& status, double total = 100,
                   double remaining = 0) {
    tws::Trade t;
    t.contract = c;
    t.order.orderId = orderId;
    t.order.totalQuantity = total;
    t.orderStatus.orderId = orderId;
    t.orderStatus.status = status;
    t.orderStatus.remaining = remaining;
    // A complete fill is recognised only when the log has an entry, so without this line a
    // "Filled" trade would not signal its contract.
    t.log.push_back({{}, status, "", 0});
    return t;
  }
  // Shares are passed unsigned and the side carries the direction: "SLD" with 100 is recorded as
  // -100. The same execId goes into the execution and its commission report. The default realized
  // value of 0 makes the fill an opening one, and live = false marks it as history.
  tws::Fill fill(const tws::Contract& c, int orderId, const std::string& execId, const std::string& side,
                 double shares, double price, double cumQty, bool live = true, double commission = 1.0,
                 double realized = 0.0) {
    tws::Fill f;
    f.contract = c;
    f.execution.execId = execId;
    f.execution.orderId = orderId;
    f.execution.clientId = 3;
    f.execution.side = side;
    f.execution.shares = shares;
    f.execution.price = price;
    f.execution.cumQty = cumQty;
    f.execution.time = tws::Time(std::chrono::seconds(1704208500));
    f.commissionReport.execId = execId;
    f.commissionReport.commission = commission;
    f.commissionReport.realizedPNL = realized;
    f.live = live;
    return f;
  }
  // Passes the fill's own report as the third argument, so the report and the execution cannot
  // disagree in a test.
  void commission(tws::Trade& t, tws::Fill& f) { s->commissionHandler(t, f, f.commissionReport); }
  std::optional<orvalis::Position> position(int conId) { return s->ordermgr->position(conId); }

  // Order of declaration matters: dir is a reference into scratch, and the session, declared last,
  // is destroyed before the directory it writes to.
  ScratchDataDir scratch{"korvane-orders"};
  const fs::path& dir = scratch.path;
  std::unique_ptr<app::DEREVerizadUvo> s;
};

// ---- order status -------------------------------------------------------------------

// A status that arrives while the session is not marked connected (during a
// reconnect's start-up exchange) is taken as any other: a fill then still
// completes what waits on its contract.
TEST_F(OrdersTest, AFillWhileNotYetConnectedStillCompletes) {
  velk::log::Capture cap;
  ASSERT_FALSE(s->connected);
  auto t = trade(stock(265598, "AAPL"), 5, "Filled", 100, 0);
  s->updateOrder(t);
  EXPECT_EQ(countLines(cap, "Order update"), 1u);
  // Checked before the lookup below, because operator[] would add an entry for the contract if
  // updateOrder had not.
  ASSERT_FALSE(s->fillers.empty());
  EXPECT_TRUE(s->fillers[t.contract].event->isSet());
}

// The first case meets all three conditions: last status "Filled", nothing remaining, and a log
// that is not empty. Each other case breaks exactly one of them and must not signal.
TEST_F(OrdersTest, OnlyACompleteFillSignalsItsContract) {
  struct Case {
    std::string lastStatus;
    double remaining;
    bool emptyLog;
    bool completes;
  } cases[] = {
      {"Filled", 0, false, true},
      {"Filled", 40, false, false},
      {"Submitted", 0, false, false},
      {"Filled", 0, true, false},
  };
  s->connected = true;
  for (auto& c : cases) {
    // Nothing waits on the event here, so the first case leaves it set; without clearing, the
    // later cases would find it still signalled.
    s->fillers.clear();
    velk::log::Capture cap;
    auto t = trade(stock(265598, "AAPL"), 5, c.lastStatus, 100, c.remaining);
    if (c.emptyLog) t.log.clear();
    s->updateOrder(t);
    // The line is expected for the empty log too, so the status shown comes from orderStatus and
    // not from the last log entry.
    EXPECT_EQ(countLines(cap, "WARNING|[5 :: " + c.lastStatus + " :: AAPL] Order update: Trade("), 1u);
    bool signalled = !s->fillers.empty() && s->fillers[t.contract].event->isSet();
    EXPECT_EQ(signalled, c.completes) << c.lastStatus << " " << c.remaining;
    if (c.completes) {
      EXPECT_EQ(s->fillers[t.contract].trade->orderStatus.orderId, 5);
    }
  }
}

TEST_F(OrdersTest, CompletionWakesTheWaiterAndRearms) {
  s->connected = true;
  auto c = stock(265598, "AAPL");
  // Creates the entry before any order update. The waiter holds a pointer to it, so updateOrder
  // has to find this same entry through an equal contract rather than replace it.
  auto& notice = s->fillers[c];
  bool woke = false;
  // The lambda captures nothing and takes pointers as arguments: a coroutine copies its parameters
  // into its frame, while captures would live in the lambda object and be lost with it.
  auto waiter = [](app::CompleteTradeNotification* n, bool* woke) -> velk::Awaitable<void> {
    auto done = n->orderComplete();
    co_await std::move(done);
    *woke = true;
  };
  auto task = velk::spawn("waiter", waiter(&notice, &woke));
  // Runs the loop long enough for the waiter to reach its co_await; the check that follows shows
  // it is really suspended before the fill arrives.
  velk::runUntilComplete(velk::sleep(0.001));
  EXPECT_FALSE(woke);
  auto t = trade(c, 5, "Filled");
  s->updateOrder(t);
  // The update only sets the event. The waiter resumes when the loop runs again.
  velk::runUntilComplete(velk::sleep(0.001));
  EXPECT_TRUE(woke);
  EXPECT_FALSE(notice.event->isSet());  // the waiter cleared it for the next order
}

TEST_F(OrdersTest, CancelIsLogged) {
  velk::log::Capture cap;
  auto t = trade(stock(265598, "AAPL"), 5, "Cancelled");
  s->cancelHandler(t);
  EXPECT_EQ(countLines(cap, "WARNING|Order canceled: Trade(contract=Stock("), 1u);
}

// ---- executions -----------------------------------------------------------------------

TEST_F(OrdersTest, ExecutionsRegisterPositionRecords) {
  velk::log::Capture cap;
  auto existing = std::make_shared<app::IPosition>(app::IPosition{option(101, 190)});
  s->iposition[101] = existing;
  auto b = bag({{101, "BUY"}, {102, "SELL"}, {103, "SELL"}});
  auto t = trade(b, 8, "Submitted");
  auto f = fill(b, 8, "bag.1", "BOT", 1, 1.5, 1);
  s->orderExecuteHandler(t, f);
  EXPECT_EQ(countLines(cap, "WARNING|[8 :: Submitted] Trade executed for BUY 1 101 SELL 1 102 SELL 1 103"), 1u);
  // A leg that already has a record keeps it, by pointer. The legs without one, 102 and 103, share
  // a single new record built from the bag.
  EXPECT_EQ(s->iposition.at(101), existing);
  ASSERT_TRUE(s->iposition.count(102) && s->iposition.count(103));
  EXPECT_EQ(s->iposition.at(102), s->iposition.at(103));
  EXPECT_TRUE(s->iposition.at(102)->contract.isBag());

  auto st = stock(265598, "AAPL");
  auto t1 = trade(st, 9, "Submitted");
  auto f1 = fill(st, 9, "s.1", "BOT", 40, 10, 40);
  s->orderExecuteHandler(t1, f1);
  auto first = s->iposition.at(265598);
  auto f2 = fill(st, 9, "s.2", "BOT", 60, 11, 100);
  s->orderExecuteHandler(t1, f2);
  // The same pointer after a second partial fill: replacing the record would lose the quantity and
  // cost gathered so far.
  EXPECT_EQ(s->iposition.at(265598), first);
}

// Executions feed the position record: per leg the signed running quantity
// and the cost per unit (with the multiplier), so quantity × cost is money.
TEST_F(OrdersTest, ExecutionsUpdateTheRunningQuantityAndCost) {
  auto st = stock(265598, "AAPL");
  auto t = trade(st, 9, "Submitted");
  struct Step {
    std::string side;
    double shares, price;
    // A sale takes its proceeds off the money total instead of leaving the average alone. After
    // two buys, (40 × 10 + 60 × 11) / 100 = 10.6; selling 30 at 12 leaves (1060 - 360) / 70 =
    // 10.0.
    double qty, cost;
  } steps[] = {
      {"BOT", 40, 10, 40, 10},
      {"BOT", 60, 11, 100, 10.6},
      {"SLD", 30, 12, 70, 10.0},
  };
  int n = 0;
  for (auto& step : steps) {
    // cumQty is passed as 0 throughout, so the running quantity can only come from the shares and
    // side of each execution.
    auto f = fill(st, 9, "s." + std::to_string(++n), step.side, step.shares, step.price, 0);
    s->orderExecuteHandler(t, f);
    const auto* qc = s->iposition.at(265598)->qtycost.find(st);
    ASSERT_TRUE(qc);
    EXPECT_DOUBLE_EQ(qc->first, step.qty);
    EXPECT_DOUBLE_EQ(qc->second, step.cost);
  }
  EXPECT_EQ(s->iposition.at(265598)->updates[st], 3);

  // A spread: both legs report, the record's figures become safe.
  auto b = bag({{201, "BUY"}, {202, "SELL"}});
  auto bt = trade(b, 10, "Submitted", 2);
  auto legA = option(201, 190), legB = option(202, 195);
  auto fa = fill(legA, 10, "b.1", "BOT", 2, 2.5, 2);
  auto fb = fill(legB, 10, "b.2", "SLD", 2, 0.9, 2);
  auto fbag = fill(b, 10, "b.0", "BOT", 2, 1.6, 2);
  // The bag's fill goes first and registers one record for both legs, which the leg fills then
  // update. It does not count as a leg itself: after the bag and one leg the figures are still not
  // safe.
  s->orderExecuteHandler(bt, fbag);
  s->orderExecuteHandler(bt, fa);
  EXPECT_FALSE(s->iposition.at(201)->dataIsSafe());
  s->orderExecuteHandler(bt, fb);
  auto& pos = *s->iposition.at(201);
  EXPECT_TRUE(pos.dataIsSafe());
  // The sold leg's price is subtracted, giving 1.6, the price of the bag's own fill. The quantity
  // is 2 spreads, not the 4 contracts traded or a net of zero.
  EXPECT_DOUBLE_EQ(*pos.averageCost(), 2.5 - 0.9);
  EXPECT_DOUBLE_EQ(*pos.totalQty(), 2);
}

// ---- commission reports ------------------------------------------------------------------

TEST_F(OrdersTest, CommissionLogsAndRecordsTheFill) {
  velk::log::Capture cap;
  auto st = stock(265598, "AAPL");
  auto t = trade(st, 5, "Filled");
  auto f = fill(st, 5, "e.1", "SLD", 100, 189.5, 100, true, 1.0, 1234.5);
  commission(t, f);
  // The figure for each share is commission over shares: 1.00 / 100 = 0.01 here, and 1.00 / 10 =
  // 0.10 for the second fill below.
  EXPECT_EQ(countLines(cap, "WARNING|[5 :: Filled :: AAPL] Order 5 commission: SLD 100.0 AAPL at $189.50 "
                            "(total 100.0 of 100.0) (commission $1.00 ($0.01 each)) (pnl 1,234.50)"),
            1u);
  auto p = position(265598);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->trades.size(), 1u);
  const auto& tr = p->trades[0];
  EXPECT_EQ(tr.orderid, (orvalis::OrderId{3, 5}));
  EXPECT_EQ(tr.qty, -100);
  EXPECT_EQ(tr.price, 189.5);
  EXPECT_EQ(tr.commission, 1.0);
  EXPECT_EQ(tr.timestamp.utc.time_since_epoch(), std::chrono::seconds(1704208500));
  EXPECT_TRUE(s->tasks->list().empty());  // no speech service: nothing spoken

  // The session's order manager keeps it on disk for the next run.
  EXPECT_TRUE(fs::is_directory(dir / "positions-Executed-Positions"));
  // A second manager opened under the same name reads the position while the session is still
  // alive, so the trade must be on disk once the commission handler returns, not just at shutdown.
  EXPECT_EQ(orvalis::OrderMgr("Executed Positions").position(265598)->qty(), -100);

  auto t2 = trade(stock(272093, "MSFT"), 6, "Filled");
  auto f2 = fill(t2.contract, 6, "e.2", "BOT", 10, 370.2, 10);
  commission(t2, f2);
  EXPECT_EQ(position(272093)->qty(), 10);
  EXPECT_EQ(countLines(cap, "(total 10.0 of 100.0) (commission $1.00 ($0.10 each))"), 1u);
}

TEST_F(OrdersTest, AnnouncementTexts) {
  // With a url set, each commission report starts a task named after the text to be spoken. The
  // names are read before the loop runs, so no speech service has to answer.
  s->speak->url = "http://127.0.0.1:1";
  auto st = stock(265598, "AAPL");
  auto closing = trade(st, 5, "Filled");
  auto f = fill(st, 5, "e.1", "SLD", 100, 189.5, 100, true, 1.0, 1234.5);
  commission(closing, f);
  auto opening = trade(st, 6, "Submitted", 100);
  auto g = fill(st, 6, "e.2", "BOT", 40, 189.5, 40, true, 1.25, 0.0);
  commission(opening, g);
  auto loss = trade(st, 7, "Filled", 10);
  auto h = fill(st, 7, "e.3", "SLD", 10, 180, 10, true, 1.0, -80.0);
  commission(loss, h);
  std::vector<std::string> names;
  for (auto& task : s->tasks->list()) names.push_back(task->name);
  // The realized value picks the wording: 1234.5 is a closing profit, 0.0 an opening fill that
  // mentions its commission instead, and -80.0 a closing loss that keeps its minus sign.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "CLOSED: Filled FOR AAPL (sold 100 (for 100 of 100)) (profit $1,234.5)",
                       "OPENED: Submitted FOR AAPL (bought 40 (for 40 of 100)) (commission $1.25)",
                       "CLOSED: Filled FOR AAPL (sold 10 (for 10 of 10)) (loss $-80.0)",
                   }));
  // Stopping only asks the tasks to end; the short run of the loop lets them finish before the
  // session is torn down.
  for (auto& task : s->tasks->list()) task->stop();
  velk::runUntilComplete(velk::sleep(0.01));
}

// A report that carries the broker's "unset" marker as its realized value
// is an opening fill: no profit of 1.8e308, no pnl suffix.
TEST_F(OrdersTest, UnsetRealizedValueIsAnOpeningFill) {
  s->speak->url = "http://127.0.0.1:1";
  velk::log::Capture cap;
  auto st = stock(265598, "AAPL");
  auto t = trade(st, 6, "Submitted", 100);
  auto f = fill(st, 6, "u.1", "BOT", 40, 189.5, 40, true, 1.25, tws::UNSET_DOUBLE);
  commission(t, f);
  std::vector<std::string> names;
  for (auto& task : s->tasks->list()) names.push_back(task->name);
  EXPECT_EQ(names, (std::vector<std::string>{"OPENED: Submitted FOR AAPL (bought 40 (for 40 of 100)) (commission $1.25)"}));
  EXPECT_EQ(countLines(cap, "(pnl "), 0u);
  EXPECT_EQ(countLines(cap, "] Order 6 commission: BOT"), 1u);
  for (auto& task : s->tasks->list()) task->stop();
  velk::runUntilComplete(velk::sleep(0.01));
}

// Partial fills of one order all count: quantity, price and commission.
TEST_F(OrdersTest, PartialFillsOfOneOrderAllCount) {
  velk::log::Capture cap;
  auto c = stock(272093, "MSFT");
  auto t = trade(c, 7, "Submitted", 100, 60);
  auto f1 = fill(c, 7, "p.1", "BOT", 40, 370.0, 40, true, 1.0);
  commission(t, f1);
  t.orderStatus.status = "Filled";
  auto f2 = fill(c, 7, "p.2", "BOT", 60, 371.0, 100, true, 1.5);
  commission(t, f2);
  EXPECT_EQ(countLines(cap, "] Order 7 commission: BOT"), 2u);
  auto p = position(272093);
  ASSERT_TRUE(p);
  // Both executions merge into one trade because they share an order id. Its price is weighted by
  // shares, (14800 + 22260) / 100 = 370.6, and the commissions add up to 2.5.
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->qty(), 100);
  EXPECT_DOUBLE_EQ(p->trades[0].price, (40 * 370.0 + 60 * 371.0) / 100);
  EXPECT_DOUBLE_EQ(p->total_commission(), 2.5);
}

// The decision is per execution: a live fill counts even while a reload runs,
// a reloaded one never, and a re-sent commission of a live fill counts once.
TEST_F(OrdersTest, LiveOrHistoryDecidesPerFill) {
  velk::log::Capture cap;
  auto c = stock(265598, "AAPL");
  auto t = trade(c, 5, "Filled");

  // The flag is on for the live fill, which counts, and off again for the second history fill,
  // which does not: the fill's own live mark decides.
  s->loadingCommissions = true;
  auto live = fill(c, 5, "l.1", "BOT", 100, 150, 100, true);
  commission(t, live);
  EXPECT_EQ(position(265598)->qty(), 100);

  auto history = fill(c, 4, "h.1", "BOT", 50, 140, 50, false);
  auto ht = trade(c, 4, "Filled", 50);
  commission(ht, history);
  s->loadingCommissions = false;
  auto historyLater = fill(c, 3, "h.2", "BOT", 20, 140, 20, false);
  auto ht2 = trade(c, 3, "Filled", 20);
  commission(ht2, historyLater);
  // The 3 in the brackets matches the client id, not the order: the fill of 50 belongs to order 4.
  EXPECT_EQ(countLines(cap, "WARNING|Ignoring commission because bulk loading history: [ 3 :: BOT   50.00 of   "
                            "50.00 :: AAPL]"),
            1u);
  EXPECT_EQ(countLines(cap, "Ignoring commission because bulk loading history"), 2u);

  // The same execution id as before, so neither the quantity nor the log changes.
  commission(t, live);  // the reload sends it again
  EXPECT_EQ(position(265598)->qty(), 100);
  EXPECT_EQ(position(265598)->trades.size(), 1u);
  EXPECT_EQ(countLines(cap, "] Order 5 commission:"), 1u);
}

TEST_F(OrdersTest, AccountStatusUpdateCategories) {
  app::FillReport r{5, 265598, "AAPL", "BOT", 10, 100, 0, 1, tws::Time{}};
  s->updateAgentAccountStatus("position", r);
  // The "position" category leaves the order manager empty; the same report sent as "commission"
  // is recorded.
  EXPECT_EQ(s->ordermgr->size(), 0u);
  s->updateAgentAccountStatus("commission", r);
  EXPECT_EQ(position(265598)->qty(), 10);
  r.side = "XXX";
  // A new order id keeps the bad reports apart from order 5. An unknown side and a negative price
  // must both throw before anything is stored, so the quantity stays at 10.
  r.orderId = 6;
  EXPECT_ANY_THROW(s->updateAgentAccountStatus("commission", r));
  r.side = "BOT";
  r.price = -1;
  EXPECT_ANY_THROW(s->updateAgentAccountStatus("commission", r));
  EXPECT_EQ(position(265598)->qty(), 10);
}

// ---- broker errors and news ---------------------------------------------------------------

TEST_F(OrdersTest, ErrorLines) {
  // The code and the request id choose the form together. Code 200 is an order error for id 4 but
  // an API error for -1 and 0, while code 321 is an API error even with id 12. Tags are removed,
  // and a run of line breaks and spaces shrinks to one line break.
  struct Case {
    int reqId, code;
    std::string text;
    bool withContract;
    std::string line;
  } cases[] = {
      {7, 2104, "Market data farm connection is OK:usfarm", false,
       "INFO|API Status [code 2104]: Market data farm connection is OK:usfarm"},
      {12, 201, "Order rejected - reason:<br>\n\n   margin", false,
       "ERROR|Order Error [orderId 12] [code 201]: Order rejected - reason:\nmargin"},
      {12, 321, "Error validating request", false, "ERROR|API Error [code 321]: Error validating request"},
      {12, 366, "No historical data query found", false, "ERROR|API Error [code 366]: "},
      {-1, 200, "No security definition", false, "ERROR|API Error [code 200]: No security definition"},
      {0, 200, "No security definition", false, "ERROR|API Error [code 200]: No security definition"},
      {4, 200, "<b>No</b> security", true,
       "ERROR|Order Error [orderId 4] [code 200]: No security for Stock(conId=265598, symbol='AAPL'"},
  };
  auto c = stock(265598, "AAPL");
  for (auto& k : cases) {
    // The -1 and 0 cases share code and text, so a remembered message could otherwise hold back
    // the second.
    s->duplicateMessageHandler->clear();
    velk::log::Capture cap;
    s->errorHandler(k.reqId, k.code, k.text, k.withContract ? &c : nullptr);
    ASSERT_EQ(cap.texts().size(), 1u) << k.line;
    // Compares the start of the line only, so the case for code 366 checks the prefix and not the
    // message after it.
    EXPECT_EQ(cap.texts()[0].rfind(k.line, 0), 0u) << cap.texts()[0];
  }
}

TEST_F(OrdersTest, RepeatedErrorsAreThrottled) {
  double now = 1'000'000;
  // The clock reads the local variable by reference, so the test moves time by assigning to it;
  // the window is 30 seconds.
  s->duplicateMessageHandler =
      std::make_unique<app::DuplicateMessageHandler>(30.0, std::nullopt, [&now] { return now; });
  velk::log::Capture cap;
  for (int i = 0; i < 10; ++i, now += 0.5) s->errorHandler(3, 201, "rejected", nullptr);
  EXPECT_EQ(cap.texts().size(), 1u);
  for (int i = 0; i < 3; ++i) s->errorHandler(7, 2104, "farm OK", nullptr);  // notices are never throttled
  EXPECT_EQ(countLines(cap, "API Status [code 2104]"), 3u);
  now = 1'000'040;
  s->errorHandler(3, 201, "rejected", nullptr);
  // The count covers every occurrence, printed or not: ten from the loop plus this one make 11.
  EXPECT_EQ(countLines(cap, "ERROR|Order Error [orderId 3] [code 201]: rejected (repeated 11 times since "), 1u);
  now = 1'000'200;
  s->errorHandler(3, 201, "rejected", nullptr);
  // The previous line started the count afresh, so a single error after a long quiet spell is
  // printed without a suffix.
  EXPECT_EQ(cap.texts().back(), "ERROR|Order Error [orderId 3] [code 201]: rejected\n");
}

TEST_F(OrdersTest, NewsLines) {
  velk::log::Capture cap;
  tws::NewsBulletin b{11, 1, "<p>Trading in <b>XYZ</b> is halted</p>\n\n  <p>until further notice</p>", "NYSE"};
  s->newsBHandler(b);
  tws::NewsTick n{1704206700000, "BRFG", "BRFG$1c2d3e4f", "Apple slips", "A:800015"};
  s->newsTHandler(n);
  // The bulletin spans two lines of text but is logged as one message, so two messages are
  // expected in all.
  ASSERT_EQ(cap.texts().size(), 2u);
  EXPECT_EQ(cap.texts()[0], "WARNING|News Bulletin: Trading in XYZ is halted\nuntil further notice\n");
  EXPECT_EQ(cap.texts()[1],
            "WARNING|News Tick: NewsTick(timeStamp=1704206700000, providerCode='BRFG', articleId='BRFG$1c2d3e4f', "
            "headline='Apple slips', extraData='A:800015')\n");
}

}  // namespace
