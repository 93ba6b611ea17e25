// The instrument database against a scripted broker: market rules, instrument
// records, their disk caches and tick compliance of prices.
#include "app/contracts/instrumentdb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "support/full_disk.h"
#include "support/scratch.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace {

using app::IInstrument;
using app::IInstrumentDatabase;
using app::MarketRuleId;
using tws::Contract;
using velk::Decimal;
using velk::ROUND;

// Decimals enter as text because many checks compare toString() output, where trailing zeros
// count: 2.50 and 2.5 are different results.
Decimal D(const char* t) { return Decimal::fromString(t); }

// Answers from tables; every request gives way once so that concurrent
// callers really overlap.
struct ScriptedBroker : app::ContractsBroker {
  std::map<int, std::vector<tws::PriceIncrement>> rules;
  // Looked up by symbol alone, so a contract's strike, expiry, exchange and trading class have no
  // effect on the answer.
  std::map<std::string, std::vector<tws::ContractDetails>> detailsBySymbol;
  std::map<int, Contract> byConId;
  // Ids in the order asked. An id is recorded on entry, before the gate, so requests that later
  // fail or are still unanswered count too.
  std::vector<int> ruleRequests;
  std::set<int> failingRules;
  int detailRequests = 0;
  int qualifyRequests = 0;
  std::vector<tws::Lane> detailLanes, ruleLanes;  // where each request waited
  // When set, the answers wait for it: the test decides when they arrive.
  velk::Event* detailsGate = nullptr;
  // Both gates are borrowed. The event has to outlive any request suspended on it, so tests
  // declare it as a local that stays alive until the last drain().
  velk::Event* rulesGate = nullptr;

  // The counter and the lane are written before the first suspension, so a test can see that a
  // request was made while its answer is still held back. The contract is taken by value and lives
  // in the coroutine frame across the waits.
  velk::Awaitable<std::vector<tws::ContractDetails>> reqContractDetailsAsync(Contract c, tws::Lane lane) override {
    ++detailRequests;
    detailLanes.push_back(lane);
    if (detailsGate) co_await detailsGate->wait();
    co_await velk::yieldNow();
    auto it = detailsBySymbol.find(c.symbol);
    if (it == detailsBySymbol.end()) co_return std::vector<tws::ContractDetails>{};
    co_return it->second;
  }
  // Answers stay in step with the input: an id missing from byConId gives a monostate in its own
  // position instead of being dropped or throwing.
  velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsAsync(std::vector<Contract> cs, bool,
                                                                       tws::Lane) override {
    ++qualifyRequests;
    co_await velk::yieldNow();
    std::vector<tws::Qualified> out;
    for (const auto& c : cs) {
      auto it = byConId.find(c.conId);
      if (it == byConId.end())
        out.emplace_back(std::monostate{});
      else
        out.emplace_back(it->second);
    }
    co_return out;
  }
  velk::Awaitable<std::vector<tws::PriceIncrement>> reqMarketRuleAsync(int id, tws::Lane lane) override {
    ruleRequests.push_back(id);
    ruleLanes.push_back(lane);
    if (rulesGate) co_await rulesGate->wait();
    co_await velk::yieldNow();
    // Tested after the waits, so the failure reaches a caller that is already suspended, as a late
    // broker error would. An id that is merely absent from the table gives an empty list instead
    // of an error.
    if (failingRules.count(id)) throw std::runtime_error("market rule request failed");
    auto it = rules.find(id);
    if (it == rules.end()) co_return std::vector<tws::PriceIncrement>{};
    co_return it->second;
  }

  // ruleIds and exchanges are comma-separated lists paired by position: "32,109" with "SMART,CBOE"
  // puts rule 32 on SMART and 109 on CBOE. Neither list is checked here, which lets tests pass
  // lists that don't match. A second call for the same symbol replaces the first.
  void addInstrument(const std::string& symbol, const std::string& ruleIds, const std::string& exchanges,
                     int magnifier = 1, const std::string& orderTypes = "LMT,MKT") {
    tws::ContractDetails d;
    d.minTick = 0.01;
    d.orderTypes = orderTypes;
    d.validExchanges = exchanges;
    d.marketRuleIds = ruleIds;
    d.priceMagnifier = magnifier;
    d.minSize = 1;
    d.sizeIncrement = 1;
    d.suggestedSizeIncrement = 100;
    detailsBySymbol[symbol] = {d};
  }
};

// Lower edges and increments pair up by index: steps of 0.05 from 0.0 and steps of 0.1 from 3.0,
// with prices written to 2 places.
MarketRuleId twoBandRule() {
  return MarketRuleId{7, {0.0, 3.0}, {D("0.05"), D("0.1")}, 2};
}

MarketRuleId centRule() { return MarketRuleId{26, {0.0}, {D("0.01")}, 2}; }

// A fresh data directory per test.
class DataDir : public ::testing::Test {
 protected:
  // Has to run before a cache is constructed: the market rule and instrument caches take no path
  // and find their directory through this variable. A fixture that overrides SetUp calls this one
  // first.
  void SetUp() override {
    dir = korvane::testing::freshTempDir("idb");
    setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Lets started background fetches run to their end.
  // Background fetches answer from the broker double within a few loop turns;
  // several short waits leave room for a loaded machine (the sanitizer build).
  static void drain() {
    // Spawned tasks advance only while the loop is being run, so a test that starts background
    // work must drain before it looks at the result.
    for (int i = 0; i < 5; ++i) velk::runUntilComplete(velk::sleep(0.01));
  }

  std::string dir;
};

// ---- market rules ----------------------------------------------------------

TEST(MarketRuleIdTest, IncrementForSizeAcrossBands) {
  // The band is chosen by magnitude, so -2.5 takes 0.05 just as 2.5 does, and -3.5 takes 0.1. Zero
  // is the odd one: it falls to the last band, not the first.
  struct Case {
    const char* size;
    const char* inc;
  } cases[] = {
      {"2.5", "0.05"}, {"3", "0.05"},   // a price on an edge belongs to the band below
      {"3.01", "0.1"}, {"0", "0.1"},    // at or below the first edge: the last band
      {"-2.5", "0.05"}, {"-3.5", "0.1"},
  };
  const auto rule = twoBandRule();
  for (const auto& c : cases) EXPECT_EQ(rule.incrementForSize(D(c.size)).toString(), c.inc) << c.size;
  // With a single band the fallback to the last band and the normal choice are the same, so zero,
  // negative and large prices all give 0.01.
  for (const char* s : {"0", "-4", "1000"}) EXPECT_EQ(centRule().incrementForSize(D(s)), D("0.01")) << s;
}

// Rounding counts steps of the band's increment. 2.53 / 0.05 is 50.6 steps: NEAR and UP take 51
// (2.55), DOWN takes 50 (2.50). A tie such as 2.525 is 50.5 steps and goes to 50, while 2.575 is
// 51.5 and goes to 52. Rounded results carry the rule's 2 places, hence 3.10 and not 3.1; a price
// already on the grid keeps its own digits.
TEST(MarketRuleIdTest, RoundAcrossBands) {
  struct Case {
    const char* price;
    ROUND dir;
    const char* want;
  } cases[] = {
      {"2.53", ROUND::NEAR, "2.55"}, {"2.53", ROUND::UP, "2.55"},   {"2.53", ROUND::DOWN, "2.50"},
      {"3.07", ROUND::NEAR, "3.10"}, {"3.07", ROUND::UP, "3.10"},   {"3.07", ROUND::DOWN, "3.00"},
      {"2.525", ROUND::NEAR, "2.50"}, {"2.575", ROUND::NEAR, "2.60"},  // ties to the even count
      {"3.0", ROUND::UP, "3.0"},                                       // on the grid: unchanged
      {"-2.53", ROUND::NEAR, "-2.55"},
  };
  const auto rule = twoBandRule();
  for (const auto& c : cases) EXPECT_EQ(rule.round(D(c.price), c.dir).toString(), c.want) << c.price;
}

TEST(MarketRuleIdTest, RoundWithSingleIncrementAndMagnifier) {
  struct Case {
    const char* price;
    int magnifier;
    const char* want;
  } cases[] = {
      {"1.234", 1, "1.23"},   {"1.235", 1, "1.24"},   {"1.2", 1, "1.2"},
      {"1234.4", 100, "1234"}, {"1234.5", 100, "1234"}, {"1235.5", 100, "1236"},
  };
  const auto rule = centRule();
  for (const auto& c : cases)
    EXPECT_EQ(rule.round(D(c.price), ROUND::NEAR, c.magnifier).toString(), c.want) << c.price;
  EXPECT_EQ(rule.incrementForSizeWithMagnifier(D("5"), 100).toString(), "1");
  const MarketRuleId nickel{1, {0.0}, {D("0.05")}, 2};
  EXPECT_EQ(nickel.incrementForSizeWithMagnifier(D("5"), 100).toString(), "5");
  // A float price goes through its shortest text.
  EXPECT_EQ(rule.round(1.005).toString(), "1.00");
}

// decimalsOf takes the widest increment of the list, so 0.0001 beside 0.01 gives 4, and it can go
// negative: 10 normalized is 1E+1, which gives -1. decimalsForIncrement stops at 0 for that same
// value and refuses a NaN.
TEST(MarketRuleIdTest, DecimalPlaces) {
  EXPECT_EQ(MarketRuleId::decimalsOf({D("0.0001"), D("0.01")}), 4);
  EXPECT_EQ(MarketRuleId::decimalsOf({D("0.05"), D("0.1")}), 2);
  EXPECT_EQ(MarketRuleId::decimalsOf({D("10").normalize()}), -1);
  struct Case {
    const char* inc;
    int want;
  } cases[] = {{"0.05", 2}, {"0.1", 1}, {"5", 0}, {"1E+1", 0}};
  for (const auto& c : cases) EXPECT_EQ(MarketRuleId::decimalsForIncrement(D(c.inc)), c.want) << c.inc;
  EXPECT_THROW(MarketRuleId::decimalsForIncrement(Decimal::nan()), velk::AssertionError);
}

class MarketRuleCacheTest : public DataDir {};

// Ids must be positive. The check comes ahead of the request, so a bad id costs the broker
// nothing.
TEST_F(MarketRuleCacheTest, RejectsBadIdsWithoutAsking) {
  app::MarketRuleIdCache cache;
  ScriptedBroker broker;
  for (int id : {0, -5}) EXPECT_THROW(velk::runUntilComplete(cache.fetch(broker, id)), velk::AssertionError);
  EXPECT_TRUE(broker.ruleRequests.empty());
}

// The double suspends before it answers, so the second fetch arrives while the first is still
// under way and has to wait for its result instead of sending its own request. The single log line
// shows that the waiter didn't build the rule a second time.
TEST_F(MarketRuleCacheTest, ConcurrentFetchesShareOneRequestAndPersist) {
  ScriptedBroker broker;
  broker.rules[110] = {{0.0, 0.05}, {3.0, 0.1}};
  {
    // This scope destroys the first cache before the next one opens the same directory, so the
    // rule can reach the second object only by way of the disk.
    app::MarketRuleIdCache cache;
    EXPECT_EQ(cache.directory(), dir + "/cache-market-rule-id-cache");
    velk::log::Capture logs(velk::log::INFO);
    std::vector<velk::Awaitable<std::optional<MarketRuleId>>> both;
    both.push_back(cache.fetch(broker, 110));
    both.push_back(cache.fetch(broker, 110));
    auto got = velk::runUntilComplete(velk::gather(std::move(both)));
    ASSERT_TRUE(got[0] && got[1]);
    EXPECT_EQ(broker.ruleRequests, std::vector<int>{110});
    EXPECT_EQ(got[1]->decimals, 2);
    EXPECT_EQ(got[0]->increment[1].toString(), "0.1");
    int lines = 0;
    for (const auto& t : logs.texts()) lines += t.find("[110] Found market price rule: ") != std::string::npos;
    EXPECT_EQ(lines, 1);
  }
  app::MarketRuleIdCache reopened;  // a later start finds the rule in memory
  auto again = velk::runUntilComplete(reopened.fetch(broker, 110));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->minTick, (std::vector<double>{0.0, 3.0}));
  EXPECT_EQ(broker.ruleRequests.size(), 1u);
}

// A missing rule is not remembered as missing: a rule the broker supplies later can still be
// found, at the price of one request per fetch until then.
TEST_F(MarketRuleCacheTest, EmptyAnswerStoresNothingAndAsksAgain) {
  app::MarketRuleIdCache cache;
  ScriptedBroker broker;
  EXPECT_FALSE(velk::runUntilComplete(cache.fetch(broker, 99)));
  EXPECT_FALSE(velk::runUntilComplete(cache.fetch(broker, 99)));
  EXPECT_EQ(broker.ruleRequests.size(), 2u);
}

TEST_F(MarketRuleCacheTest, FailedRequestReleasesTheId) {
  app::MarketRuleIdCache cache;
  ScriptedBroker broker;
  broker.failingRules = {31};
  EXPECT_THROW(velk::runUntilComplete(cache.fetch(broker, 31)), std::runtime_error);
  broker.failingRules.clear();
  broker.rules[31] = {{0.0, 0.01}};
  auto got = velk::runUntilComplete(cache.fetch(broker, 31));  // would wait for ever on a held id
  ASSERT_TRUE(got);
  EXPECT_EQ(broker.ruleRequests.size(), 2u);
  // An entry here marks an id with a fetch under way. Both the failed and the successful fetch
  // must take theirs out, or later fetches of that id would wait on an event nobody sets.
  EXPECT_TRUE(cache.events.empty());
}

TEST_F(MarketRuleCacheTest, DiskOnlyEntryIsServedAndCopiedToMemory) {
  app::MarketRuleIdCache cache;
  // Writing to the disk layer directly leaves memory without the rule, so the fetch has to fall
  // through to disk, and it must stop there without asking the broker.
  cache.cacheDisk().set(velk::Value(26), centRule().toValue());
  ScriptedBroker broker;
  auto got = velk::runUntilComplete(cache.fetch(broker, 26));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->increment.front(), D("0.01"));
  EXPECT_TRUE(broker.ruleRequests.empty());
  EXPECT_TRUE(cache.contains(velk::Value(26)));
}

// Awaits one rule fetch and records whether it gave a rule; touches nothing
// else afterwards.
velk::Awaitable<void> ruleInto(app::MarketRuleIdCache* cache, ScriptedBroker* broker, int id,
                               std::shared_ptr<std::optional<bool>> got) {
  // The cache may be gone when this resumes, so what follows uses just the returned value and the
  // shared result, which the coroutine frame keeps alive. The outer optional stays empty until the
  // fetch ends; that separates a hung fetch from one that ended without a rule.
  auto rule = co_await cache->fetch(*broker, id);
  *got = rule.has_value();
}

// One fetch is suspended inside the broker and a second on the id when the cache goes away. Both
// must end with no rule, neither throwing nor hanging. The broker and the gate are declared before
// the cache because the suspended request still uses them after the reset.
TEST_F(MarketRuleCacheTest, DestroyedWhileTheRuleIsAskedFor) {
  ScriptedBroker broker;
  velk::Event answer;
  broker.rulesGate = &answer;
  broker.rules[110] = {{0.0, 0.05}};
  auto cache = std::make_unique<app::MarketRuleIdCache>();
  auto asking = std::make_shared<std::optional<bool>>();
  auto waiting = std::make_shared<std::optional<bool>>();
  velk::spawn("asking", ruleInto(cache.get(), &broker, 110, asking));
  velk::spawn("waiting", ruleInto(cache.get(), &broker, 110, waiting));  // waits on the same id
  drain();
  ASSERT_EQ(broker.ruleRequests, std::vector<int>{110});
  // The drain above has brought both fetches to their waits. Resetting before the gate opens makes
  // the answer arrive with no cache left to store it in.
  cache.reset();
  answer.set();
  drain();
  ASSERT_TRUE(asking->has_value());
  EXPECT_FALSE(**asking);
  ASSERT_TRUE(waiting->has_value()) << "a fetch waiting on the id was left hanging";
  EXPECT_FALSE(**waiting);
  app::MarketRuleIdCache reopened;
  EXPECT_FALSE(reopened.contains(velk::Value(110)));  // the late answer was not stored
}

// The constructor itself throws, before any fetch, and its message has to name the variable so the
// user knows what to set. The next test's SetUp sets it again.
TEST_F(MarketRuleCacheTest, MissingDataDirectoryIsNamed) {
  unsetenv("KORVANE_DATA_DIR");
  try {
    app::MarketRuleIdCache cache;
    FAIL() << "expected a missing-key error";
  } catch (const velk::KeyError& e) {
    EXPECT_NE(std::string(e.what()).find("KORVANE_DATA_DIR"), std::string::npos);
  }
}

// ---- instrument records -----------------------------------------------------

class InstrumentTest : public DataDir {
 protected:
  // The base runs first because dir is used just below. The database is built on the qualifier,
  // and the qualifier on the disk cache and the broker, so the order of construction is fixed.
  // Rules 26 and 32 have the same cent step under different ids; 109 has the two bands.
  void SetUp() override {
    DataDir::SetUp();
    cache = std::make_unique<velk::DiskCache>(dir + "/cache-contracts");
    contracts = std::make_unique<app::ContractQualifier>(*cache, broker);
    db = std::make_unique<IInstrumentDatabase>(*contracts);
    broker.rules[26] = {{0.0, 0.01}};
    broker.rules[32] = {{0.0, 0.01}};
    broker.rules[109] = {{0.0, 0.05}, {3.0, 0.1}};
  }

  // Members are destroyed in reverse order, so the database goes before the qualifier, the cache
  // and the broker beneath it. The database sits behind a pointer so that a test can destroy it in
  // the middle of a fetch.
  ScriptedBroker broker;
  std::unique_ptr<velk::DiskCache> cache;
  std::unique_ptr<app::ContractQualifier> contracts;
  std::unique_ptr<IInstrumentDatabase> db;
};

// The symbol is NVDA whatever trading class is passed, so tests can vary the class alone; an empty
// class exercises the fallback to the symbol.
Contract option(const std::string& tradingClass, double strike, const std::string& expiry) {
  Contract c = tws::Option("NVDA", expiry, strike, "C", "SMART");
  c.tradingClass = tradingClass;
  return c;
}

TEST_F(InstrumentTest, OneRecordServesAnOptionClass) {
  broker.addInstrument("NVDA", "32,109,109", "SMART,CBOE,BOX");
  auto rec = velk::runUntilComplete(db->iiCache.fetch(*db, option("NVDA", 100, "20240119")));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->exchanges.at("SMART").ruleId, 32);
  EXPECT_EQ(rec->exchanges.at("CBOE").ruleId, 109);
  EXPECT_EQ(rec->exchanges.at("BOX").ruleId, 109);
  // Rule 109 is listed for two exchanges but asked for once.
  EXPECT_EQ(broker.ruleRequests, (std::vector<int>{32, 109}));

  // Another strike and expiry, and a contract keyed through its symbol, share it.
  EXPECT_TRUE(db->iiCache.lookup(option("NVDA", 140, "20240216")));
  EXPECT_TRUE(db->iiCache.lookup(option("", 140, "20240216")));
  // The symbol is still NVDA here. A trading class that is set decides the key, so NVDX doesn't
  // find NVDA's record.
  EXPECT_FALSE(db->iiCache.lookup(option("NVDX", 140, "20240216")));
  EXPECT_EQ(broker.detailRequests, 1);

  // A later start has it at once.
  app::IInstrumentCache reopened;
  EXPECT_TRUE(reopened.lookup(option("NVDA", 1, "20250117")));
}

// How the two comma-separated lists become the exchange map, and when they give no record at all.
// The failures differ: malformed lists throw, while a rule the broker doesn't know yields an empty
// result. The lookups after ODD and NORULE check that no partial record was left behind.
TEST_F(InstrumentTest, ExchangeMapEdgeCases) {
  broker.addInstrument("DUP", "26,109", "CBOE,CBOE");
  auto dup = velk::runUntilComplete(db->iiCache.fetch(*db, tws::Stock("DUP", "SMART")));
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->exchanges.size(), 1u);
  EXPECT_EQ(dup->exchanges.at("CBOE").ruleId, 109);  // the later rule wins

  broker.addInstrument("ODD", "26,26,26", "SMART,NYSE");
  try {
    velk::runUntilComplete(db->iiCache.fetch(*db, tws::Stock("ODD", "SMART")));
    ADD_FAILURE() << "lists of different lengths were accepted";
  } catch (const velk::AssertionError& e) {
    // Over HTTP this is the whole answer: it says what was wrong.
    EXPECT_STREQ(e.what(), "the broker's contract details list 2 exchanges but 3 price rules");
  }
  EXPECT_FALSE(db->iiCache.lookup(tws::Stock("ODD", "SMART")));

  broker.addInstrument("BAD", "26,x", "SMART,NYSE");
  EXPECT_THROW(velk::runUntilComplete(db->iiCache.fetch(*db, tws::Stock("BAD", "SMART"))), velk::ValueError);

  // Rule 26 resolves, yet the whole record is given up: a record without a rule for one of its
  // exchanges could not round prices there.
  broker.addInstrument("NORULE", "26,555", "SMART,NYSE");  // rule 555 answers empty
  EXPECT_FALSE(velk::runUntilComplete(db->iiCache.fetch(*db, tws::Stock("NORULE", "SMART"))));
  EXPECT_FALSE(db->iiCache.lookup(tws::Stock("NORULE", "SMART")));
}

// Places are counted on the magnified increment: 0.01 times 10 is 0.1, one place, and times 100 is
// 1, none. The memo holds that final figure per exchange. An exchange the record doesn't list
// throws instead of borrowing another exchange's rule.
TEST_F(InstrumentTest, DecimalsFollowTheMagnifier) {
  struct Case {
    int magnifier;
    int want;
  } cases[] = {{1, 2}, {10, 1}, {100, 0}};
  for (const auto& c : cases) {
    IInstrument rec{"FUT", "X", {}, D("0.01"), 1, 1, 1, c.magnifier, {{"CME", centRule()}}, {}};
    EXPECT_EQ(rec.decimals("CME"), c.want) << c.magnifier;
    EXPECT_EQ(rec.decimals("CME"), c.want) << c.magnifier;  // again, through the memo
    EXPECT_EQ(rec.decimalmemo.at("CME"), c.want);
    EXPECT_THROW(rec.decimals("NYSE"), velk::KeyError);
    EXPECT_THROW(rec.round("NYSE", D("1.00")), velk::KeyError);
  }
}

// A combination has no details of its own, so the fetch ends before it asks the broker, even
// though the symbol is that of a real instrument.
TEST_F(InstrumentTest, BagNeverHasARecord) {
  Contract bag = tws::Bag({{1, 1, "BUY", "SMART"}});
  bag.symbol = "NVDA";
  EXPECT_FALSE(velk::runUntilComplete(db->iiCache.fetch(*db, bag)));
  EXPECT_FALSE(db->iiCache.lookup(bag));
  EXPECT_EQ(broker.detailRequests, 0);
}

// The symbol is in no table, so the double answers with an empty list. As with market rules, the
// miss is not cached and the second fetch asks again.
TEST_F(InstrumentTest, MissingDetailsAreLoggedAndAskedAgain) {
  velk::log::Capture logs(velk::log::ERROR);
  Contract c = tws::Stock("NONE", "SMART", "USD");
  EXPECT_FALSE(velk::runUntilComplete(db->iiCache.fetch(*db, c)));
  EXPECT_FALSE(velk::runUntilComplete(db->iiCache.fetch(*db, c)));
  EXPECT_EQ(broker.detailRequests, 2);
  ASSERT_FALSE(logs.texts().empty());
  EXPECT_NE(logs.texts().front().find("] Failed to find contract details?"), std::string::npos);
}

// The two contracts differ in exchange alone and share one record, so the second fetch waits for
// the first. Rule 26, listed for both exchanges, is asked for once.
TEST_F(InstrumentTest, ConcurrentFetchesMakeOneRecord) {
  broker.addInstrument("AAPL", "26,26", "SMART,NASDAQ");
  std::vector<velk::Awaitable<std::optional<IInstrument>>> both;
  both.push_back(db->iiCache.fetch(*db, tws::Stock("AAPL", "SMART")));
  both.push_back(db->iiCache.fetch(*db, tws::Stock("AAPL", "NASDAQ")));
  auto got = velk::runUntilComplete(velk::gather(std::move(both)));
  EXPECT_TRUE(got[0] && got[1]);
  EXPECT_EQ(broker.detailRequests, 1);
  EXPECT_EQ(broker.ruleRequests, std::vector<int>{26});
}

// ---- the database ------------------------------------------------------------

// An order's price is rounded on its path: a record not held yet is asked
// for (details and market rules) in the orders lane, ahead of bulk work. A
// background load asks in the lane its caller names (a bulk command's).
TEST_F(InstrumentTest, RoundingAsksInTheOrdersLaneAndLoadsInTheCallers) {
  broker.addInstrument("AAPL", "26,26", "SMART,NASDAQ");
  // MSFT uses rule 32 and not 26: AAPL's rounding has already cached 26, so a second use of it
  // would send no request and show no lane.
  broker.addInstrument("MSFT", "32", "SMART");
  ASSERT_TRUE(velk::runUntilComplete(db->round(tws::Stock("AAPL", "SMART"), D("1.234"))));
  EXPECT_EQ(broker.detailLanes, std::vector<tws::Lane>{tws::Lane::Orders});
  EXPECT_EQ(broker.ruleLanes, std::vector<tws::Lane>{tws::Lane::Orders});
  Contract msft = tws::Stock("MSFT", "SMART");
  msft.conId = 272093;
  db->load({msft}, tws::Lane::Bulk);
  drain();
  EXPECT_EQ(broker.detailLanes, (std::vector<tws::Lane>{tws::Lane::Orders, tws::Lane::Bulk}));
  EXPECT_EQ(broker.ruleLanes, (std::vector<tws::Lane>{tws::Lane::Orders, tws::Lane::Bulk}));
}


TEST_F(InstrumentTest, VixCombinationRoundsToCentsWithoutTheBroker) {
  Contract bag = tws::Bag({{1, 1, "BUY", "CFE"}});
  bag.symbol = "VIX";
  bag.exchange = "CFE";
  struct Case {
    const char* price;
    ROUND dir;
    const char* want;
  } cases[] = {{"17.234", ROUND::NEAR, "17.23"},
               {"17.234", ROUND::UP, "17.24"},
               {"17.234", ROUND::DOWN, "17.23"},
               {"17.2", ROUND::NEAR, "17.2"}};
  for (const auto& c : cases) {
    auto got = velk::runUntilComplete(db->round(bag, D(c.price), c.dir));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->toString(), c.want) << c.price;
  }
  // The counters only grow, so a sum of zero means that neither kind of request was made.
  EXPECT_EQ(broker.qualifyRequests + broker.detailRequests, 0);

  // A VIX combination elsewhere is rounded through its first leg.
  bag.exchange = "SMART";
  Contract leg = tws::Option("VIX", "20240117", 15, "C", "CBOE");
  leg.conId = 1;
  leg.tradingClass = "VIX";
  broker.byConId[1] = leg;
  // The record lists CBOE alone, the exchange of the qualified leg, while the combination says
  // SMART. Rule 109 puts 3.07 in the 0.1 band, hence 3.10.
  broker.addInstrument("VIX", "109", "CBOE");
  auto viaLeg = velk::runUntilComplete(db->round(bag, D("3.07"), ROUND::NEAR));
  ASSERT_TRUE(viaLeg);
  EXPECT_EQ(viaLeg->toString(), "3.10");
  EXPECT_EQ(broker.qualifyRequests, 1);
}

// An unqualified first leg throws, unlike a plain contract without an instrument, for which round
// logs an error and returns nothing.
TEST_F(InstrumentTest, CombinationWhoseFirstLegDoesNotQualifyFails) {
  Contract bag = tws::Bag({{404, 1, "BUY", "SMART"}});
  bag.symbol = "X";
  EXPECT_THROW(velk::runUntilComplete(db->round(bag, D("1.00"))), velk::AssertionError);
}

// roundOrNothing can't wait: the first call returns nothing and starts the fetch, and a call after
// the fetch has ended gets the price. It answers as a double, 2.53 becoming 2.55 in the 0.05 band.
TEST_F(InstrumentTest, RoundOrNothingStartsOneBackgroundFetch) {
  broker.addInstrument("MSFT", "109", "SMART");
  Contract c = tws::Stock("MSFT", "SMART", "USD");
  EXPECT_FALSE(db->roundOrNothing(c, D("2.53")));
  drain();
  EXPECT_EQ(broker.detailRequests, 1);
  auto got = db->roundOrNothing(c, D("2.53"));
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(*got, 2.55);
}

// The first leg is looked up in the contract cache and never asked for from here. Until it is
// known there is no instrument to fetch; once it is, the call behaves as it does for a plain
// contract.
TEST_F(InstrumentTest, RoundOrNothingForCombinations) {
  broker.addInstrument("SPY", "109", "CBOE");
  Contract bag = tws::Bag({{55, 1, "BUY", "CBOE"}});
  bag.symbol = "SPY";
  EXPECT_FALSE(db->roundOrNothing(bag, D("2.53")));  // leg unknown: nothing started
  drain();
  EXPECT_EQ(broker.detailRequests, 0);

  Contract leg = tws::Option("SPY", "20240119", 470, "P", "CBOE");
  leg.conId = 55;
  leg.tradingClass = "SPY";
  // Stored under its contract id, which is how the leg in the combination refers to it.
  cache->set(velk::Value(55), app::contractToValue(leg));
  EXPECT_FALSE(db->roundOrNothing(bag, D("2.53")));  // leg known, instrument not yet
  drain();
  EXPECT_EQ(broker.detailRequests, 1);
  auto got = db->roundOrNothing(bag, D("2.53"));
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(*got, 2.55);
}

// Without a record, the exchanges fall back to the contract's own and the order types are empty,
// and asking for them starts nothing. decimals also returns nothing but does start a fetch, so the
// request count rises to 1 after the drain.
TEST_F(InstrumentTest, AnswersWithoutARecord) {
  Contract c = tws::Stock("ZZZ", "SMART", "USD");
  EXPECT_EQ(db->exchanges(c), std::set<std::string>{"SMART"});
  EXPECT_EQ(db->exchangesCount(c), 1);
  EXPECT_TRUE(db->orderTypes(c).empty());
  EXPECT_EQ(broker.detailRequests, 0);  // none of these start a fetch
  EXPECT_FALSE(db->decimals(c));
  drain();
  EXPECT_EQ(broker.detailRequests, 1);

  broker.addInstrument("AAPL", "26,26", "SMART,NASDAQ", 1, "LMT,MKT,LMT");
  // An empty slot in the list is skipped and an empty list is accepted, so callers needn't filter
  // first. The repeated LMT above collapses because order types come back as a set.
  db->load({std::nullopt, tws::Stock("AAPL", "SMART")});
  db->load({});
  drain();
  Contract aapl = tws::Stock("AAPL", "SMART");
  EXPECT_EQ(db->exchanges(aapl), (std::set<std::string>{"NASDAQ", "SMART"}));
  EXPECT_EQ(db->exchangesCount(aapl), 2);
  EXPECT_EQ(db->orderTypes(aapl), (std::set<std::string>{"LMT", "MKT"}));
  EXPECT_EQ(db->decimals(aapl), 2);
  const int before = broker.detailRequests;
  db->load({aapl});  // already known: nothing started
  drain();
  EXPECT_EQ(broker.detailRequests, before);
}

TEST_F(InstrumentTest, RoundWithoutInstrumentLogsAndYieldsNothing) {
  velk::log::Capture logs(velk::log::ERROR);
  EXPECT_FALSE(velk::runUntilComplete(db->round(tws::Stock("NONE", "SMART"), D("1.00"))));
  EXPECT_NE(logs.joined().find("Failed to find or create instrument? Asked for: SMART :: "), std::string::npos);
}

// ---- a database destroyed while its fetches are under way ----------------------

// Awaits one instrument fetch and records whether it gave a record; touches
// nothing else afterwards.
velk::Awaitable<void> instrumentInto(IInstrumentDatabase* db, Contract c, std::shared_ptr<std::optional<bool>> got) {
  // The fetch is called while the database is known to exist; after the wait it may not, so db
  // isn't used again. The contract is a copy held by the coroutine.
  auto rec = co_await db->iiCache.fetch(*db, c);
  *got = rec.has_value();
}

TEST_F(InstrumentTest, DestroyedBeforeItsBackgroundFetchBegins) {
  broker.addInstrument("MSFT", "109", "SMART");
  EXPECT_FALSE(db->roundOrNothing(tws::Stock("MSFT", "SMART", "USD"), D("2.53")));  // begins on a later turn
  // The loop hasn't run since the call above, so the task exists but hasn't started. It must find
  // the database gone before its first use of it, and send no request.
  db.reset();
  drain();
  EXPECT_EQ(broker.detailRequests, 0);
}

// Two fetches are under way: the background one suspended in the broker and one waiting for it.
// When the answer comes after the reset, the first must stop before asking for rules, and the
// second must be released with no record. The reopened cache shows that nothing reached the disk.
TEST_F(InstrumentTest, DestroyedWhileTheBrokerIsAskedForDetails) {
  velk::Event answer;
  broker.detailsGate = &answer;
  broker.addInstrument("MSFT", "109", "SMART");
  Contract c = tws::Stock("MSFT", "SMART", "USD");
  auto waiting = std::make_shared<std::optional<bool>>();
  db->load({c});  // a background fetch, which registers the instrument
  velk::spawn("waiting", instrumentInto(db.get(), c, waiting));  // waits for that fetch
  drain();
  ASSERT_EQ(broker.detailRequests, 1);
  db.reset();
  answer.set();
  drain();
  EXPECT_TRUE(broker.ruleRequests.empty());  // the orphaned fetch went no further
  ASSERT_TRUE(waiting->has_value()) << "a fetch waiting on the instrument was left hanging";
  EXPECT_FALSE(**waiting);
  app::IInstrumentCache reopened;
  EXPECT_FALSE(reopened.lookup(c));
}

TEST_F(InstrumentTest, DestroyedWhileTheBrokerIsAskedForAMarketRule) {
  velk::Event answer;
  broker.rulesGate = &answer;
  // Two different rules, so that the first can be held at the gate while the second is still to
  // come. Had both exchanges shared one rule, a fetch that wrongly carried on would leave no trace
  // in the requests.
  broker.addInstrument("MSFT", "109,26", "SMART,NASDAQ");
  Contract c = tws::Stock("MSFT", "SMART", "USD");
  EXPECT_FALSE(db->decimals(c));
  drain();
  ASSERT_EQ(broker.ruleRequests, std::vector<int>{109});
  db.reset();
  answer.set();
  drain();
  EXPECT_EQ(broker.ruleRequests, std::vector<int>{109});  // rule 26 is never asked for
  app::MarketRuleIdCache rules;
  EXPECT_FALSE(rules.contains(velk::Value(109)));
  app::IInstrumentCache reopened;
  EXPECT_FALSE(reopened.lookup(c));
}

// ---- tick compliance ------------------------------------------------------------

TEST_F(InstrumentTest, ComplianceOnCentAndBandedRules) {
  broker.addInstrument("CENT", "26", "SMART");
  broker.addInstrument("BAND", "109", "SMART");
  Contract cent = tws::Stock("CENT", "SMART");
  Contract band = tws::Stock("BAND", "SMART");
  using Op = velk::Awaitable<std::optional<Decimal>> (*)(IInstrumentDatabase&, Contract, velk::DecimalArg);
  // The contracts are pointed to, not copied, so cent and band must outlive the table. Traced by
  // steps: 10.001 on the cent rule is 1000.1 steps, up to 10.01 or down to 10.00, while 5.01 lies
  // in the 0.1 band and goes up to 5.10.
  struct Case {
    Contract* contract;
    Op op;
    const char* price;
    const char* want;
  } cases[] = {
      {&cent, app::complyUp, "10.001", "10.01"},  {&cent, app::complyDown, "10.001", "10.00"},
      {&cent, app::complyNear, "10.001", "10.00"}, {&cent, app::complyUp, "10.25", "10.25"},
      {&cent, app::complyDown, "10.25", "10.25"},  {&cent, app::complyNear, "10.25", "10.25"},
      {&band, app::complyUp, "5.01", "5.10"},
  };
  for (const auto& c : cases) {
    auto got = velk::runUntilComplete(c.op(*db, *c.contract, D(c.price)));
    ASSERT_TRUE(got) << c.price;
    EXPECT_EQ(got->toString(), c.want) << c.contract->symbol << " " << c.price;
  }
  EXPECT_EQ(velk::runUntilComplete(app::tickIncrement(*db, cent))->toString(), "0.01");
  // No price is passed, so a banded rule answers with its first band, 0.05. The details carry a
  // minTick of 0.01, which shows that the figure comes from the rule.
  EXPECT_EQ(velk::runUntilComplete(app::tickIncrement(*db, band))->toString(), "0.05");

  // comply with a direction matches the named operations.
  const std::pair<ROUND, Op> same[] = {{ROUND::UP, app::complyUp}, {ROUND::DOWN, app::complyDown},
                                       {ROUND::NEAR, app::complyNear}};
  for (const auto& [dir, op] : same)
    EXPECT_EQ(*velk::runUntilComplete(app::comply(*db, band, D("3.07"), dir)),
              *velk::runUntilComplete(op(*db, band, D("3.07"))));

  // With no instrument, both calls end empty instead of throwing, so callers have to test the
  // result before using it.
  Contract none = tws::Stock("NONE", "SMART");
  EXPECT_FALSE(velk::runUntilComplete(app::comply(*db, none, D("1"), ROUND::UP)));
  EXPECT_FALSE(velk::runUntilComplete(app::tickIncrement(*db, none)));
}

// One place is widened to two, so 0.1 shows as 0.10, but an increment of 1 shows whole numbers and
// 0.0001 keeps its 4 places. Without a record, and for combinations, the answer is 2.
TEST_F(InstrumentTest, DisplayDecimals) {
  struct Case {
    const char* symbol;
    double increment;
    int want;
  } cases[] = {{"ONE", 0.1, 2}, {"ZERO", 1, 0}, {"FOUR", 0.0001, 4}};
  // A new id per case: rules are cached by id, so reusing one would hand the second case the first
  // one's increment.
  int ruleId = 900;
  for (const auto& c : cases) {
    broker.rules[ruleId] = {{0.0, c.increment}};
    broker.addInstrument(c.symbol, std::to_string(ruleId), "SMART");
    ++ruleId;
    Contract k = tws::Stock(c.symbol, "SMART");
    EXPECT_EQ(app::complyDecimals(*db, k), 2) << "unknown at first";
    drain();
    EXPECT_EQ(app::complyDecimals(*db, k), c.want) << c.symbol;
  }
  Contract bag = tws::Bag({{1, 1, "BUY", "SMART"}});
  EXPECT_EQ(app::complyDecimals(*db, bag), 2);
}

// Reference data the broker answered serves the request even when no cache
// can keep it: each store that failed is logged, and the answers stay in
// memory for the session.
TEST_F(InstrumentTest, AFullDiskKeepsNothingYetEveryAnswerServes) {
  broker.addInstrument("NVDA", "32,109,109", "SMART,CBOE,BOX");
  Contract nvda = tws::Stock("NVDA", "SMART", "USD");
  nvda.conId = 4815747;
  nvda.localSymbol = "NVDA";
  broker.byConId[nvda.conId] = nvda;
  // SetUp has already opened these caches, so the refusal hits their writes and not their opening.
  for (const char* name : {"cache-contracts", "cache-market-rule-id-cache", "cache-iinstrument-cache"})
    korvane::testing::refuseWrites(dir + "/" + name + "/cache.sqlite3");

  velk::log::Capture logs(velk::log::WARNING);
  auto rec = velk::runUntilComplete(db->iiCache.fetch(*db, option("NVDA", 100, "20240119")));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->exchanges.at("CBOE").ruleId, 109);
  Contract byId;
  // The id is the only field set, so the symbol checked below must come from the broker's answer
  // and not from the request.
  byId.conId = nvda.conId;
  auto got = velk::runUntilComplete(contracts->qualify({byId}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].symbol, "NVDA");

  int notKept = 0;
  for (const auto& t : logs.texts())
    notKept += t.find("not kept on disk") != std::string::npos && t.find("database or disk is full") != std::string::npos;
  // Rule 109 serves two exchanges but is stored once, so the writes are rules 32 and 109, the
  // record and the contract.
  EXPECT_EQ(notKept, 4) << "two price rules, the instrument record and the contract";
  EXPECT_TRUE(db->iiCache.lookup(option("NVDA", 140, "20240216")));  // from memory
  EXPECT_EQ(broker.detailRequests, 1);
}

}  // namespace
