// Grouping, buckets, multi-key sorts and running sums of velk::Frame against
// pandas on random tables.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "velk/frame.h"

namespace {

using velk::Agg;
using velk::Aggregate;
using velk::Frame;
using velk::FrameError;
using velk::SortKey;
using velk::Value;

// Not the same as Value(): this is a Float cell. jsonOf sends both as null, and Frame::isMissing
// is expected to treat a missing float like any other gap.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Missing cells, whether NaN or an empty Value, go out as null, and the script's DataFrame turns
// null into NaN in a float column or None in an object column. Kinds other than Int, Float and
// Text also end as null, so the tables here hold only those three and gaps.
std::string jsonOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Float: {
      if (std::isnan(v.asFloat())) return "null";
      // Seventeen significant digits are enough for a double to survive the trip through text
      // unchanged, so both sides add up the same numbers.
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v.asFloat());
      std::string s = buf;
      // %.17g writes 2.0 as "2", which Python would load as an int; appending ".0" keeps the cell
      // a float on the other side.
      if (s.find_first_of(".e") == std::string::npos) s += ".0";
      return s;
    }
    case Value::Kind::Text: return boost::json::serialize(boost::json::value(v.asText()));
    default: return "null";
  }
}

// The oracle: each line a JSON case, each answer the resulting table as
// {"index": [...], "cols": [[top, sub, [cells]], ...]}, or for a sort the
// row order.
const char* kOracle = R"PY(
import json, sys
import pandas as pd
def cell(x):
    if x is None or (isinstance(x, float) and x != x):
        return None
    if isinstance(x, pd.Timestamp):
        return int(x.value // 10**9)
    if hasattr(x, "item"):
        x = x.item()
    return x
for line in sys.stdin:
    d = json.loads(line)
    df = pd.DataFrame({name: pd.Series(cells, dtype="float64" if kind == "f" else ("int64" if kind == "i" else object))
                       for name, kind, cells in d["cols"]})
    op = d["op"]
    if op == "sort":
        out = df.sort_values(by=d["keys"], ascending=d["asc"], kind="stable", na_position="last")
        print(json.dumps([int(i) for i in out.index]))
        continue
    if op == "cumsum":
        print(json.dumps([cell(x) for x in df[d["column"]].cumsum()]))
        continue
    if op == "group":
        g = df.groupby(d["keys"], sort=True)
    else:
        df["t"] = pd.to_datetime(df["t"], unit="s")
        g = df.resample("%ds" % d["width"], on="t")
    cols, index = [], None
    for col, agg in d["aggs"]:
        s = g[col].agg(agg)
        if index is None:
            index = [cell(i) if not isinstance(i, tuple) else [cell(x) for x in i] for i in s.index]
        cols.append([col, agg, [cell(x) for x in s]])
    print(json.dumps({"index": index, "cols": cols}))
)PY";

// The kind picks the pandas dtype in the script. The Frame never sees it and works from the cells
// alone, so kind and cells must agree: an 'i' column may hold no gaps.
struct Column {
  std::string name;
  char kind;  // 'f' float, 'i' int, 'o' object
  std::vector<Value> cells;
};

// One case drives both sides: describe() writes it for pandas, and run(), sortBy() or
// cumulativeSum() applies it to the Frame. Fields an operation doesn't use are still written, and
// the script ignores them.
struct Case {
  std::string op;
  std::vector<Column> cols;
  std::vector<std::string> keys;
  // Parallel to keys: asc[k] is the direction of keys[k], so the two grow together.
  std::vector<bool> asc;
  std::vector<std::pair<std::string, Agg>> aggs;
  // Bucket width in seconds, read only when resampling.
  int64_t width = 0;
  std::string column;
};

// The word serves twice: pandas takes it as the name of the aggregation, and the test expects it
// back as the second header level. The return after the switch is reached only by a value outside
// the enum.
const char* aggText(Agg a) {
  switch (a) {
    case Agg::Sum: return "sum";
    case Agg::Mean: return "mean";
    case Agg::Median: return "median";
    case Agg::Count: return "count";
    case Agg::NUnique: return "nunique";
    case Agg::Min: return "min";
    case Agg::Max: return "max";
  }
  return "";
}

// Builds the single JSON line the script reads for this case. Column names, keys and the operation
// are pasted in without escaping, so they must contain no quotes or backslashes; cell texts are
// escaped by jsonOf. Keys {"k", "k2"} come out as "keys":["k","k2"].
std::string describe(const Case& c) {
  std::string out = "{\"op\":\"" + c.op + "\",\"cols\":[";
  for (size_t j = 0; j < c.cols.size(); ++j) {
    out += (j ? "," : "") + std::string("[\"") + c.cols[j].name + "\",\"" + c.cols[j].kind + "\",[";
    for (size_t i = 0; i < c.cols[j].cells.size(); ++i) out += (i ? "," : "") + jsonOf(c.cols[j].cells[i]);
    out += "]]";
  }
  out += "],\"keys\":[";
  for (size_t k = 0; k < c.keys.size(); ++k) out += (k ? ",\"" : "\"") + c.keys[k] + "\"";
  out += "],\"asc\":[";
  for (size_t k = 0; k < c.asc.size(); ++k) out += (k ? "," : "") + std::string(c.asc[k] ? "true" : "false");
  out += "],\"aggs\":[";
  for (size_t k = 0; k < c.aggs.size(); ++k)
    out += (k ? ",[\"" : "[\"") + c.aggs[k].first + "\",\"" + aggText(c.aggs[k].second) + "\"]";
  return out + "],\"width\":" + std::to_string(c.width) + ",\"column\":\"" + c.column + "\"}";
}

// Rows keep their default labels 0, 1, 2 and so on, which the sorting test later reads to see
// where each row went.
Frame frameOf(const Case& c) {
  Frame f;
  for (const Column& col : c.cols) f.addColumn(col.name, col.cells);
  return f;
}

// A random table: text keys with empty text and gaps, small integer keys,
// floats with gaps, integers, texts, and seconds over a few hours.
Case randomTable(std::mt19937& rng, const std::string& op) {
  // Between 1 and 40 rows; an empty table is never generated here.
  const size_t n = 1 + rng() % 40;
  Case c;
  c.op = op;
  Column k{"k", 'o', {}}, k2{"k2", 'i', {}}, x{"x", 'f', {}}, m{"m", 'i', {}}, s{"s", 'o', {}}, t{"t", 'i', {}};
  const char* words[] = {"a", "b", "", "ab", "B"};
  for (size_t i = 0; i < n; ++i) {
    // About one key in nine is missing. pandas' groupby leaves out rows with a missing key, so the
    // Frame has to drop them too or the row counts differ. Empty text is a key of its own, not a
    // gap.
    k.cells.push_back(rng() % 9 == 0 ? Frame::missing() : Value(words[rng() % 5]));
    // The cast comes before the subtraction because rng() is unsigned: a draw of 0 must become -1,
    // not wrap round to a huge number.
    k2.cells.emplace_back(static_cast<int64_t>(rng() % 3) - 1);
    // Multiples of 1/64 from -156.25 to 156.25; a draw of 10064 gives 64/64 = 1.0. Such values are
    // exact in binary, so sums over at most 40 rows carry no rounding, whatever the order of
    // adding.
    x.cells.push_back(rng() % 5 == 0 ? Frame::missing() : Value(std::ldexp(static_cast<double>(rng() % 20001) - 10000, -6)));
    m.cells.emplace_back(static_cast<int64_t>(rng() % 100) - 50);
    // No gaps in this column, only empty texts, so its count is the size of the group.
    s.cells.emplace_back(words[rng() % 5]);
    t.cells.emplace_back(static_cast<int64_t>(1700000000 + rng() % (6 * 3600)));
  }
  c.cols = {k, k2, x, m, s, t};
  return c;
}

// Handles just the two table-producing operations: anything other than "group" is resampled on
// "t". The empty third field leaves the naming to the Frame, which is expected to use the
// aggregate's own word.
Frame run(const Case& c, Frame& f) {
  std::vector<Aggregate> aggs;
  for (const auto& [col, agg] : c.aggs) aggs.push_back({col, agg, ""});
  if (c.op == "group") return f.groupBy(c.keys, aggs);
  return f.resample("t", c.width, aggs);
}

// The type of the JSON answer fixes the kind the cell must have, so 3 and 3.0 are different
// answers. An ASSERT in this helper leaves only the helper; the caller goes on with the next cell.
void expectCell(const boost::json::value& want, const Value& got, const std::string& where) {
  if (want.is_null()) {
    EXPECT_TRUE(Frame::isMissing(got)) << where << ": got " << got.repr();
  } else if (want.is_string()) {
    ASSERT_EQ(got.kind(), Value::Kind::Text) << where;
    EXPECT_EQ(got.asText(), std::string(want.as_string())) << where;
  } else if (want.is_int64()) {
    ASSERT_EQ(got.kind(), Value::Kind::Int) << where << ": got " << got.repr();
    EXPECT_EQ(got.asInt(), want.as_int64()) << where;
  } else {
    ASSERT_EQ(got.kind(), Value::Kind::Float) << where << ": got " << got.repr();
    const double w = want.as_double();
    // The tolerance is relative above 1 and absolute below it: 5e-6 for 5000, 1e-9 for 0.01. It
    // allows for last-digit differences in means.
    EXPECT_NEAR(got.asFloat(), w, 1e-9 * std::max(1.0, std::fabs(w))) << where;
  }
}

TEST(FrameGroup, MatchesPandasGroupbyAndResample) {
  if (!korvane::testing::havePythonModule("pandas")) GTEST_SKIP() << "python3-pandas absent";
  // A fixed seed, and draws taken straight from the engine, whose sequence the standard defines,
  // give the same cases on each run.
  std::mt19937 rng(20261219);
  // One key becomes the row labels of the result, several become leading columns; both shapes are
  // covered.
  const std::vector<std::vector<std::string>> keySets = {{"k"}, {"k2"}, {"k", "k2"}, {"s", "k", "k2"}};
  // The order matters: the first seven entries work on the numeric columns x and m only, and the
  // fallback further down picks from those seven.
  const std::vector<std::pair<std::string, Agg>> allAggs = {
      {"x", Agg::Sum},     {"m", Agg::Sum},   {"x", Agg::Mean},  {"m", Agg::Mean},    {"x", Agg::Median},
      {"m", Agg::Median},  {"x", Agg::Count}, {"s", Agg::Count}, {"s", Agg::NUnique}, {"x", Agg::NUnique},
      {"k", Agg::NUnique}, {"x", Agg::Min},   {"x", Agg::Max},   {"m", Agg::Min},     {"s", Agg::Max}};
  std::vector<Case> cases;
  for (int i = 0; i < 160; ++i) {
    Case c = randomTable(rng, i % 2 ? "group" : "resample");
    if (c.op == "group") c.keys = keySets[rng() % keySets.size()];
    c.width = (rng() % 2 ? 1800 : 600);
    for (const auto& a : allAggs) {
      // pandas' resample cannot take the maximum of a text column with empty bins.
      if (c.op == "resample" && a.first == "s" && a.second == Agg::Max) continue;
      if (rng() % 3 == 0) c.aggs.push_back(a);
    }
    // The script takes the row labels from the first aggregate, so a case without one would have
    // no index to compare. The first seven entries contain nothing on "s", so the maximum skipped
    // above cannot come back in here.
    if (c.aggs.empty()) c.aggs.push_back(allAggs[rng() % 7]);
    cases.push_back(std::move(c));
  }
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(describe(c));
  // All cases go to one Python run, and answers come back in input order, so answers[i] belongs to
  // cases[i]. The size check below stops the test before a short reply is indexed past its end.
  const std::vector<std::string> answers = korvane::testing::runPythonSource(kOracle, lines);
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + lines[i]);
    Frame f = frameOf(cases[i]);
    // An empty bucket's minimum is missing, which turns pandas' integer column into floats.
    Frame got = run(cases[i], f);
    // Has to come before the comparison, because expectCell tells 2 from 2.0.
    got.narrowColumns();
    const boost::json::object want = boost::json::parse(answers[i]).as_object();
    const boost::json::array& index = want.at("index").as_array();
    const boost::json::array& cols = want.at("cols").as_array();
    // Number of key columns standing before the aggregates. Grouping by {"k", "k2"} with four
    // aggregates gives 2 + 4 = 6 columns, and aggregate j sits at 2 + j. For one key or a resample
    // it is 0 and the labels are in the index.
    const size_t nkeys = cases[i].op == "group" && cases[i].keys.size() > 1 ? cases[i].keys.size() : 0;
    ASSERT_EQ(got.rows(), index.size());
    ASSERT_EQ(got.columns(), cols.size() + nkeys);
    for (size_t r = 0; r < index.size(); ++r) {
      if (nkeys == 0) {
        expectCell(index[r], got.index()[r], "label " + std::to_string(r));
        continue;
      }
      // With several keys, pandas labels a row with a tuple, sent as an array holding one entry
      // per key in the order of the keys.
      for (size_t k = 0; k < nkeys; ++k)
        expectCell(index[r].as_array()[k], got.columnAt(k)[r], "key " + std::to_string(k) + " of row " + std::to_string(r));
    }
    for (size_t j = 0; j < cols.size(); ++j) {
      const boost::json::array& col = cols[j].as_array();
      EXPECT_EQ(got.columnNames()[nkeys + j], std::string(col[0].as_string()));
      EXPECT_EQ(got.subColumnNames()[nkeys + j], std::string(col[1].as_string()));
      const boost::json::array& cells = col[2].as_array();
      for (size_t r = 0; r < cells.size(); ++r)
        expectCell(cells[r], got.columnAt(nkeys + j)[r], std::string(col[0].as_string()) + "/" +
                                                              std::string(col[1].as_string()) + " row " + std::to_string(r));
    }
  }
}

TEST(FrameGroup, SortsAndRunningSumsMatchPandas) {
  if (!korvane::testing::havePythonModule("pandas")) GTEST_SKIP() << "python3-pandas absent";
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"k", "k2", "x", "m", "s"};
  std::vector<Case> cases;
  for (int i = 0; i < 120; ++i) {
    // Every third case is a running sum, the others are sorts.
    Case c = randomTable(rng, i % 3 ? "sort" : "cumsum");
    if (c.op == "cumsum") {
      // x has gaps, which pandas skips in the sum and leaves missing in place; m has none and must
      // stay integer.
      c.column = rng() % 2 ? "x" : "m";
    } else {
      // One to three keys, drawn with repeats. A repeated key changes nothing, since rows still
      // tied at that point are equal in it.
      const size_t nk = 1 + rng() % 3;
      for (size_t k = 0; k < nk; ++k) {
        c.keys.push_back(names[rng() % names.size()]);
        c.asc.push_back(rng() % 2);
      }
    }
    cases.push_back(std::move(c));
  }
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(describe(c));
  const std::vector<std::string> answers = korvane::testing::runPythonSource(kOracle, lines);
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + lines[i]);
    Frame f = frameOf(cases[i]);
    const boost::json::array want = boost::json::parse(answers[i]).as_array();
    if (cases[i].op == "cumsum") {
      const std::vector<Value> got = f.cumulativeSum(cases[i].column);
      ASSERT_EQ(got.size(), want.size());
      for (size_t r = 0; r < got.size(); ++r) expectCell(want[r], got[r], "row " + std::to_string(r));
      continue;
    }
    std::vector<SortKey> keys;
    // The empty second field is the second header level, which these one-level frames lack; the
    // empty last field means no rank classes.
    for (size_t k = 0; k < cases[i].keys.size(); ++k) keys.push_back({cases[i].keys[k], "", cases[i].asc[k], {}});
    f.sortBy(keys);
    ASSERT_EQ(f.rows(), want.size());
    // Labels travel with their rows, so the index after sorting is the permutation itself.
    // Comparing it also checks ties, which both sides must leave in their original order.
    for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(f.index()[r].asInt(), want[r].as_int64()) << "row " << r;
  }
}

TEST(FrameGroup, SortKeyClassesRankBeforeValues) {
  Frame f;
  f.addColumn("date", {"2024-06-21", "2024-01-19", Frame::missing(), "", "2023-12-15", "2024-01-19"});
  f.addColumn("sym", {"SPY", "AAPL", "AAPL", "QQQ", "SPY", "AAPL"});
  // 0: a single contract's date, 1: a spread's date text; the missing one last anyway.
  const std::vector<int> classes = {0, 0, 2, 1, 1, 0};
  f.sortBy({{"date", "", true, classes}, {"sym", "", true, {}}});
  std::vector<int64_t> order;
  for (const Value& l : f.index()) order.push_back(l.asInt());
  // Class 0 comes first: rows 1 and 5 tie on date and symbol and keep their order, then row 0.
  // Class 1 follows with the empty text of row 3 before row 4, although row 4 has the earliest
  // date of all. The missing row 2 ends the list.
  EXPECT_EQ(order, (std::vector<int64_t>{1, 5, 0, 3, 4, 2}));
  // Classes are given one per row, so two for six rows are refused.
  EXPECT_THROW(f.sortBy({{"date", "", true, {0, 1}}}), FrameError);
  EXPECT_THROW(f.sortBy({{"nope", "", true, {}}}), FrameError);
}

TEST(FrameGroup, TwoLevelColumnsAndRefusals) {
  Frame f;
  f.addColumn("id", {"1", "1", "2"}).addColumn("t", {"09:30:05", "09:31:15", "10:00:00"}).addColumn("px", {1.0, 3.0, 2.0});
  // Clock texts of equal length compare in time order, so the minimum and maximum of "t" are the
  // first and last times. A given name replaces the aggregate's word in the header; the empty one
  // becomes "mean".
  Frame g = f.groupBy({"id"}, {{"t", Agg::Min, "start"}, {"t", Agg::Max, "finish"}, {"px", Agg::Mean, ""}});
  ASSERT_TRUE(g.twoLevelHeader());
  EXPECT_EQ(g.indexName(), "id");
  EXPECT_EQ(g.column("t", "start")[0].asText(), "09:30:05");
  EXPECT_EQ(g.column("t", "finish")[0].asText(), "09:31:15");
  EXPECT_EQ(g.column("px", "mean")[0].asFloat(), 2.0);
  // Sorting by a grouped column names both levels.
  g.sortBy({{"px", "mean", false, {}}});
  // Both means are 2.0, (1 + 3) / 2 and 2 / 1, so a stable sort leaves "1" first even when
  // descending. The running sum is then 2, 4.
  EXPECT_EQ(g.index()[0].asText(), "1");
  EXPECT_EQ(g.cumulativeSum("px", "mean")[1].asFloat(), 4.0);
  EXPECT_THROW(f.groupBy({"id"}, {{"t", Agg::Sum, ""}}), FrameError);  // texts do not add up
  EXPECT_THROW(f.resample("t", 1800, {}), FrameError);                  // buckets need whole numbers
  EXPECT_THROW(f.resample("px", 0, {}), FrameError);
}

TEST(FrameGroup, BucketsCoverEmptyHalfHours) {
  Frame f;
  // 09:40 and 11:10 on one wall clock: four buckets, the middle two empty.
  f.addColumn("t", {int64_t{9 * 3600 + 40 * 60}, int64_t{11 * 3600 + 10 * 60}}).addColumn("pnl", {5.0, NaN});
  Frame b = f.resample("t", 1800, {{"pnl", Agg::Sum, ""}, {"pnl", Agg::Count, ""}, {"pnl", Agg::Mean, ""}});
  ASSERT_EQ(b.rows(), 4u);
  // Buckets start at multiples of the width, not at the first row: 34800 / 1800 is 19 and a rest,
  // and 19 * 1800 = 34200 is 09:30. In the same way 40200 falls to 39600, 11:00.
  EXPECT_EQ(b.index()[0].asInt(), 9 * 3600 + 30 * 60);
  EXPECT_EQ(b.index()[3].asInt(), 11 * 3600);
  // A bucket without values sums to 0.0 while its mean is missing. The last bucket has a row, but
  // its cell is NaN, so it counts 0.
  EXPECT_EQ(b.column("pnl", "sum")[1].asFloat(), 0.0);
  EXPECT_EQ(b.column("pnl", "count")[3].asInt(), 0);
  EXPECT_TRUE(Frame::isMissing(b.column("pnl", "mean")[2]));
}

TEST(FrameGroup, NarrowingKeepsWhatEachColumnPrints) {
  Frame f;
  f.addColumn("mixed", {int64_t{1}, 2.5, Value()}).addColumn("ints", {int64_t{1}, int64_t{2}, int64_t{3}});
  f.addColumn("text", {"a", int64_t{1}, "b"});
  const std::string before = f.toString();
  f.narrowColumns();
  // With a fraction in the column, the integer 1 becomes a Float and the gap stays a gap. A column
  // holding texts keeps its integer cell as it was. The printed table is taken before and after
  // because narrowing may change kinds but not the text.
  EXPECT_EQ(f.column("mixed")[0].kind(), Value::Kind::Float);
  EXPECT_TRUE(Frame::isMissing(f.column("mixed")[2]));
  EXPECT_EQ(f.column("ints")[0].kind(), Value::Kind::Int);
  EXPECT_EQ(f.column("text")[1].kind(), Value::Kind::Int);
  EXPECT_EQ(f.toString(), before);
}

}  // namespace
