// The one-shot quote table: subscribed for a moment, never live.
#include "cmds/quotes/quote.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::pumpFrozen;
using velk::Value;

constexpr int REQ_MKT_DATA = 1, CANCEL_MKT_DATA = 2;

korvane::testing::LiveSessionOptions oneshot() {
  auto o = CommandSession::commandOptions();
  o.scenario = "oneshot.json";
  return o;
}

std::vector<std::string> waitLines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.message.starts_with("Waiting for data") || r.message.starts_with("All data") ||
        r.message.starts_with("Requesting tickers") || r.message.starts_with("Not all") ||
        r.message.starts_with("No symbols"))
      out.push_back(r.level + "|" + r.message);
  return out;
}

TEST(OneShotQuote, CompleteTickersEndTheWait) {
  CommandSession s(oneshot());
  velk::TestClock clock;
  const size_t from = s.live.mark();
  velk::log::Capture cap;
  const velk::RunResult r = s.run("quote AAPL aapl");
  ASSERT_TRUE(r.ran());
  const auto& m = r.value.asMap();
  EXPECT_EQ(velk::toJson(m.at(Value("symbols"))), R"(["AAPL","aapl"])");
  EXPECT_EQ(m.at(Value("count")), Value(2));
  const auto& quotes = m.at(Value("quotes")).asList();
  ASSERT_EQ(quotes.size(), 2u);
  const auto& row = quotes[0].asMap();
  std::vector<std::string> columns;
  for (const auto& [k, v] : row) columns.push_back(k.asText());
  EXPECT_EQ(columns, (std::vector<std::string>{"symbol", "secType", "conId", "bid", "bidSize", "ask", "askSize", "last",
                                               "lastSize", "volume", "open", "high", "low", "close", "vwap", "halted",
                                               "shortable", "shortableShares", "openInterest", "histVolatility",
                                               "impliedVolatility"}));
  EXPECT_EQ(row.at(Value("symbol")), Value("AAPL"));
  EXPECT_EQ(row.at(Value("conId")), Value(265598));
  EXPECT_EQ(row.at(Value("impliedVolatility")), Value(0.2765));
  EXPECT_EQ(row.at(Value("shortableShares")), Value(125000000.0));
  EXPECT_TRUE(row.at(Value("openInterest")).isNone());
  // The values arrive within the wait: no partial report.
  const auto lines = waitLines(cap);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "INFO|Requesting tickers for AAPL, AAPL");
  EXPECT_EQ(korvane::testing::countLines(cap, "All data didn't arrive"), 0u);
  // Two subscriptions and two cancels; nothing joins the live list.
  EXPECT_EQ(s.live.frames(REQ_MKT_DATA, from).size(), 2u);
  EXPECT_EQ(s.live.frames(CANCEL_MKT_DATA, from).size(), 2u);
  EXPECT_TRUE(s.session().quoteState.empty());
  EXPECT_TRUE(s.gateway().report().marketData.empty());
}

TEST(OneShotQuote, IncompleteTickersWaitTenAttempts) {
  CommandSession s(oneshot());
  velk::TestClock clock;
  velk::log::Capture cap;
  const velk::RunResult r = s.run("quote MSFT");
  ASSERT_TRUE(r.ran());
  std::vector<std::string> want{"INFO|Requesting tickers for MSFT"};
  for (int i = 0; i < 10; ++i) want.push_back("WARNING|Waiting for data to arrive... (attempt " + std::to_string(i) + " of 10)");
  want.push_back("ERROR|All data didn't arrive. Reporting partial results.");
  EXPECT_EQ(waitLines(cap), want);
  EXPECT_EQ(r.value.asMap().at(Value("count")), Value(1));
  EXPECT_TRUE(r.value.asMap().at(Value("quotes")).asList()[0].asMap().at(Value("histVolatility")).isNone());
}

// An option or an index is asked for no volatility or shortability: the wait
// ends with the figures its tick list asked for, and an option's row carries
// its own open interest, a call's or a put's.
TEST(OneShotQuote, EachKindWaitsForWhatItAskedFor) {
  CommandSession s(oneshot());
  velk::TestClock clock;
  velk::log::Capture cap;
  const velk::RunResult r = s.run("quote AAPL240119C00190000 AAPL240119P00185000 I:SPX");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(korvane::testing::countLines(cap, "All data didn't arrive"), 0u);
  const auto& quotes = r.value.asMap().at(Value("quotes")).asList();
  ASSERT_EQ(quotes.size(), 3u);
  struct Case {
    size_t row;
    Value secType, openInterest;
  } cases[] = {{0, Value("OPT"), Value(1200.0)}, {1, Value("OPT"), Value(800.0)}, {2, Value("IND"), Value()}};
  for (const auto& c : cases) {
    const auto& row = quotes[c.row].asMap();
    EXPECT_EQ(row.at(Value("secType")), c.secType) << c.row;
    EXPECT_EQ(row.at(Value("openInterest")), c.openInterest) << c.row;
  }
  // The option's prices are in: the wait did not end before its quote.
  EXPECT_EQ(quotes[0].asMap().at(Value("bid")), Value(2.45));
}

// An index asks for no slow figures: the wait still ends only once its
// prices of this subscription are in, not at the first look before any tick.
TEST(OneShotQuote, AnIndexWaitsForItsFirstPrice) {
  CommandSession s(oneshot());
  velk::TestClock clock;
  velk::log::Capture cap;
  const velk::RunResult r = s.run("quote I:SPX");
  ASSERT_TRUE(r.ran());
  const auto& row = r.value.asMap().at(Value("quotes")).asList().at(0).asMap();
  EXPECT_EQ(row.at(Value("secType")), Value("IND"));
  EXPECT_FALSE(row.at(Value("last")).isNone());
  EXPECT_EQ(row.at(Value("close")), Value(4769.83));
  EXPECT_EQ(korvane::testing::countLines(cap, "All data didn't arrive"), 0u);
}

// Prices and figures left on a ticker by an earlier subscription of the same
// contract do not complete a new one: with the broker silent, the run waits
// all ten attempts and says the data did not arrive.
TEST(OneShotQuote, ValuesLeftFromAnEarlierSubscriptionDoNotCount) {
  for (const char* symbol : {"I:SPX", "AAPL"}) {
    CommandSession s(oneshot());
    velk::TestClock clock;
    ASSERT_TRUE(s.run(std::string("quote ") + symbol).ran()) << symbol;
    s.gateway().withholdReplies(REQ_MKT_DATA, true);
    velk::log::Capture cap;
    const velk::RunResult r = s.run(std::string("quote ") + symbol);
    ASSERT_TRUE(r.ran()) << symbol;
    EXPECT_EQ(korvane::testing::countLines(cap, "Waiting for data to arrive"), 10u) << symbol;
    EXPECT_EQ(korvane::testing::countLines(cap, "All data didn't arrive"), 1u) << symbol;
  }
}

TEST(OneShotQuote, RefusalsSubscribeNothing) {
  CommandSession s(oneshot());
  for (const char* line : {"quote", "quote AAPL NOPE"}) {
    const size_t from = s.live.mark();
    velk::log::Capture cap;
    const velk::RunResult r = s.run(line);
    ASSERT_TRUE(r.ran()) << line;
    EXPECT_TRUE(r.value.isNone()) << line;
    EXPECT_TRUE(s.live.frames(REQ_MKT_DATA, from).empty()) << line;
    EXPECT_FALSE(waitLines(cap).empty()) << line;
  }
  EXPECT_ANY_THROW(s.run("quote Q:AAPL"));
}

TEST(OneShotQuote, ALiveQuoteKeepsItsSubscription) {
  CommandSession s(oneshot());
  const size_t before = s.live.mark();
  s.session().addQuoteFromContract(s.live.qualified(tws::Stock("AAPL", "SMART", "USD")));
  const size_t from = s.live.mark();
  ASSERT_EQ(s.live.frames(REQ_MKT_DATA, before).size(), 1u);
  ASSERT_EQ(s.gateway().report().marketData.size(), 1u);
  s.run("quote AAPL");
  // One cancel reaches the gateway; the instrument stays subscribed.
  EXPECT_EQ(s.live.frames(CANCEL_MKT_DATA, from).size(), 1u);
  const auto open = s.gateway().report().marketData;
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].conId, 265598);
  // The live quote's ticker is still fed by that request.
  const auto& live = s.session().quoteState.begin()->second->ticker;
  const auto& byId = s.session().ib->wrapper.reqId2Ticker;
  const auto feeding = byId.find(open[0].reqId);
  ASSERT_NE(feeding, byId.end());
  EXPECT_EQ(feeding->second, live);
  EXPECT_EQ(s.session().quoteState.size(), 1u);
}

velk::Awaitable<void> runQuote(CommandSession* s, std::string args, std::shared_ptr<velk::RunResult> out) {
  *out = co_await s->session().dispatch->runop("quote", std::move(args), &s->state);
}

// Cancelled during one of its waits, the run still ends every one-shot
// subscription it made: the gateway holds none afterwards.
TEST(OneShotQuote, ACancelledRunEndsItsSubscriptions) {
  CommandSession s(oneshot());
  velk::log::Capture cap;
  const size_t from = s.live.mark();
  auto result = std::make_shared<velk::RunResult>();
  velk::Task task = velk::spawn("quote", runQuote(&s, "MSFT AAPL", result));
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return korvane::testing::countLines(cap, "Waiting for data to arrive... (attempt 0 of 10)") == 1; }));
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return s.gateway().report().marketData.size() == 2; }));
  task.cancel();
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return task.done(); }));
  EXPECT_TRUE(task.cancelled());
  EXPECT_TRUE(korvane::testing::pumpUntil([&] { return s.gateway().report().marketData.empty(); }));
  EXPECT_EQ(s.live.frames(CANCEL_MKT_DATA, from).size(), 2u);
  EXPECT_TRUE(s.session().ib->wrapper.reqId2Ticker.empty());
}

// The request ids the gateway holds open for a contract.
std::vector<int> openRequests(CommandSession& s, int conId) {
  std::vector<int> ids;
  for (const auto& m : s.gateway().report().marketData)
    if (m.conId == conId) ids.push_back(m.reqId);
  return ids;
}

// The request id feeding the live quote's ticker, 0 when none does.
int liveRequest(CommandSession& s, int conId) {
  if (s.session().quoteState.empty()) return 0;
  const auto& live = s.session().quoteState.begin()->second->ticker;
  for (int id : openRequests(s, conId)) {
    const auto& byId = s.session().ib->wrapper.reqId2Ticker;
    if (auto it = byId.find(id); it != byId.end() && it->second == live) return id;
  }
  return 0;
}

constexpr int kMsft = 272093;

// The one-shot shares the contract's ticker with its live quote: the live
// quote added while the run waits keeps its request when the run ends, and
// removing the live quote meanwhile ends the live quote's request, not the
// run's. Either way the broker ends with what the live list holds.
TEST(OneShotQuote, EndsOnlyTheRequestsItMade) {
  for (const bool liveBefore : {false, true}) {
    CommandSession s(oneshot());
    const tws::Contract msft = s.live.qualified(tws::Stock("MSFT", "SMART", "USD"));
    if (liveBefore) s.session().addQuoteFromContract(msft);
    ASSERT_TRUE(pumpFrozen([&] { return openRequests(s, kMsft).size() == (liveBefore ? 1u : 0u); }));
    const std::vector<int> before = openRequests(s, kMsft);
    velk::TestClock clock;
    velk::log::Capture cap;
    auto result = std::make_shared<velk::RunResult>();
    velk::Task task = velk::spawn("quote", runQuote(&s, "MSFT", result));
    ASSERT_TRUE(pumpFrozen([&] { return openRequests(s, kMsft).size() == before.size() + 1; })) << liveBefore;
    int oneShot = 0;
    for (int id : openRequests(s, kMsft))
      if (before.empty() || id != before.front()) oneShot = id;
    if (liveBefore) {
      ASSERT_TRUE(s.run("remove MSFT").ran());
      ASSERT_TRUE(pumpFrozen([&] { return openRequests(s, kMsft).size() == 1; }));
      EXPECT_EQ(openRequests(s, kMsft), std::vector<int>{oneShot}) << "the run keeps its own request";
    } else {
      s.session().addQuoteFromContract(msft);
      ASSERT_TRUE(pumpFrozen([&] { return openRequests(s, kMsft).size() == 2; }));
    }
    EXPECT_FALSE(task.done()) << liveBefore;
    ASSERT_TRUE(korvane::testing::pumpUntil([&] { return task.done(); }, 60));
    ASSERT_TRUE(result->ran()) << liveBefore;
    s.live.settle();
    if (liveBefore) {
      EXPECT_TRUE(openRequests(s, kMsft).empty());
    } else {
      ASSERT_EQ(openRequests(s, kMsft).size(), 1u);
      EXPECT_NE(openRequests(s, kMsft).front(), oneShot);
      EXPECT_NE(liveRequest(s, kMsft), 0) << "the live quote is still fed";
    }
    EXPECT_EQ(korvane::testing::countLines(cap, "No reqId found"), 0u) << cap.joined();
  }
}

korvane::testing::LiveSessionOptions wideStartUp() {
  auto o = CommandSession::commandOptions();
  o.scenario = "wide.json";
  o.prepare = true;
  return o;
}

// A reconnect while the run waits subscribes the live list again under new
// ids on the same ticker. The run's own request died with the old
// connection: its end sends no cancel on the new one, and the live quote
// keeps its subscription.
TEST(OneShotQuote, ARequestLostWithItsConnectionIsNotCancelledOnTheNext) {
  constexpr int kWide = 910001;
  CommandSession s(wideStartUp());
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return s.session().connected && !s.session().restoringQuotes(); }, 20));
  s.session().addQuoteFromContract(s.live.qualified(tws::Stock("WIDE", "SMART", "USD")));
  ASSERT_TRUE(pumpFrozen([&] { return openRequests(s, kWide).size() == 1; }));
  velk::TestClock clock;
  auto result = std::make_shared<velk::RunResult>();
  velk::Task task = velk::spawn("quote", runQuote(&s, "WIDE", result));
  ASSERT_TRUE(pumpFrozen([&] { return openRequests(s, kWide).size() == 2; }));

  const int64_t before = s.session().connections;
  s.gateway().dropConnections();
  ASSERT_TRUE(pumpFrozen([&] {
    return s.session().connections > before && !s.session().reconnecting() && !s.session().restoringQuotes() &&
           openRequests(s, kWide).size() == 1;
  }));
  const int resubscribed = liveRequest(s, kWide);
  ASSERT_NE(resubscribed, 0);
  // Counted without moving the clock (a mark would let the run end first).
  const size_t from = s.gateway().received().size();
  ASSERT_FALSE(task.done()) << "the run still waits when the live list is back";

  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return task.done(); }, 60));
  ASSERT_TRUE(result->ran());
  EXPECT_EQ(result->value.asMap().at(Value("count")), Value(1));
  EXPECT_TRUE(s.live.frames(CANCEL_MKT_DATA, from).empty()) << "nothing cancelled on the new connection";
  EXPECT_EQ(openRequests(s, kWide), std::vector<int>{resubscribed});
  EXPECT_EQ(liveRequest(s, kWide), resubscribed);
}

}  // namespace
