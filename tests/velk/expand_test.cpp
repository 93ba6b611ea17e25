#include "velk/expand.h"
#include "velk/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velk::expand_string_curly_braces;
using velk::expand_string_numeric;
using velk::ExpandError;
using Texts = std::vector<std::string>;

struct Case {
  std::string in;
  Texts out;
};

TEST(Expand, WorkedExamples) {
  const Case cases[] = {
      {"AAPL", {"AAPL"}},
      {"", {""}},
      {"{AAPL,MSFT}", {"AAPL", "MSFT"}},
      {"x{1..3}", {"x1", "x2", "x3"}},
      {"{3..1}", {"3", "2", "1"}},
      {"{1..-2}", {"1", "0", "-1", "-2"}},
      {"{08..10}", {"8", "9", "10"}},
      {"{a,b}{1,2}", {"a1", "a2", "b1", "b2"}},
      {"{1..2,x}", {"1", "2", "x"}},
      {"{a,}b", {"ab", "b"}},
      {"{}x", {"x"}},
      {"{a,a}", {"a", "a"}},
      {"a{b", {"a{b"}},
      {"x{a,{b,c}}", {"x{a,b}", "x{a,c}"}},
      {"1..3", {"1..3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_string_curly_braces(c.in), c.out) << c.in;
}

TEST(Expand, EdgeCases) {
  const Case cases[] = {
      {"a,b..c", {"a,b..c"}},                       // no braces: itself, dots and commas included
      {"{5..5}", {"5"}},                            // equal ends
      {"{-2..-4}", {"-2", "-3", "-4"}},             // negative descending
      {"{ 1 .. 2 }", {"1", "2"}},                   // blanks around the numbers
      {"{+1..2}", {"1", "2"}},                      // a plus sign is read, never written
      {"{-0..0}", {"0"}},
      {"{ a , b }", {" a ", " b "}},                // alternatives verbatim
      {"}{a,b}{", {"}a{", "}b{"}},                  // stray braces stay
      {"{x}{}{y}", {"xy"}},
      {"{a,b}-{1..2}-{p,q}", {"a-1-p", "a-1-q", "a-2-p", "a-2-q", "b-1-p", "b-1-q", "b-2-p", "b-2-q"}},
      {"{{a,b}}", {"{a}", "{b}"}},
      {"{9223372036854775806..9223372036854775807}", {"9223372036854775806", "9223372036854775807"}},
      {"{-9223372036854775808..-9223372036854775807}", {"-9223372036854775808", "-9223372036854775807"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_string_curly_braces(c.in), c.out) << c.in;
}

TEST(Expand, MalformedRangesFailTheWholeText) {
  const char* bad[] = {"{a..c}", "{1..}", "{..1}", "{1..2..3}", "{1...3}", "{1..10..2}", "ok{1,2}{x..3}",
                       "{1 2..3}", "{1_0..3}", "{0x1..3}"};
  for (const char* s : bad) EXPECT_THROW(expand_string_curly_braces(s), ExpandError) << s;
  // A long malformed range is quoted by its start only.
  const std::string longEnd = "{1..2.." + std::string(100'000, '7') + "}";
  const std::string longWord = "{1.." + std::string(100'000, 'x') + "}";
  for (const std::string& s : {longEnd, longWord}) {
    try {
      expand_string_curly_braces(s);
      ADD_FAILURE() << s.substr(0, 80);
    } catch (const ExpandError& e) {
      EXPECT_LT(std::string(e.what()).size(), 300u) << std::string(e.what()).substr(0, 300);
    }
  }
}

TEST(Expand, RefusesHugeResultsBeforeBuilding) {
  // The limit itself passes; one more text, a product over it, or a range
  // beyond 64 bits fails with a clear message.
  EXPECT_EQ(expand_string_curly_braces("{1..10000}").size(), 10000u);
  EXPECT_EQ(expand_string_curly_braces("{1..100}{1..100}").size(), 10000u);
  // A group of 10,001 alternatives (a refusal quotes only its start, as it
  // does for any text).
  std::string manyWords = "{";
  for (int i = 0; i <= 10'000; ++i) manyWords += (i ? ",w" : "w") + std::to_string(i);
  manyWords += "}";
  const std::string huge[] = {"{1..10001}", "{1..100}{0..100}", "{0..9223372036854775807}",
                              "{-9223372036854775808..9223372036854775807}", "{1..9999,a,b}",
                              "{1..100}{1..100}{1..100}{1..100}{1..100}{1..100}{1..100}{1..100}{1..100}{1..100}",
                              manyWords};
  for (const std::string& s : huge) {
    try {
      expand_string_curly_braces(s);
      ADD_FAILURE() << s.substr(0, 80);
    } catch (const ExpandError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("more than the limit of 10000"), std::string::npos) << what.substr(0, 200);
      EXPECT_NE(what.find("expansion of '" + s.substr(0, 80)), std::string::npos) << what.substr(0, 200);
      EXPECT_LT(what.size(), 200u) << s.substr(0, 80);
    }
  }
  const char* wide[] = {"{1..9223372036854775808}", "{-9223372036854775809..0}", "{1..99999999999999999999999}"};
  for (const char* s : wide) {
    try {
      expand_string_curly_braces(s);
      ADD_FAILURE() << s;
    } catch (const ExpandError& e) {
      EXPECT_NE(std::string(e.what()).find("does not fit 64 bits"), std::string::npos) << e.what();
    }
  }
}

TEST(Expand, RefusesResultsOfTooManyCharacters) {
  // A few thousand copies of a long literal would be hundreds of MB: refused
  // by their size before anything is built. The same literal alone, or with
  // a group of one choice, is not multiplied and passes.
  const std::string longText(100'000, 'x');
  const std::string refused[] = {longText + "{1..5000}", "{1..50}" + longText, "{" + longText + ",y}{1..100}"};
  for (const std::string& s : refused) {
    try {
      expand_string_curly_braces(s);
      ADD_FAILURE() << s.size();
    } catch (const ExpandError& e) {
      EXPECT_NE(std::string(e.what()).find("characters, more than the limit of"), std::string::npos) << e.what();
    }
  }
  // The quoted start of the text is cut where a character starts.
  std::string accented(79, 'a');
  for (int i = 0; i < 50'000; ++i) accented += "\xC3\xA9";
  try {
    expand_string_curly_braces(accented + "{1..100}");
    ADD_FAILURE() << "no error";
  } catch (const ExpandError& e) {
    EXPECT_TRUE(velk::utf8Valid(e.what())) << e.what();
    EXPECT_NE(std::string(e.what()).find("expansion of '" + std::string(79, 'a') + "...'"), std::string::npos);
  }
  EXPECT_EQ(expand_string_curly_braces(longText), Texts{longText});
  EXPECT_EQ(expand_string_curly_braces(longText + "{y}"), Texts{longText + "y"});
  EXPECT_EQ(expand_string_curly_braces("{a,b}" + std::string(1000, 'x')).size(), 2u);
}

TEST(Expand, ManyGroupsOfOneChoiceJoinTheirNeighbours) {
  // Thousands of empty or one-word groups around a wide range: every text
  // holds all of them in order.
  std::string s = "{1..3}";
  std::string tail;
  for (int i = 0; i < 20'000; ++i) {
    s += i % 2 ? "{}" : "{q}";
    tail += i % 2 ? "" : "q";
  }
  s += "{a,b}z";
  const Texts out = expand_string_curly_braces(s);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], "1" + tail + "az");
  EXPECT_EQ(out[5], "3" + tail + "bz");
}

TEST(Expand, NumericAlternative) {
  EXPECT_EQ(expand_string_numeric("AAPL"), Texts{"AAPL"});
  EXPECT_EQ(expand_string_numeric(""), Texts{""});
  EXPECT_EQ(expand_string_numeric("2..0"), (Texts{"2", "1", "0"}));
  EXPECT_THROW(expand_string_numeric("1..x"), ExpandError);
  EXPECT_THROW(expand_string_numeric("0..10000"), ExpandError);
}

}  // namespace
