// The trigger language: a case table of texts and the trees they read as
// (including what a reader that commits to its first choice gets wrong),
// the errors, and the reader against python3-lark over generated texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ifthen_canon.h"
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

struct Case {
  const char* text;
  const char* want;
};

const Case kCases[] = {
    {"if AAPL bid > 3: say hi", "IF|say hi|AAPL|(AAPL.bid GT 3.0)"},
    {"while AAPL bid > 3", "WHILE||AAPL|(AAPL.bid GT 3.0)"},
    {"  if AAPL bid > 3: say hi  \n", "IF|say hi|AAPL|(AAPL.bid GT 3.0)"},
    {"if aapl Bid > 3", "IF||AAPL|(AAPL.Bid GT 3.0)"},
    {"if AAPL mid > 0: say hello", "IF|say hello|AAPL|(AAPL.mid GT 0.0)"},
    // The constant alternative comes first: a number, not a symbol and a field.
    {"if 0.33", "IF|||0.33"},
    // A contract id is a symbol when a field follows.
    {"if 265598 mid > 1", "IF||265598|(265598.mid GT 1.0)"},
    // The timeframe belongs to the field.
    {"if AAPL mid > AAPL ema 20: say GOING UP", "IF|say GOING UP|AAPL|(AAPL.mid GT AAPL.ema.20)"},
    {"if AAPL twema 60", "IF||AAPL|AAPL.twema.60"},
    {"if AAPL ema:prev:log 180 > 1", "IF||AAPL|(AAPL.ema:prev:log.180 GT 1.0)"},
    // A function, not a symbol "abs(" and a field.
    {"if abs(AAPL bid) > 3", "IF||AAPL|(abs(AAPL.bid) GT 3.0)"},
    {"if pos() > 0", "IF|||(pos() GT 0.0)"},
    {"if f(AAPL bid, g(MSFT ask 5), 2) > 0", "IF||AAPL,MSFT|(f(AAPL.bid,g(MSFT.ask.5),2.0) GT 0.0)"},
    // A comparison takes whole sums.
    {"if AAPL bid > AAPL low + 3", "IF||AAPL|(AAPL.bid GT (AAPL.low + 3.0))"},
    {"if AAPL bid + 1 > AAPL low * 2 - 3", "IF||AAPL|((AAPL.bid + 1.0) GT ((AAPL.low * 2.0) - 3.0))"},
    {"if AAPL a - 1 - 2 > 0", "IF||AAPL|(((AAPL.a - 1.0) - 2.0) GT 0.0)"},
    {"if AAPL bid-1 > 0", "IF||AAPL|(AAPL.bid-1 GT 0.0)"},  // a "-" after a field joins it
    // Chained comparisons are refused, with or without arithmetic between.
    {"if AAPL bid < AAPL ask < AAPL mid", "ERR:syntax"},
    {"if AAPL bid < AAPL ask + 1 < AAPL mid", "IF||AAPL|((AAPL.bid LT AAPL.ask) + (1.0 LT AAPL.mid))"},
    {"if (AAPL bid < AAPL ask) < 3", "IF||AAPL|((AAPL.bid LT AAPL.ask) LT 3.0)"},
    // Blocks: the symbol needs a blank before its brace.
    {"if AAPL { mid > p:ema 60 }: say GOING UP", "IF|say GOING UP|AAPL|(AAPL.mid GT AAPL.p:ema.60)"},
    {"if AAPL{ mid > 1 }", "ERR:syntax"},
    {"if AAPL { mid > 1 and abs(MSFT bid) > none }", "IF||AAPL,MSFT|[(AAPL.mid GT 1.0) and (abs(MSFT.bid) GT AAPL)]"},
    {"if AAPL { 3 > 1 }", "IF||AAPL|(3.0 GT 1.0)"},
    {"if AAPL { { mid > 1 } }", "ERR:syntax"},
    // "0:" is no symbol; a one-letter symbol must be quoted.
    {"if A bid > 1", "ERR:syntax"},
    {"if 'a b' bid > 1", "IF||A B|(A B.bid GT 1.0)"},
    {"if \"x\" bid > 1", "IF||X|(X.bid GT 1.0)"},
    {"if :3 bid > 1", "IF||:3|(:3.bid GT 1.0)"},
    {"if /ES bid > 1", "IF||/ES|(/ES.bid GT 1.0)"},
    // Operators and keyword case.
    {"if AAPL bid is not 3", "IF||AAPL|(AAPL.bid NE 3.0)"},
    {"if AAPL bid IS NOT 3", "IF||AAPL|(AAPL.bid NE 3.0)"},
    {"if AAPL bid Over 3", "IF||AAPL|(AAPL.bid GT 3.0)"},
    {"if AAPL bid under 3", "IF||AAPL|(AAPL.bid LT 3.0)"},
    {"if AAPL bid == 3", "IF||AAPL|(AAPL.bid EQ 3.0)"},
    {"if AAPL bid >= 3", "IF||AAPL|(AAPL.bid GTE 3.0)"},
    {"if AAPL bid != 3", "IF||AAPL|(AAPL.bid NE 3.0)"},
    {"if AAPL bid is TRUE", "IF||AAPL|(AAPL.bid EQ True)"},
    {"if AAPL bid is none", "IF||AAPL|(AAPL.bid EQ None)"},
    {"IF AAPL bid > 3", "ERR:syntax"},
    {"if (AAPL bid > 3) EXISTS", "ERR:syntax"},
    {"if AAPL bid > 3 AND MSFT ask < 2 Or 1", "IF||AAPL,MSFT|[[(AAPL.bid GT 3.0) and (MSFT.ask LT 2.0)] or 1.0]"},
    {"if AAPL a > 1 or AAPL b > 2 and AAPL c > 3", "IF||AAPL|[[(AAPL.a GT 1.0) or (AAPL.b GT 2.0)] and (AAPL.c GT 3.0)]"},
    {"if (AAPL a > 1 or AAPL b > 2) and 1", "IF||AAPL|[[(AAPL.a GT 1.0) or (AAPL.b GT 2.0)] and 1.0]"},
    {"if (AAPL a > 1 or AAPL b > 2) > 1", "ERR:syntax"},
    // Percents.
    {"if AAPL bid > AAPL low + 5%", "IF||AAPL|(AAPL.bid GT (AAPL.low +% 0.05))"},
    {"if AAPL bid > AAPL low - 2.5%", "IF||AAPL|(AAPL.bid GT (AAPL.low -% 0.025))"},
    {"if AAPL bid * 5% > 1", "ERR:rule:We can't multiply percents, only add and subtract"},
    {"if AAPL bid / 5% > 1", "ERR:rule:We can't divide percents, only add and subtract"},
    {"if 5% + AAPL bid > 1", "IF||AAPL|(({'percent': 5.0} + AAPL.bid) GT 1.0)"},
    {"if AAPL bid > 5%", "IF||AAPL|(AAPL.bid GT {'percent': 5.0})"},
    {"if AAPL bid + abs(AAPL low) > 1", "IF||AAPL|((AAPL.bid + abs(AAPL.low)) GT 1.0)"},
    {"if AAPL bid + 'x' > 1", "IF||AAPL|((AAPL.bid + 'x') GT 1.0)"},
    // Durations, exists, aliases, strings.
    {"if (AAPL bid > 3) for 5 minutes", "IF||AAPL|for300.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 2h", "IF||AAPL|for7200.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 1.5 hours", "IF||AAPL|for5400.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 10 s", "IF||AAPL|for10.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 5 months", "IF||AAPL|for300.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 3 days", "ERR:rule:Unsupported duration requested? Got: days"},
    {"if AAPL bid > 3 for 5 minutes", "ERR:syntax"},
    {"if AAPL bid > AAPL ask exists", "ERR:syntax"},
    {"if AAPL bid > 20 exists", "IF||20,AAPL|(AAPL.bid GT 20.exists)"},  // the symbol 20 and the field "exists"
    {"if (AAPL bid > 20) exists", "IF||AAPL|((AAPL.bid GT 20.0) EXISTS)"},
    {"if AAPL bid as b > 180: say b.bid", "IF|say b.bid|AAPL|(AAPL.bid@b GT 180.0)"},
    {"if (AAPL bid > 1) as up", "IF||AAPL|(AAPL.bid GT 1.0)@up"},
    {"if abs(AAPL bid) AS x", "IF||AAPL|abs(AAPL.bid)@x"},
    {"if AAPL side is 'long'", "IF||AAPL|(AAPL.side EQ 'long')"},
    {"if AAPL bid > -2.5", "IF||AAPL|(AAPL.bid GT -2.5)"},
    {"if AAPL bid > 1e3", "IF||AAPL|(AAPL.bid GT 1000.0)"},
    // Commands.
    {"if AAPL bid > 3: +x", "ERR:syntax"},
    {"if AAPL bid > 3: x", "ERR:syntax"},
    {"if AAPL bid > 3: say # not a comment", "IF|say # not a comment|AAPL|(AAPL.bid GT 3.0)"},
    {"if AAPL bid > 3 # a comment", "IF||AAPL|(AAPL.bid GT 3.0)"},
    {"if AAPL bid > 3: say hi\nsay again", "ERR:syntax"},
    {"if AAPL bid > 3: buy AAPL 100 LMT @ 10; say done", "IF|buy AAPL 100 LMT @ 10; say done|AAPL|(AAPL.bid GT 3.0)"},
    {"", "ERR:syntax"},
    {"   ", "ERR:syntax"},
    {"if", "ERR:syntax"},
    // The lines the scale-in automation writes.
    {"if AAPL mid <= 178.25: buy AAPL 10 LMT @ live", "IF|buy AAPL 10 LMT @ live|AAPL|(AAPL.mid LTE 178.25)"},
    {"if :4 mid >= 181.5 or :4 mid <= 170.0: buy :4 -30 LMT @ live",
     "IF|buy :4 -30 LMT @ live|:4|[(:4.mid GTE 181.5) or (:4.mid LTE 170.0)]"},
    {"if /MES mid > 5000: say up", "IF|say up|/MES|(/MES.mid GT 5000.0)"},
};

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
