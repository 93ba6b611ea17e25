// Durations in a table print as pandas prints a timedelta64 column; checked
// against pandas itself on hand-made and generated tables.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "velk/frame.h"

namespace {

using std::chrono::microseconds;
using velk::Frame;
using velk::Value;

const double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kSecond = 1000000;
constexpr int64_t kDay = 86400 * kSecond;

Value span(int64_t us) { return Value(microseconds(us)); }

// A cell for the oracle: durations as {"us": n}, NaN as NaN.
std::string jsonOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return "null";
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Float: {
      if (std::isnan(v.asFloat())) return "NaN";
      return boost::json::serialize(boost::json::value(v.asFloat()));
    }
    case Value::Kind::Text: return boost::json::serialize(boost::json::value(v.asText()));
    case Value::Kind::Duration: return "{\"us\":" + std::to_string(v.asDuration().count()) + "}";
    default: ADD_FAILURE() << "no oracle form for " << v.repr(); return "null";
  }
}

const char* kOracle = R"PY(
import datetime, json, sys
import pandas as pd
def cell(x):
    return datetime.timedelta(microseconds=x["us"]) if isinstance(x, dict) else x
for line in sys.stdin:
    d = json.loads(line)
    df = pd.DataFrame({name: [cell(x) for x in cells] for name, cells in d["cols"]})
    if d["convert"]:
        df = df.convert_dtypes()
    with pd.option_context("display.max_rows", None, "display.max_columns", None, "display.max_colwidth", None):
        print(json.dumps(df.to_string()))
)PY";

using Columns = std::vector<std::pair<std::string, std::vector<Value>>>;

struct Table {
  Columns cols;
  bool convert = false;  // pandas' convert_dtypes before printing (the report's table)
};

std::string describe(const Table& t) {
  std::string out = "{\"convert\":" + std::string(t.convert ? "true" : "false") + ",\"cols\":[";
  for (size_t j = 0; j < t.cols.size(); ++j) {
    out += (j ? "," : "") + std::string("[") + boost::json::serialize(boost::json::value(t.cols[j].first)) + ",[";
    for (size_t i = 0; i < t.cols[j].second.size(); ++i) out += (i ? "," : "") + jsonOf(t.cols[j].second[i]);
    out += "]]";
  }
  return out + "]}";
}

Frame frameOf(const Table& t) {
  Frame f;
  for (const auto& [name, cells] : t.cols) f.addColumn(name, cells);
  return f;
}

std::vector<Table> handTables() {
  const Value hourAndHalf = span(5400 * kSecond);
  return {
      // The age column of a position report, beside numbers and a gap.
      {{{"qty", {10, 5}}, {"profit", {9.9, -1.5}}, {"age", {hourAndHalf, span(2 * kDay + 250)}}}, true},
      {{{"age", {hourAndHalf}}}},
      // Sub-second spans carry microseconds; the others in the column do not.
      {{{"a", {hourAndHalf, span(5400 * kSecond + 500000), span(1000)}}}},
      // Negative spans: floor days, then a positive remainder after " +".
      {{{"a", {span(-1), span(-kDay), span(-3 * kDay + 7200 * kSecond), span(-1500000)}}}},
      // Whole days only: "3 days", "-2 days", "0 days".
      {{{"a", {span(3 * kDay), span(-2 * kDay), span(0)}}}},
      {{{"a", {span(3 * kDay), Value()}}}},
      // Missing cells, None and NaN alike, print as NaT.
      {{{"a", {span(kSecond), Value(), Value(NaN), span(-kSecond)}}, {"b", {1, 2, 3, 4}}}},
      // Mixed with texts or numbers the column holds objects: str() of each.
      {{{"a", {span(kSecond), Value("x")}}, {"b", {span(90061500000), Value(1.5)}}, {"c", {span(0), Value(7)}}}},
      // A long header over short spans, and short headers over long spans.
      {{{"abcdefghijklmnopqrstuvwxyz", {span(kSecond)}}, {"b", {1}}}},
      {{{"x", {span(12345 * kDay + kSecond), span(-kSecond)}}, {"y", {span(kDay), span(2 * kDay)}}}},
  };
}

Value randomSpan(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> pct(0, 99);
  const int roll = pct(rng);
  if (roll < 10) return Value();
  if (roll < 20) return Value(NaN);
  const int64_t sign = pct(rng) < 30 ? -1 : 1;
  if (roll < 35) return span(sign * static_cast<int64_t>(rng() % 40) * kDay);  // whole days
  if (roll < 60) return span(sign * static_cast<int64_t>(rng() % (5 * kDay / kSecond)) * kSecond);
  return span(sign * static_cast<int64_t>(rng() % (400 * kDay)));
}

std::vector<Table> randomTables(int n) {
  std::mt19937_64 rng(20261219);
  std::vector<Table> out;
  for (int t = 0; t < n; ++t) {
    Table table;
    const size_t rows = 1 + rng() % 6;
    const size_t cols = 1 + rng() % 3;
    for (size_t j = 0; j < cols; ++j) {
      std::vector<Value> cells;
      bool any = false;
      for (size_t i = 0; i < rows; ++i) {
        cells.push_back(randomSpan(rng));
        any |= cells.back().kind() == Value::Kind::Duration;
      }
      if (!any) cells[0] = span(static_cast<int64_t>(rng() % kDay));
      table.cols.emplace_back("d" + std::to_string(j) + std::string(rng() % 20, 'n'), std::move(cells));
    }
    out.push_back(std::move(table));
  }
  return out;
}

TEST(FrameDurations, PrintAsPandasTimedeltaColumns) {
  std::vector<Table> tables = handTables();
  for (auto& t : randomTables(400)) tables.push_back(std::move(t));
  std::vector<std::string> inputs;
  for (const Table& t : tables) inputs.push_back(describe(t));
  std::vector<std::string> expected;
  for (const auto& line : korvane::testing::runPythonSource(kOracle, inputs))
    expected.push_back(std::string(boost::json::parse(line).as_string()));
  ASSERT_EQ(expected.size(), tables.size()) << "pandas oracle failed";
  for (size_t i = 0; i < tables.size(); ++i)
    EXPECT_EQ(frameOf(tables[i]).toString(), expected[i]) << "table " << i << ": " << describe(tables[i]);
}

TEST(FrameDurations, TheReportsAgeColumn) {
  Frame f;
  f.addColumn("qty", {10}).addColumn("age", {span(5400 * kSecond)});
  EXPECT_EQ(f.toString(), "   qty             age\n"
                          "0   10 0 days 01:30:00");
}

}  // namespace
