#include "velk/glob.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace {

using velk::Glob;
using velk::globMatch;

struct Case {
  std::string pattern;
  std::string name;
  bool want;
  bool fold = false;
};

TEST(Glob, Table) {
  const Case cases[] = {
      {"AAPL", "AAPL", true},
      {"AAPL", "AAPL240119C00150000", false},
      {"AAPL*", "AAPL", true},
      {"*C0015*", "AAPL240119C00150000", true},
      {"aapl", "AAPL", false},
      {"aapl", "AAPL", true, true},
      {"AAPL*", "aapl240119", true, true},
      {"[a-c]X", "Bx", true, true},
      {"ESZ?", "ESZ4", true},
      {"ESZ?", "ESZ44", false},
      {"ESZ?", "ESZ", false},
      {"ES[HZ]4", "ESZ4", true},
      {"ES[!HZ]4", "ESZ4", false},
      {"ES[!HZ]4", "ESM4", true},
      {"ES[A-J]4", "ESH4", true},
      {"[", "[", true},
      {"[a", "[a", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[]a]", "a", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[z-a]", "z", false},   // a reversed range holds nothing
      {"[!z-a]", "q", true},   // so its negation holds everything
      {"[a--]", "-", false},   // 'a' above '-': empty
      {"[!-]", "-", false},
      {"[\\]", "\\", true},    // no escape character
      {"\\*", "\\x", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"**a**", "a", true},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxbxxcx", false},
      {"a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"/MES*", "/MESZ5", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(globMatch(c.pattern, c.name, c.fold), c.want) << c.pattern << " " << c.name << " fold=" << c.fold;
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// Pattern and name go over as hex bytes read as latin-1, so one byte is one
// character on both sides; folding lowers ASCII letters only (bytes.lower).
constexpr const char* kOracle = R"(import sys, fnmatch
def b(h):
    return b'' if h == '-' else bytes.fromhex(h)
for line in sys.stdin:
    p, n, f = line.split()
    p, n = b(p), b(n)
    if f == '1':
        p, n = p.lower(), n.lower()
    print(1 if fnmatch.fnmatchcase(n.decode('latin-1'), p.decode('latin-1')) else 0)
)";

TEST(Glob, AgreesWithPythonFnmatchcase) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "no python3";
  std::mt19937 rng(19);
  const std::string patternChars = "ab*?[]!-^\\Az\xe9";
  const std::string nameChars = "abAz-]![^\\\xe9";
  auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  std::vector<Case> cases;
  for (int i = 0; i < 4000; ++i) {
    std::string p, n;
    const int pl = static_cast<int>(rng() % 9), nl = static_cast<int>(rng() % 9);
    for (int k = 0; k < pl; ++k) p += pick(patternChars);
    if (i % 2) {
      // A name built from the pattern, so that matches are common too.
      for (char c : p) {
        if (c == '*')
          for (int r = static_cast<int>(rng() % 3); r > 0; --r) n += pick(nameChars);
        else if (c == '?' || c == '[' || c == ']')
          n += pick(nameChars);
        else
          n += c;
      }
    } else {
      for (int k = 0; k < nl; ++k) n += pick(nameChars);
    }
    cases.push_back({p, n, false, i % 5 == 0});
  }
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(hex(c.pattern) + " " + hex(c.name) + (c.fold ? " 1" : " 0"));
  const auto answers = korvane::testing::runPythonSource(kOracle, lines);
  ASSERT_EQ(answers.size(), cases.size());
  int matched = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool want = answers[i] == "1";
    matched += want;
    EXPECT_EQ(globMatch(cases[i].pattern, cases[i].name, cases[i].fold), want)
        << "pattern " << hex(cases[i].pattern) << " name " << hex(cases[i].name) << " fold " << cases[i].fold;
  }
  EXPECT_GT(matched, 400);  // the table exercises both answers
}

// Many stars used to be retried at every position, exponential in the stars.
TEST(Glob, ManyStarsInBoundedWork) {
  std::string pattern;
  for (int i = 0; i < 300; ++i) pattern += "a*";
  pattern += "b";
  const std::string name(5000, 'a');
  std::size_t steps = 0;
  EXPECT_FALSE(Glob(pattern).matches(name, &steps));
  EXPECT_LE(steps, (pattern.size() + 1) * (name.size() + 1));
  EXPECT_TRUE(Glob(pattern).matches(name + "b", &steps));
  EXPECT_LE(steps, (pattern.size() + 1) * (name.size() + 2));
}

TEST(Glob, CompiledOnceMatchesMany) {
  const Glob g("MES*");
  EXPECT_TRUE(g.matches("MESZ5"));
  EXPECT_TRUE(g.matches("MESH6"));
  EXPECT_FALSE(g.matches("ESZ5"));
}

}  // namespace
