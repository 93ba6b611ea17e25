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

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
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
  // The whole start-up, its waits bounded by the broker client's own
  // (real-time) limits: a virtual limit would pass while the socket connects.
  void connectOnTheTestClock() { velk::runUntilComplete(s->prepare()); }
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

// When the broker sends each executions request in (the gateway's clock).
struct AskedTimes {
  explicit AskedTimes(fakegw::Gateway& gw) {
    gw.setLog([this](const std::string& line) {
      if (line == "withholding the reply to request " + std::to_string(kReqExecutions))
        at.push_back(velk::monoSeconds());
    });
  }
  std::vector<double> at;
};

// A reload the broker does not answer is asked again while the connection
// lasts: after the first try's 7 s, pauses of 7, 15, 30 and 60 s, then 60 s
// again, each try waiting 7 s. The tries are no load that a walk after a
// later drop waits for; the first one answered ends them.
TEST_F(FillsTest, AnUnansweredReloadIsAskedAgainUntilTheBrokerAnswers) {
  velk::log::Capture cap(velk::log::TRACE);
  velk::TestClock clock;
  AskedTimes asked(*gw);
  gw->withholdReplies(kReqExecutions);
  connectOnTheTestClock();
  ASSERT_TRUE(pumpUntil([&] { return asked.at.size() == 7; }, 30, 0.5)) << asked.at.size();
  const double offsets[] = {0, 14, 36, 73, 140, 207, 274};
  for (size_t i = 0; i < asked.at.size(); ++i)
    EXPECT_NEAR(asked.at[i] - asked.at[0], offsets[i], 0.3) << "try " << i + 1;
  EXPECT_EQ(s->executionLoadsStarted, 1);
  EXPECT_TRUE(s->ib->fills().empty());

  // The next try brings the history the scenario holds.
  gw->withholdReplies(kReqExecutions, false);
  ASSERT_TRUE(pumpUntil([&] { return s->ib->fills().size() == 1; }, 30, 0.5));
  EXPECT_NEAR(velk::monoSeconds() - asked.at[0], 274 + 7 + 60, 0.6);
  const size_t sent = executionRequests();
  for (int i = 0; i < 300; ++i) velk::runUntilComplete(velk::sleep(1));
  EXPECT_EQ(executionRequests(), sent);
  EXPECT_EQ(countLines(cap, "WARNING|Asking the broker again for the executions"), 7u);
  EXPECT_EQ(countLines(cap, "The executions are complete again"), 1u);
  EXPECT_EQ(s->executionLoadsStarted, 1);
  EXPECT_FALSE(s->loadingCommissions);
}

// The tries belong to their connection: a drop ends them and the
// reconnect's reload keeps its own schedule; a late answer to a try that
// gave up ends them too.
TEST_F(FillsTest, ADropOrALateAnswerEndsTheTries) {
  velk::TestClock clock;
  AskedTimes asked(*gw);
  gw->withholdReplies(kReqExecutions);
  connectOnTheTestClock();
  ASSERT_TRUE(pumpUntil([&] { return asked.at.size() == 2; }, 30, 0.5));
  // In the 15 s pause after the second try: the third would come at 36 s.
  for (int i = 0; i < 11; ++i) velk::runUntilComplete(velk::sleep(1));
  const double dropped = velk::monoSeconds();
  gw->dropConnections();
  // The reconnect on the clock as it stands: its socket takes real time.
  ASSERT_TRUE(korvane::testing::pumpFrozen([&] { return asked.at.size() == 3; })) << asked.at.size();
  EXPECT_EQ(asked.at[2], dropped);
  ASSERT_TRUE(pumpUntil([&] { return asked.at.size() == 4; }, 30, 0.25)) << asked.at.size();
  EXPECT_NEAR(asked.at[3] - asked.at[2], 14, 0.3);
  EXPECT_EQ(s->executionLoadsStarted, 2);
  const auto& got = gw->received();
  std::vector<const fakegw::ReceivedFrame*> reqs;
  for (const auto& f : got)
    if (f.msgId == kReqExecutions) reqs.push_back(&f);
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_NE(reqs[1]->connection, reqs[2]->connection);
  EXPECT_EQ(reqs[2]->connection, reqs[3]->connection);

  // The end of the reconnect's first try, long after it gave up.
  gw->sendRaw(tws::encodeFrame(fakegw::executionEndMsg(std::stoi(reqs[2]->fields.at(2)))));
  for (int i = 0; i < 300; ++i) velk::runUntilComplete(velk::sleep(1));
  EXPECT_EQ(asked.at.size(), 4u);
  EXPECT_EQ(s->executionLoadsStarted, 2);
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

  // An execution of this session's order that only a reload answer carries
  // (made while the connection was down) counts, commission first or not,
  // and once: a later reload that carries it again changes nothing.
  auto missed = execution(o, "0000cafe.00000003.01.01", 5, 15, 189.0);
  const std::string reloaded = tws::encodeFrame(fakegw::commissionReportMsg(missed.exec)) +
                               tws::encodeFrame(fakegw::executionMsg(4242, missed));
  gw->sendRaw(reloaded);
  ASSERT_TRUE(pumpUntil([&] { return heldQty(265598) == 15; }));
  gw->sendRaw(reloaded);
  ASSERT_TRUE(pumpUntil([&] { return countLines(cap, "Commission of execution 0000cafe.00000003.01.01 already recorded") == 1; }));
  EXPECT_EQ(heldQty(265598), 15);
  EXPECT_EQ(countLines(cap, "Ignoring commission because bulk loading history"), 0u);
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

// Size of a log line with each run of digits counted as one character and
// the counts it tells left out: a count or a price that gains a digit, or a
// notice's count, is not growth.
size_t shapeSize(const std::string& line) {
  static const std::regex counts(R"(, count=\d+, lastTime=datetime\.datetime\([^)]*\)| \(repeated \d+ times\))");
  const std::string bare = std::regex_replace(line, counts, "");
  size_t n = 0;
  for (size_t i = 0; i < bare.size(); ++i)
    n += !(std::isdigit(static_cast<unsigned char>(bare[i])) && i && std::isdigit(static_cast<unsigned char>(bare[i - 1])));
  return n;
}

// A flood of messages on one working order through the broker, as the app
// log and the broker client's log write it: notices the broker sends again
// and again, two notices taking turns, a status between two runs of one
// notice, notices on an order whose cancel is pending, a code the session
// has no word for (10999) again and again, a walk's many price steps. Each
// line prints the last entry and the count of the earlier ones, so the
// 200th line of a kind is no longer than the first but for its counts;
// each (code, text) is told once and then counted, whatever comes between;
// the broker's status is written. A notice identical to the last entry
// adds to its count.
// Steps: A and B two notices, X the code 10999, S the order's status again,
// C a cancel the broker does not answer, M a change of its limit; "AB*100"
// is A, B a hundred times over.
TEST_F(FillsTest, AFloodOfMessagesOnAnOrderKeepsEveryLogLineItsSize) {
  const struct {
    const char* steps;
    size_t updates;       // "Order update" lines after the order works
    size_t notices;       // "IBKR API validation warning" lines
    size_t modifies;      // "placeOrder: Modify order" lines
    size_t other;         // lines of a pending cancel's notices and "Refused change of order" lines
    size_t entries;       // the record's log entries added
    const char* lastHas;  // what the last "Order update" line says
  } cases[] = {
      {"A*200", 1, 1, 0, 0, 1, "errorCode=2109)] (2 earlier entries)"},
      {"AB*100", 2, 2, 0, 0, 200, "errorCode=10349)] (3 earlier entries)"},
      {"A*100 S A*100", 2, 1, 0, 0, 3, "status='Submitted')] (3 earlier entries)"},
      {"A*100 S", 2, 1, 0, 0, 2, "status='Submitted')] (3 earlier entries)"},
      {"C AB*100", 1, 0, 0, 2, 1, "status='PendingCancel')] (2 earlier entries)"},
      {"X*200 A", 1, 1, 0, 1, 2, "errorCode=2109)] (3 earlier entries)"},
      {"M*100", 100, 0, 100, 0, 200, "message='Modified')] (201 earlier entries)"},
  };
  const std::string a = "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based on the "
                        "order type and destination. PlaceOrder is now processed.";
  const std::string b = "Order TIF was set to DAY based on order preset.";
  connect();
  gw->holdFills(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    auto trade = s->ib->placeOrder(aapl(), tws::LimitOrder("BUY", 10, 100));
    const int id = trade->order.orderId;
    ASSERT_TRUE(pumpUntil([&] { return trade->orderStatus.status == "Submitted"; }));
    velk::log::Capture cap(velk::log::INFO);
    const size_t before = trade->log.size();
    size_t entries = before;  // what the log holds once the last status or change is read
    int errors = 0, errorsRead = 0;  // the broker's errors on the order: sent, read by the client
    const int errorId = s->ib->errorEvent.connect(
        [&](int reqId, int, const std::string&, const tws::Contract*) { errorsRead += reqId == id; });
    double limit = 100;
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
      const size_t star = step.find('*');
      const int times = star == std::string::npos ? 1 : std::stoi(step.substr(star + 1));
      for (int k = 0; k < times; ++k)
        for (char what : step.substr(0, star)) {
          const size_t had = trade->log.size();
          if (what == 'S') {
            gw->sendRaw(tws::encodeFrame(fakegw::orderStatusMsg(gw->orders().at(3, id))));
            entries = had + 1;
          } else if (what == 'C') {
            gw->withholdReplies(tws::out::CANCEL_ORDER);
            s->ib->cancelOrder(trade->order);
          } else if (what == 'M') {
            tws::Order changed = trade->order;
            changed.lmtPrice = limit -= 0.01;
            s->ib->placeOrder(trade->contract, changed);
            entries = had + 2;  // the change sent, then the broker's word
          } else {
            gw->sendError(id, what == 'A' ? 2109 : what == 'B' ? 10349 : 10999,
                          what == 'A' ? a : what == 'B' ? b : "A message on the order the session has no word for.");
            ++errors;
          }
          // One message at a time, as the broker's come.
          ASSERT_TRUE(pumpUntil([&] { return errorsRead == errors && ((what != 'S' && what != 'M') || trade->log.size() == entries); },
                                10, 0.0002))
              << what << " " << k;
        }
    }
    s->ib->errorEvent.disconnect(errorId);
    EXPECT_EQ(trade->log.size() - before, c.entries);
    std::vector<std::string> updates, notices, modifies, other;
    for (const auto& text : cap.texts()) {
      if (text.find("] Order update: Trade(") != std::string::npos) updates.push_back(text);
      if (text.find("IBKR API validation warning: Trade(") != std::string::npos) notices.push_back(text);
      if (text.find("placeOrder: Modify order Trade(") != std::string::npos) modifies.push_back(text);
      if (text.find(" is pending: the order stays ") != std::string::npos ||
          text.find("|Refused change of order, kept") != std::string::npos)
        other.push_back(text);
    }
    EXPECT_EQ(updates.size(), c.updates);
    EXPECT_EQ(notices.size(), c.notices);
    EXPECT_EQ(modifies.size(), c.modifies);
    EXPECT_EQ(other.size(), c.other);
    ASSERT_FALSE(updates.empty());
    EXPECT_NE(updates.back().find(c.lastHas), std::string::npos) << updates.back();
    for (const auto* lines : {&updates, &notices, &modifies})
      for (size_t k = 1; k < lines->size(); ++k)
        ASSERT_LE(shapeSize((*lines)[k]), shapeSize((*lines)[0])) << "line " << k + 1 << " grew: " << (*lines)[k];
    gw->withholdReplies(tws::out::CANCEL_ORDER, false);
    // The cancel the broker did not answer is done at its end: its status says so.
    if (trade->orderStatus.status == "PendingCancel")
      gw->sendRaw(tws::encodeFrame(fakegw::orderStatusMsg(gw->orders().at(3, id))));
    else
      s->ib->cancelOrder(trade->order);
    ASSERT_TRUE(pumpUntil([&] { return trade->isDone(); }));
  }
}

#endif

}  // namespace
