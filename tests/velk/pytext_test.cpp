#include "velk/pytext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "velk/pytext_oracle.h"
#include "velk/value.h"

namespace velk {
namespace {

using testing::OracleAnswer;
using testing::jsonText;
using testing::oracleValue;
using testing::runOracle;

std::string fmt(std::string_view f, std::vector<Value> args) { return pyFormat(f, args); }

// What formatValue / pyFormat produce, in the oracle's answer shape.
template <class F>
OracleAnswer attempt(F&& f) {
  OracleAnswer a;
  try {
    a.text = f();
    a.ok = true;
  } catch (const FormatError& e) {
    a.errType = e.pyType;
    a.text = e.what();
  } catch (const ValueTypeError& e) {
    a.errType = e.pyType;
    a.text = e.what();
  }
  return a;
}

// Compares our answers with Python's; reports at most a screenful of mismatches.
void expectSameAnswers(const std::vector<std::string>& cases, const std::vector<OracleAnswer>& ours) {
  if (!testing::pythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  auto theirs = runOracle(cases);
  ASSERT_TRUE(theirs.has_value()) << "the Python oracle failed to run";
  int shown = 0, mismatches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const OracleAnswer& a = ours[i];
    const OracleAnswer& b = (*theirs)[i];
    bool same = a.ok == b.ok && a.text == b.text && (a.ok || a.errType == b.errType);
    if (same) continue;
    ++mismatches;
    if (shown++ < 40) {
      ADD_FAILURE() << "case " << cases[i] << "\n  ours:   " << (a.ok ? "" : a.errType + ": ") << a.text
                    << "\n  python: " << (b.ok ? "" : b.errType + ": ") << b.text;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << cases.size() << " cases";
}

// ---------------------------------------------------------------------------
// Golden rows: the forms other code relies on.

TEST(FloatRepr, PythonForms) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},        {1.0, "1.0"},
      {1.5, "1.5"},          {100.0, "100.0"},      {0.1, "0.1"},
      {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
      {1e-5, "1e-05"},       {1e-4, "0.0001"},      {123456789.125, "123456789.125"},
      {2.5e-7, "2.5e-07"},   {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},    {std::nan(""), "nan"}, {INFINITY, "inf"},
      {-INFINITY, "-inf"},   {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatRepr(c.v), c.text) << c.text;
}

TEST(FormatValue, CommonSpecs) {
  struct Case {
    Value v;
    const char* spec;
    const char* text;
  } cases[] = {
      {1234567.891, ",.2f", "1,234,567.89"},
      {0.125, ".2f", "0.12"},            // half-even on the exact binary value
      {2.675, ".2f", "2.67"},            // 2.675 is 2.67499999... in binary
      {-0.0, "z.1f", "0.0"},
      {0.256, ".1%", "25.6%"},
      {1234, "08,", "0,001,234"},        // zero padding is grouped too
      {255, "#_b", "0b1111_1111"},
      {-255, "#X", "-0XFF"},
      {42, "*^9", "***42****"},
      {-5, "=+8", "-      5"},
      {Value("ab"), "€^6", "€€ab€€"},
      {Value("abc"), ".2", "ab"},
      {1.0, ".0", "1e+00"},
      {123.0, ".3", "1.23e+02"},
      {12.0, ".3", "12.0"},
      {true, "", "True"},
      {true, "d", "1"},
      {Value(), "", "None"},
      {std::nan(""), "010", "0000000nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.v, c.spec), c.text) << c.spec;
}

TEST(FormatValue, RefusalsCarryPythonsTexts) {
  struct Case {
    Value v;
    const char* spec;
    const char* type;
    const char* text;
  } cases[] = {
      {1.5, "d", "ValueError", "Unknown format code 'd' for object of type 'float'"},
      {1, ".2d", "ValueError", "Precision not allowed in integer format specifier"},
      {1, ",x", "ValueError", "Cannot specify ',' with 'x'."},
      {1, ",_", "ValueError", "Cannot specify both ',' and '_'."},
      {Value("a"), "+", "ValueError", "Sign not allowed in string format specifier"},
      {Value(), "x", "TypeError", "unsupported format string passed to NoneType.__format__"},
      {-1, "c", "OverflowError", "%c arg not in range(0x110000)"},
      {1, "5xx", "ValueError", "Invalid format specifier '5xx' for object of type 'int'"},
      {1, "999999999999", "ValueError", "Too many decimal digits in format string"},
  };
  for (const auto& c : cases) {
    try {
      formatValue(c.v, c.spec);
      ADD_FAILURE() << c.spec << " was accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.pyType, c.type) << c.spec;
      EXPECT_STREQ(e.what(), c.text) << c.spec;
    }
  }
}

TEST(PyFormat, FieldsAndErrors) {
  EXPECT_EQ(fmt("{} bought {:,.{}f} at {:>8}", {"ann", 1234.5, 2, 1.5}), "ann bought 1,234.50 at      1.5");
  EXPECT_EQ(fmt("{{}} {0}{1}{0}", {"a", "b"}), "{} aba");
  EXPECT_EQ(fmt("{!r:>6}|{!s}", {"x", Value("y")}), "   'x'|y");
  EXPECT_EQ(fmt("{0[1]} {1[k]}", {List{1, 2}, Map{{"k", "v"}}}), "2 v");
  EXPECT_THROW(fmt("no fields {", {}), FormatError);
}

TEST(PyRound, HalfEvenOnTheBinaryValue) {
  struct Case {
    double v;
    int n;
    double want;
  } cases[] = {
      {2.5, 0, 2.0},      {3.5, 0, 4.0},    {0.125, 2, 0.12}, {0.375, 2, 0.38},
      {2.675, 2, 2.67},   {1234.5, -1, 1230.0}, {1250.0, -2, 1200.0}, {-0.4, 0, -0.0},
      {1e300, 400, 1e300}, {5.5, -400, 0.0},
  };
  for (const auto& c : cases) {
    double got = pyRound(c.v, c.n);
    EXPECT_EQ(got, c.want) << c.v << " " << c.n;
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.v << " " << c.n;
  }
  EXPECT_EQ(pyRoundInt(2.5), 2);
  EXPECT_EQ(pyRoundInt(-3.5), -4);
  EXPECT_THROW(pyRoundInt(NAN), FormatError);
  EXPECT_THROW(pyRound(1.7976931348623157e308, -308), FormatError);
}

TEST(ReprText, QuotingAndEscapes) {
  EXPECT_EQ(reprText("it's"), "\"it's\"");
  EXPECT_EQ(reprText("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(reprText("both ' \""), "'both \\' \"'");
  EXPECT_EQ(reprText("a\nb\t\\"), "'a\\nb\\t\\\\'");
  EXPECT_EQ(reprText("\x01\x7f\xc2\xa0\xe2\x82\xac"), "'\\x01\\x7f\\xa0€'");
  EXPECT_EQ(reprText("bad \xff byte"), "'bad \\xff byte'");
}

// ---------------------------------------------------------------------------
// Differential tables against Python

std::vector<Value> formatValues() {
  std::vector<Value> v = {0, 1, -1, 7, 42, 65, 255, -255, 1234, -1234567, 123456789, 8364,
                          std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                          0.0, -0.0, 1.0, -1.5, 0.5, 2.5, 0.125, 1234.5678, -1234567.891, 1e16, 1e-5,
                          1e-4, 123456789.0, 1e22, 1.7976931348623157e308, 5e-324, 0.1, 2.675, 9.995,
                          0.000123456, 1e100, 100.0, -0.0004, std::nan(""), INFINITY, -INFINITY,
                          true, false, Value(), Value(""), Value("abc"), Value("h\xc3\xa9llo"),
                          Value("\xe2\x82\xac" "x")};
  return v;
}

std::string randomSpec(std::mt19937_64& rng) {
  static const char* fills[] = {"", "", "", "<", ">", "^", "=", "*<", "*>", "*^", "0=", "x=", "\xe2\x82\xac^"};
  static const char* signs[] = {"", "", "+", "-", " "};
  static const char* widths[] = {"", "", "1", "8", "12", "20"};
  static const char* groups[] = {"", "", "", ",", "_"};
  static const char* precisions[] = {"", "", ".0", ".1", ".3", ".10", ".17"};
  static const char* types[] = {"", "", "b", "c", "d", "o", "x", "X", "n", "e", "E", "f",
                                "F", "g", "G", "%", "s", "q"};
  auto pick = [&](const auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
  std::string s = pick(fills) + pick(signs);
  if (rng() % 10 == 0) s += "z";
  if (rng() % 6 == 0) s += "#";
  if (rng() % 5 == 0) s += "0";
  s += pick(widths) + pick(groups) + pick(precisions) + pick(types);
  return s;
}

// The tables' money and quantity forms take a short road: many magnitudes,
// ties, negative zeros and tiny negatives, against Python.
TEST(FormatValue, MoneyFormsMatchPython) {
  std::mt19937_64 rng(1219);
  std::vector<std::string> cases;
  std::vector<OracleAnswer> ours;
  const char* specs[] = {",.2f", ".2f", ",.0f", ".4f", ",.9f", ".1f"};
  std::vector<double> xs = {0.0, -0.0, -0.004, 0.005, 0.015, 2.675, -2.675, 999.995, 999999.995, 1e15, -1e21,
                            123456789012.345, 1e39, 1e40, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 400; ++i) {
    const double m = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000);
    xs.push_back(std::ldexp(m, static_cast<int>(rng() % 60) - 40));
    xs.push_back(m / 200.0);  // exact halves of cents and their neighbours
  }
  for (double x : xs)
    for (const char* spec : specs) {
      cases.push_back("[\"format\"," + oracleValue(Value(x)) + "," + jsonText(spec) + "]");
      ours.push_back(attempt([&] { return formatValue(Value(x), spec); }));
    }
  expectSameAnswers(cases, ours);
}

// The quantity forms (",.10g" and kin) and the money forms near their
// rounding points: whole numbers at the precision's edge, values that round up
// to the next power of ten, the positional range's ends, exact halves and
// their neighbours, against Python.
TEST(FormatValue, QuantityFormsAndRoundingEdgesMatchPython) {
  std::mt19937_64 rng(2112);
  std::vector<std::string> cases;
  std::vector<OracleAnswer> ours;
  const char* specs[] = {",.10g", ".10g", ",.3g", ".1g", ".0g", ",.17g", ".15g", ",.2f", ".0f", ",.9f"};
  std::vector<double> xs = {0.0,          -0.0,         1.0,        -3.0,         1500.0,       -1500.0,
                            999.0,        1000.0,       9999999999, 10000000000,  12345678901,  -9999999999.5,
                            9999999999.4, 999999999999999.0, 1e15, 1e15 + 2,   1e17,         123456.5,
                            0.0001,       0.00009999,   0.0001234567891, 1e-5,  2.5,          0.5,
                            1.5,          0.125,        0.375,      1234.5678,    -0.004,       0.005,
                            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 300; ++i) {
    const double m = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000);
    const double half = m / 200.0 + 0.005;
    xs.push_back(half);
    xs.push_back(std::nextafter(half, 1e300));
    xs.push_back(std::nextafter(half, -1e300));
    xs.push_back(m * static_cast<double>(rng() % 100000));  // whole numbers of many sizes
    xs.push_back(std::ldexp(m, static_cast<int>(rng() % 80) - 60));
  }
  for (double x : xs)
    for (const char* spec : specs) {
      cases.push_back("[\"format\"," + oracleValue(Value(x)) + "," + jsonText(spec) + "]");
      ours.push_back(attempt([&] { return formatValue(Value(x), spec); }));
    }
  expectSameAnswers(cases, ours);
}

TEST(FormatValue, MatchesPythonOnGeneratedTable) {
  std::mt19937_64 rng(20240308);
  std::vector<Value> values = formatValues();
  std::vector<std::string> cases;
  std::vector<OracleAnswer> ours;
  auto add = [&](const Value& v, const std::string& spec) {
    // Python's 'c' makes lone surrogates, which no UTF-8 text can hold.
    if (v.kind() == Value::Kind::Int && v.asInt() >= 0xD800 && v.asInt() <= 0xDFFF) return;
    cases.push_back("[\"format\"," + oracleValue(v) + "," + jsonText(spec) + "]");
    ours.push_back(attempt([&] { return formatValue(v, spec); }));
  };
  const char* common[] = {"", "d", ",", ",.2f", ".2f", ".3e", "g", ".3g", "%", ".1%", "08.2f", "+,", "^10",
                          "<5", "#x", "#o", "#b", "_", "010,", ",d", ".0f", "#.0f", "#.0e", "#g", "s", ".2"};
  for (const Value& v : values)
    for (const char* s : common) add(v, s);
  for (int i = 0; i < 6000; ++i) add(values[rng() % values.size()], randomSpec(rng));
  // Random strings of the mini-language's characters reach the refusals.
  static const char syntax[] = "<>^=+- z#0123456789,_.bcdoxXneEfFgG%s*";
  for (int i = 0; i < 3000; ++i) {
    std::string spec;
    int n = static_cast<int>(rng() % 9);
    for (int k = 0; k < n; ++k) spec += syntax[rng() % (sizeof syntax - 1)];
    add(values[rng() % values.size()], spec);
  }
  // Random doubles through the float types.
  std::uniform_real_distribution<double> mag(-12, 18);
  for (int i = 0; i < 1500; ++i) {
    double x = std::pow(10.0, mag(rng)) * (rng() % 2 ? 1 : -1);
    add(x, randomSpec(rng));
  }
  expectSameAnswers(cases, ours);
}

TEST(FloatRepr, MatchesPythonOnRandomDoubles) {
  std::mt19937_64 rng(7);
  std::vector<double> xs = {0.0, -0.0, 1e16, 9999999999999998.0, 1e-4, 9.999999999999999e-05,
                            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon()};
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isnan(d)) continue;
    xs.push_back(d);
  }
  for (int i = 0; i < 2000; ++i) xs.push_back(static_cast<double>(rng() % 100000000) / std::pow(10.0, rng() % 12));
  std::vector<std::string> cases;
  std::vector<OracleAnswer> ours;
  for (double x : xs) {
    cases.push_back("[\"repr\"," + oracleValue(x) + "]");
    ours.push_back(attempt([&] { return floatRepr(x); }));
  }
  expectSameAnswers(cases, ours);
}

TEST(PyFormat, MatchesPython) {
  struct Case {
    std::string fmt;
    std::vector<Value> args;
  };
  std::vector<Case> table = {
      {"{}", {1}},
      {"{} {}", {1, "a"}},
      {"{:,.{}f}", {1234567.891, 3}},
      {"{:{}{}}", {"x", ">", 5}},
      {"{:{}}", {1.5, "^9"}},
      {"{0} {1} {0}", {"a", "b"}},
      {"{{{}}}", {7}},
      {"}}{{", {}},
      {"{!r}", {"it's"}},
      {"{!s:>5}", {1.0}},
      {"{!a}", {"h\xc3\xa9"}},
      {"{0!r:^10}", {List{1, "a"}}},
      {"{0[0]}/{0[1]}", {List{"x", "y"}}},
      {"{0[k]}", {Map{{"k", 5}}}},
      {"{}", {}},
      {"{1}", {0}},
      {"{} {0}", {1, 2}},
      {"{0} {}", {1, 2}},
      {"{", {}},
      {"}", {}},
      {"{0", {1}},
      {"{!}", {1}},
      {"{!x}", {1}},
      {"{!r", {1}},
      {"{!rr}", {1}},
      {"{name}", {1}},
      {"{0[5]}", {List{1}}},
      {"{:{:{}}}", {1, 2, 3}},
      {"{:d}", {1.5}},
      {"{:s}", {List{1}}},
      {"{:}", {List{1}}},
      {"a{}b{}c", {Value(), true}},
      {"{:>{}}", {"x", 4}},
      {"{0:{1}}", {3.14159, ".3"}},
      {"{:%}", {0.5}},
      {"{:x<{}.{}f}", {1.0, 10, 3}},
      {"{:^}", {"x"}},
      {"{0}{1}{2}{3}{4}{5}{6}{7}{8}{9}{10}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"{00}", {"z"}},
      {"{ }", {1}},
      {"{:{}}", {1, "{"}},
      {"{[}", {List{1}}},
      {"{0]}", {List{1}}},
      {"{0[1]}{0[9]}", {"h\xc3\xa9llo"}},
      {"{0[2]}", {"ab"}},
      {"{0[x]}", {"ab"}},
      {"{0[x]}", {5}},
      {"{0[x]}", {Tuple{{1}}}},
      {"{0[0]x}", {List{1}}},
  };
  // Generated combinations of fields and literal text.
  std::mt19937_64 rng(11);
  const char* pieces[] = {"{}", "{:>8}", "{:,.2f}", "{:,.{}f}", "{!r}", "{{", "}}", " ", "x", "{:^7}", "{:+}", "{:e}"};
  std::vector<Value> pool = {1, -2.5, "txt", 1234567.125, 0.001, 3, true, Value()};
  for (int i = 0; i < 600; ++i) {
    std::string f;
    int n = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) f += pieces[rng() % std::size(pieces)];
    std::vector<Value> args;
    int na = static_cast<int>(rng() % 8);
    for (int k = 0; k < na; ++k) args.push_back(pool[rng() % pool.size()]);
    table.push_back({f, args});
  }
  // Random strings of the syntax's own characters reach the error paths.
  static const char syntax[] = "{{{}}}!:rsa01[]x.,<>^3f";
  for (int i = 0; i < 2000; ++i) {
    std::string f;
    int n = 1 + static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) f += syntax[rng() % (sizeof syntax - 1)];
    std::vector<Value> args;
    int na = static_cast<int>(rng() % 6);
    for (int k = 0; k < na; ++k) args.push_back(pool[rng() % pool.size()]);
    table.push_back({f, args});
  }
  std::vector<std::string> cases;
  std::vector<OracleAnswer> ours;
  for (const auto& c : table) {
    std::string args = "[";
    for (size_t i = 0; i < c.args.size(); ++i) args += (i ? "," : "") + oracleValue(c.args[i]);
    cases.push_back("[\"pyformat\"," + jsonText(c.fmt) + "," + args + "]]");
    ours.push_back(attempt([&] { return pyFormat(c.fmt, c.args); }));
  }
  expectSameAnswers(cases, ours);
}

TEST(PyRound, MatchesPython) {
  std::mt19937_64 rng(3);
  std::vector<std::pair<double, int>> xs = {{0.5, 0}, {1.5, 0}, {2.5, 0}, {-2.5, 0}, {0.125, 2}, {0.375, 2},
                                            {2.675, 2}, {1.005, 2}, {12345.0, -2}, {15.0, -1}, {25.0, -1},
                                            {1e22, -21}, {5e-324, 323}, {0.5, -1}, {5.0, -1}};
  for (int i = 0; i < 2000; ++i) {
    double x = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 1000.0;
    xs.push_back({x, static_cast<int>(rng() % 6) - 2});
  }
  for (int i = 0; i < 1000; ++i) {
    uint64_t bits = (rng() & ~(uint64_t{0x7FF} << 52)) | (uint64_t{1000 + rng() % 60} << 52);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    xs.push_back({d, static_cast<int>(rng() % 30) - 10});
  }
  std::vector<std::string> cases;
  std::vector<OracleAnswer> ours;
  for (auto [x, n] : xs) {
    char hex[64];
    std::snprintf(hex, sizeof hex, "%a", x);
    cases.push_back(std::string("[\"round\",\"") + hex + "\"," + std::to_string(n) + "]");
    ours.push_back(attempt([&] { return floatRepr(pyRound(x, n)); }));
    if (n == 0) {
      cases.push_back(std::string("[\"round\",\"") + hex + "\",null]");
      ours.push_back(attempt([&] { return std::to_string(pyRoundInt(x)); }));
    }
  }
  expectSameAnswers(cases, ours);
}

TEST(ValueRepr, MatchesPythonForNestedContainers) {
  std::vector<Value> values = {
      Value(), true, 0, -7, 1.5, 1e16, 1e-5, -0.0, "", "it's", "say \"hi\"", "both ' \"",
      "tab\there\nnew\\", "\x01\x1f\x7f", "\xc2\xa0 nbsp", "\xe2\x80\x8b zwsp", "\xf0\x9f\x98\x80 emoji",
      "\xe2\x80\xa8 sep", "caf\xc3\xa9", "\xef\xbf\xbe noncharacter",
      List{}, List{1, "a", List{2.5, Value()}}, Tuple{}, Tuple{{1}}, Tuple{{1, "b"}},
      Map{}, Map{{"k", 1}, {"j", List{1, 2}}}, Map{{1, "one"}, {"two", Tuple{{2}}}},
      Set{}, Set{1}, Set{1, 2, 3},
      List{Map{{"a", Set{5}}}, Tuple{{Tuple{}}}, "x\ny"},
      Decimal::fromString("1.50"), Decimal::fromString("-0"), Decimal::fromString("1E+3"),
      List{Decimal::fromString("2.5"), Map{{"p", Decimal::fromString("0.001")}}},
  };
  std::vector<std::string> cases;
  std::vector<OracleAnswer> ours;
  for (const Value& v : values) {
    cases.push_back("[\"repr\"," + oracleValue(v) + "]");
    ours.push_back(attempt([&] { return v.repr(); }));
    cases.push_back("[\"str\"," + oracleValue(v) + "]");
    ours.push_back(attempt([&] { return v.str(); }));
  }
  expectSameAnswers(cases, ours);
}

}  // namespace
}  // namespace velk

namespace {

TEST(TimedeltaText, PythonForms) {
  using std::chrono::microseconds;
  struct Case {
    int64_t us;
    const char* text;
  } cases[] = {
      {0, "0:00:00"},
      {307000000, "0:05:07"},
      {93784500000, "1 day, 2:03:04.500000"},
      {172800000000, "2 days, 0:00:00"},
      {-1000000, "-1 day, 23:59:59"},
      {-172800000001, "-3 days, 23:59:59.999999"},
      {2000125, "0:00:02.000125"},
      {86400000000LL * 1000 + 36000000000LL, "1000 days, 10:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(velk::timedeltaText(microseconds(c.us)), c.text) << c.us;
}

TEST(Base64Url, RfcVectorsAndUrlAlphabet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "-_-_"},   {std::string("\x80\x00\x00", 3), "gAAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(velk::base64UrlEncode(c.in), c.out) << c.in;
}

}  // namespace
