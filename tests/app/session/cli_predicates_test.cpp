// Trigger glue of the session: the data fetchers of live quotes, the set-up
// that binds a stored trigger to live data, the predicate functions and the
// trigger check of changed quotes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/session/cli.h"
#include "support/bar_feed.h"
#include "support/live_session.h"
#include "velk/diskcache.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::countLines;
using korvane::testing::LiveSession;
using korvane::testing::LiveSessionOptions;
using korvane::testing::pumpUntil;
using velk::Value;

// Runs nothing; every command "ran".
class QuietRunner : public velk::CommandRunner {
 public:
  // The list is borrowed, not owned, so it has to outlive the runner. The fixture declares
  // `commands` before `live`, and so destroys it after the session.
  explicit QuietRunner(std::vector<std::string>* seen) : seen(seen) {}
  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs, velk::OpState*) override {
    // Joins with one blank, so "say" with "crossed" is recorded as "say crossed"; absent or empty
    // arguments leave the bare command without a trailing blank.
    seen->push_back(cmd + (oargs && !oargs->empty() ? " " + *oargs : ""));
    velk::RunResult r;
    r.status = velk::RunResult::Status::Ran;
    co_return r;
  }
  std::vector<std::string>* seen;
};

// Gives each test its own session, a recorder of commands and a log capture. Nothing is connected
// until a test calls live->connect(); tests that skip it make their quotes with quoteOf() and
// write the ticker's fields by hand.
class TriggerGlueTest : public ::testing::Test {
 protected:
  // The capture is created after the session, so lines logged while the session is built do not
  // count in lines().
  void SetUp() override {
    LiveSessionOptions o;
    o.startupFetch = tws::StartupFetchNONE;
    o.dataDirPrefix = "korvane-cli-predicates";
    live = std::make_unique<LiveSession>([this] { return std::make_unique<QuietRunner>(&commands); }, o);
    session = live->session.get();
    cap = std::make_unique<velk::log::Capture>(velk::log::TRACE);
  }
  // The feed receiver is stopped first, while its session still exists. `live` owns the session,
  // so the raw `session` pointer is dead once live.reset() returns.
  void TearDown() override {
    session->quorrelStop();
    cap.reset();
    live.reset();
  }

  // A live quote made by hand (no broker) for a contract.
  std::shared_ptr<app::ITicker> quoteOf(tws::Contract c) {
    // The ticker is shared with the ITicker built on it, so a test that writes q->ticker changes
    // what already bound readers return.
    auto t = std::make_shared<tws::Ticker>();
    t->contract = std::move(c);
    return std::make_shared<app::ITicker>(t, *session);
  }
  // The contract id is what the portfolio and the positions are keyed by; the tests for cost and
  // position depend on it matching their entries.
  static tws::Contract stock(const std::string& sym, int conId) {
    auto c = tws::Stock(sym, "SMART", "USD");
    c.conId = conId;
    c.localSymbol = sym;
    return c;
  }
  static tws::Contract option(int conId) {
    auto c = tws::Option("AAPL", "20240119", 190, "C", "SMART");
    c.conId = conId;
    c.localSymbol = "AAPL  240119C00190000";
    // The cost test depends on this multiplier: an average cost of 150 reads as 150 / 100 = 1.5
    // for each unit.
    c.multiplier = "100";
    return c;
  }

  // Binds a fresh reader and reads it once, so a failure in the binding and one in the reading
  // both reach the caller. An unknown name, which gives a null reader, becomes a runtime_error and
  // can't be mistaken for the KeyError or ValueTypeError the tests expect.
  Value read(const std::shared_ptr<app::ITicker>& q, const std::string& field, int64_t timeframe = 0) {
    auto reader = session->dataExtractorForTicker(q, field, timeframe);
    if (!reader) throw std::runtime_error("no reader for " + field);
    return (*reader)();
  }

  // The entry the runtime stores for a predicate text.
  orvalis::EntryPtr parsed(const std::string& text) {
    orvalis::PredicateId pid = session->ifthenRuntime->parse(text);
    return (*session->ifthenRuntime)[pid];
  }
  // Drives the loop until the set-up ends and returns the symbols it could not resolve. The limit
  // turns a lookup that never answers into a failure instead of a hang.
  std::vector<std::string> setUp(const orvalis::EntryPtr& entry) {
    return velk::runUntilComplete(velk::withTimeout(setupOf(session, entry), 10));
  }
  // The entry is a parameter by value, so the coroutine's frame holds it across the suspension
  // while the set-up works on it.
  static velk::Awaitable<std::vector<std::string>> setupOf(app::DEREVerizadUvo* s, orvalis::EntryPtr e) {
    auto pending = s->predicateSetup(std::move(e));
    auto missing = co_await std::move(pending);
    co_return missing;
  }
  // Searches the whole text of a log record but returns its first line, so a record with several
  // lines counts once. A returned line starts with the level, as in "INFO|...".
  std::vector<std::string> lines(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& t : cap->texts())
      if (t.find(part) != std::string::npos) out.push_back(t.substr(0, t.find('\n')));
    return out;
  }

  std::vector<std::string> commands;
  std::unique_ptr<LiveSession> live;
  // Borrowed from `live`; valid from SetUp to TearDown.
  app::DEREVerizadUvo* session = nullptr;
  std::unique_ptr<velk::log::Capture> cap;
};

// ---- fetchers -----------------------------------------------------------------------

TEST_F(TriggerGlueTest, NamedFieldsReadTheQuoteInAnyCase) {
  auto q = quoteOf(stock("AAPL", 265598));
  auto& t = *q->ticker;
  t.bid = 187.5;
  t.ask = 187.7;
  t.last = 187.6;
  t.open = 185.0;
  t.close = 184.0;

  struct Case {
    const char* field;
    Value want;
  };
  // High and low were not set and read as empty, while mid comes from bid and ask. A stock has
  // delta 1 and zero for iv and theta without any broker computation; rsi starts at 50 and atr at
  // 0 before the first price.
  const Case cases[] = {
      {"bid", 187.5}, {"BID", 187.5},       {"Bid", 187.5},  {"ask", 187.7},  {"last", 187.6},
      {"open", 185.0}, {"close", 184.0},    {"high", Value()}, {"low", Value()}, {"mid", (187.5 + 187.7) / 2},
      {"d", 1.0},      {"delta", 1.0},      {"iv", 0.0},     {"IV", 0.0},     {"theta", 0.0},
      {"vwap", 0.0},   {"rsi", 50.0},        {"atr", 0.0},
  };
  for (const auto& c : cases) {
    // Only rsi and atr are read with a window here: 300 is one they keep, whereas 0 would throw a
    // KeyError as the next test shows.
    const int64_t timeframe = std::string(c.field) == "rsi" || std::string(c.field) == "atr" ? 300 : 0;
    EXPECT_EQ(read(q, c.field, timeframe), c.want) << c.field;
  }
  EXPECT_EQ(read(q, "sym"), Value(session->nameForContract(q->contract())));

  // The read fails while the session's range is unknown, then follows it.
  EXPECT_THROW(read(q, "half"), velk::ValueTypeError);
  t.high = 190;
  t.low = 180;
  // The middle of the range: (190 + 180) / 2 = 185.
  EXPECT_EQ(read(q, "half"), Value(185.0));
  // A broker VWAP wins over the session average.
  t.vwap = 186.0;
  EXPECT_EQ(read(q, "vwap"), Value(186.0));

  // A reader is bound once: later ticks show through it, and the engine's
  // three arguments change nothing.
  auto bid = session->dataExtractorForTicker(q, "bid", 0);
  t.bid = 188.0;
  EXPECT_EQ((*bid)(), Value(188.0));
}

TEST_F(TriggerGlueTest, IndicatorWindowsAndGreeks) {
  auto q = quoteOf(stock("AAPL", 265598));
  // A window the indicators do not keep fails every read.
  for (const char* field : {"rsi", "atr"}) {
    // Binding succeeds even for a window that is not kept; the error comes when the reader is
    // called. That is why the reader is checked first and the throw is expected from the call.
    auto reader = session->dataExtractorForTicker(q, field, 0);
    ASSERT_TRUE(reader) << field;
    EXPECT_THROW((*reader)(), velk::KeyError) << field;
  }

  auto opt = quoteOf(option(676393112));
  EXPECT_THROW(read(opt, "d"), velk::ValueTypeError);  // before the broker's model computation
  tws::OptionComputation greeks;
  greeks.delta = 0.42;
  // With a computation present, a greek the broker left out reads as empty instead of failing, so
  // "no computation yet" and "no value" stay distinct.
  opt->ticker->modelGreeks = greeks;
  EXPECT_EQ(read(opt, "d"), Value(0.42));
  EXPECT_EQ(read(opt, "gamma"), Value());  // left empty by the broker
}

TEST_F(TriggerGlueTest, CostAndQuantityFollowThePortfolio) {
  auto shortCalls = quoteOf(option(676393112));
  auto shares = quoteOf(stock("AAPL", 265598));
  // The readers are bound before the portfolio has an entry. They look the position up at each
  // call, which is what lets them fail now and give values later without being bound again.
  auto cost = session->dataExtractorForTicker(shortCalls, "cost", 0);
  auto qty = session->dataExtractorForTicker(shortCalls, "QTY", 0);
  auto shareCost = session->dataExtractorForTicker(shares, "cost", 0);
  ASSERT_TRUE(cost && qty && shareCost);
  // Nothing held yet: every read fails.
  EXPECT_THROW((*cost)(), velk::KeyError);
  EXPECT_THROW((*qty)(), velk::KeyError);

  // A reference into the account's map, created here by the lookup. It dangles after
  // portfolio.clear() below, so the later entry is written through the portfolio again and not
  // through `held`.
  auto& held = session->ib->wrapper.portfolio[session->accountId];
  held[676393112].position = -2;
  held[676393112].averageCost = 150;
  held[265598].position = 10;
  held[265598].averageCost = 187.25;
  // The cost carries the sign of the position: 150 / 100 = 1.5, negative because two contracts are
  // held short.
  EXPECT_EQ((*cost)(), Value(-1.5));
  EXPECT_EQ((*qty)(), Value(-2.0));
  EXPECT_EQ((*shareCost)(), Value(187.25));  // no multiplier

  // The broker client resets its portfolio on a new connection: the reader
  // fails cleanly, then follows the new portfolio.
  session->ib->wrapper.portfolio.clear();
  EXPECT_THROW((*cost)(), velk::KeyError);
  session->ib->wrapper.portfolio[session->accountId][676393112].position = 1;
  EXPECT_EQ((*qty)(), Value(1.0));

  auto bare = std::make_shared<tws::Ticker>();
  bare->contract = stock("X", 1);
  auto q = std::make_shared<app::ITicker>(bare, *session);
  // The contract is taken away after the quote is built. Here it is the request for a reader that
  // fails, not the first read.
  q->ticker->contract.reset();
  EXPECT_THROW(session->dataExtractorForTicker(q, "cost", 0), velk::AssertionError);
}

TEST_F(TriggerGlueTest, AveragesBySourceAndSubField) {
  auto q = quoteOf(stock("AAPL", 265598));
  q->ema.update(100.0, 1000.0);
  // The second price is the one a timeframe of 0 reads back below, 110. Two different prices also
  // keep the averages from being trivial.
  q->ema.update(110.0, 1030.0);
  EXPECT_EQ(read(q, "p:ema", 60), Value(q->ema[60]));
  // A span that is not kept also reads as 0, so the comparison above needs this check to show that
  // 60 holds a real average.
  EXPECT_NE(read(q, "p:ema", 60), Value(0.0));
  EXPECT_EQ(read(q, "price:ema", 45), Value(0.0));  // a span the average does not keep
  EXPECT_EQ(read(q, "p:ema", 0), Value(110.0));     // the latest price
  EXPECT_EQ(read(q, "vol:ema", 60), Value(0.0));    // another source
  EXPECT_EQ(read(q, "p:ema:vwap:score"), Value(q->ema.diffVWAPLogScore));
  // Unlike the ema, which answers 0 for a span it does not keep, the rms fails on the same span of
  // 45.
  EXPECT_THROW(read(q, "p:rms", 45), velk::KeyError);

  // Unknown names: a warning and no reader.
  for (const char* name : {"twema", "ema"}) {
    // Cleared for each name, so the count of one below belongs to this name alone.
    cap->clear();
    EXPECT_FALSE(session->dataExtractorForTicker(q, name, 0)) << name;
    EXPECT_EQ(lines(std::string("Unexpected field requested? This won't work: ") + name).size(), 1u) << name;
  }

  // "ema" names no source: the price average after a warning, then the
  // sub-field "prev:log" is refused.
  cap->clear();
  // Caught by hand because the exact message matters: it has to quote the full request, not just
  // the part that was refused.
  try {
    session->dataExtractorForTicker(q, "ema:prev:log", 60);
    FAIL() << "ema:prev:log was accepted";
  } catch (const velk::ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid EMA sub-fields requested? Full request was for: ema:prev:log");
  }
  EXPECT_EQ(lines("No EMA source provided, defaulting to 'price'").size(), 1u);
  // With the source named, the same sub-field gives a reader, so the refusal above comes from the
  // missing source and not from "prev:log".
  EXPECT_TRUE(session->dataExtractorForTicker(q, "p:ema:prev:log", 60));
}

TEST_F(TriggerGlueTest, FeedPathsStartTheReceiverOnceAndKeepTheirCase) {
  // The feed sends one message and then keeps listening, so the connection stays up while the
  // readers are checked.
  korvane::testing::FakeFeed feed(
      velk::ioContext(),
      {{korvane::testing::send(R"({"AAPL": {"30": {"Bar": {"vwap": 101.5}, "q": {"n": 3}}}})"),
        {korvane::testing::Step::Listen}}});
  // The receiver has to be replaced and pointed at the fake feed before the first dotted field is
  // requested, because that request starts it.
  session->quorrel = std::make_unique<app::Quorrel>(velk::ioContext().get_executor());
  session->quorrel->url = feed.url();
  session->quorrel->retryDelay = std::chrono::milliseconds(5);
  auto q = quoteOf(stock("AAPL", 265598));

  auto vwap = session->dataExtractorForTicker(q, "AAPL.30.Bar.vwap", 0);
  ASSERT_TRUE(vwap);
  // Kept to compare later: the second feed path must find this same task and not start another.
  auto receiver = session->quorreltask;
  ASSERT_TRUE(receiver);
  // A name with "." and ":" is a feed path too; no second receiver starts.
  auto odd = session->dataExtractorForTicker(q, "AAPL.30.x:y", 0);
  ASSERT_TRUE(odd);
  EXPECT_EQ(session->quorreltask, receiver);
  EXPECT_EQ(lines("Starting quorrel task...").size(), 1u);

  EXPECT_EQ((*vwap)(), Value());  // nothing sent yet
  // The message arrives only while the loop is pumped. The reader bound before the connection
  // picks it up without being bound again.
  ASSERT_TRUE(pumpUntil([&] { return !(*vwap)().isNone(); }, 30));
  EXPECT_EQ((*vwap)(), Value(101.5));
  // A path that stops at an inner object gives the whole object, here the map {"n": 3}.
  EXPECT_EQ(read(q, "AAPL.30.q"), Value(velk::Map{{Value("n"), Value(3)}}));
  EXPECT_EQ(read(q, "AAPL.30.bar.vwap"), Value());  // the feed's keys keep their case
  // The path was accepted and bound, but the feed sent no such key, so the read is empty and not
  // an error.
  EXPECT_EQ((*odd)(), Value());
}

// ---- set-up -------------------------------------------------------------------------

TEST_F(TriggerGlueTest, SetUpBindsExtractorsToLiveQuotes) {
  live->connect();
  // Covers the same instrument in two spellings and a comparison of two literals, which has no
  // symbol to resolve. The limits of 1000000 are far above the price, so the predicate does not
  // hold.
  auto entry = parsed("if AAPL p:ema 60 > 1000000 and aapl bid > 1000000 and 3 > 1: say hi");
  const auto pid = entry->id();
  EXPECT_TRUE(setUp(entry).empty());

  const std::string id = "[" + std::to_string(pid) + "] ";
  // "AAPL" and "aapl" are one instrument, so one contract is tracked although two fields are bound
  // to it.
  EXPECT_EQ(lines(id + "Tracking contract: ").size(), 1u);
  EXPECT_EQ(lines(id + "Assigning field extractor: AAPL (AAPL) @ p:ema 60"),
            std::vector<std::string>{"INFO|" + id + "Assigning field extractor: AAPL (AAPL) @ p:ema 60"});
  // Without a timeframe the log line keeps the blank that would precede it, hence the trailing
  // space in the expected text.
  EXPECT_EQ(lines(id + "Assigning field extractor: AAPL (AAPL) @ bid"),
            std::vector<std::string>{"INFO|" + id + "Assigning field extractor: AAPL (AAPL) @ bid "});

  auto intent = entry->actives().front();
  EXPECT_EQ(intent->symbols, std::set<std::string>{"AAPL"});
  ASSERT_TRUE(session->quoteState.count(app::LookupKey{std::string("AAPL")}));
  for (const auto& e : intent->extractors()) {
    if (!e->symbol) {
      EXPECT_FALSE(e->datafetcher);  // a literal keeps its value
      continue;
    }
    // Also holds for the term written as "aapl": the extractor takes the name of the resolved
    // quote, not the spelling in the text.
    EXPECT_EQ(e->actual, std::optional<std::string>("AAPL"));
    ASSERT_TRUE(e->datafetcher);
  }

  // A second set-up (after a reconnection) binds the same instrument again.
  EXPECT_TRUE(setUp(entry).empty());
  EXPECT_EQ(intent->symbols, std::set<std::string>{"AAPL"});
}

TEST_F(TriggerGlueTest, SetUpReturnsTheSymbolsThatResolvedToNothing) {
  live->connect();
  struct Case {
    const char* text;
    std::vector<std::string> missing;
    std::set<std::string> symbols;
  };
  // In the last case ZZZZ stands twice but is reported once, and AAPL is still bound although
  // another symbol failed. One missing symbol therefore does not stop the rest of the set-up.
  const Case cases[] = {
      {"if ZZZZ bid > 1: say x", {"ZZZZ"}, {}},
      {":7 bid > 1", {":7"}, {}},  // no row list at all (the HTTP road)
      {"if ZZZZ bid > 1 and AAPL bid > 1 and ZZZZ ask > 2: say x", {"ZZZZ"}, {"AAPL"}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The row case is stored as a bare condition and completed here: ":7 bid > 1" becomes "if :7
    // bid > 1: say x".
    if (text.front() == ':') text = "if " + text + ": say x";
    auto entry = parsed(text);
    cap->clear();
    EXPECT_EQ(setUp(entry), c.missing) << c.text;
    EXPECT_EQ(entry->actives().front()->symbols, c.symbols) << c.text;
    // Counted by missing symbol, not by occurrence, so the case with two ZZZZ terms still logs one
    // line.
    EXPECT_EQ(lines("[None] Live contract not found?").size(), c.missing.size()) << c.text;
    EXPECT_EQ(lines("] Tracking contract: None").size(), c.missing.size()) << c.text;
  }
}

TEST_F(TriggerGlueTest, RowReferencesStayBoundToTheirFirstInstrument) {
  live->connect();
  auto aapl = live->qualified(tws::Stock("AAPL", "SMART", "USD"));
  auto msft = live->qualified(tws::Stock("MSFT", "SMART", "USD"));
  session->addQuoteFromContract(msft);
  session->addQuoteFromContract(aapl);
  // Rows count from zero: ":0" is MSFT and ":1" is AAPL. The quotes have to be in quoteState
  // first, since at() throws on an unknown key.
  session->quotesPositional = {{"MSFT", session->quoteState.at(app::LookupKey{std::string("MSFT")})},
                               {"AAPL", session->quoteState.at(app::LookupKey{std::string("AAPL")})}};
  auto entry = parsed("if :1 bid > 1000000: say x");
  EXPECT_TRUE(setUp(entry).empty());
  auto extractor = entry->extractors().front();
  EXPECT_EQ(extractor->actual, std::optional<std::string>("AAPL"));
  EXPECT_EQ(entry->actives().front()->symbols, std::set<std::string>{"AAPL"});

  // Row 1 now shows MSFT. The second set-up must still give AAPL, because the extractor kept the
  // name it resolved to the first time; otherwise a reordered table would move a stored trigger to
  // another instrument.
  std::swap(session->quotesPositional[0], session->quotesPositional[1]);
  EXPECT_TRUE(setUp(entry).empty());
  EXPECT_EQ(extractor->actual, std::optional<std::string>("AAPL"));
  EXPECT_EQ(entry->actives().front()->symbols, std::set<std::string>{"AAPL"});
}

TEST_F(TriggerGlueTest, UnknownFunctionsFailTheSetUpNamingThem) {
  live->connect();
  auto entry = parsed("if vx(AAPL sym, 1, 2) and AAPL bid > 1: say x");
  // AAPL in the second term would resolve and add a quote. The count taken before the set-up shows
  // that the function names are checked before any subscription is made.
  const size_t quotes = session->quoteState.size();
  try {
    setUp(entry);
    FAIL() << "set-up accepted an unknown function";
  } catch (const velk::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown function in predicate: vx"), std::string::npos) << e.what();
  }
  EXPECT_EQ(session->quoteState.size(), quotes);  // nothing subscribed
}

// ---- functions ----------------------------------------------------------------------

class PredicateFunctionTest : public TriggerGlueTest {
 protected:
  // The base has to run first, because it creates the session whose spread lookup is replaced
  // here. From then on the spread functions get their contracts from `added`, without a broker.
  void SetUp() override {
    TriggerGlueTest::SetUp();
    session->verticalSpreadQuotes = [this](app::VerticalSpreadRequest r) { return answer(this, std::move(r)); };
  }
  // Static with the fixture as a parameter, so the coroutine's frame does not depend on the lambda
  // that started it. `added` is copied when the coroutine runs, so a test must fill it before it
  // starts the spread.
  static velk::Awaitable<std::vector<tws::Contract>> answer(PredicateFunctionTest* self, app::VerticalSpreadRequest r) {
    self->asked.push_back(r);
    co_return self->added;
  }
  // The legs point at option contracts by id: {1, "BUY"} makes put(1, ...) the bought side. Their
  // order is kept as given.
  static tws::Contract legged(std::vector<std::pair<int, std::string>> legs) {
    tws::Contract bag = tws::Bag();
    bag.symbol = "QQQ";
    bag.exchange = "SMART";
    bag.currency = "USD";
    for (const auto& [conId, action] : legs) {
      tws::ComboLeg leg;
      leg.conId = conId;
      leg.action = action;
      leg.ratio = 1;
      bag.comboLegs.push_back(leg);
    }
    return bag;
  }
  // The local symbol suits whole strikes of three digits: 450 gives "QQQ   240119P00450000".
  static tws::Contract put(int conId, double strike) {
    auto c = tws::Option("QQQ", "20240119", strike, "P", "SMART");
    c.conId = conId;
    c.localSymbol = "QQQ   240119P00" + std::to_string(static_cast<int>(strike)) + "000";
    return c;
  }
  // A function record bound as set-up binds it, in the entry `pid`.
  std::shared_ptr<orvalis::DataFunction> bound(const std::string& name, orvalis::PredicateId pid = 4711) {
    // The record has no arguments of its own; the tests call its sync or async member directly
    // with the values the engine would have resolved. That keeps these tests free of parsing and
    // of live quotes.
    auto f = std::make_shared<orvalis::DataFunction>(name, std::vector<orvalis::ResolvablePtr>{});
    session->bindPredicateFunction(*f, pid);
    return f;
  }
  // Runs the spread function to its end; its failure, if any.
  std::optional<std::string> spread(const std::string& name, std::shared_ptr<velk::Map> mailbox) {
    // No value means success; otherwise the text of the failure is returned. The record stays
    // alive throughout, because the call blocks here until the coroutine ends.
    auto f = bound(name);
    try {
      velk::runUntilComplete(f->async(mailbox, {Value("QQQ"), Value(450.0), Value(5.0)}));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }

  // The requests received, in order. Its size shows how often a spread was asked for.
  std::vector<app::VerticalSpreadRequest> asked;
  std::vector<tws::Contract> added;
};

TEST_F(PredicateFunctionTest, SpreadWidthsAndSides) {
  // The bag stands between the legs and the sold put comes first, so a result taken by position
  // instead of by type and leg id would be wrong.
  added = {put(2, 445), legged({{1, "BUY"}, {2, "SELL"}}), put(1, 450)};
  // Short and long names work in any case and differ in the side they request. The answer holds
  // puts in all four runs, which does not matter here because the request is what is checked.
  for (auto [name, side] : {std::pair{"vp", "p"}, {"VerticalPut", "p"}, {"vc", "c"}, {"verticalcall", "c"}}) {
    asked.clear();
    auto mailbox = std::make_shared<velk::Map>();
    EXPECT_EQ(spread(name, mailbox), std::nullopt) << name;
    ASSERT_EQ(asked.size(), 1u) << name;
    EXPECT_EQ(asked[0].symbol, "QQQ");
    EXPECT_EQ(asked[0].overrideATM, 450.0);
    EXPECT_EQ(asked[0].widths, (std::vector<std::string>{"v", side, "0", "5.0"})) << name;
  }
}

TEST_F(PredicateFunctionTest, TheMailboxNamesLegsByTheirActions) {
  added = {put(2, 445), legged({{1, "BUY"}, {2, "SELL"}}), put(1, 450)};
  auto mailbox = std::make_shared<velk::Map>();
  ASSERT_EQ(spread("vp", mailbox), std::nullopt);
  std::vector<std::string> keys;
  // The keys are collected in the map's own order, so the comparison below fixes their sequence as
  // well as their names.
  for (const auto& [k, v] : *mailbox) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"result", "spread", "buy", "sell", "contract", "contractBuy", "contractSell"}));
  EXPECT_EQ(mailbox->at(Value("result")), Value(true));
  // Leg 1 is the BUY leg and matches put(1, 450), although that contract came last in the answer.
  EXPECT_EQ(mailbox->at(Value("buy")), Value(session->nameForContract(put(1, 450))));
  EXPECT_EQ(mailbox->at(Value("sell")), Value(session->nameForContract(put(2, 445))));
  EXPECT_EQ(mailbox->at(Value("contractBuy")).objectAs<tws::Contract>()->conId, 1);
}

TEST_F(PredicateFunctionTest, AFailedSpreadLeavesTheMailboxEmpty) {
  struct Case {
    std::vector<tws::Contract> added;
    const char* failure;
  };
  // Each case breaks one condition: three contracts, a bag among them, a SELL leg and a BUY leg.
  // The last two use a bag whose legs share one action.
  const Case cases[] = {
      {{put(1, 450), legged({{1, "BUY"}, {2, "SELL"}})}, "Expected 3 results from spread adding, but got len(contracts)=2 for contracts="},
      {{put(1, 450), put(2, 445), put(3, 440)}, "no spread"},
      {{put(1, 450), legged({{1, "BUY"}, {2, "BUY"}}), put(2, 445)}, "has no SELL leg"},
      {{put(1, 450), legged({{1, "SELL"}, {2, "SELL"}}), put(2, 445)}, "has no BUY leg"},
  };
  for (const auto& c : cases) {
    added = c.added;
    auto mailbox = std::make_shared<velk::Map>();
    auto failure = spread("vp", mailbox);
    ASSERT_TRUE(failure) << c.failure;
    EXPECT_NE(failure->find(c.failure), std::string::npos) << *failure;
    EXPECT_TRUE(mailbox->empty()) << c.failure;  // the predicate never reads a success
  }
}

TEST_F(PredicateFunctionTest, TheSpreadRunsOnceAsANamedTaskOfItsEntry) {
  live->connect();
  // The failure is wanted: it leaves an exception in the log under the task's name, which shows
  // both that the task ran and what it was called.
  added = {put(2, 445), legged({{1, "BUY"}, {2, "SELL"}})};  // two: the run fails
  auto entry = parsed("if VP(AAPL sym, 190, 5) and AAPL bid > 1000000: say x");
  ASSERT_TRUE(setUp(entry).empty());
  auto function = entry->functions().front();
  const std::string task = "[" + std::to_string(entry->id()) + "] predicate executor for VP";

  // The first resolve starts the task and returns at once with nothing, since the spread is still
  // to be looked up on the loop.
  EXPECT_EQ(function->resolve(), Value());
  ASSERT_TRUE(pumpUntil([&] { return !lines("[" + task + "] Exception:").empty(); }, 5));
  EXPECT_NE(lines("[" + task + "] Exception:").front().find("Expected 3 results from spread adding"), std::string::npos);
  EXPECT_EQ(function->resolve(), Value());  // never started again
  // Gives a second task, had the resolve above started one, the chance to ask for its spread
  // before the requests are counted.
  live->settle();
  EXPECT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].symbol, "AAPL");
}

TEST_F(PredicateFunctionTest, PositionAndAbs) {
  auto& positions = session->ib->wrapper.positions[session->accountId];
  positions[265598].position = 100;
  positions[272093].position = -5;
  auto position = bound("p");
  auto fn = [&](const Value& v) { return position->sync({v}); };
  // Text made of digits is taken as a contract id. An id without a position gives 0, not an error,
  // so a predicate can compare it.
  EXPECT_EQ(fn(Value("265598")), Value(100.0));
  EXPECT_EQ(fn(Value("272093")), Value(-5.0));
  EXPECT_EQ(fn(Value("416904")), Value(0.0));
  EXPECT_EQ(fn(Value("AAPL")), Value(0.0));  // no live quote shows that name
  // The same id as a number is refused; the function takes exactly one text.
  EXPECT_THROW(fn(Value(265598.0)), velk::ValueTypeError);
  EXPECT_THROW(position->sync({Value("AAPL"), Value("MSFT")}), velk::ValueTypeError);

  // A ticker text takes the id of the live quote shown under it.
  auto q = quoteOf(stock("AAPL", 265598));
  // Now the name leads to a contract id: "AAPL" finds this quote, whose id 265598 has the position
  // of 100.
  session->quoteState[app::LookupKey{std::string("AAPL")}] = q;
  EXPECT_EQ(fn(Value("AAPL")), Value(100.0));
  EXPECT_EQ(bound("POS")->sync({Value("AAPL")}), Value(100.0));

  auto abs = bound("abs");
  EXPECT_EQ(abs->sync({Value(-3.5)}), Value(3.5));
  // Text that holds a number is converted first. An empty value and text that is no number fail
  // with different errors, as the next two lines show.
  EXPECT_EQ(abs->sync({Value("-2")}), Value(2.0));
  EXPECT_THROW(abs->sync({Value()}), velk::ValueTypeError);
  EXPECT_THROW(abs->sync({Value("two")}), velk::ValueError);
}

// ---- the check of changed quotes ------------------------------------------------------

TEST_F(TriggerGlueTest, ChangedQuotesFireTheirTriggersOnce) {
  live->connect();
  auto entry = parsed("if AAPL bid > 100: say crossed");
  ASSERT_TRUE(setUp(entry).empty());
  session->ifthenRuntime->activate(entry->id(), true);
  // The division by zero makes each check of this entry fail. It watches the same quote as the
  // other trigger, so the test also shows that one failing predicate does not keep the other from
  // firing.
  auto broken = parsed("if AAPL bid / 0 > 1: say never");
  ASSERT_TRUE(setUp(broken).empty());
  session->ifthenRuntime->activate(broken->id(), false);

  auto& ticker = *session->quoteState.at(app::LookupKey{std::string("AAPL")})->ticker;
  ticker.bid = 99;
  // 99 is not above 100, so nothing completes, yet both entries were checked: the broken one logs
  // its failure once.
  session->tickersUpdate({&ticker});
  EXPECT_EQ(lines("Predicate Complete").size(), 0u);
  EXPECT_EQ(lines("[predicateId " + std::to_string(broken->id()) + "]] Check failed for predicate:").size(), 1u);

  ticker.bid = 101;
  session->tickersUpdate({&ticker});
  // The second update comes before the loop has run the command. The entry must already be spent
  // by then, or "say crossed" would be recorded twice.
  session->tickersUpdate({&ticker});
  ASSERT_TRUE(pumpUntil([&] { return !commands.empty(); }, 5));
  // Lets a wrongly repeated command run before the list is compared.
  live->settle();
  EXPECT_EQ(commands, std::vector<std::string>{"say crossed"});
  auto complete = lines("Predicate Complete: IfThenSingle(");
  EXPECT_EQ(complete.size(), 1u);
  EXPECT_FALSE(session->ifthenRuntime->predicates.contains(entry->id()));  // one-shot: gone
}

// A command is filled in with the value last read for its field, also where
// the field stands in a function or a sum, written after the term that held
// or before it: the bid that fired it. The occurrence the check did not
// reach kept a value of its own, and each command once took it: "None".
TEST_F(TriggerGlueTest, ACommandGetsTheBidThatFiredItBesideAFunctionOrASum) {
  live->connect();
  // With a bid of 101.5 just the first term of each `or` holds, so the check stops before the
  // second. The pairs swap which term is plain and which is wrapped in a function or a sum.
  const char* const texts[] = {
      "if AAPL bid > 1 or abs(AAPL bid) > 100000: set s AAPL.bid",
      "if abs(AAPL bid) > 2 or AAPL bid > 100000: set s AAPL.bid",
      "if AAPL bid > 1 or AAPL bid + 0 > 100000: set s AAPL.bid",
      "if AAPL bid + 0 > 2 or AAPL bid > 100000: set s AAPL.bid",
  };
  for (const char* text : texts) {
    commands.clear();
    auto entry = parsed(text);
    ASSERT_TRUE(setUp(entry).empty()) << text;
    // Activated as one-shot, so a trigger is gone after it fires and does not add its command to
    // the next round, which uses the same quote.
    session->ifthenRuntime->activate(entry->id(), true);
    auto& ticker = *session->quoteState.at(app::LookupKey{std::string("AAPL")})->ticker;
    ticker.bid = 101.5;
    session->tickersUpdate({&ticker});
    ASSERT_TRUE(pumpUntil([&] { return !commands.empty(); }, 5)) << text;
    live->settle();
    EXPECT_EQ(commands, std::vector<std::string>{"set s 101.5"}) << text;
  }
}

}  // namespace
