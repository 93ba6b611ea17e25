// The session's live quotes: subscriptions and spread links against the fake
// gateway, row references, ticker dispatch with its hooks and the quote dump,
// and the current-quote report.
#include <gtest/gtest.h>

#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "session_fixture.h"
#include "app/session/cli_quotes.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace fs = std::filesystem;
using app::LegKey;
using app::LookupKey;

namespace {

// ---- pure helpers ----------------------------------------------------------------

TEST(QuoteKeyText, TextKeysAndSpreadTuples) {
  struct Case {
    LookupKey key;
    const char* text;
  } cases[] = {
      {LookupKey{std::string("AAPL")}, "AAPL"},
      {LookupKey{std::vector<LegKey>{{1, "BUY", 1001}, {1, "SELL", 1002}}}, "((1, 'BUY', 1001), (1, 'SELL', 1002))"},
      {LookupKey{std::vector<LegKey>{{2, "SELL", 7}}}, "((2, 'SELL', 7),)"},
      {LookupKey{std::vector<LegKey>{}}, "()"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::keyText(c.key), c.text);
}

// Rows 3, 4 and 32 exist; every other row is missing.
std::optional<std::string> threeRows(std::string_view ref) {
  if (ref == ":3") return "AAPL240119C00190000";
  if (ref == ":4") return "AAPL240119C00195000";
  if (ref == ":32") return "AAPL";
  return std::nullopt;
}

TEST(RowReferences, OnlyStandaloneReferencesAreReplaced) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Checking :32 for updates", "Checking AAPL for updates"},
      {":3", "AAPL240119C00190000"},
      {":3,:4", "AAPL240119C00190000,AAPL240119C00195000"},
      {"=:3", "=AAPL240119C00190000"},
      {"(:32)", "(AAPL)"},
      {":7 is gone", "NOT_FOUND is gone"},
      {"no references here", "no references here"},
      // Times and ports are no row references.
      {"at 10:30 sharp", "at 10:30 sharp"},
      {"09:30:00", "09:30:00"},
      {"host:8080", "host:8080"},
      {"AAPL:3", "AAPL:3"},
      {":3x", ":3x"},
      {":30:00", ":30:00"},
      {":", ":"},
      {"a : b", "a : b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app::replaceRowReferences(c.in, threeRows), c.out) << c.in;
}

TEST(SpreadLegSymbol, FuturesOptionsAndOthers) {
  auto fop = tws::FuturesOption("ES", "20250321", 4500, "C", "CME");
  fop.tradingClass = "EW3";
  EXPECT_EQ(app::spreadLegSymbol(fop), "/ES250321C04500000-EW3");
  fop.tradingClass = "";
  EXPECT_EQ(app::spreadLegSymbol(fop), "/ES250321C04500000");
  fop.strike = 4512.3456;
  EXPECT_EQ(app::spreadLegSymbol(fop), "/ES250321C04512345");
  auto opt = tws::Option("AAPL", "20240119", 190, "C", "SMART");
  opt.localSymbol = "AAPL  240119C00190000";
  EXPECT_EQ(app::spreadLegSymbol(opt), "AAPL240119C00190000");
}

TEST(SpreadWidth, VerticalsButterfliesAndStockLegs) {
  using L = app::WidthLeg;
  struct Case {
    const char* name;
    std::vector<L> legs;
    double width;
  } cases[] = {
      {"bought call spread", {{"BUY", 1, 100, "C"}, {"SELL", 1, 110, "C"}}, 10.0},
      {"bought put spread", {{"BUY", 1, 110, "P"}, {"SELL", 1, 100, "P"}}, 10.0},
      {"sold call spread", {{"SELL", 1, 100, "C"}, {"BUY", 1, 110, "C"}}, -10.0},
      {"butterfly", {{"BUY", 1, 100, "C"}, {"SELL", 2, 105, "C"}, {"BUY", 1, 110, "C"}}, 0.0},
      {"one leg quoted", {{"BUY", 1, 100, "C"}}, -100.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(app::spreadWidth(c.legs), c.width) << c.name;
  EXPECT_TRUE(std::isnan(app::spreadWidth({{"BUY", 100, 0, ""}, {"SELL", 1, 150, "C"}})));
}

TEST(QuoteDump, FileNameAndLines) {
  using namespace date;
  EXPECT_EQ(app::quoteDumpName(2025_y / March / 14, 0), "tickers-2025-03-14-0.json");
  EXPECT_EQ(app::quoteDumpName(2025_y / December / 1, 12), "tickers-2025-12-01-12.json");

  tws::Ticker t;
  auto c = tws::Option("QQQ", "20250321", 500, "C", "SMART");
  c.localSymbol = "QQQ   250321C00500000";
  t.contract = c;
  t.time = tws::Time(sys_days(2025_y / March / 14) + std::chrono::hours(14) + std::chrono::minutes(30) +
                     std::chrono::microseconds(250));
  t.ask = 1.25;
  t.askSize = 30;
  t.bidSize = 10;
  t.volume = 1234;
  EXPECT_EQ(app::quoteDumpLine(t),
            "{\"symbol\":\"QQQ250321C00500000\",\"time\":\"2025-03-14 14:30:00.000250+00:00\",\"bid\":null,"
            "\"bidSize\":10.0,\"ask\":1.25,\"askSize\":30.0,\"volume\":1234.0}");

  tws::Ticker es;
  auto fut = tws::Future("ES", "20250321", "CME");
  es.contract = fut;
  es.time = tws::Time(sys_days(2025_y / March / 14));
  EXPECT_EQ(app::quoteDumpLine(es),
            "{\"symbol\":\"ES\",\"time\":\"2025-03-14 00:00:00+00:00\",\"bid\":null,\"bidSize\":null,\"ask\":null,"
            "\"askSize\":null,\"volume\":null}");
}

TEST(QuoteDump, SettingIsAWholeNumber) {
  struct Case {
    const char* env;
    bool on;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"7", true}, {"-1", true}, {"", false}, {"yes", false}};
  for (const auto& c : cases) EXPECT_EQ(app::dumpQuotesSetting(c.env), c.on) << (c.env ? c.env : "unset");
}

TEST(CurrentQuoteLine, WorkedExampleAndStandIns) {
  tws::Time now = tws::Time(date::sys_days(date::year(2025) / 3 / 14)) + std::chrono::hours(15);
  app::QuoteReport r;
  r.secType = "STK";
  r.symbol = "QQQ";
  r.current.bid = 100.25;
  r.current.bidSize = 300;
  r.current.ask = 100.27;
  r.current.askSize = 200;
  r.tickerBid = 100.25;
  r.last = 100.26;
  r.lastSize = 100;
  r.lastTimestamp = now - std::chrono::milliseconds(2500);
  r.time = now + std::chrono::seconds(1);
  r.mid = 100.26;
  r.digits = 2;
  EXPECT_EQ(app::currentQuoteLine(r, now),
            "STK :: QQQ:    bid 100.25 x 300.0    mid 100.26    ask 100.27 x 200.0    last 100.26 x 100.0    "
            "last trade 2.50 s    updated now");

  r.time = now - std::chrono::milliseconds(3725500);
  r.last.reset();
  r.lastTimestamp.reset();
  r.tickerBid.reset();
  r.current.ask = 1234.5;
  r.mid = 1234.5;
  EXPECT_EQ(app::currentQuoteLine(r, now),
            "STK :: QQQ:    bid NONE    mid 1,234.50    ask 1,234.50 x 200.0    (no last trade)    "
            "(no last trade timestamp)    updated 1 hr 2 min 5.50 s");
  r.time.reset();
  r.digits = 4;
  EXPECT_NE(app::currentQuoteLine(r, now).find("mid 1,234.5000"), std::string::npos);
  EXPECT_NE(app::currentQuoteLine(r, now).find("(no last update time)"), std::string::npos);
}

// ---- the session -----------------------------------------------------------------

// Records the commands the session runs.
class RecordingRunner : public velk::CommandRunner {
 public:
  explicit RecordingRunner(std::vector<std::string>* seen) : seen(seen) {}
  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs,
                                         velk::OpState*) override {
    seen->push_back(cmd + (oargs && !oargs->empty() ? " " + *oargs : ""));
    velk::RunResult r;
    r.status = velk::RunResult::Status::Ran;
    co_return r;
  }
  std::vector<std::string>* seen;
};

// This file's waits poll every 2 ms.
constexpr double kPoll = 0.002;

class QuotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korvane::testing::LiveSessionOptions o;
    o.startupFetch = tws::StartupFetchNONE;  // the requests a test counts are its own
    o.dataDirPrefix = "korvane-cli-quotes";
    live = std::make_unique<korvane::testing::LiveSession>(
        [this] { return std::make_unique<RecordingRunner>(&commands); }, o);
    session = live->session.get();
    dir = live->scratch.path;
  }
  void TearDown() override { live.reset(); }

  // The session connected to a fake gateway of the test scenario.
  app::DEREVerizadUvo& connected() {
    live->connect();
    gw = live->gateway.get();
    return *session;
  }

  tws::Contract qualified(tws::Contract c) { return live->qualified(std::move(c)); }
  // The number of frames received once the requests sent so far have arrived.
  size_t mark() { return live->mark(); }
  // The payloads of the frames with `msgId` received from `from` on.
  std::vector<std::vector<std::string>> frames(int msgId, size_t from = 0) { return live->frames(msgId, from); }

  static constexpr int REQ_MKT_DATA = 1, REQ_MARKET_DATA_TYPE = 59;
  std::vector<std::string> commands;
  std::unique_ptr<korvane::testing::LiveSession> live;
  fs::path dir;
  fakegw::Gateway* gw = nullptr;  // once connected
  app::DEREVerizadUvo* session = nullptr;
};

tws::Contract callOption(double strike) {
  char local[40];
  std::snprintf(local, sizeof local, "AAPL  240119C%08d", static_cast<int>(strike * 1000));
  auto c = tws::Option("AAPL", "20240119", strike, "C", "SMART");
  c.localSymbol = local;
  return c;
}

tws::Contract bagOf(std::vector<std::tuple<int, std::string, int>> legs) {
  tws::Contract bag = tws::Bag();
  bag.symbol = "AAPL";
  bag.exchange = "SMART";
  bag.currency = "USD";
  for (const auto& [conId, action, ratio] : legs) {
    tws::ComboLeg leg;
    leg.conId = conId;
    leg.action = action;
    leg.ratio = ratio;
    leg.exchange = "SMART";
    bag.comboLegs.push_back(leg);
  }
  return bag;
}

TEST_F(QuotesTest, SubscribesOnceUnderTheLookupKey) {
  auto& s = connected();
  auto aapl = qualified(tws::Stock("AAPL", "SMART", "USD"));
  size_t from = mark();
  LookupKey key = s.addQuoteFromContract(aapl);
  EXPECT_EQ(key, LookupKey{std::string("AAPL")});
  ASSERT_EQ(s.quoteState.count(key), 1u);
  EXPECT_EQ(s.contractIdsToQuoteKeysMappings.at(265598), key);
  EXPECT_TRUE(s.quoteExists(aapl));

  // Again: the same key, no second request.
  EXPECT_EQ(s.addQuoteFromContract(aapl), key);
  auto sent = frames(REQ_MKT_DATA, from);
  ASSERT_EQ(sent.size(), 1u);
  bool ticks = false;
  for (const auto& f : sent[0]) ticks |= f == "233,295,294,104,106,236,595";
  EXPECT_TRUE(ticks);
  EXPECT_TRUE(frames(REQ_MARKET_DATA_TYPE, from).empty());

  // The broker's quote reaches the live ticker.
  ASSERT_TRUE(pumpUntil([&] { return s.quoteState.at(key)->ticker->bid.has_value(); }, 10, kPoll));
  EXPECT_FALSE(s.quoteExists(qualified(tws::Stock("MSFT", "SMART", "USD"))));
}

TEST_F(QuotesTest, RefusesUnqualifiedContractsAndBags) {
  auto& s = connected();
  struct Case {
    tws::Contract contract;
    std::string message;
  } cases[] = {
      {tws::Stock("AAPL", "SMART", "USD"), "Sorry, we only accept qualified contracts for adding quotes, but we got: "},
      {bagOf({{676393112, "BUY", 1}, {0, "SELL", 1}}),
       "Sorry, your bag doesn't have qualified contracts inside of it? Got: "},
  };
  for (auto& c : cases) {
    try {
      s.addQuoteFromContract(c.contract);
      ADD_FAILURE() << c.message;
    } catch (const velk::AssertionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message + c.contract.repr());
    }
  }
  EXPECT_TRUE(s.quoteState.empty());
  // A bag without legs passes the check.
  EXPECT_EQ(s.addQuoteFromContract(bagOf({})), LookupKey{std::vector<LegKey>{}});
}

TEST_F(QuotesTest, EmptyExchangeBecomesSmartOnTheCallersContract) {
  auto& s = connected();
  auto aapl = qualified(tws::Stock("AAPL", "SMART", "USD"));
  aapl.exchange = "";
  s.addQuoteFromContract(aapl);
  EXPECT_EQ(aapl.exchange, "SMART");
  EXPECT_EQ(s.quoteState.begin()->second->ticker->contract->exchange, "SMART");
}

// The quote state iterates in the order quotes were added, not in key order,
// through removal and re-adding, with lookups by key following along.
TEST_F(QuotesTest, QuoteStateKeepsTheOrderQuotesWereAdded) {
  auto& s = connected();
  auto keys = [&s] {
    std::vector<std::string> out;
    for (const auto& [key, quote] : s.quoteState) out.push_back(app::keyText(key));
    return out;
  };
  const auto msft = qualified(tws::Stock("MSFT", "SMART", "USD"));
  const auto spx = qualified(tws::Index("SPX", "CBOE", "USD"));
  const auto call = qualified(callOption(190));
  const auto aapl = qualified(tws::Stock("AAPL", "SMART", "USD"));
  for (const auto& c : {msft, spx, call, aapl}) s.addQuoteFromContract(c);
  EXPECT_EQ(keys(), (std::vector<std::string>{"MSFT", "SPX", "AAPL240119C00190000", "AAPL"}));

  // A quote added again keeps its place.
  s.addQuoteFromContract(spx);
  EXPECT_EQ(keys(), (std::vector<std::string>{"MSFT", "SPX", "AAPL240119C00190000", "AAPL"}));

  // Removed as the remove command does, then added back: it goes last.
  s.quoteState.erase(LookupKey{std::string("SPX")});
  s.complyITickersSharedState();
  EXPECT_EQ(keys(), (std::vector<std::string>{"MSFT", "AAPL240119C00190000", "AAPL"}));
  EXPECT_FALSE(s.quoteExists(spx));
  s.addQuoteFromContract(spx);
  EXPECT_EQ(keys(), (std::vector<std::string>{"MSFT", "AAPL240119C00190000", "AAPL", "SPX"}));
  for (const auto& c : {msft, spx, call, aapl}) {
    EXPECT_TRUE(s.quoteExists(c)) << c.symbol;
    EXPECT_EQ(s.quoteState.at(*app::lookupKey(c))->ticker->contract->conId, c.conId) << c.symbol;
  }
}

TEST_F(QuotesTest, OnlyVXFuturesAreRequestedDelayed) {
  auto& s = connected();
  struct Case {
    tws::Contract contract;
    bool delayed;
  } cases[] = {
      {tws::Future("VIX", "20250115", "CFE", "VXF5"), true},
      {tws::Future("VIX", "20250219", "CFE", "VXG5"), true},
      {tws::Future("ES", "20250321", "CME", "ESH5"), false},
      {tws::Option("VIX", "20250115", 20, "C", "CBOE"), false},
  };
  cases[0].contract.tradingClass = "VX";
  cases[1].contract.tradingClass = "VXW";
  cases[2].contract.tradingClass = "ES";
  cases[3].contract.tradingClass = "VX";
  int conId = 900001;
  for (auto& c : cases) {
    c.contract.conId = conId++;
    c.contract.localSymbol = c.contract.localSymbol.empty() ? "VIX" + std::to_string(conId) : c.contract.localSymbol;
    size_t from = mark();
    s.addQuoteFromContract(c.contract);
    auto types = frames(REQ_MARKET_DATA_TYPE, from);
    if (!c.delayed) {
      EXPECT_TRUE(types.empty()) << c.contract.localSymbol;
      continue;
    }
    // Type 3 for exactly the one request, then back to 2.
    std::vector<int> order;
    const auto& got = gw->received();
    for (size_t i = from; i < got.size(); ++i) {
      if (got[i].msgId == REQ_MARKET_DATA_TYPE) order.push_back(std::stoi(got[i].fields.back()));
      if (got[i].msgId == REQ_MKT_DATA) order.push_back(0);
    }
    EXPECT_EQ(order, (std::vector<int>{3, 0, 2})) << c.contract.localSymbol;
  }
}

TEST_F(QuotesTest, SpreadQuotesAreLinkedToTheirLegs) {
  auto& s = connected();
  auto c190 = qualified(callOption(190));
  auto c195 = qualified(callOption(195));
  LookupKey k190 = s.addQuoteFromContract(c190);
  LookupKey k195 = s.addQuoteFromContract(c195);
  LookupKey spread = s.addQuoteFromContract(bagOf({{c190.conId, "BUY", 1}, {c195.conId, "SELL", 1}}));
  auto* q190 = s.quoteState.at(k190).get();
  auto* q195 = s.quoteState.at(k195).get();
  auto* qs = s.quoteState.at(spread).get();
  EXPECT_DOUBLE_EQ(qs->width, 5.0);
  EXPECT_EQ(qs->legs, (std::vector<std::pair<int64_t, app::ITicker*>>{{1, q190}, {-1, q195}}));
  EXPECT_EQ(q190->bags, std::set<app::ITicker*>{qs});
  EXPECT_EQ(q195->bags, std::set<app::ITicker*>{qs});
  EXPECT_TRUE(q190->legs.empty());

  // A spread whose second leg has no quote: (ratio, nothing), width of the first leg only.
  LookupKey half = s.addQuoteFromContract(bagOf({{c190.conId, "BUY", 1}, {416904, "SELL", 2}}));
  auto* qh = s.quoteState.at(half).get();
  EXPECT_EQ(qh->legs, (std::vector<std::pair<int64_t, app::ITicker*>>{{1, q190}, {-2, nullptr}}));
  EXPECT_DOUBLE_EQ(qh->width, -190.0);
  EXPECT_EQ(q190->bags.size(), 2u);

  // Removing a leg quote and rebuilding drops its links.
  s.quoteState.erase(k195);
  s.complyITickersSharedState();
  EXPECT_EQ(qs->legs, (std::vector<std::pair<int64_t, app::ITicker*>>{{1, q190}, {-1, nullptr}}));
}

TEST_F(QuotesTest, AnUnknownLegActionIsAnAssertion) {
  auto& s = connected();
  auto c190 = qualified(callOption(190));
  s.addQuoteFromContract(c190);
  velk::log::Capture cap(velk::log::TRACE);
  EXPECT_THROW(s.addQuoteFromContract(bagOf({{c190.conId, "BUY", 1}, {c190.conId, "HOLD", 1}})),
               velk::AssertionError);
  EXPECT_EQ(countLines(cap, "WARNING|Unexpected action? Got: HOLD"), 1u);
  // The bag was registered before the links failed.
  EXPECT_EQ(s.quoteState.size(), 2u);
}

TEST_F(QuotesTest, AddQuotesTakesHeldQuotesSymbolsAndSpreads) {
  auto& s = connected();
  s.addQuoteFromContract(qualified(tws::Stock("AAPL", "SMART", "USD")));
  size_t from = mark();
  auto held = velk::runUntilComplete(s.addQuotes({"aapl"}));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].conId, 265598);
  EXPECT_TRUE(frames(REQ_MKT_DATA, from).empty());

  auto got = velk::runUntilComplete(
      s.addQuotes({"buy 1 AAPL240119C00190000 sell 1 AAPL240119C00195000", "MSFT", "NOPE", "aapl"}));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[0].isBag());
  EXPECT_EQ(got[1].conId, 676393112);
  EXPECT_EQ(got[2].conId, 676393200);
  EXPECT_EQ(got[3].conId, 272093);
  EXPECT_EQ(got[4].conId, 265598);  // held already: listed last
  // The spread, both legs and MSFT are new subscriptions.
  EXPECT_EQ(s.quoteState.size(), 5u);
  EXPECT_EQ(frames(REQ_MKT_DATA, from).size(), 4u);
  auto* spread = s.quoteState.at(*app::lookupKey(got[0])).get();
  EXPECT_DOUBLE_EQ(spread->width, 5.0);
  EXPECT_TRUE(velk::runUntilComplete(s.addQuotes({})).empty());
}

// Rows 0..3: AAPL, the 190 and 195 calls, and their spread.
void fillRows(app::DEREVerizadUvo& s, const std::vector<tws::Contract>& contracts) {
  s.quotesPositional.clear();
  for (const auto& c : contracts) {
    auto key = s.addQuoteFromContract(c);
    s.quotesPositional.emplace_back(app::keyText(key), s.quoteState.at(key));
  }
}

TEST_F(QuotesTest, RowReferencesResolveAgainstTheRowList) {
  auto& s = connected();
  auto aapl = qualified(tws::Stock("AAPL", "SMART", "USD"));
  auto c190 = qualified(callOption(190));
  auto c195 = qualified(callOption(195));
  auto spread = bagOf({{c190.conId, "BUY", 1}, {c195.conId, "SELL", 1}});

  // Before the toolbar has drawn, no reference names a row.
  auto none = velk::runUntilComplete(s.positionalQuoteRepopulate(":0"));
  EXPECT_FALSE(none.first);
  EXPECT_FALSE(none.second);
  EXPECT_EQ(s.scanStringReplacePositionsWithSymbols("close :0 at 10:30"), "close NOT_FOUND at 10:30");

  fillRows(s, {aapl, c190, c195, spread});
  velk::log::Capture cap(velk::log::TRACE);
  struct Case {
    const char* request;
    std::optional<std::string> symbol;
    int conId;  // -1: a bag
  } cases[] = {
      {":0", "AAPL", 265598},
      {": 1", "AAPL240119C00190000", 676393112},
      {":1 ", "AAPL240119C00190000", 676393112},
      {":-1", "((1, 'BUY', 676393112), (1, 'SELL', 676393200))", -1},
      {":4", std::nullopt, 0},
      {":x", std::nullopt, 0},
      {":", std::nullopt, 0},
      {":1 2", std::nullopt, 0},
      {"AAPL", "AAPL", 265598},
      {"msft", "msft", 272093},
      {"NOPE", std::nullopt, 0},
      {"buy 1 :1 sell 1 :2", "buy 1 AAPL240119C00190000 sell 1 AAPL240119C00195000", -1},
      {"sell 2 :3", "buy 1 AAPL240119C00190000 sell 1 AAPL240119C00195000", -1},
  };
  for (const auto& c : cases) {
    auto [symbol, contract] = velk::runUntilComplete(s.positionalQuoteRepopulate(c.request));
    if (c.conId == -1 && std::string(c.request).front() == ':') {
      // The row of a bag: its key text is not the symbol; the contract is the bag.
      ASSERT_TRUE(contract) << c.request;
      EXPECT_TRUE(contract->isBag()) << c.request;
      continue;
    }
    EXPECT_EQ(symbol, c.symbol) << c.request;
    if (c.conId == 0) {
      EXPECT_FALSE(contract) << c.request;
    } else if (c.conId == -1) {
      ASSERT_TRUE(contract) << c.request;
      EXPECT_TRUE(contract->isBag()) << c.request;
      ASSERT_EQ(contract->comboLegs.size(), 2u) << c.request;
    } else {
      ASSERT_TRUE(contract) << c.request;
      EXPECT_EQ(contract->conId, c.conId) << c.request;
    }
  }
  EXPECT_EQ(countLines(cap, "INFO|Using add request: buy 1 AAPL240119C00190000 sell 1 AAPL240119C00195000"), 2u);

  // Failures: an empty request (input the trader mends), a missing row
  // inside a spread text, a symbol that makes no contract.
  EXPECT_THROW(velk::runUntilComplete(s.positionalQuoteRepopulate("")), velk::InputError);
  EXPECT_THROW(velk::runUntilComplete(s.positionalQuoteRepopulate("buy 1 :9")), velk::AssertionError);
  cap.clear();
  auto bad = velk::runUntilComplete(s.positionalQuoteRepopulate("A:B:C"));
  EXPECT_FALSE(bad.first);
  EXPECT_EQ(countLines(cap, "ERROR|Contract creation failed: "), 1u);

  EXPECT_EQ(s.scanStringReplacePositionsWithSymbols("buy :1,:2 by 09:30:00 via host:8080"),
            "buy AAPL240119C00190000,AAPL240119C00195000 by 09:30:00 via host:8080");
}

// ---- ticker dispatch --------------------------------------------------------------

// Contract ids for hand-made contracts: the key memo lives as long as the
// process, so no two tests may give one id to different symbols.
int freshConId() {
  static int next = 800000000;
  return ++next;
}

// A ticker of a hand-made stock (no broker), not registered anywhere.
std::shared_ptr<tws::Ticker> strayTicker(const std::string& local) {
  int conId = freshConId();
  auto t = std::make_shared<tws::Ticker>();
  auto c = tws::Stock(local, "SMART", "USD");
  c.conId = conId;
  c.localSymbol = local;
  t->contract = c;
  return t;
}

// A quote registered by hand (no broker), keyed by its local symbol.
std::shared_ptr<tws::Ticker> addLocalQuote(app::DEREVerizadUvo& s, const std::string& local) {
  auto t = strayTicker(local);
  t->bid = 10;
  s.quoteState[LookupKey{local}] = std::make_shared<app::ITicker>(t, s);
  return t;
}

class DispatchTest : public QuotesTest {
 protected:
  void SetUp() override {
    QuotesTest::SetUp();
    cwd = fs::current_path();
    fs::current_path(dir);
    app::KORVANE_DUMP_QUOTES = false;
    session->tickerHooks.analytics = [this](app::ITicker& q) {
      analysed.push_back(q.ticker->contract->localSymbol);
      if (failOn == q.ticker->contract->localSymbol) throw std::runtime_error("bad analytics");
    };
    session->tickerHooks.ifthenCheck = [this](const LookupKey& k) {
      checked.push_back(app::keyText(k));
      auto it = results.find(app::keyText(k));
      return it == results.end() ? std::vector<app::TriggerResult>{} : it->second;
    };
  }
  void TearDown() override {
    app::KORVANE_DUMP_QUOTES = false;
    fs::current_path(cwd);
    QuotesTest::TearDown();
  }
  std::vector<std::string> dumpLines() {
    std::ifstream in(dir / app::quoteDumpName(app::localToday(), 3));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  fs::path cwd;
  std::vector<std::string> analysed, checked;
  std::string failOn;
  std::map<std::string, std::vector<app::TriggerResult>> results;
};

TEST_F(DispatchTest, RegisteredTickersGetAnalyticsThenTriggerChecks) {
  auto& s = *session;
  auto a = addLocalQuote(s, "AAA");
  auto b = addLocalQuote(s, "BBB");
  auto stray = strayTicker("ZZZ");
  app::KORVANE_DUMP_QUOTES = true;
  s.tickersUpdate({a.get(), stray.get(), b.get()});
  EXPECT_EQ(analysed, (std::vector<std::string>{"AAA", "BBB"}));
  EXPECT_EQ(checked, (std::vector<std::string>{"AAA", "BBB"}));
  auto lines = dumpLines();
  ASSERT_EQ(lines.size(), 3u);  // the unregistered ticker is dumped too
  EXPECT_EQ(lines[1].rfind("{\"symbol\":\"ZZZ\",\"time\":null,\"bid\":null", 0), 0u);
  s.tickersUpdate({a.get()});
  EXPECT_EQ(dumpLines().size(), 4u);  // appended

  app::KORVANE_DUMP_QUOTES = false;
  fs::remove(dir / app::quoteDumpName(app::localToday(), 3));
  s.tickersUpdate({a.get()});
  EXPECT_FALSE(fs::exists(dir / app::quoteDumpName(app::localToday(), 3)));
}

TEST_F(DispatchTest, FiredTriggersStartTheirCommandsAndFailuresWarn) {
  auto& s = *session;
  auto a = addLocalQuote(s, "AAA");
  results["AAA"] = {app::TriggerFired{7, "buy AAA 100", "Predicate(\n  id=7\n)"},
                    app::TriggerFailed{8, "division by zero"}, app::TriggerFired{9, "say done", "Predicate(id=9)"}};
  velk::log::Capture cap(velk::log::TRACE);
  s.tickersUpdate({a.get()});
  auto texts = cap.texts();
  std::vector<std::string> want = {
      "INFO|Predicate Complete: Predicate(\n  id=7\n)",
      "INFO|[7] Predicate scheduling command: buy AAA 100",
      "WARNING|[AAA :: [predicateId 8]] Check failed for predicate: division by zero",
      "INFO|Predicate Complete: Predicate(id=9)",
      "INFO|[9] Predicate scheduling command: say done",
  };
  std::vector<std::string> seen;
  for (const auto& t : texts)
    if (t.find("redicate") != std::string::npos) seen.push_back(t.substr(0, t.find_last_not_of('\n') + 1));
  EXPECT_EQ(seen, want);
  std::vector<std::string> names;
  for (const auto& task : s.tasks->list()) names.push_back(task->name);
  EXPECT_NE(std::find(names.begin(), names.end(), "[7] predicate command execution"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "[9] predicate command execution"), names.end());
  // The commands run afterwards, in the background.
  ASSERT_TRUE(pumpUntil([&] { return commands.size() == 2; }, 5, kPoll));
  EXPECT_EQ(commands, (std::vector<std::string>{"buy AAA 100", "say done"}));
}

// A trigger whose check fails on every update, one a second on the test
// clock: its first failure is logged, then once a minute with the failures
// counted since; another error at once, but not a failure after a check
// that passed; each trigger on its own. Each failure once logged a line.
TEST_F(DispatchTest, AFailingCheckIsLoggedOnceAMinute) {
  auto& s = *session;
  auto a = addLocalQuote(s, "AAA");
  velk::TestClock clock;
  velk::log::Capture cap(velk::log::WARNING);
  auto ticks = [&](int n, std::vector<app::TriggerResult> r) {
    results["AAA"] = std::move(r);
    for (int i = 0; i < n; ++i) {
      s.tickersUpdate({a.get()});
      clock.advance(1);
    }
  };
  auto lines = [&] {
    std::vector<std::string> out;
    for (const auto& r : cap.records()) {
      std::string m = r.message;
      if (auto since = m.find(" since "); since != std::string::npos) m.erase(since);
      out.push_back(m);
    }
    return out;
  };
  const std::string eight = "[AAA :: [predicateId 8]] Check failed for predicate: ";
  const std::string nine = "[AAA :: [predicateId 9]] Check failed for predicate: ";
  ticks(130, {app::TriggerFailed{8, "no fetcher"}, app::TriggerFailed{9, "division by zero"}});
  ticks(2, {app::TriggerFailed{8, "float division by zero"}, app::TriggerFailed{9, "division by zero"}});
  ticks(1, {app::TriggerFailed{8, "float division by zero"}});  // 9 passed
  ticks(3, {app::TriggerFailed{8, "float division by zero"}, app::TriggerFailed{9, "division by zero"}});
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         eight + "no fetcher",
                         nine + "division by zero",
                         eight + "no fetcher (repeated 60 times",
                         nine + "division by zero (repeated 60 times",
                         eight + "no fetcher (repeated 60 times",
                         nine + "division by zero (repeated 60 times",
                         eight + "float division by zero",
                     }));
  for (const auto& r : cap.records()) EXPECT_EQ(r.level, "WARNING") << r.message;
}

// A check that fails on every other update (a bid that flickers every
// 100 ms between a value the check divides by zero at and one it passes at)
// is logged as one that always fails: once, then once a minute, for each of
// 200 such triggers as for one. Two minutes without a failure, and the next
// is logged at once. A pass between two failures once let the second
// through at once: 300 lines a minute for each such trigger. A check that
// flickers between two errors and a pass (a bid of 10.00 the check divides
// by zero at, then none, then one it passes at) is logged once a minute for
// each error; each change of error was once logged.
TEST_F(DispatchTest, AFlickeringCheckIsLoggedOnceAMinuteToo) {
  auto& s = *session;
  velk::TestClock clock;
  struct Case {
    std::string symbol;
    int triggers;
    std::string pattern;  // the updates in turn: F or N every trigger's check fails (two errors), P they all pass
    double step;          // seconds between updates
    int updates;
    size_t linesEach;     // lines logged for each trigger
  };
  const Case cases[] = {
      {"FLA", 1, "F", 0.1, 605, 2},                               // fails on every update
      {"FLB", 1, "FP", 0.1, 605, 2},                              // flickers for a minute
      {"FLC", 200, "FP", 0.1, 605, 2},                            // 200 that flicker
      {"FLD", 1, "FPP", 1, 130, 3},                               // fails every third second for two minutes
      {"FLE", 1, "F" + std::string(125, 'P'), 1, 127, 2},         // passes for more than two minutes between
      {"FLF", 1, "FPNP", 0.1, 610, 4},                            // two errors and passes for a minute
      {"FLG", 1, "FN", 1, 62, 4},                                 // two errors by turns for a minute
  };
  for (const Case& c : cases) {
    auto quote = addLocalQuote(s, c.symbol);
    std::vector<app::TriggerResult> failing, failingOnNone;
    for (int pid = 1; pid <= c.triggers; ++pid) {
      failing.push_back(app::TriggerFailed{pid, "division by zero"});
      failingOnNone.push_back(app::TriggerFailed{pid, "unsupported operand type(s) for -: 'NoneType' and 'int'"});
    }
    velk::log::Capture cap(velk::log::WARNING);
    for (int i = 0; i < c.updates; ++i) {
      const char turn = c.pattern[static_cast<size_t>(i) % c.pattern.size()];
      results[c.symbol] = turn == 'F'   ? failing
                          : turn == 'N' ? failingOnNone
                                        : std::vector<app::TriggerResult>{};
      s.tickersUpdate({quote.get()});
      clock.advance(c.step);
    }
    std::map<std::string, size_t> perTrigger, perMessage;
    const std::string head = "[" + c.symbol + " :: [predicateId ";
    for (const auto& r : cap.records()) {
      if (r.message.rfind(head, 0) != 0) continue;
      ++perTrigger[r.message.substr(head.size(), r.message.find(']') - head.size())];
      ++perMessage[r.message.substr(0, r.message.find(" (repeated "))];
    }
    EXPECT_EQ(perTrigger.size(), static_cast<size_t>(c.triggers)) << c.symbol;
    for (const auto& [pid, n] : perTrigger) EXPECT_EQ(n, c.linesEach) << c.symbol << " trigger " << pid;
    // Once, then once a minute, for each trigger and error.
    const size_t mostEach = 1 + static_cast<size_t>(c.updates * c.step / 60);
    for (const auto& [message, n] : perMessage) EXPECT_LE(n, mostEach) << message;
    EXPECT_EQ(cap.records().size(), c.linesEach * static_cast<size_t>(c.triggers)) << c.symbol;
    clock.advance(1000);
  }
}

TEST_F(DispatchTest, OneTickersFailureIsLoggedAndTheBatchGoesOn) {
  auto& s = *session;
  auto a = addLocalQuote(s, "AAA");
  auto b = addLocalQuote(s, "BBB");
  auto c = addLocalQuote(s, "CCC");
  results["AAA"] = {app::TriggerFired{1, "say a", "P1"}};
  results["CCC"] = {app::TriggerFired{3, "say c", "P3"}};
  failOn = "BBB";
  app::KORVANE_DUMP_QUOTES = true;
  velk::log::Capture cap(velk::log::TRACE);
  s.tickersUpdate({a.get(), b.get(), c.get()});
  EXPECT_EQ(analysed, (std::vector<std::string>{"AAA", "BBB", "CCC"}));
  EXPECT_EQ(checked, (std::vector<std::string>{"AAA", "CCC"}));
  EXPECT_EQ(countLines(cap, "ERROR|[BBB] Ticker update failed: bad analytics"), 1u);
  EXPECT_EQ(countLines(cap, "[3] Predicate scheduling command: say c"), 1u);
  EXPECT_EQ(dumpLines().size(), 3u);
  ASSERT_TRUE(pumpUntil([&] { return commands.size() == 2; }, 5, kPoll));

  // The same failure on the next updates is throttled, not repeated.
  s.tickersUpdate({b.get()});
  s.tickersUpdate({b.get(), c.get()});
  EXPECT_EQ(countLines(cap, "Ticker update failed"), 1u);
  EXPECT_EQ(analysed.size(), 6u);

  // A ticker whose contract cannot be keyed is one more failure, not the end.
  auto unkeyed = std::make_shared<tws::Ticker>();
  unkeyed->contract = tws::Stock("NOID", "SMART", "USD");
  s.tickersUpdate({unkeyed.get(), a.get()});
  EXPECT_EQ(countLines(cap, "ERROR|[NOID] Ticker update failed: "), 1u);
  EXPECT_EQ(analysed.back(), "AAA");
}

TEST_F(DispatchTest, GatewayTicksReachTheAnalytics) {
  auto& s = connected();
  s.ib->pendingTickersEvent.connect([&s](const std::vector<tws::Ticker*>& t) { s.tickersUpdate(t); });
  s.addQuoteFromContract(qualified(tws::Stock("AAPL", "SMART", "USD")));
  ASSERT_TRUE(pumpUntil([&] { return !analysed.empty(); }, 10, kPoll));
  size_t before = analysed.size();
  gw->injectTick(265598, 1, 189.7, 400);
  ASSERT_TRUE(pumpUntil([&] { return analysed.size() > before; }, 10, kPoll));
  EXPECT_EQ(analysed.back(), "AAPL");
  EXPECT_EQ(checked.back(), "AAPL");
}

// ---- current quote ----------------------------------------------------------------------

TEST_F(QuotesTest, CurrentQuoteAnswersAndReports) {
  auto& s = connected();
  auto t = std::make_shared<tws::Ticker>();
  auto c = tws::Stock("QQQ", "SMART", "USD");
  c.conId = 320227571;
  c.secType = "STK";
  c.localSymbol = "QQQ";
  t->contract = c;
  s.quoteState[LookupKey{std::string("QQQ")}] = std::make_shared<app::ITicker>(t, s);
  tws::Time now = std::chrono::time_point_cast<tws::Time::duration>(s.nowpy.utc);

  using P = std::pair<std::optional<double>, std::optional<double>>;
  struct Case {
    const char* name;
    std::optional<double> bid, ask, last;
    P result;
    const char* line;  // expected report, or null for none
  } cases[] = {
      {"bid and ask", 100.25, 100.27, 100.26, {100.25, 100.27},
       "STK :: QQQ:    bid 100.25 x 300.0    mid 100.26    ask 100.27 x 200.0    last 100.26 x 100.0"},
      {"only an ask", std::nullopt, 100.27, std::nullopt, {std::nullopt, 100.27},
       "STK :: QQQ:    bid NONE    mid 100.27    ask 100.27 x 200.0    (no last trade)"},
      {"only a last", std::nullopt, std::nullopt, 12.5, {12.5, 12.5}, nullptr},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, {std::nullopt, std::nullopt}, nullptr},
      {"only a bid", 100.25, std::nullopt, std::nullopt, {100.25, std::nullopt},
       "STK :: QQQ:    bid 100.25 x 300.0    mid 100.25    ask NONE x 200.0    (no last trade)"},
  };
  for (const auto& k : cases) {
    t->bid = k.bid;
    t->ask = k.ask;
    t->last = k.last;
    t->bidSize = 300;
    t->askSize = 200;
    t->lastSize = 100;
    t->time = now - std::chrono::seconds(2);
    t->lastTimestamp.reset();
    velk::log::Capture cap(velk::log::TRACE);
    EXPECT_EQ(s.currentQuote("QQQ", false), k.result) << k.name;
    EXPECT_TRUE(cap.texts().empty()) << k.name;
    EXPECT_EQ(s.currentQuote("QQQ"), k.result) << k.name;
    std::vector<std::string> lines;
    for (const auto& r : cap.records())
      if (r.message.rfind("STK :: ", 0) == 0) lines.push_back(r.message);
    if (!k.line) {
      EXPECT_TRUE(lines.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << k.name;
    EXPECT_EQ(lines[0].rfind(k.line, 0), 0u) << k.name << ": " << lines[0];
    EXPECT_NE(lines[0].find("    (no last trade timestamp)    updated 2.00 s"), std::string::npos) << lines[0];
    // The line names the caller, not currentQuote.
    for (const auto& r : cap.records()) {
      if (r.message.rfind("STK :: ", 0) == 0) {
        EXPECT_EQ(r.file, __FILE__);
      }
    }
  }

  try {
    s.currentQuote("SPY");
    ADD_FAILURE();
  } catch (const velk::AssertionError& e) {
    EXPECT_EQ(std::string(e.what()), "Why doesn't SPY exist in the quote state?");
  }
}

}  // namespace
