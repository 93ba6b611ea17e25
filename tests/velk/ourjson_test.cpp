#include "velk/ourjson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace {

using velk::Value;
using velk::ourjson::dumps;
using velk::ourjson::JSONDecodeError;
using velk::ourjson::loads;

TEST(OurJson, ReadsEveryKind) {
  struct Case {
    const char* text;
    const char* repr;
    Value::Kind kind;
  } cases[] = {
      {"null", "None", Value::Kind::None},
      {" true ", "True", Value::Kind::Bool},
      {"false", "False", Value::Kind::Bool},
      {"-12", "-12", Value::Kind::Int},
      {"9223372036854775807", "9223372036854775807", Value::Kind::Int},
      {"-9223372036854775808", "-9223372036854775808", Value::Kind::Int},
      // Beyond 64 bits an integer stays exact.
      {"9223372036854775808", "Decimal('9223372036854775808')", Value::Kind::Decimal},
      {"18446744073709551616", "Decimal('18446744073709551616')", Value::Kind::Decimal},
      {"-123456789012345678901234567890", "Decimal('-123456789012345678901234567890')", Value::Kind::Decimal},
      {"1.5", "1.5", Value::Kind::Float},
      {"-0.0", "-0.0", Value::Kind::Float},
      {"1e2", "100.0", Value::Kind::Float},
      {"0.1", "0.1", Value::Kind::Float},
      {"1.7976931348623157e308", "1.7976931348623157e+308", Value::Kind::Float},
      {"5e-324", "5e-324", Value::Kind::Float},
      {"1e-400", "0.0", Value::Kind::Float},
      {"\"a\\\"b\\\\c\\/\\n\\t\\u0000\"", "'a\"b\\\\c/\\n\\t\\x00'", Value::Kind::Text},
      {"\"\\u00e9\\u20ac\"", "'é€'", Value::Kind::Text},
      {"\"\\ud83d\\ude00\"", "'😀'", Value::Kind::Text},
      {"\"é😀\"", "'é😀'", Value::Kind::Text},
      {"[1, [2, {}], []]", "[1, [2, {}], []]", Value::Kind::List},
      {"{\"b\": 1, \"a\": [null]}", "{'b': 1, 'a': [None]}", Value::Kind::Map},
      {"{\"k\": 1, \"j\": 2, \"k\": 3}", "{'k': 3, 'j': 2}", Value::Kind::Map},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = loads(c.text);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.repr(), c.repr);
  }
}

TEST(OurJson, RefusesInvalidText) {
  const char* bad[] = {
      "", "   ", "nul", "[1,]", "{\"a\":1,}", "{'a': 1}", "[1 2]", "1 2", "{\"a\"}", "\"open", "[", "01",
      "1.", ".5", "+1", "NaN", "Infinity", "-Infinity", "/* c */ 1", "\"\\x41\"", "\"\\ud800\"",
      "\"\\udc00 x\"", "\"tab\there\"", "\"\xff\"", "\"\xc3\"", "1e400", "-1e400", "[1]x",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(loads(text), JSONDecodeError);
  }
  try {
    loads("{\"a\": 1,\n \"b\": ]}");
    FAIL();
  } catch (const JSONDecodeError& e) {
    EXPECT_EQ(e.pos, 15u);
    EXPECT_NE(std::string(e.what()).find("line 2 column 7 (char 15)"), std::string::npos) << e.what();
  }
}

TEST(OurJson, IntegersOfMoreThanPythonsDigitLimitAreRefused) {
  // 4,300 digits read exactly, signed or not; one more is refused, as
  // Python's json refuses it, and the error names the length.
  const std::string atLimit = "7" + std::string(4299, '0');
  EXPECT_EQ(loads(atLimit).asDecimal().toString(), atLimit);
  EXPECT_EQ(loads("[-" + atLimit + "]").asList().at(0).asDecimal().toString(), "-" + atLimit);
  for (const std::string& text : {atLimit + "0", "{\"a\": -" + atLimit + "1}", std::string(60'000, '9')}) {
    try {
      loads(text);
      ADD_FAILURE() << text.size();
    } catch (const JSONDecodeError& e) {
      EXPECT_NE(std::string(e.what()).find("digits, more than the limit of 4300"), std::string::npos) << e.what();
    }
  }
  // A long fraction or exponent is no integer: it reads as a float.
  EXPECT_EQ(loads("1." + std::string(5000, '5')).asFloat(), 1.5555555555555556);
}

TEST(OurJson, NestingLimit) {
  std::string ok(1024, '['), deep(1025, '[');
  ok += std::string(1024, ']');
  deep += std::string(1025, ']');
  EXPECT_EQ(loads(ok).kind(), Value::Kind::List);
  EXPECT_THROW(loads(deep), JSONDecodeError);
}

TEST(OurJson, RoundTrips) {
  const char* docs[] = {
      "null",
      "[true,false,0,-1,9223372036854775807,18446744073709551615]",
      "{\"price\":1.5,\"tiny\":2.5e-7,\"big\":1e16,\"neg\":-0.0,\"x\":123.456}",
      "{\"name\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\",\"esc\":\"a\\\"b\\\\\\n\\u0001\"}",
      "{\"AAPL\":{\"30\":{\"lb\":{\"vwap\":[1,2.25,null]}}}}",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(dumps(loads(doc)), doc);
  }
  velk::Map m;
  m.set("a", Value(velk::List{Value(1), Value(0.1), Value("\xe2\x82\xac")}));
  m.set("b", Value());
  Value v(std::move(m));
  EXPECT_EQ(loads(dumps(v)), v);
  EXPECT_EQ(dumps(v), velk::toJson(v));
}

// Floats read as the standard library reads them: correctly rounded.
TEST(OurJson, FloatsMatchPython) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937_64 rng(20261219);
  std::vector<std::string> docs = {"0.30000000000000004", "2.2250738585072011e-308", "4.9406564584124654e-324",
                                   "9007199254740993.0", "1.00000000000000011102230246251565404236316680908203125",
                                   "123456789012345678901234567890.5e-10"};
  for (int i = 0; i < 400; ++i) {
    std::string digits = std::to_string(rng() % 100000000000000000ULL);
    int point = static_cast<int>(rng() % digits.size());
    std::string text = (rng() % 2 ? "-" : "") + digits.substr(0, point + 1) + "." + digits.substr(point + 1) + "0";
    // Exponents down into the subnormal range, up to below the float limit.
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 620) - 340);
    docs.push_back(text);
  }
  std::vector<std::string> wanted = korvane::testing::runPython("velk/oracle/ourjson_oracle.py", docs);
  ASSERT_EQ(wanted.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(loads(docs[i]).repr(), wanted[i]) << docs[i];
}

}  // namespace
