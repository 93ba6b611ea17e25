// Saving the live quote list under the client id and restoring it.
#include "cmds/quote_mgmt/qloadsnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "app/session/cli.h"
#include "app/session/quote_snapshot.h"
#include "cmds/quote_mgmt/startup.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

tws::ComboLeg leg(int conId, const std::string& action, int ratio) {
  tws::ComboLeg l;
  l.conId = conId;
  l.action = action;
  l.ratio = ratio;
  l.exchange = "SMART";
  return l;
}

tws::Contract withId(tws::Contract c, int conId, std::string localSymbol) {
  c.conId = conId;
  c.localSymbol = std::move(localSymbol);
  return c;
}

// One live quote of every kind the list holds, two spreads without ids of
// their own among them.
std::vector<tws::Contract> everyKind(CommandSession& s) {
  tws::Contract spread1 = tws::Bag({leg(676393112, "BUY", 1), leg(676393200, "SELL", 1)});
  spread1.symbol = "AAPL";
  spread1.exchange = "SMART";
  spread1.currency = "USD";
  tws::Contract spread2 = tws::Bag({leg(676393112, "BUY", 2), leg(676393200, "SELL", 1)});
  spread2.symbol = "AAPL";
  spread2.exchange = "SMART";
  spread2.currency = "USD";
  tws::Contract fop = withId(tws::FuturesOption("ES", "20251219", 6000, "C", "CME", "50", "USD"), 700002, "ESZ5 C6000");
  fop.tradingClass = "ES";
  return {
      s.live.qualified(tws::Stock("AAPL", "SMART", "USD")),
      s.live.qualified(tws::Option("AAPL", "20240119", 190, "C", "SMART")),
      s.live.qualified(tws::Option("AAPL", "20240119", 195, "C", "SMART")),
      spread1,
      withId(tws::Future("ES", "20251219", "CME", "ESZ5", "50", "USD"), 700001, "ESZ5"),
      fop,
      withId(tws::Forex("EURUSD"), 12087792, "EUR.USD"),
      withId(tws::Crypto("BTC", "PAXOS", "USD"), 479624278, "BTC.USD"),
      withId(tws::Index("SPX", "CBOE", "USD"), 416904, "SPX"),
      withId(tws::CFD("IBUS500", "SMART", "USD"), 700003, "IBUS500"),
      spread2,
  };
}

std::vector<app::LookupKey> liveKeys(app::DEREVerizadUvo& s) {
  std::vector<app::LookupKey> out;
  for (const auto& [key, quote] : s.quoteState) out.push_back(key);
  return out;
}

std::vector<std::string> storedForms(app::DEREVerizadUvo& s) {
  std::vector<std::string> out;
  for (const auto& [key, quote] : s.quoteState) out.push_back(app::contractToValue(quote->contract()).repr());
  return out;
}

void forgetLiveQuotes(app::DEREVerizadUvo& s) {
  s.quoteState.clear();
  s.contractIdsToQuoteKeysMappings.clear();
}

std::vector<std::string> linesWith(const velk::log::Capture& cap, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.message.find(part) != std::string::npos) out.push_back(r.level + "|" + r.message);
  return out;
}

TEST(QuoteSnapshot, EveryKindComesBackInListOrderSpreadsIncluded) {
  CommandSession s;
  auto& session = s.session();
  for (const auto& c : everyKind(s)) session.addQuoteFromContract(c);
  ASSERT_EQ(session.quoteState.size(), 11u);
  const auto keys = liveKeys(session);
  const auto forms = storedForms(session);

  const velk::RunResult saved = s.run("qsnapshot any words");
  ASSERT_TRUE(saved.ran());
  EXPECT_TRUE(saved.value.isNone());
  const auto record = session.cache->get(app::clientSnapshotKey(3));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->asMap().size(), 1u);
  EXPECT_EQ(record->asMap().at(Value("contracts")).asList().size(), 11u);

  forgetLiveQuotes(session);
  velk::log::Capture cap;
  const velk::RunResult loaded = s.run("qloadsnapshot");
  ASSERT_TRUE(loaded.ran());
  EXPECT_EQ(loaded.value, Value(true));
  EXPECT_EQ(liveKeys(session), keys);
  EXPECT_EQ(storedForms(session), forms);
  EXPECT_EQ(linesWith(cap, "from snapshot"), std::vector<std::string>{"INFO|Restored 11 quotes from snapshot"});
  // Spread quotes are linked to their legs again.
  const auto& spread = session.quoteState.at(keys[3]);
  ASSERT_EQ(spread->legs.size(), 2u);
  EXPECT_EQ(spread->legs[0].second, session.quoteState.at(keys[1]).get());
}

TEST(QuoteSnapshot, OneEntryPerContractId) {
  CommandSession s;
  auto& session = s.session();
  const auto aapl = s.live.qualified(tws::Stock("AAPL", "SMART", "USD"));
  session.addQuoteFromContract(aapl);
  // A second quote carrying the same id under another key.
  session.addQuoteFromContract(withId(tws::CFD("AAPL", "SMART", "USD"), aapl.conId, "AAPL.CFD"));
  ASSERT_EQ(session.quoteState.size(), 2u);
  s.run("qsnapshot");
  const Value record = *session.cache->get(app::clientSnapshotKey(3));
  const auto& listed = record.asMap().at(Value("contracts")).asList();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(app::contractFromValue(listed[0]).localSymbol, "AAPL");
}

TEST(QuoteSnapshot, RecordsThatRestoreNothingOrPartly) {
  const Value good = app::contractToValue(withId(tws::Stock("AAPL", "SMART", "USD"), 265598, "AAPL"));
  const Value unqualified = app::contractToValue(tws::Stock("MSFT", "SMART", "USD"));
  struct Case {
    const char* name;
    std::optional<Value> stored;  // none: no record at all
    Value result;
    size_t live;
    std::vector<std::string> logged;  // lines about the snapshot
  } cases[] = {
      {"no record", std::nullopt, Value(false), 0, {}},
      {"an empty value", Value(velk::Map{}), Value(false), 0, {}},
      {"an empty list", Value(velk::Map{{"contracts", Value(velk::List{})}}), Value(true), 0,
       {"INFO|Restored 0 quotes from snapshot"}},
      {"a map without a list", Value(velk::Map{{"other", Value(1)}}), Value(true), 0,
       {"INFO|Restored 0 quotes from snapshot"}},
      {"a quote group's set of texts", Value(velk::Set{Value("AAPL"), Value("MSFT")}), Value(false), 0,
       {"WARNING|Stored quote snapshot is not a list of contracts"}},
      {"a list that is no list", Value(velk::Map{{"contracts", Value("AAPL")}}), Value(false), 0,
       {"WARNING|Stored quote snapshot is not a list of contracts"}},
      {"a contract the subscription refuses, then a good one",
       Value(velk::Map{{"contracts", Value(velk::List{unqualified, Value(velk::Map{{"kind", Value("NOPE")}}),
                                                      Value(7), good})}}),
       Value(true), 1,
       {"WARNING|Skipped restoring quote Stock(symbol='MSFT'", "WARNING|Skipped restoring quote {'kind': 'NOPE'}",
        "WARNING|Skipped restoring quote 7", "INFO|Restored 4 quotes from snapshot"}},
  };
  for (const auto& c : cases) {
    CommandSession s;
    if (c.stored) s.session().cache->set(app::clientSnapshotKey(3), *c.stored);
    velk::log::Capture cap;
    const velk::RunResult r = s.run("qloadsnapshot");
    ASSERT_TRUE(r.ran()) << c.name;
    EXPECT_EQ(r.value, c.result) << c.name;
    EXPECT_EQ(s.session().quoteState.size(), c.live) << c.name;
    std::vector<std::string> logged;
    for (const auto& rec : cap.records())
      if (rec.message.find("napshot") != std::string::npos || rec.message.starts_with("Skipped"))
        logged.push_back(rec.level + "|" + rec.message);
    ASSERT_EQ(logged.size(), c.logged.size()) << c.name;
    for (size_t i = 0; i < logged.size(); ++i) EXPECT_TRUE(logged[i].starts_with(c.logged[i])) << c.name << ": " << logged[i];
  }
}

TEST(QuoteSnapshot, AnotherClientsRecordJoinsTheLiveList) {
  CommandSession s;
  auto& session = s.session();
  const auto aapl = s.live.qualified(tws::Stock("AAPL", "SMART", "USD"));
  const auto msft = s.live.qualified(tws::Stock("MSFT", "SMART", "USD"));
  session.addQuoteFromContract(aapl);
  const Value other(velk::Map{{"contracts", Value(velk::List{app::contractToValue(aapl), app::contractToValue(msft)})}});
  session.cache->set(app::clientSnapshotKey(2), other);
  for (const char* line : {"qloadsnapshot 2", "qloadsnapshot 2 7", "qloadsnapshot +2"}) {
    velk::log::Capture cap;
    const velk::RunResult r = s.run(line);
    ASSERT_TRUE(r.ran()) << line;
    EXPECT_EQ(r.value, Value(true)) << line;
    EXPECT_EQ(liveKeys(session), (std::vector<app::LookupKey>{std::string("AAPL"), std::string("MSFT")})) << line;
    // Those live already count too.
    EXPECT_EQ(linesWith(cap, "from snapshot"), std::vector<std::string>{"INFO|Restored 2 quotes from snapshot"}) << line;
  }
  EXPECT_EQ(*session.cache->get(app::clientSnapshotKey(2)), other);
  EXPECT_FALSE(session.cache->get(app::clientSnapshotKey(3)));

  for (const char* line : {"qloadsnapshot two", "qloadsnapshot 2x", "qloadsnapshot 99999999999"}) {
    const velk::RunResult r = s.run(line);
    EXPECT_FALSE(r.ran()) << line;
  }
}

std::vector<std::string> symbolsOf(const Value& record) {
  std::vector<std::string> out;
  for (const auto& c : record.asMap().at(Value("contracts")).asList()) {
    const tws::Contract contract = app::contractFromValue(c);
    out.push_back(contract.isBag() ? "BAG" + std::to_string(contract.comboLegs.at(0).ratio) : contract.localSymbol);
  }
  return out;
}

// The record the market-data start saves last: pumped for until it lists
// the portfolio's AAPL, which that start adds after everything else.
velk::Value savedAfterStart(korvane::testing::Startup& s) {
  const Value key = app::clientSnapshotKey(3);
  auto done = [&] {
    const auto now = s.live.session->cache->get(key);
    if (!now || now->kind() != Value::Kind::Map || !now->asMap().findText("contracts")) return false;
    const auto symbols = symbolsOf(*now);
    return std::find(symbols.begin(), symbols.end(), "AAPL") != symbols.end();
  };
  EXPECT_TRUE(korvane::testing::pumpUntil(done));
  return s.live.session->cache->get(key).value_or(Value());
}

TEST(QuoteSnapshotAtStartUp, ARestartRestoresTheSavedListInOrder) {
  tws::Contract spread1 = tws::Bag({leg(676393112, "BUY", 1), leg(676393200, "SELL", 1)});
  tws::Contract spread2 = tws::Bag({leg(676393112, "BUY", 2), leg(676393200, "SELL", 1)});
  for (auto* b : {&spread1, &spread2}) {
    b->symbol = "AAPL";
    b->exchange = "SMART";
    b->currency = "USD";
  }
  velk::List saved;
  for (const auto& c : {withId(tws::Stock("MSFT", "SMART", "USD"), 272093, "MSFT"), spread2,
                        withId(tws::Option("AAPL", "20240119", 195, "C", "SMART", "100", "USD"), 676393200,
                               "AAPL  240119C00195000"),
                        spread1,
                        withId(tws::Option("AAPL", "20240119", 190, "C", "SMART", "100", "USD"), 676393112,
                               "AAPL  240119C00190000")})
    saved.push_back(app::contractToValue(c));
  const Value record(velk::Map{{"contracts", Value(std::move(saved))}});
  korvane::testing::Startup s([&](velk::DiskCache& cache) {
    cache.set(app::clientSnapshotKey(3), record);
    cache.set(Value(velk::Tuple{{Value("quotes"), Value("global")}}), Value(velk::Set{Value("SPY")}));
  });
  const Value after = savedAfterStart(s);
  // The saved list in its order, both spreads included, then the portfolio's
  // AAPL; neither the group "global" (SPY) nor the defaults.
  EXPECT_EQ(symbolsOf(after), (std::vector<std::string>{"MSFT", "BAG2", "AAPL  240119C00195000", "BAG1",
                                                        "AAPL  240119C00190000", "AAPL"}));
}

TEST(QuoteSnapshotAtStartUp, WithoutARecordTheGroupGlobalAndTheDefaults) {
  struct Case {
    const char* name;
    std::optional<Value> record;
    bool global;  // the group "global" and the defaults were loaded
  } cases[] = {
      {"no record", std::nullopt, true},
      {"an empty record", Value(velk::Map{{"contracts", Value(velk::List{})}}), false},
      {"a record that is none", Value(velk::Set{Value("AAPL")}), true},
  };
  for (const auto& c : cases) {
    korvane::testing::Startup s([&](velk::DiskCache& cache) {
      if (c.record) cache.set(app::clientSnapshotKey(3), *c.record);
      cache.set(Value(velk::Tuple{{Value("quotes"), Value("global")}}), Value(velk::Set{Value("MSFT")}));
    });
    const Value after = savedAfterStart(s);
    const auto symbols = symbolsOf(after);
    const bool msft = std::find(symbols.begin(), symbols.end(), "MSFT") != symbols.end();
    EXPECT_EQ(msft, c.global) << c.name;
  }
}

TEST(ClientIdWord, DecimalIntegersOnly) {
  struct Case {
    const char* word;
    std::optional<int64_t> id;
  } cases[] = {{"0", 0}, {"12", 12}, {" 7 ", 7}, {"-1", -1}, {"+3", 3}, {"", std::nullopt},
               {"-", std::nullopt}, {"1.0", std::nullopt}, {"0x1", std::nullopt}, {"3000000000", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(cmds::clientIdWord(c.word), c.id) << c.word;
}

}  // namespace
