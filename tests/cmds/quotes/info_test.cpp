// The info command against the fake gateway's quotes: contract lists, the
// per-quote figures and lines, volatility trends, sizes that cannot be
// counted, bag legs and symbols that are not live.
#include "cmds/quotes/info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

korvane::testing::LiveSessionOptions scenarioOptions(const char* scenario) {
  auto o = CommandSession::commandOptions();
  o.scenario = scenario;
  return o;
}

// A session of its own for each test, with helpers that add a quote and run the command.
// References returned by live point into this session's quotes and must not outlive it.
struct InfoSession {
  explicit InfoSession(const char* scenario = "quotes.json") : s(scenarioOptions(scenario)) {}
  CommandSession s;

  // Subscribes the symbol and waits for the scenario's quote to arrive.
  tws::Ticker& live(const std::string& sym) {
    velk::RunResult r = s.run("add " + sym);
    EXPECT_TRUE(r.ran()) << r.message;
    // A leading quote character marks a spread. Its text is no local symbol, so the search takes
    // the first bag it meets; a test that adds two spreads could not tell them apart here. The
    // symbol must not be empty, since front is read unchecked.
    const bool spread = sym.front() == '"';
    for (auto& [key, quote] : s.session().quoteState) {
      const auto& c = quote->ticker->contract;
      // Other symbols must equal the local symbol exactly. An option typed without its padding
      // would therefore not be found and would end in the exception below.
      if (!c || (spread ? !c->isBag() : c->localSymbol != sym)) continue;
      tws::Ticker& t = *quote->ticker;
      if (!spread) {
        // A timeout marks the test as failed but still returns the ticker, so later checks may
        // fail as a consequence. Spreads skip this wait.
        EXPECT_TRUE(korvane::testing::pumpUntil([&] { return t.bid && t.ask && t.last; }, 5)) << sym;
      }
      s.live.settle();
      return t;
    }
    // The function returns a reference, so with no quote to refer to it can only throw.
    throw std::runtime_error("no live quote for " + sym);
  }

  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  velk::Map info(const std::string& args) {
    velk::RunResult r = s.run("info " + args);
    EXPECT_TRUE(r.ran()) << r.message;
    return r.value.asMap();
  }
};

// The reference points into the result passed in, so keep that map in a named variable. Passing
// the call to info directly would leave the reference dangling after the statement.
const velk::Map& item(const velk::Map& result, size_t i) { return result.at(Value("items")).asList().at(i).asMap(); }

// Both keys are present even when there is nothing to list, and both contract lines are still
// logged.
TEST(Info, NoWordsGiveEmptyLists) {
  InfoSession d;
  velk::log::Capture cap;
  EXPECT_EQ(velk::toJson(Value(d.info(""))), "{\"contracts\":[],\"items\":[]}");
  EXPECT_EQ(countLines(cap, "Inbound Contracts:\n[]"), 1u);
  EXPECT_EQ(countLines(cap, "Qualified Contracts:\n[]"), 1u);
}

TEST(Info, LiveQuoteFiguresAndLinesOthersListedOnly) {
  InfoSession d;
  d.live("NVDA");
  velk::log::Capture cap;
  // Typed out of order and twice: processed once each, in text order.
  const velk::Map r = d.info("NVDA AMZN {NVDA,AMZN} NOSUCH1");
  const velk::List& contracts = r.at(Value("contracts")).asList();
  // The words expand to five symbols, of which three are distinct. NOSUCH1 does not reach the
  // contracts at all, whereas AMZN is listed there but gets no item.
  ASSERT_EQ(contracts.size(), 2u);
  EXPECT_EQ(velk::toJson(contracts[0]),
            "{\"symbol\":\"AMZN\",\"secType\":\"STK\",\"conId\":3691937,\"primaryExchange\":\"NASDAQ\"}");
  EXPECT_EQ(contracts[1].asMap().at(Value("symbol")).asText(), "NVDA");
  ASSERT_EQ(r.at(Value("items")).asList().size(), 1u) << "AMZN has no live quote";
  const velk::Map& nvda = item(r, 0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : nvda) keys.push_back(k.asText());
  // The order of these nine leading keys is fixed by the test; whatever follows them is left open.
  const std::vector<std::string> head = {"symbol", "conId", "secType", "bid", "ask", "last", "spread", "bidSize", "askSize"};
  // Guards the range below: with fewer keys, begin() + head.size() would run past the end.
  ASSERT_GE(keys.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head);
  EXPECT_DOUBLE_EQ(nvda.at(Value("bid")).asFloat(), 100.5);
  EXPECT_DOUBLE_EQ(nvda.at(Value("ask")).asFloat(), 100.52);
  // 100.52 - 100.5 is not exactly 0.02 in binary floating point, so the difference needs a
  // tolerance.
  EXPECT_NEAR(nvda.at(Value("spread")).asFloat(), 0.02, 1e-9);
  EXPECT_EQ(nvda.at(Value("bidSize")).asInt(), 300);
  EXPECT_EQ(countLines(cap, "Ticker:\n"), 1u);
  for (const auto& text : cap.texts())
    if (text.rfind("Ticker:\n", 0) == 0) {
      EXPECT_EQ(text.find("=None"), std::string::npos) << "the dump leaves empty fields out: " << text;
      EXPECT_NE(text.find("bid=100.5"), std::string::npos) << text;
    }
  // The figure in brackets is half the spread: 0.02 / 2 = 0.01.
  EXPECT_EQ(countLines(cap, "[NVDA] Spread: $0.02 (± $0.01)"), 1u);
  EXPECT_EQ(countLines(cap, "[NVDA] Last: $100.51 x "), 1u);
  EXPECT_EQ(countLines(cap, "IS HALTED"), 0u);
  EXPECT_FALSE(nvda.contains(Value("halted")));
}

TEST(Info, VolatilityTrendSizesAndHalt) {
  struct Case {
    std::optional<double> hist, impl;
    const char* line;  // nullptr: no trend line
    const char* trend;
  } cases[] = {
      {0.20, 0.25, "[NVDA] Volatility: RISING (25.00 %)", "RISING"},
      {0.25, 0.20, "[NVDA] Volatility: FALLING (25.00 %)", "FALLING"},
      {0.25, 0.25, "[NVDA] Volatility: FALLING (0.00 %)", "FALLING"},
      {0.25, std::nullopt, nullptr, nullptr},
      {std::nullopt, 0.0, nullptr, nullptr},
  };
  InfoSession d;
  tws::Ticker& t = d.live("NVDA");
  // The cases share one live ticker, so every field a case depends on is written again in each
  // round, and the capture is new as well.
  for (const auto& c : cases) {
    t.histVolatility = c.hist;
    t.impliedVolatility = c.impl;
    t.bidSize = std::numeric_limits<double>::quiet_NaN();
    t.askSize = std::numeric_limits<double>::infinity();
    t.lastSize = 0.5;
    t.halted = 1;
    velk::log::Capture cap;
    const velk::Map r = d.info("NVDA");
    const velk::Map& q = item(r, 0);
    const std::string label = c.line ? c.line : "no trend";
    // Zero counts as no figure, just like an absent one: the last case sets implied volatility to
    // 0.0 and expects no key for it.
    EXPECT_EQ(q.contains(Value("histVolatility")), c.hist && *c.hist != 0) << label;
    EXPECT_EQ(q.contains(Value("impliedVolatility")), c.impl && *c.impl != 0) << label;
    if (c.line) {
      EXPECT_EQ(countLines(cap, c.line), 1u) << label;
      EXPECT_EQ(q.at(Value("volatilityTrend")).asText(), c.trend);
    } else {
      EXPECT_EQ(countLines(cap, "] Volatility: "), 0u) << label;
      EXPECT_FALSE(q.contains(Value("volatilityTrend"))) << label;
    }
    // A size that is not a finite number has no count: no key.
    EXPECT_FALSE(q.contains(Value("bidSize"))) << label;
    EXPECT_FALSE(q.contains(Value("askSize"))) << label;
    // The result and the log differ here: the item holds the whole count 0 and keeps its key,
    // while the line below still shows 0.5.
    EXPECT_EQ(q.at(Value("lastSize")).asInt(), 0) << "0.5 is truncated";
    EXPECT_EQ(countLines(cap, "[NVDA] Last: $100.51 x 0.5"), 1u) << label;
    EXPECT_EQ(countLines(cap, "[NVDA] IS HALTED!"), 1u) << label;
    EXPECT_TRUE(q.at(Value("halted")).asBool());
  }
  // An absent size does not suppress the Last line; the size is printed as None.
  t.lastSize.reset();
  velk::log::Capture cap;
  d.info("NVDA");
  EXPECT_EQ(countLines(cap, "[NVDA] Last: $100.51 x None"), 1u);
}

// Each side is set up for a different outcome. The bid moves from 100.25 to 100.50 and so is UP by
// 0.25, the ask has no previous price and logs nothing, and the last price is unchanged and reads
// FLAT.
TEST(Info, TickLinesOfChangedSides) {
  InfoSession d;
  tws::Ticker& t = d.live("NVDA");
  t.prevBid = 100.25;
  // Three characters stand for three exchanges in the expected line.
  t.bidExchange = "PQZ";
  t.bidSize = 300;
  t.prevAsk.reset();
  t.prevLast = 100.51;
  velk::log::Capture cap;
  d.info("NVDA");
  EXPECT_EQ(countLines(cap, "[NVDA] BID tick UP ($0.25) @ $100.50 x 300 on 3 exchanges"), 1u);
  EXPECT_EQ(countLines(cap, "ASK tick"), 0u);
  EXPECT_EQ(countLines(cap, "[NVDA] LAST tick FLAT ($0.00)"), 1u);
}

TEST(Info, SpreadQuoteShowsItsLegs) {
  InfoSession d;
  // The quotation marks belong to the argument: they keep the spread together as one word and tell
  // live to look for a bag.
  d.live("\"bto 1 NVDA261218C00100000 sto 1 NVDA261218C00105000\"");
  velk::log::Capture cap;
  const velk::Map r = d.info("\"bto 1 NVDA261218C00100000 sto 1 NVDA261218C00105000\"");
  ASSERT_EQ(r.at(Value("items")).asList().size(), 1u);
  const velk::Map& bag = item(r, 0);
  EXPECT_EQ(bag.at(Value("secType")).asText(), "BAG");
  EXPECT_EQ(velk::toJson(bag.at(Value("bagLegs"))),
            "[{\"action\":\"SELL\",\"ratio\":1,\"conId\":700000005,\"localSymbol\":\"NVDA  261218C00105000\"},"
            "{\"action\":\"BUY\",\"ratio\":1,\"conId\":700000003,\"localSymbol\":\"NVDA  261218C00100000\"}]")
      << "in the bag's own leg order";
  // The syntax names the legs by contract id, in the same order as bagLegs, so the SELL leg comes
  // first although the BUY leg was typed first.
  EXPECT_EQ(bag.at(Value("bagQuoteSyntax")).asText(), "SELL 1 700000005 BUY 1 700000003");
  EXPECT_EQ(countLines(cap, "Bag has 2 legs:"), 1u);
  // The action is right-aligned to eight characters, hence one more space before BUY than before
  // SELL. The padded local symbol is followed by its form without spaces.
  EXPECT_EQ(countLines(cap, "     BUY   1 NVDA  261218C00100000 (NVDA261218C00100000)"), 1u);
  EXPECT_EQ(countLines(cap, "    SELL   1 NVDA  261218C00105000 (NVDA261218C00105000)"), 1u);
}

// An option's own open interest, a call's or a put's, is reported once the
// broker sent it, truncated to a count; a stock and an option the broker
// sent none for have no such key.
TEST(Info, AnOptionReportsItsOwnOpenInterest) {
  InfoSession d("oneshot.json");
  // A case is tied to its item by contract id, and an empty openInterest means that the key must
  // be absent.
  struct Case {
    int conId;
    std::optional<int64_t> openInterest;
  } cases[] = {{676393112, 1200}, {676393300, 800}, {676393200, std::nullopt}, {265598, std::nullopt}};
  const std::string symbols = "AAPL240119C00190000 AAPL240119P00185000 AAPL240119C00195000 AAPL";
  ASSERT_TRUE(d.s.run("add " + symbols).ran());
  // Counts the figures received over all quotes, calls and puts together. Two is the full number
  // here: the 195 call and the stock get none, so waiting for one figure per symbol would time
  // out.
  auto interestIn = [&] {
    int in = 0;
    for (const auto& [key, quote] : d.s.session().quoteState)
      in += quote->ticker->callOpenInterest.has_value() + quote->ticker->putOpenInterest.has_value();
    return in == 2;
  };
  ASSERT_TRUE(korvane::testing::pumpUntil(interestIn, 5));
  const velk::Map r = d.info(symbols);
  const velk::List& items = r.at(Value("items")).asList();
  // With one item per case, a missing or extra item shows up before the search by id begins.
  ASSERT_EQ(items.size(), std::size(cases));
  // Items come in text order, with plain AAPL ahead of the options, and not in the order of the
  // cases, so each one is looked up by id.
  for (const Case& c : cases) {
    const velk::Map* found = nullptr;
    for (const Value& i : items)
      if (i.asMap().at(Value("conId")) == Value(c.conId)) found = &i.asMap();
    ASSERT_TRUE(found) << c.conId;
    // Comparing presence with expectation also catches a key that should not be there, such as one
    // holding 0 for the stock.
    EXPECT_EQ(found->contains(Value("openInterest")), c.openInterest.has_value()) << c.conId;
    if (c.openInterest) {
      EXPECT_EQ(found->at(Value("openInterest")), Value(*c.openInterest)) << c.conId;
    }
  }
}

}  // namespace
