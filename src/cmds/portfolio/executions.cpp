// Command: executions
//
// Category: Portfolio
#include "cmds/portfolio/executions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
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

// What the two day tables count over a set of fills.
struct DayCounts {
  double realized = 0;
  std::set<std::string> orders, opening, closing;
  int64_t executions = 0, profit = 0, loss = 0;

  void add(const FillRow& r) {
    if (!std::isnan(r.realized)) realized += r.realized;
    orders.insert(r.orderId);
    ++executions;
    if (r.realized > 0) ++profit;
    if (r.realized < 0) ++loss;
    // A missing realized P&L is a fill without a closing figure: an opening one.
    if (r.realized == 0 || std::isnan(r.realized))
      opening.insert(r.orderId);
    else
      closing.insert(r.orderId);
  }
};

const std::vector<std::pair<std::string, std::string>> kCountColumns = {
    {"orderId", "orders"}, {"orderId", "executions"}, {"profit", "count"},
    {"loss", "count"},     {"opening", "nunique"},    {"closing", "nunique"}};

std::vector<int64_t> countsOf(const DayCounts& d) {
  return {static_cast<int64_t>(d.orders.size()), d.executions, d.profit, d.loss,
          static_cast<int64_t>(d.opening.size()), static_cast<int64_t>(d.closing.size())};
}

// The day or half-hour table: realizedPNL/sum, the six counts and the last
// column (already price text or missing).
velk::Frame countsFrame(const std::vector<DayCounts>& groups, const std::vector<velk::Value>& realized,
                        const std::string& lastName, const std::vector<velk::Value>& last,
                        const std::vector<velk::Value>& labels) {
  velk::Frame f;
  f.addColumn("realizedPNL", "sum", realized);
  for (size_t k = 0; k < kCountColumns.size(); ++k) {
    std::vector<velk::Value> cells;
    for (const DayCounts& d : groups) cells.emplace_back(countsOf(d)[k]);
    f.addColumn(kCountColumns[k].first, kCountColumns[k].second, std::move(cells));
  }
  f.addColumn(lastName, "", last);
  f.setIndex(labels);
  return f;
}

std::string dayText(const date::year_month_day& d) { return date::format("%Y-%m-%d", date::sys_days(d)); }

// Half-hour buckets of one trading day on the display zone's wall clock, from
// the first fill's bucket to the last one's, empty ones included.
velk::Frame halfHourTable(const std::vector<const FillRow*>& day, const date::time_zone* zone) {
  using namespace std::chrono;
  auto bucketOf = [](date::local_seconds t) { return date::floor<minutes>(t) - (date::floor<minutes>(t).time_since_epoch().count() % 30) * minutes(1); };
  const date::local_seconds first = bucketOf(day.front()->local);
  const date::local_seconds last = bucketOf(day.back()->local);
  std::vector<DayCounts> buckets(static_cast<size_t>((last - first) / minutes(30)) + 1);
  for (const FillRow* r : day) buckets[static_cast<size_t>((bucketOf(r->local) - first) / minutes(30))].add(*r);

  std::vector<velk::Value> realized, running, labels;
  double runningSum = 0;
  for (size_t b = 0; b < buckets.size(); ++b) {
    const date::local_seconds start = first + b * minutes(30);
    const date::zoned_time<seconds> zt(zone, start, date::choose::earliest);
    labels.emplace_back(date::format("%Y-%m-%d %H:%M:%S%Ez", zt));
    runningSum += buckets[b].realized;
    realized.push_back(printedPrice(buckets[b].realized));
    running.push_back(printedPrice(runningSum));
  }
  velk::Frame f = countsFrame(buckets, realized, "dayProfit", running, labels);
  // The sum row adds up the counts; an order filled in two buckets counts twice.
  velk::Frame::Record sums;
  for (size_t k = 0; k < kCountColumns.size(); ++k) {
    int64_t total = 0;
    for (const DayCounts& d : buckets) total += countsOf(d)[k];
    sums.emplace_back(kCountColumns[k].first, velk::Value(total));
  }
  std::vector<velk::Value> row = {velk::Frame::missing()};
  for (const auto& [name, v] : sums) row.push_back(v);
  row.push_back(velk::Frame::missing());
  f.addRow(std::move(row), velk::Value("sum"));
  return f;
}

// The fills grouped by (order id text, side, local symbol).
velk::Frame orderTable(const std::vector<FillRow>& rows) {
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<const FillRow*>> groups;
  for (const FillRow& r : rows) groups[{r.orderId, r.fill->execution.side, r.fill->contract.localSymbol}].push_back(&r);

  struct OrderRow {
    std::string orderId, side, localSymbol, dateMin, start, finish;
    int64_t startSec = 0, finishSec = 0;
    double price = 0, shares = 0, total = 0, commission = 0, cEach = 0;
  };
  std::vector<OrderRow> out;
  for (const auto& [key, fills] : groups) {
    OrderRow o;
    std::tie(o.orderId, o.side, o.localSymbol) = key;
    o.dateMin = fills.front()->date;
    o.start = o.finish = fills.front()->time;
    o.startSec = o.finishSec = fills.front()->secondsOfDay;
    std::vector<double> prices, cEach;
    for (const FillRow* r : fills) {
      o.dateMin = std::min(o.dateMin, r->date);
      if (r->time < o.start) o.start = r->time, o.startSec = r->secondsOfDay;
      if (r->time > o.finish) o.finish = r->time, o.finishSec = r->secondsOfDay;
      prices.push_back(r->price);
      cEach.push_back(r->cEach);
      o.shares += std::isnan(r->shares) ? 0 : r->shares;
      o.total += std::isnan(r->total) ? 0 : r->total;
      o.commission += std::isnan(r->commission) ? 0 : r->commission;
    }
    o.price = meanOf(prices);
    o.cEach = meanOf(cEach);
    out.push_back(std::move(o));
  }
  std::stable_sort(out.begin(), out.end(), [](const OrderRow& a, const OrderRow& b) {
    return std::tie(a.dateMin, a.start, a.orderId, a.localSymbol) < std::tie(b.dateMin, b.start, b.orderId, b.localSymbol);
  });

  std::vector<velk::Value> ids, sides, syms, dates, starts, finishes, price, shares, total, commission, cEach,
      duration, cPct;
  for (const OrderRow& o : out) {
    ids.emplace_back(o.orderId);
    sides.emplace_back(o.side);
    syms.emplace_back(o.localSymbol);
    dates.emplace_back(o.dateMin);
    starts.emplace_back(o.start);
    finishes.emplace_back(o.finish);
    price.push_back(priceCell(o.price));
    shares.push_back(priceCell(o.shares));
    total.push_back(priceCell(o.total));
    commission.push_back(priceCell(o.commission));
    cEach.push_back(priceCell(o.cEach));
    duration.emplace_back(o.finishSec - o.startSec);
    cPct.emplace_back(o.commission / (o.total + o.commission));
  }
  velk::Frame f;
  f.addColumn("orderId", "", ids).addColumn("side", "", sides).addColumn("localSymbol", "", syms);
  f.addColumn("date", "min", dates).addColumn("time", "start", starts).addColumn("time", "finish", finishes);
  f.addColumn("price", "mean", price).addColumn("shares", "sum", shares).addColumn("total", "sum", total);
  f.addColumn("commission", "sum", commission).addColumn("c_each", "mean", cEach);
  f.addColumn("duration", "", duration).addColumn("c_pct", "", cPct);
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
  std::map<date::year_month_day, std::vector<const FillRow*>> days;
  for (const FillRow& r : rows) days[r.tradingDay].push_back(&r);
  std::vector<DayCounts> dayCounts;
  std::vector<velk::Value> dayRealized, dayLabels;
  for (const auto& [day, dayRows] : days) {
    std::vector<const FillRow*> ordered = dayRows;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const FillRow* a, const FillRow* b) { return a->fill->execution.time < b->fill->execution.time; });
    out.halfHours.emplace_back(dayText(day), halfHourTable(ordered, zone));
    DayCounts d;
    for (const FillRow* r : dayRows) d.add(*r);
    dayRealized.push_back(printedPrice(d.realized));
    dayLabels.emplace_back(dayText(day));
    dayCounts.push_back(std::move(d));
  }
  out.days = countsFrame(dayCounts, dayRealized, "totalProfit", dayRealized, dayLabels);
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
  std::set<std::string> symbols;
  if (has("symbols") && get("symbols").kind() == velk::Value::Kind::Set)
    for (const velk::Value& s : get("symbols").asSet()) symbols.insert(text(s));

  auto takeOut = [&symbols](const std::set<std::string>& words) {
    bool found = false;
    for (const std::string& w : words) found |= symbols.erase(w) > 0;
    return found;
  };

  app::DEREVerizadUvo& s = session();
  if (takeOut(REFRESH_CHECK)) co_await s.loadExecutions();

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
