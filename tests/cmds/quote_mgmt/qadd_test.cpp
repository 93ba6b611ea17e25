// Writing quote groups from typed symbols: qadd unites, qsave replaces.
#include "cmds/quote_mgmt/qadd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

// The message type by which the frames sent to the gateway are filtered, to show whether a
// contract was looked up.
constexpr int REQ_CONTRACT_DATA = 9;

// Building a set makes the comparison blind to order and repeats, as the stored group is.
Value textSet(std::vector<std::string> texts) {
  velk::Set s;
  for (auto& t : texts) s.insert(Value(t));
  return Value(std::move(s));
}

// Keeps only records that open with one of the two group names used in the table, so that other
// messages logged during a command do not upset the exact comparison.
std::vector<std::string> groupLines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.message.starts_with("[mygroup]") || r.message.starts_with("[newgroup]")) out.push_back(r.level + "|" + r.message);
  return out;
}

TEST(QuoteGroupWriting, ClassifiesAndStores) {
  struct Case {
    const char* line;
    std::optional<Value> before;  // the stored group, none for no record
    // The answer repeats the symbols as typed, while the stored set merges them. For "aapl AAPL
    // AAPL" on a group holding MSFT, the answer lists three added and the set ends with MSFT, aapl
    // and AAPL: case counts, repeats do not.
    const char* result;
    // A group is written even when every symbol failed: NOPE alone creates an empty newgroup, and
    // with qsave it empties mygroup. A stored empty set is treated like no group by qadd, which
    // logs that it creates one.
    Value after;
    std::vector<std::string> logged;
  } cases[] = {
      {"qadd mygroup AAPL MSFT", std::nullopt, R"({"added":["AAPL","MSFT"],"failed":[]})", textSet({"AAPL", "MSFT"}),
       {"ERROR|[mygroup] No quote group found. Creating new quote group!"}},
      {"qadd mygroup aapl AAPL AAPL", textSet({"MSFT"}), R"({"added":["aapl","AAPL","AAPL"],"failed":[]})",
       textSet({"MSFT", "aapl", "AAPL"}), {}},
      {"qadd newgroup NOPE", std::nullopt, R"({"added":[],"failed":["NOPE"]})", textSet({}),
       {"ERROR|[newgroup] No quote group found. Creating new quote group!"}},
      {"qadd mygroup MSFT", textSet({}), R"({"added":["MSFT"],"failed":[]})", textSet({"MSFT"}),
       {"ERROR|[mygroup] No quote group found. Creating new quote group!"}},
      {"qadd mygroup {AAPL,MSFT}", textSet({"AAPL"}), R"({"added":[],"failed":["{AAPL,MSFT}"]})", textSet({"AAPL"}), {}},
      {"qsave mygroup MSFT", textSet({"AAPL"}), R"({"added":["MSFT"],"failed":[]})", textSet({"MSFT"}),
       {"INFO|[mygroup] ['MSFT']"}},
      {"qsave mygroup", textSet({"AAPL"}), R"({"added":[],"failed":[]})", textSet({}), {"INFO|[mygroup] []"}},
      {"qsave mygroup AAPL MSFT", std::nullopt, R"({"added":["AAPL","MSFT"],"failed":[]})", textSet({"AAPL", "MSFT"}),
       {"INFO|[mygroup] ['AAPL', 'MSFT']"}},
      {"qsave mygroup NOPE", textSet({"AAPL"}), R"({"added":[],"failed":["NOPE"]})", textSet({}), {"INFO|[mygroup] []"}},
      {"qsave mygroup AAPL", Value(velk::Map{{"contracts", Value(velk::List{})}}), R"({"added":["AAPL"],"failed":[]})",
       textSet({"AAPL"}), {"INFO|[mygroup] ['AAPL']"}},
  };
  for (const auto& c : cases) {
    CommandSession s;
    // The group name is part of the typed line, so it is read back from there to find the cache
    // key to fill and check.
    const std::string group = std::string(c.line).find("newgroup") != std::string::npos ? "newgroup" : "mygroup";
    // Rows without a stored group must leave the key unset, since an absent record is a case of
    // its own.
    if (c.before) s.session().cache->set(cmds::groupKey(group), *c.before);
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(velk::toJson(r.value), c.result) << c.line;
    const auto stored = s.session().cache->get(cmds::groupKey(group));
    // Asserted before the value is read, because the lines below dereference it.
    ASSERT_TRUE(stored) << c.line;
    EXPECT_EQ(*stored, c.after) << c.line << ": " << stored->repr();
    EXPECT_EQ(groupLines(cap), c.logged) << c.line;
  }
}

TEST(QuoteGroupWriting, NoSymbolsAsksTheBrokerNothing) {
  CommandSession s;
  s.session().cache->set(cmds::groupKey("mygroup"), textSet({"AAPL"}));
  // Marks the end of the frames sent so far, so that those of the session's start-up are not
  // counted.
  const size_t from = s.live.mark();
  const velk::RunResult r = s.run("qadd mygroup");
  EXPECT_EQ(velk::toJson(r.value), R"({"added":[],"failed":[]})");
  EXPECT_TRUE(s.live.frames(REQ_CONTRACT_DATA, from).empty());
  // Adding nothing must also leave the members as they were.
  EXPECT_EQ(*s.session().cache->get(cmds::groupKey("mygroup")), textSet({"AAPL"}));
}

// AAPL is a good symbol and stands before the bad one in two of the rows, so a write made symbol
// by symbol would show up here. The last two rows have only good symbols, and what refuses them is
// the kind of the stored value; qsave would simply replace it.
TEST(QuoteGroupWriting, RefusalsWriteNothing) {
  struct Case {
    const char* line;
    std::optional<Value> before;
  } cases[] = {
      {"qadd mygroup AAPL Q:FOO", std::nullopt},                         // an unknown type prefix
      {"qsave mygroup AAPL Q:FOO", textSet({"MSFT"})},                    // the same for a replacement
      {"qadd mygroup AAPL", Value(velk::List{Value("MSFT")})},           // a list cannot be united
      {"qadd client-3 AAPL", Value(velk::Map{{"contracts", Value(velk::List{})}})},  // nor a snapshot
  };
  for (const auto& c : cases) {
    CommandSession s;
    const std::string group = std::string(c.line).find("client-3") != std::string::npos ? "client-3" : "mygroup";
    if (c.before) s.session().cache->set(cmds::groupKey(group), *c.before);
    EXPECT_ANY_THROW(s.run(c.line)) << c.line;
    const auto stored = s.session().cache->get(cmds::groupKey(group));
    // Where nothing was stored before, the failed command must not leave even an empty group
    // behind.
    EXPECT_EQ(stored.has_value(), c.before.has_value()) << c.line;
    if (stored && c.before) {
      EXPECT_EQ(*stored, *c.before) << c.line;
    }
  }
}

TEST(QuoteGroupWriting, AGroupNameIsRequired) {
  CommandSession s;
  for (const char* line : {"qadd", "qsave"}) {
    velk::log::Capture cap;
    EXPECT_FALSE(s.run(line).ran()) << line;
    // The count of one shows that the usage message is logged, and not repeated. A name without
    // symbols is enough for both commands, as the tests above show.
    EXPECT_EQ(korvane::testing::countLines(cap, "Not enough arguments provided! Expected: group *symbols"), 1u) << line;
  }
}

}  // namespace
