// Taking quotes off the live list by row, pattern, key or symbol.
#include "cmds/quotes/remove.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "app/session/cli.h"
#include "app/session/quote_removal.h"
#include "app/session/quote_snapshot.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

// Runs the remove command and its short name rm against a session with five live quotes, comparing
// the JSON answer, the keys left, the log lines, the cancels sent and the saved snapshot. Row
// arguments such as :4 count through quotesPositional, which the setup fills from quoteState, so
// both must be in the same order. The later tests follow the links between a spread and its legs,
// which are raw pointers and have to be cleared on both sides when either quote is dropped.
constexpr int CANCEL_MKT_DATA = 2;
// Contract ids of the two calls. The spread's legs name them, which is how the bag gets linked to
// the live option quotes.
constexpr int C190 = 676393112, C195 = 676393200;
// The spread's key as the JSON answer spells it, each leg being ratio, action and contract id. Log
// lines and live keys spell the same key as nested tuples with single quotes.
const char* const kSpreadKey = "[[1,\"BUY\",676393112],[1,\"SELL\",676393200]]";

tws::ComboLeg leg(int conId, const std::string& action, int ratio) {
  tws::ComboLeg l;
  l.conId = conId;
  l.action = action;
  l.ratio = ratio;
  l.exchange = "SMART";
  return l;
}

tws::Contract spread() {
  tws::Contract bag = tws::Bag({leg(C190, "BUY", 1), leg(C195, "SELL", 1)});
  bag.symbol = "AAPL";
  bag.exchange = "SMART";
  bag.currency = "USD";
  return bag;
}

// AAPL, MSFT, the two calls and their spread live, numbered in that order.
void liveList(CommandSession& s) {
  // The calls are added before the spread, so its legs are already live when it arrives and can be
  // linked.
  auto& session = s.session();
  for (auto c : {tws::Stock("AAPL", "SMART", "USD"), tws::Stock("MSFT", "SMART", "USD"),
                 tws::Option("AAPL", "20240119", 190, "C", "SMART"), tws::Option("AAPL", "20240119", 195, "C", "SMART")})
    session.addQuoteFromContract(s.live.qualified(c));
  session.addQuoteFromContract(spread());
  // Rows are rebuilt from quoteState and count from zero: AAPL is 0, MSFT 1, the calls 2 and 3,
  // the spread 4.
  session.quotesPositional.clear();
  for (const auto& [key, quote] : session.quoteState) session.quotesPositional.emplace_back(app::keyText(key), quote);
}

std::string liveKeys(app::DEREVerizadUvo& s) {
  std::string out;
  for (const auto& [key, quote] : s.quoteState) out += (out.empty() ? "" : " ") + app::keyText(key);
  return out;
}

// Keeps only the lines about removing or failing to unsubscribe, each prefixed with its level and
// a bar, so other logging cannot upset the comparison.
std::vector<std::string> removalLines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.message.find("Removed") != std::string::npos || r.message.starts_with("Failed to unsubscribe"))
      out.push_back(r.level + "|" + r.message);
  return out;
}

// Each line begins with the expected text, in order.
void expectLines(const std::vector<std::string>& got, const std::vector<std::string>& want, const std::string& what) {
  // The size check guards the indexing below. On a mismatch it leaves this helper only, and the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(want[i])) << what << ": " << got[i];
}

// Patterns match symbols in either case but pass over the spread, which goes here only by its row.
// A repeated symbol is removed once, and a number is taken as a contract id: 265598 is AAPL. Rows
// out of range or not numeric, an unclosed bracket and an empty command remove nothing and still
// succeed.
TEST(Remove, EachBranchRemovesWhatItNames) {
  const std::string spreadText = "((1, 'BUY', 676393112), (1, 'SELL', 676393200))";
  struct Case {
    const char* line;
    std::string removed;  // JSON of "removed"
    std::string left;     // the live keys after
    std::vector<std::string> logged;
    size_t cancels;
  } cases[] = {
      {"rm :4", std::string("[") + kSpreadKey + "]", "AAPL MSFT AAPL240119C00190000 AAPL240119C00195000",
       {"INFO|[" + spreadText + "] Removed: BUY 1 676393112 SELL 1 676393200"}, 1},
      {"remove *", "[\"AAPL\",\"MSFT\",\"AAPL240119C00190000\",\"AAPL240119C00195000\"]", spreadText,
       {"INFO|[AAPL] Removed (glob)", "INFO|[MSFT] Removed (glob)", "INFO|[AAPL240119C00190000] Removed (glob)",
        "INFO|[AAPL240119C00195000] Removed (glob)"},
       4},
      {"remove aapl240119c00???000", "[\"AAPL240119C00190000\",\"AAPL240119C00195000\"]", "AAPL MSFT " + spreadText,
       {"INFO|[AAPL240119C00190000] Removed (glob)", "INFO|[AAPL240119C00195000] Removed (glob)"}, 2},
      {"remove aapl msft aapl", "[\"AAPL\",\"MSFT\"]",
       "AAPL240119C00190000 AAPL240119C00195000 " + spreadText, {"INFO|[AAPL] Removed", "INFO|[MSFT] Removed"}, 2},
      {"remove AAPL240119C00{190,195}000", "[\"AAPL240119C00190000\",\"AAPL240119C00195000\"]",
       "AAPL MSFT " + spreadText, {"INFO|[AAPL240119C00190000] Removed", "INFO|[AAPL240119C00195000] Removed"}, 2},
      {"remove 265598", "[\"AAPL\"]", "MSFT AAPL240119C00190000 AAPL240119C00195000 " + spreadText,
       {"INFO|[AAPL] Removed: AAPL"}, 1},
      {"remove SPX", "[]", "AAPL MSFT AAPL240119C00190000 AAPL240119C00195000 " + spreadText, {}, 0},
      {"rm :9 :x : [Z*", "[]", "AAPL MSFT AAPL240119C00190000 AAPL240119C00195000 " + spreadText, {}, 0},
      {"rm", "[]", "AAPL MSFT AAPL240119C00190000 AAPL240119C00195000 " + spreadText, {}, 0},
  };
  for (const auto& c : cases) {
    // A fresh session for each case, because every removal changes the list the next case would
    // start from.
    CommandSession s;
    liveList(s);
    // Marked after the setup, so only frames sent by the command itself are counted: one cancel
    // for each quote removed.
    const size_t from = s.live.mark();
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(velk::toJson(r.value), "{\"result\":{\"removed\":" + c.removed + ",\"failed\":[]}}") << c.line;
    EXPECT_EQ(liveKeys(s.session()), c.left) << c.line;
    expectLines(removalLines(cap), c.logged, c.line);
    EXPECT_EQ(s.live.frames(CANCEL_MKT_DATA, from).size(), c.cancels) << c.line;
    // The snapshot follows the list.
    const auto record = s.session().cache->get(app::clientSnapshotKey(3));
    // The record has to exist even where nothing was removed, and has to equal one built from the
    // list as it stands now.
    ASSERT_TRUE(record) << c.line;
    EXPECT_EQ(*record, app::clientSnapshotRecord(s.session())) << c.line;
  }
}

TEST(Remove, APatternThenTheSameSymbolAgain) {
  CommandSession s;
  liveList(s);
  // AAPL* takes the stock and both calls. The spread stays although its contract's symbol is also
  // AAPL, because its key is made of legs.
  s.run("remove AAPL*");
  EXPECT_EQ(liveKeys(s.session()), "MSFT ((1, 'BUY', 676393112), (1, 'SELL', 676393200))");
  // The spread's legs are gone: it stays, linked to nothing.
  const auto& bag = std::next(s.session().quoteState.begin())->second;
  // Both leg entries remain with a null quote, so the spread still knows how many legs it has.
  ASSERT_EQ(bag->legs.size(), 2u);
  EXPECT_EQ(bag->legs[0].second, nullptr);
  EXPECT_EQ(bag->legs[1].second, nullptr);

  // AAPL is no longer live: it is resolved, its cancel fails, nothing is recorded.
  velk::log::Capture cap;
  // The capture began after the first removal, so the single line expected below belongs to this
  // command.
  const velk::RunResult r = s.run("remove AAPL");
  EXPECT_EQ(velk::toJson(r.value), "{\"result\":{\"removed\":[],\"failed\":[]}}");
  expectLines(removalLines(cap), {"ERROR|Failed to unsubscribe for: Stock(conId=265598"}, "remove AAPL");
}

TEST(Remove, AQuoteLeavesNoLinkBehind) {
  CommandSession s;
  liveList(s);
  auto& session = s.session();
  const app::LookupKey legKey = std::string("AAPL240119C00190000");
  const app::LookupKey bagKey = *app::lookupKey(spread());
  // Plain pointers, valid only while something still owns the quotes; bag is not used again once
  // the spread is dropped.
  app::ITicker* bag = session.quoteState.at(bagKey).get();
  app::ITicker* other = session.quoteState.at(app::LookupKey(std::string("AAPL240119C00195000"))).get();

  // A leg goes: the spread keeps it as absent and can still be priced.
  std::shared_ptr<app::ITicker> dropped = app::dropLiveQuote(session, legKey);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(session.quoteState.count(legKey));
  // Each entry pairs a signed ratio with a quote: BUY 1 is 1 and SELL 1 is -1. Dropping the 190
  // call nulls its pointer and leaves the ratio and the other leg as they were.
  EXPECT_EQ(bag->legs, (std::vector<std::pair<int64_t, app::ITicker*>>{{1, nullptr}, {-1, other}}));
  EXPECT_TRUE(dropped->bags.empty());
  // The test gives up its own hold on the leg first, so pricing the spread below has to work with
  // the leg absent.
  dropped.reset();
  (void)bag->quote();
  bag->updateGreeks();

  // The spread goes: its remaining leg forgets it.
  dropped = app::dropLiveQuote(session, bagKey);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(other->bags.empty());
  dropped.reset();
  // The remaining call must take an update with no spread linked to it.
  other->processTickerUpdate();

  // Dropping a key that is no longer live gives back an empty result.
  EXPECT_FALSE(app::dropLiveQuote(session, legKey));
}

TEST(Remove, HelpAndNames) {
  CommandSession s;
  // A question mark after either name asks for help instead of running the command.
  for (const char* name : {"remove?", "rm?"}) {
    const velk::RunResult r = s.run(name);
    EXPECT_EQ(r.status, velk::RunResult::Status::Help) << name;
  }
}

}  // namespace
