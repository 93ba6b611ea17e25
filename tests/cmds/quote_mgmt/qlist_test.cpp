// Listing quote groups with their live members, and deleting groups.
#include "cmds/quote_mgmt/qlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

Value textSet(std::vector<std::string> texts) {
  velk::Set s;
  for (auto& t : texts) s.insert(Value(t));
  return Value(std::move(s));
}

Value textList(std::vector<std::string> texts) {
  velk::List l;
  for (auto& t : texts) l.emplace_back(t);
  return Value(std::move(l));
}

tws::Contract withId(tws::Contract c, int conId, std::string localSymbol) {
  c.conId = conId;
  c.localSymbol = std::move(localSymbol);
  return c;
}

TEST(QuoteGroupListing, EveryRecordForm) {
  CommandSession s;
  auto& session = s.session();
  session.addQuoteFromContract(s.live.qualified(tws::Stock("AAPL", "SMART", "USD")));
  session.addQuoteFromContract(s.live.qualified(tws::Option("AAPL", "20240119", 190, "C", "SMART")));
  const Value snapshot(velk::Map{{"contracts", Value(velk::List{
      app::contractToValue(withId(tws::Stock("MSFT", "SMART", "USD"), 272093, "MSFT")),
      app::contractToValue(withId(tws::Stock("AAPL", "SMART", "USD"), 265598, "AAPL")),
  })}});
  auto& cache = *session.cache;
  cache.set(cmds::groupKey("set"), textSet({"MSFT", "AAPL", "aapl", "/ES"}));
  cache.set(cmds::groupKey("list"), textList({"b", "AAPL", "a", "AAPL"}));
  cache.set(cmds::groupKey("client-3"), snapshot);
  cache.set(cmds::groupKey("map"), Value(velk::Map{{"symbols", textList({"AAPL"})}}));
  cache.set(cmds::groupKey("bad"), Value(velk::Map{{"contracts", Value(velk::List{Value(velk::Map{{"kind", Value("?")}})})}}));
  cache.set(cmds::groupKey("number"), Value(7));
  cache.set(Value(velk::Tuple{{Value("chains"), Value("AAPL")}}), Value(velk::Map{}));

  velk::log::Capture cap;
  const velk::RunResult r = s.run("qlist");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value),
            R"({"result":{"groups":{)"
            R"("bad":{"symbols":[],"live":[]},)"
            R"("client-3":{"symbols":["AAPL","MSFT"],"live":["AAPL"]},)"
            R"("list":{"symbols":["AAPL","AAPL","a","b"],"live":["AAPL","AAPL"]},)"
            R"("map":{"symbols":[],"live":[]},)"
            R"("number":{"symbols":[],"live":[]},)"
            R"("set":{"symbols":["/ES","AAPL","MSFT","aapl"],"live":["AAPL"]}}}})");
  EXPECT_EQ(korvane::testing::countLines(cap, "Groups: ['bad', 'client-3', 'list', 'map', 'number', 'set']"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[client-3] Members (conIds): 265598 272093"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Members (conIds)"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[list] Members: ['AAPL', 'AAPL', 'a', 'b']"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "] Members: "), 6u);
}

TEST(QuoteGroupListing, NamedGroupsAndAnEmptyCache) {
  CommandSession s;
  velk::RunResult r = s.run("qlist");
  EXPECT_EQ(velk::toJson(r.value), R"({"result":{"groups":{}}})");
  s.session().cache->set(cmds::groupKey("a"), textSet({"SPY"}));
  velk::log::Capture cap;
  r = s.run("qlist b a a");
  EXPECT_EQ(velk::toJson(r.value),
            R"({"result":{"groups":{"a":{"symbols":["SPY"],"live":[]},"b":{"symbols":[],"live":[]}}}})");
  EXPECT_EQ(korvane::testing::countLines(cap, "[b] Members: []"), 1u);
}

// Live quotes of kinds without a name form of their own (a commodity, a
// continuous future, a fund, a plain contract) are named by their lookup key,
// so the listing names them instead of failing for every group.
TEST(QuoteGroupListing, LiveQuotesOfEveryKindAreNamed) {
  CommandSession s;
  auto& session = s.session();
  tws::Contract plain;
  plain.conId = 4401;
  plain.symbol = "PLN";
  session.addQuoteFromContract(withId(tws::Commodity("XAUUSD"), 69067924, "XAUUSD"));
  session.addQuoteFromContract(withId(tws::ContFuture("ES"), 4402, ""));
  session.addQuoteFromContract(withId(tws::MutualFund(), 4403, "VFIAX"));
  session.addQuoteFromContract(plain);
  session.cache->set(cmds::groupKey("metals"), textSet({"XAUUSD", "ES", "VFIAX", "PLN", "AAPL"}));
  const velk::RunResult r = s.run("qlist");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_EQ(velk::toJson(r.value),
            R"({"result":{"groups":{"metals":{"symbols":["AAPL","ES","PLN","VFIAX","XAUUSD"],)"
            R"("live":["ES","PLN","VFIAX","XAUUSD"]}}}})");
}

TEST(QuoteGroupDeletion, DeletesNamedGroupsInOrder) {
  CommandSession s;
  auto& cache = *s.session().cache;
  for (const char* g : {"a", "b", "c"}) cache.set(cmds::groupKey(g), textSet({"SPY"}));
  velk::log::Capture cap;
  EXPECT_TRUE(s.run("qdelete b a nothing").value.isNone());
  std::vector<std::string> lines;
  for (const auto& rec : cap.records())
    if (rec.message.starts_with("Deleting")) lines.push_back(rec.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"Deleting quote group: a", "Deleting quote group: b",
                                             "Deleting quote group: nothing"}));
  EXPECT_FALSE(cache.get(cmds::groupKey("a")));
  EXPECT_FALSE(cache.get(cmds::groupKey("b")));
  EXPECT_TRUE(cache.get(cmds::groupKey("c")));

  velk::log::Capture none;
  EXPECT_TRUE(s.run("qdelete").ran());
  EXPECT_EQ(korvane::testing::countLines(none, "No groups provided!"), 1u);
  EXPECT_TRUE(cache.get(cmds::groupKey("c")));

  // Only groups that do not exist: the run could not do what it was asked.
  const velk::RunResult missing = s.run("qdelete nothing");
  EXPECT_EQ(missing.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(missing.message, "No quote group found for name: nothing");
  EXPECT_EQ(s.run("qdelete").status, velk::RunResult::Status::Failed);
  EXPECT_TRUE(cache.get(cmds::groupKey("c")));
}

}  // namespace
