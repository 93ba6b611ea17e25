// The trigger runtime: single predicates, trees and peer groups checked per
// symbol update, with the mended behaviours (command-less predicates,
// children removed before their tree fires, groups set up after they were
// built, spread keys).
#include <gtest/gtest.h>

#include <map>

#include "orvalis/ifthen.h"
#include "velk/log.h"

using namespace orvalis;
using velk::Value;

namespace {

// Live values by "SYMBOL field", shared by every fetcher the test attaches.
struct Feed {
  // Looked up when a fetcher runs, not when it is attached, so changing an entry between two
  // checks changes what the next check reads. Keys look like "AAPL mid".
  std::map<std::string, Value> values;
  // Counts fetcher calls, including those that end in the exception below, so zero means that no
  // lookup was tried.
  int reads = 0;
  // The fetchers keep a pointer to this feed, so the feed must stay where it is for as long as
  // checks run.
  void attach(IfThenRuntime& rt, PredicateId pid) {
    for (const auto& e : rt[pid]->extractors()) {
      // An operand with a value of its own, such as the 20 in "mid > 20", needs no fetcher.
      if (!e->value.isNone()) continue;
      // The key is copied into the fetcher here. A test that later rewrites the intent's symbols
      // still reads under the symbol as written, e.g. "/ES mid".
      std::string key = e->symbol.value_or("") + " " + e->datafield.value_or("");
      e->datafetcher = [this, key](auto&&...) {
        ++reads;
        auto it = values.find(key);
        // An absent key raises, and the check reports an error. A key that holds an empty Value is
        // returned and reads as none. Tests that want "no bid" must therefore store Value() and
        // not leave the key out.
        if (it == values.end()) throw std::runtime_error("no data for " + key);
        return it->second;
      };
    }
  }
  // Parses and stores the entry with its fetchers bound but does not activate it; each test does
  // that itself.
  PredicateId add(IfThenRuntime& rt, const std::string& text) {
    PredicateId pid = rt.parse(text);
    attach(rt, pid);
    return pid;
  }
};

// Flattens results, in their order, to "pid:command" or "pid:ERR:message", so one comparison
// covers which entries reported, in what order and with what text.
std::vector<std::string> commands(const std::vector<IfThenRuntimeResult>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) {
    if (const auto* s = std::get_if<IfThenRuntimeSuccess>(&r)) out.push_back(std::to_string(s->pid) + ":" + s->cmd);
    else out.push_back(std::to_string(std::get<IfThenRuntimeError>(r).pid) + ":ERR:" + std::get<IfThenRuntimeError>(r).message);
  }
  return out;
}

// Builds the expected side in the same format as commands(). An expected error is written by
// passing "ERR:" and the message as the command.
std::string id(PredicateId p, const std::string& cmd) { return std::to_string(p) + ":" + cmd; }

// Gives the stored intent itself, so a change made through it, such as pack() or new symbols,
// affects later checks. For a single predicate the first active is its only one; at() throws if
// there is none.
std::shared_ptr<IfThenIntent> intentOf(IfThenRuntime& rt, PredicateId pid) {
  return rt[pid]->actives().at(0);
}

TEST(IfThenRuntime, SinglePredicateLifecycle) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  EXPECT_TRUE(rt.check("AAPL").empty());  // nothing indexed
  PredicateId p = feed.add(rt, "while AAPL mid > 20: say AAPL UP AT AAPL.mid");
  EXPECT_TRUE(rt.check("AAPL").empty());  // stored, never activated
  // The empty result above came from skipping the entry, not from a condition that failed: no
  // quote was read.
  EXPECT_EQ(feed.reads, 0);
  EXPECT_TRUE(rt.activate(p));
  EXPECT_EQ(commands(rt.check("AAPL")), std::vector<std::string>{id(p, "say AAPL UP AT 21.0")});
  // Inactive but stored, its id left in the index.
  EXPECT_FALSE(rt.active.count(p));
  EXPECT_TRUE(rt[p]);
  EXPECT_TRUE(rt.symbolPredicates["AAPL"].count(p));
  EXPECT_TRUE(rt.check("AAPL").empty());
  // Activated again, the same "if" entry fires again: the entry cleared the mark.
  PredicateId q = feed.add(rt, "if AAPL mid > 20: say once more");
  rt.activate(q);
  EXPECT_EQ(commands(rt.check("AAPL")), std::vector<std::string>{id(q, "say once more")});
  EXPECT_FALSE(intentOf(rt, q)->complete);
  rt.activate(q);
  EXPECT_EQ(commands(rt.check("AAPL")), std::vector<std::string>{id(q, "say once more")});
  // Activating an unknown id throws, whereas deactivate(), remove() and checkExternal() report it
  // in what they return.
  EXPECT_THROW(rt.activate(987654321), MissingPredicateError);
}

TEST(IfThenRuntime, OnceEntriesAreDeletedWhenTheyFire) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  PredicateId p = feed.add(rt, "if AAPL mid > 20: say up");
  rt.activate(p, true);
  rt.activate(p);  // a plain activation keeps the mark
  EXPECT_TRUE(rt.once.count(p));
  auto rs = rt.check("AAPL");
  ASSERT_EQ(rs.size(), 1u);
  // The result holds the predicate itself, so its id can still be read although the store has
  // already dropped the entry.
  EXPECT_EQ(std::get<IfThenRuntimeSuccess>(rs[0]).predicate->id(), p);
  EXPECT_FALSE(rt[p]);
  EXPECT_FALSE(rt.active.count(p));
  EXPECT_FALSE(rt.once.count(p));
  EXPECT_TRUE(rt.symbolPredicates["AAPL"].count(p));  // lingers, skipped
  EXPECT_TRUE(rt.check("AAPL").empty());
}

// Three entries on one symbol are checked in one pass: one lacks data, one fires, one divides by
// zero. An exception in one becomes a result of its own and does not end the pass.
TEST(IfThenRuntime, FailingEntryStaysActiveAndOthersStillFire) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  PredicateId bad = feed.add(rt, "if AAPL bid > 20: say never");  // no data for the bid
  PredicateId good = feed.add(rt, "if AAPL mid > 20: say up");
  PredicateId div = feed.add(rt, "if AAPL mid / 0 > 1: say never");
  rt.activate(bad);
  rt.activate(good);
  rt.activate(div);
  EXPECT_EQ(commands(rt.check("AAPL")),
            (std::vector<std::string>{id(bad, "ERR:no data for AAPL bid"), id(good, "say up"),
                                      id(div, "ERR:float division by zero")}));
  // On the second pass the good entry is gone because firing made it inactive. The two that failed
  // are still active, so they are tried and reported again.
  EXPECT_EQ(commands(rt.check("AAPL")),
            (std::vector<std::string>{id(bad, "ERR:no data for AAPL bid"), id(div, "ERR:float division by zero")}));
  EXPECT_TRUE(rt.active.count(bad));
}

// The literals none, true and false, and exists, on a quote with a bid and
// on one without (its fetcher reads no value), as a tree and packed. A
// "none" once needed a fetcher and failed every check.
TEST(IfThenRuntime, NoneTrueFalseAndExistsAgainstAQuoteWithAndWithoutABid) {
  struct Row {
    const char* text;
    // Both columns matter: a row that fires in one case only shows that the term tells a missing
    // bid from a present one.
    bool withBid, withoutBid;  // whether it fires
  } rows[] = {
      {"if AAPL bid is none: say x", false, true},
      {"if AAPL bid is not none: say x", true, false},
      {"if AAPL bid is none or AAPL bid > 0: say x", true, true},
      {"if AAPL bid is not none and AAPL bid > 0: say x", true, false},
      {"if AAPL { bid is none }: say x", false, true},
      {"if AAPL { bid is not none and bid > 0 }: say x", true, false},
      {"if none is none and AAPL bid is not false: say x", true, true},
      {"if (AAPL bid) exists: say x", true, false},
      {"if true and AAPL bid > 0: say x", true, false},
      {"if false or (AAPL bid) exists: say x", true, false},
      {"if AAPL bid is none and true: say x", false, true},
  };
  for (const Row& row : rows)
    for (bool bid : {true, false})
      for (bool packed : {false, true}) {
        // A new runtime for each of the 44 combinations (11 rows, bid or none, tree or packed),
        // since firing deactivates an entry and pack() changes it in place.
        IfThenRuntime rt;
        Feed feed;
        feed.values["AAPL bid"] = bid ? Value(5.0) : Value();
        PredicateId p = feed.add(rt, row.text);
        // Packing comes after the fetchers were attached, so the bindings have to survive it: "if
        // AAPL bid is not none" could not fire on 5.0 otherwise.
        if (packed) intentOf(rt, p)->pack();
        rt.activate(p);
        const bool fires = bid ? row.withBid : row.withoutBid;
        // An empty list demands more than silence: a check that raised would appear as an "ERR"
        // entry. So "bid is not none and bid > 0" without a bid must come out as not met, without
        // an error.
        const std::vector<std::string> want = fires ? std::vector<std::string>{id(p, "say x")} : std::vector<std::string>{};
        EXPECT_EQ(commands(rt.check("AAPL")), want)
            << row.text << (bid ? " with a bid" : " without a bid") << (packed ? ", packed" : "");
      }
}

TEST(IfThenRuntime, TreeHandsOnItsChildrenAfterThePass) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  PredicateId parent = feed.add(rt, "if AAPL mid > 20: buy");
  PredicateId child = feed.add(rt, "if AAPL mid > 20: sell");
  // The tree is a third stored entry over the other two. With two extractors per comparison, the
  // count at the end is 2 for the parent, 2 for the child and 2 more for the parent seen through
  // the tree.
  auto tree = rt.tree(parent, {child});
  ASSERT_TRUE(tree);
  EXPECT_FALSE(rt.tree(424242, {child}));
  // Only the tree is activated. Its parent and child stay inactive in their own right, so the
  // parent's condition fires once, under the tree's id.
  rt.activate(*tree);
  auto rs = rt.check("AAPL");
  EXPECT_EQ(commands(rs), std::vector<std::string>{id(*tree, "buy")});  // the child waits for the next update
  EXPECT_EQ(std::get<IfThenRuntimeSuccess>(rs[0]).predicate->id(), *tree);
  EXPECT_FALSE(rt.active.count(*tree));
  EXPECT_TRUE(rt.active.count(child));
  EXPECT_EQ(commands(rt.check("AAPL")), std::vector<std::string>{id(child, "sell")});
  EXPECT_EQ(rt.symbolsFor(*tree), std::vector<Symbol>{"AAPL"});
  EXPECT_TRUE(rt.symbolsFor(424242).empty());
  // A store holding an entry and a tree over it lists the entry's extractors twice.
  EXPECT_EQ(rt.extractors().size(), 6u);
}

// Two trees, each the other's child, take turns: the one that fires goes inactive and arms the
// other.
TEST(IfThenRuntime, TreesThatWaitOnEachOtherAlternate) {
  IfThenRuntime rt;
  Feed feed;
  PredicateId up = feed.add(rt, "if AAPL mid > 20: say AAPL UP AT AAPL.mid");
  PredicateId down = feed.add(rt, "if AAPL mid < 15: say AAPL DOWN AT AAPL.mid");
  // Built without children because the second tree has no id yet; treeReplaceChildren() closes the
  // ring once both exist.
  auto t1 = rt.tree(up, {});
  auto t2 = rt.tree(down, {*t1});
  EXPECT_TRUE(rt.treeReplaceChildren(*t1, {*t2}));
  // One unknown child makes the call return false, yet the first tree still hands on to the second
  // in the run below. An unknown tree also gives false, but the id of a plain predicate throws.
  EXPECT_FALSE(rt.treeReplaceChildren(*t1, {*t2, 999999}));
  EXPECT_FALSE(rt.treeReplaceChildren(999999, {}));
  EXPECT_THROW(rt.treeReplaceChildren(up, {}), InternalConsistencyError);
  rt.activate(*t1);
  std::vector<std::string> said;
  // At 21 the first tree fires and arms the second. 22 is not below 15, so nothing happens. 14
  // fires the second and re-arms the first, 13 is not above 20, and 25 fires the first again.
  for (double mid : {21.0, 22.0, 14.0, 13.0, 25.0}) {
    feed.values["AAPL mid"] = mid;
    for (auto& c : commands(rt.check("AAPL"))) said.push_back(c);
  }
  EXPECT_EQ(said, (std::vector<std::string>{id(*t1, "say AAPL UP AT 21.0"), id(*t2, "say AAPL DOWN AT 14.0"),
                                            id(*t1, "say AAPL UP AT 25.0")}));

  // A tree waiting on itself re-arms.
  PredicateId p = feed.add(rt, "while AAPL mid > 0: tick");
  auto self = rt.tree(p, {});
  rt.treeReplaceChildren(*self, {*self});
  rt.activate(*self);
  for (int k = 0; k < 3; ++k) {
    auto rs = commands(rt.check("AAPL"));
    EXPECT_NE(std::find(rs.begin(), rs.end(), id(*self, "tick")), rs.end());
    // The tree deactivates on firing and is then armed as its own child. The arming has to come
    // last, or the tree would end up inactive after its first tick. The price is still 25 from the
    // loop above.
    EXPECT_TRUE(rt.active.count(*self));
  }
}

TEST(IfThenRuntime, PeerGroupFirstMemberWins) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  feed.values["/ES mid"] = 1.0;
  PredicateId a = feed.add(rt, "if AAPL mid > 20: sell profit");
  PredicateId b = feed.add(rt, "if AAPL mid > 10: sell stop");
  PredicateId c = feed.add(rt, "if /ES mid > 0: hedge");
  auto g = rt.peers({a, b, c});
  ASSERT_TRUE(g);
  EXPECT_FALSE(rt.peers({a, 999999}));
  // The cast holds because this id came from peers(). The reference is good for as long as the
  // store keeps the group.
  auto& group = static_cast<IfThenPeers&>(*rt[*g]);
  EXPECT_EQ(group.checkmap.count("ES"), 1u);  // filed without the "/"
  rt.activate(*g);
  // At 21 both AAPL members hold, but only the first one's command comes out, and it carries the
  // group's id, not the member's.
  EXPECT_EQ(commands(rt.check("AAPL")), std::vector<std::string>{id(*g, "sell profit")});
  EXPECT_EQ(intentOf(rt, b)->checked, 0);  // never evaluated
  EXPECT_FALSE(rt.active.count(*g));
  EXPECT_TRUE(rt[a] && rt[b]);
  EXPECT_TRUE(rt.check("AAPL").empty());
  // Updates under the written "/ES" find no member; under "ES" they do.
  rt.activate(*g);
  EXPECT_TRUE(rt.check("/ES").empty());
  feed.values["AAPL mid"] = 0.0;
  EXPECT_TRUE(rt.check("AAPL").empty());
  // With AAPL at 0 neither of its members holds, and a group from which nothing fired remains
  // active.
  EXPECT_TRUE(rt.active.count(*g));
  // A group without members is accepted: it gets an id and can be activated, but it has no
  // symbols.
  auto empty = rt.peers({});
  rt.activate(*empty);
  EXPECT_TRUE(rt.symbolsFor(*empty).empty());
}

TEST(IfThenRuntime, GroupsFileMembersUnderTheirSetUpKeysWhenActivated) {
  // Set-up rewrites a member's symbols into lookup keys after the group was
  // built; the group must check it under the key the updates carry.
  IfThenRuntime rt;
  Feed feed;
  feed.values["/ES mid"] = 1.0;
  feed.values[":2 mid"] = 1.0;
  PredicateId es = feed.add(rt, "if /ES mid > 0: exit es");
  PredicateId row = feed.add(rt, "if :2 mid > 0: exit row");
  auto g = rt.peers({es, row});
  // Replaced after peers() has already filed the members, so only a refiling at activation can
  // bring the group under the new keys.
  intentOf(rt, es)->symbols = {"ESZ4"};
  intentOf(rt, row)->symbols = {"MSFT"};
  rt.activate(*g);
  EXPECT_EQ(commands(rt.check("ESZ4")), std::vector<std::string>{id(*g, "exit es")});
  // The first member's success deactivated the whole group, so it must be activated again before
  // the other member can fire.
  rt.activate(*g);
  EXPECT_EQ(commands(rt.check("MSFT")), std::vector<std::string>{id(*g, "exit row")});
}

TEST(IfThenRuntime, SpreadKeysIndexAndMatch) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["'BUY 1 X SELL 1 Y' mid"] = 0.5;
  PredicateId p = rt.parse("if \"buy 1 x sell 1 y\" mid > 0.4: close spread");
  // This also binds a fetcher to the literal 0.4, whose own value must still win: 0.5 > 0.4 fires,
  // while 0.5 > 0.5 would not.
  for (const auto& e : rt[p]->extractors()) e->datafetcher = [](auto&&...) { return Value(0.5); };
  Symbol key = symbolFor(LookupKey(std::vector<LegKey>{{1, "BUY", 11}, {1, "SELL", 12}}));
  // Checks are matched on this exact text, quotes and blanks included, so any change in the
  // formatting would stop spread updates from finding their entries.
  EXPECT_EQ(key, "((1, 'BUY', 11), (1, 'SELL', 12))");
  intentOf(rt, p)->symbols = {key};
  auto g = rt.peers({p});
  auto& group = static_cast<IfThenPeers&>(*rt[*g]);
  rt.activate(*g);
  EXPECT_EQ(group.checkmap.count(key), 1u);  // no blanks taken out of a spread's key
  // A key with only the first of the two legs matches nothing: the key counts as a whole, not leg
  // by leg.
  EXPECT_TRUE(rt.check(symbolFor(LookupKey(std::vector<LegKey>{{1, "BUY", 11}}))).empty());
  EXPECT_EQ(commands(rt.check(key)), std::vector<std::string>{id(*g, "close spread")});
  EXPECT_EQ(lookupKeyText(LookupKey(std::string("AAPL"))), "AAPL");
}

TEST(IfThenRuntime, ACommandlessParentArmsItsChildrenOnce) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  PredicateId parent = feed.add(rt, "if AAPL mid > 20");
  PredicateId child = feed.add(rt, "if AAPL mid > 20: sell");
  auto tree = rt.tree(parent, {child});
  // The mark applies to the tree alone. When the parent's condition holds, the tree is deleted,
  // but the child it armed is left to fire on the next update.
  rt.activate(*tree, true);
  EXPECT_TRUE(rt.check("AAPL").empty());  // nothing to run
  EXPECT_FALSE(rt[*tree]);                // deleted: it was marked once
  EXPECT_TRUE(rt.active.count(child));
  EXPECT_EQ(commands(rt.check("AAPL")), std::vector<std::string>{id(child, "sell")});
  EXPECT_TRUE(rt.check("AAPL").empty());

  // A single one completes like any other: inactive after its success.
  PredicateId bare = feed.add(rt, "if AAPL mid > 20");
  rt.activate(bare);
  EXPECT_TRUE(rt.check("AAPL").empty());
  EXPECT_FALSE(rt.active.count(bare));
  EXPECT_FALSE(intentOf(rt, bare)->complete);
  // Shows that the condition was really evaluated: the empty result means there was no command to
  // hand out, not that the entry was passed over.
  EXPECT_EQ(intentOf(rt, bare)->checked, 1);
}

TEST(IfThenRuntime, ARemovedChildCostsNoResults) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  PredicateId parent = feed.add(rt, "if AAPL mid > 20: buy");
  PredicateId gone = feed.add(rt, "if AAPL mid > 20: never");
  PredicateId kept = feed.add(rt, "if AAPL mid > 20: sell");
  // The child about to be removed is listed first, so the test shows that the missing one does not
  // keep those after it from being armed.
  auto tree = rt.tree(parent, {gone, kept});
  EXPECT_TRUE(rt.remove(gone));
  EXPECT_FALSE(rt.remove(gone));
  rt.activate(*tree, true);
  // Must exist before the check that logs the warning, since its texts are read afterwards.
  velk::log::Capture cap(velk::log::WARNING);
  EXPECT_EQ(commands(rt.check("AAPL")), std::vector<std::string>{id(*tree, "buy")});
  EXPECT_FALSE(rt[*tree]);
  EXPECT_TRUE(rt.active.count(kept));
  EXPECT_NE(cap.texts().at(0).find("no longer stored"), std::string::npos);
}

TEST(IfThenRuntime, StoreOperations) {
  IfThenRuntime rt;
  Feed feed;
  feed.values["AAPL mid"] = 21.0;
  PredicateId a = feed.add(rt, "if AAPL mid > 20: aa");
  PredicateId b = feed.add(rt, "if MSFT mid > 20: bb");
  rt.activate(a, true);
  rt.activate(b);
  // The bindings follow the runtime: further down, act is found empty after clearActive() without
  // report() being called again.
  auto [store, act] = rt.report();
  EXPECT_EQ(act.size(), 2u);
  EXPECT_TRUE(rt.deactivate(a));
  EXPECT_FALSE(rt.deactivate(999999));
  // An explicit deactivation takes the id out of the symbol index too, whereas an entry that fires
  // leaves its id there.
  EXPECT_FALSE(rt.symbolPredicates["AAPL"].count(a));
  EXPECT_TRUE(rt.check("AAPL").empty());
  rt.clearActive();
  EXPECT_TRUE(act.empty());  // the live set
  EXPECT_EQ(store.size(), 2u);
  // clearActive() empties only the active set; both entries stay stored, and this one stays
  // indexed under its symbol.
  EXPECT_TRUE(rt.symbolPredicates["MSFT"].count(b));
  rt.activate(a);
  auto ext = rt.checkExternal(a, "AAPL");
  // The flag tells an unknown id from a stored entry whose condition was not met, which an empty
  // result alone could not.
  EXPECT_TRUE(ext.stored);
  ASSERT_TRUE(ext.result);
  EXPECT_EQ(ext.result->cmd, "aa");
  EXPECT_TRUE(rt.active.count(a));  // nothing booked
  EXPECT_FALSE(rt.checkExternal(999999, "AAPL").stored);
  EXPECT_TRUE(rt.remove(a));
  EXPECT_TRUE(rt.once.count(a));  // the mark stays
  rt.clear();
  EXPECT_TRUE(rt.predicates.empty() && rt.symbolPredicates.empty() && rt.active.empty());
  EXPECT_TRUE(rt.once.count(a));
  EXPECT_THROW(rt.parse("if"), ParseError);
  // A text that fails to parse must leave nothing behind in the store.
  EXPECT_TRUE(rt.predicates.empty());
}

TEST(IfThenRuntime, IdsNeverRepeatAndActivesWalkDepthFirst) {
  IfThenRuntime rt;
  PredicateId a = rt.parse("if AAPL mid > 1: aa");
  PredicateId b = rt.parse("if MSFT mid > 1: bb");
  PredicateId c = rt.parse("if IBM mid > 1: cc");
  auto inner = rt.peers({b, c});
  // A tree's parent can itself be a group. The walk below goes through it to its members, and the
  // first predicate is listed once although it is also this tree's child.
  auto tree = rt.tree(*inner, {a});
  auto outer = rt.peers({a, *tree});
  std::vector<std::string> reqs;
  for (const auto& i : rt[*outer]->actives()) reqs.push_back(i->request);
  EXPECT_EQ(reqs, (std::vector<std::string>{"if AAPL mid > 1: aa", "if MSFT mid > 1: bb", "if IBM mid > 1: cc"}));
  EXPECT_EQ(rt[*outer]->symbols(), (std::set<Symbol>{"AAPL", "IBM", "MSFT"}));
  // Removed before the next parse, to show that a freed id is not handed out again: the new one is
  // higher than the last one given, that of the outer group.
  rt.remove(a);
  PredicateId d = rt.parse("if X1 mid > 1: dd");
  EXPECT_GT(d, *outer);
}

}  // namespace
