// Command: cash
//
// Category: Utilities
#include "cmds/utilities/cash.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/session/cli.h"
#include "velk/diskcache.h"
#include "velk/frame.h"
#include "velk/pytext.h"

namespace cmds {

namespace {

using Row = std::array<double, 3>;  // cash, overnight, day

// An account value by tag; every tracked tag exists from the session's start,
// so a miss is a broken session and ends the run.
double accountValue(const app::DEREVerizadUvo& s, std::string_view tag) {
  for (const auto& [k, v] : s.accountStatus)
    if (k == tag) return v;
  throw velk::KeyError("'" + std::string(tag) + "'");
}

// Buying power at the margin factors 1, 2 and 4; the buffer divides the
// product by 1.1 (a division, so the figures match what traders compute).
Row full(double v) { return {v, v * 2, v * 4}; }
Row buffered(double v) { return {v / 1.1, (v * 2) / 1.1, (v * 4) / 1.1}; }

std::string money(double v) { return "$" + velk::formatValue(velk::Value(v), ",.2f"); }

velk::Value figures(const Row& f, const Row& b, const char* fullKey, const char* overnightKey,
                    const char* dayKey) {
  velk::Map m;
  m.set(velk::Value(fullKey), velk::Value(f[0]));
  m.set(velk::Value(overnightKey), velk::Value(f[1]));
  m.set(velk::Value(dayKey), velk::Value(f[2]));
  m.set(velk::Value("buffer_full"), velk::Value(b[0]));
  m.set(velk::Value("buffer_overnight"), velk::Value(b[1]));
  m.set(velk::Value("buffer_day"), velk::Value(b[2]));
  return velk::Value(std::move(m));
}

}  // namespace

velk::Awaitable<velk::Value> IOpCash::run() {
  const app::DEREVerizadUvo& s = session();
  const double avail = accountValue(s, "AvailableFunds");
  const double net = accountValue(s, "NetLiquidation");
  const std::vector<std::pair<std::string, Row>> rows = {
      {"Avail Full", full(avail)},
      {"Avail Buffer", buffered(avail)},
      {"Net Full", full(net)},
      {"Net Buffer", buffered(net)},
  };

  velk::Frame table;
  const char* columns[] = {"Cash", "Overnight", "Day"};
  for (size_t j = 0; j < 3; ++j) {
    std::vector<velk::Value> cells;
    for (const auto& [label, row] : rows) cells.emplace_back(money(row[j]));
    table.addColumn(columns[j], std::move(cells));
  }
  std::vector<velk::Value> labels;
  for (const auto& [label, row] : rows) labels.emplace_back(label);
  table.setIndex(std::move(labels));
  velk::printFrame(table);

  velk::Map result;
  result.set(velk::Value("available_funds"), velk::Value(accountValue(s, "AvailableFunds")));
  result.set(velk::Value("net_liquidation"), velk::Value(accountValue(s, "NetLiquidation")));
  result.set(velk::Value("cash"),
             figures(rows[0].second, rows[1].second, "available_full", "available_overnight", "available_day"));
  result.set(velk::Value("net"), figures(rows[2].second, rows[3].second, "net_full", "net_overnight", "net_day"));
  co_return velk::Value(std::move(result));
}

}  // namespace cmds
