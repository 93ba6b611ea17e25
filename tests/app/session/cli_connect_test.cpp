// The session against the fake gateway: prepare, connect, lose the
// connection, reconnect once, stop.
#include <gtest/gtest.h>

#if __has_include("fake-gateway/gateway.h")
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#define KORVANE_HAVE_FAKEGW 1
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>

#include <boost/asio/io_context.hpp>

#include "app/session/cli.h"
#include "session_fixture.h"
#include "velk/log.h"


namespace {

// Records what the session asks the command table to run.
class RecordingRunner : public velk::CommandRunner {
 public:
  explicit RecordingRunner(std::vector<std::string>* seen) : seen(seen) {}
  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs,
                                         velk::OpState*) override {
    seen->push_back(cmd + (oargs ? "|" + *oargs : ""));
    if (cmd == "qloadsnapshot" && loadDelay > 0) co_await velk::sleep(loadDelay);
    if (cmd == "qloadsnapshot" && loadGate) {
      try {
        co_await loadGate->wait();
      } catch (...) {
        if (velk::isCancellation(std::current_exception())) ++loadsCancelled;
        throw;
      }
    }
    velk::RunResult r;
    r.status = velk::RunResult::Status::Ran;
    r.value = velk::Value(cmd == "qloadsnapshot" && snapshotExists);
    co_return r;
  }
  std::vector<std::string>* seen;
  bool snapshotExists = false;
  double loadDelay = 0;
  velk::Event* loadGate = nullptr;  // when set, each snapshot load waits for it
  int loadsCancelled = 0;
};

#ifdef KORVANE_HAVE_FAKEGW
fakegw::Scenario testScenario() {
  return fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/test.json");
}
#endif

class ConnectTest : public ::testing::Test {
 protected:
  // The scratch directory outlives the session and the gateway: it is made
  // first and removed last, after the log sinks are reset.
  void TearDown() override {
#ifdef KORVANE_HAVE_FAKEGW
    gw.reset();  // before the session, as a gateway local to the test would go
#endif
    session.reset();
  }
  ScratchDataDir scratch{"korvane-cli-connect"};
  app::DEREVerizadUvo& make(int port) {
    app::SessionArgs a;
    a.accountId = "DU1234567";
    a.port = port;
    a.clientId = 3;
    a.makeDispatch = [this] {
      auto r = std::make_unique<RecordingRunner>(&commands);
      runner = r.get();
      return r;
    };
    session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
    session->reconnectPause = 0.05;  // the service waits 3 seconds
    return *session;
  }
#ifdef KORVANE_HAVE_FAKEGW
  // The test scenario's gateway on a free port, and a session aimed at it.
  app::DEREVerizadUvo& makeWithGateway() {
    gw = std::make_unique<fakegw::Gateway>(velk::ioContext(), testScenario());
    gw->start(0);
    return make(gw->port());
  }
  // Stops the session, lets its loops wind down, then stops the gateway.
  void stopBoth() {
    session->stop();
    velk::runUntilComplete(velk::sleep(0.02));
    gw->stop();
  }
  std::unique_ptr<fakegw::Gateway> gw;
#endif
  std::vector<std::string> commands;
  RecordingRunner* runner = nullptr;
  std::unique_ptr<app::DEREVerizadUvo> session;
};

#ifdef KORVANE_HAVE_FAKEGW

velk::Awaitable<void> prepareOf(app::DEREVerizadUvo* s) { co_await s->prepare(); }

// Runs the session's start-up to its end (ten seconds at the most).
void prepareNow(app::DEREVerizadUvo& s) { velk::runUntilComplete(velk::withTimeout(prepareOf(&s), 10)); }

TEST_F(ConnectTest, ConnectLoseReconnectStop) {
  auto& s = makeWithGateway();
  velk::log::Capture cap(velk::log::TRACE);

  prepareNow(s);
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.ib->isConnected());
  EXPECT_EQ(s.connections, 1);
  EXPECT_EQ(countLines(cap, "Connecting to IBKR API..."), 1u);
  EXPECT_EQ(countLines(cap, "Connected! Current Request ID for Client 3:"), 1u);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "colorsload|");
  // The scenario's one position got its P&L subscription.
  EXPECT_EQ(s.pnlSingle.size(), 1u);
  // The start-up market data ran and saved its snapshot.
  ASSERT_TRUE(pumpUntil([&] { return !commands.empty() && commands.back() == "qsnapshot|"; }));

  // Ten losses in a row: one loop reconnects, each loss after the
  // reconnection starts a new one.
  for (int round = 2; round <= 11; ++round) {
    cap.clear();
    gw->dropConnections();
    ASSERT_TRUE(pumpUntil([&] { return s.connections == round && !s.reconnecting(); })) << round;
    EXPECT_EQ(countLines(cap, "Connecting to IBKR API..."), 1u) << round;
    EXPECT_TRUE(s.connected);
    EXPECT_TRUE(s.ib->isConnected());
  }

  cap.clear();
  s.stop();
  velk::runUntilComplete(velk::sleep(0.05));
  EXPECT_TRUE(s.exiting);
  EXPECT_FALSE(s.ib->isConnected());
  EXPECT_EQ(countLines(cap, "Connecting to IBKR API..."), 0u);
  EXPECT_EQ(s.connections, 11);
  gw->stop();
}

TEST_F(ConnectTest, RetriesUntilTheGatewayAnswers) {
  auto& io = velk::ioContext();
  // A port nobody listens on yet.
  unsigned short port = 0;
  {
    fakegw::Gateway probe(io, testScenario());
    probe.start(0);
    port = probe.port();
    probe.stop();
  }
  auto& s = make(port);
  velk::log::Capture cap(velk::log::TRACE);
  auto task = velk::spawn("prepare", prepareOf(&s));
  ASSERT_TRUE(pumpUntil([&] {
    return countLines(cap, "Failed to connect to IB Gateway, trying again... (also check this client id (3)") >= 2;
  }));
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(countLines(cap, "Connecting to IBKR API..."), 1u);

  gw = std::make_unique<fakegw::Gateway>(io, testScenario());
  gw->start(port);
  ASSERT_TRUE(pumpUntil([&] { return task.done(); }));
  EXPECT_EQ(task.error(), nullptr);
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(countLines(cap, "Connecting to IBKR API..."), 1u);
  stopBoth();
}

// A failure after connecting (the account summary never comes) closes the
// half-made connection before the next attempt, and that close starts no
// second loop.
TEST_F(ConnectTest, FailureAfterConnectingDisconnectsBeforeRetrying) {
  auto& s = makeWithGateway();
  prepareNow(s);  // a first good connection
  s.ib->requestTimeout = 0.05;
  velk::log::Capture cap(velk::log::TRACE);
  gw->withholdReplies(62);  // the account summary
  gw->dropConnections();
  size_t most = 0;
  ASSERT_TRUE(pumpUntil([&] {
    most = std::max(most, gw->connectionCount());
    return countLines(cap, "Failed to connect to IB Gateway") >= 2;
  }));
  EXPECT_LE(most, 1u);
  gw->withholdReplies(62, false);
  ASSERT_TRUE(pumpUntil([&] { return s.connections == 2 && !s.reconnecting(); }));
  EXPECT_EQ(countLines(cap, "Connecting to IBKR API..."), 1u);
  EXPECT_EQ(gw->connectionCount(), 1u);
  stopBoth();
}

size_t countOf(const std::vector<std::string>& v, const std::string& x) { return std::count(v.begin(), v.end(), x); }

TEST_F(ConnectTest, StartupMarketDataWithoutSnapshot) {
  auto& s = makeWithGateway();
  velk::log::Capture cap(velk::log::TRACE);
  prepareNow(s);
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") == 1; }));
  EXPECT_EQ(commands, (std::vector<std::string>{"colorsload|", "qloadsnapshot|", "qrestore|global", "qsnapshot|"}));
  // The defaults the gateway knows are subscribed; AAPL is also the position.
  EXPECT_EQ(s.quoteState.count("AAPL"), 1u);
  EXPECT_EQ(s.quoteState.count("QQQ"), 0u);
  EXPECT_EQ(countLines(cap, "Requesting market data..."), 1u);
  EXPECT_GE(countLines(cap, "Failed to add on startup: "), 1u);
  stopBoth();
}

TEST_F(ConnectTest, StartupMarketDataFromSnapshotAndOverlap) {
  auto& s = makeWithGateway();
  runner->snapshotExists = true;
  runner->loadDelay = 0.08;
  prepareNow(s);
  // A quick loss while the first run still loads its snapshot: that run is
  // ended, so only the run of the new connection saves a snapshot.
  gw->dropConnections();
  ASSERT_TRUE(pumpUntil([&] { return s.connections == 2 && !s.reconnecting(); }));
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") >= 1; }));
  velk::runUntilComplete(velk::sleep(0.1));
  EXPECT_EQ(countOf(commands, "qloadsnapshot|"), 2u);
  EXPECT_EQ(countOf(commands, "qsnapshot|"), 1u);
  EXPECT_EQ(countOf(commands, "qrestore|global"), 0u);
  EXPECT_EQ(s.quoteState.count("AAPL"), 1u);  // the portfolio position
  stopBoth();
}

// Each start-up restore has its own "restoring quotes" mark: a quick loss
// ends the older run while the newer one still restores, and the older run's
// end leaves the newer one's mark set until its own quotes are back.
TEST_F(ConnectTest, AnOlderRestoreEndingLeavesTheNewerOnesMarkSet) {
  auto& s = makeWithGateway();
  runner->snapshotExists = true;
  velk::Event gate;
  runner->loadGate = &gate;
  prepareNow(s);
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qloadsnapshot|") == 1; }));
  EXPECT_TRUE(s.restoringQuotes());

  gw->dropConnections();
  ASSERT_TRUE(pumpUntil([&] { return runner->loadsCancelled == 1 && countOf(commands, "qloadsnapshot|") == 2; }));
  velk::runUntilComplete(velk::sleep(0.02));
  EXPECT_TRUE(s.restoringQuotes()) << "the newer restore still waits for its snapshot";

  gate.set();
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") == 1; }));
  EXPECT_FALSE(s.restoringQuotes());
  stopBoth();
}

// The quotes a restore could not subscribe because the connection was down
// again are subscribed by the next restore; a quote that fails for another
// reason (a contract without id, which no connection can subscribe) is not
// tried at every later reconnect.
TEST_F(ConnectTest, QuotesLostToADownConnectionComeBackWithTheNextRestore) {
  auto& s = makeWithGateway();
  runner->snapshotExists = true;  // the snapshot restores nothing: the quotes come back only from the session
  prepareNow(s);
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") == 1 && !s.restoringQuotes(); }));
  std::vector<tws::Contract> asked{tws::Stock("MSFT", "SMART", "USD")};
  const std::vector<tws::Contract> msft = velk::runUntilComplete(s.qualify(std::move(asked)));
  ASSERT_EQ(msft.size(), 1u);
  ASSERT_NE(msft.front().conId, 0);
  s.addQuoteFromContract(msft.front());
  auto unsubscribable = std::make_shared<tws::Ticker>();
  tws::Contract noId;
  noId.symbol = "NOID";
  noId.secType = "STK";
  unsubscribable->contract = noId;
  s.quoteState["NOID"] = std::make_shared<app::ITicker>(unsubscribable, s);
  ASSERT_EQ(s.quoteState.count("MSFT"), 1u);

  // A new connection whose restore waits; meanwhile the gateway goes away.
  velk::log::Capture cap(velk::log::TRACE);
  velk::Event gate;
  runner->loadGate = &gate;
  const unsigned short port = gw->port();
  gw->dropConnections();
  ASSERT_TRUE(pumpUntil([&] { return s.connections == 2 && countOf(commands, "qloadsnapshot|") == 2; }));
  gw->stop();
  ASSERT_TRUE(pumpUntil([&] { return !s.ib->isConnected(); }));
  gate.set();
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") == 2; })) << cap.joined();
  EXPECT_EQ(s.quoteState.count("MSFT"), 0u);
  EXPECT_EQ(countLines(cap, "Failed to restore quote: "), 1u) << cap.joined();
  EXPECT_EQ(countLines(cap, "Not connected: 2 quote(s) kept for the next connection: "), 1u) << cap.joined();

  // The gateway is back: the next restore subscribes MSFT again, and does
  // not try the contract without id a second time.
  gw = std::make_unique<fakegw::Gateway>(velk::ioContext(), testScenario());
  gw->start(port);
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") == 3 && !s.restoringQuotes(); }));
  EXPECT_EQ(s.quoteState.count("MSFT"), 1u);
  EXPECT_EQ(s.quoteState.count("AAPL"), 1u);
  EXPECT_EQ(s.quoteState.count("NOID"), 0u);
  EXPECT_EQ(countLines(cap, "Failed to restore quote: "), 1u) << cap.joined();
  stopBoth();
}

// A trigger stored as a command stores it: parsed, not yet set up.
orvalis::PredicateId storeTrigger(app::DEREVerizadUvo& s, const std::string& text) {
  return s.ifthenRuntime->parse(text);
}

TEST_F(ConnectTest, StartupSetsUpEveryStoredTrigger) {
  auto& s = makeWithGateway();
  runner->snapshotExists = true;
  auto first = storeTrigger(s, "if MSFT bid > 1 and ZZZZ bid > 1: say x");
  storeTrigger(s, "if MSFT ask > 1: say y");
  velk::log::Capture cap(velk::log::TRACE);
  prepareNow(s);
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") == 1; }));
  // Both triggers share one MSFT quote; the unknown symbol is only reported.
  EXPECT_EQ(s.quoteState.count("MSFT"), 1u);
  EXPECT_EQ(s.quoteState.count("ZZZZ"), 0u);
  EXPECT_EQ(s.quoteState.count("AAPL"), 1u);  // the portfolio still follows
  EXPECT_EQ(countLines(cap, "] Tracking contract: "), 3u);
  EXPECT_EQ(countLines(cap, "[" + std::to_string(first) + "] Tracking contract: None"), 1u);
  EXPECT_EQ(countLines(cap, "WARNING|[None] Live contract not found?"), 1u);
  EXPECT_TRUE(s.ifthenRuntime->active.empty());  // set-up never activates
  stopBoth();
}

TEST_F(ConnectTest, AFailedTriggerSetUpIsLoggedAndTheStartupGoesOn) {
  // An entry left behind by a refused trigger (a bad average field) must not
  // cost every later connection its portfolio quotes and its snapshot.
  auto& s = makeWithGateway();
  runner->snapshotExists = true;
  auto bad = storeTrigger(s, "if MSFT p:ema:bad 60 > 1: say x");
  auto good = storeTrigger(s, "if AAPL bid > 1: say y");
  velk::log::Capture cap(velk::log::TRACE);
  prepareNow(s);
  ASSERT_TRUE(pumpUntil([&] { return countOf(commands, "qsnapshot|") == 1; }));
  EXPECT_EQ(countLines(cap, "ERROR|[" + std::to_string(bad) +
                                "] Predicate set-up failed after reconnecting: Invalid EMA sub-fields requested?"),
            1u);
  EXPECT_EQ(countLines(cap, "[req mkt data] Exception: "), 0u);
  EXPECT_EQ(countLines(cap, "[" + std::to_string(good) + "] Assigning field extractor: AAPL (AAPL) @ bid "), 1u);
  EXPECT_EQ(countLines(cap, "Failed to subscribe market data"), 0u);
  EXPECT_TRUE(s.connected);
  stopBoth();
}

#else

TEST_F(ConnectTest, NeedsTheFakeGateway) {
  GTEST_SKIP() << "the fake gateway library is not linked into these tests";
}

#endif

// Without a gateway at all, the exiting session starts no connection.
TEST_F(ConnectTest, ExitingSessionDoesNotConnect) {
  auto& s = make(1);
  s.exiting = true;
  velk::log::Capture cap(velk::log::TRACE);
  velk::runUntilComplete(s.reconnect());
  EXPECT_TRUE(cap.texts().empty());
  EXPECT_FALSE(s.connected);
}

TEST_F(ConnectTest, TerminalTitle) {
  auto& s = make(1);
  EXPECT_EQ(s.terminalTitle(), "Undecided Trader (3)");
  s.isSandbox = true;
  s.customName = "desk";
  EXPECT_EQ(s.terminalTitle(), "Paper Trader (3) \xE2\x80\x94 desk");
  s.isSandbox = false;
  s.customName = "";
  EXPECT_EQ(s.terminalTitle(), "Live Trader (3)");
}

}  // namespace
