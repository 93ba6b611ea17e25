#include "velk/pyfloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "velk/dispatch.h"
#include "velk/pytext.h"

namespace {

using korvane::testing::jsonString;
using korvane::testing::runPythonSource;

// The oracle: Python's own float() of each JSON-quoted text.
const char* const kFloatOracle = R"(import json, sys
for line in sys.stdin:
    text = json.loads(line)
    try:
        print(repr(float(text)))
    except ValueError as e:
        print('ValueError: ' + str(e))
)";

std::string ours(const std::string& text) {
  try {
    return velk::floatRepr(velk::pyFloat(text));
  } catch (const velk::ValueError& e) {
    return std::string("ValueError: ") + e.what();
  }
}

void expectLikePython(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const auto& t : texts) lines.push_back(jsonString(t));
  const std::vector<std::string> want = runPythonSource(kFloatOracle, lines);
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ours(texts[i]), want[i]) << "text " << jsonString(texts[i]);
}

TEST(PyFloat, ChosenTextsReadAsPythonReadsThem) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  expectLikePython({
      "100", " 100 ", "\t-3.5\n", "+1e5", "1.", ".5", "0.000", "-0", "1E-3", "1e+03", "1_000", "1_000.000_1",
      "1e1_0", "inf", "-Infinity", "nan", "-NaN", "INF",
      // Beyond the double range, and at its edges.
      "1e400", "-1e400", "1e-400", "4.9e-324", "2e-324", "1.7976931348623157e308", "1.8e308",
      "1" + std::string(400, '0'), "0." + std::string(400, '0') + "1",
      // Not numbers.
      "", " ", "0x10", "0X1p3", "1_", "_1", "1__0", "1_.0", "1._0", "1e", "1e_1", "1_e1", ".", "e5", "- 1",
      "1 2", "++1", "nan(1)", "infinit", "1,000", "1\x1c", "\x1f" "2\x0b", "'quoted'",
  });
}

// Random texts over the characters that matter, against Python.
TEST(PyFloat, RandomTextsReadAsPythonReadsThem) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937 rng(20261219);
  const std::string alphabet = "0123456789__..eE+-  xinfaNIty";
  std::vector<std::string> texts;
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    size_t len = 1 + rng() % 9;
    for (size_t i = 0; i < len; ++i) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  expectLikePython(texts);
}

TEST(PyFloat, ReadWithoutThrowing) {
  EXPECT_EQ(velk::readPyFloat("2.5"), 2.5);
  EXPECT_FALSE(velk::readPyFloat("0x10"));
  EXPECT_FALSE(velk::readPyFloat(""));
  EXPECT_TRUE(std::isnan(*velk::readPyFloat(" nan ")));
  EXPECT_TRUE(std::signbit(*velk::readPyFloat("-0.0")));
}

}  // namespace
