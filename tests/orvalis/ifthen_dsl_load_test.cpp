// Loading flow programs into a trigger runtime: what each shape builds, the
// "@" rewiring, the counts and id sets, activation, and the failures that
// leave the runtime untouched; the creation order against python3's graphlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_dsl.h"
#include "support/python_oracle.h"

using orvalis::FlowLoadResult;
using orvalis::IfThenDSLLoader;
using orvalis::IfThenRuntime;
using orvalis::PredicateId;

namespace {

// A predicate whose command names it: "say a" is the entry of `a`.
std::string pred(const std::string& name) { return name + " = \"if AAPL mid > 1: say " + name + "\"\n"; }

// Every stored entry in creation order: a single by its name, trees as
// "T1=active->{waiting}", groups as "G1=[a|b]".
std::string shape(const IfThenRuntime& rt) {
  std::map<PredicateId, std::string> label;
  int trees = 0, groups = 0;
  for (const auto& [id, e] : rt.predicates) {
    switch (e->kind()) {
      case orvalis::CheckableRuntime::Kind::Single: {
        const auto& req = static_cast<const orvalis::IfThenSingle&>(*e).active->request;
        label[id] = req.substr(req.rfind(' ') + 1);
        break;
      }
      case orvalis::CheckableRuntime::Kind::Tree: label[id] = "T" + std::to_string(++trees); break;
      default: label[id] = "G" + std::to_string(++groups); break;
    }
  }
  auto name = [&](PredicateId id) { return label.count(id) ? label[id] : "?"; };
  std::string out;
  for (const auto& [id, e] : rt.predicates) {
    if (e->kind() == orvalis::CheckableRuntime::Kind::Single) continue;
    if (!out.empty()) out += " ";
    if (e->kind() == orvalis::CheckableRuntime::Kind::Tree) {
      const auto& t = static_cast<const orvalis::IfThenTree&>(*e);
      std::string w;
      for (PredicateId c : t.waiting) w += (w.empty() ? "" : ",") + name(c);
      out += name(id) + "=" + name(t.active->id()) + "->{" + w + "}";
    } else {
      const auto& g = static_cast<const orvalis::IfThenPeers&>(*e);
      std::string m;
      for (const auto& p : g.active) m += (m.empty() ? "" : "|") + name(p->id());
      out += name(id) + "=[" + m + "]";
    }
  }
  return out;
}

std::string labelOf(const IfThenRuntime& rt, PredicateId id) {
  auto e = rt[id];
  if (!e) return "?";
  if (e->kind() == orvalis::CheckableRuntime::Kind::Single) {
    const auto& req = static_cast<const orvalis::IfThenSingle&>(*e).active->request;
    return req.substr(req.rfind(' ') + 1);
  }
  return e->kind() == orvalis::CheckableRuntime::Kind::Tree ? "tree" : "group";
}

TEST(FlowLoad, ShapesBuildTheirEntries) {
  struct Case {
    const char* flows;
    const char* shape;     // entries other than singles, in creation order
    const char* fEntry;    // what the start name `f` stands for, "" for nothing
    int created;
  };
  const Case cases[] = {
      {"flow f: x -> @\n", "T1=x->{T1}", "tree", 2},
      // a -> (b -> @): the inner tree is the placeholder, it waits on the top.
      {"flow f: a -> b -> @\n", "T1=b->{T2} T2=a->{T1}", "tree", 3},
      {"flow f: a -> b -> c\n", "T1=b->{c} T2=a->{T1}", "tree", 4},
      {"flow f: (a -> @) | b\n", "T1=a->{G1} G1=[T1|b]", "group", 3},
      {"flow f: (a -> b) -> @\n", "T1=a->{b} T2=T1->{T2}", "tree", 3},
      {"flow f: x\n", "", "x", 2},
      {"flow f: a | @\n", "", "a", 2},
      {"flow f: @ | @\n", "", "", 0},
      {"flow f: @\n", "", "", 0},
      {"flow f: @ -> x\n", "", "", 1},
      {"flow f: @ -> (a -> b)\n", "T1=a->{b}", "", 2},
      {"flow f: a | b | c\n", "G1=[a|b|c]", "group", 4},
      // A flow used by name shares its entry; g's pass leaves f's tree alone.
      {"flow f: x -> @\nflow g: f -> @\n", "T1=x->{T1} T2=T1->{T2}", "tree", 3},
      // Defined later, built first.
      {"flow f: g | a\nflow g: b -> c\n", "T1=b->{c} G1=[T1|a]", "group", 5},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const char* n : {"a", "b", "c", "x"})
      if (std::string(c.flows).find(n) != std::string::npos) text += pred(n);
    text += c.flows;
    text += "start: f\n";
    IfThenRuntime rt;
    IfThenDSLLoader loader(rt);
    FlowLoadResult r = loader.load(text, false);
    EXPECT_EQ(shape(rt), c.shape) << c.flows;
    EXPECT_EQ(r.created_count, c.created) << c.flows;
    if (*c.fEntry) {
      ASSERT_EQ(r.start_ids.size(), 1u) << c.flows;
      EXPECT_EQ(labelOf(rt, *r.start_ids.begin()), c.fEntry) << c.flows;
    } else {
      EXPECT_TRUE(r.start_ids.empty()) << c.flows;
    }
    // Every entry the load stored is among the ids it reports having made.
    for (const auto& [id, e] : rt.predicates) EXPECT_TRUE(r.created_ids.count(id)) << c.flows;
    EXPECT_EQ(r.created_ids.size(), rt.predicates.size()) << c.flows;
    EXPECT_TRUE(rt.active.empty()) << c.flows;
  }
}

TEST(FlowLoad, CountsIdsAndActivation) {
  IfThenRuntime rt;
  IfThenDSLLoader loader(rt);
  FlowLoadResult one = loader.load(pred("a") + "start: a");
  ASSERT_EQ(one.start_ids.size(), 1u);
  EXPECT_EQ(one.created_count, 1);
  EXPECT_EQ(one.all_ids, one.start_ids);
  EXPECT_EQ(rt.active, one.start_ids);

  // The same text again makes a second, separate set of entries.
  FlowLoadResult again = loader.load(pred("a") + "start: a");
  EXPECT_NE(again.all_ids, one.all_ids);
  EXPECT_EQ(rt.predicates.size(), 2u);

  // Inactive load: same counts, start ids still reported, nothing active.
  const std::string text = pred("a") + pred("b") + "flow f: a -> b -> @\nflow g: a\nstart: f, g f";
  IfThenRuntime rt2;
  FlowLoadResult off = IfThenDSLLoader(rt2).load(text, false);
  IfThenRuntime rt3;
  FlowLoadResult on = IfThenDSLLoader(rt3).load(text, true);
  EXPECT_EQ(off.created_count, 4);  // a, b, f, and g bound to a's entry
  EXPECT_EQ(on.created_count, 4);
  EXPECT_EQ(off.start_ids.size(), 2u);  // f's tree and a (through g); f twice stands once
  EXPECT_TRUE(rt2.active.empty());
  EXPECT_EQ(rt3.active, on.start_ids);
  // Named ids only: a, b and f's top tree; the inner tree is made but unnamed.
  EXPECT_EQ(off.all_ids.size(), 3u);
  EXPECT_EQ(off.created_ids.size(), 4u);
  for (PredicateId id : off.all_ids) EXPECT_TRUE(off.created_ids.count(id));
}

TEST(FlowLoad, FailuresBeforeCreationLeaveTheRuntimeEmpty) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "Syntax error: "},
      {pred("a") + "flow f: a -> nope\nstart: f", "Undefined reference 'nope' in flow 'f' (waiting)"},
      {pred("a") + "b = \"if AAPL mid >: say b\"\nstart: a", "Invalid predicate syntax in 'b': "},
      {pred("a") + "flow f: g\nflow g: f\nstart: f", "Circular dependency detected involving 'f'"},
  };
  for (const auto& c : cases) {
    IfThenRuntime rt;
    try {
      IfThenDSLLoader(rt).load(c.text);
      ADD_FAILURE() << c.text;
    } catch (const orvalis::DSLValidationError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.text;
    }
    EXPECT_TRUE(rt.predicates.empty()) << c.text;
  }

  // A flow naming itself passes validation and stops at the creation order.
  IfThenRuntime rt;
  try {
    IfThenDSLLoader(rt).load(pred("x") + "flow a: x -> a\nstart: a");
    ADD_FAILURE();
  } catch (const orvalis::FlowCycleError& e) {
    EXPECT_EQ(e.cycle, (std::vector<std::string>{"a", "a"}));
    EXPECT_STREQ(e.what(), "('nodes are in a cycle', ['a', 'a'])");
  }
  EXPECT_TRUE(rt.predicates.empty());
}

TEST(FlowLoad, CreationOrderComesInWaves) {
  using orvalis::FlowDependencies;
  FlowDependencies deps = {{"p", {}}, {"q", {}}, {"f", {"g", "p"}}, {"g", {"q"}}, {"h", {"p"}}};
  EXPECT_EQ(IfThenDSLLoader::creationOrder(deps), (std::vector<std::string>{"p", "q", "h", "g", "f"}));
  FlowDependencies loop = {{"p", {}}, {"f", {"p", "g"}}, {"g", {"f"}}};
  try {
    IfThenDSLLoader::creationOrder(loop);
    ADD_FAILURE();
  } catch (const orvalis::FlowCycleError& e) {
    EXPECT_EQ(e.cycle, (std::vector<std::string>{"f", "g", "f"}));
  }
}

TEST(FlowLoad, SelfLoopRearmsAfterEachSuccess) {
  // x -> @ : after x fires the tree is active again, indefinitely.
  IfThenRuntime rt;
  FlowLoadResult r = IfThenDSLLoader(rt).load(pred("x") + "flow loop: x -> @\nstart: loop");
  ASSERT_EQ(r.start_ids.size(), 1u);
  PredicateId tree = *r.start_ids.begin();
  const auto& t = static_cast<const orvalis::IfThenTree&>(*rt[tree]);
  EXPECT_EQ(t.waiting, (std::set<PredicateId>{tree}));
  EXPECT_TRUE(rt.active.count(tree));
}

}  // namespace

namespace {

// The deepest programs the parser takes build without trouble, and every
// entry they make is reported.
TEST(FlowLoad, DeepProgramsBuild) {
  const int depth = 350;
  std::string chain = "flow f: a";
  for (int i = 0; i < depth; ++i) chain += " -> a";
  chain += " -> @\n";
  std::string nested = "flow g: ";
  for (int i = 0; i < depth; ++i) nested += "(a | ";
  nested += "a";
  for (int i = 0; i < depth; ++i) nested += ")";
  nested += "\n";
  IfThenRuntime rt;
  FlowLoadResult r = IfThenDSLLoader(rt).load(pred("a") + chain + nested + "start: f g");
  EXPECT_EQ(r.created_count, 3);
  EXPECT_EQ(r.created_ids.size(), rt.predicates.size());
  EXPECT_EQ(rt.predicates.size(), 1u + (depth + 1) + depth);  // a, the chain's trees, the groups
  for (PredicateId id : r.created_ids) rt.remove(id);
  EXPECT_TRUE(rt.predicates.empty());
  EXPECT_TRUE(rt.active.empty());
}

}  // namespace

namespace {

// The creation order and the cycle named against python3's graphlib, which
// orders in the same waves, on random tables with and without cycles.
TEST(FlowLoad, CreationOrderMatchesGraphlib) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "python3 missing";
  static const char* const kOracle = R"PY(
import graphlib, json, sys
for line in sys.stdin:
    table = json.loads(line)
    try:
        order = list(graphlib.TopologicalSorter({k: v for k, v in table}).static_order())
        print(" ".join(order))
    except graphlib.CycleError as e:
        print("CYCLE " + " ".join(e.args[1]))
)PY";
  std::mt19937 rng(24);
  std::vector<orvalis::FlowDependencies> tables;
  std::vector<std::string> lines;
  for (int t = 0; t < 400; ++t) {
    int preds = static_cast<int>(rng() % 4), flows = 1 + static_cast<int>(rng() % 6);
    orvalis::FlowDependencies deps;
    for (int p = 0; p < preds; ++p) deps.push_back({"p" + std::to_string(p), {}});
    bool cycles = rng() % 4 == 0;
    for (int f = 0; f < flows; ++f) {
      std::vector<std::string> needs;
      int n = static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k) {
        int pick = static_cast<int>(rng() % static_cast<unsigned>(preds + flows));
        // Without cycles a flow needs only predicates and flows defined later.
        if (!cycles && pick >= preds && pick - preds <= f) continue;
        std::string name = pick < preds ? "p" + std::to_string(pick) : "f" + std::to_string(pick - preds);
        if (std::find(needs.begin(), needs.end(), name) == needs.end()) needs.push_back(name);
      }
      deps.push_back({"f" + std::to_string(f), needs});
    }
    std::string json = "[";
    for (size_t i = 0; i < deps.size(); ++i) {
      json += std::string(i ? "," : "") + "[\"" + deps[i].first + "\",[";
      for (size_t k = 0; k < deps[i].second.size(); ++k) json += std::string(k ? "," : "") + "\"" + deps[i].second[k] + "\"";
      json += "]]";
    }
    lines.push_back(json + "]");
    tables.push_back(std::move(deps));
  }
  auto expected = korvane::testing::runPythonSource(kOracle, lines);
  ASSERT_EQ(expected.size(), tables.size());
  int withCycle = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    std::string ours;
    try {
      for (const auto& n : IfThenDSLLoader::creationOrder(tables[i])) ours += (ours.empty() ? "" : " ") + n;
    } catch (const orvalis::FlowCycleError& e) {
      ++withCycle;
      ours = "CYCLE";
      for (const auto& n : e.cycle) ours += " " + n;
    }
    EXPECT_EQ(ours, expected[i]) << lines[i];
  }
  EXPECT_GT(withCycle, 10);
}

}  // namespace
