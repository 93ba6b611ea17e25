// A small table (ordered named columns, index labels, cells of Value) with a
// text rendering in pandas' DataFrame layout, and printFrame, which logs a
// table at the FRAME level after its row count.
//
//   velk::Frame f;
//   f.addColumn("sym", {"AAPL", "MSFT"}).addColumn("qty", {100, 25});
//   f.addRecord({{"sym", "SPY"}, {"px", 512.25}});   // qty missing, px new
//   f.sortBy("sym").setIndex("sym");
//   velk::printFrame(f, "Positions");
//
// Missing cells are float NaN (Frame::missing()), as pandas fills them; a
// numeric column with missing cells or any float renders as floats with a
// common number of decimals, like a float64 column.
//
// A frame may carry a two-level column header (a group over each column, as
// a pandas MultiIndex of two levels): concatColumns puts frames side by side
// under group names, addColumn(top, sub, cells) adds one such column. In a
// two-level frame a plain name means the column (name, "").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/log.h"
#include "velk/value.h"

namespace velk {

// A wrong column name, a row of the wrong length, or values that cannot be sorted.
struct FrameError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// One key of a multi-key sort: a column (with its second header level in a
// two-level frame) and a direction. `classes`, when not empty, holds one rank
// per row: rows of a lower rank come first and only cells of one rank are
// compared (a calendar date before a spread's date text). Missing cells go
// last in either direction.
struct SortKey {
  std::string column;
  std::string sub;
  bool ascending = true;
  std::vector<int> classes;
};

// What a grouping computes over each group's cells of one column; every one
// skips missing cells, as pandas' aggregations do.
enum class Agg { Sum, Mean, Median, Count, NUnique, Min, Max };

// One column of a grouped table: `agg` over the source `column`, shown under
// the two-level header (column, sub); `sub` empty takes the aggregation's
// pandas name ("sum", "mean", "median", "count", "nunique", "min", "max").
struct Aggregate {
  std::string column;
  Agg agg = Agg::Sum;
  std::string sub;
};

class Frame {
 public:
  using Record = std::vector<std::pair<std::string, Value>>;

  Frame() = default;

  static Value missing();                    // a float NaN
  static bool isMissing(const Value& v);     // None or a float NaN

  size_t rows() const { return index_.size(); }
  size_t columns() const { return names_.size(); }
  bool empty() const { return rows() == 0 || columns() == 0; }

  // The column names; in a two-level frame the first level (the group) of each column.
  const std::vector<std::string>& columnNames() const { return names_; }
  // The second level of each column; empty in a frame with a one-level header.
  const std::vector<std::string>& subColumnNames() const { return subs_; }
  bool twoLevelHeader() const { return twoLevel_; }
  bool hasColumn(std::string_view name) const;
  bool hasColumn(std::string_view top, std::string_view sub) const;
  const std::vector<Value>& column(std::string_view name) const;  // FrameError when absent
  std::vector<Value>& column(std::string_view name);
  const std::vector<Value>& column(std::string_view top, std::string_view sub) const;
  std::vector<Value>& column(std::string_view top, std::string_view sub);
  // The cells of the j-th column by position.
  const std::vector<Value>& columnAt(size_t j) const;
  const Value& at(size_t row, std::string_view col) const;
  Value& at(size_t row, std::string_view col);

  // Adds (or replaces) a column. On an empty frame it sets the row count and
  // the default index 0..n-1; otherwise a shorter column is filled with
  // missing cells and a longer one is refused.
  Frame& addColumn(std::string name, std::vector<Value> cells);
  // The same for the column (top, sub) of a two-level header; a one-level
  // frame becomes two-level, its columns getting an empty second level.
  Frame& addColumn(std::string top, std::string sub, std::vector<Value> cells);
  Frame& dropColumn(std::string_view name);
  // Room for `n` rows in every column and the index: rows added up to that
  // count move no cells.
  Frame& reserveRows(size_t n);
  // A row of cells by position (one per column); the label defaults to the row's number.
  Frame& addRow(std::vector<Value> cells, std::optional<Value> label = std::nullopt);
  // A row by column name: absent columns get a missing cell, new names add a
  // column (missing in the earlier rows).
  Frame& addRecord(const Record& cells, std::optional<Value> label = std::nullopt);
  // The same from a map; keys name the columns (a text key as it is, others by str()).
  Frame& addMap(const Map& cells, std::optional<Value> label = std::nullopt);
  // A frame of one row per map, columns in order of first appearance.
  static Frame fromRecords(const std::vector<Map>& rows);
  // Frames side by side under a two-level header, as pandas' concat(axis=1,
  // keys=...): each part's columns go under its group name. Rows are matched
  // by label and come in the first part's order, then the labels the earlier
  // parts lack in the order of the part that has them; absent cells are
  // missing. Parts with a two-level header, or with a repeated label, raise.
  static Frame concatColumns(std::vector<std::pair<std::string, Frame>> parts);
  // Replaces every missing cell by `fill`, as fillna does.
  Frame& fillMissing(const Value& fill);

  const std::vector<Value>& index() const { return index_; }
  const std::string& indexName() const { return indexName_; }
  // Makes a column the index (and its name the index's name), as set_index does.
  Frame& setIndex(std::string_view column);
  Frame& setIndex(std::vector<Value> labels, std::string name = "");
  // Back to labels 0..n-1; the old index becomes the first column when it has a name.
  Frame& resetIndex();

  // Stable sort by one column; missing cells go last. Mixed texts and numbers raise FrameError.
  Frame& sortBy(std::string_view column, bool ascending = true);
  // Stable sort by several keys, the first deciding first.
  Frame& sortBy(const std::vector<SortKey>& keys);
  // The row positions in the order sortBy(keys) would give them.
  std::vector<size_t> sortOrder(const std::vector<SortKey>& keys) const;
  // Rows [begin, end) by position, with their labels.
  Frame slice(size_t begin, size_t end) const;
  // The rows at these positions, in this order, with their labels.
  Frame take(const std::vector<size_t>& positions) const;

  // The row positions of each distinct combination of the key columns' cells,
  // groups in ascending key order and rows in table order, as pandas'
  // groupby(keys, sort=True); rows with a missing key belong to no group.
  std::vector<std::pair<std::vector<Value>, std::vector<size_t>>> groupRows(const std::vector<std::string>& keys) const;
  // One row per group of groupRows(keys) with the aggregates as two-level
  // columns, as groupby(keys).agg(...). One key labels the rows with its
  // values (the index named after it); several keys come first as the
  // columns (key, "") under labels 0..n-1.
  Frame groupBy(const std::vector<std::string>& keys, const std::vector<Aggregate>& aggs) const;
  // Buckets of `width` over a column of whole numbers (seconds of a wall
  // clock, say), each closed at its start: one row per bucket from the
  // first row's to the last row's, empty buckets included, labelled by the
  // bucket's start, as resample(width).agg(...). An empty bucket sums and
  // counts 0; its means, medians, minima and maxima are missing.
  Frame resample(std::string_view key, int64_t width, const std::vector<Aggregate>& aggs) const;
  // The running sum down a column; a missing cell stays missing and adds nothing, as cumsum.
  std::vector<Value> cumulativeSum(std::string_view column) const;
  std::vector<Value> cumulativeSum(std::string_view top, std::string_view sub) const;

  // Gives each column cells of the one kind that holds them all, as
  // infer_objects before printing: the integers of a column of numbers
  // become floats, as do None cells beside numbers. Text columns stay.
  Frame& narrowColumns();

  // pandas' to_string layout; `width` > 0 wraps wide tables into blocks of
  // columns as display.width does, 0 never wraps.
  std::string toString(size_t width = 0) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> subs_;  // the second header level, one per column when twoLevel_
  bool twoLevel_ = false;
  std::vector<std::vector<Value>> cols_;
  std::vector<Value> index_;
  std::string indexName_;
  size_t columnOf(std::string_view name) const;  // npos when absent
  size_t columnOf(std::string_view top, std::string_view sub) const;
  void eraseColumn(size_t j);
};

// The width tables are sized for: COLUMNS when it holds a positive whole
// number, else the terminal on standard output, else 80.
size_t terminalWidth();

// Logs "<caption> :: Row count: N" at INFO, then the table at `level` as one
// record (or one per `headers` rows, each block with its header line). An
// error while rendering or logging the table (an unknown level) becomes one
// ERROR record "Got excepts?" with its trace; the call still returns. Both
// records are attributed to `loc`, the caller by default.
void printFrame(const Frame& df, std::string_view caption = "", std::optional<int64_t> headers = std::nullopt,
                std::string_view level = "FRAME", velk::log::Location loc = velk::log::Location::current());

// Registers the FRAME level (25, no colour); raises when it exists already.
void setupLogger();

}  // namespace velk
