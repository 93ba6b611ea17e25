// Command: executions
//
// Category: Portfolio
#include "cmds/portfolio/executions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

#include <date/tz.h>

#include "app/contracts/definitions.h"
#include "app/session/cli.h"
#include "tws/ib.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/numeric.h"
#include "velk/pyfloat.h"

namespace cmds {

namespace {

const std::set<std::string> REFRESH_CHECK = {":REF", ":UPDATE", ":R", ":REFRESH", ":U", ":UPD"};
const std::set<std::string> SELF_CHECK = {":SELF", ":M", ":MINE", ":S"};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string text(const velk::Value& v) { return v.kind() == velk::Value::Kind::Text ? v.asText() : v.str(); }

// Price text of a figure; a missing one, or the infinity of a ratio over a
// zero denominator, is empty text.
std::string priceText(double x) { return std::isfinite(x) ? velk::fmtPrice(x) : std::string(); }
velk::Value priceCell(double x) { return velk::Value(priceText(x)); }
// In the printed day and half-hour tables a missing figure stays missing.
velk::Value printedPrice(double x) { return std::isfinite(x) ? velk::Value(velk::fmtPrice(x)) : velk::Frame::missing(); }

std::string idText(int id) { return id == 0 ? std::string() : std::to_string(id); }

double roundCents(double x) { return std::nearbyint(x * 100.0) / 100.0; }  // ties to even

// One fill with the figures the tables show; NaN for a missing figure.
struct FillRow {
  int64_t label = 0;
  const tws::Fill* fill = nullptr;
  std::string clientId, orderId, date, time;
  date::local_seconds local{};  // the execution time on the display zone's wall clock
  date::year_month_day tradingDay{};
  double shares = 0, price = 0, multiplier = 1, total = 0, realized = kNaN, commission = 0;
  double cEach = kNaN, rpnlEach = kNaN, cPct = kNaN, cPctRpnl = kNaN, dayProfit = kNaN;
  int64_t secondsOfDay = 0;
};

double ratio(double a, double b) { return a / b; }  // NaN for 0/0, infinite for x/0

// The contract's multiplier: 1 when empty, missing (with a WARNING) when it is no number.
double readMultiplier(const tws::Contract& c) {
  if (c.multiplier.empty()) return 1.0;
  auto m = velk::readPyFloat(c.multiplier);
  if (m && std::isfinite(*m)) return *m;
  velk::log::warning("Execution of {} has a multiplier that is no number: {}", c.localSymbol, c.multiplier);
  return kNaN;
}

FillRow makeRow(int64_t label, const tws::Fill& f, const date::time_zone* zone) {
  FillRow r;
  r.label = label;
  r.fill = &f;
  const auto secs = date::floor<std::chrono::seconds>(f.execution.time);
  const date::zoned_time<std::chrono::seconds> zt(zone, secs);
  r.local = zt.get_local_time();
  const date::local_days day = date::floor<date::days>(r.local);
  const date::year_month_day ymd(day);
  r.secondsOfDay = (r.local - day).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  r.date = buf;
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(r.secondsOfDay / 3600),
                static_cast<int>(r.secondsOfDay / 60 % 60), static_cast<int>(r.secondsOfDay % 60));
  r.time = buf;
  r.tradingDay = assign_trading_day(f.execution.time);
  r.clientId = idText(f.execution.clientId);
  r.orderId = idText(f.execution.orderId);
  r.shares = f.execution.shares;
  r.price = f.execution.price;
  r.commission = f.commissionReport.commission;
  // An opening fill's realized P&L arrives unset: it is missing, not 1.8e308.
  const double rp = f.commissionReport.realizedPNL;
  r.realized = rp == tws::UNSET_DOUBLE ? kNaN : rp;
  r.multiplier = readMultiplier(f.contract);
  r.cEach = ratio(r.commission, r.shares);
  // What the fill itself cost: its own price, not the order's running average.
  r.total = roundCents(r.shares * r.price) * r.multiplier;
  r.rpnlEach = ratio(r.realized, r.shares);
  r.cPct = ratio(r.commission, r.total + r.commission);
  r.cPctRpnl = ratio(r.commission * 2, r.realized + r.commission * 2);
  return r;
}

// Sums skip missing cells, as the tables' sums do.
double sumOf(const std::vector<double>& xs) {
  double s = 0;
  for (double x : xs)
    if (!std::isnan(x)) s += x;
  return s;
}

std::vector<double> present(const std::vector<double>& xs) {
  std::vector<double> out;
  for (double x : xs)
    if (!std::isnan(x)) out.push_back(x);
  return out;
}

double meanOf(const std::vector<double>& xs) {
  auto p = present(xs);
  return p.empty() ? kNaN : sumOf(p) / static_cast<double>(p.size());
}

double medianOf(const std::vector<double>& xs) {
  auto p = present(xs);
  if (p.empty()) return kNaN;
  std::sort(p.begin(), p.end());
  const size_t n = p.size();
  return n % 2 ? p[n / 2] : (p[n / 2 - 1] + p[n / 2]) / 2;
}

const std::vector<std::string> kColumns = {
    "clientId", "secType",  "conId",       "symbol",    "conDate",    "right",     "strike",
    "date",     "exchange", "tradingClass", "localSymbol", "time",    "orderId",   "side",
    "shares",   "cumQty",   "price",       "total",     "realizedPNL", "RPNL_each", "commission",
    "c_each",   "c_pct",    "c_pct_RPNL",  "dayProfit"};

velk::Map fillRecord(const FillRow& r) {
  const tws::Contract& c = r.fill->contract;
  const tws::Execution& e = r.fill->execution;
  velk::Map m;
  auto put = [&m](const char* k, velk::Value v) { m.set(velk::Value(k), std::move(v)); };
  put("clientId", velk::Value(r.clientId));
  put("secType", velk::Value(c.secType));
  put("conId", velk::Value(static_cast<int64_t>(c.conId)));
  put("symbol", velk::Value(c.symbol));
  put("conDate", velk::Value(c.lastTradeDateOrContractMonth));
  put("right", velk::Value(c.right));
  put("strike", velk::Value(c.strike));
  put("date", velk::Value(r.date));
  put("exchange", velk::Value(c.exchange));
  put("tradingClass", velk::Value(c.tradingClass));
  put("localSymbol", velk::Value(c.localSymbol));
  put("time", velk::Value(r.time));
  put("orderId", velk::Value(r.orderId));
  put("side", velk::Value(e.side));
  put("shares", priceCell(r.shares));
  put("cumQty", velk::Value(e.cumQty));
  put("price", priceCell(r.price));
  put("total", priceCell(r.total));
  put("realizedPNL", priceCell(r.realized));
  put("RPNL_each", priceCell(r.rpnlEach));
  put("commission", priceCell(r.commission));
  put("c_each", priceCell(r.cEach));
  put("c_pct", priceCell(r.cPct));
  put("c_pct_RPNL", priceCell(r.cPctRpnl));
  put("dayProfit", priceCell(r.dayProfit));
  return m;
}

// A summary row: the named figures as price text, empty text elsewhere, conId -1.
velk::Map summaryRecord(const std::vector<std::pair<std::string, double>>& figures) {
  velk::Map m;
  for (const std::string& col : kColumns) m.set(velk::Value(col), velk::Value(""));
  m.set(velk::Value("conId"), velk::Value(int64_t{-1}));
  for (const auto& [col, x] : figures) m.set(velk::Value(col), priceCell(x));
  return m;
}

struct Sums {
  double shares = 0, price = 0, commission = 0, total = 0;
};

Sums sumsOf(const std::vector<FillRow>& rows, const char* side) {
  Sums s;
  for (const FillRow& r : rows) {
    if (side && r.fill->execution.side != side) continue;
    for (auto [acc, x] : {std::pair{&s.shares, r.shares}, std::pair{&s.price, r.price},
                          std::pair{&s.commission, r.commission}, std::pair{&s.total, r.total}})
      if (!std::isnan(x)) *acc += x;
  }
  return s;
}

std::vector<std::pair<std::string, double>> sumFigures(const Sums& s) {
  return {{"shares", s.shares}, {"price", s.price}, {"commission", s.commission}, {"total", s.total}};
}

// The table as printed, from the returned records: its cells are already of
// one kind per column (texts, the integer contract ids, the plain numbers).
velk::Frame frameOf(const velk::List& records, const std::vector<velk::Value>& labels) {
  velk::Frame f;
  for (size_t j = 0; j < kColumns.size(); ++j) {
    std::vector<velk::Value> cells;
    cells.reserve(records.size());
    // Every record holds the columns in this order.
    for (const velk::Value& rec : records) cells.push_back(rec.asMap().entries()[j].second);
    f.addColumn(kColumns[j], std::move(cells));
  }
  f.setIndex(labels);
  return f;
}

std::string dayText(const date::year_month_day& d) { return date::format("%Y-%m-%d", date::sys_days(d)); }

// The day tables' grouping of the day copy, in the order of their columns.
const std::vector<velk::Aggregate> kDayAggregates = {
    {"realizedPNL", velk::Agg::Sum, "sum"},   {"orderId", velk::Agg::NUnique, "orders"},
    {"orderId", velk::Agg::Count, "executions"}, {"profit", velk::Agg::Count, "count"},
    {"loss", velk::Agg::Count, "count"},      {"opening", velk::Agg::NUnique, "nunique"},
    {"closing", velk::Agg::NUnique, "nunique"}};

// The fills (in time order) with the cells the day tables group: each
// fill's realized P&L, order id text, the profit, loss, opening and closing
// cells, its trading day and its display-zone wall clock in seconds.
velk::Frame dayCopy(const std::vector<FillRow>& rows) {
  std::vector<velk::Value> realized, orderId, profit, loss, opening, closing, day, local;
  for (const FillRow& r : rows) {
    const double x = r.realized;
    realized.emplace_back(x);
    orderId.emplace_back(r.orderId);
    profit.push_back(x > 0 ? velk::Value(x) : velk::Frame::missing());
    loss.push_back(x < 0 ? velk::Value(x) : velk::Frame::missing());
    // A missing realized P&L is a fill without a closing figure: an opening one.
    const bool opens = x == 0 || std::isnan(x);
    opening.push_back(opens ? velk::Value(r.orderId) : velk::Frame::missing());
    closing.push_back(opens ? velk::Frame::missing() : velk::Value(r.orderId));
    day.emplace_back(dayText(r.tradingDay));
    local.emplace_back(static_cast<int64_t>(r.local.time_since_epoch().count()));
  }
  velk::Frame f;
  f.addColumn("realizedPNL", std::move(realized)).addColumn("orderId", std::move(orderId));
  f.addColumn("profit", std::move(profit)).addColumn("loss", std::move(loss));
  f.addColumn("opening", std::move(opening)).addColumn("closing", std::move(closing));
  f.addColumn("day", std::move(day)).addColumn("local", std::move(local));
  return f;
}

// The realized sums of a grouped table as printed: price text.
std::vector<velk::Value> printedSums(const velk::Frame& f) {
  std::vector<velk::Value> out;
  for (const velk::Value& v : f.column("realizedPNL", "sum")) out.push_back(printedPrice(v.asFloat()));
  return out;
}

// Half-hour buckets of one trading day on the display zone's wall clock, from
// the first fill's bucket to the last one's, empty ones included.
velk::Frame halfHourTable(const velk::Frame& day, const date::time_zone* zone) {
  using namespace std::chrono;
  velk::Frame f = day.resample("local", 30 * 60, kDayAggregates);
  std::vector<velk::Value> labels, running;
  for (const velk::Value& start : f.index()) {
    const date::zoned_time<seconds> zt(zone, date::local_seconds(seconds(start.asInt())), date::choose::earliest);
    labels.emplace_back(date::format("%Y-%m-%d %H:%M:%S%Ez", zt));
  }
  for (const velk::Value& v : f.cumulativeSum("realizedPNL", "sum")) running.push_back(printedPrice(v.asFloat()));
  f.column("realizedPNL", "sum") = printedSums(f);
  f.addColumn("dayProfit", "", std::move(running));
  f.setIndex(std::move(labels));
  // The sum row adds up the counts; an order filled in two buckets counts twice.
  std::vector<velk::Value> row = {velk::Frame::missing()};
  for (size_t j = 1; j + 1 < f.columns(); ++j) {
    int64_t total = 0;
    for (const velk::Value& v : f.columnAt(j)) total += v.asInt();
    row.emplace_back(total);
  }
  row.push_back(velk::Frame::missing());
  f.addRow(std::move(row), velk::Value("sum"));
  return f;
}

// The fills grouped by (order id text, side, local symbol).
velk::Frame orderTable(const std::vector<FillRow>& rows) {
  velk::Frame fills;
  {
    std::vector<velk::Value> ids, sides, syms, dates, times, secs, price, shares, total, commission, cEach;
    for (const FillRow& r : rows) {
      ids.emplace_back(r.orderId);
      sides.emplace_back(r.fill->execution.side);
      syms.emplace_back(r.fill->contract.localSymbol);
      dates.emplace_back(r.date);
      times.emplace_back(r.time);
      secs.emplace_back(r.secondsOfDay);
      price.emplace_back(r.price);
      shares.emplace_back(r.shares);
      total.emplace_back(r.total);
      commission.emplace_back(r.commission);
      cEach.emplace_back(r.cEach);
    }
    fills.addColumn("orderId", std::move(ids)).addColumn("side", std::move(sides)).addColumn("localSymbol", std::move(syms));
    fills.addColumn("date", std::move(dates)).addColumn("time", std::move(times)).addColumn("seconds", std::move(secs));
    fills.addColumn("price", std::move(price)).addColumn("shares", std::move(shares)).addColumn("total", std::move(total));
    fills.addColumn("commission", std::move(commission)).addColumn("c_each", std::move(cEach));
  }
  using velk::Agg;
  const velk::Frame g = fills.groupBy(
      {"orderId", "side", "localSymbol"},
      {{"date", Agg::Min, "min"}, {"time", Agg::Min, "start"}, {"time", Agg::Max, "finish"},
       {"seconds", Agg::Min, "start"}, {"seconds", Agg::Max, "finish"}, {"price", Agg::Mean, "mean"},
       {"shares", Agg::Sum, "sum"}, {"total", Agg::Sum, "sum"}, {"commission", Agg::Sum, "sum"},
       {"c_each", Agg::Mean, "mean"}});
  // Ties keep the groups' ascending key order.
  const std::vector<size_t> order =
      g.sortOrder({{"date", "min", true, {}}, {"time", "start", true, {}}, {"orderId", "", true, {}},
                   {"localSymbol", "", true, {}}});

  velk::Frame f;
  auto pick = [&](const char* top, const char* sub, bool asPrice) {
    const std::vector<velk::Value>& cells = g.column(top, sub);
    std::vector<velk::Value> out;
    out.reserve(order.size());
    for (size_t i : order) out.push_back(asPrice ? priceCell(cells[i].asFloat()) : cells[i]);
    f.addColumn(top, sub, std::move(out));
  };
  pick("orderId", "", false), pick("side", "", false), pick("localSymbol", "", false);
  pick("date", "min", false), pick("time", "start", false), pick("time", "finish", false);
  pick("price", "mean", true), pick("shares", "sum", true), pick("total", "sum", true);
  pick("commission", "sum", true), pick("c_each", "mean", true);
  std::vector<velk::Value> duration, cPct;
  for (size_t i : order) {
    duration.emplace_back(g.column("seconds", "finish")[i].asInt() - g.column("seconds", "start")[i].asInt());
    const double commission = g.column("commission", "sum")[i].asFloat(), total = g.column("total", "sum")[i].asFloat();
    cPct.emplace_back(commission / (total + commission));
  }
  f.addColumn("duration", "", std::move(duration)).addColumn("c_pct", "", std::move(cPct));
  return f;
}

}  // namespace

date::year_month_day assign_trading_day(tws::Time t) {
  static const date::time_zone* eastern = date::locate_zone("US/Eastern");
  const date::zoned_time<std::chrono::seconds> zt(eastern, date::floor<std::chrono::seconds>(t));
  const date::local_seconds local = zt.get_local_time();
  const date::local_days day = date::floor<date::days>(local);
  const auto hour = std::chrono::duration_cast<std::chrono::hours>(local - day).count();
  return date::year_month_day(date::sys_days((day + date::days(hour >= 18 ? 1 : 0)).time_since_epoch()));
}

ExecutionTables buildExecutionTables(const std::vector<std::pair<int64_t, std::shared_ptr<tws::Fill>>>& fills,
                                     const std::string& zoneName) {
  const date::time_zone* zone = date::locate_zone(zoneName);
  std::vector<FillRow> rows;
  rows.reserve(fills.size());
  for (const auto& [label, fill] : fills) rows.push_back(makeRow(label, *fill, zone));
  std::stable_sort(rows.begin(), rows.end(), [](const FillRow& a, const FillRow& b) {
    const auto& x = a.fill->execution;
    const auto& y = b.fill->execution;
    return std::tie(x.time, x.clientId) < std::tie(y.time, y.clientId);
  });

  // The running profit down the table; a missing figure adds nothing.
  double running = 0;
  for (FillRow& r : rows) {
    if (std::isnan(r.realized)) continue;
    running += r.realized;
    r.dayProfit = running;
  }

  ExecutionTables out;
  std::vector<velk::Value> labels;
  for (const FillRow& r : rows) {
    out.rows.emplace_back(fillRecord(r));
    labels.emplace_back(r.label);
  }
  const Sums all = sumsOf(rows, nullptr), buys = sumsOf(rows, "BOT"), sells = sumsOf(rows, "SLD");
  std::vector<double> cEach, shares, price;
  for (const FillRow& r : rows) cEach.push_back(r.cEach), shares.push_back(r.shares), price.push_back(r.price);
  const std::vector<std::pair<std::string, velk::Map>> summaries = {
      {"sum", summaryRecord(sumFigures(all))},
      {"sum-buy", summaryRecord(sumFigures(buys))},
      {"sum-sell", summaryRecord(sumFigures(sells))},
      {"profit", summaryRecord({{"total", sells.total - buys.total}, {"price", sells.price - buys.price}})},
      {"med", summaryRecord({{"c_each", medianOf(cEach)}, {"shares", medianOf(shares)}, {"price", medianOf(price)}})},
      {"mean", summaryRecord({{"c_each", meanOf(cEach)}, {"shares", meanOf(shares)}, {"price", meanOf(price)}})},
  };
  for (const auto& [label, rec] : summaries) {
    out.rows.emplace_back(rec);
    labels.emplace_back(label);
  }
  out.executions = frameOf(out.rows, labels);

  // Trading days, ascending, each with its fills in time order.
  const velk::Frame copy = dayCopy(rows);
  for (const auto& [key, positions] : copy.groupRows({"day"}))
    out.halfHours.emplace_back(key.front().asText(), halfHourTable(copy.take(positions), zone));
  out.days = copy.groupBy({"day"}, kDayAggregates);
  std::vector<velk::Value> dayTotals = printedSums(out.days);
  out.days.column("realizedPNL", "sum") = dayTotals;
  out.days.addColumn("totalProfit", "", std::move(dayTotals));
  out.days.setIndex(std::vector<velk::Value>(out.days.index()));
  out.orders = orderTable(rows);
  return out;
}

std::vector<velk::DArg> IOpExecutions::argmap() const {
  velk::DArg symbols("*symbols", {.desc = "Optional symbols to filter for in result listings"});
  symbols.convert = [](const velk::Value& words) {
    velk::Set out;
    for (const velk::Value& w : words.asList()) out.insert(velk::Value(upper(text(w))));
    return velk::Value(std::move(out));
  };
  return {symbols};
}

velk::Awaitable<velk::Value> IOpExecutions::run() {
  if (brokerDown()) co_return velk::Value();
  std::set<std::string> symbols;
  if (has("symbols") && get("symbols").kind() == velk::Value::Kind::Set)
    for (const velk::Value& s : get("symbols").asSet()) symbols.insert(text(s));

  auto takeOut = [&symbols](const std::set<std::string>& words) {
    bool found = false;
    for (const std::string& w : words) found |= symbols.erase(w) > 0;
    return found;
  };

  app::DEREVerizadUvo& s = session();
  // Until the broker has answered a reload on this connection the fills
  // held lack those of other clients and of before it: the run asks itself,
  // and says so rather than answer a short list.
  if (takeOut(REFRESH_CHECK) || !s.executionsReloaded()) {
    co_await s.loadExecutions();
    if (brokerDown()) co_return velk::Value();
  }
  if (!s.executionsReloaded())
    co_return refuse("the broker has not answered the executions reload since the reconnect at {}; the list would be short",
                     s.reloadFromClock());

  const std::vector<std::shared_ptr<tws::Fill>> fills = s.ib->fills();
  if (fills.empty()) {
    for (const char* what : {"Contracts", "Executions", "Commissions"}) velk::log::info("No {}", what);
    co_return velk::Value();
  }

  const bool mine = takeOut(SELF_CHECK);
  std::vector<std::pair<int64_t, std::shared_ptr<tws::Fill>>> chosen;
  for (size_t i = 0; i < fills.size(); ++i) {
    const tws::Fill& f = *fills[i];
    if (mine && f.execution.clientId != s.clientId) continue;
    if (!symbols.empty() && (!symbols.count(f.contract.symbol) || f.contract.conId == 0)) continue;
    chosen.emplace_back(static_cast<int64_t>(i), fills[i]);
  }

  std::string joined;
  for (const std::string& sym : symbols) joined += (joined.empty() ? "" : " ") + sym;
  if (chosen.empty()) {
    velk::log::info("[{}] No execution history found!", joined);
    co_return velk::Value(false);
  }

  ExecutionTables t = buildExecutionTables(chosen, app::USE_TZ());
  std::string suffix;
  if (!symbols.empty()) {
    suffix = " Filtered for: ";
    bool first = true;
    for (const std::string& sym : symbols) suffix += (first ? "" : ", ") + sym, first = false;
  }
  velk::printFrame(t.executions, "Execution Summary" + suffix);
  for (const auto& [day, table] : t.halfHours)
    velk::printFrame(table, "Profit by Half Hour for Trading Day " + day + suffix);
  velk::printFrame(t.days, "Profit by Trading Day" + suffix);
  velk::printFrame(t.orders, "Execution Summary by Complete Order" + suffix);
  co_return velk::Value(std::move(t.rows));
}

}  // namespace cmds
