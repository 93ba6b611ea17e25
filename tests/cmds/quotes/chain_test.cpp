// The chain command against a session connected to the fake gateway, on a
// test clock fixed on a Friday evening in December 2026.
#include "cmds/quotes/chain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <date/tz.h>

#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

constexpr int kContractData = tws::out::REQ_CONTRACT_DATA;

velk::WallTime eastern(int y, unsigned m, unsigned d, int hh, int mm = 0, double sec = 0) {
  const auto local = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm);
  return date::make_zoned("US/Eastern", local).get_sys_time() +
         std::chrono::duration_cast<velk::WallClock::duration>(std::chrono::duration<double>(sec));
}

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

// A session connected on the real clocks, then run on the test clock from
// 18:00 US/Eastern on Friday 2026-12-18.
struct ChainSession {
  CommandSession s{quotesScenario()};
  velk::TestClock clock{eastern(2026, 12, 18, 18)};
  Value key(const std::string& sym) { return Value(velk::Tuple{{Value("chains"), Value(sym)}}); }
  velk::DiskCache& cache() { return *s.session().cache; }
};

const char* kNvdaChain =
    "{\"NVDA\":{\"20261218\":[95.0,100.0,105.0],\"20261224\":[100.0,110.0],\"20270115\":[90.0,100.0,110.5]}}";

TEST(Chain, FetchesMonthByMonthStoresAndAnswersFromTheCache) {
  ChainSession c;
  size_t from = c.s.live.mark();
  velk::log::Capture cap;
  velk::RunResult r = c.s.run("chain nvda");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_EQ(velk::toJson(r.value), kNvdaChain);
  // From 16:00 on the 40 days count from tomorrow: December and January.
  auto asked = c.s.live.frames(kContractData, from);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Fetching for dates: ['202612', '202701']"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[NVDA['202612', '202701']] Fetching strikes..."), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Strikes: "), 1u);
  auto stored = c.cache().get(c.key("NVDA"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(velk::toJson(*stored), velk::toJson(r.value.asMap().at(Value("NVDA"))));

  // A stored chain answers without any request and without a log line.
  from = c.s.live.mark();
  cap.clear();
  r = c.s.run("chain NVDA");
  EXPECT_EQ(velk::toJson(r.value), kNvdaChain);
  EXPECT_TRUE(c.s.live.frames(kContractData, from).empty());
  EXPECT_TRUE(cap.records().empty());
  // PREVIEW as the last word shows it; elsewhere it is only removed.
  r = c.s.run("chain NVDA preview");
  EXPECT_EQ(korvane::testing::countLines(cap, "[NVDA] Already cached: "), 1u);
  cap.clear();
  r = c.s.run("chain PREVIEW NVDA");
  EXPECT_EQ(velk::toJson(r.value), kNvdaChain);
  EXPECT_TRUE(cap.records().empty());
  // REFRESH as the last word fetches anew.
  from = c.s.live.mark();
  r = c.s.run("chain NVDA refresh");
  EXPECT_EQ(velk::toJson(r.value), kNvdaChain);
  EXPECT_EQ(c.s.live.frames(kContractData, from).size(), 2u);
  EXPECT_TRUE(c.s.live.frames(tws::out::PLACE_ORDER).empty()) << "chain places no order";
}

TEST(Chain, TheExpirationNarrowsTheAnswerOnly) {
  ChainSession c;
  struct Case {
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"NVDA 12-24", "{\"NVDA\":{\"20261224\":[100.0,110.0]}}"},
      {"NVDA 1224", "{\"NVDA\":{\"20261224\":[100.0,110.0]}}"},
      {"NVDA 261224", "{\"NVDA\":{\"20261224\":[100.0,110.0]}}"},
      {"NVDA 20261224", "{\"NVDA\":{\"20261224\":[100.0,110.0]}}"},
      {"NVDA 2026-12-24", "{\"NVDA\":{\"20261224\":[100.0,110.0]}}"},
      // A month-day already past this year is next year's.
      {"NVDA 01-15", "{\"NVDA\":{\"20270115\":[90.0,100.0,110.5]}}"},
      {"NVDA 1218", "{\"NVDA\":{\"20261218\":[95.0,100.0,105.0]}}"},
      {"NVDA abcd", "{\"NVDA\":{}}"},
      {"NVDA 0230", "{\"NVDA\":{}}"},
      {"NVDA 20270116", "{\"NVDA\":{}}"},
      {"NVDA 12345", kNvdaChain},
      {"NVDA 12-24-5", kNvdaChain},
      {"NVDA 2612ab", kNvdaChain},
      {"NVDA 12-24 ignored words", "{\"NVDA\":{\"20261224\":[100.0,110.0]}}"},
      {"", "{\"error\":\"Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)\"}"},
      {"preview REFRESH", "{\"error\":\"Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)\"}"},
  };
  for (const auto& k : cases) {
    const velk::RunResult r = c.s.run(std::string("chain ") + k.args);
    ASSERT_TRUE(r.ran()) << k.args;
    EXPECT_EQ(velk::toJson(r.value), k.want) << k.args;
  }
  // The cache keeps the whole chain.
  EXPECT_EQ(c.cache().get(c.key("NVDA"))->asMap().size(), 3u);
}

TEST(Chain, FilterWordsAndExpiryTimes) {
  const velk::WallTime dec18 = eastern(2026, 12, 18, 10);
  struct Filter {
    const char* word;
    std::optional<std::string> want;
  };
  const Filter filters[] = {{"01-16", "20270116"}, {"12-18", "20261218"}, {"12-17", "20271217"}, {"abcd", "2026abcd"},
                            {"270116", "20270116"}, {"20260417", "20260417"}, {"2026-04-17", "20260417"},
                            {"123", std::nullopt}, {"12345", std::nullopt}, {"1234567", std::nullopt},
                            {"123456789", std::nullopt}, {"2604ab", std::nullopt}, {"2026041x", std::nullopt}};
  for (const auto& f : filters) EXPECT_EQ(cmds::chainExpirationFilter(f.word, dec18), f.want) << f.word;

  struct Expiry {
    velk::WallTime now;
    double seconds;
  };
  const double hour = 3600, day = 24 * hour;
  const Expiry expiries[] = {
      {eastern(2026, 12, 18, 18), 9 * day + 23 * hour},
      {eastern(2026, 12, 18, 18, 0, 30.25), 9 * day + 23 * hour},  // the seconds of the minute are kept
      {eastern(2026, 12, 18, 9, 45), 10 * day + 7 * hour + 15 * 60},
      {eastern(2027, 3, 5, 18), 9 * day + 22 * hour},   // clocks go forward on 2027-03-14
      {eastern(2026, 10, 30, 18), 10 * day},            // and back on 2026-11-01
      {eastern(2027, 3, 4, 2, 30), 10 * day + 13 * hour + 30 * 60},  // ten days later 02:30 does not exist
  };
  for (const auto& e : expiries) EXPECT_DOUBLE_EQ(cmds::chainExpireSeconds(e.now), e.seconds);
}

TEST(Chain, SymbolsReferencesAndOptionSymbols) {
  ChainSession c;
  // "SPXW" is answered and stored as SPX.
  velk::Map spx;
  spx.set(Value("20261218"), velk::List{Value(6000.0)});
  c.cache().set(c.key("SPX"), Value(spx));
  velk::RunResult r = c.s.run("chain spxw");
  EXPECT_EQ(velk::toJson(r.value), "{\"SPX\":{\"20261218\":[6000.0]}}");

  // An option symbol asks for its own month with the strike zeroed.
  velk::log::Capture cap;
  size_t from = c.s.live.mark();
  r = c.s.run("chain NVDA261218C00100000");
  EXPECT_EQ(velk::toJson(r.value),
            "{\"NVDA261218C00100000\":{\"20261218\":[95.0,100.0,105.0],\"20261224\":[100.0,110.0]}}");
  EXPECT_EQ(c.s.live.frames(kContractData, from).size(), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Unknown contract type requested for chain? Got: "), 1u);

  // A row reference answers under the row's name; the row's contract stays.
  ASSERT_TRUE(c.s.run("add NVDA").ran());
  auto& rows = c.s.session().quotesPositional;
  rows.emplace_back("NVDA", c.s.session().quoteState.begin()->second);
  const tws::Contract before = *rows.at(0).second->ticker->contract;
  c.cache().del(c.key("NVDA"));
  from = c.s.live.mark();
  r = c.s.run("chain :0 12-24");
  ASSERT_EQ(r.value.asMap().size(), 1u);
  EXPECT_TRUE(r.value.asMap().contains(Value("NVDA")));
  EXPECT_EQ(c.s.live.frames(kContractData, from).size(), 2u);
  const tws::Contract& after = *rows.at(0).second->ticker->contract;
  EXPECT_EQ(after.secType, before.secType);
  EXPECT_EQ(after.conId, before.conId);
  EXPECT_EQ(after.lastTradeDateOrContractMonth, "");

  // A reference to no row names it in the error.
  try {
    c.s.run("chain :7");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(":7"), std::string::npos) << e.what();
  }
}

TEST(Chain, AFailedFetchAnswersEmptyAndStoresNothing) {
  ChainSession c;
  c.s.gateway().withholdReplies(kContractData, true);
  velk::log::Capture cap;
  const velk::RunResult r = c.s.run("chain NVDA 12-24", 400);
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), "{}");
  // A fetch that failed is not a symbol without options.
  EXPECT_EQ(r.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(r.message, "Could not fetch the option chain for NVDA: no answer within 180 seconds");
  EXPECT_EQ(korvane::testing::countLines(cap, "[NVDA] Error while fetching contract details..."), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Strikes: {}"), 1u);
  EXPECT_FALSE(c.cache().get(c.key("NVDA")));

  // A stock without options: an empty chain, answered but not stored.
  c.s.gateway().withholdReplies(kContractData, false);
  const velk::RunResult none = c.s.run("chain AMZN");
  EXPECT_EQ(velk::toJson(none.value), "{\"AMZN\":{}}");
  EXPECT_EQ(none.message, "No option chain found for: AMZN");
  EXPECT_FALSE(c.cache().get(c.key("AMZN")));
}

// An options-data source whose second expiration has no strikes.
int incompleteCalls = 0;
velk::Awaitable<std::optional<app::ExpirationChain>> incompleteSource(std::string symbol) {
  ++incompleteCalls;
  EXPECT_EQ(symbol, "NVDA");
  co_return app::ExpirationChain{{"20261218", {100.0, 105.0}}, {"20261224", {}}};
}

TEST(Chain, OnlyCompleteChainsAreStored) {
  ChainSession c;
  ::setenv("TRADIER_KEY", "test-key", 1);
  incompleteCalls = 0;
  app::ExpirationSource saved = cmds::IOpOptionChain::expirationSource();
  cmds::IOpOptionChain::expirationSource() = incompleteSource;
  const size_t from = c.s.live.mark();
  for (int run = 0; run < 2; ++run) {
    const velk::RunResult r = c.s.run("chain NVDA");
    EXPECT_EQ(velk::toJson(r.value), "{\"NVDA\":{\"20261218\":[100.0,105.0],\"20261224\":[]}}");
    EXPECT_FALSE(c.cache().get(c.key("NVDA")));
  }
  EXPECT_EQ(incompleteCalls, 2);
  EXPECT_TRUE(c.s.live.frames(kContractData, from).empty());
  cmds::IOpOptionChain::expirationSource() = saved;
  ::unsetenv("TRADIER_KEY");
}

TEST(Chain, AnEntryThatIsNoChainIsDroppedAndFetchedAnew) {
  ChainSession c;
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"a text", [&] { c.cache().set(c.key("NVDA"), Value("garbage")); }},
      {"a map of texts", [&] { c.cache().set(c.key("NVDA"), Value(velk::Map{{Value("20261218"), Value("x")}})); }},
      {"bytes that do not decode", [&] { c.cache().setRaw(velk::encodeValue(c.key("NVDA")), "\xff\x01"); }},
  };
  for (const auto& k : cases) {
    k.spoil();
    velk::log::Capture cap;
    const size_t from = c.s.live.mark();
    const velk::RunResult r = c.s.run("chain NVDA");
    ASSERT_TRUE(r.ran()) << k.what;
    EXPECT_EQ(velk::toJson(r.value), kNvdaChain) << k.what;
    EXPECT_EQ(c.s.live.frames(kContractData, from).size(), 2u) << k.what;
    EXPECT_EQ(korvane::testing::countLines(cap, "Dropping an option chain entry"), 1u) << k.what;
  }
}

}  // namespace

namespace {

TEST(Chain, SymbolsTheResolverCannotReadFailTheRun) {
  ChainSession c;
  for (const std::string& sym : {std::string(10000, 'A'), std::string("\xC3\xA9t\xC3\xA9"), std::string("AAPL\xF0\x9F\x98\x80XXXXXXXXXXXXX")}) {
    const size_t from = c.s.live.mark();
    try {
      const velk::RunResult r = c.s.run("chain " + sym);
      // A text that builds a contract the broker does not know is an empty chain.
      ASSERT_TRUE(r.ran());
      EXPECT_EQ(r.value.asMap().size(), 1u);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()), "") << sym.substr(0, 20);
    }
    EXPECT_TRUE(c.s.live.frames(tws::out::PLACE_ORDER, from).empty());
  }
}

// Runs one command as a task of its own, keeping what it answered.
velk::Awaitable<void> runInto(CommandSession* s, std::string name, std::string args,
                              std::shared_ptr<velk::RunResult> out) {
  *out = co_await s->session().dispatch->runop(std::move(name), std::move(args), &s->state);
}

// Cancelling the run while the broker has not answered the fetch ends the
// run as cancelled: no fetch error is logged and no empty chain is answered.
TEST(Chain, ACancelledFetchEndsTheRunCancelled) {
  CommandSession s(quotesScenario());
  s.gateway().withholdReplies(kContractData);
  velk::log::Capture cap;
  const size_t from = s.live.mark();
  auto result = std::make_shared<velk::RunResult>();
  velk::Task task = velk::spawn("chain", runInto(&s, "chain", "NVDA", result));
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return !s.live.frames(kContractData, from).empty(); }));
  task.cancel();
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return task.done(); }));
  EXPECT_TRUE(task.cancelled());
  EXPECT_FALSE(result->ran());
  EXPECT_EQ(korvane::testing::countLines(cap, "Error while fetching contract details"), 0u) << cap.joined();
  EXPECT_FALSE(s.session().cache->get(Value(velk::Tuple{{Value("chains"), Value("NVDA")}})));
}

}  // namespace
