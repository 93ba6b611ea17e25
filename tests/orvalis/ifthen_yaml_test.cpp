// Trigger files: the worked example, the dependency order, the waiting
// fix-up and the errors of bad files.
#include <gtest/gtest.h>

#include "orvalis/ifthen_yaml.h"
#include "velk/log.h"

using namespace orvalis;

namespace {

const char* kExample = R"(
predicates:
  entry:
    if: "if AAPL mid > 20: buy AAPL 100 LMT @ live"
  takeProfit:
    if: "if AAPL mid > 25: sell AAPL 100 LMT @ live"
  stopLoss:
    if: "if AAPL mid < 18: sell AAPL 100 LMT @ live"
  exits:
    peers: [takeProfit, stopLoss]
  cycle:
    active: entry
    waiting: exits
start:
  - cycle
)";

TEST(IfThenYaml, WorkedExample) {
  IfThenRuntime rt;
  IfThenConfigLoader loader(rt);
  auto got = loader.load(kExample);
  EXPECT_EQ(got.created, 5);
  EXPECT_EQ(got.all.size(), 5u);
  ASSERT_EQ(got.start.size(), 1u);
  PredicateId cycle = *got.start.begin();
  auto& tree = dynamic_cast<IfThenTree&>(*rt[cycle]);
  EXPECT_EQ(tree.active->actives().at(0)->request, "if AAPL mid > 20: buy AAPL 100 LMT @ live");
  ASSERT_EQ(tree.waiting.size(), 1u);
  EXPECT_EQ(rt[*tree.waiting.begin()]->kind(), CheckableRuntime::Kind::Peers);
  EXPECT_TRUE(tree.waitingNames.empty());
  EXPECT_EQ(rt.active, std::set<PredicateId>{cycle});

  // Loaded without activation: the same ids reported, nothing active.
  IfThenRuntime quiet;
  auto q = IfThenConfigLoader(quiet).load(kExample, false);
  EXPECT_EQ(q.created, 5);
  EXPECT_EQ(q.start.size(), 1u);
  EXPECT_TRUE(quiet.active.empty());
  IfThenConfigLoader(quiet).activate(q.start);
  EXPECT_EQ(quiet.active, q.start);
}

TEST(IfThenYaml, WaitingFixUpAndStarts) {
  IfThenRuntime rt;
  velk::log::Capture cap(velk::log::WARNING);
  auto got = IfThenConfigLoader(rt).load(R"(
predicates:
  up: {If: "if AAPL mid > 20: say up"}
  again: {ACTIVE: up, waiting: ":self"}
  later: {active: up, waiting: down}
  down: {if: "if AAPL mid < 10: say down"}
  lost: {active: up, waiting: nobody}
  listed: {active: up, waiting: [up, 5, down]}
  nothing: {}
  alone: {waiting: up}
start: [again, again, later]
)");
  EXPECT_EQ(got.created, 6);  // the empty body and the body with only "waiting" are not created
  EXPECT_EQ(got.start.size(), 2u);
  auto tree = [&](const char* text) -> IfThenTree& {
    for (const auto& [id, e] : rt.predicates)
      if (e->kind() == CheckableRuntime::Kind::Tree && e->repr().find(text) != std::string::npos)
        return static_cast<IfThenTree&>(*e);
    throw std::runtime_error("no tree");
  };
  PredicateId up = 0, down = 0;
  for (const auto& [id, e] : rt.predicates) {
    if (e->repr().rfind("IfThenSingle(active=IfThenIntent(request='if AAPL mid > 20", 0) == 0) up = id;
    if (e->repr().rfind("IfThenSingle(active=IfThenIntent(request='if AAPL mid < 10", 0) == 0) down = id;
  }
  for (const auto& [id, e] : rt.predicates) {
    if (e->kind() != CheckableRuntime::Kind::Tree) continue;
    auto& t = static_cast<IfThenTree&>(*e);
    if (t.waiting == std::set<PredicateId>{id}) continue;  // ":self"
    if (t.waiting == std::set<PredicateId>{down}) continue;
    if (t.waiting == (std::set<PredicateId>{up, down})) continue;
    EXPECT_TRUE(t.waiting.empty());
    EXPECT_EQ(t.waitingNames, std::set<std::string>{"nobody"});
  }
  (void)tree;
  EXPECT_NE(cap.joined().find("'nobody'"), std::string::npos);
}

TEST(IfThenYaml, DuplicateKeysKeepTheLastValueAtTheFirstPlace) {
  IfThenRuntime rt;
  auto got = IfThenConfigLoader(rt).load(R"(
predicates:
  a: {if: "if AAPL mid > 1: first"}
  b: {if: "if AAPL mid > 2: bb"}
  a: {if: "if AAPL mid > 3: second"}
start: [a]
)");
  EXPECT_EQ(got.created, 2);
  auto e = rt[*got.start.begin()];
  EXPECT_EQ(e->actives().at(0)->cmd, "second");
  EXPECT_EQ(rt.predicates.begin()->second, e);  // created first, as the first key
}

TEST(IfThenYaml, ErrorTable) {
  struct Row {
    const char* yaml;
    const char* message;  // a part of the error's text
  };
  const Row rows[] = {
      {"predicates: 5", "Predicates must exist and must be a map of names to predicates!"},
      {"[1, 2]", "Predicates must exist and must be a map of names to predicates!"},
      {"start: [a]", "Predicates must exist and must be a map of names to predicates!"},
      {"predicates: {a: [1]}", "The body of 'a' must be a map"},
      {"predicates: {a: 'if X1 mid > 1: xx'}", "The body of 'a' must be a map"},
      {"predicates: {a: }", "The body of 'a' must be a map"},
      {"predicates: {a: {active: b, waiting: x}, b: {active: a, waiting: y}}", "in a cycle: 'a', 'b'"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, Waiting: t}}", "in a cycle"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, waiting: 5}}", "Why did you give us bodybody=5 here?"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, waiting: {x: 1}}}",
       "Why did you give us bodybody={'x': 1} here?"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a}}", "Failed to process successfully?"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, waiting: [7]}}", "Failed to process successfully?"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, if: 'if X1 mid > 1: xx'}}", "\"if\" must come before"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, Active: a}}", "\"active\" is given twice"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {waiting: [a], peers: [a]}}", "\"peers\" cannot follow"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, g: {peers: a}}", "\"peers\" must be a list"},
      {"predicates: {e: {}, t: {active: e, waiting: x}}", "No entry named 'e'"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, waiting: [':self']}}", "No entry named ':self'"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}}\nstart: a", "\"start\" must be a list"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}}\nstart: [b]", "No entry named 'b'"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}}\nstart: [c: a]", "named by a text, not by {'c': 'a'}"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: {x: 1}, waiting: a}}", "named by a text, not by"},
      {"predicates: {a: !!python/object:os.system {}}", "safe loading does not construct"},
      {"predicates:\n  a: [\n", "not valid YAML"},
      {"predicates: {a: {if: 'if X1 mid > 1: xx'}}\n\tbad", "not valid YAML"},
  };
  for (const auto& row : rows) {
    IfThenRuntime rt;
    try {
      IfThenConfigLoader(rt).load(row.yaml);
      ADD_FAILURE() << "loaded: " << row.yaml;
    } catch (const TriggerFileError& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << row.yaml << "\n got: " << e.what();
    }
  }
  // A trigger text that does not parse fails with the language's error.
  IfThenRuntime rt;
  EXPECT_THROW(IfThenConfigLoader(rt).load("predicates: {a: {if: 'if'}}"), ParseError);
  // A file without "start" loads and starts nothing.
  auto got = IfThenConfigLoader(rt).load("predicates: {a: {if: 'if X1 mid > 1: xx'}}");
  EXPECT_EQ(got.created, 1);
  EXPECT_TRUE(got.start.empty());
}

TEST(IfThenYaml, AliasBombsAndDeepNestingAreRefused) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c, ++prev)
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  bomb += "predicates: {}\n";
  IfThenRuntime rt;
  EXPECT_THROW(IfThenConfigLoader(rt).load(bomb), TriggerFileError);
  EXPECT_THROW(IfThenConfigLoader(rt).load("predicates: " + std::string(100000, '[')), TriggerFileError);
  std::string deep = "predicates:\n";
  for (int k = 1; k < 300; ++k) deep += std::string(static_cast<size_t>(k), ' ') + "k" + std::to_string(k) + ":\n";
  EXPECT_THROW(IfThenConfigLoader(rt).load(deep), TriggerFileError);
}

}  // namespace

namespace {

// Plain scalars are typed as PyYAML's safe loader types them; a waiting value
// that is not a name shows the typed value in its error.
TEST(IfThenYaml, PlainScalarsAreTypedAsSafeLoadingTypesThem) {
  struct Row {
    std::string scalar;
    const char* shown;  // PyYAML's repr of the value
  };
  const Row rows[] = {
      {"0x1F", "31"},        {"0b101", "5"},        {"017", "15"},           {"+12_3", "123"},
      {"-0", "0"},           {"-0x_a", "-10"},      {"+0b1", "1"},           {"1.5", "1.5"},
      {"1.e+3", "1000.0"},   {".5", "0.5"},         {"08.5", "8.5"},         {"1_000.5_0", "1000.5"},
      {"0.", "0.0"},         {"-.inf", "-inf"},     {".NaN", "nan"},         {"~", "None"},
      {"Off", "False"},      {"ON", "True"},        {"null", "None"},        {std::string(500, '1') + ".5", "inf"},
  };
  for (const auto& row : rows) {
    IfThenRuntime rt;
    const std::string yaml = "predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, waiting: " + row.scalar + "}}";
    try {
      IfThenConfigLoader(rt).load(yaml);
      ADD_FAILURE() << "loaded: " << row.scalar;
    } catch (const TriggerFileError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Why did you give us bodybody=") + row.shown + " here?")
          << row.scalar;
    }
  }
  // Texts that only look like numbers stay texts, so they name a waited entry.
  for (const char* text : {"-.5", "+.5", ".e+5", "1e+3", "09", "0x", "_1", "1.5e3"}) {
    IfThenRuntime rt;
    auto got = IfThenConfigLoader(rt).load(std::string("predicates: {a: {if: 'if X1 mid > 1: xx'}, t: {active: a, waiting: ") +
                                           text + "}}");
    EXPECT_EQ(got.created, 2) << text;
  }
}

// Scalars tens of kilobytes long (far under the file size cap) are read in one
// pass: they load instead of exhausting the stack.
TEST(IfThenYaml, VeryLongPlainScalarsLoad) {
  const std::string digits(50'000, '7');
  for (const std::string& scalar : {digits, "-" + digits, digits + ".5", "0x" + std::string(50'000, 'f'),
                                     "0" + std::string(50'000, '7'), "." + digits, std::string(50'000, '_')}) {
    IfThenRuntime rt;
    auto got = IfThenConfigLoader(rt).load("n: " + scalar + "\npredicates: {a: {if: 'if X1 mid > 1: xx'}}\n");
    EXPECT_EQ(got.created, 1);
  }
}

}  // namespace
