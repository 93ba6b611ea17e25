// The oadd command over the open orders of the fake gateway's scenario: two
// orders on one stock (ids 101 and 102, permanent ids 9101 and 9102) and a
// spread order (id 103) on two options.
#include "cmds/quotes/oadd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

constexpr int kContractData = tws::out::REQ_CONTRACT_DATA;
constexpr int kStock = 4815747, kLegBuy = 700000003, kLegSell = 700000005;

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

bool cached(CommandSession& s, int conId) { return s.session().conIdCache->contains(Value(static_cast<int64_t>(conId))); }

TEST(Oadd, QuotesTheInstrumentsOfTheChosenOrders) {
  struct Case {
    std::string args;
    size_t quotes;          // on the list afterwards
    size_t requests;        // contract resolutions sent to the broker
    size_t notFoundLines;   // "No order found for id"
    bool spread;            // the bag is quoted
  };
  const Case cases[] = {
      {"", 2, 3, 0, true},           // the stock resolved once for its two orders, then each leg
      {"101 102", 1, 1, 0, false},
      {"101 101", 1, 1, 0, false},   // one quote for an id given twice
      {"5 101", 1, 1, 1, false},
      {"5", 0, 0, 1, false},
      {"9101", 0, 0, 1, false},      // a permanent id is no order id
      {"103", 1, 2, 0, true},        // the bag alone, its legs cached
      {"+103", 1, 2, 0, true},
  };
  for (const auto& c : cases) {
    CommandSession s(quotesScenario());
    ASSERT_TRUE(korvane::testing::pumpUntil([&] { return s.session().ib->openTrades().size() == 3; }))
        << "the scenario's open orders";
    velk::log::Capture cap;
    const size_t from = s.live.mark();
    const velk::RunResult r = s.run("oadd " + c.args);
    ASSERT_TRUE(r.ran()) << c.args << ": " << r.message;
    EXPECT_TRUE(r.value.isNone()) << c.args;
    EXPECT_EQ(s.session().quoteState.size(), c.quotes) << c.args;
    EXPECT_EQ(s.live.frames(kContractData, from).size(), c.requests) << c.args;
    EXPECT_EQ(korvane::testing::countLines(cap, "No order found for id"), c.notFoundLines) << c.args;
    bool bag = false;
    for (const auto& [key, quote] : s.session().quoteState)
      bag = bag || (quote->ticker && quote->ticker->contract && quote->ticker->contract->isBag());
    EXPECT_EQ(bag, c.spread) << c.args;
    if (c.spread) {
      EXPECT_TRUE(cached(s, kLegBuy) && cached(s, kLegSell)) << c.args;
    }
    if (c.quotes && !c.spread) {
      EXPECT_TRUE(cached(s, kStock)) << c.args;
    }
    EXPECT_EQ(s.gateway().orders().size(), 3u) << "oadd places nothing: " << c.args;
    const Value snapshotKey(velk::Tuple{{Value("quotes"), Value("client-3")}});
    EXPECT_EQ(s.session().cache->get(snapshotKey).has_value(), c.quotes > 0) << c.args;
  }
}

TEST(Oadd, CachedContractsAreNotResolvedAgain) {
  CommandSession s(quotesScenario());
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return s.session().ib->openTrades().size() == 3; }));
  ASSERT_TRUE(s.run("oadd 103").ran());
  const size_t from = s.live.mark();
  ASSERT_TRUE(s.run("oadd 103").ran());
  EXPECT_TRUE(s.live.frames(kContractData, from).empty());
  EXPECT_EQ(s.session().quoteState.size(), 1u);
}

TEST(Oadd, WordsThatAreNoOrderIdsAreRefused) {
  CommandSession s(quotesScenario());
  for (const char* words : {"x", "7.5", "101 x", "1e3"}) {
    const velk::RunResult r = s.run(std::string("oadd ") + words);
    EXPECT_EQ(r.status, velk::RunResult::Status::Invalid) << words;
  }
  EXPECT_TRUE(s.session().quoteState.empty());
}

}  // namespace
