// Decimal: fixed cases for the texts and errors callers rely on, and a
// differential run of generated cases against Python's decimal module.
#include "velk/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/python_oracle.h"
#include "decimal_cases.h"
#include "velk/decimal_impl.h"
#include "velk/pytext.h"

namespace velk {
namespace {

DecimalContext serviceContext() { return serviceDecimalContext(); }

using testkit::errorText;
using testkit::hexDouble;
using testkit::Rng;

TEST(Decimal, TextKeepsDigitsAndExponent) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1.5", "1.5"},          {"1.50", "1.50"},        {"250.00", "250.00"},     {"-0", "-0"},
      {"1.2E+3", "1.2E+3"},    {"1200", "1200"},        {"0.000001", "0.000001"}, {"1E-7", "1E-7"},
      {"  -1.5e+3 ", "-1.5E+3"}, {"1_000.50", "1000.50"}, {"5.", "5"},            {".5", "0.5"},
      {"-.5e-3", "-0.0005"},   {"nan", "NaN"},          {"-sNaN0012", "-sNaN12"}, {"+inf", "Infinity"},
      {"0E+5", "0E+5"},        {"123456789012345678901234567890", "123456789012345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decimal::fromString(c.in).toString(), c.out) << c.in;
  EXPECT_EQ(Decimal::fromString("1.5").repr(), "Decimal('1.5')");
  // Long coefficients go in 19 digits at a time: every length around a
  // chunk's edge keeps every digit, with leading zeros and a point inside.
  const std::string digits = "9876543210123456789";
  for (size_t n : {19, 20, 37, 38, 39, 57, 58, 200, 4001}) {
    std::string text;
    while (text.size() < n) text += digits;
    text.resize(n);
    EXPECT_EQ(Decimal::fromString(text).toString(), text) << n;
    EXPECT_EQ(Decimal::fromString("-000" + text.substr(0, n - 5) + "." + text.substr(n - 5)).toString(),
              "-" + text.substr(0, n - 5) + "." + text.substr(n - 5))
        << n;
  }
}

TEST(Decimal, WideCoefficientsReadAndWriteByHalvesExactly) {
  // Past a few hundred digits a coefficient is read and written by halves:
  // every length around the halves' edges, and runs of zeros that fall on
  // whole halves (the written halves are padded), give the library's own
  // reading and writing of the same number.
  auto numberText = [](size_t n, size_t seed) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>('0' + (i * 7 + seed + i / 13) % 10);
    t[0] = '7';
    return t;
  };
  std::vector<std::string> texts;
  for (size_t n : {255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 2049, 6000, 40'000})
    texts.push_back(numberText(n, n));
  texts.push_back("1" + std::string(5000, '0'));
  texts.push_back("1" + std::string(3000, '0') + "1");
  texts.push_back("9" + std::string(1024, '0') + numberText(700, 3) + std::string(2048, '0'));
  for (const std::string& t : texts) {
    const BigInt theirs(t);
    EXPECT_EQ(readWide(t), theirs) << t.size();
    EXPECT_EQ(wideText(theirs), t) << t.size();
    EXPECT_EQ(Decimal::fromString(t).toString(), t) << t.size();
    EXPECT_EQ(Decimal::fromString("-0" + t.substr(0, 100) + "." + t.substr(100)).toString(),
              "-" + t.substr(0, 100) + "." + t.substr(100))
        << t.size();
  }
}

TEST(Decimal, BadTextIsConversionSyntax) {
  for (const char* bad : {"", "abc", ".", "1 0", "1e", "infinite", "--1", "1.2.3", "e5"}) {
    EXPECT_FALSE(Decimal::tryFromString(bad).has_value()) << bad;
    EXPECT_EQ(errorText([&] { Decimal::fromString(bad); }), "[<class 'decimal.ConversionSyntax'>]") << bad;
  }
  try {
    Decimal::fromString("x");
    FAIL();
  } catch (const DecimalError& e) {
    EXPECT_EQ(e.condition(), kInvalidOperation);
  }
}

// Python's Decimal(text) limits the value, not the exponent as written: the
// adjusted exponent at most 999999999999999999 and no digit below
// -1999999999999999997. Outside them the text is an invalid operation, and
// every value read back from its own text.
TEST(Decimal, ExponentLimitsApplyToTheValue) {
  const std::string emax = "999999999999999999", etiny = "1999999999999999997";
  struct Case {
    std::string in;
    const char* out;  // null: InvalidOperation
  };
  const Case cases[] = {
      {"1e" + emax, "1E+999999999999999999"},
      {"10e" + emax, nullptr},
      {"9999999999e999999999999999991", nullptr},
      {"9999999999e999999999999999990", "9.999999999E+999999999999999999"},
      {"1.0e1000000000000000000", nullptr},
      {"0.1e1000000000000000000", "1E+999999999999999999"},
      {"0e" + emax, "0E+999999999999999999"},
      {"0.0e1000000000000000000", "0E+999999999999999999"},
      {"0e1000000000000000000", nullptr},
      {"1e-" + etiny, "1E-1999999999999999997"},
      {"1e-1999999999999999998", nullptr},
      {"10e-1999999999999999998", nullptr},
      {"0e-" + etiny, "0E-1999999999999999997"},
      {"0.00e-1999999999999999995", "0E-1999999999999999997"},
      {"0e-1999999999999999998", nullptr},
      {"1e-1000000000000000100", "1E-1000000000000000100"},
      {"12e-1000000000000000000", "1.2E-999999999999999999"},
      {"123.456e-" + etiny, nullptr},
      {"1e-9999999999999999999", nullptr},
      {"1e99999999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    if (!c.out) {
      EXPECT_FALSE(Decimal::tryFromString(c.in).has_value()) << c.in;
      EXPECT_EQ(errorText([&] { Decimal::fromString(c.in); }), "[<class 'decimal.InvalidOperation'>]") << c.in;
      continue;
    }
    const std::string text = Decimal::fromString(c.in).toString();
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(Decimal::fromString(text).toString(), text) << c.in;
  }
}

TEST(Decimal, IsInteger) {
  struct Case {
    const char* text;
    bool integer;
  };
  const Case cases[] = {{"1.00", true},  {"1.5", false}, {"1E+3", true}, {"0E-30", true},
                        {"-20", true},   {"NaN", false}, {"Infinity", false},
                        {"0.13256733145667814160", false},  // 20 digits after the point
                        {"1325673314566781416000000E-5", true}};
  for (const auto& c : cases) EXPECT_EQ(Decimal::fromString(c.text).isInteger(), c.integer) << c.text;
}

TEST(Decimal, ToInt64TruncatesOrRefuses) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"-0.5", 0},
      {"7.99", 7},
      {"-7.99", -7},
      {"12E+2", 1200},
      {"0.1234567890123456789", 0},  // 19 digits after the point
      {"12345678901234567890E-19", 1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775808.9", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"NaN", std::nullopt},
      {"-Infinity", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Decimal::fromString(c.text).toInt64(), c.value) << c.text;
}

TEST(Decimal, FromDouble) {
  EXPECT_EQ(Decimal::fromDouble(0.1).toString(), "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(Decimal::fromDouble(2.0).toString(), "2");
  EXPECT_EQ(Decimal::fromDouble(-0.0).toString(), "-0");
  EXPECT_EQ(Decimal::fromDoubleRepr(1.1).toString(), "1.1");
  EXPECT_EQ(Decimal::fromDoubleRepr(1e-05).toString(), "0.00001");
  EXPECT_EQ(Decimal::fromDoubleRepr(1200.0).toString(), "1200.0");
  EXPECT_EQ(Decimal::fromDoubleRepr(1e16).toString(), "1E+16");
  EXPECT_EQ(Decimal::fromDoubleRepr(0.0).toString(), "0.0");
  EXPECT_TRUE(Decimal::fromDoubleRepr(std::nan("")).isNaN());
}

TEST(Decimal, ServiceContextErrors) {
  LocalDecimalContext local(serviceContext());
  const Decimal d = Decimal::fromString("123456789.12");
  const Decimal cent = Decimal::fromString("0.01");
  EXPECT_EQ(errorText([&] { d.remainderNear(cent); }), "[<class 'decimal.DivisionImpossible'>]");
  EXPECT_EQ(errorText([&] { Decimal::fromString("123456789.5").quantize(cent); }),
            "[<class 'decimal.InvalidOperation'>]");
  EXPECT_EQ(errorText([&] { Decimal(1) / Decimal(0); }), "[<class 'decimal.DivisionByZero'>]");
  EXPECT_EQ(errorText([&] { Decimal(0) / Decimal(0); }), "[<class 'decimal.DivisionUndefined'>]");
  EXPECT_EQ(errorText([&] { Decimal::fromString("9e999999") * Decimal(10); }), "[<class 'decimal.Overflow'>]");
  EXPECT_EQ(errorText([&] { (void)(Decimal::nan() < Decimal(1)); }), "[<class 'decimal.InvalidOperation'>]");
  // Inexact results pass and are flagged.
  decimalContext().flags = 0;
  EXPECT_EQ((Decimal(1) / Decimal(3)).toString(), "0.3333333333");
  EXPECT_TRUE(decimalContext().flags & kInexact);
}

TEST(Decimal, LocalContextRestores) {
  decimalContext().prec = 28;
  {
    DecimalContext c = serviceContext();
    c.prec = 3;
    LocalDecimalContext local(c);
    EXPECT_EQ((Decimal(2) / Decimal(3)).toString(), "0.667");
  }
  EXPECT_EQ(decimalContext().prec, 28);
}

TEST(Decimal, EqualValuesCompareAndHashAlike) {
  const Decimal a = Decimal::fromString("1.5"), b = Decimal::fromString("1.50");
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(Decimal(7).hash(), 7u);
  EXPECT_FALSE(Decimal::nan() == Decimal::nan());
  EXPECT_TRUE(Decimal::fromString("-0") == Decimal(0));
  EXPECT_TRUE(Decimal::fromString("1E+2") > Decimal(99));
}

// ---------------------------------------------------------------------------
// Differential cases

const char* const kRoundings[] = {"HalfEven", "HalfUp", "HalfDown", "Up", "Down", "Ceiling", "Floor", "ZeroFiveUp"};

Rounding roundingNamed(const std::string& n) {
  for (size_t i = 0; i < 8; ++i)
    if (n == kRoundings[i]) return static_cast<Rounding>(i);
  throw std::runtime_error("rounding " + n);
}

std::string digitsText(Rng& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.range(i == 0 ? 1 : 0, 9));
  return s;
}

// A decimal text: mostly prices and small numbers, some wide ones, specials.
std::string numberText(Rng& r, int64_t emax) {
  if (r.chance(8)) {
    static const char* const specials[] = {"NaN", "-NaN", "sNaN", "NaN123", "Infinity", "-Infinity", "0",
                                           "-0",  "0E+3", "0.00", "-0E-5", "1",   "-1",      "1.0"};
    return r.pick(specials);
  }
  std::string sign = r.chance(30) ? "-" : "";
  int n;
  int64_t pickLen = r.range(1, 100);
  if (pickLen <= 40) n = static_cast<int>(r.range(1, 3));
  else if (pickLen <= 80) n = static_cast<int>(r.range(4, 12));
  else if (pickLen <= 95) n = static_cast<int>(r.range(13, 30));
  else n = static_cast<int>(r.range(31, 60));
  std::string digits = digitsText(r, n);
  if (r.chance(15)) digits.append(static_cast<size_t>(r.range(1, 4)), '0');
  int64_t e = r.chance(90) ? r.range(-12, 4) : r.range(-emax - 20, emax + 5);
  if (r.chance(60) && e <= 0 && -e < static_cast<int64_t>(digits.size())) {
    std::string t = digits;
    if (e < 0) t.insert(t.size() - static_cast<size_t>(-e), ".");
    return sign + t;
  }
  return sign + digits + "E" + std::to_string(e);
}

double randomDouble(Rng& r) {
  switch (r.range(0, 5)) {
    case 0: {
      uint64_t bits = r.next();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return std::isnan(d) ? 0.5 : d;
    }
    case 1: return static_cast<double>(r.range(-100000, 100000)) / 100.0;
    case 2: return static_cast<double>(r.range(-1000000000, 1000000000)) * std::pow(10.0, static_cast<double>(r.range(-20, 20)));
    case 3: {
      static const double special[] = {0.0, -0.0, 1e16, 1e-5, 1.5e16, 0.1, 1200.0, 123456789012345678.0, 1e-300,
                                       5e-324, 1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, 9999999999999998.0};
      return r.pick(special);
    }
    default: return static_cast<double>(r.range(1, 99999)) / std::pow(10.0, static_cast<double>(r.range(0, 8)));
  }
}

struct Case {
  std::string ctx;  // prec,emax,emin,clamp,rounding,capitals
  std::string op;
  std::vector<std::string> args;
  std::string line() const {
    std::string s = ctx + "\t" + op;
    for (const auto& a : args) s += "\t" + a;
    return s;
  }
};

std::string formatSpec(Rng& r) {
  std::string s;
  if (r.chance(30)) {
    static const char* const fills[] = {"", "*", "0", "x"};
    static const char* const aligns[] = {"<", ">", "=", "^"};
    s += r.pick(fills);
    s += r.pick(aligns);
  }
  if (r.chance(30)) {
    static const char* const signs[] = {"+", "-", " "};
    s += r.pick(signs);
  }
  if (r.chance(10)) s += "z";
  if (r.chance(10)) s += "#";
  if (r.chance(15)) s += "0";
  if (r.chance(40)) s += std::to_string(r.range(1, 25));
  if (r.chance(30)) s += r.chance(50) ? "," : "_";
  if (r.chance(60)) s += "." + std::to_string(r.range(0, 12));
  if (r.chance(85)) {
    static const char* const types[] = {"e", "E", "f", "F", "g", "G", "%", "n"};
    std::string t = r.pick(types);
    if (t == "n" && (s.find(',') != std::string::npos || s.find('_') != std::string::npos)) t = "g";
    s += t;
  }
  return s;
}

std::vector<Case> generateCases() {
  const char* seedText = std::getenv("VELK_DECIMAL_SEED");  // to explore other case sets by hand
  Rng r{seedText ? std::strtoull(seedText, nullptr, 10) : 20240611};
  std::vector<Case> cases;
  static const char* const binaryOps[] = {"add", "sub", "mul", "div", "floordiv", "mod", "remnear", "lt", "eq",
                                          "cmptotal", "quantize"};
  static const char* const unaryOps[] = {"str", "eng", "repr", "plus", "minus", "abs", "sqrt", "normalize",
                                         "tointegral", "scaleb", "hash", "float", "int", "format", "format"};
  static const int precs[] = {1, 3, 7, 10, 10, 10, 16, 28, 40};
  for (int i = 0; i < 9000; ++i) {
    int prec = r.pick(precs);
    int64_t emax = 999999, emin = -999999;
    if (r.chance(12)) {
      emax = r.range(2, 40);
      emin = -r.range(2, 40);
    }
    int clamp = r.chance(10) ? 1 : 0;
    std::string rounding = r.chance(40) ? "HalfEven" : r.pick(kRoundings);
    std::string ctx = std::to_string(prec) + "," + std::to_string(emax) + "," + std::to_string(emin) + "," +
                      std::to_string(clamp) + "," + rounding + "," + (r.chance(90) ? "1" : "0");
    Case c{ctx, "", {}};
    int64_t kind = r.range(1, 100);
    if (kind <= 6) {
      c.op = "parse";
      std::string t = numberText(r, emax);
      if (r.chance(30)) t.insert(static_cast<size_t>(r.range(0, static_cast<int64_t>(t.size()))), r.chance(50) ? "_" : (r.chance(50) ? " " : "x"));
      c.args = {"s:" + t};
    } else if (kind <= 12) {
      c.op = r.chance(50) ? "fromfloat" : "fromrepr";
      c.args = {"f:" + hexDouble(randomDouble(r))};
    } else if (kind <= 50) {
      c.op = r.pick(binaryOps);
      c.args = {"d:" + numberText(r, emax), "d:" + numberText(r, emax)};
      if (c.op == "quantize") {
        c.args[1] = "d:1E" + std::to_string(r.range(-12, 4));
        if (r.chance(10)) c.args[1] = "d:" + numberText(r, emax);
        if (r.chance(50)) c.args.push_back(std::string("s:") + r.pick(kRoundings));
      }
      if ((c.op == "remnear" || c.op == "mod" || c.op == "floordiv") && r.chance(50)) {
        static const char* const ticks[] = {"0.01", "0.05", "0.25", "0.1", "1", "5", "0.0001", "-0.5"};
        c.args[1] = std::string("d:") + r.pick(ticks);
      }
    } else if (kind <= 60) {
      c.op = "pow";
      std::string base = numberText(r, emax);
      if (r.chance(50)) base = std::to_string(r.range(-20, 20)) + (r.chance(50) ? "" : "." + digitsText(r, static_cast<int>(r.range(1, 3))));
      std::string ex;
      int64_t p = r.range(1, 100);
      if (p <= 40) ex = std::to_string(r.range(-12, 12));
      else if (p <= 80) ex = std::to_string(r.range(-3, 3)) + "." + digitsText(r, static_cast<int>(r.range(1, 4)));
      else ex = numberText(r, emax);
      c.args = {"d:" + base, "d:" + ex};
    } else {
      c.op = r.pick(unaryOps);
      c.args = {"d:" + numberText(r, emax)};
      if (c.op == "scaleb") c.args.push_back("i:" + std::to_string(r.chance(90) ? r.range(-30, 30) : r.range(-3000000, 3000000)));
      if (c.op == "tointegral") c.args.push_back(std::string("s:") + r.pick(kRoundings));
      if (c.op == "format") c.args.push_back("s:" + formatSpec(r));
      if (c.op == "hash" && c.args[0].find("NaN") != std::string::npos) c.args[0] = "d:1.25";
      if (c.op == "int" || c.op == "float") {
        if (c.args[0].find("NaN") != std::string::npos || c.args[0].find("Inf") != std::string::npos) c.args[0] = "d:-7.5";
        Decimal d = Decimal::fromString(c.args[0].substr(2));
        if (std::llabs(d.adjusted()) > 300) c.args[0] = "d:12.5E-3";
      }
    }
    cases.push_back(std::move(c));
  }
  // Wide coefficients at precisions up to 19 digits: products and quotients
  // that need 65 to 128 bits before rounding, integer powers built from such
  // products, and numbers written as plain digits with a point.
  static const int widePrecs[] = {1, 2, 5, 9, 10, 15, 18, 19};
  static const char* const wideOps[] = {"mul", "mul", "div", "pow", "parse"};
  for (int i = 0; i < 2000; ++i) {
    const int prec = r.pick(widePrecs);
    int64_t emax = 999999, emin = -999999;
    if (r.chance(15)) {
      emax = r.range(5, 45);
      emin = -r.range(5, 45);
    }
    const std::string ctx = std::to_string(prec) + "," + std::to_string(emax) + "," + std::to_string(emin) + "," +
                            (r.chance(10) ? "1" : "0") + "," + r.pick(kRoundings) + ",1";
    auto wide = [&]() {
      std::string t = (r.chance(30) ? "-" : "") + digitsText(r, static_cast<int>(r.range(8, 19)));
      if (r.chance(60)) t.insert(t.size() - static_cast<size_t>(r.range(1, 8)), ".");
      if (r.chance(30)) t += "E" + std::to_string(r.range(-30, 30));
      return t;
    };
    Case c{ctx, r.pick(wideOps), {}};
    if (c.op == "pow") {
      c.args = {"d:" + wide(), "d:" + std::to_string(r.range(-6, 24))};
    } else if (c.op == "parse") {
      std::string t = digitsText(r, static_cast<int>(r.range(1, 21)));
      if (r.chance(70)) t.insert(static_cast<size_t>(r.range(0, static_cast<int64_t>(t.size()))), ".");
      if (r.chance(40)) t.insert(0, r.chance(50) ? "-" : "+");
      c.args = {"s:" + t};
    } else {
      c.args = {"d:" + wide(), "d:" + wide()};
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string flagNames(unsigned f) {
  static const std::pair<unsigned, const char*> names[] = {
      {kClamped, "Clamped"},     {kDivisionByZero, "DivisionByZero"}, {kFloatOperation, "FloatOperation"},
      {kInexact, "Inexact"},     {kInvalidOperation, "InvalidOperation"}, {kOverflow, "Overflow"},
      {kRounded, "Rounded"},     {kSubnormal, "Subnormal"},           {kUnderflow, "Underflow"}};
  std::string s;
  for (const auto& [bit, name] : names) {
    if (f & bit) {
      if (!s.empty()) s += ",";
      s += name;
    }
  }
  return s;
}

DecimalContext contextOf(const std::string& spec) {
  std::vector<std::string> f;
  std::stringstream ss(spec);
  for (std::string part; std::getline(ss, part, ',');) f.push_back(part);
  DecimalContext c;
  c.prec = std::stoi(f[0]);
  c.emax = std::stoll(f[1]);
  c.emin = std::stoll(f[2]);
  c.clamp = f[3] == "1";
  c.rounding = roundingNamed(f[4]);
  c.capitals = f[5] == "1";
  return c;
}

double parseHexDouble(const std::string& s) {
  if (s == "inf") return HUGE_VAL;
  if (s == "-inf") return -HUGE_VAL;
  return std::strtod(s.c_str(), nullptr);
}

// Our result line for a case, in the oracle's form.
std::string runOurs(const Case& c) {
  LocalDecimalContext local(contextOf(c.ctx));
  DecimalContext& ctx = decimalContext();
  std::vector<Decimal> d;
  for (const auto& a : c.args)
    if (a.rfind("d:", 0) == 0) d.push_back(Decimal::fromString(a.substr(2)));
  auto text = [&](size_t i) { return c.args[i].substr(2); };
  ctx.flags = 0;
  std::string res;
  try {
    const std::string& op = c.op;
    auto R = [](const Decimal& x) { return "R:" + x.toString(); };
    if (op == "parse") res = R(Decimal::fromString(text(0)));
    else if (op == "fromfloat") res = R(Decimal::fromDouble(parseHexDouble(text(0))));
    else if (op == "fromrepr") res = R(Decimal::fromDoubleRepr(parseHexDouble(text(0))));
    else if (op == "str") res = "S:" + d[0].toString();
    else if (op == "eng") res = "S:" + d[0].toEngString();
    else if (op == "repr") res = "S:" + d[0].repr();
    else if (op == "format") {
      try {
        res = "S:" + d[0].format(text(1));
      } catch (const FormatError&) {
        res = "V";
      }
    } else if (op == "float") {
      double v = d[0].toDouble();
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      res = "I:" + std::to_string(bits);
    } else if (op == "int") {
      auto v = d[0].toInt64();
      res = v ? "I:" + std::to_string(*v) : "S:none";
    } else if (op == "hash") res = "I:" + std::to_string(static_cast<int64_t>(d[0].hash()));
    else if (op == "add") res = R(d[0] + d[1]);
    else if (op == "sub") res = R(d[0] - d[1]);
    else if (op == "mul") res = R(d[0] * d[1]);
    else if (op == "div") res = R(d[0] / d[1]);
    else if (op == "floordiv") res = R(d[0].divideInteger(d[1]));
    else if (op == "mod") res = R(d[0].remainder(d[1]));
    else if (op == "remnear") res = R(d[0].remainderNear(d[1]));
    else if (op == "pow") res = R(d[0].power(d[1]));
    else if (op == "quantize") {
      std::optional<Rounding> rnd;
      if (c.args.size() > 2) rnd = roundingNamed(text(2));
      res = R(d[0].quantize(d[1], rnd));
    } else if (op == "sqrt") res = R(d[0].sqrt());
    else if (op == "tointegral") res = R(d[0].toIntegralValue(roundingNamed(text(1))));
    else if (op == "normalize") res = R(d[0].normalize());
    else if (op == "scaleb") res = R(d[0].scaleb(std::stoll(text(1))));
    else if (op == "plus") res = R(d[0].plus());
    else if (op == "minus") res = R(-d[0]);
    else if (op == "abs") res = R(d[0].abs());
    else if (op == "lt") res = std::string("B:") + (d[0] < d[1] ? "True" : "False");
    else if (op == "eq") res = std::string("B:") + (d[0] == d[1] ? "True" : "False");
    else if (op == "cmptotal") res = "I:" + std::to_string(d[0].compareTotal(d[1]));
    else res = "unknown";
  } catch (const DecimalError& e) {
    res = std::string("E:") + e.what();
  }
  return flagNames(ctx.flags) + "\t" + res;
}

std::vector<std::string> runOracle(const std::vector<Case>& cases) {
  std::vector<std::string> lines;
  lines.reserve(cases.size());
  for (const auto& c : cases) lines.push_back(c.line());
  return korvane::testing::runPythonLines("velk/oracle/decimal_oracle.py", lines);
}

TEST(DecimalOracle, GeneratedCasesMatchPython) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "/usr/bin/python3 is missing";
  const std::vector<Case> cases = generateCases();
  const std::vector<std::string> expected = runOracle(cases);
  ASSERT_EQ(expected.size(), cases.size()) << "the oracle did not answer every case";
  std::map<std::string, int> failuresByOp;
  int failures = 0;
  std::vector<std::string> powerNotes;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string exp = expected[i];
    std::string wide;
    if (cases[i].op == "pow") {
      size_t tab = exp.find('\t', exp.find('\t') + 1);
      if (tab != std::string::npos) {
        wide = exp.substr(tab + 1);
        exp = exp.substr(0, tab);
      }
    }
    const std::string ours = runOurs(cases[i]);
    if (ours == exp) continue;
    if (cases[i].op == "pow" && !wide.empty() && !Decimal::fromString(cases[i].args[1].substr(2)).isInteger()) {
      // A fractional power: the oracle may miss the correct rounding; ours must not.
      LocalDecimalContext local(contextOf(cases[i].ctx));
      decimalContext().traps = 0;
      decimalContext().flags = 0;
      std::string correct = Decimal::fromString(wide).plus().toString();
      if (ours.find("R:" + correct) != std::string::npos) {
        powerNotes.push_back(cases[i].line() + "  python " + exp + "  ours " + ours);
        continue;
      }
    }
    ++failures;
    if (failuresByOp[cases[i].op]++ < 6) {
      ADD_FAILURE() << cases[i].line() << "\n  python: " << exp << "\n  ours:   " << ours;
    }
  }
  for (const auto& n : powerNotes) std::printf("fractional power differs from the oracle, ours correctly rounded: %s\n", n.c_str());
  for (const auto& [op, n] : failuresByOp) std::printf("%s: %d mismatches\n", op.c_str(), n);
  EXPECT_EQ(failures, 0);
}

// The four operations and quantize where their 64-bit shortcuts end: results
// of exactly the precision's digits and one more, exponents at the limits and
// one past them, coefficients about 2^63 and 2^64, x - x under each rounding,
// clamping, and precisions on both sides of 19 digits.
TEST(DecimalOracle, ArithmeticAtTheContextEdges) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "/usr/bin/python3 is missing";
  const char* const contexts[] = {"10,999999,-999999,0,HalfEven,1", "3,5,-5,0,HalfEven,1", "3,5,-5,1,HalfUp,1",
                                  "18,999999,-999999,0,Down,1",     "19,999999,-999999,0,HalfEven,1",
                                  "20,999999,-999999,0,Ceiling,1",  "10,12,-12,0,Floor,1", "1,2,-2,1,Up,1"};
  const char* const numbers[] = {"1",     "-1",   "999",   "-999",  "1000",  "9999999999", "1E+3",
                                 "1E+4",  "5E-5", "1E-7",  "3",     "7",     "0.06",       "100",
                                 "2.675", "-0",   "0E+3",  "0E-9",  "12.5",  "9223372036854775807",
                                 "9223372036854775808",   "18446744073709551615", "99999999999999999999",
                                 "4294967296",            "0.3333333333", "123456789012345678"};
  const char* const ops[] = {"add", "sub", "mul", "div"};
  const char* const quanta[] = {"1E-2", "1E+2", "1", "1E-25"};
  std::vector<Case> cases;
  for (const char* ctx : contexts) {
    for (const char* a : numbers) {
      for (const char* b : numbers)
        for (const char* op : ops) cases.push_back(Case{ctx, op, {std::string("d:") + a, std::string("d:") + b}});
      for (const char* q : quanta) cases.push_back(Case{ctx, "quantize", {std::string("d:") + a, std::string("d:") + q}});
    }
  }
  const std::vector<std::string> expected = runOracle(cases);
  ASSERT_EQ(expected.size(), cases.size()) << "the oracle did not answer every case";
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string ours = runOurs(cases[i]);
    if (ours == expected[i]) continue;
    if (++failures <= 10) ADD_FAILURE() << cases[i].line() << "\n  python: " << expected[i] << "\n  ours:   " << ours;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace velk
