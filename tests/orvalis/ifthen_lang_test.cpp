// The trigger language: a case table of texts and the trees they read as
// (including what a reader that commits to its first choice gets wrong),
// the errors, and the reader against python3-lark over generated texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ifthen_canon.h"
#include "ifthen_cases.h"
#include "orvalis/ifthen_lang.h"
#include "support/python_oracle.h"

using orvalis::testing::form;
using orvalis::testing::shortForm;

namespace {

std::string readShort(const orvalis::IfThen& lang, const std::string& text) {
  try {
    return shortForm(*lang.parse(text));
  } catch (const orvalis::ParseError&) {
    return "ERR:syntax";
  } catch (const orvalis::RuleError& e) {
    std::string m = e.what();
    return "ERR:rule:" + m.substr(m.rfind('\n') + 1);
  }
}

using orvalis::testing::kCases;

TEST(IfThenLang, CaseTable) {
  orvalis::IfThen lang;
  for (const auto& c : kCases) EXPECT_EQ(readShort(lang, c.text), c.want) << c.text;
}

TEST(IfThenLang, RecordsAndErrors) {
  orvalis::IfThen lang;
  auto i = lang.parse("  if AAPL bid > 3: say hi ");
  EXPECT_EQ(i->request, "if AAPL bid > 3: say hi");
  EXPECT_EQ(i->trigger, orvalis::Trigger::IF);
  EXPECT_EQ(form(*i),
            "IF|'say hi'|AAPL|DataCondition(condition=Condition(before=None, after=None, notbefore=None, notafter=None, "
            "op=<Operator.GT: 1>, checked=0), lval=DataExtractor(symbol='AAPL', actual=None, alias=None, "
            "datafield='bid', timeframe=None, value=None, current=None), rval=DataExtractor(symbol=None, actual=None, "
            "alias=None, datafield=None, timeframe=None, value=3.0, current=None), passing=None)");
  try {
    lang.parse("if AAPL bid > $3");
    FAIL();
  } catch (const orvalis::ParseError& e) {
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 15);
    EXPECT_NE(std::string(e.what()).find("terminal"), std::string::npos);
  }
  try {
    lang.parse("if AAPL bid > 3 and\n  MSFT ask <");
    FAIL();
  } catch (const orvalis::ParseError& e) {
    EXPECT_EQ(e.kind, orvalis::ParseError::Kind::UnexpectedEnd);
    EXPECT_EQ(e.line, 2);
  }
  try {
    lang.parse("if AAPL bid * 5%");
    FAIL();
  } catch (const orvalis::RuleError& e) {
    EXPECT_NE(std::string(e.what()).find("\"mul\""), std::string::npos);
  }
  EXPECT_EQ(orvalis::opToOp("IS NOT").op, orvalis::Operator::NE);
  EXPECT_EQ(orvalis::opToOp("exists").op, orvalis::Operator::EXISTS);
  EXPECT_THROW(orvalis::opToOp("~"), orvalis::RuleError);
}

TEST(IfThenLang, BadInputIsAParseError) {
  orvalis::IfThen lang;
  std::string deep = "if " + std::string(5000, '(') + "AAPL bid" + std::string(5000, ')');
  EXPECT_THROW(lang.parse(deep), orvalis::ParseError);
  EXPECT_THROW(lang.parse("if " + std::string(20000, 'A') + " bid"), orvalis::ParseError);
  EXPECT_THROW(lang.parse(std::string("if \0\1 bid", 9)), orvalis::ParseError);
  EXPECT_THROW(lang.parse("if \xff\xfe bid"), orvalis::ParseError);
  std::string wide = "if AAPL bid > 1";
  for (int k = 0; k < 300; ++k) wide += " and AAPL bid + 1 - 2 * 3 > AAPL ask";
  EXPECT_NO_THROW(lang.parse(wide));
}

// Long runs of blanks and of comment marks read as one blank, up to the
// longest text read.
TEST(IfThenLang, LongBlankAndCommentRunsReadAsOne) {
  orvalis::IfThen lang;
  const std::string compact = form(*lang.parse("if AAPL bid > 3: say hi"));
  const std::string texts[] = {
      "if AAPL" + std::string(15000, ' ') + "bid > 3: say hi",
      "if AAPL " + std::string(7000, '\t') + "bid >" + std::string(7000, '\n') + "3: say hi",
      "if AAPL #" + std::string(15000, '#') + "\n bid > 3: say hi",
  };
  for (const std::string& text : texts) EXPECT_EQ(form(*lang.parse(text)), compact) << text.size();
}

// Texts whose readings multiply (long sums, products, chained junctions of
// sums, nested calls) are refused once their work passes the budget, and the
// work spent on any of them stays within it: no text holds the loop for long.
TEST(IfThenLang, ReadingWorkIsBounded) {
  auto repeat = [](std::string head, const std::string& part, int n) {
    for (int i = 0; i < n; ++i) head += part;
    return head;
  };
  const std::string refused[] = {
      repeat("if 1", " + 1", 3000),
      repeat("if 1", "+1", 3500),
      repeat("if AAPL bid", " * AAPL ask", 1000),
      repeat("if 1 > 1", " - 1", 3000),
      repeat("while 1", " + 1 > 1 + 1 or 1", 800),
      repeat("if 1", " / 2 + 3 - 4 * 5", 800),
      repeat("if AAPL { bid", " + ask", 2000) + " > 1 }",
  };
  orvalis::IfThen lang;
  for (const auto& text : refused) {
    try {
      lang.parse(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 40);
    } catch (const orvalis::ParseError& e) {
      EXPECT_NE(std::string(e.what()).find("too many possible readings"), std::string::npos)
          << text.substr(0, 40) << ": " << e.what();
    }
    EXPECT_LE(orvalis::readingWork(text), orvalis::kReadingBudget + 1) << text.substr(0, 40);
  }
  // Long texts whose readings do not multiply still read whole.
  std::string wide = "if AAPL bid > 1";
  for (int k = 0; k < 300; ++k) wide += " and AAPL bid + 1 - 2 * 3 > AAPL ask";
  for (const std::string& text : {repeat("if 1", " + 1", 100), wide, repeat("if 1 > 2", " or 1 > 2", 400)}) {
    EXPECT_NO_THROW(lang.parse(text)) << text.substr(0, 40);
    EXPECT_LE(orvalis::readingWork(text), orvalis::kReadingBudget) << text.substr(0, 40);
  }
}

// ---------------------------------------------------------------- oracle
std::vector<std::string> oracleTexts() {
  std::vector<std::string> texts;
  for (const auto& c : kCases) texts.emplace_back(c.text);
  const char* syms[] = {"AAPL", "aapl", "265598", ":3", "/ES", "'a b'", "MSFT", "X1", "0"};
  const char* fields[] = {"bid", "mid", "ema 20", "p:ema 60", "twema", "Bid", "ema:prev:log 180", "low-1", "a"};
  const char* ops[] = {" > ", " >= ", " < ", " is ", " is not ", " over ", " != ", " = ", " under ", ">"};
  const char* consts[] = {"3", "0.33", "-2.5", "true", "none", "5%", "1e3", "'long'", "\"s\"", "0"};
  const char* joins[] = {" and ", " or ", " AND ", " Or "};
  const char* arith[] = {" + ", " - ", " * ", " / ", "+", " -"};
  const char* cmds[] = {"", ": say hi", ": say AAPL.bid", ":x", ": +x", ": buy AAPL 1 LMT # c", " # note"};
  std::mt19937 rng(20261219);
  auto pick = [&](auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
  auto value = [&]() -> std::string {
    switch (rng() % 6) {
      case 0: return pick(consts);
      case 1: return "abs(" + pick(syms) + " " + pick(fields) + ")";
      default: return pick(syms) + " " + pick(fields);
    }
  };
  auto sum = [&]() {
    std::string s = value();
    if (rng() % 3 == 0) s += pick(arith) + value();
    return s;
  };
  auto cond = [&]() -> std::string {
    std::string c;
    switch (rng() % 8) {
      case 0: c = "(" + sum() + pick(ops) + sum() + ") for " + std::to_string(rng() % 9) + (rng() % 2 ? " m" : "s"); break;
      case 1: c = "(" + sum() + pick(ops) + sum() + ") exists"; break;
      case 2: c = pick(syms) + " { " + pick(fields) + pick(ops) + pick(fields) + " }"; break;
      case 3: c = sum(); break;
      case 4: c = sum() + pick(ops) + sum() + pick(ops) + sum(); break;
      default: c = sum() + pick(ops) + sum();
    }
    if (rng() % 7 == 0) c += " as n";
    return c;
  };
  for (int i = 0; i < 1500; ++i) {
    std::string t = rng() % 4 ? "if " : "while ";
    t += cond();
    int more = static_cast<int>(rng() % 3);
    for (int k = 0; k < more; ++k) t += pick(joins) + (rng() % 4 ? cond() : "(" + cond() + ")");
    t += pick(cmds);
    texts.push_back(t);
  }
  return texts;
}

std::string readForm(const orvalis::IfThen& lang, const std::string& text) {
  try {
    return form(*lang.parse(text));
  } catch (const orvalis::ParseError&) {
    return "ERR:syntax";
  } catch (const orvalis::RuleError&) {
    return "ERR:rule";
  }
}

// Acceptance must match lark's (a text whose every reading holds a chained
// comparison counts as refused), and our reading must be one of lark's.
TEST(IfThenLangOracle, MatchesTheReferenceGrammar) {
  if (!korvane::testing::havePythonModule("lark")) GTEST_SKIP() << "python3-lark is not installed";
  auto texts = oracleTexts();
  auto lines = korvane::testing::runPython("orvalis/oracle/ifthen_oracle.py", texts);
  ASSERT_EQ(lines.size(), texts.size());
  orvalis::IfThen lang;
  int accepted = 0, mismatches = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<std::string> fields;
    for (size_t a = 0, b; a <= lines[i].size(); a = b + 1) {
      b = lines[i].find('\t', a);
      if (b == std::string::npos) b = lines[i].size();
      fields.push_back(lines[i].substr(a, b - a));
    }
    std::string got = readForm(lang, texts[i]);
    bool ok;
    if (fields[0] == "MANY") {
      continue;  // too many readings to list (and to tell whether all are chained)
    } else if (fields[0] == "ERR:syntax" || fields[0] == "ERR:chain") {
      ok = got == "ERR:syntax";
    } else {
      ++accepted;
      ok = got != "ERR:syntax" &&
           std::find(fields.begin(), fields.end(), got) != fields.end();
    }
    if (!ok) {
      ++mismatches;
      ADD_FAILURE() << "text: " << texts[i] << "\n ours:   " << got << "\n python: " << lines[i];
      if (mismatches > 20) break;
    }
  }
  EXPECT_GT(accepted, 500);
  std::printf("compared %zu texts, %d accepted\n", texts.size(), accepted);
}

}  // namespace
