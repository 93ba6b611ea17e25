// The readable rendering: one line while it fits the width and ribbon, one
// entry per line (indented four) once it does not, records by their fields.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "velk/pformat.h"
#include "velk/record.h"

using velk::Value;

namespace shelf {
struct Item {
  std::string name = "bolt";
  std::optional<double> price;
  int count = 3;
};
void recordFields(const Item& r, velk::Fields& f) { f("name", r.name)("price", r.price)("count", r.count); }
struct Held {
  std::string symbol = "AAPL";
  std::chrono::microseconds age{5400000000};
};
void recordFields(const Held& r, velk::Fields& f) { f("symbol", r.symbol)("age", r.age); }
}  // namespace shelf

namespace {

std::string text(int n, char c = 'x') { return std::string(static_cast<size_t>(n), c); }

TEST(Pformat, ShortValuesStayOnOneLine) {
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {velk::Map{}, "{}"},
      {velk::List{}, "[]"},
      {velk::Set{}, "set()"},
      {velk::Tuple{{1}}, "(1,)"},
      {velk::Tuple{{1, "a"}}, "(1, 'a')"},
      {velk::Map{{"a", 1}, {"b", "x"}, {"c", Value()}}, "{'a': 1, 'b': 'x', 'c': None}"},
      {velk::Map{{"z", 100.0}, {"a", true}}, "{'z': 100.0, 'a': True}"},  // own order, not sorted
      {velk::Map{{"d", velk::Decimal::fromString("1.50")}}, "{'d': Decimal('1.50')}"},
      {velk::List{1, velk::List{2, velk::Map{{"k", "it's"}}}}, "[1, [2, {'k': \"it's\"}]]"},
      {velk::Set{1, 2}, "{1, 2}"},
      {Value(text(100)), "'" + text(100) + "'"},
      {velk::Map{{"age", Value(std::chrono::seconds(5400))}}, "{'age': datetime.timedelta(seconds=5400)}"},
      {velk::List{Value(std::chrono::microseconds(-1))},
       "[datetime.timedelta(days=-1, seconds=86399, microseconds=999999)]"},
      {Value(std::chrono::seconds(0)), "datetime.timedelta(0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(velk::pformat(c.v), c.want) << c.v.repr();
}

TEST(Pformat, BreaksWhatDoesNotFit) {
  velk::Map m;
  for (int i = 0; i < 4; ++i) m.set(Value("key" + std::to_string(i)), Value(text(20)));
  EXPECT_EQ(velk::pformat(Value(m)), "{\n"
                                     "    'key0': 'xxxxxxxxxxxxxxxxxxxx',\n"
                                     "    'key1': 'xxxxxxxxxxxxxxxxxxxx',\n"
                                     "    'key2': 'xxxxxxxxxxxxxxxxxxxx',\n"
                                     "    'key3': 'xxxxxxxxxxxxxxxxxxxx'\n"
                                     "}");
  // The outer map breaks; the inner ones that fit stay whole.
  velk::Map outer{{"short", velk::Map{{"a", 1}}}, {"long", velk::List{Value(text(40)), Value(text(30))}}};
  EXPECT_EQ(velk::pformat(Value(outer)), "{\n"
                                         "    'short': {'a': 1},\n"
                                         "    'long': [\n"
                                         "        '" + text(40) + "',\n"
                                         "        '" + text(30) + "'\n"
                                         "    ]\n"
                                         "}");
}

TEST(Pformat, WidthAndRibbonLimits) {
  // ['x...'] is the text's length + 4. At the left margin the ribbon binds: 71
  // columns fit, 72 do not.
  EXPECT_EQ(velk::pformat(velk::List{Value(text(67))}), "['" + text(67) + "']");
  EXPECT_EQ(velk::pformat(velk::List{Value(text(68))}), "[\n    '" + text(68) + "'\n]");
  velk::PformatOptions wide;
  wide.width = 20;
  wide.ribbon = 100;
  EXPECT_EQ(velk::pformat(velk::List{Value(text(16))}, wide), "['" + text(16) + "']");
  EXPECT_EQ(velk::pformat(velk::List{Value(text(17))}, wide), "[\n    '" + text(17) + "'\n]");
  // Narrower options move the limits.
  velk::PformatOptions narrow;
  narrow.width = 10;
  narrow.ribbon = 10;
  narrow.indent = 2;
  EXPECT_EQ(velk::pformat(velk::List{1, 2, 3}, narrow), "[1, 2, 3]");
  EXPECT_EQ(velk::pformat(velk::List{1000, 2000, 3000}, narrow), "[\n  1000,\n  2000,\n  3000\n]");
  // At indent 8, "'b': " and a 66-column list end at column 79; one more breaks it.
  velk::Map fits{{"a", velk::Map{{"b", velk::List{Value(text(33)), Value(text(25))}}}}};
  velk::Map breaks{{"a", velk::Map{{"b", velk::List{Value(text(33)), Value(text(26))}}}}};
  EXPECT_NE(velk::pformat(Value(fits)).find("        'b': ['"), std::string::npos) << velk::pformat(Value(fits));
  EXPECT_NE(velk::pformat(Value(breaks)).find("        '" + text(33) + "',\n"), std::string::npos)
      << velk::pformat(Value(breaks));
}

TEST(Pformat, RecordsPrintTheirFields) {
  Value item = velk::record(shelf::Item{});
  EXPECT_EQ(velk::pformat(item), "Item(name='bolt', price=None, count=3)");
  shelf::Item big;
  big.name = text(70);
  big.price = 2.5;
  EXPECT_EQ(velk::pformat(velk::record(big)), "Item(\n    name='" + text(70) + "',\n    price=2.5,\n    count=3\n)");
  EXPECT_EQ(velk::pformat(velk::Map{{"item", item}}), "{'item': Item(name='bolt', price=None, count=3)}");
  // A duration field stays a duration (a timedelta), not a number.
  EXPECT_EQ(velk::pformat(velk::record(shelf::Held{})), "Held(symbol='AAPL', age=datetime.timedelta(seconds=5400))");
}

TEST(Pformat, LongContainersShowTheFirstThousand) {
  velk::List xs;
  for (int i = 0; i < 1003; ++i) xs.push_back(Value(i));
  std::string out = velk::pformat(Value(xs));
  EXPECT_NE(out.find("\n    999,\n    ...  # ...and 3 more elements\n]"), std::string::npos) << out.substr(out.size() - 80);
  EXPECT_EQ(out.find("1000"), std::string::npos);
  velk::PformatOptions few;
  few.maxSeqLen = 2;
  EXPECT_EQ(velk::pformat(velk::Map{{"a", 1}, {"b", 2}, {"c", 3}}, few),
            "{\n    'a': 1,\n    'b': 2,\n    ...  # ...and 1 more elements\n}");
}

}  // namespace
