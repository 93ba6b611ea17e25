// Grouped tables: groups by key columns, fixed-width buckets, the
// aggregations over a group's cells, running sums and the narrowing of
// columns before printing. Sums add in table order and skip missing cells.
#include <algorithm>
#include <cmath>
#include <limits>

#include "velk/frame.h"
#include "velk/frame_compare.h"

namespace velk {
namespace {

// The result of a mean or median over a group with no present cells; Frame::isMissing counts it as
// a missing cell.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Supplies the second header level when an Aggregate leaves `sub` empty. The switch has no
// default, so a new Agg needs a case here and in aggregate(); without one it would come out as ""
// here and as a missing cell there.
const char* aggName(Agg a) {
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

// Only cells of kind Int pass, so a single float, None or NaN makes this false. A column without
// cells passes.
bool allInts(const std::vector<Value>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const Value& v) { return v.kind() == Value::Kind::Int; });
}

// Callers filter out missing cells first. The column name serves only the error text.
double numberOf(const Value& v, const std::string& column) {
  if (!v.isNumber()) throw FrameError("column '" + column + "' holds " + v.repr() + ", which is no number");
  return v.asFloat();
}

// One aggregate over the cells of `rows`.
Value aggregate(const std::vector<Value>& cells, const std::vector<size_t>& rows, const Aggregate& a, bool intColumn) {
  // `rows` holds positions into `cells` and may be empty, as for a gap between buckets.
  // `intColumn` must describe the whole column, not just this group: then all groups of a column
  // sum to the same kind.
  switch (a.agg) {
    case Agg::Count: {
      int64_t n = 0;
      for (size_t r : rows) n += Frame::isMissing(cells[r]) ? 0 : 1;
      return Value(n);
    }
    case Agg::NUnique: {
      Set seen;
      for (size_t r : rows)
        if (!Frame::isMissing(cells[r])) seen.insert(cells[r]);
      return Value(static_cast<int64_t>(seen.size()));
    }
    case Agg::Sum: {
      // No missing check is needed here, since an all-Int column has no None or NaN. An empty
      // group gives the integer 0, in a float column 0.0.
      if (intColumn) {
        int64_t s = 0;
        for (size_t r : rows) s += cells[r].asInt();
        return Value(s);
      }
      double s = 0;
      for (size_t r : rows)
        if (!Frame::isMissing(cells[r])) s += numberOf(cells[r], a.column);
      return Value(s);
    }
    case Agg::Mean: {
      double s = 0;
      size_t n = 0;
      // The comma keeps both steps under the one condition, so the divisor counts present cells
      // only: 2, NaN, 4 gives 6 / 2 = 3.
      for (size_t r : rows)
        if (!Frame::isMissing(cells[r])) s += numberOf(cells[r], a.column), ++n;
      return Value(n == 0 ? kNaN : s / static_cast<double>(n));
    }
    case Agg::Median: {
      std::vector<double> xs;
      for (size_t r : rows)
        if (!Frame::isMissing(cells[r])) xs.push_back(numberOf(cells[r], a.column));
      if (xs.empty()) return Value(kNaN);
      std::sort(xs.begin(), xs.end());
      const size_t n = xs.size();
      // An odd count takes the middle value, an even one the mean of the middle two: 1, 2, 4, 10
      // has n = 4 and gives (2 + 4) / 2 = 3.
      return Value(n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2);
    }
    case Agg::Min:
    case Agg::Max: {
      // Points into `cells`, which stays unchanged here; the winner is copied only on return. Null
      // means no present cell has been seen yet.
      const Value* best = nullptr;
      for (size_t r : rows) {
        const Value& v = cells[r];
        if (Frame::isMissing(v)) continue;
        if (!best) {
          best = &v;
          continue;
        }
        const int c = detail::compareCells(v, *best);
        // The comparison is strict, so among equal cells the first in table order wins.
        if (a.agg == Agg::Min ? c < 0 : c > 0) best = &v;
      }
      return best ? *best : Frame::missing();
    }
  }
  return Frame::missing();
}

// The aggregate columns over the given groups, added to `out` in order.
void addAggregates(const Frame& f, const std::vector<std::vector<size_t>>& groups, const std::vector<Aggregate>& aggs,
                   Frame& out) {
  // Each entry of `groups` becomes one row of `out`, in the same order, so callers can attach
  // labels by position afterwards.
  for (const Aggregate& a : aggs) {
    const std::vector<Value>& cells = f.column(a.column);
    const bool intColumn = allInts(cells);
    std::vector<Value> result;
    result.reserve(groups.size());
    for (const auto& rows : groups) result.push_back(aggregate(cells, rows, a, intColumn));
    out.addColumn(a.column, a.sub.empty() ? aggName(a.agg) : a.sub, std::move(result));
  }
}

// Compares key by key and the first difference decides: (1, 9) comes before (2, 0). Both vectors
// must have the same length, which holds because groupRows builds them from one key list.
int compareKeys(const std::vector<Value>& a, const std::vector<Value>& b) {
  for (size_t k = 0; k < a.size(); ++k)
    if (int c = detail::compareCells(a[k], b[k])) return c;
  return 0;
}

}  // namespace

std::vector<std::pair<std::vector<Value>, std::vector<size_t>>> Frame::groupRows(
    const std::vector<std::string>& keys) const {
  std::vector<const std::vector<Value>*> cols;
  for (const std::string& k : keys) cols.push_back(&column(k));
  std::vector<std::pair<std::vector<Value>, std::vector<size_t>>> groups;
  // Finds a row's group by lookup instead of a search through `groups`. The stored positions hold
  // only until the sort below reorders `groups`; the map is not used after that.
  Map groupOf;  // key tuple -> position in `groups`
  for (size_t r = 0; r < rows(); ++r) {
    Tuple key;
    bool missingKey = false;
    for (const auto* c : cols) {
      missingKey |= isMissing((*c)[r]);
      key.items.push_back((*c)[r]);
    }
    if (missingKey) continue;
    // `k` takes its own copy of the tuple, so the cells in `key` can still be moved into the new
    // group after `k` has gone into the map.
    Value k(key);
    if (const Value* at = groupOf.find(k)) {
      groups[static_cast<size_t>(at->asInt())].second.push_back(r);
      continue;
    }
    groupOf.set(std::move(k), Value(static_cast<int64_t>(groups.size())));
    groups.emplace_back(std::move(key.items), std::vector<size_t>{r});
  }
  // Only the groups move; the rows inside each keep table order. Key cells that compareCells
  // cannot order raise FrameError here, not while grouping.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return compareKeys(a.first, b.first) < 0; });
  return groups;
}

Frame Frame::groupBy(const std::vector<std::string>& keys, const std::vector<Aggregate>& aggs) const {
  if (keys.empty()) throw FrameError("groupBy needs a key column");
  const auto groups = groupRows(keys);
  std::vector<std::vector<size_t>> rowsOf;
  rowsOf.reserve(groups.size());
  for (const auto& g : groups) rowsOf.push_back(g.second);
  Frame out;
  if (keys.size() > 1) {
    for (size_t k = 0; k < keys.size(); ++k) {
      std::vector<Value> cells;
      cells.reserve(groups.size());
      for (const auto& g : groups) cells.push_back(g.first[k]);
      out.addColumn(keys[k], "", std::move(cells));
    }
  }
  Frame aggregated;
  addAggregates(*this, rowsOf, aggs, aggregated);
  for (size_t j = 0; j < aggregated.columns(); ++j)
    out.addColumn(aggregated.columnNames()[j], aggregated.subColumnNames()[j], aggregated.columnAt(j));
  // Reached with one key and an empty `aggs`. No addColumn call has set the row count, and rows()
  // is the size of the index, so the index is filled directly.
  if (out.columns() == 0) {  // no aggregates: the group labels alone
    out.index_.assign(groups.size(), Value());
    for (size_t i = 0; i < groups.size(); ++i) out.index_[i] = Value(static_cast<int64_t>(i));
  }
  if (keys.size() == 1) {
    std::vector<Value> labels;
    labels.reserve(groups.size());
    for (const auto& g : groups) labels.push_back(g.first.front());
    out.setIndex(std::move(labels), keys.front());
  }
  return out;
}

Frame Frame::resample(std::string_view key, int64_t width, const std::vector<Aggregate>& aggs) const {
  if (width <= 0) throw FrameError("resample needs a positive bucket width");
  const std::vector<Value>& cells = column(key);
  // Rounds down to a multiple of `width`, also below zero, where plain division would round
  // towards zero. With width 10, 27 goes to 20, -1 to -10, -10 stays and -11 goes to -20.
  auto bucketOf = [width](int64_t x) { return (x >= 0 ? x / width : -((-x + width - 1) / width)) * width; };
  std::vector<int64_t> starts(cells.size());
  // Start values that any bucket replaces. The rows need not be sorted by key, since the range
  // comes from all of them.
  int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
  for (size_t r = 0; r < cells.size(); ++r) {
    if (cells[r].kind() != Value::Kind::Int)
      throw FrameError("resample needs whole numbers in '" + std::string(key) + "', got " + cells[r].repr());
    starts[r] = bucketOf(cells[r].asInt());
    first = std::min(first, starts[r]);
    last = std::max(last, starts[r]);
  }
  std::vector<std::vector<size_t>> groups;
  // Starts 20 and 50 with width 10 give (50 - 20) / 10 + 1 = 4 groups, the middle ones possibly
  // empty. The count follows the span of the keys, not the number of rows. Without rows, `first`
  // and `last` still hold their start values and must not be subtracted.
  if (!cells.empty()) groups.resize(static_cast<size_t>((last - first) / width) + 1);
  for (size_t r = 0; r < cells.size(); ++r) groups[static_cast<size_t>((starts[r] - first) / width)].push_back(r);
  Frame out;
  addAggregates(*this, groups, aggs, out);
  std::vector<Value> labels;
  labels.reserve(groups.size());
  for (size_t b = 0; b < groups.size(); ++b) labels.emplace_back(first + static_cast<int64_t>(b) * width);
  // Without aggregates the buckets still appear as rows, by setting the index directly.
  if (out.columns() == 0) {
    out.index_ = std::move(labels);
    out.indexName_ = std::string(key);
    return out;
  }
  out.setIndex(std::move(labels), std::string(key));
  return out;
}

namespace {

std::vector<Value> runningSum(const std::vector<Value>& cells, std::string_view name) {
  std::vector<Value> out;
  out.reserve(cells.size());
  // Integers are summed as integers, so the result keeps its kind; one float or missing cell
  // switches the whole column to floats.
  if (allInts(cells)) {
    int64_t s = 0;
    for (const Value& v : cells) out.emplace_back(s += v.asInt());
    return out;
  }
  double s = 0;
  for (const Value& v : cells) {
    // The sum carries on past a gap: 1, NaN, 2 gives 1, missing, 3.
    if (Frame::isMissing(v)) {
      out.push_back(Frame::missing());
      continue;
    }
    s += numberOf(v, std::string(name));
    out.emplace_back(s);
  }
  return out;
}

}  // namespace

std::vector<Value> Frame::cumulativeSum(std::string_view name) const { return runningSum(column(name), name); }

std::vector<Value> Frame::cumulativeSum(std::string_view top, std::string_view sub) const {
  return runningSum(column(top, sub), top);
}

Frame& Frame::narrowColumns() {
  for (auto& cells : cols_) {
    // NaN is itself a Float, so it sets `anyFloat`. Any kind besides Int, Float and None, bool
    // included, clears `numeric` and leaves the column untouched.
    bool anyFloat = false, numeric = true;
    for (const Value& v : cells) {
      const Value::Kind k = v.kind();
      if (k == Value::Kind::Float) anyFloat = true;
      else if (k != Value::Kind::Int && k != Value::Kind::None) numeric = false;
    }
    const bool anyNone = std::any_of(cells.begin(), cells.end(), [](const Value& v) { return v.isNone(); });
    // Whole numbers stay integers unless a float or a gap sits among them.
    if (!numeric || !(anyFloat || anyNone) || allInts(cells)) continue;
    // A column of nothing but None has no number to take its kind from and keeps its None cells.
    if (std::all_of(cells.begin(), cells.end(), [](const Value& v) { return v.isNone(); })) continue;
    // Cells that are already floats stay as they are: 1, None, 2.5 becomes 1.0, NaN, 2.5.
    for (Value& v : cells) {
      if (v.kind() == Value::Kind::Int) v = Value(static_cast<double>(v.asInt()));
      else if (v.isNone()) v = missing();
    }
  }
  return *this;
}

}  // namespace velk
