// The company-data tables of the Yahoo Finance reader: row and column labels
// are values (text, numbers or timestamps), a cell is a value or missing
// (None, or a float NaN).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/value.h"

namespace app::yahoo {

struct Table {
  std::vector<velk::Value> columns;
  std::vector<velk::Value> index;
  std::vector<std::vector<velk::Value>> cells;  // [row][column]

  // No rows or no columns (a table of missing cells is not empty).
  bool empty() const { return index.empty() || columns.empty(); }
  // The first column with this text label.
  std::optional<size_t> column(std::string_view name) const;
  // Column label -> (row label -> cell), labels and cells as held.
  velk::Value toDict() const;
  // Appends a row of missing cells and returns its position.
  size_t addRow(velk::Value label);
  // Sets a cell, adding its column when new.
  void set(size_t row, std::string_view columnName, velk::Value cell);
};

bool isMissing(const velk::Value& cell);
// A timestamp label at this many seconds after the epoch (UTC).
velk::Value timestamp(int64_t epochSeconds);
// "%Y-%m-%d" of a timestamp; none for any other value.
std::optional<std::string> dateText(const velk::Value& label);
// A label's text form: text unchanged, anything else as str() prints it.
std::string labelText(const velk::Value& label);

}  // namespace app::yahoo
