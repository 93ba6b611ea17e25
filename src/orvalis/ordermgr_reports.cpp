// Plain-text reports of the order manager: the position table, the portfolio
// summary, the spread analysis and the debug summary.
#include <date/tz.h>

#include <cmath>

#include "orvalis/ordermgr.h"
#include "velk/pytext.h"
#include "velk/unicode.h"

namespace orvalis {

namespace {

std::string oneDecimal(double v) { return velk::formatValue(velk::Value(v), ",.1f"); }
std::string money(double v) { return "$" + velk::formatValue(velk::Value(v), ",.2f"); }
// Takes a fraction, so 0.05 prints as 5.0%.
std::string percent(double v) { return velk::formatValue(velk::Value(v * 100), ".1f") + "%"; }
std::string direction(bool isLong) { return isLong ? "LONG" : "SHORT"; }

// Shows the time in the timestamp's own zone, cut down to the minute and not rounded: 10:15:59
// becomes 10:15. If the zone conversion throws, the time is printed in UTC, so a bad zone name
// cannot stop a report.
std::string minuteStamp(const Timestamp& t) {
  const auto utc = date::sys_time<std::chrono::microseconds>(t.utc.time_since_epoch());
  try {
    return date::format("%Y-%m-%d %H:%M", date::make_zoned(t.zone, date::floor<std::chrono::minutes>(utc)));
  } catch (const std::exception&) {
    return date::format("%Y-%m-%d %H:%M", date::floor<std::chrono::minutes>(utc));
  }
}

// Counts code points and not bytes, so that text outside ASCII still lines up. utf8Next moves i
// forward, which is why the loop header has no increment.
size_t width(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    velk::utf8Next(s, i);
    ++n;
  }
  return n;
}

// Text that is already wide enough comes back whole, never cut.
std::string padRight(const std::string& s, size_t w) {
  size_t n = width(s);
  return n >= w ? s : s + std::string(w - n, ' ');
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Builds all cells first, because a column's width is known only after its last row. Lines are
// rendered in a second pass.
std::string SystemReporter::position_table() const {
  const auto& live = order_mgr.live();
  if (live.empty()) return "No positions found.";
  const std::vector<std::string> headers = {"Key", "Qty", "Avg Price", "Direction", "Commission", "Trades", "Started"};
  std::vector<size_t> widths;
  for (const auto& h : headers) widths.push_back(width(h));
  std::vector<std::vector<std::string>> rows;
  for (const auto& [k, p] : live) {
    // The cells must follow the order and number of the headers, since the width loop indexes both
    // with the same i.
    rows.push_back({std::to_string(k), oneDecimal(p->qty()), money(p->average_price()), direction(p->is_long()),
                    money(p->total_commission()), std::to_string(p->trades.size()), minuteStamp(p->started())});
    for (size_t i = 0; i < headers.size(); ++i) widths[i] = std::max(widths[i], width(rows.back()[i]));
  }
  std::string sep = "+";
  // The extra 2 covers the blank that line() puts on each side of a cell. Without it the rules and
  // the rows would differ in length.
  for (size_t w : widths) sep += std::string(w + 2, '-') + "+";
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out = "|";
    for (size_t i = 0; i < cells.size(); ++i) out += " " + padRight(cells[i], widths[i]) + " |";
    return out;
  };
  std::vector<std::string> lines = {sep, line(headers), sep};
  for (const auto& r : rows) lines.push_back(line(r));
  lines.push_back(sep);
  return joinLines(lines);
}

std::string SystemReporter::position_summary(double stopPct) const {
  auto summaries = order_mgr.get_portfolio_summary(stopPct);
  if (summaries.empty()) return "No positions found.";
  std::vector<std::string> lines = {"PORTFOLIO SUMMARY", std::string(50, '='), ""};
  double totalValue = 0.0, totalRisk = 0.0;
  for (const auto& [k, s] : summaries) {
    const double value = s.qty * std::fabs(s.average_price);
    // Amount lost if the stop is hit: 10 units at 100 with a stop fraction of 0.05 have a value of
    // 1000 and a risk of 50.
    const double risk = value * std::fabs(s.stopPct);
    // Value is netted by direction while risk adds up regardless of it. A long of 1000 and a short
    // of 400 net to 600, but risks of 50 and 20 total 70.
    totalValue += s.is_long() ? value : -value;
    totalRisk += risk;
    lines.push_back("Position: " + std::to_string(k));
    lines.push_back("  Direction: " + direction(s.is_long()));
    lines.push_back("  Quantity: " + oneDecimal(s.qty));
    lines.push_back("  Avg Price: " + money(std::fabs(s.average_price)));
    lines.push_back("  Stop Price: " + money(s.stop));
    lines.push_back("  Stop %: " + percent(s.stopPct));
    lines.push_back("  Position Value: " + money(value));
    lines.push_back("  Risk Amount: " + money(risk));
    lines.push_back("  Age: " + velk::timedeltaText(s.age));
    lines.push_back("");
  }
  lines.push_back("TOTALS:");
  lines.push_back("  Net Position Value: " + money(totalValue));
  lines.push_back("  Total Risk Amount: " + money(totalRisk));
  // The base is the size of the net value, so the example above gives 70 / 600, or 11.7%. Longs
  // and shorts that cancel exactly would divide by zero and print 0.0% instead.
  lines.push_back("  Risk as % of Total: " + percent(totalValue != 0 ? totalRisk / std::fabs(totalValue) : 0.0));
  return joinLines(lines);
}

// The map has an entry per position key, and several keys can lead to the same group. Those keys
// are gathered per group first, so that each spread is reported once.
std::string SystemReporter::spread_analysis() const {
  GroupMap groups = order_mgr.position_groups();
  if (groups.empty()) return "No position groups found.";
  std::vector<std::string> lines = {"SPREAD ANALYSIS", std::string(50, '='), ""};
  std::vector<std::pair<GroupPtr, std::vector<Key>>> unique;
  for (const auto& entry : groups) {
    const Key k = entry.first;
    // A named reference, because a lambda cannot capture a structured binding before C++20.
    const GroupPtr& g = entry.second;
    // Groups are matched by pointer, not by content. The linear search keeps them in the order in
    // which the map first yields them, which also fixes the spread numbers.
    auto it = std::find_if(unique.begin(), unique.end(), [&](const auto& u) { return u.first == g; });
    if (it == unique.end()) {
      unique.push_back({g, {}});
      // Appending may reallocate the vector and invalidate the old iterator, so it has to be
      // fetched again.
      it = std::prev(unique.end());
    }
    it->second.push_back(k);
  }
  int spreads = 0, singles = 0;
  for (const auto& [g, keys] : unique) {
    // A group reached by one key is a plain position: it is counted for the closing line but gets
    // no section.
    if (keys.size() <= 1) {
      ++singles;
      continue;
    }
    ++spreads;
    std::string names;
    for (Key k : keys) names += (names.empty() ? "" : ", ") + std::to_string(k);
    lines.push_back("SPREAD #" + std::to_string(spreads) + ": " + names);
    lines.push_back("  Positions: " + std::to_string(g->positions.size()));
    lines.push_back("  Group Qty: " + g->qty().str());
    lines.push_back("  Group Avg Price: " + money(g->average_price()));
    lines.push_back("  Direction: " + direction(g->is_long()));
    for (const auto& p : g->positions)
      lines.push_back("    " + std::to_string(p->key) + ": qty=" + p->qty().str() + ", price=" + money(p->average_price()));
    lines.push_back("");
  }
  lines.push_back("Summary: " + std::to_string(spreads) + " spreads, " + std::to_string(singles) + " single positions");
  return joinLines(lines);
}

// Joins the health report and the three text reports into one string. The health check runs once
// and its result feeds both the counters and the blocks below.
std::string OrderMgr::debug_summary() const {
  std::vector<std::string> lines = {"ORDERMGR DEBUG SUMMARY", std::string(80, '='), ""};
  SystemHealthReport health = health_check();
  lines.push_back("SYSTEM HEALTH: " + velk::pyUpper(health.status));
  lines.push_back("Total Positions: " + std::to_string(health.total_positions));
  lines.push_back("Total Trades: " + std::to_string(health.total_trades));
  lines.push_back("");
  // An empty list leaves no trace in the output, not even its title.
  auto block = [&](const char* title, const std::vector<std::string>& items) {
    if (items.empty()) return;
    lines.push_back(title);
    for (const auto& i : items) lines.push_back("  - " + i);
    lines.push_back("");
  };
  block("WARNINGS:", health.warnings);
  block("ERRORS:", health.errors);
  lines.push_back("POSITION TABLE:");
  // This and the two reports below are multi-line strings added as single entries. They carry no
  // trailing newline, so the empty entries between them produce exactly one blank line.
  lines.push_back(position_table());
  lines.push_back("");
  lines.push_back(portfolio_report());
  lines.push_back("");
  lines.push_back(spread_report());
  return joinLines(lines);
}

}  // namespace orvalis
