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
  static Frame concatColumns(const std::vector<std::pair<std::string, Frame>>& parts);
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
  // Rows [begin, end) by position, with their labels.
  Frame slice(size_t begin, size_t end) const;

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
