#include "velk/value.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <date/date.h>
#include <cstring>
#include <random>

#include "velk/pytext.h"
#include "velk/pytext_oracle.h"

namespace velk {
namespace {

Decimal dec(const char* s) { return Decimal::fromString(s); }

TEST(Value, KindsAndTypedAccess) {
  EXPECT_EQ(Value().kind(), Value::Kind::None);
  EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
  EXPECT_EQ(Value(7).kind(), Value::Kind::Int);
  EXPECT_EQ(Value(size_t{7}).kind(), Value::Kind::Int);
  EXPECT_EQ(Value(1.5).kind(), Value::Kind::Float);
  EXPECT_EQ(Value(dec("1.5")).kind(), Value::Kind::Decimal);
  EXPECT_EQ(Value("x").kind(), Value::Kind::Text);
  EXPECT_EQ(Value(List{}).kind(), Value::Kind::List);
  EXPECT_EQ(Value(Tuple{}).kind(), Value::Kind::Tuple);
  EXPECT_EQ(Value(Map{}).kind(), Value::Kind::Map);
  EXPECT_EQ(Value(Set{}).kind(), Value::Kind::Set);
  EXPECT_EQ(Value(7).asFloat(), 7.0);
  EXPECT_EQ(Value(true).asInt(), 1);
  EXPECT_THROW(Value("7").asInt(), ValueTypeError);
  EXPECT_THROW(Value(1.5).asInt(), ValueTypeError);
  EXPECT_THROW(Value(uint64_t{1} << 63), std::overflow_error);
  try {
    Value(List{}).asText();
  } catch (const ValueTypeError& e) {
    EXPECT_EQ(e.pyType, "TypeError");
    EXPECT_STREQ(e.what(), "expected str, got list");
  }
}

TEST(Value, Truthiness) {
  struct Case {
    Value v;
    bool truthy;
  } cases[] = {
      {Value(), false}, {false, false}, {0, false}, {0.0, false}, {-0.0, false}, {dec("0.00"), false},
      {Value(""), false}, {List{}, false}, {Tuple{}, false}, {Map{}, false}, {Set{}, false},
      {true, true}, {-1, true}, {std::nan(""), true}, {dec("0.01"), true}, {Value(" "), true},
      {List{Value()}, true}, {Map{{"k", 0}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.truthy(), c.truthy) << c.v.repr();
}

TEST(Value, NumericEqualityAndHashClasses) {
  // Each row holds values Python calls equal; they must hash alike.
  std::vector<std::vector<Value>> classes = {
      {1, 1.0, true, dec("1"), dec("1.0"), dec("1.000")},
      {0, 0.0, -0.0, false, dec("0"), dec("-0.00")},
      {-7, -7.0, dec("-7"), dec("-7.0")},
      {0.5, dec("0.5"), dec("0.50")},
      {0.1, Decimal::fromDouble(0.1)},
      {int64_t{1} << 60, static_cast<double>(int64_t{1} << 60), dec("1152921504606846976")},
      {INFINITY, Decimal::infinity()},
      {Value("a")},
      {Tuple{{1, "x"}}, Tuple{{1.0, "x"}}},
  };
  for (size_t i = 0; i < classes.size(); ++i) {
    for (const Value& a : classes[i]) {
      for (const Value& b : classes[i]) {
        EXPECT_TRUE(a == b) << a.repr() << " == " << b.repr();
        EXPECT_EQ(a.hash(), b.hash()) << a.repr() << " vs " << b.repr();
      }
      for (size_t j = 0; j < classes.size(); ++j) {
        if (j == i) continue;
        for (const Value& b : classes[j]) EXPECT_FALSE(a == b) << a.repr() << " == " << b.repr();
      }
    }
  }
  EXPECT_FALSE(Value(0.1) == Value(dec("0.1")));  // the binary 0.1 is not 1/10
  EXPECT_FALSE(Value(std::nan("")) == Value(std::nan("")));
  EXPECT_FALSE(Value(List{1}) == Value(Tuple{{1}}));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value(9007199254740993) == Value(9007199254740992.0));  // 2^53 + 1 vs 2^53
  EXPECT_THROW(Value(List{}).hash(), ValueTypeError);
  EXPECT_THROW(Value(Map{}).hash(), ValueTypeError);
}

TEST(Value, HashMatchesEqualityOnRandomNumbers) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 2000; ++i) {
    int64_t n = static_cast<int64_t>(rng() >> (rng() % 64));
    if (rng() % 2) n = -n;
    int scale = static_cast<int>(rng() % 6);
    // n / 2^scale exactly, as float and Decimal.
    double f = std::ldexp(static_cast<double>(n % (int64_t{1} << 40)), -scale);
    Value vf(f);
    Value vd(Decimal::fromDouble(f));
    ASSERT_TRUE(vf == vd) << f;
    ASSERT_EQ(vf.hash(), vd.hash()) << f;
    Value vi(n);
    Value vdi{Decimal(n)};
    ASSERT_TRUE(vi == vdi);
    ASSERT_EQ(vi.hash(), vdi.hash()) << n;
  }
}

TEST(Value, ContainersEqualIgnoringMapAndSetOrder) {
  EXPECT_TRUE(Value(Map{{"a", 1}, {"b", 2}}) == Value(Map{{"b", 2.0}, {"a", true}}));
  EXPECT_FALSE(Value(Map{{"a", 1}}) == Value(Map{{"a", 2}}));
  EXPECT_TRUE(Value(Set{1, 2, 3}) == Value(Set{3, 2, 1.0}));
  EXPECT_TRUE(Value(List{1, List{"x"}}) == Value(List{1.0, List{"x"}}));
  EXPECT_FALSE(Value(List{1, 2}) == Value(List{2, 1}));
}

TEST(Value, CopiesAreIndependent) {
  Value a(List{1, Map{{"k", List{1}}}});
  Value b = a;
  b.asList()[1].asMap()["k"].asList().push_back(2);
  EXPECT_EQ(a.repr(), "[1, {'k': [1]}]");
  EXPECT_EQ(b.repr(), "[1, {'k': [1, 2]}]");
  Value m(Map{{"x", 1}});
  Value moved = std::move(m);
  // A moved-from map is empty but usable.
  EXPECT_EQ(m.kind(), Value::Kind::Map);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(m.repr(), "{}");
  m.asMap()["y"] = 2;
  Value copy = m;
  EXPECT_EQ(copy.repr(), "{'y': 2}");
  EXPECT_EQ(moved.repr(), "{'x': 1}");
}

// Small maps are searched linearly, larger ones through the hash index: both
// paths, with erase and replace, against a plain reference.
TEST(Map, InsertionOrderLookupEraseAcrossSizes) {
  for (int n : {3, 8, 9, 40, 300}) {
    Map m;
    for (int i = 0; i < n; ++i) m.set("k" + std::to_string(i), i);
    m.set(1, "int one");
    m.set(1.0, "float one replaces int one");  // 1 == 1.0: same key, first position kept
    m.set("k0", "again");
    ASSERT_EQ(m.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(m.entries().front().first, Value("k0"));
    EXPECT_EQ(m.entries().front().second, Value("again"));
    EXPECT_EQ(m.entries().back().first.kind(), Value::Kind::Int);
    EXPECT_EQ(m.entries().back().second, Value("float one replaces int one"));
    EXPECT_EQ(*m.find(true), Value("float one replaces int one"));
    for (int i = 1; i < n; ++i) {
      std::string k = "k" + std::to_string(i);
      ASSERT_NE(m.findText(k), nullptr) << k;
      EXPECT_EQ(*m.findText(k), Value(i));
      EXPECT_EQ(*m.find(Value(k)), Value(i));
    }
    EXPECT_EQ(m.findText("missing"), nullptr);
    EXPECT_TRUE(m.erase(Value("k1")));
    EXPECT_FALSE(m.erase(Value("k1")));
    EXPECT_EQ(m.findText("k1"), nullptr);
    if (n > 2) {
      EXPECT_EQ(*m.findText("k2"), Value(2));
    }
    EXPECT_THROW(m.at("k1"), ValueTypeError);
    m["new"] = 5;
    EXPECT_EQ(m.entries().back().first, Value("new"));
    EXPECT_THROW(m[List{}], ValueTypeError);
  }
}

TEST(Set, MembershipAndOrder) {
  Set s;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(s.insert(i % 2 ? Value(i) : Value(static_cast<double>(i))));
  EXPECT_FALSE(s.insert(4));
  EXPECT_FALSE(s.insert(dec("5.0")));
  EXPECT_TRUE(s.contains(true));
  EXPECT_TRUE(s.erase(Value(10)));
  EXPECT_FALSE(s.contains(10.0));
  EXPECT_EQ(s.size(), 49u);
  EXPECT_EQ(s.items()[0].repr(), "0.0");
  EXPECT_EQ(Value(Set{}).repr(), "set()");
  EXPECT_EQ(Value(Set{"b", "a"}).repr(), "{'b', 'a'}");
}

TEST(Value, StrAndRepr) {
  struct Case {
    Value v;
    const char* str;
    const char* repr;
  } cases[] = {
      {Value(), "None", "None"},
      {true, "True", "True"},
      {-12, "-12", "-12"},
      {1e16, "1e+16", "1e+16"},
      {dec("1.50"), "1.50", "Decimal('1.50')"},
      {Value("it's"), "it's", "\"it's\""},
      {List{"a", "b"}, "['a', 'b']", "['a', 'b']"},
      {Tuple{{1}}, "(1,)", "(1,)"},
      {Tuple{}, "()", "()"},
      {Map{{"k", 1}}, "{'k': 1}", "{'k': 1}"},
      {Map{{"k", List{Tuple{{"x", 2.5}}}}}, "{'k': [('x', 2.5)]}", "{'k': [('x', 2.5)]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.str(), c.str);
    EXPECT_EQ(c.v.repr(), c.repr);
  }
}

TEST(DateTime, IsoTextInItsZone) {
  using namespace std::chrono;
  // 2024-03-08 14:30 UTC is 09:30 in New York (EST, before the March change).
  DateTime t{date::sys_days{date::year{2024} / 3 / 8} + hours{14} + minutes{30}, "US/Eastern"};
  EXPECT_EQ(isoText(t), "2024-03-08T09:30:00-05:00");
  DateTime summer{date::sys_days{date::year{2024} / 7 / 1} + hours{13} + microseconds{1500}, "America/New_York"};
  EXPECT_EQ(isoText(summer), "2024-07-01T09:00:00.001500-04:00");
  EXPECT_EQ(Value(t).str(), "2024-03-08T09:30:00-05:00");
  EXPECT_EQ(Value(t).repr(), "ZonedDateTime(2024-03-08 09:30:00-05:00[US/Eastern])");
  EXPECT_EQ(toJson(Value(t)), "\"2024-03-08T09:30:00-05:00\"");
  DateTime unknown{date::sys_days{date::year{2024} / 1 / 2}, "Nowhere/Atlantis"};
  EXPECT_EQ(isoText(unknown), "2024-01-02T00:00:00+00:00");
}

TEST(Duration, TextsAndJsonAsPythonsTimedelta) {
  struct Case {
    int64_t us;
    const char* str;
    const char* repr;
    const char* json;  // total_seconds()
  } cases[] = {
      {5400000000, "1:30:00", "datetime.timedelta(seconds=5400)", "5400.0"},
      {0, "0:00:00", "datetime.timedelta(0)", "0.0"},
      {-1, "-1 day, 23:59:59.999999", "datetime.timedelta(days=-1, seconds=86399, microseconds=999999)", "-1e-6"},
      {90061500000, "1 day, 1:01:01.500000", "datetime.timedelta(days=1, seconds=3661, microseconds=500000)",
       "90061.5"},
      {-500000, "-1 day, 23:59:59.500000", "datetime.timedelta(days=-1, seconds=86399, microseconds=500000)", "-0.5"},
      {172800000000, "2 days, 0:00:00", "datetime.timedelta(days=2)", "172800.0"},
      {250, "0:00:00.000250", "datetime.timedelta(microseconds=250)", "0.00025"},
      {INT64_MAX, "106751991 days, 4:00:54.775807",
       "datetime.timedelta(days=106751991, seconds=14454, microseconds=775807)", "9223372036854.775"},
      {INT64_MIN, "-106751992 days, 19:59:05.224192",
       "datetime.timedelta(days=-106751992, seconds=71945, microseconds=224192)", "-9223372036854.775"},
  };
  for (const auto& c : cases) {
    const Value v(std::chrono::microseconds(c.us));
    ASSERT_EQ(v.kind(), Value::Kind::Duration);
    EXPECT_EQ(v.asDuration().count(), c.us);
    EXPECT_EQ(v.str(), c.str) << c.us;
    EXPECT_EQ(v.repr(), c.repr) << c.us;
    EXPECT_EQ(formatValue(v, ""), c.str) << c.us;
    EXPECT_EQ(toJson(v), c.json) << c.us;
  }
  // Inside containers, and as a key: the seconds.
  Map m;
  m.set(Value(std::chrono::seconds(90)), Value(std::chrono::milliseconds(1500)));
  EXPECT_EQ(toJson(List{Value(std::chrono::hours(1)), Value(m)}), "[3600.0,{\"90.0\":1.5}]");
  EXPECT_EQ(Value(List{Value(std::chrono::seconds(5))}).repr(), "[datetime.timedelta(seconds=5)]");
  EXPECT_EQ(Value(std::chrono::seconds(5)).typeName(), std::string("timedelta"));
  EXPECT_THROW(Value(1).asDuration(), ValueTypeError);
  EXPECT_THROW(Value(std::chrono::seconds(5)).asFloat(), ValueTypeError);
  try {
    formatValue(Value(std::chrono::seconds(5)), ">10");
    ADD_FAILURE() << "a format spec on a duration";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "unsupported format string passed to datetime.timedelta.__format__");
  }
}

TEST(Duration, EqualOnlyToDurationsAndHashedAlike) {
  using namespace std::chrono;
  const Value ninety(seconds(90));
  EXPECT_TRUE(ninety == Value(milliseconds(90000)));
  EXPECT_TRUE(ninety == Value(minutes(1) + seconds(30)));
  EXPECT_EQ(ninety.hash(), Value(microseconds(90000000)).hash());
  EXPECT_FALSE(ninety == Value(seconds(91)));
  // timedelta(seconds=90) == 90 is False in Python, and so are the others.
  for (const Value& other : {Value(90), Value(90.0), Value(dec("90")), Value("0:01:30"), Value(), Value(false)})
    EXPECT_FALSE(ninety == other) << other.repr();
  EXPECT_FALSE(Value(seconds(0)) == Value(0));
  EXPECT_FALSE(Value(seconds(0)).truthy());
  EXPECT_TRUE(Value(microseconds(-1)).truthy());
  // As keys: a duration and the number of its seconds are two entries.
  Map m;
  m.set(ninety, Value("span"));
  m.set(Value(90), Value("int"));
  m.set(Value(milliseconds(90000)), Value("same span"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(Value(seconds(90))).asText(), "same span");
  Set s{Value(seconds(1)), Value(milliseconds(1000)), Value(seconds(2))};
  EXPECT_EQ(s.size(), 2u);
}

TEST(Value, ObjectHandles) {
  struct Contract {
    std::string symbol;
  };
  auto c = std::make_shared<Contract>(Contract{"AAPL"});
  Object o{c, &typeid(Contract), [](const void* p) { return "Contract(" + static_cast<const Contract*>(p)->symbol + ")"; }};
  Value v(o);
  ASSERT_NE(v.objectAs<Contract>(), nullptr);
  EXPECT_EQ(v.objectAs<Contract>()->symbol, "AAPL");
  EXPECT_EQ(v.objectAs<int>(), nullptr);
  EXPECT_EQ(v.repr(), "Contract(AAPL)");
  EXPECT_EQ(toJson(List{v}), "[\"Contract(AAPL)\"]");
  Value copy = v;
  EXPECT_TRUE(copy == v);  // handles share their target
}

TEST(CheckedInt, OverflowThrows) {
  EXPECT_EQ(checkedAdd(INT64_MAX - 1, 1), INT64_MAX);
  EXPECT_THROW(checkedAdd(INT64_MAX, 1), std::overflow_error);
  EXPECT_THROW(checkedSub(INT64_MIN, 1), std::overflow_error);
  EXPECT_THROW(checkedMul(INT64_MAX / 2 + 1, 2), std::overflow_error);
  EXPECT_EQ(checkedMul(-3, 4), -12);
}

// ---------------------------------------------------------------------------
// JSON

TEST(Json, FloatForms) {
  struct Case {
    double v;
    const char* json;
  } cases[] = {
      {1.5, "1.5"},       {100.0, "100.0"},   {0.00001, "0.00001"}, {2.5e-7, "2.5e-7"},
      {1e16, "1e16"},     {-0.0, "-0.0"},     {0.0, "0.0"},         {1e15, "1000000000000000.0"},
      {123456789012345680.0, "1.2345678901234568e17"},  {0.000001, "1e-6"}, {0.1, "0.1"},
      {-1234.5678, "-1234.5678"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {9999999999999998.0, "9999999999999998.0"}, {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(toJson(c.v), c.json) << c.json;
  EXPECT_EQ(toJson(List{std::nan(""), INFINITY, -INFINITY}), "[null,null,null]");
}

TEST(Json, ValuesAndContainers) {
  Map m;
  m.set("z", 1);
  m.set("a", List{true, false, Value()});
  m.set(2, Tuple{{"t"}});
  m.set(1.5, Set{1});
  m.set(Value(), dec("1.50"));
  m.set(false, dec("1E+3"));
  m.set("d", List{dec("-0"), Decimal::nan(), Decimal::infinity(true), dec("1.2E-7")});
  EXPECT_EQ(toJson(m),
            "{\"z\":1,\"a\":[true,false,null],\"2\":[\"t\"],\"1.5\":[1],\"null\":1.50,\"false\":1E+3,"
            "\"d\":[-0,null,null,1.2E-7]}");
  EXPECT_EQ(toJson(Value(INT64_MIN)), "-9223372036854775808");
}

TEST(Json, TextEscapingStaysValid) {
  EXPECT_EQ(toJson(Value("a\"b\\c\n\t\x01\x1f/\x7f\xc3\xa9")), "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/\x7f\xc3\xa9\"");
  // Invalid UTF-8 (a stray continuation byte, an overlong form, a surrogate,
  // a truncated sequence) becomes U+FFFD.
  EXPECT_EQ(toJson(Value("\x80|\xc0\xaf|\xed\xa0\x80|\xe2\x82")),
            "\"\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\"");
  std::mt19937_64 rng(9);
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 12, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    std::string json = toJson(Map{{s, s}});
    boost::system::error_code ec;
    auto parsed = boost::json::parse(json, ec);
    ASSERT_FALSE(ec) << "invalid JSON for bytes of case " << i;
  }
}

TEST(Json, RefusesRunawayNesting) {
  Value v = List{};
  for (int i = 0; i < 300; ++i) v = List{std::move(v)};
  EXPECT_THROW(toJson(v), ValueTypeError);
}

// Where orjson is installed beside Debian's python, compare many floats with it.
TEST(Json, FloatsMatchOrjson) {
  if (!korvane::testing::havePythonModule("orjson"))
    GTEST_SKIP() << "orjson is not installed for /usr/bin/python3; the float table above stands in";
  std::mt19937_64 rng(13);
  std::vector<std::string> cases;
  std::vector<std::string> ours;
  for (int i = 0; i < 5000; ++i) {
    double d;
    if (i % 2) {
      uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
    } else {
      d = static_cast<double>(rng() % 1000000) / std::pow(10.0, static_cast<int>(rng() % 14) - 2);
    }
    cases.push_back("[\"orjson\"," + testing::oracleValue(List{d}) + "]");
    ours.push_back(toJson(List{d}));
  }
  auto theirs = testing::runOracle(cases);
  ASSERT_TRUE(theirs.has_value());
  int shown = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    if ((*theirs)[i].text != ours[i] && shown++ < 20)
      ADD_FAILURE() << cases[i] << ": ours " << ours[i] << ", orjson " << (*theirs)[i].text;
  }
}

}  // namespace
}  // namespace velk
