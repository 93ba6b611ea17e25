// The flow language: parse trees against python3-lark with the grammar in
// tests/orvalis/oracle/, the syntax-tree shapes of the operators, string
// escapes, the loader's syntax messages and the validation rules in order.
#include "orvalis/ifthen_dsl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orvalis/parse_error.h"
#include "support/python_oracle.h"
#include "velk/value.h"

using orvalis::DSLValidationError;
using orvalis::FlowDefinition;
using orvalis::FlowProgram;
using orvalis::IfThenDSLLoader;
using orvalis::PredicateAssignment;

namespace {

// Our reading in the oracle's form.
std::string readTree(const std::string& text) {
  try {
    return orvalis::parseTreeText(orvalis::parseFlowTree(text));
  } catch (const orvalis::ParseError& e) {
    if (e.kind == orvalis::ParseError::Kind::UnexpectedEnd) return "ERR:eof";
    return "ERR:chars:" + std::to_string(e.line) + ":" + std::to_string(e.column);
  }
}

std::string randomExpr(std::mt19937& rng, int depth) {
  static const char* const names[] = {"a", "b", "c", "flow", "start", "x_1", "Flow1"};
  int pick = static_cast<int>(rng() % (depth > 3 ? 2 : 6));
  switch (pick) {
    case 0: return names[rng() % std::size(names)];
    case 1: return "@";
    case 2: return "(" + randomExpr(rng, depth + 1) + ")";
    case 3: return randomExpr(rng, depth + 1) + " | " + randomExpr(rng, depth + 1);
    case 4: return randomExpr(rng, depth + 1) + (rng() % 2 ? " -> " : "->") + randomExpr(rng, depth + 1);
    default: return randomExpr(rng, depth + 1) + "|" + randomExpr(rng, depth + 1) + " | " + randomExpr(rng, depth + 1);
  }
}

std::vector<std::string> oracleTexts() {
  std::vector<std::string> texts = {
      "start: a",
      "",
      "   \n# only a comment\n",
      "start:",
      "start: a,",
      "start: a |",
      "start: a, b | c d",
      "start: a,, b",
      "start: a, | b",
      "start: a\nb c",
      "start: a\nb = \"x\"",
      "start: a\nstart: b",
      "a = \"x\"",
      "a = 'x'\nstart: a",
      "a = \"unterminated\nstart: a",
      "a = \"line\nfeed\" start: a",
      "a = \"# not a comment\" # a comment\nstart: a",
      "a = \"q\\\"uote\\\\\" start: a",
      "a = \"back\\\nslash\" start: a",
      "flow = \"x\"\nstart = \"y\"\nstart: flow start",
      "flowx: a start: x",
      "flow_a: b start: _a",
      "flow flow: flow\nstart: flow",
      "flow f: a -> b -> c\nstart: f",
      "flow f: a | b | c\nstart: f",
      "flow f: (a | b) | c\nstart: f",
      "flow f: a | b -> c\nstart: f",
      "flow f: a -> b | c\nstart: f",
      "flow f: (a -> b) | c\nstart: f",
      "flow f: (a -> b) -> c\nstart: f",
      "flow f: (a)\nstart: f",
      "flow f: a -> @\nstart: f",
      "flow f:a->b|@#c\nstart:f",
      "flow f: a ->\nstart: f",
      "flow f: a - > b\nstart: f",
      "flow f: (a -> b\nstart: f",
      "flow f: a)\nstart: f",
      "flow f: | a\nstart: f",
      "flow f a\nstart: f",
      "flow 1f: a\nstart: f",
      "a = \"x\"\nb = \"y\"\n  flow f: a b\nstart: f",
      "x = \"é\" start: x é",
      "x = \"é\"\n  éé start: x",
      "a = \"x\"b = \"y\"flow f:a|b start:f",
      "start : a # trailing comment",
      "start: a\r\n",
      "\tstart:\ta\f|\rb",
  };
  std::mt19937 rng(20261219);
  for (int i = 0; i < 400; ++i) {
    std::string prog;
    int n = static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) prog += "p" + std::to_string(k) + " = \"if x\"\n";
    prog += "flow f: " + randomExpr(rng, 0) + "\n";
    prog += "start: f";
    texts.push_back(prog);
  }
  static const char* const soup[] = {"a",  "b",   "flow", "start", ":",  "=",    "\"x\"", "->", "|",  "@",
                                     "(",  ")",   ",",    " ",     "\n", "#c\n", "flowf", "'s'", "-", "\"\\\"\""};
  for (int i = 0; i < 800; ++i) {
    std::string t;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      t += soup[rng() % std::size(soup)];
      if (rng() % 3 == 0) t += " ";
    }
    texts.push_back(t);
  }
  return texts;
}

TEST(FlowParser, TreesAndErrorPositionsMatchLark) {
  if (!korvane::testing::havePythonModule("lark")) GTEST_SKIP() << "python3-lark missing";
  auto texts = oracleTexts();
  auto answers = korvane::testing::runPython("orvalis/oracle/flow_oracle.py", texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(readTree(texts[i]), answers[i]) << "text: " << texts[i];
}

FlowProgram read(const std::string& text) { return IfThenDSLLoader().parseProgram(text); }

std::string onlyFlow(const std::string& expr) {
  FlowProgram p = read("flow f: " + expr + "\nstart: f");
  return orvalis::flowText(*std::get<FlowDefinition>(p.statements.at(0)).expr);
}

TEST(FlowParser, OperatorTable) {
  const std::pair<const char*, const char*> table[] = {
      {"a | b | c", "[a | b | c]"},          {"(a | b) | c", "[[a | b] | c]"},
      {"a -> b -> c", "(a -> (b -> c))"},    {"a | b -> c", "([a | b] -> c)"},
      {"a -> b | c", "(a -> [b | c])"},      {"(a -> b) | c", "[(a -> b) | c]"},
      {"(a -> b) -> c", "((a -> b) -> c)"},  {"(a)", "a"},
      {"a -> @", "(a -> @)"},                {"((a | b) -> @) | c", "[([a | b] -> @) | c]"},
  };
  for (const auto& [expr, tree] : table) EXPECT_EQ(onlyFlow(expr), tree) << expr;
}

TEST(FlowParser, StatementsAndStartNames) {
  FlowProgram p = read("a = \"if x\"  # note\nflow Flow1: a\nflow flow1: a | @\nstart: a, Flow1 | flow1 a\n");
  ASSERT_EQ(p.statements.size(), 3u);
  EXPECT_EQ(std::get<PredicateAssignment>(p.statements[0]).name, "a");
  EXPECT_EQ(std::get<PredicateAssignment>(p.statements[0]).predicate, "if x");
  EXPECT_EQ(std::get<FlowDefinition>(p.statements[1]).name, "Flow1");
  EXPECT_EQ(std::get<FlowDefinition>(p.statements[2]).name, "flow1");
  EXPECT_EQ(p.start_names, (std::vector<std::string>{"a", "Flow1", "flow1", "a"}));
  FlowProgram alone = read("start: a");
  EXPECT_TRUE(alone.statements.empty());
  EXPECT_EQ(alone.start_names, std::vector<std::string>{"a"});
}

TEST(FlowParser, StringEscapesAndComments) {
  const std::pair<const char*, std::string> table[] = {
      {R"(a = "x # not a comment" # comment)", "x # not a comment"},
      {R"(a = "q\"q \\ \d \' \t \x41\u00e9\101 \N{BULLET} \N{latin small letter a}")",
       "q\"q \\ \\d ' \t A\xC3\xA9" "A \xE2\x80\xA2 a"},
      {"a = \"two\nlines\"", "two\nlines"},
      {"a = \"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const auto& [stmt, decoded] : table)
    EXPECT_EQ(std::get<PredicateAssignment>(read(std::string(stmt) + "\nstart: a").statements.at(0)).predicate, decoded)
        << stmt;
  for (const char* bad : {R"(a = "\x4")", R"(a = "\u12")", R"(a = "\U00110000")", R"(a = "\N{NO SUCH NAME}")",
                          R"(a = "\N")"}) {
    try {
      read(std::string(bad) + "\nstart: a");
      ADD_FAILURE() << bad;
    } catch (const velk::ValueTypeError& e) {
      EXPECT_EQ(e.pyType, "UnicodeDecodeError") << bad;
    }
  }
}

// Character names that Python's unicodedata (Unicode 14, with every alias)
// reads and ICU 72 (Unicode 15, names and corrections) may read otherwise;
// the differences are listed, not failed on.
TEST(FlowParser, CharacterNamesAgainstPython) {
  if (!korvane::testing::havePython()) GTEST_SKIP();
  const std::vector<std::string> names = {"BULLET", "LATIN SMALL LETTER A", "latin capital letter b", "EM DASH",
                                          "SNOWMAN", "CJK UNIFIED IDEOGRAPH-4E00", "HANGUL SYLLABLE GA", "LF",
                                          "NBSP", "LINE FEED", "BYTE ORDER MARK", "NO SUCH CHARACTER",
                                          "LATIN CAPITAL LETTER GHA", "TOUCHING HANDS"};
  auto answers = korvane::testing::runPythonSource(
      "import json,sys,unicodedata\n"
      "for l in sys.stdin:\n"
      "  n=json.loads(l)\n"
      "  try: print(ord(unicodedata.lookup(n)))\n"
      "  except KeyError: print(-1)\n",
      [&] {
        std::vector<std::string> l;
        for (const auto& n : names) l.push_back(korvane::testing::jsonString(n));
        return l;
      }());
  ASSERT_EQ(answers.size(), names.size());
  int same = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    auto ours = orvalis::unicodeCharByName(names[i]);
    long theirs = std::stol(answers[i]);
    long mine = ours ? static_cast<long>(*ours) : -1;
    if (mine == theirs)
      ++same;
    else
      std::printf("name differs: %s python %ld icu %ld\n", names[i].c_str(), theirs, mine);
  }
  EXPECT_GE(same, 9);  // the plain names agree
  EXPECT_EQ(orvalis::unicodeCharByName("BULLET"), U'\u2022');
  EXPECT_EQ(orvalis::unicodeCharByName("NO SUCH CHARACTER"), std::nullopt);
}

std::string syntaxMessage(const std::string& text) {
  try {
    read(text);
  } catch (const DSLValidationError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(FlowLoader, SyntaxMessagesPlaceTheCaret) {
  std::string at3 = syntaxMessage("a = \"x\"\nb = \"y\"\nflow fx a\nstart: f");
  EXPECT_TRUE(at3.starts_with("Syntax error at line 3:\n  flow fx a\n          ^\n")) << at3;
  std::string at1 = syntaxMessage("'a' = 1\nstart: a");
  EXPECT_TRUE(at1.starts_with("Syntax error at line 1:\n  'a' = 1\n  ^\n")) << at1;
  std::string tab = syntaxMessage("\tflow f: a - b\r\nstart: f");
  // The line is cut at line feeds only; a tab is one column.
  EXPECT_TRUE(tab.starts_with("Syntax error at line 1:\n  \tflow f: a - b\r\n             ^\n")) << tab;
  for (const char* early : {"", "start:", "a = \"x\"", "start: a,"}) {
    std::string m = syntaxMessage(early);
    EXPECT_TRUE(m.starts_with("Syntax error: Unexpected end of input")) << early << " -> " << m;
  }
  // Of a long line only the part around the error shows, the caret still
  // under the error's character (the text before it is of two-byte ones).
  std::string accents;
  for (int i = 0; i < 2000; ++i) accents += "\u00e9";
  std::string tail;
  for (int i = 0; i < 200; ++i) tail += " x";
  const std::string longLine = syntaxMessage("a = \"" + accents + "\" b !" + tail + "\nstart: a");
  EXPECT_LT(longLine.size(), 1000u) << longLine;
  const size_t shown = longLine.find("\n  ... ");
  ASSERT_NE(shown, std::string::npos) << longLine;
  const size_t caretLine = longLine.find('\n', shown + 1) + 1;
  const size_t caret = longLine.find('^', caretLine);
  ASSERT_NE(caret, std::string::npos) << longLine;
  // The caret, counted in characters, falls on the mark after the string.
  size_t at = shown + 1;
  for (size_t chars = 0; chars < caret - caretLine; ++chars) {
    ++at;
    while ((static_cast<unsigned char>(longLine[at]) & 0xC0) == 0x80) ++at;
  }
  EXPECT_EQ(longLine.substr(at, 4), "! x ") << longLine;
  EXPECT_NE(longLine.find(" more bytes)\n"), std::string::npos) << longLine;
  EXPECT_NE(longLine.find("No terminal matches '!' at line 1, column 2010"), std::string::npos) << longLine;
  EXPECT_EQ(IfThenDSLLoader::_get_error_context({"abc"}, 1, 0), "  abc\n  ^");
  EXPECT_EQ(IfThenDSLLoader::_get_error_context({"abc"}, 2, 1), "");
  EXPECT_EQ(IfThenDSLLoader::_get_error_context({"abc"}, 0, 1), "");
}

TEST(FlowLoader, HostileTextsFailCleanly) {
  std::string deep = "flow f: " + std::string(100000, '(') + "a" + std::string(100000, ')') + "\nstart: f";
  EXPECT_NE(syntaxMessage(deep).find("nested deeper"), std::string::npos);
  std::string chain = "flow f: a";
  for (int i = 0; i < 100000; ++i) chain += " -> a";
  EXPECT_NE(syntaxMessage(chain + "\nstart: f").find("nested deeper"), std::string::npos);
  std::string ok = "flow f: " + std::string(300, '(') + "a" + std::string(300, ')') + "\nstart: f";
  EXPECT_EQ(onlyFlow(std::string(300, '(') + "a" + std::string(300, ')')), "a");
  std::string big;
  for (int i = 0; big.size() < (1u << 20); ++i) big += "p" + std::to_string(i) + " = \"if x > 1: say hi\"\n";
  FlowProgram p = read(big + "start: p0");
  EXPECT_GT(p.statements.size(), 10000u);
  std::string wide = "flow f: a";
  for (int i = 0; i < 100000; ++i) wide += " | a";
  EXPECT_EQ(std::get<FlowDefinition>(read(wide + "\nstart: f").statements[0]).name, "f");
  EXPECT_NE(syntaxMessage("a = \"never closed").find("line 1"), std::string::npos);
}

std::string validate(const std::string& text) {
  FlowProgram p = read(text);
  auto check = [](const std::string& predicate) {
    if (!predicate.starts_with("if ") && !predicate.starts_with("while "))
      throw std::runtime_error("not a trigger: " + predicate);
  };
  try {
    IfThenDSLLoader::_validate_dsl(p.statements, p.start_names, check);
  } catch (const DSLValidationError& e) {
    return e.what();
  }
  return "ok";
}

TEST(FlowValidation, RulesInOrder) {
  const std::pair<const char*, const char*> table[] = {
      {"start: x", "Start reference 'x' is not defined"},
      {"a = \"if x\"\nflow a: b | c\nstart: a", "Duplicate definition: 'a'"},
      {"flow f: a -> (b | x)\na = \"if x\"\nb = \"if y\"\nstart: f",
       "Undefined reference 'x' in flow 'f' (waiting) (peer)"},
      {"flow f: q -> a\na = \"if x\"\nstart: nope", "Undefined reference 'q' in flow 'f' (active)"},
      {"flow f: g\nflow g: f\nstart: nope", "Start reference 'nope' is not defined"},
      {"flow f: g\nflow g: f\np = \"bad\"\nstart: f", "Circular dependency detected involving 'f'"},
      {"flow f: g\nflow g: h\nflow h: g\nstart: f", "Circular dependency detected involving 'f'"},
      {"flow z: g\nflow g: x -> h\nflow h: g | x\nx = \"if x\"\nstart: z", "Circular dependency detected involving 'z'"},
      {"p = \"bad text\"\nstart: p", "Invalid predicate syntax in 'p': not a trigger: bad text"},
      {"flow f: g\nflow g: x\nx = \"if a\"\nstart: f", "ok"},
      {"x = \"if a\"\nflow f: x -> @\nflow e: @\nflow d: x | @\nstart: f", "ok"},
      {"x = \"if a\"\nflow a: x -> a\nstart: a", "ok"},
  };
  for (const auto& [text, msg] : table) EXPECT_EQ(validate(text), msg) << text;
}

TEST(FlowValidation, PeerGroupsNeedTwoMembers) {
  std::vector<orvalis::FlowStatement> st;
  std::vector<orvalis::FlowPtr> one;
  one.push_back(std::make_unique<orvalis::IdentifierRef>("a"));
  st.emplace_back(PredicateAssignment{"a", "if x"});
  st.emplace_back(FlowDefinition{"f", std::make_unique<orvalis::TreeExpr>(std::make_unique<orvalis::IdentifierRef>("a"),
                                                                         std::make_unique<orvalis::PeerExpr>(std::move(one)))});
  try {
    IfThenDSLLoader::_validate_dsl(st, {"f"}, {});
    FAIL();
  } catch (const DSLValidationError& e) {
    EXPECT_STREQ(e.what(), "Peer group in flow 'f' (waiting) must have at least 2 members");
  }
}

}  // namespace
