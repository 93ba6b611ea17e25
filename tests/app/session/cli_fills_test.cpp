// The session's order, execution, commission, account, error and news
// handlers against the fake gateway: fills and partial fills reach the order
// manager once each, also while executions reload and when a commission
// report comes before its execution.
#include <gtest/gtest.h>

#if __has_include("fake-gateway/gateway.h")
#include "fake-gateway/gateway.h"
#include "fake-gateway/messages.h"
#include "fake-gateway/scenario.h"
#define KORVANE_HAVE_FAKEGW 1
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/session/cli.h"
#include "session_fixture.h"
#include "tws/wire.h"
#include "velk/log.h"


namespace {

#ifdef KORVANE_HAVE_FAKEGW

// Answers every command the session runs at start-up with nothing.
class QuietRunner : public velk::CommandRunner {
 public:
  velk::Awaitable<velk::RunResult> runop(std::string, std::optional<std::string>, velk::OpState*) override {
    velk::RunResult r;
    r.status = velk::RunResult::Status::Ran;
    r.value = velk::Value(false);
    co_return r;
  }
};

constexpr int kReqExecutions = 7;  // the executions request's message id

tws::Contract msft() {
  auto c = tws::Stock("MSFT", "SMART", "USD");
  c.conId = 272093;
  c.localSymbol = "MSFT";
  return c;
}

tws::Contract aapl() {
  auto c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  c.localSymbol = "AAPL";
  return c;
}

class FillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KORVANE_ULVOX_URL");
    korvane::testing::LiveSessionOptions o;
    o.prepare = true;
    o.dataDirPrefix = "korvane-fills";
    live = std::make_unique<korvane::testing::LiveSession>([] { return std::make_unique<QuietRunner>(); }, o);
    gw = live->gateway.get();
    s = live->session.get();
  }
  void TearDown() override { live.reset(); }

  // Connects and waits until the start-up reload of executions is over.
  void connect() {
    live->connect();
    ASSERT_TRUE(pumpUntil([&] { return executionRequests() >= 1 && !s->loadingCommissions; }));
  }
  size_t executionRequests() const {
    size_t n = 0;
    for (auto& f : gw->received()) n += f.msgId == kReqExecutions;
    return n;
  }
  double heldQty(int conId) const {
    auto p = s->ordermgr->position(conId);
    return p ? p->qty().value : 0.0;
  }
  // An execution of a resting order as the broker would report it.
  fakegw::ExecutionRecord execution(const fakegw::OrderRecord& o, const std::string& execId, double shares,
                                    double cumQty, double price) {
    fakegw::ExecutionRecord rec;
    rec.contract = gw->scenario().instrument(o.contract.conId)->contract;
    auto& x = rec.exec;
    x.execId = execId;
    x.orderId = o.orderId;
    x.conId = o.contract.conId;
    x.time = "20240102 10:20:00 US/Eastern";
    x.account = "DU1234567";
    x.exchange = "NASDAQ";
    x.side = "BOT";
    x.shares = shares;
    x.price = price;
    x.permId = o.permId;
    x.clientId = o.clientId;
    x.cumQty = cumQty;
    x.avgPrice = price;
    x.commission = 1.0;
    return rec;
  }

  std::unique_ptr<korvane::testing::LiveSession> live;
  fakegw::Gateway* gw = nullptr;
  app::DEREVerizadUvo* s = nullptr;
};

TEST_F(FillsTest, AccountValuesAndNewsAfterConnecting) {
  velk::log::Capture cap(velk::log::TRACE);
  connect();
  ASSERT_TRUE(pumpUntil([&] { return s->summary.count("DailyPnL") && s->summary.count("AccountType"); }));
  EXPECT_EQ(s->summary.at("NetLiquidation"), velk::Value("100250.75"));
  EXPECT_EQ(s->summary.at("BuyingPower"), velk::Value("325003.00"));
  EXPECT_EQ(s->isSandbox, true);
  EXPECT_EQ(s->accountValue("NetLiquidation"), 100250.75);
  EXPECT_EQ(s->accountValue("BuyingPower4"), 325003.0);
  EXPECT_EQ(s->accountValue("BuyingPower2"), 162501.5);
  EXPECT_EQ(s->accountValue("DailyPnL"), 141.5);
  EXPECT_EQ(s->accountValue("RealizedPnL"), 12.25);
  EXPECT_DOUBLE_EQ(s->accountValue("TotalPnL%"),
                   12.25 / (100250.75 - 12.25) * 100 + 3926.0 / (100250.75 - 3926.0) * 100);
  ASSERT_TRUE(pumpUntil([&] { return countLines(cap, "WARNING|News Bulletin: Trading in XYZ is halted") == 1; }));
  EXPECT_EQ(countLines(cap, "INFO|Fetching full execution history..."), 1u);
  EXPECT_EQ(countLines(cap, "[Fetched execution history] Duration: "), 1u);
}

TEST_F(FillsTest, PartialFillsCountOnceEachAlsoAfterAReload) {
  velk::log::Capture cap(velk::log::TRACE);
  connect();
  s->connected = true;
  auto trade = s->ib->placeOrder(msft(), tws::MarketOrder("BUY", 100));
  ASSERT_TRUE(pumpUntil([&] { return heldQty(272093) == 100 && trade->isDone(); }));

  // Two parts (40 and 60 at the ask), each announced in the log.
  EXPECT_EQ(countLines(cap, "] Trade executed for MSFT"), 2u);
  EXPECT_EQ(countLines(cap, "commission: BOT 40.0 MSFT at $370.20 (total 40.0 of 100.0)"), 1u);
  EXPECT_EQ(countLines(cap, "commission: BOT 60.0 MSFT at $370.20 (total 100.0 of 100.0)"), 1u);
  auto p = s->ordermgr->position(272093);
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->trades[0].orderid, (orvalis::OrderId{3, trade->order.orderId}));
  EXPECT_DOUBLE_EQ(p->trades[0].price, 370.2);
  EXPECT_DOUBLE_EQ(p->total_commission(), 2.0);
  EXPECT_EQ(p->trades[0].execIds.size(), 2u);

  // The filled order signalled its contract; its executions fed the position record.
  auto& notice = s->fillers[trade->contract];
  EXPECT_TRUE(notice.event->isSet());
  EXPECT_EQ(notice.trade, trade);
  const auto* qc = s->iposition.at(272093)->qtycost.find(msft());
  ASSERT_TRUE(qc);
  EXPECT_DOUBLE_EQ(qc->first, 100);
  EXPECT_DOUBLE_EQ(qc->second, 370.2);

  // A reload sends the same executions and commissions again: nothing doubles.
  velk::runUntilComplete(s->loadExecutions());
  EXPECT_EQ(executionRequests(), 2u);
  EXPECT_EQ(heldQty(272093), 100);
  EXPECT_DOUBLE_EQ(s->ordermgr->position(272093)->total_commission(), 2.0);
  EXPECT_EQ(countLines(cap, "] Order " + std::to_string(trade->order.orderId) + " commission:"), 2u);
  EXPECT_FALSE(s->loadingCommissions);
}

// Live fills that arrive while the executions reload are recorded; the
// reload's answer repeats them and nothing is counted twice.
TEST_F(FillsTest, LiveFillsDuringAReloadAreKept) {
  connect();
  gw->delayReplies(kReqExecutions, std::chrono::milliseconds(300));
  auto load = s->task_create("load executions", velk::BGWork(s->loadExecutions()));
  ASSERT_TRUE(pumpUntil([&] { return s->loadingCommissions && executionRequests() == 2; }));

  auto trade = s->ib->placeOrder(msft(), tws::MarketOrder("BUY", 50));
  ASSERT_TRUE(pumpUntil([&] { return heldQty(272093) == 50; }));
  EXPECT_TRUE(s->loadingCommissions);  // the reload is still waiting

  ASSERT_TRUE(pumpUntil([&] { return !s->loadingCommissions; }));
  EXPECT_EQ(heldQty(272093), 50);
  EXPECT_EQ(s->ordermgr->position(272093)->trades[0].execIds.size(), 2u);
  EXPECT_DOUBLE_EQ(s->ordermgr->position(272093)->total_commission(), 2.0);
}

TEST_F(FillsTest, CommissionBeforeOrAfterItsExecution) {
  velk::log::Capture cap(velk::log::TRACE);
  connect();
  gw->holdFills(true);
  auto trade = s->ib->placeOrder(aapl(), tws::LimitOrder("BUY", 10, 189.52));
  int orderId = trade->order.orderId;
  ASSERT_TRUE(pumpUntil([&] { return trade->orderStatus.status == "Submitted" && trade->order.permId != 0; }))
      << trade->repr();
  const auto& o = gw->orders().at(orderId);

  // Commission first, then its execution.
  auto first = execution(o, "0000cafe.00000001.01.01", 4, 4, 189.52);
  gw->sendRaw(tws::encodeFrame(fakegw::commissionReportMsg(first.exec)) +
              tws::encodeFrame(fakegw::executionMsg(-1, first)));
  ASSERT_TRUE(pumpUntil([&] { return heldQty(265598) == 4; }));

  // Execution first, then its commission.
  auto second = execution(o, "0000cafe.00000002.01.01", 6, 10, 189.50);
  gw->sendRaw(tws::encodeFrame(fakegw::executionMsg(-1, second)));
  ASSERT_TRUE(pumpUntil([&] { return countLines(cap, "] Trade executed for AAPL") == 2; }));
  EXPECT_EQ(heldQty(265598), 4);
  gw->sendRaw(tws::encodeFrame(fakegw::commissionReportMsg(second.exec)));
  ASSERT_TRUE(pumpUntil([&] { return heldQty(265598) == 10; }));
  auto p = s->ordermgr->position(265598);
  EXPECT_DOUBLE_EQ(p->trades[0].price, (4 * 189.52 + 6 * 189.50) / 10);
  EXPECT_DOUBLE_EQ(p->total_commission(), 2.0);

  // An execution that only a reload answer carries is history.
  auto old = execution(o, "0000cafe.00000003.01.01", 5, 15, 189.0);
  gw->sendRaw(tws::encodeFrame(fakegw::commissionReportMsg(old.exec)) +
              tws::encodeFrame(fakegw::executionMsg(4242, old)));
  ASSERT_TRUE(pumpUntil([&] {
    return countLines(cap, "WARNING|Ignoring commission because bulk loading history: [ 3 :: BOT    5.00 of   15.00 "
                           ":: AAPL]") == 1;
  }));
  EXPECT_EQ(heldQty(265598), 10);
}

TEST_F(FillsTest, BrokerErrorsAndCancellations) {
  velk::log::Capture cap(velk::log::TRACE);
  connect();
  gw->holdFills(true);
  auto trade = s->ib->placeOrder(aapl(), tws::LimitOrder("BUY", 10, 100));
  ASSERT_TRUE(pumpUntil([&] { return trade->orderStatus.status == "Submitted"; }));
  s->ib->cancelOrder(trade->order);
  ASSERT_TRUE(pumpUntil([&] { return countLines(cap, "WARNING|Order canceled: Trade(") >= 1; }));
  ASSERT_TRUE(pumpUntil([&] {
    return countLines(cap, "ERROR|Order Error [orderId " + std::to_string(trade->order.orderId) +
                               "] [code 202]: Order Canceled - reason:") == 1;
  }));

  gw->sendError(-1, 2104, "Market data farm connection is OK:usfarm");
  gw->sendError(-1, 2104, "Market data farm connection is OK:usfarm");
  gw->sendError(-1, 1100, "Connectivity between IB and <b>Trader Workstation</b> has been lost.");
  gw->sendError(-1, 1100, "Connectivity between IB and <b>Trader Workstation</b> has been lost.");
  ASSERT_TRUE(pumpUntil([&] { return countLines(cap, "INFO|API Status [code 2104]: Market data farm") == 2; }));
  ASSERT_TRUE(pumpUntil([&] {
    return countLines(cap, "ERROR|API Error [code 1100]: Connectivity between IB and Trader Workstation has") == 1;
  }));
  velk::runUntilComplete(velk::sleep(0.05));
  EXPECT_EQ(countLines(cap, "[code 1100]"), 1u);  // the repeat is throttled
}

#endif

}  // namespace
