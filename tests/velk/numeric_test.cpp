// Price rounding and price texts: the documented examples as golden rows, and
// generated cases against the same algorithm run in Python's decimal module.
#include "velk/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/python_oracle.h"
#include "decimal_cases.h"

namespace velk {
namespace {

class ServiceContext : public ::testing::Test {
 protected:
  LocalDecimalContext local_{serviceDecimalContext()};
};

using Numeric = ServiceContext;

Decimal D(const char* s) { return Decimal::fromString(s); }

using testkit::errorText;
using testkit::hexDouble;
using testkit::Rng;

// One roundnear call and its text; `flags` are the context's flags after it,
// checked only where a table says so.
struct RoundnearCase {
  const char* increment;
  const char* price;
  std::optional<ROUND> direction;
  int decimals;
  const char* want;
  unsigned flags = 0;
};

TEST_F(Numeric, RoundnearGoldenRows) {
  const RoundnearCase cases[] = {
      {"0.25", "1.10", ROUND::NEAR, 2, "1.00"},
      {"0.25", "1.20", ROUND::NEAR, 2, "1.25"},
      {"0.25", "1.10", ROUND::UP, 2, "1.25"},
      {"0.25", "1.20", ROUND::DOWN, 2, "1.00"},
      {"0.25", "1.125", ROUND::NEAR, 2, "1.00"},
      {"0.25", "1.375", ROUND::NEAR, 2, "1.50"},
      {"0.05", "1.025", ROUND::NEAR, 2, "1.00"},
      {"0.05", "1.075", ROUND::NEAR, 2, "1.10"},
      {"0.05", "-1.03", ROUND::NEAR, 2, "-1.05"},
      {"0.05", "-1.03", ROUND::UP, 2, "-1.00"},
      {"0.05", "-1.03", ROUND::DOWN, 2, "-1.05"},
      {"0.05", "0.03", ROUND::DOWN, 2, "0.00"},
      {"0.05", "-0.03", ROUND::UP, 2, "0.00"},
      {"0.25", "1.5", ROUND::NEAR, 2, "1.5"},
      {"0.25", "1.5", ROUND::UP, 2, "1.5"},
      {"0.05", "100", ROUND::DOWN, 2, "100"},
      {"0.0001", "1.23456789", ROUND::NEAR, 2, "1.23"},
      {"0.0001", "1.23456789", ROUND::NEAR, 4, "1.2346"},
      {"5", "4127.3", ROUND::NEAR, 0, "4125"},
      {"0.25", "1.20", std::nullopt, 2, "1.25"},
      {"0.25", "1.10", static_cast<ROUND>(7), 2, "1.00"},
      {"0.01", "12345678.901", ROUND::NEAR, 2, "12345678.90"},
      {"0.01", "12345678.901", ROUND::UP, 2, "12345678.91"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundnear(D(c.increment), D(c.price), c.direction, c.decimals).toString(), c.want)
        << c.price << " at " << c.increment;
  }
}

// The context's flags after roundnear are those of its steps in Python's
// decimal: an inexact intermediate sum leaves Inexact even when the final
// quantize drops only zeros.
TEST_F(Numeric, RoundnearFlagsFollowEveryStep) {
  const RoundnearCase cases[] = {
      {"0.25", "-9.974059763", ROUND::NEAR, 2, "-10.00", kInexact | kRounded},
      {"0.01", "1234.5610000000001", ROUND::NEAR, 2, "1234.56", kInexact | kRounded},
      {"0.25", "1.10", ROUND::NEAR, 2, "1.00", kRounded},
      {"0.05", "1.075", ROUND::NEAR, 2, "1.10", kRounded},
      {"0.0001", "1.23456789", ROUND::NEAR, 4, "1.2346", kRounded},
      {"0.01", "12.34", ROUND::NEAR, 2, "12.34", 0},
  };
  for (const auto& c : cases) {
    decimalContext().flags = 0;
    EXPECT_EQ(roundnear(D(c.increment), D(c.price), c.direction, c.decimals).toString(), c.want) << c.price;
    EXPECT_EQ(decimalContext().flags, c.flags) << c.price << " at " << c.increment;
  }
}

TEST_F(Numeric, RoundnearConvertsFloatsThroughTheirText) {
  EXPECT_EQ(roundnear(0.25, 1.1).toString(), "1.00");
  EXPECT_EQ(roundnear(0.1, 1200.0).toString(), "1200.0");  // a multiple keeps 1200.0's digits
  EXPECT_EQ(roundnear5(1.03, ROUND::UP).toString(), "1.05");
  EXPECT_EQ(roundnear10(1.04, ROUND::NEAR).toString(), "1.00");
  EXPECT_EQ(roundnear("0.25", "1.20").toString(), "1.25");
  EXPECT_EQ(roundnear(5, 4127, ROUND::NEAR, 0).toString(), "4125");
}

TEST_F(Numeric, RoundnearFailures) {
  const std::string invalid = "[<class 'decimal.InvalidOperation'>]";
  EXPECT_EQ(errorText([] { roundnear(D("0.01"), D("123456789.12")); }), "[<class 'decimal.DivisionImpossible'>]");
  EXPECT_EQ(errorText([] { roundnear(D("1"), D("123456789.5")); }), invalid);  // quantize beyond 10 digits
  EXPECT_EQ(errorText([] { roundnear(D("0"), D("1.5")); }), invalid);
  EXPECT_EQ(errorText([] { roundnear(D("0.25"), Decimal::infinity()); }), invalid);
  EXPECT_EQ(errorText([] { roundnear(D("0.25"), "abc"); }), "[<class 'decimal.ConversionSyntax'>]");
  EXPECT_EQ(errorText([] { roundnear(D("0.25"), Decimal::nan()); }), invalid);  // NEAR tests the sign
  EXPECT_TRUE(roundnear(D("0.25"), Decimal::nan(), ROUND::UP).isNaN());
  EXPECT_TRUE(roundnear(D("0.25"), Decimal::nan(), ROUND::DOWN).isNaN());
}

TEST_F(Numeric, FmtPriceGoldenRows) {
  struct Case {
    double x;
    int decimals;
    const char* want;
  };
  const Case cases[] = {
      {0, 4, "0.00"},          {1.5, 4, "1.50"},        {1200, 4, "1,200.00"},       {1234567.5, 4, "1,234,567.50"},
      {1.125, 4, "1.125"},     {1234.56789, 4, "1,234.5679"}, {0.123456, 4, "0.1235"}, {0.001234, 4, "0.0012"},
      {3.14159265, 4, "3.1416"}, {2.0000001, 4, "2"},     {0.00001, 4, "1e-05"},       {1234.56789, 2, "1,234.57"},
      {3.14159265, 2, "3.14"}, {3.14159265, 6, "3.141593"}, {-1234.56789, 4, "-1,234.5679"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtPrice(c.x, c.decimals), c.want) << c.x;
  EXPECT_EQ(fmtPrice(std::nan("")), "nan");
  EXPECT_EQ(fmtPrice(Decimal::nan()), "NaN");
  EXPECT_EQ(fmtPrice(1200), "1,200.00");
  EXPECT_EQ(fmtPrice(D("1234.56789")), "1,234.5679");
  EXPECT_EQ(fmtPrice(D("0.00001")), "0.00001");  // Decimal general notation stays fixed here
}

TEST_F(Numeric, FmtPricePadGoldenRows) {
  struct Case {
    std::optional<double> n;
    int padding;
    int decimals;
    const char* want;
  };
  const Case cases[] = {
      {0.0, 10, 4, "          "},   {std::nullopt, 10, 4, "          "}, {0.003, 10, 4, "      0.00"},
      {-0.004, 10, 4, "     -0.00"}, {120.0, 10, 4, "    120.00"},      {1234.5, 10, 4, "  1,234.50"},
      {1.23456789, 10, 4, "    1.2346"}, {99.99999, 10, 4, "    100.00"}, {0.005, 10, 4, "     0.005"},
      {std::nan(""), 10, 4, "       NaN"}, {1.23456789, 10, 2, "      1.23"}, {12345.6789, 10, 4, "12,345.6789"},
      {0.0, 0, 4, " "},             {0.0, -3, 4, " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmtPricePad(c.n, c.padding, c.decimals), c.want) << (c.n ? std::to_string(*c.n) : "none");
  }
  EXPECT_EQ(fmtPricePad(120), "    120.00");
  EXPECT_EQ(fmtPricePad(0), "          ");
  // A Decimal is rounded in decimal arithmetic, which keeps the four places.
  EXPECT_EQ(fmtPricePad(D("1234.5")), "1,234.5000");
  EXPECT_EQ(fmtPricePad(D("0.003")), "      0.00");
}

// ---------------------------------------------------------------------------
// Generated cases against the Python form of the same algorithm

double randomPrice(Rng& r) {
  double scale = std::pow(10.0, static_cast<double>(r.range(0, 6)));
  double v = static_cast<double>(r.range(-100000000, 100000000)) / scale;
  if (r.range(0, 9) == 0) v = static_cast<double>(r.range(-999, 999)) / 1000.0 / std::pow(10.0, static_cast<double>(r.range(0, 6)));
  // float noise as sums leave it: 1234.5610000000001
  if (r.range(0, 3) == 0) v += 0.013 * static_cast<double>(r.range(1, 6));
  return v;
}

TEST_F(Numeric, GeneratedCasesMatchPython) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "/usr/bin/python3 is missing";
  Rng r{777};
  static const char* const ticks[] = {"0.01", "0.05", "0.25", "0.1", "1", "5", "0.0001", "0.005", "0.5"};
  static const char* const dirs[] = {"NEAR", "UP", "DOWN", "NONE"};
  std::vector<std::string> lines;
  for (int i = 0; i < 6000; ++i) {
    double price = randomPrice(r);
    int decimals = static_cast<int>(r.range(0, 6));
    switch (r.range(0, 3)) {
      case 0:
      case 1:
        lines.push_back(std::string("roundnear\t") + ticks[r.range(0, 8)] + "\t" + hexDouble(price) + "\t" +
                        dirs[r.range(0, 3)] + "\t" + std::to_string(r.range(0, 4)));
        break;
      case 2: lines.push_back("fmtPrice\t" + hexDouble(price) + "\t" + std::to_string(decimals)); break;
      default:
        lines.push_back("fmtPricePad\t" + hexDouble(price) + "\t" + std::to_string(r.range(-1, 14)) + "\t" +
                        std::to_string(decimals));
    }
  }
  const std::vector<std::string> expected =
      korvane::testing::runPythonLines("velk/oracle/decimal_price_oracle.py", lines);
  ASSERT_EQ(expected.size(), lines.size());

  int failures = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream ls(lines[i]);
    for (std::string part; std::getline(ls, part, '\t');) f.push_back(part);
    std::string ours;
    try {
      if (f[0] == "roundnear") {
        std::optional<ROUND> dir;
        if (f[3] == "NEAR") dir = ROUND::NEAR;
        if (f[3] == "UP") dir = ROUND::UP;
        if (f[3] == "DOWN") dir = ROUND::DOWN;
        ours = "R:" + roundnear(D(f[1].c_str()), std::strtod(f[2].c_str(), nullptr), dir, std::stoi(f[4])).toString();
      } else if (f[0] == "fmtPrice") {
        ours = "S:" + fmtPrice(std::strtod(f[1].c_str(), nullptr), std::stoi(f[2]));
      } else {
        ours = "S:" + fmtPricePad(std::strtod(f[1].c_str(), nullptr), std::stoi(f[2]), std::stoi(f[3]));
      }
    } catch (const DecimalError& e) {
      ours = std::string("E:") + e.what();
    }
    if (ours != expected[i] && ++failures <= 20) {
      ADD_FAILURE() << lines[i] << "\n  python: " << expected[i] << "\n  ours:   " << ours;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace velk
