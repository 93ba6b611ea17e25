/*
 * Keeps a labelled grid with cells stored row by row, plus the conversions between labels,
 * timestamps and text. addRow and set keep it rectangular: a new row is made as wide as the
 * current columns, and a new column widens the rows already there. toDict turns the grid round, so
 * columns become the outer keys.
 */
#include "app/services/yahoo_table.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace app::yahoo {

std::optional<size_t> Table::column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].kind() == velk::Value::Kind::Text && columns[i].asText() == name) return i;
  return std::nullopt;
}

velk::Value Table::toDict() const {
  velk::Map out;
  for (size_t c = 0; c < columns.size(); ++c) {
    velk::Map col;
    for (size_t r = 0; r < index.size(); ++r) col.set(index[r], cells[r][c]);
    out.set(columns[c], velk::Value(std::move(col)));
  }
  return velk::Value(std::move(out));
}

size_t Table::addRow(velk::Value label) {
  index.push_back(std::move(label));
  cells.emplace_back(columns.size());
  return index.size() - 1;
}

void Table::set(size_t row, std::string_view columnName, velk::Value cell) {
  std::optional<size_t> c = column(columnName);
  if (!c) {
    // A text label is added at the right edge, so earlier column positions stay valid. The row
    // itself must already exist, from addRow.
    columns.emplace_back(columnName);
    for (auto& r : cells) r.emplace_back();
    c = columns.size() - 1;
  }
  cells[row][*c] = std::move(cell);
}

bool isMissing(const velk::Value& cell) {
  if (cell.isNone()) return true;
  return cell.kind() == velk::Value::Kind::Float && std::isnan(cell.asFloat());
}

velk::Value timestamp(int64_t epochSeconds) {
  velk::DateTime t;
  t.utc = std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(epochSeconds));
  t.zone = "UTC";
  return velk::Value(std::move(t));
}

std::optional<std::string> dateText(const velk::Value& label) {
  if (label.kind() != velk::Value::Kind::DateTime) return std::nullopt;
  // floor rounds towards the past, so one second before the epoch gives 1969-12-31, not
  // 1970-01-01.
  const auto day = std::chrono::floor<std::chrono::days>(label.asDateTime().utc);
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string labelText(const velk::Value& label) {
  return label.kind() == velk::Value::Kind::Text ? label.asText() : label.str();
}

}  // namespace app::yahoo
