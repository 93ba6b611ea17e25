// Our broker client against the fake gateway, end to end: the start-up
// fetches, contract details, market data, an order that fills, a what-if and
// a cancel, each checked against the scenario's values.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake-gateway/gateway.h"
#include "tools/raw_client.h"
#include "tws/ib.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int AAPL = 265598;

struct Seen {
  bool done = false;
  std::string error;
  std::vector<std::string> accounts;
  std::vector<tws::Position> positions;
  std::vector<std::shared_ptr<tws::Fill>> startupFills;
  std::vector<tws::ContractDetails> details;
  std::optional<double> bid, ask;
  std::shared_ptr<tws::Trade> filled;
  std::optional<tws::OrderState> whatIf;
  std::shared_ptr<tws::Trade> cancelled;
  std::vector<std::shared_ptr<tws::Fill>> history;
};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  auto waiting = t.async_wait(asio::use_awaitable);
  co_await std::move(waiting);
}

// Waits (a bounded number of short turns) until the condition holds.
template <class F>
asio::awaitable<bool> until(F done) {
  for (int i = 0; i < 500 && !done(); ++i) co_await pause(2ms);
  co_return done();
}

asio::awaitable<void> session(tws::IB* ib, unsigned short port, Seen* seen) {
  try {
    auto connecting = ib->connectAsync("127.0.0.1", port, 1, false, "DU1234567", tws::StartupFetchALL, 4.0);
    co_await std::move(connecting);
    seen->accounts = ib->managedAccounts();
    seen->positions = ib->positions();
    seen->startupFills = ib->fills();

    auto detailsReq = ib->reqContractDetailsAsync(tws::Stock("AAPL", "SMART", "USD"));
    seen->details = co_await std::move(detailsReq);

    tws::Contract aapl;
    aapl.conId = AAPL;
    aapl.exchange = "SMART";
    auto ticker = ib->reqMktData(aapl);
    auto quoted = until([&] { return ticker->bid.has_value() && ticker->ask.has_value(); });
    co_await std::move(quoted);
    seen->bid = ticker->bid;
    seen->ask = ticker->ask;

    tws::Order market;
    market.action = "BUY";
    market.totalQuantity = 10;
    market.orderType = "MKT";
    market.tif = "DAY";
    auto trade = ib->placeOrder(aapl, market);
    auto fillDone = until([&] { return trade->isDone() && !trade->fills.empty() &&
                                       trade->fills.back()->commissionReport.execId.size(); });
    co_await std::move(fillDone);
    seen->filled = trade;

    tws::Order preview = market;
    preview.totalQuantity = 25;
    auto whatIfReq = ib->whatIfOrderAsync(aapl, preview);
    seen->whatIf = co_await std::move(whatIfReq);

    tws::Order resting;
    resting.action = "BUY";
    resting.totalQuantity = 5;
    resting.orderType = "LMT";
    resting.lmtPrice = 150.0;
    resting.tif = "DAY";
    auto working = ib->placeOrder(aapl, resting);
    auto acked = until([&] { return working->orderStatus.status == "Submitted"; });
    co_await std::move(acked);
    ib->cancelOrder(working->order);
    auto gone = until([&] { return working->orderStatus.status == "Cancelled"; });
    co_await std::move(gone);
    seen->cancelled = working;

    auto historyReq = ib->reqExecutionsAsync();
    seen->history = co_await std::move(historyReq);
  } catch (const std::exception& e) {
    seen->error = e.what();
  }
  seen->done = true;
}

TEST(ClientSession, TheClientSeesTheScenario) {
  asio::io_context io;
  fakegw::Gateway gw(io, fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) +
                                               "/tools/fake-gateway/scenarios/test.json"));
  gw.start(0);
  tws::IB ib(io);
  Seen seen;
  asio::co_spawn(io, session(&ib, gw.port(), &seen), asio::detached);
  ASSERT_TRUE(testing_tws::pumpUntil(io, [&] { return seen.done; }, 10s));
  ASSERT_EQ(seen.error, "");

  EXPECT_EQ(seen.accounts, std::vector<std::string>{"DU1234567"});
  ASSERT_EQ(seen.positions.size(), 1u);
  EXPECT_EQ(seen.positions[0].contract.conId, AAPL);
  EXPECT_DOUBLE_EQ(seen.positions[0].position, 100);
  EXPECT_DOUBLE_EQ(seen.positions[0].avgCost, 150.25);
  // The history execution of the start-up fetch is a history fill, not a live one.
  ASSERT_EQ(seen.startupFills.size(), 1u);
  EXPECT_EQ(seen.startupFills[0]->execution.execId, "0000e0d5.659a4f3c.01.01");
  EXPECT_FALSE(seen.startupFills[0]->live);
  EXPECT_DOUBLE_EQ(seen.startupFills[0]->commissionReport.commission, 1.0);

  ASSERT_EQ(seen.details.size(), 1u);
  ASSERT_TRUE(seen.details[0].contract.has_value());
  EXPECT_EQ(seen.details[0].contract->conId, AAPL);
  EXPECT_EQ(seen.details[0].longName, "APPLE INC");
  EXPECT_EQ(seen.details[0].marketRuleIds, "26,26,26");

  EXPECT_EQ(seen.bid.value_or(0), 189.5);
  EXPECT_EQ(seen.ask.value_or(0), 189.52);

  ASSERT_TRUE(seen.filled);
  EXPECT_EQ(seen.filled->orderStatus.status, "Filled");
  EXPECT_DOUBLE_EQ(seen.filled->orderStatus.avgFillPrice, 189.52);
  ASSERT_EQ(seen.filled->fills.size(), 1u);
  EXPECT_TRUE(seen.filled->fills[0]->live);
  EXPECT_DOUBLE_EQ(seen.filled->fills[0]->execution.shares, 10);
  EXPECT_DOUBLE_EQ(seen.filled->fills[0]->commissionReport.commission, 1.0);

  ASSERT_TRUE(seen.whatIf.has_value());
  EXPECT_EQ(seen.whatIf->initMarginChange, "4738");
  EXPECT_EQ(seen.whatIf->equityWithLoanAfter, "100249.5");

  ASSERT_TRUE(seen.cancelled);
  EXPECT_EQ(seen.cancelled->orderStatus.status, "Cancelled");

  // The executions request answers the history and the session's fill.
  ASSERT_EQ(seen.history.size(), 2u);
  EXPECT_EQ(seen.history[1]->execution.execId, seen.filled->fills[0]->execution.execId);
}

}  // namespace
