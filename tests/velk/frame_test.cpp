/*
 * Renders hand-made and generated tables with velk::Frame and demands, character for character,
 * the text pandas prints for the same cells. A table is written as a JSON line, a Python script
 * builds and prints it, and the returned text is compared with toString(). Direct tests then check
 * building, slicing, sorting and indexing on small frames whose results are written out in place.
 * The last group sends frames through printFrame and reads back the captured log records; its
 * fixture must clear the logger and register the levels before the capture starts.
 */
#include "velk/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "velk/log.h"

namespace {

namespace log = velk::log;
using velk::Frame;
using velk::FrameError;
using velk::Value;

// A Float cell, unlike Value(), which is None. Both count as missing, but pandas prints them
// differently in an object column, so the tables use both.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// ---- the differential oracle: pandas' to_string of the same table -----------

std::string jsonOf(const Value& v) {
  // None and NaN are kept apart here, since pandas decides a column's type and its printed gaps
  // from which of the two it is given. The bare words NaN and Infinity are not standard JSON, but
  // Python's json module reads them.
  switch (v.kind()) {
    case Value::Kind::None: return "null";
    case Value::Kind::Bool: return v.asBool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Float: {
      double d = v.asFloat();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      std::string s = buf;
      // Without the suffix 1e7 would travel as "10000000", load as an int and give an integer
      // column that prints without decimals. Texts such as "1e+17" already load as floats and are
      // left alone.
      if (s.find_first_of(".en") == std::string::npos) s += ".0";
      return s;
    }
    case Value::Kind::Text: return boost::json::serialize(boost::json::value(v.asText()));
    case Value::Kind::List: {
      std::string out = "[";
      // Recursion lets lists hold lists; each element follows the same rules as a cell.
      for (size_t i = 0; i < v.asList().size(); ++i) out += (i ? "," : "") + jsonOf(v.asList()[i]);
      return out + "]";
    }
    // An unsupported kind fails the test but still yields valid JSON, so the rest of the line can
    // be parsed.
    default: ADD_FAILURE() << "no JSON for this kind"; return "null";
  }
}

// The flag has to be set whenever the frame is given its own labels. Otherwise describe() sends no
// index, pandas numbers the rows from 0, and the texts differ for that reason alone.
struct Table {
  Frame frame;
  size_t width = 0;  // 0: to_string without wrapping
  bool customIndex = false;
};

// Writes the frame as pandas needs it to build the same table. Names of a one-level frame must be
// unique, because the script puts them in a dict; two-level columns are built by position and
// named afterwards. The row count is sent separately, since a frame without columns has no cells
// to count.
std::string describe(const Table& t) {
  const Frame& f = t.frame;
  std::string cols = "[";
  for (size_t j = 0; j < f.columns(); ++j) {
    const std::string& name = f.columnNames()[j];
    cols += (j ? "," : "") + std::string("[") + boost::json::serialize(boost::json::value(name)) + ",[";
    const auto& c = f.columnAt(j);
    for (size_t i = 0; i < c.size(); ++i) cols += (i ? "," : "") + jsonOf(c[i]);
    cols += "]]";
  }
  cols += "]";
  std::string subs = "null";
  // null marks a one-level header, which is not the same as a second level made of empty names.
  if (f.twoLevelHeader()) {
    subs = "[";
    for (size_t j = 0; j < f.columns(); ++j)
      subs += (j ? "," : "") + boost::json::serialize(boost::json::value(f.subColumnNames()[j]));
    subs += "]";
  }
  std::string index = "null";
  if (t.customIndex) {
    index = "[";
    for (size_t i = 0; i < f.rows(); ++i) index += (i ? "," : "") + jsonOf(f.index()[i]);
    index += "]";
  }
  return "{\"cols\":" + cols + ",\"subs\":" + subs + ",\"index\":" + index + ",\"iname\":" +
         boost::json::serialize(boost::json::value(f.indexName())) + ",\"rows\":" + std::to_string(f.rows()) +
         ",\"width\":" + std::to_string(t.width) + "}";
}

const char* kOracle = R"PY(
import json, sys
import pandas as pd
for line in sys.stdin:
    d = json.loads(line)
    if d["cols"] and d["subs"] is not None:
        df = pd.DataFrame({j: cells for j, (name, cells) in enumerate(d["cols"])})
        df.columns = pd.MultiIndex.from_tuples([(name, sub) for (name, _), sub in zip(d["cols"], d["subs"])])
    elif d["cols"]:
        df = pd.DataFrame({name: cells for name, cells in d["cols"]})
    else:
        df = pd.DataFrame(index=range(d["rows"]))
    if d["index"] is not None:
        df.index = d["index"]
    if d["iname"]:
        df.index.name = d["iname"]
    with pd.option_context("display.max_rows", None, "display.max_columns", None,
                           "display.max_colwidth", None, "display.width", d["width"] or 80):
        text = str(df) if d["width"] else df.to_string()
    print(json.dumps(text))
)PY";

// Renders every table with pandas; one text per table.
std::vector<std::string> pandasTexts(const std::vector<Table>& tables) {
  // Each reply is a JSON string, so a table of many lines still comes back as one line, and the
  // result keeps the order of the input.
  std::vector<std::string> inputs;
  inputs.reserve(tables.size());
  for (const auto& t : tables) inputs.push_back(describe(t));
  std::vector<std::string> out;
  for (const auto& line : korvane::testing::runPythonSource(kOracle, inputs))
    out.push_back(std::string(boost::json::parse(line).as_string()));
  return out;
}

// Builds a one-level table with default row labels; width 0 prints without wrapping.
Table columnsTable(std::vector<std::pair<std::string, std::vector<Value>>> cols, size_t width = 0) {
  Table t;
  for (auto& [n, c] : cols) t.frame.addColumn(n, c);
  t.width = width;
  return t;
}

std::vector<Table> handTables() {
  std::vector<Table> v;
  // The same kind of gap in two settings: among floats None prints as NaN, among texts it stays
  // None.
  v.push_back(columnsTable({{"a", {1, 2, 300}}, {"b", {1.5, Value(), 2.25}}, {"c", {"x", "yy", Value()}}}));
  v.push_back(columnsTable({{"ints", {-5, 0, 123456789}}, {"neg", {-1.5, -0.25, 3.0}}}));
  v.push_back(columnsTable({{"flag", {true, false}}, {"mixed", {1, "x"}}, {"objfloat", {1.5, "x"}}}));
  // Very large, very small and infinite values next to ordinary ones, where the notation chosen
  // for a column depends on all of its cells.
  v.push_back(columnsTable({{"big", {1e7, 0.5}}, {"tiny", {1e-7, 1.0}}, {"inf", {INFINITY, 1.0}}, {"huge", {1e17, 2.0}}}));
  // A header wider than its cells, and a text with a tab and a newline, which would split the row
  // if printed raw.
  v.push_back(columnsTable({{"long column name", {1}}, {"b", {"t\tx\ny"}}}));
  // The gap turns the integers into floats, while a column of None only and one of NaN only print
  // different words.
  v.push_back(columnsTable({{"a", {1, Value()}}, {"none", {Value(), Value()}}, {"nan", {NaN, NaN}}}));
  // Rounding for display: 0.30000000000000004 has to print like a plain 0.3.
  v.push_back(columnsTable({{"price", {0.1, 0.2, 0.30000000000000004}}, {"third", {1.0 / 3, 2.0 / 3, 1.0}}}));
  // "é" takes two bytes in UTF-8 but one place on screen, so padding must count characters. The
  // braces must come through as text, not as format marks.
  v.push_back(columnsTable({{"é", {"é", "xx"}}, {"braces", {"{}", "{0} {{"}}}));
  v.push_back(columnsTable({{"a", {}}}));
  v.push_back(columnsTable({{"boolnone", {true, Value()}}, {"zero", {0.0, -0.0}}}));
  {
    Table t = columnsTable({{"sym", {"AAPL", "MSFT"}}, {"qty", {100, 25}}});
    // The column moves into the index and leaves its name there, which adds a header line of its
    // own.
    t.frame.setIndex("sym");
    t.customIndex = true;
    v.push_back(std::move(t));
  }
  {
    Table t = columnsTable({{"x", {1, 2, 3}}});
    // Labels of different widths in no order, to check that the index column is padded to the
    // widest one.
    t.frame.setIndex({Value(10), Value(2), Value(300)});
    t.customIndex = true;
    v.push_back(std::move(t));
  }
  {  // ten wide columns, wrapped at 40 and at 80
    std::vector<std::pair<std::string, std::vector<Value>>> cols;
    for (char c = 'a'; c <= 'j'; ++c)
      cols.push_back({std::string(10, c), {std::string(1, c), std::string(2, c), std::string(3, c)}});
    // A column takes 2 spaces and 10 letters, the index 1 place. At width 12 not even one column
    // fits, as 1 + 12 = 13, yet each column must still be printed; width 0 turns wrapping off for
    // the same cells.
    v.push_back(columnsTable(cols, 40));
    v.push_back(columnsTable(cols, 80));
    v.push_back(columnsTable(cols, 12));
    v.push_back(columnsTable(cols, 0));
  }
  return v;
}

// The kind selects a family of values: wide integers, small integers, floats of many sizes,
// amounts with two decimals, texts, booleans, or a mixture. Ahead of that choice about 12 % of the
// cells become gaps, half None and half NaN.
Value randomCell(std::mt19937_64& rng, int kind) {
  std::uniform_int_distribution<int> pct(0, 99);
  if (pct(rng) < 12) return pct(rng) < 50 ? Value() : Value(NaN);
  switch (kind) {
    // Cast to signed before subtracting, so that draws below 1000000 become negative instead of
    // wrapping.
    case 0: return Value(static_cast<int64_t>(rng() % 2000000) - 1000000);
    case 1: return Value(static_cast<int64_t>(rng() % 100));
    case 2: {  // floats across magnitudes
      // Whole numbers up to 999999 scaled by a power of two from -30 to 9, giving values from
      // about 1e-9 up to about 5e8 and so both plain and exponent notation.
      double m = std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 40) - 30);
      return Value(pct(rng) < 30 ? -m : m);
    }
    case 3: return Value(static_cast<double>(rng() % 10000) / 100.0);
    case 4: {
      // The modulus below is the length of this list, so the two change together. "12.5" must stay
      // a text although it looks like a number, and the empty text must not be taken for a gap.
      static const char* words[] = {"AAPL", "x", "", "a b", "tab\there", "é", "longer text value", "{brace}", "12.5"};
      return Value(words[rng() % 9]);
    }
    case 5: return Value(pct(rng) < 50);
    default: {  // mixed
      // Draws 0 to 5 and never the mixed kind itself, so the recursion goes one level deep. The
      // inner call rolls for a gap again, which makes gaps in mixed columns nearly twice as
      // frequent: 12 % plus 12 % of the other 88 %.
      int k = static_cast<int>(rng() % 6);
      return randomCell(rng, k);
    }
  }
}

std::vector<Table> randomTables(int n) {
  std::mt19937_64 rng(20240308);
  std::vector<Table> v;
  for (int t = 0; t < n; ++t) {
    Table tab;
    size_t rows = 1 + rng() % 7;
    size_t cols = 1 + rng() % 6;
    for (size_t j = 0; j < cols; ++j) {
      // Chosen once per column, so that columns are uniform apart from kind 6, which mixes.
      int kind = static_cast<int>(rng() % 7);
      std::vector<Value> cells;
      for (size_t i = 0; i < rows; ++i) cells.push_back(randomCell(rng, kind));
      // The number keeps the names unique, and up to eleven extra letters make the header now
      // narrower, now wider than the cells.
      std::string name = "c" + std::to_string(j) + std::string(rng() % 12, 'n');
      tab.frame.addColumn(name, cells);
    }
    if (rng() % 3 == 0) {
      std::vector<Value> labels;
      // Labels mix texts and integers and may repeat; printing has to cope with both.
      for (size_t i = 0; i < rows; ++i) labels.push_back(rng() % 2 ? Value("r" + std::to_string(rng() % 1000)) : Value(static_cast<int64_t>(rng() % 5000)));
      tab.frame.setIndex(labels, rng() % 2 ? "idx" : "");
      tab.customIndex = true;
    }
    // A third of the tables print unwrapped, the others at 20 to 99 places.
    tab.width = rng() % 3 == 0 ? 0 : 20 + rng() % 80;
    v.push_back(std::move(tab));
  }
  return v;
}

// Tables with a two-level header: groups of one to three columns, some groups
// repeated further on (shown again there), some columns with an empty second level.
std::vector<Table> randomGroupedTables(int n) {
  // A separate seed from randomTables, so changing how many tables one generator draws leaves the
  // other's tables as they are.
  std::mt19937_64 rng(20261218);
  std::vector<Table> v;
  static const char* groups[] = {"Bids", "Asks", "price", "a", "longer group name", "é"};
  for (int t = 0; t < n; ++t) {
    Table tab;
    size_t rows = 1 + rng() % 6;
    size_t ngroups = 1 + rng() % 4;
    for (size_t g = 0; g < ngroups; ++g) {
      // Drawn with repeats: the same group twice in a row runs together under one heading, while
      // one that returns after another group is printed again.
      std::string group = groups[rng() % 6];
      size_t width = 1 + rng() % 3;
      for (size_t j = 0; j < width; ++j) {
        int kind = static_cast<int>(rng() % 7);
        std::vector<Value> cells;
        for (size_t i = 0; i < rows; ++i) cells.push_back(randomCell(rng, kind));
        // Group and column numbers make the named second levels unique within a table; only the
        // empty name can occur twice.
        std::string sub = rng() % 6 == 0 ? "" : "s" + std::to_string(g) + std::to_string(j) + std::string(rng() % 9, 'n');
        // A second empty name in the same group would repeat an existing column, so that column is
        // left out. A group may therefore end up narrower than drawn.
        if (tab.frame.hasColumn(group, sub)) continue;
        // The first column must have a second-level name, or the frame would still have a
        // one-level header. From then on the frame counts as two-level and empty names are passed
        // through as they are.
        tab.frame.addColumn(group, sub.empty() && !tab.frame.twoLevelHeader() ? "x" : sub, cells);
      }
    }
    if (rng() % 3 == 0) {
      std::vector<Value> labels;
      for (size_t i = 0; i < rows; ++i) labels.push_back(Value("r" + std::to_string(rng() % 1000)));
      tab.frame.setIndex(labels, rng() % 2 ? "idx" : "");
      tab.customIndex = true;
    }
    tab.width = rng() % 3 == 0 ? 0 : 20 + rng() % 80;
    v.push_back(std::move(tab));
  }
  return v;
}

// All tables go through a single Python run. The size check has to stop the test, because the loop
// reads expected[i] for each table and a failed run returns too few texts.
TEST(FrameRender, MatchesPandas) {
  std::vector<Table> tables = handTables();
  for (auto& t : randomTables(1500)) tables.push_back(std::move(t));
  for (auto& t : randomGroupedTables(600)) tables.push_back(std::move(t));
  std::vector<std::string> expected = pandasTexts(tables);
  ASSERT_EQ(expected.size(), tables.size()) << "pandas oracle failed";
  for (size_t i = 0; i < tables.size(); ++i)
    EXPECT_EQ(tables[i].frame.toString(tables[i].width), expected[i]) << "table " << i << ": " << describe(tables[i]);
}

// ---- frames side by side under a two-level header ---------------------------

const char* kConcatOracle = R"PY(
import json, sys
import pandas as pd
for line in sys.stdin:
    d = json.loads(line)
    frames = []
    for key, cols, index in d["parts"]:
        frames.append(pd.DataFrame({name: cells for name, cells in cols}, index=index))
    df = pd.concat([f for f in frames], axis=1, keys=[p[0] for p in d["parts"]])
    if d["fill"] is not None:
        df = df.fillna(d["fill"])
    with pd.option_context("display.max_rows", None, "display.max_columns", None, "display.max_colwidth", None):
        print(json.dumps(df.to_string()))
)PY";

// With fill set, the script replaces gaps by -1, and the test does the same with fillMissing; the
// two numbers must stay equal.
struct ConcatCase {
  std::vector<std::pair<std::string, Frame>> parts;
  bool fill = false;
};

// Writes each part as its key, its columns and its row labels. The labels are always sent, since
// lining up rows by label is what is being compared.
std::string describeParts(const ConcatCase& c) {
  std::string out = "{\"parts\":[";
  for (size_t p = 0; p < c.parts.size(); ++p) {
    const Frame& f = c.parts[p].second;
    out += (p ? "," : "") + std::string("[") + boost::json::serialize(boost::json::value(c.parts[p].first)) + ",[";
    for (size_t j = 0; j < f.columns(); ++j) {
      out += (j ? "," : "") + std::string("[") + boost::json::serialize(boost::json::value(f.columnNames()[j])) + ",[";
      for (size_t i = 0; i < f.rows(); ++i) out += (i ? "," : "") + jsonOf(f.columnAt(j)[i]);
      out += "]]";
    }
    out += "],[";
    for (size_t i = 0; i < f.rows(); ++i) out += (i ? "," : "") + jsonOf(f.index()[i]);
    out += "]]";
  }
  return out + "],\"fill\":" + (c.fill ? "-1" : "null") + "}";
}

// One side of a book as the depth table holds it: price rows 0..n-1, then "sum".
Frame bookSide(const std::vector<std::string>& prices, const std::vector<std::string>& sizes, const std::string& total) {
  // Needs at least as many sizes as prices, as both are read by the same index. Rows added without
  // a label are numbered by position, so only the total needs one of its own; its other cells are
  // gaps. Prices and sizes are texts, commas included.
  Frame f;
  for (size_t i = 0; i < prices.size(); ++i)
    f.addRecord({{"price", prices[i]}, {"size", sizes[i]}, {"xchanges", static_cast<int64_t>(1 + i % 2)},
                 {"marketMaker", velk::List{Value("NSDQ"), Value(i % 2 ? "ARCA" : "BATS")}}});
  f.addRecord({{"price", Frame::missing()}, {"size", total}, {"xchanges", Frame::missing()}, {"marketMaker", Frame::missing()}},
              Value("sum"));
  return f;
}

TEST(FrameConcat, SideBySideAsPandasConcat) {
  Frame bids3 = bookSide({"1,234.50", "1,234.00", "12.00"}, {"300", "1,500", "2"}, "1,802");
  Frame asks5 = bookSide({"1,235.00", "1,236.00", "1,237.00", "1,238.00", "1,239.00"}, {"3", "1", "2", "3", "4"}, "13");
  Frame asks1 = bookSide({"0.12"}, {"0.25"}, "0.25");
  Frame words;
  // The labels b, a here and a, c, b below overlap in a different order, so rows must be matched
  // by label, not by position, and "c" leaves a gap on the left.
  words.addColumn("w", {"x", "y"}).setIndex({Value("b"), Value("a")});
  Frame nums;
  nums.addColumn("n", {1, 2, 3}).addColumn("f", {0.5, 1.5, 2.5}).setIndex({Value("a"), Value("c"), Value("b")});
  std::vector<ConcatCase> cases;
  for (bool fill : {false, true}) {
    // Labels 0, 1, 2, sum meet 0 to 4, sum: the union keeps the order of first appearance and
    // becomes 0, 1, 2, sum, 3, 4.
    cases.push_back({{{"Bids", bids3}, {"Asks", asks5}}, fill});  // asks deeper: their rows after "sum"
    cases.push_back({{{"Bids", asks5}, {"Asks", bids3}}, fill});
    cases.push_back({{{"Bids", bids3}, {"Asks", asks1}}, fill});
    cases.push_back({{{"L", words}, {"R", nums}}, fill});
    cases.push_back({{{"one", nums}}, fill});
    cases.push_back({{{"A", nums}, {"B", words}, {"C", nums}}, fill});
  }
  std::vector<std::string> inputs;
  for (auto& c : cases) inputs.push_back(describeParts(c));
  auto lines = korvane::testing::runPythonSource(kConcatOracle, inputs);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    Frame f = Frame::concatColumns(cases[i].parts);
    // Filled before printing, in the same order as the script, since the filled cells take part in
    // the choice of formats and widths.
    if (cases[i].fill) f.fillMissing(Value(-1));
    EXPECT_EQ(f.toString(), std::string(boost::json::parse(lines[i]).as_string())) << inputs[i];
  }
}

TEST(FrameConcat, LookupAndRefusals) {
  Frame bids = bookSide({"10.00", "9.00"}, {"1", "2"}, "3");
  Frame asks = bookSide({"11.00"}, {"5"}, "5");
  // Two bid rows and one ask row, each followed by a total, give the labels 0, 1, sum. The asks
  // have no row 1, so that cell is missing, and their total lands in row 2.
  Frame f = Frame::concatColumns({{"Bids", bids}, {"Asks", asks}});
  ASSERT_TRUE(f.twoLevelHeader());
  EXPECT_EQ(f.columnNames(), (std::vector<std::string>{"Bids", "Bids", "Bids", "Bids", "Asks", "Asks", "Asks", "Asks"}));
  EXPECT_EQ(f.subColumnNames()[5], "size");
  EXPECT_EQ(f.column("Asks", "size")[0].asText(), "5");
  EXPECT_EQ(f.column("Asks", "size")[2].asText(), "5");  // the totals share the "sum" row
  EXPECT_TRUE(Frame::isMissing(f.column("Asks", "size")[1]));
  EXPECT_EQ(f.index()[2].asText(), "sum");
  // A single name stands for the pair (name, ""), so neither a second-level name nor a group name
  // finds a column by itself.
  EXPECT_FALSE(f.hasColumn("size"));
  EXPECT_THROW(f.column("Bids"), FrameError);
  // The header has two levels at most, so a frame that already has both cannot become a part.
  EXPECT_THROW(Frame::concatColumns({{"again", f}}), FrameError);
  // Two rows labelled 0 leave no single row to line up with, so the frame is refused even when it
  // is the only part.
  Frame twice;
  twice.addColumn("a", {1, 2}).setIndex({Value(0), Value(0)});
  EXPECT_THROW(Frame::concatColumns({{"x", twice}}), FrameError);
  EXPECT_EQ(Frame::concatColumns({}).toString(), "Empty DataFrame\nColumns: []\nIndex: []");

  // A plain name in a two-level frame is the column (name, ""), as pandas keys it.
  f.addColumn("note", {"n"});
  EXPECT_EQ(f.subColumnNames().back(), "");
  EXPECT_EQ(f.column("note")[0].asText(), "n");
  f.dropColumn("note");
  Frame g;
  // Giving one column a second level makes the whole frame two-level; "a", added before, receives
  // an empty one and prints a blank below its name.
  g.addColumn("a", {1}).addColumn("b", "x", {2});
  EXPECT_EQ(g.subColumnNames(), (std::vector<std::string>{"", "x"}));
  EXPECT_EQ(g.toString(), "   a  b\n      x\n0  1  2");
  Frame e;
  e.addColumn("a", "x", {}).addColumn("b", "", {});
  // Without rows there is no header to lay out, and two-level columns are listed as pairs.
  EXPECT_EQ(e.toString(), "Empty DataFrame\nColumns: [(a, x), (b, )]\nIndex: []");
}

TEST(FrameRender, DecimalsAndSequencesAsPandasPrintsThem) {
  Frame f;
  // A decimal keeps the digits it was written with, so 1.50 does not shrink to 1.5. Inside a list
  // the text has no quotes, and a tuple of one keeps its trailing comma. The expected text is
  // written out here instead of being asked of the script.
  f.addColumn("a", {velk::Decimal::fromString("1.50"), velk::Decimal::fromString("-2")});
  f.addColumn("l", {velk::List{1, "x"}, Value()});
  f.addColumn("t", {velk::Tuple{{Value(1)}}, velk::Tuple{{Value("a"), Value(2.5)}}});
  // pandas 1.5: pd.DataFrame({'a': [Decimal('1.50'), Decimal('-2')], 'l': [[1, 'x'], None], 't': [(1,), ('a', 2.5)]})
  EXPECT_EQ(f.toString(), "      a       l         t\n0  1.50  [1, x]      (1,)\n1    -2    None  (a, 2.5)");
}

TEST(FrameRender, EmptyFrames) {
  EXPECT_EQ(Frame().toString(), "Empty DataFrame\nColumns: []\nIndex: []");
  Frame f;
  f.addColumn("a", {}).addColumn("b", {});
  // Columns without rows still appear by name, and the width has no effect on a list this short.
  EXPECT_EQ(f.toString(80), "Empty DataFrame\nColumns: [a, b]\nIndex: []");
}

// ---- building and reshaping --------------------------------------------------

TEST(FrameApi, BuildingByRowsRecordsAndColumns) {
  Frame f;
  f.addColumn("sym", {"AAPL", "MSFT"}).addColumn("qty", {100, 25});
  // An unknown name in a record adds a column, with gaps in the rows above; a known column the
  // record leaves out gets a gap in the new row.
  f.addRecord({{"sym", "SPY"}, {"px", 512.25}});
  ASSERT_EQ(f.rows(), 3u);
  EXPECT_EQ(f.columnNames(), (std::vector<std::string>{"sym", "qty", "px"}));
  EXPECT_TRUE(Frame::isMissing(f.at(2, "qty")));
  EXPECT_TRUE(Frame::isMissing(f.at(0, "px")));
  EXPECT_EQ(f.at(2, "px").asFloat(), 512.25);
  EXPECT_EQ(f.index()[2].asInt(), 2);
  // Plain rows go by position, so the cells must follow the column order and match the number of
  // columns exactly.
  f.addRow({"QQQ", 7, 400.0}, Value("last"));
  EXPECT_EQ(f.index()[3].asText(), "last");
  f.addColumn("note", {"a"});  // shorter: filled with missing cells
  EXPECT_TRUE(Frame::isMissing(f.at(3, "note")));

  // By now there are four columns and four rows. Two cells are too few for a row and five too many
  // for a column; unlike a short column, a short row is not filled up.
  EXPECT_THROW(f.addRow({1, 2}), FrameError);
  EXPECT_THROW(f.addColumn("toolong", {1, 2, 3, 4, 5}), FrameError);
  EXPECT_THROW(f.column("nope"), FrameError);
  EXPECT_THROW(f.at(9, "sym"), FrameError);
  // The explicit vector selects the overload taking labels instead of the one taking a column
  // name. One label for four rows is refused.
  EXPECT_THROW(f.setIndex(std::vector<Value>{1}), FrameError);
  f.dropColumn("note");
  EXPECT_FALSE(f.hasColumn("note"));
  f.column("qty").pop_back();  // a column cut short by hand is refused, not read past its end
  EXPECT_THROW(f.toString(), FrameError);
}

// Rows added within the reserved count leave every cell where it was, the
// index included; the table reads as before.
TEST(FrameApi, ReservedRowsMoveNoCells) {
  Frame f;
  f.addColumn("sym", {"AAPL", "MSFT"}).addColumn("qty", {100, 25});
  const std::string before = f.toString();
  // The argument is the total number of rows, not the number to add: two present and two added
  // make four.
  f.reserveRows(4);
  EXPECT_EQ(f.toString(), before);
  // Addresses are taken after reserving, as that step may itself move the cells. Equal addresses
  // at the end show that neither kind of insertion reallocated, including the gap put into "qty".
  const Value* sym = f.column("sym").data();
  const Value* qty = f.column("qty").data();
  const Value* index = f.index().data();
  f.addRecord({{"sym", "SPY"}}, Value("Total"));
  f.addRow({"QQQ", 7});
  EXPECT_EQ(f.column("sym").data(), sym);
  EXPECT_EQ(f.column("qty").data(), qty);
  EXPECT_EQ(f.index().data(), index);
  EXPECT_EQ(f.at(2, "sym").asText(), "SPY");
  EXPECT_TRUE(Frame::isMissing(f.at(2, "qty")));
  // The default label is the row's position, so the text label of the row before does not disturb
  // the count.
  EXPECT_EQ(f.index()[3].asInt(), 3);
}

TEST(FrameApi, FromMaps) {
  velk::Map a{{Value("sym"), Value("AAPL")}, {Value("qty"), Value(5)}};
  velk::Map b{{Value("px"), Value(1.5)}, {Value(7), Value("seven")}};
  // Columns appear in the order in which the records first name them, and the key 7 becomes the
  // name "7". The absent quantity turns its column into floats, hence 5.0, and absent cells print
  // as NaN even among texts.
  Frame f = Frame::fromRecords({a, b});
  EXPECT_EQ(f.columnNames(), (std::vector<std::string>{"sym", "qty", "px", "7"}));
  EXPECT_EQ(f.toString(), "    sym  qty   px      7\n0  AAPL  5.0  NaN    NaN\n1   NaN  NaN  1.5  seven");
}

TEST(FrameApi, SortSliceAndIndex) {
  Frame f;
  f.addColumn("k", {3, Frame::missing(), 1, 2, 1}).addColumn("v", {"c", "m", "a1", "b", "a2"});
  // Ascending gives a1, a2, b, c, m with the labels 2, 4, 3, 0, 1. Descending gives c, b, a1, a2,
  // m: the gap stays last either way instead of moving to the front.
  f.sortBy("k");
  EXPECT_EQ(f.column("v")[0].asText(), "a1");  // stable
  EXPECT_EQ(f.column("v")[1].asText(), "a2");
  EXPECT_EQ(f.column("v")[4].asText(), "m");   // missing last
  EXPECT_EQ(f.index()[0].asInt(), 2);          // labels travel with their rows
  f.sortBy("k", false);
  EXPECT_EQ(f.column("v")[0].asText(), "c");
  EXPECT_EQ(f.column("v")[4].asText(), "m");
  // The end is exclusive, so rows 1 and 2 are taken; an end beyond the last row is cut back to it.
  Frame s = f.slice(1, 3);
  EXPECT_EQ(s.rows(), 2u);
  EXPECT_EQ(s.column("v")[0].asText(), "b");
  EXPECT_EQ(f.slice(4, 99).rows(), 1u);
  // The column leaves the table when it becomes the index. resetIndex brings it back as the first
  // column under the same name and numbers the rows from 0.
  f.setIndex("v");
  EXPECT_EQ(f.indexName(), "v");
  EXPECT_FALSE(f.hasColumn("v"));
  f.resetIndex();
  EXPECT_EQ(f.columnNames()[0], "v");
  EXPECT_EQ(f.index()[0].asInt(), 0);

  Frame mixed;
  mixed.addColumn("m", {1, "x"});
  // Numbers and texts have no common order, so the sort is refused instead of guessing one.
  EXPECT_THROW(mixed.sortBy("m"), FrameError);
}

// ---- printFrame ----------------------------------------------------------------

class PrintFrame : public ::testing::Test {
 protected:
  // Declared before the capture on purpose: members are built in this order, so removeAll runs
  // before cap starts to listen. COLUMNS is set for each test, which pins the expected width to 80
  // and undoes what an earlier test left behind.
  struct Quiet {
    Quiet() {
      log::removeAll();
      // The fixture is built anew for each test, but the level stays registered, and setupLogger
      // throws when called a second time.
      if (!log::hasLevel("FRAME")) velk::setupLogger();
      ::setenv("COLUMNS", "80", 1);
    }
  } quiet;
  log::Capture cap{log::TRACE};

  // With n = 0 the frame still has its column, which sets it apart from Frame() with neither rows
  // nor columns.
  static Frame numbers(int n) {
    Frame f;
    std::vector<Value> a;
    for (int i = 0; i < n; ++i) a.emplace_back(i);
    f.addColumn("n", a);
    return f;
  }
  std::vector<std::string> levels() const {
    std::vector<std::string> out;
    for (auto& r : cap.records()) out.push_back(r.level);
    return out;
  }
};

TEST_F(PrintFrame, RowCountAndOneBlock) {
  Frame f = numbers(3);
  velk::printFrame(f, "Execution Summary");
  velk::printFrame(f);
  // Each call logs two records, first the row count at INFO and then the table at FRAME. A title
  // is put before the count with " :: ", and the count stands alone without one.
  ASSERT_EQ(cap.records().size(), 4u);
  EXPECT_EQ(cap.records()[0].message, "Execution Summary :: Row count: 3");
  EXPECT_EQ(cap.records()[0].level, "INFO");
  EXPECT_EQ(cap.records()[1].level, "FRAME");
  // The leading line break puts the table's header on a line of its own, so it lines up with the
  // rows below.
  EXPECT_EQ(cap.records()[1].message, "\n" + f.toString(80));
  EXPECT_EQ(cap.records()[2].message, "Row count: 3");
}

TEST_F(PrintFrame, HeaderBlocks) {
  struct Case {
    int rows;
    std::optional<int64_t> headers;
    std::vector<size_t> blockRows;
  };
  // Rows, rows per block, and the expected block sizes. 25 rows by 10 split into 10, 10, 5; no
  // value, 0, or a value of at least 25 gives one block. An empty frame prints one block without a
  // value but none with 10, and a negative value prints none, leaving just the count.
  const Case cases[] = {
      {25, 10, {10, 10, 5}}, {25, 25, {25}}, {25, 100, {25}}, {25, std::nullopt, {25}}, {25, 0, {25}},
      {0, std::nullopt, {0}}, {0, 10, {}}, {5, -2, {}},
  };
  for (const auto& c : cases) {
    // Records pile up in the capture, so without this the indexes below would point at the case
    // before.
    cap.clear();
    Frame f = numbers(c.rows);
    velk::printFrame(f, "", c.headers);
    ASSERT_EQ(cap.records().size(), 1 + c.blockRows.size()) << c.rows;
    EXPECT_EQ(cap.records()[0].message, "Row count: " + std::to_string(c.rows));
    size_t start = 0;
    for (size_t b = 0; b < c.blockRows.size(); ++b) {
      const std::string& m = cap.records()[b + 1].message;
      // Each block must equal a slice printed by itself, so column widths are worked out per block
      // and row labels continue from the block before.
      EXPECT_EQ(m, "\n" + f.slice(start, start + c.blockRows[b]).toString(80));
      if (c.rows) {
        // Skips the leading line break and takes the text up to the next one. For "\n   n\n0  0"
        // that break is at index 5, so four characters are taken, "   n". The text of an empty
        // frame has no such line, hence the condition.
        std::string header = m.substr(1, m.find('\n', 1) - 1);
        EXPECT_EQ(header.substr(header.size() - 2), " n") << "each block starts with its header line";
      }
      start += c.blockRows[b];
    }
  }
  // The empty frame renders as the library's empty text.
  cap.clear();
  velk::printFrame(Frame());
  EXPECT_EQ(cap.records()[1].message, "\nEmpty DataFrame\nColumns: []\nIndex: []");
}

TEST_F(PrintFrame, LevelsAndErrors) {
  Frame f;
  // The braces would be taken for placeholders if the table were used as a format string.
  f.addColumn("cell", {"{} {0} {{"});
  velk::printFrame(f, "", std::nullopt, "INFO");
  EXPECT_EQ(levels(), (std::vector<std::string>{"INFO", "INFO"}));
  EXPECT_NE(cap.records()[1].message.find("{} {0} {{"), std::string::npos);  // braces as they stand

  cap.clear();
  // The row count is logged before the level is looked up, so it still appears. The failure is
  // caught inside printFrame and turned into an ERROR record whose trace holds the reason; nothing
  // is thrown at the caller, and the record names printFrame as its function.
  velk::printFrame(f, "Greeks Table", std::nullopt, "NOSUCH");
  ASSERT_EQ(levels(), (std::vector<std::string>{"INFO", "ERROR"}));
  EXPECT_EQ(cap.records()[1].message, "Got excepts?");
  EXPECT_NE(cap.records()[1].trace.find("Level 'NOSUCH' does not exist"), std::string::npos);
  EXPECT_EQ(cap.records()[1].function, "printFrame");

  cap.clear();  // a table that fails to render: the same error record
  // Emptying a column by hand leaves it shorter than the index, so toString() throws and the table
  // cannot be rendered.
  f.column("cell").clear();
  f.addColumn("other", {});
  velk::printFrame(f);
  ASSERT_EQ(levels(), (std::vector<std::string>{"INFO", "ERROR"}));
  EXPECT_NE(cap.records()[1].trace.find("velk::FrameError"), std::string::npos) << cap.records()[1].trace;
}

TEST_F(PrintFrame, AttributedToTheCaller) {
  // The call and the line that stores its number must stay next to each other, because the number
  // is computed as one less than its own line. Both records have to name this place, not the
  // inside of printFrame; TestBody is the method GoogleTest generates for a test.
  velk::printFrame(numbers(1));
  const uint32_t line = __LINE__ - 1;
  ASSERT_EQ(cap.records().size(), 2u);
  for (auto& r : cap.records()) {
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.function, "TestBody");
  }
}

TEST_F(PrintFrame, WidthFromColumns) {
  Frame f;
  // Six columns of 2 + 10 places and an index of 1 make 73: the table fits in 80 and 200 but has
  // to wrap at 40 and 50.
  for (char c = 'a'; c <= 'f'; ++c) f.addColumn(std::string(10, c), {1});
  ::unsetenv("COLUMNS");
  // Read while COLUMNS is unset, so it is the value that the unusable settings below must fall
  // back to. When the output is not a terminal it is known to be 80.
  const size_t fallback = velk::terminalWidth();  // the terminal's, or 80 without one
  if (!::isatty(STDOUT_FILENO)) {
    EXPECT_EQ(fallback, 80u);
  }
  // Spaces around a number are accepted; zero, negative, non-numeric and empty values count as if
  // the variable were not set.
  const std::pair<const char*, size_t> cases[] = {
      {"40", 40}, {"200", 200}, {" 50 ", 50}, {"0", fallback}, {"-5", fallback}, {"abc", fallback}, {"", fallback}};
  for (const auto& [env, width] : cases) {
    ::setenv("COLUMNS", env, 1);
    EXPECT_EQ(velk::terminalWidth(), width) << env;
    cap.clear();
    velk::printFrame(f);
    EXPECT_EQ(cap.records()[1].message, "\n" + f.toString(width)) << env;
  }
  // Shows that the width matters for this table; if both texts were equal, the loop above would
  // prove nothing.
  EXPECT_NE(f.toString(40), f.toString(200));
}

TEST_F(PrintFrame, SetupLoggerRefusesASecondRegistration) {
  // The fixture has made sure the level exists by now, so this call is always the second
  // registration. This refusal is the reason Quiet asks hasLevel first.
  EXPECT_THROW(velk::setupLogger(), log::LogError);
}

}  // namespace
