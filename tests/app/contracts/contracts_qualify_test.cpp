// Contract qualification through the contract cache and a scripted broker.
#include "app/contracts/contracts_qualify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "support/scratch.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace {

using app::ContractQualifier;
using tws::Contract;
using velk::Value;

// Qualifies by symbol, exchange and currency from a table, or by contract id;
// a hook may replace an answer or fail a call.
struct ScriptedBroker : app::ContractsBroker {
  // Scanned from the front and the first match wins, so a request that leaves exchange and
  // currency empty takes the earliest entry with its symbol and security type.
  std::vector<Contract> known;
  // One element per broker request, holding the contracts sent in it. Tests read its size as the
  // number of requests and an element's size as the length of that chunk.
  std::vector<std::vector<Contract>> calls;
  // Receives the number of the current call, counted from 1, and fails the call by throwing.
  std::function<void(std::size_t call)> failOn;
  std::map<std::string, std::vector<Contract>> ambiguous;  // by symbol
  std::map<std::string, Contract> rawAnswer;               // by symbol: answered as given

  velk::Awaitable<std::vector<tws::ContractDetails>> reqContractDetailsAsync(Contract, tws::Lane) override {
    co_return std::vector<tws::ContractDetails>{};
  }
  velk::Awaitable<std::vector<tws::PriceIncrement>> reqMarketRuleAsync(int, tws::Lane) override {
    co_return std::vector<tws::PriceIncrement>{};
  }
  velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsAsync(std::vector<Contract> cs, bool,
                                                                       tws::Lane) override {
    // Recorded before the hook runs, so a call that the hook fails is still counted and the hook
    // sees 1 for the first call.
    calls.push_back(cs);
    co_await velk::yieldNow();
    if (failOn) failOn(calls.size());
    std::vector<tws::Qualified> out;
    for (const auto& c : cs) out.push_back(answer(c));
    co_return out;
  }

  // The two tables keyed by symbol come first and override the known contracts even when the
  // request has an id. A request with just an id has an empty symbol and falls through to the
  // scan.
  tws::Qualified answer(const Contract& c) const {
    if (auto it = ambiguous.find(c.symbol); it != ambiguous.end()) return it->second;
    if (auto it = rawAnswer.find(c.symbol); it != rawAnswer.end()) return it->second;
    for (const auto& k : known) {
      // A non-zero id decides alone: an unknown id stays unresolved even if the symbol would
      // match. Fields are compared when the id is 0, and an empty exchange or currency in the
      // request matches whatever the entry has.
      const bool byId = c.conId != 0 && c.conId == k.conId;
      const bool byFields = c.conId == 0 && c.symbol == k.symbol && c.secType == k.secType &&
                            (c.exchange.empty() || c.exchange == k.exchange) &&
                            (c.currency.empty() || c.currency == k.currency);
      if (byId || byFields) return k;
    }
    // An empty alternative stands for no match, as opposed to one contract or a list of several.
    return std::monostate{};
  }
};

// The local symbol repeats the symbol, which is why the tests look up cache keys such as (AAPL,
// AAPL).
Contract stock(int conId, const std::string& symbol, const std::string& exchange, const std::string& currency) {
  Contract c = tws::Stock(symbol, exchange, currency);
  c.conId = conId;
  c.localSymbol = symbol;
  return c;
}

// Gives each test an empty cache directory and a broker that knows four contracts. The broker's
// call count starts at zero, so tests can tell a cache hit from a broker request by it.
class QualifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = korvane::testing::freshTempDir("qual");
    // Must be set before the cache is opened, since the cache directory is derived from it; the
    // third argument replaces a value left by an earlier test.
    setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
    cache = app::openContractCache();
    q = std::make_unique<ContractQualifier>(*cache, broker);
    // The two AAPL entries differ in id, exchange and currency, so a test can tell which one was
    // served.
    broker.known = {stock(265598, "AAPL", "SMART", "USD"), stock(38708077, "AAPL", "LSE", "GBP"),
                    stock(272093, "MSFT", "SMART", "USD")};
    Contract fut = tws::Future("ES", "20240315", "CME", "ESH4", "50", "USD");
    fut.conId = 495512551;
    broker.known.push_back(fut);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // teardown. The cache object still exists here, because members are destroyed after TearDown.
    std::filesystem::remove_all(dir, ec);
  }
  // Drives the coroutine to its end, so tests can treat qualification as a plain call. Results are
  // read by position: element i answers request i.
  std::vector<Contract> run(std::vector<Contract> cs, bool overwrite = false) {
    return velk::runUntilComplete(q->qualify(std::move(cs), overwrite));
  }

  std::string dir;
  ScriptedBroker broker;
  // Declared before the qualifier that is built on it: members are destroyed in reverse order, so
  // the qualifier goes first.
  std::unique_ptr<velk::DiskCache> cache;
  std::unique_ptr<ContractQualifier> q;
};

TEST_F(QualifyTest, EmptyCallAsksNothing) {
  velk::log::Capture logs;
  EXPECT_TRUE(run({}).empty());
  EXPECT_TRUE(broker.calls.empty());
  EXPECT_TRUE(logs.texts().empty());
  EXPECT_EQ(cache->directory(), dir + "/cache-contracts");
}

TEST_F(QualifyTest, MissThenHitUnderEveryKey) {
  Contract req = tws::Stock("AAPL", "SMART", "USD");
  auto first = run({req});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].conId, 265598);
  EXPECT_EQ(broker.calls.size(), 1u);

  // Written under the id, the request's key and (localSymbol, symbol).
  EXPECT_TRUE(cache->get(Value(265598)));
  EXPECT_TRUE(cache->get(Value(app::requestKey(req))));
  EXPECT_TRUE(cache->get(Value(velk::Tuple{{Value("AAPL"), Value("AAPL")}})));
  // The lookup by id gives back a contract, not the stored value form that the cache itself holds.
  EXPECT_EQ(q->get(265598)->symbol, "AAPL");

  // Starts after the first run, so that run's messages are not captured. At INFO level even the
  // progress line of a broker request would show up, so silence confirms that there was none.
  velk::log::Capture logs(velk::log::INFO);
  // The second request has nothing but an id, so its symbol can come only from the entry stored
  // under that id.
  auto again = run({tws::Stock("AAPL", "SMART", "USD"), stock(265598, "", "", "")});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].conId, 265598);
  EXPECT_EQ(again[0].kind, tws::ContractKind::Stock);
  EXPECT_EQ(again[1].symbol, "AAPL");
  EXPECT_EQ(broker.calls.size(), 1u);  // both from the cache
  EXPECT_TRUE(logs.texts().empty());
}

TEST_F(QualifyTest, RequestWithIdIsNotCachedUnderADescriptor) {
  Contract byId;
  byId.conId = 272093;
  auto got = run({byId});
  EXPECT_EQ(got[0].symbol, "MSFT");
  EXPECT_TRUE(cache->get(Value(272093)));
  // With an id in the request, the id is already the key. The answer is stored under the id and
  // under (localSymbol, symbol), but not under the key built from the request.
  EXPECT_FALSE(cache->get(Value(app::requestKey(byId))));
  EXPECT_TRUE(cache->get(Value(velk::Tuple{{Value("MSFT"), Value("MSFT")}})));
}

// The same symbol on another exchange or in another currency is another
// instrument: it must never be served the cached one.
TEST_F(QualifyTest, ExchangeAndCurrencySeparateCachedContracts) {
  EXPECT_EQ(run({tws::Stock("AAPL", "SMART", "USD")})[0].conId, 265598);
  auto london = run({tws::Stock("AAPL", "LSE", "GBP")});
  EXPECT_EQ(london[0].conId, 38708077);
  EXPECT_EQ(london[0].currency, "GBP");
  // One call for each listing: the second request did not hit the entry that the first one stored
  // for the same symbol.
  EXPECT_EQ(broker.calls.size(), 2u);
  EXPECT_NE(app::requestKey(tws::Stock("AAPL", "SMART", "USD")), app::requestKey(tws::Stock("AAPL", "LSE", "GBP")));

  // Both now come from the cache, each its own.
  auto both = run({tws::Stock("AAPL", "LSE", "GBP"), tws::Stock("AAPL", "SMART", "USD")});
  EXPECT_EQ(both[0].conId, 38708077);
  EXPECT_EQ(both[1].conId, 265598);
  EXPECT_EQ(broker.calls.size(), 2u);
}

TEST_F(QualifyTest, HitWithOtherExchangeCurrencyOrMultiplierIsRejected) {
  // A stored entry under the request's key that does not match it (as older
  // stores keyed by descriptor alone could hold).
  Contract wrong = stock(38708077, "AAPL", "LSE", "GBP");
  // The cached contract is planted under the request's key. The first case differs from the
  // request in exchange and the second in currency, so each comparison has to reject an entry
  // without help from the other.
  struct Case {
    Contract request;
    Contract cached;
  } cases[] = {
      {tws::Stock("AAPL", "SMART", "USD"), stock(38708077, "AAPL", "LSE", "USD")},
      {tws::Stock("AAPL", "SMART", "USD"), stock(38708077, "AAPL", "SMART", "GBP")},
  };
  for (auto& c : cases) {
    // Both cases use the same request, so in the second pass this replaces the correct entry that
    // the first pass stored after asking the broker.
    cache->set(Value(app::requestKey(c.request)), app::contractToValue(c.cached));
    velk::log::Capture logs(velk::log::WARNING);
    auto got = run({c.request});
    // The planted id is 38708077; getting 265598 shows that the entry was dropped and the broker
    // asked, not just that a warning was logged.
    EXPECT_EQ(got[0].conId, 265598);
    EXPECT_NE(logs.joined().find("BUG: Cached contract doesn't match requested contract?"), std::string::npos);
  }
  Contract fopReq = tws::FuturesOption("ES", "20240315", 5000, "C", "CME", "50", "USD");
  Contract fopCached = fopReq;
  // The request has no id, and that difference must not count as a mismatch: the last check below
  // passes with the id still set to 1.
  fopCached.conId = 1;
  fopCached.multiplier = "5";
  EXPECT_TRUE(ContractQualifier::cachedContractMismatch(fopCached, fopReq));
  fopCached.multiplier = "50";
  EXPECT_FALSE(ContractQualifier::cachedContractMismatch(fopCached, fopReq));
  Contract bare;  // a request that names none of them compares none
  EXPECT_FALSE(ContractQualifier::cachedContractMismatch(wrong, bare));
}

TEST_F(QualifyTest, CandidateCheck) {
  Contract req = tws::Option("SPY", "20240119", 470, "C", "SMART");
  Contract good = req;
  good.conId = 7;
  good.localSymbol = "SPY   240119C00470000";
  // Each change is applied to a fresh copy of the good contract, so a case fails the check for one
  // reason. The warning is the text expected in the log, left empty where the candidate is
  // accepted.
  struct Case {
    const char* name;
    std::function<void(Contract&)> change;
    bool corrupt;
    const char* warning;
  } cases[] = {
      {"good", [](Contract&) {}, false, ""},
      {"no id", [](Contract& c) { c.conId = 0; }, true, "BUG: Why doesn't cached contract have an ID?"},
      {"strike", [](Contract& c) { c.strike = 475; }, true, "doesn't match requested contract?"},
      {"secType", [](Contract& c) { c.secType = "FOP"; }, true, "doesn't match requested contract?"},
      {"generic", [](Contract& c) { c.kind = tws::ContractKind::Contract; }, true, "is just 'Contract'"},
  };
  for (const auto& c : cases) {
    Contract cand = good;
    c.change(cand);
    velk::log::Capture logs(velk::log::WARNING);
    EXPECT_EQ(ContractQualifier::cachedContractCorrupt(&cand, req), c.corrupt) << c.name;
    if (c.corrupt) {
      EXPECT_NE(logs.joined().find(c.warning), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(logs.texts().empty()) << c.name;
    }
  }
  // No candidate at all is an ordinary cache miss, not a corrupt entry.
  EXPECT_FALSE(ContractQualifier::cachedContractCorrupt(nullptr, req));
  Contract zeroStrike = req;
  zeroStrike.strike = 0;  // a request without strike does not compare strikes
  // The strike of 480 would be rejected against the original request for 470; it passes here
  // because the request's strike is 0.
  Contract other = good;
  other.strike = 480;
  EXPECT_FALSE(ContractQualifier::cachedContractCorrupt(&other, zeroStrike));
  // The local symbol is compared once the request names one. The two differ in the last digit,
  // while the earlier cases left it empty and so accepted the same candidate.
  Contract local = req;
  local.localSymbol = "SPY   240119C00470001";
  EXPECT_TRUE(ContractQualifier::cachedContractCorrupt(&good, local));
}

TEST_F(QualifyTest, OverwriteAsksTheBrokerForAllButBags) {
  // Fills the cache first, so that without the overwrite flag the next run would find both stocks
  // there and leave the call count at 1.
  run({tws::Stock("AAPL", "SMART", "USD"), tws::Stock("MSFT", "SMART", "USD")});
  Contract bag = tws::Bag({{265598, 1, "BUY", "SMART"}});
  velk::log::Capture logs(velk::log::WARNING);
  auto got = run({tws::Stock("AAPL", "SMART", "USD"), tws::Stock("MSFT", "SMART", "USD"), bag}, true);
  ASSERT_EQ(broker.calls.size(), 2u);
  // Three contracts went in and two reached the broker. The combination is left out of the request
  // but keeps its place in the result.
  EXPECT_EQ(broker.calls[1].size(), 2u);
  EXPECT_EQ(got[2], bag);
  EXPECT_TRUE(logs.texts().empty());
}

TEST_F(QualifyTest, BagAloneIsReturnedWithoutTheBroker) {
  Contract bag = tws::Bag({{265598, 1, "BUY", "SMART"}, {272093, 1, "SELL", "SMART"}});
  auto got = run({bag});
  EXPECT_TRUE(got[0].sameFields(bag));
  EXPECT_TRUE(broker.calls.empty());
}

TEST_F(QualifyTest, UnresolvedAmbiguousAndGenericAnswers) {
  // Two contracts that differ in id alone, so the request cannot tell them apart.
  Contract a = tws::Option("SPY", "20240119", 0, "C", "SMART");
  Contract b = a;
  a.conId = 11;
  b.conId = 12;
  broker.ambiguous["SPY"] = {a, b};
  Contract generic = stock(424242, "GEN", "SMART", "USD");
  generic.kind = tws::ContractKind::Contract;  // recreated as a stock
  broker.rawAnswer["GEN"] = generic;
  Contract stuck = stock(434343, "ODD", "SMART", "USD");
  stuck.kind = tws::ContractKind::Contract;
  stuck.secType = "";  // nothing to recreate it as
  broker.rawAnswer["ODD"] = stuck;

  velk::log::Capture logs(velk::log::WARNING);
  // Has the fields of both candidates but no id, and is expected back unchanged when the choice
  // cannot be made.
  Contract spy = tws::Option("SPY", "20240119", 0, "C", "SMART");
  Contract none = tws::Stock("NOPE", "SMART", "USD");
  Contract gen = tws::Stock("GEN", "SMART", "USD");
  Contract odd;
  odd.symbol = "ODD";
  auto got = run({spy, none, gen, odd});
  ASSERT_EQ(got.size(), 4u);
  // Requests without a single answer come back as they were given, so the result stays as long as
  // the input and its positions still line up.
  EXPECT_TRUE(got[0].sameFields(spy));
  EXPECT_TRUE(got[1].sameFields(none));
  EXPECT_EQ(got[2].kind, tws::ContractKind::Stock);
  EXPECT_EQ(got[2].conId, 424242);
  // The broker did answer with id 434343, but an answer that cannot be given a concrete kind is
  // discarded and does not lend its id to the result.
  EXPECT_EQ(got[3].conId, 0);
  const std::string all = logs.joined();
  EXPECT_NE(all.find("contract request returned multiple matches! Can't determine which one of 2 to cache:"),
            std::string::npos);
  // Each match in the readable listing, one per line with its fields.
  EXPECT_NE(all.find("to cache: [\n    Contract(\n        secType='OPT',\n        conId=11,"), std::string::npos)
      << all;
  EXPECT_NE(all.find("conId=12,"), std::string::npos);
  EXPECT_NE(all.find("No contract ID resolved for: "), std::string::npos);
  EXPECT_NE(all.find("Failed to qualify _actual_ Contract type?"), std::string::npos);
  // Neither match of an ambiguous answer may enter the cache, or a later lookup would settle on
  // one of them by accident.
  EXPECT_FALSE(cache->get(Value(11)));
  EXPECT_EQ(q->get(424242)->kind, tws::ContractKind::Stock);
  EXPECT_FALSE(cache->get(Value(434343)));
}

// Builds requests S0 to S(n-1) without ids, so the broker has to match them by their fields.
std::vector<Contract> manyStocks(int n) {
  std::vector<Contract> out;
  for (int i = 0; i < n; ++i) out.push_back(tws::Stock("S" + std::to_string(i), "SMART", "USD"));
  return out;
}

TEST_F(QualifyTest, ChunksOfFifty) {
  // 51 is the smallest count that needs a second chunk. Ids follow the index, so S50 has id 1050
  // and a result in the wrong place would show.
  for (int i = 0; i < 51; ++i) broker.known.push_back(stock(1000 + i, "S" + std::to_string(i), "SMART", "USD"));
  velk::log::Capture logs(velk::log::INFO);
  auto got = run(manyStocks(51));
  ASSERT_EQ(broker.calls.size(), 2u);
  EXPECT_EQ(broker.calls[0].size(), 50u);
  EXPECT_EQ(broker.calls[1].size(), 1u);
  // This contract was alone in the second call, so its place shows that the answers of the chunks
  // are joined in request order.
  EXPECT_EQ(got[50].conId, 1050);
  ASSERT_GE(logs.texts().size(), 2u);
  EXPECT_NE(logs.texts()[0].find("Qualifying 51 contracts from 0 to 50..."), std::string::npos);
  // The upper bound in the message is the start plus 50 and is not cut to the number of contracts,
  // so the last chunk reads 100 even though there are 51.
  EXPECT_NE(logs.texts()[1].find("Qualifying 51 contracts from 50 to 100..."), std::string::npos);
}

TEST_F(QualifyTest, FailedChunkCachesNothing) {
  for (int i = 0; i < 51; ++i) broker.known.push_back(stock(1000 + i, "S" + std::to_string(i), "SMART", "USD"));
  // The first call succeeds with 50 answers and the second times out, which leaves a partial
  // result.
  broker.failOn = [](std::size_t call) {
    if (call == 2) throw velk::TimeoutError();
  };
  velk::log::Capture logs(velk::log::ERROR);
  // Caught by hand because the message matters: it has to give both counts, 50 received of 51
  // wanted. FAIL covers the case where nothing is thrown.
  try {
    run(manyStocks(51));
    FAIL() << "expected the completeness error";
  } catch (const velk::AssertionError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "We can't continue caching if we didn't lookup all the contracts! len(got)=50 vs "
                  "len(uncached_contracts)=51"),
              std::string::npos);
  }
  EXPECT_NE(logs.joined().find("Timeout while trying to qualify 51 contracts"), std::string::npos);
  // Id 1000 belongs to S0, which the first call did answer. Its absence shows that nothing is
  // stored until every chunk has been answered.
  EXPECT_FALSE(cache->get(Value(1000)));
}

TEST_F(QualifyTest, ExpiryPerKind) {
  Contract fut = tws::Future("ES");
  Contract stk = tws::Stock("AAPL");
  Contract opt = tws::Option("AAPL");
  // Futures are kept for 5 days, or 432000 seconds; stocks and options for 90 days, or 7776000
  // seconds.
  EXPECT_EQ(app::contractExpirySeconds(fut), 5 * 86400.0);
  EXPECT_EQ(app::contractExpirySeconds(stk), 90 * 86400.0);
  EXPECT_EQ(app::contractExpirySeconds(opt), 90 * 86400.0);

  // An expired entry reads as absent and the broker is asked again.
  run({tws::Stock("MSFT", "SMART", "USD")});
  const Contract msft = *q->get(272093);
  // Stores the same contract again under the request's key with a lifetime of one millisecond; the
  // sleep of ten then takes it past its end.
  cache->set(Value(app::requestKey(tws::Stock("MSFT", "SMART", "USD"))), app::contractToValue(msft), 0.001);
  velk::runUntilComplete(velk::sleep(0.01));
  run({tws::Stock("MSFT", "SMART", "USD")});
  // The entry stored under the id has not expired, but the request has no id and so does not find
  // it.
  EXPECT_EQ(broker.calls.size(), 2u);
}

TEST_F(QualifyTest, UnrestorableEntryIsRemovedAndQualifiedAfresh) {
  Contract req = tws::Stock("AAPL", "SMART", "USD");
  // A map whose kind is not a known contract kind. Restoring it throws ValueError, as checked at
  // the end; qualification has to treat that as a miss instead of passing the error on.
  velk::Map foreign{{"kind", Value("Gone")}};
  cache->set(Value(app::requestKey(req)), Value(foreign));
  auto got = run({req});
  EXPECT_EQ(got[0].conId, 265598);
  EXPECT_EQ(broker.calls.size(), 1u);
  EXPECT_EQ(q->get(265598)->currency, "USD");
  EXPECT_THROW(app::contractFromValue(Value(foreign)), velk::ValueError);
}

// Caches written by earlier runs hold this layout: every field, in this order.
TEST_F(QualifyTest, StoredFormKeepsItsFieldOrder) {
  // Lists keys in the order the map yields them, so the comparison below fails on a moved field as
  // well as on a missing or renamed one.
  auto keysOf = [](const velk::Map& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k.asText());
    return out;
  };
  Contract bag = tws::Bag({{1, 2, "BUY", "CBOE"}});
  // Set so that the last field holds a real value; its three numbers are stored as a plain list
  // without names.
  bag.deltaNeutralContract = tws::DeltaNeutralContract{7, 0.5, 1.25};
  const Value stored = app::contractToValue(bag);
  EXPECT_EQ(keysOf(stored.asMap()),
            (std::vector<std::string>{"kind", "secType", "conId", "symbol", "lastTradeDateOrContractMonth", "strike",
                                      "right", "multiplier", "exchange", "primaryExchange", "currency", "localSymbol",
                                      "tradingClass", "includeExpired", "secIdType", "secId", "description",
                                      "issuerId", "comboLegsDescrip", "comboLegs", "deltaNeutralContract"}));
  const auto& legs = stored.asMap().findText("comboLegs")->asList();
  ASSERT_EQ(legs.size(), 1u);
  // The case gave the first four fields of the leg. The other four are written too, with their
  // defaults, so a stored leg does not depend on which fields were set.
  EXPECT_EQ(legs[0].repr(),
            "{'conId': 1, 'ratio': 2, 'action': 'BUY', 'exchange': 'CBOE', 'openClose': 0, 'shortSaleSlot': 0, "
            "'designatedLocation': '', 'exemptCode': -1}");
  // The text form shows the type as well as the value: a strike of zero must stay a float and the
  // flag a boolean.
  EXPECT_EQ(stored.asMap().findText("strike")->repr(), "0.0");
  EXPECT_EQ(stored.asMap().findText("includeExpired")->repr(), "False");
  EXPECT_EQ(stored.asMap().findText("deltaNeutralContract")->repr(), "[7, 0.5, 1.25]");
}

TEST_F(QualifyTest, StoredFormRoundTrips) {
  // The fractional strike would expose rounding or a conversion to an integer on the way.
  Contract c = tws::Option("SPY", "20240119", 470.5, "P", "CBOE", "100", "USD");
  c.conId = 9;
  c.localSymbol = "SPY   240119P00470500";
  c.tradingClass = "SPY";
  Contract bag = tws::Bag({{1, 2, "BUY", "CBOE"}, {3, 1, "SELL", "SMART"}});
  bag.symbol = "SPY";
  for (const Contract& x : {c, bag}) {
    // Goes through the byte encoding as well as the map form, since an entry has to survive both
    // to be read back from disk.
    Contract back = app::contractFromValue(velk::decodeValue(velk::encodeValue(app::contractToValue(x))));
    EXPECT_TRUE(back.sameFields(x)) << x.repr();
    EXPECT_EQ(back.kind, x.kind);
  }
}

}  // namespace
