#include "orvalis/calc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include <boost/json.hpp>

#include "support/python_oracle.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace {

using orvalis::CalcQuote;
using orvalis::CalcValue;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The session data the oracle script carries too.
struct FakeSession : orvalis::CalcSession {
  std::map<std::string, CalcQuote> quotes{
      {"AAPL", {100.25, 100.75, 1.0, 2.0, 100.5, 99.0, "AAPL"}},
      {"MSFT", {300.0, 301.0, 0.0, 5.0, 300.1, 299.0, "MSFT"}},
      {"SPY", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, kNaN, 450.5, "SPY"}},
  };
  std::vector<std::string> rows{"AAPL", "MSFT", "SPY"};
  std::map<std::string, double> account{{"NetLiquidation", 12345.67}, {"AvailableFunds", 5000.1},
                                        {"BuyingPower4", 0.1}};
  std::optional<CalcQuote> quote(const std::string& key) const override {
    auto it = quotes.find(key);
    if (it == quotes.end()) return std::nullopt;
    return it->second;
  }
  size_t rowCount() const override { return rows.size(); }
  CalcQuote row(size_t i) const override { return quotes.at(rows.at(i)); }
  double accountValue(const std::string& tag) const override {
    auto it = account.find(tag);
    return it == account.end() ? 0.0 : it->second;
  }
  int64_t dim() const override { return 12; }
  int64_t diy() const override { return 180; }
};

// What an evaluation gives, as text: the value, "None", "syntax: ..." or "error: ...".
std::string outcome(const orvalis::Calculator& c, const std::string& text) {
  try {
    CalcValue v = c.calc(text);
    return v ? v->toString() : "None";
  } catch (const orvalis::CalcSyntaxError& e) {
    return std::string("syntax: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

struct CalcTest : ::testing::Test {
  FakeSession session;
  orvalis::Calculator calc{session};
  velk::log::Capture log{{.threshold = velk::log::TRACE, .colorize = false, .format = "{level}|{message}"}};

  void SetUp() override { velk::setServiceDecimalContext(); }
  std::string eval(const std::string& text) { return outcome(calc, text); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : log.records()) out.push_back(r.level + "|" + r.message);
    return out;
  }
};

TEST_F(CalcTest, WorkedValues) {
  struct Case {
    const char* text;
    const char* result;  // value text, "None", or the start of "syntax: "/"error: " texts
  };
  const Case cases[] = {
      {"(+ 1 2 3)", "6"},
      {"(- 10 3 2)", "5"},
      {"(- 5)", "-5"},
      {"(* 2 3 4)", "24"},
      {"(/ 100 3)", "33.33333333"},
      {"(/ 1 3 3)", "0.1111111111"},
      {"(/ 7)", "7"},
      {"(/ 5 0)", "NaN"},
      {"(/ 5 2 0)", "NaN"},
      {"(+ (/ 5 0) 1)", "NaN"},
      {"(gains 3 6)", "100"},
      {"(gains 6 3)", "-50.0"},
      {"(gains 0 5)", "error: "},
      {"(gains 1 2 3)", "error: too many values to unpack (expected 2)"},
      {"(gains 1)", "error: not enough values to unpack (expected 2, got 1)"},
      {"(grow 20000 6 20)", "64142.70944"},
      {"(grow 20000 6)", "21200.00"},
      {"(grow 20000)", "error: not enough values to unpack (expected at least 2, got 1)"},
      {"(ac 10 3.33 4 2.22)", "3.012857143"},
      {"(ac 10 3.33 4)", "2.378571429"},
      {"(ac 5)", "0"},
      {"(ac 0 5)", "error: "},
      {"(o 2 1.25)", "250.00"},
      {"(o 3 4.2 50)", "630.0"},
      {"(o 3)", "error: not enough values to unpack (expected at least 2, got 1)"},
      {"(og 2 1.25 1.5)", "50.00"},
      {"(og 1 2)", "error: not enough values to unpack (expected at least 3, got 2)"},
      {"(r 2.5)", "2"},
      {"(r 3.5)", "4"},
      {"(r -0.5)", "-0"},
      {"(r 2.675 2)", "2.68"},
      {"(r 2.5 2)", "2.50"},
      {"(r 1234.5 -2)", "1.2E+3"},
      {"(r 3.14159 2.9)", "3.14"},
      {"(r 123456789.123 2)", "error: "},
      {"(r 1 (/ 0 0))", "error: cannot convert NaN to integer"},
      {"(abs -3.5)", "3.5"},
      {"1_000.5", "1000.5"},
      {"123_456_789_012", "123456789012"},
      {"(+ 123_456_789_012)", "1.234567890E+11"},
      {"-.5e-3", "-0.0005"},
      {"5.", "5"},
      {"2.50", "2.50"},
      {"(GAINS 3 6)", "100"},
      {"(Og 2 1.25 1.5)", "50.00"},
      {"(ABS -1)", "1"},
      {"(-5 3)", "2"},
      {"(- -5 3)", "-8"},
      {"(+(* 2 3)4)", "10"},
      {"( + 1\n\t2 )", "3"},
      {"(O 2 1.25)", "250.00"},
      {"(* 1E+999999 10)", "error: "},
      {"_", "error: "},
      // Syntax errors carry the words the runner looks for.
      {"(x 1 2)", "syntax: Unexpected token"},
      {"1 2", "syntax: Unexpected token"},
      {"", "syntax: Unexpected token $END"},
      {"(+)", "syntax: Unexpected token RPAR"},
      {"(+ 1 2", "syntax: Unexpected token $END"},
      {"(+ 1 2))", "syntax: Unexpected token RPAR"},
      {"(+ 1 $)", "syntax: No terminal matches '$'"},
      {"(+ 1 -)", "syntax: "},
      {"(+ 1 .)", "syntax: No terminal matches '.'"},
  };
  for (const Case& c : cases) {
    std::string got = eval(c.text);
    std::string want = c.result;
    bool prefix = want.rfind("syntax: ", 0) == 0 || want.rfind("error: ", 0) == 0;
    if (prefix)
      EXPECT_EQ(got.substr(0, want.size()), want) << c.text << " -> " << got;
    else
      EXPECT_EQ(got, want) << c.text;
  }
}

TEST_F(CalcTest, SyntaxErrorsNameTokenOrTerminal) {
  for (const char* bad : {"(x 1 2)", "1 2", "", "(+)", "((+ 1))", ")", "(+ 1 #)", ":", ": 1.5", "(+ 1 2) 3"}) {
    try {
      calc.calc(bad);
      ADD_FAILURE() << bad;
    } catch (const orvalis::CalcSyntaxError& e) {
      std::string what = e.what();
      EXPECT_TRUE(what.find("token") != std::string::npos || what.find("terminal") != std::string::npos) << what;
    }
  }
}

TEST_F(CalcTest, DeepNestingIsRefusedNotCrashed) {
  std::string ok, deep;
  for (int i = 0; i < 200; ++i) ok += "(+ 1 ";
  ok += "1" + std::string(200, ')');
  EXPECT_EQ(eval(ok), "201");
  for (int i = 0; i < 100000; ++i) deep += "(+ ";
  EXPECT_EQ(eval(deep).substr(0, 24), "syntax: Unexpected token");
}

TEST_F(CalcTest, LookupsAndTheirLogLines) {
  struct Case {
    const char* text;
    const char* result;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"aapl", "100.5", {"INFO|[AAPL] Using value: 100.500000"}},
      {"MSFT", "300.1000000000000227373675443232059478759765625",
       {"INFO|[MSFT] Using value: 300.100000"}},  // a zero bid size: last, exactly
      {":1", "300.5", {"INFO|[:1 -> MSFT] Using value: 300.500000"}},  // the row still takes the midpoint
      {"SPY", "450.5", {"INFO|[SPY] Using value: 450.500000"}},        // last is NaN: close
      {":2", "NaN", {"INFO|[:2 -> SPY] Using value: nan"}},            // the row takes last as it is
      {":1_0", "error: list index out of range", {}},
      {":1__0", "error: invalid literal for int() with base 10: '1__0'", {}},
      {":3", "error: list index out of range", {}},
      {":0", "100.5", {"INFO|[:0 -> AAPL] Using value: 100.500000"}},
      {"NOSUCH", "None", {"ERROR|[NOSUCH] No value found! Calculation can't continue."}},
      {"(* NOSUCH 2)", "error: ", {"ERROR|[NOSUCH] No value found! Calculation can't continue."}},
      {"(/ NOSUCH)", "None", {"ERROR|[NOSUCH] No value found! Calculation can't continue."}},
      {"(+ 1 2 NOSUCH)", "error: ", {"ERROR|[NOSUCH] No value found! Calculation can't continue."}},
      {"(round 2.5)", "error: ", {"ERROR|[OUND] No value found! Calculation can't continue."}},
      {":NL", "12345.670000000000072759576141834259033203125",
       {"INFO|[NL] Using value: 12,345.670000"}},
      {"(+ :nl)", "12345.67000", {"INFO|[NL] Using value: 12,345.670000"}},
      {": Nl", "12345.670000000000072759576141834259033203125", {"INFO|[NL] Using value: 12,345.670000"}},
      {":BP3", "0", {"INFO|[BP3] Using value: 0.000000"}},
      {":dim", "12", {"INFO|[DIM] Using value: 12.000000"}},
      {":DIY", "180", {"INFO|[DIY] Using value: 180.000000"}},
      {":XYZ", "None", {"ERROR|[XYZ] Invalid account variable requested! Calculation can't continue!"}},
      {"(+ :XYZ 1)", "error: ", {"ERROR|[XYZ] Invalid account variable requested! Calculation can't continue!"}},
      {"(/ (+ :0 :1) 2)", "200.5",
       {"INFO|[:0 -> AAPL] Using value: 100.500000", "INFO|[:1 -> MSFT] Using value: 300.500000"}},
      // A lookup before a syntax error is still made (and logged).
      {"(+ AAPL 1 2", "syntax: ", {"INFO|[AAPL] Using value: 100.500000"}},
      // An ignored operand may have no value.
      {"(o 2 1.25 100 NOSUCH)", "250.00", {"ERROR|[NOSUCH] No value found! Calculation can't continue."}},
  };
  for (const Case& c : cases) {
    log.clear();
    std::string got = eval(c.text);
    std::string want = c.result;
    if (want.rfind("error: ", 0) == 0 || want.rfind("syntax: ", 0) == 0)
      EXPECT_EQ(got.substr(0, want.size()), want) << c.text << " -> " << got;
    else
      EXPECT_EQ(got, want) << c.text;
    EXPECT_EQ(lines(), c.logged) << c.text;
  }
}

TEST_F(CalcTest, QuoteEdgeCases) {
  session.quotes["NOBID"] = {std::nullopt, 5.0, 1.0, 1.0, 4.0, 4.0, "NOBID"};
  session.quotes["NOCLOSE"] = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               "NOCLOSE"};
  session.quotes["BIG"] = {1234.0, 1235.0, 1.0, 1.0, std::nullopt, std::nullopt, "BIG"};
  session.rows.push_back("NOCLOSE");
  EXPECT_EQ(eval("NOBID"), "None");
  EXPECT_EQ(lines().back(), "ERROR|[NOBID] No value found! Calculation can't continue.");
  log.clear();
  EXPECT_EQ(eval("NOCLOSE").substr(0, 7), "error: ") << "an absent price is an error, not 'no value'";
  EXPECT_EQ(eval(":3").substr(0, 7), "error: ");
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(eval("big"), "1234.5");
  EXPECT_EQ(lines().back(), "INFO|[BIG] Using value: 1,234.500000");
}

TEST_F(CalcTest, OperatorTable) {
  std::vector<std::string> words;
  for (const auto& e : orvalis::CalculatorTransformer::symbol_to_func()) words.push_back(e.word);
  EXPECT_EQ(words, (std::vector<std::string>{"+", "-", "*", "/", "gains", "o", "og", "r", "abs", "grow", "ac"}));
  EXPECT_EQ(velk::decimalContext().prec, 10);
}

// ---- against the reference grammar run by lark ---------------------------

using korvane::testing::jsonString;

// Expressions from the grammar with the lexical corners mixed in, and a
// share of them damaged by one edit.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}
  std::string expression(int depth = 0) {
    int pick = roll(depth >= 3 ? 6 : 10);
    if (pick < 3) return number();
    if (pick == 3) return one({"AAPL", "aapl", "msft", "SPY", "NOSUCH", "o", "R", "x1", "_abc"});
    if (pick == 4) return ":" + space() + one({"0", "1", "2", "3", "1_0", "0_0", "NL", "nl", "AF", "bp", "XYZ", "DIM", "diy", "_1"});
    if (pick == 5) return number();
    std::string out = "(" + space() + op();
    int n = 1 + roll(4);
    for (int i = 0; i < n; ++i) out += gap() + expression(depth + 1);
    return out + space() + ")";
  }
  std::string damaged(std::string s) {
    if (s.empty()) return "(";
    size_t at = static_cast<size_t>(roll(static_cast<int>(s.size())));
    switch (roll(3)) {
      case 0: s.erase(at, 1); break;
      case 1: s.insert(at, one({"(", ")", ":", "+", "-", ".", "_", "e", "1", " ", "$", "o"})); break;
      default: s = s.substr(0, at);
    }
    return s;
  }
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string one(std::initializer_list<const char*> xs) { return *(xs.begin() + roll(static_cast<int>(xs.size()))); }
  std::string space() { return roll(3) == 0 ? one({" ", "\t", "\n", "  "}) : ""; }
  std::string gap() { return roll(4) == 0 ? "" : one({" ", "  ", "\t", "\n"}); }
  std::string op() { return one({"+", "-", "*", "/", "gains", "GAINS", "grow", "o", "O", "og", "r", "ac", "abs", "Abs"}); }
  std::string digits(int max) {
    std::string d;
    int n = 1 + roll(max);
    for (int i = 0; i < n; ++i) d += roll(6) == 0 ? '_' : static_cast<char>('0' + roll(10));
    return d;
  }
  std::string number() {
    std::string s = roll(4) == 0 ? one({"-", "+"}) : "";
    switch (roll(6)) {
      case 0: s += digits(3); break;
      case 1: s += digits(3) + "." + digits(3); break;
      case 2: s += "." + digits(2); break;
      case 3: s += digits(2) + "."; break;
      case 4: s += digits(2) + one({"e", "E"}) + one({"", "-", "+"}) + digits(1); break;
      default: s += one({"0", "1", "2", "3", "100", "0.5", "2.5", "1.25", "1e3", "1E+6", "7"});
    }
    return s;
  }
  std::mt19937 rng_;
};

TEST_F(CalcTest, AgreesWithTheReferenceGrammar) {
  std::vector<std::string> texts;
  Generator gen(20240119);
  for (int i = 0; i < 3000; ++i) {
    std::string e = gen.expression();
    texts.push_back(gen.roll(4) == 0 ? gen.damaged(e) : e);
  }
  for (const char* fixed : {"(+ 1 2 3)", "(grow 20000 6 20)", "(ac 10 3.33 4 2.22)", "(r 1234.5 -2)", "(round 2.5)",
                            "(+(* 2 3)4)", "(-5 3)", "_abc", ":_1", "(* 2x 3)", "(og1 2 3)", "(acx 1)", "(+ 1e 2)",
                            "1e5.5", "(r 2.5 1e9)", "(/ 0 0)", "(gains 0 0)", "(* 9E+999999 9E+999999)"})
    texts.push_back(fixed);

  const std::vector<std::string> answers = korvane::testing::runPython("orvalis/oracle/calc_oracle.py", texts);
  ASSERT_EQ(answers.size(), texts.size());

  int values = 0, syntax = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    boost::json::object ref = boost::json::parse(answers[i]).as_object();
    std::string got = eval(texts[i]);
    std::string want;
    if (ref.contains("value")) {
      want = std::string(ref["value"].as_string());
      ++values;
    } else if (ref.contains("none")) {
      want = "None";
    } else if (ref["error"].as_string() == "syntax") {
      want = "syntax";
      ++syntax;
    } else {
      want = "error";
    }
    std::string kind = got.rfind("syntax: ", 0) == 0 ? "syntax" : got.rfind("error: ", 0) == 0 ? "error" : got;
    EXPECT_EQ(kind, want) << "expression: " << jsonString(texts[i]) << " gave " << got;
  }
  // The generated set exercises every outcome.
  EXPECT_GT(values, 500);
  EXPECT_GT(syntax, 100);
}

// Operands are read exactly, so their digits are bounded: up to the bound
// every value is Python's, one digit past it the text is refused as input.
TEST_F(CalcTest, LongOperandsUpToTheBoundAgreeWithPythonAndPastItAreRefused) {
  constexpr size_t kBound = orvalis::Calculator::kMaxNumberDigits;
  ASSERT_EQ(kBound, 1000u);
  std::mt19937 rng(52);
  auto digits = [&](size_t n) {
    std::string d(n, '0');
    for (char& c : d) c = static_cast<char>('0' + rng() % 10);
    d[0] = static_cast<char>('1' + rng() % 9);
    return d;
  };
  // Numbers of up to the bound's digits: whole, with a point, with an
  // exponent (its digits count), with underscores (they do not).
  auto number = [&](size_t n) {
    switch (rng() % 4) {
      case 0: return digits(n);
      case 1: {
        std::string d = digits(n);
        return d.insert(1 + rng() % (n - 1), ".");
      }
      case 2: return digits(n - 3) + "e-" + digits(2);
      default: return digits(n / 2) + "_" + digits(n - n / 2);
    }
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    const size_t n = kBound - rng() % 40, m = 1 + rng() % kBound;
    const char* op = std::array{"+", "-", "*", "/", "gains", "og 3"}[rng() % 6];
    texts.push_back("(" + std::string(op) + " " + number(n) + " " + number(m) + ")");
  }
  texts.push_back(digits(kBound));
  texts.push_back("-" + digits(kBound - 1) + ".5");
  texts.push_back("(/ " + digits(kBound) + " 7)");
  const std::vector<std::string> answers = korvane::testing::runPython("orvalis/oracle/calc_oracle.py", texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    boost::json::object ref = boost::json::parse(answers[i]).as_object();
    ASSERT_TRUE(ref.contains("value")) << texts[i].substr(0, 80) << ": " << answers[i];
    EXPECT_EQ(eval(texts[i]), std::string(ref["value"].as_string())) << texts[i].substr(0, 80);
  }

  for (const std::string& past : {digits(kBound + 1), "(* 2 " + digits(kBound - 2) + "e123)", "(+ 1 " + digits(500'000) + ")"}) {
    try {
      calc.calc(past);
      ADD_FAILURE() << "not refused: " << past.substr(0, 40);
    } catch (const velk::InputError& e) {
      EXPECT_NE(std::string(e.what()).find("at most 1000 digits"), std::string::npos) << e.what();
    }
  }
}

// A division's NaN is told from a NaN price.
TEST_F(CalcTest, EvaluationTellsADivisionByZero) {
  session.quotes["NANQ"] = {kNaN, kNaN, 1.0, 1.0, kNaN, kNaN, "NANQ"};
  const struct {
    const char* text;
    bool nan, dividedByZero;
  } cases[] = {
      {"(/ 5 0)", true, true},        {"(+ (/ 5 0) 1)", true, true}, {"(/ 0 0)", true, true},
      {"(/ 5 2)", false, false},      {"(+ NANQ 1)", true, false},   {"(/ NANQ 2)", true, false},
      {"(* 0 (/ 1 0))", true, true},
  };
  for (const auto& c : cases) {
    const orvalis::CalcOutcome o = calc.evaluate(c.text);
    ASSERT_TRUE(o.value) << c.text;
    EXPECT_EQ(o.value->isNaN(), c.nan) << c.text;
    EXPECT_EQ(o.dividedByZero, c.dividedByZero) << c.text;
  }
}

}  // namespace
