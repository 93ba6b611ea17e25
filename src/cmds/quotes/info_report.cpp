// The info command's live analytics of one quote: score tables, quote flow,
// per-lookback indicators, price statistics, bags, legs and greeks.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/quotes/iticker.h"
#include "cmds/quotes/info.h"
#include "velk/frame.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace cmds {

using velk::Value;

namespace {

// Bags count as option-like here, so a spread gets the IV and delta score tables and the greeks
// tables just as a single option does.
bool optionLike(const tws::Contract& c) {
  return c.kind == tws::ContractKind::Option || c.kind == tws::ContractKind::FuturesOption || c.isBag();
}

// Column name -> (row label -> cell) of a table.
Value frameColumns(const velk::Frame& f) {
  velk::Map out;
  for (const auto& name : f.columnNames()) {
    velk::Map col;
    const auto& cells = f.column(name);
    // Cells are matched to row labels by position, so the frame's index must be at least as long
    // as its columns.
    for (size_t i = 0; i < cells.size(); ++i) col.set(f.index()[i], cells[i]);
    out.set(Value(name), Value(std::move(col)));
  }
  return Value(std::move(out));
}

// One score table to print. `average` points into the ticker and is not owned, so a row must not
// outlive the ticker. `caption` ends inside an open bracket that scoreTables closes after adding
// the two scores.
struct ScoreRow {
  const app::TWEMA* average;
  int decimals;
  const char* caption;
  const char* scoreFormat;
  const char* key;
  bool optionOnly;
};

// Prints the score tables and files the non-empty ones under their keys. `options` is the caller's
// optionLike result; without it the IV and delta rows are skipped, neither logged nor recorded.
void scoreTables(velk::Map& item, const app::ITicker& q, int digits, bool options) {
  const ScoreRow rows[] = {
      {&q.emaTradeRate, 0, "Trade Rate Stats [scores [prev ", ".10f", "tradeRateStats", false},
      {&q.emaVolumeRate, 2, "Volume Rate Stats [scores [prev ", ".10f", "volumeRateStats", false},
      {&q.emaIV, 3, "IV Stats [scores [prev ", ".10f", "ivStats", true},
      {&q.emaDelta, 3, "Delta Stats [scores [prev ", ".10f", "deltaStats", true},
      {&q.ema, digits, "Price Stats [scores [prev ", ".22f", "priceStats", false},
  };
  for (const auto& r : rows) {
    if (r.optionOnly && !options) continue;
    const velk::Frame f = r.average->logScoreFrame(r.decimals);
    const std::string caption = std::string(r.caption) +
                                velk::formatValue(Value(r.average->diffPrevLogScore), r.scoreFormat) + "] [vwap " +
                                velk::formatValue(Value(r.average->diffVWAPLogScore), r.scoreFormat) + "]]";
    velk::printFrame(f, caption);
    // The table is printed before this check, so an empty average still shows its caption and
    // scores in the log while the item gets no key for it.
    if (f.empty()) continue;
    velk::Map rec;
    rec.set(Value("prevLogScore"), Value(r.average->diffPrevLogScore));
    rec.set(Value("vwapLogScore"), Value(r.average->diffVWAPLogScore));
    rec.set(Value("data"), frameColumns(f));
    item.set(Value(r.key), Value(std::move(rec)));
  }
}

const velk::Map& mapAt(const velk::Map& m, const char* key) { return m.at(Value(key)).asMap(); }

// Copies a map with its keys turned into text and its values forced to one number type. With
// `asInt` the fraction is cut off toward zero, so 3.9 becomes 3.
velk::Map retyped(const velk::Map& m, bool asInt) {
  velk::Map out;
  for (const auto& [k, v] : m)
    out.set(Value(k.str()), asInt ? Value(static_cast<int64_t>(v.asFloat())) : Value(v.asFloat()));
  return out;
}

// Joins the two flow maps by key for the log: a speed of 1.25 and a length of 4 under 0.05 give
// "$0.05" -> "1.250 s (4)". A key without a length shows None.
Value averageTimes(const velk::Map& speed, const velk::Map& len) {
  velk::Map out;
  for (const auto& [k, v] : speed) {
    // The lookup uses the original key, not its text, so this function must be given the raw maps
    // from analyze() and not the copies made by retyped.
    const Value* n = len.find(k);
    out.set(Value("$" + k.str()),
            Value(velk::formatValue(Value(v.asFloat()), ",.3f") + " s (" + (n ? n->str() : "None") + ")"));
  }
  return Value(std::move(out));
}

void quoteFlow(velk::Map& item, const app::ITicker& q, const std::string& sym) {
  // The flow is analyzed once, so the recorded maps and the logged averages below describe the
  // same moment.
  const velk::Map flow = q.quoteflow.analyze();
  const Value duration = flow.at(Value("duration"));
  velk::log::info("[{}] QuoteFlow Duration: {:,.3f} s", sym, duration);
  velk::Map rec;
  rec.set(Value("duration"), duration);
  rec.set(Value("upSpeed"), Value(retyped(mapAt(flow, "upspeed"), false)));
  rec.set(Value("upLen"), Value(retyped(mapAt(flow, "uplen"), true)));
  rec.set(Value("downSpeed"), Value(retyped(mapAt(flow, "downspeed"), false)));
  rec.set(Value("downLen"), Value(retyped(mapAt(flow, "downlen"), true)));
  item.set(Value("quoteFlow"), Value(std::move(rec)));
  velk::log::info("[{}] QuoteFlow UP Average Time: {}", sym,
                  velk::pformat(averageTimes(mapAt(flow, "upspeed"), mapAt(flow, "uplen"))));
  velk::log::info("[{}] QuoteFlow DOWN Average Time: {}", sym,
                  velk::pformat(averageTimes(mapAt(flow, "downspeed"), mapAt(flow, "downlen"))));
}

// Handles three indicator families in the same way: a non-empty family is stored as one map keyed
// by its lookback as text, then logged one line per lookback. An empty family leaves no key in the
// item.
void lookbacks(velk::Map& item, const app::ITicker& q, const std::string& sym, int digits) {
  if (!q.atrs.empty()) {
    velk::Map m;
    for (const auto& [secs, atr] : q.atrs) m.set(Value(std::to_string(secs)), Value(atr.current()));
    item.set(Value("atr"), Value(std::move(m)));
  }
  for (const auto& [secs, atr] : q.atrs) velk::log::info("[{}] ATR [{}]: {:,.{}f}", sym, secs, atr.current(), digits);

  if (!q.rsis.empty()) {
    velk::Map m;
    for (const auto& [secs, rsi] : q.rsis) m.set(Value(std::to_string(secs)), Value(velk::pyRound(rsi.current(), 2)));
    item.set(Value("rsi"), Value(std::move(m)));
  }
  for (const auto& [secs, rsi] : q.rsis) {
    // The suffix is chosen from the unrounded value. An RSI of 69.996 is displayed rounded to 70
    // but stays below the threshold, so it gets no overbought mark.
    const double current = rsi.current();
    velk::log::info("[{}] RSI [{}]: {}{}", sym, secs, Value(velk::pyRound(current, 2)), rsiSuffix(current));
  }

  if (!q.nines.empty()) {
    velk::Map m;
    for (const auto& [secs, nine] : q.nines) m.set(Value(std::to_string(secs)), Value(nine.current()));
    item.set(Value("nine"), Value(std::move(m)));
  }
  for (const auto& [secs, nine] : q.nines)
    velk::log::info("[{}] Nine [{}]: buy={} sell={} buy_sig={} sell_sig={}", sym, secs, nine.buy_count,
                    nine.sell_count, Value(nine.buy_signal), Value(nine.sell_signal));
}

// Computes everything from a local copy of the price history. Both early returns come before the
// first log line and the first write to the item, so a quote lacking data leaves no partial
// record.
void priceStats(velk::Map& item, const app::ITicker& q, const std::string& sym, int digits) {
  std::vector<double> prices;
  for (size_t i = 0; i < q.history.size(); ++i) prices.push_back(q.history[i]);
  // Two prices are the minimum for the cut points and for the n - 1 divisor of the deviation.
  if (prices.size() < 2) return;
  // Seven groups give six cut points. The callee sorts its own copy, so `prices` keeps its order
  // here.
  const std::vector<double> cuts = inclusiveCutPoints(prices, 7);
  const std::optional<double> current = q.ema.get(0);
  if (!current) return;
  const std::vector<std::string> shown = rangeMarks(cuts, *current, digits);
  // `lo` and `hi` are iterators into `prices`, so the vector must not change until their last use
  // in the record below.
  const auto [lo, hi] = std::minmax_element(prices.begin(), prices.end());
  double mean = 0;
  for (double p : prices) mean += p;
  mean /= static_cast<double>(prices.size());
  double ss = 0;
  for (double p : prices) ss += (p - mean) * (p - mean);
  // This is the sample deviation, with divisor n - 1. For prices 1, 2, 3 the mean is 2, the
  // squares sum to 2 and the result is sqrt(2 / 2) = 1.
  const double sd = std::sqrt(ss / static_cast<double>(prices.size() - 1));
  velk::log::info("[{}] stats (from {}): [range {:,.{}f}] [min {:,.{}f}] [max {:,.{}f}] [std {:,.{}f}]", sym,
                  static_cast<int64_t>(prices.size()), *hi - *lo, digits, *lo, digits, *hi, digits, sd, digits);
  velk::Map rec;
  rec.set(Value("range"), Value(*hi - *lo));
  rec.set(Value("min"), Value(*lo));
  rec.set(Value("max"), Value(*hi));
  rec.set(Value("std"), Value(sd));
  rec.set(Value("count"), Value(static_cast<int64_t>(prices.size())));
  item.set(Value("stats"), Value(std::move(rec)));
  std::string joined;
  for (size_t i = 0; i < shown.size(); ++i) joined += (i ? " :: " : "") + shown[i];
  velk::log::info("[{}] range: {}", sym, joined);
}

// Writes to the log alone; unlike the other helpers it takes no item and records nothing.
void bagsAndLegs(const app::ITicker& q, const std::string& sym) {
  if (!q.bags.empty()) {
    velk::List all;
    for (const app::ITicker* bag : q.bags) {
      velk::List legs;
      // A bag without a contract still adds an empty list, so the number of lists printed equals
      // the count in the same line.
      if (bag->ticker->contract)
        for (const auto& leg : bag->ticker->contract->comboLegs) legs.push_back(velk::record(leg));
      all.push_back(Value(std::move(legs)));
    }
    velk::log::info("[{}] Bags ({}): {}", sym, static_cast<int64_t>(q.bags.size()), Value(std::move(all)).repr());
  }
  if (q.legs.empty()) return;
  velk::log::info("[{}] Tracking Legs ({}):", sym, static_cast<int64_t>(q.legs.size()));
  // A leg may be a null pointer or have no contract yet; it then gets a warning in its place
  // instead of being dropped, so the lines still add up to the count above.
  for (const auto& [ratio, leg] : q.legs) {
    if (leg && leg->ticker->contract)
      velk::log::info("    [ratio {:>2}] {}", ratio, leg->ticker->contract->repr());
    else
      velk::log::warning("    LEG NOT PRESENT");
  }
}

// cell and num are a pair: an absent greek becomes the frame's missing marker, and num turns that
// marker back into NaN so that it spreads through the arithmetic.
Value cell(const std::optional<double>& v) { return v ? Value(*v) : velk::Frame::missing(); }
double num(const Value& v) { return velk::Frame::isMissing(v) ? std::nan("") : v.asFloat(); }

// A column's aggregate over its numbers (NaN cells left out); NaN when none.
double aggregate(const std::vector<Value>& cells, int which) {
  // `which` selects the result: 0 is the minimum, 1 the maximum and 2 the mean.
  double out = std::nan("");
  double sum = 0;
  int n = 0;
  for (const Value& c : cells) {
    const double x = num(c);
    if (std::isnan(x)) continue;
    sum += x;
    // The first number seeds `out` whatever `which` is, because comparing against the initial NaN
    // is false and would keep NaN forever. Infinite cells are not skipped and take part in the
    // result.
    if (n == 0 || (which == 0 && x < out) || (which == 1 && x > out)) out = x;
    ++n;
  }
  if (which == 2) return n ? sum / n : std::nan("");
  return out;
}

// Builds one row per side that has greeks, derives ratio and decay columns, then stores the plain
// greeks in the item. From two sides up it adds a min, max and mean summary over the columns, the
// derived ones included.
void greeksTables(velk::Map& item, const tws::Ticker& t, bool options) {
  const std::pair<const char*, const std::optional<tws::OptionComputation>*> sides[] = {
      {"bid", &t.bidGreeks}, {"ask", &t.askGreeks}, {"last", &t.lastGreeks}, {"model", &t.modelGreeks}};
  std::vector<std::pair<std::string, tws::OptionComputation>> got;
  for (const auto& [name, g] : sides)
    if (*g) got.emplace_back(name, **g);
  if (got.empty() || !options) return;

  velk::Frame f;
  std::vector<Value> labels;
  std::vector<Value> iv, delta, price, gamma, vega, theta, und, thetaPct, deltaPct, ratio, day1, day2, day3;
  // Rounds finite results alone; a NaN from an absent greek or an infinity from a zero divisor
  // passes through as it is.
  auto r2 = [](double x) { return Value(std::isfinite(x) ? velk::pyRound(x, 2) : x); };
  // A projected price cannot fall below zero. NaN fails the comparison and stays NaN instead of
  // turning into a price of 0.
  auto floor0 = [](const Value& v) { return num(v) < 0 ? Value(0.0) : v; };
  for (const auto& [name, g] : got) {
    labels.push_back(Value(name));
    iv.push_back(cell(g.impliedVol));
    delta.push_back(cell(g.delta));
    price.push_back(cell(g.optPrice));
    gamma.push_back(cell(g.gamma));
    vega.push_back(cell(g.vega));
    theta.push_back(cell(g.theta));
    und.push_back(cell(g.undPrice));
    // With price 2.00, theta -0.10 and delta 0.50, theta% is -0.05 and delta% is 0.25 (fractions,
    // not multiplied by 100), Θ/Δ is 0.2, and the three day columns are 1.9, 1.8 and 1.7. With
    // theta -0.80 the third day would be -0.40 and is shown as 0.
    const double p = num(price.back()), th = num(theta.back()), d = num(delta.back());
    thetaPct.push_back(r2(th / p));
    deltaPct.push_back(r2(d / p));
    ratio.push_back(r2(-th / d));
    day1.push_back(floor0(r2(p + th)));
    day2.push_back(floor0(r2(p + 2 * th)));
    day3.push_back(floor0(r2(p + 3 * th)));
  }
  f.addColumn("impliedVol", iv).addColumn("delta", delta).addColumn("optPrice", price);
  f.addColumn("gamma", gamma).addColumn("vega", vega).addColumn("theta", theta).addColumn("undPrice", und);
  f.addColumn("theta%", thetaPct).addColumn("delta%", deltaPct).addColumn("Θ/Δ", ratio);
  f.addColumn("day+1", day1).addColumn("day+2", day2).addColumn("day+3", day3);
  f.setIndex(labels);
  velk::printFrame(f, "Greeks Table");

  velk::Map greeks;
  // A greek of zero is recorded as an empty value, like an absent one, though the printed table
  // above still shows the zero.
  auto shown = [](const std::optional<double>& v) { return v && *v != 0 ? Value(*v) : Value(); };
  for (const auto& [name, g] : got) {
    velk::Map m;
    m.set(Value("delta"), shown(g.delta));
    m.set(Value("gamma"), shown(g.gamma));
    m.set(Value("theta"), shown(g.theta));
    m.set(Value("vega"), shown(g.vega));
    m.set(Value("optPrice"), shown(g.optPrice));
    m.set(Value("impliedVol"), shown(g.impliedVol));
    greeks.set(Value(name), Value(std::move(m)));
  }
  item.set(Value("greeks"), Value(std::move(greeks)));

  // With a single side the minimum, maximum and mean would just repeat its row.
  if (got.size() < 2) return;
  velk::Frame summary;
  velk::Map rec;
  const char* names[] = {"min", "max", "mean"};
  velk::Map per[3];
  for (const auto& col : f.columnNames()) {
    std::vector<Value> cells;
    // Each aggregate goes to two places: `cells` is one column of the printed summary, while
    // `per[w]` gathers one statistic across the columns for the item.
    for (int w = 0; w < 3; ++w) {
      const double a = aggregate(f.column(col), w);
      cells.push_back(Value(a));
      per[w].set(Value(col), Value(a));
    }
    summary.addColumn(col, cells);
  }
  // The labels must follow the meaning of `w` in aggregate and the order of `names`.
  summary.setIndex({Value("min"), Value("max"), Value("mean")});
  velk::printFrame(summary, "Summary Greeks Table");
  for (int w = 0; w < 3; ++w) rec.set(Value(names[w]), Value(std::move(per[w])));
  item.set(Value("summaryGreeks"), Value(std::move(rec)));
}

}  // namespace

// NaN fails both comparisons and gets no suffix.
std::string rsiSuffix(double rsi) {
  if (rsi >= 70) return " (超买)";
  if (rsi <= 30) return " (超卖)";
  return "";
}

// For prices 10, 20, 30 and four groups, the positions are 0.5, 1 and 1.5, which give the cuts 15,
// 20 and 25. The vector is taken by value because it is sorted here.
std::vector<double> inclusiveCutPoints(std::vector<double> prices, int groups) {
  std::sort(prices.begin(), prices.end());
  std::vector<double> out;
  const double m = static_cast<double>(prices.size());
  for (int i = 1; i < groups; ++i) {
    const double p = i * (m - 1) / groups;
    const size_t j = static_cast<size_t>(p);
    const double f = p - static_cast<double>(j);
    // A position in the last slot has no right neighbour and uses its own price. That happens with
    // a single price, where the position is 0.
    const double next = j + 1 < prices.size() ? prices[j + 1] : prices[j];
    out.push_back(prices[j] * (1 - f) + next * f);
  }
  return out;
}

// Relies on ascending cuts, so that the number of cuts below `current` is also the insert
// position. For cuts 10, 20, 30 and a current price of 20 that number is 1, giving 10, [X], 20,
// 30. Above the highest cut the mark goes last.
std::vector<std::string> rangeMarks(const std::vector<double>& cuts, double current, int digits) {
  size_t at = 0;
  for (double c : cuts) at += c < current;
  std::vector<std::string> out;
  for (double c : cuts) {
    const Value a[] = {Value(c), Value(digits)};
    out.push_back(velk::pyFormat("{:,.{}f}", a));
  }
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), "[X]");
  return out;
}

// Runs the helpers in the order their lines appear in the log; those given the item add their own
// keys to it. `q.ticker` must not be null. A ticker without a contract is reported with an empty
// symbol and as a non-option, which leaves out the IV, delta and greeks tables.
void infoAnalyticsReport(velk::Map& item, const app::ITicker& q, int digits) {
  const tws::Ticker& t = *q.ticker;
  const std::string sym = t.contract ? t.contract->localSymbol : std::string();
  const bool options = t.contract && optionLike(*t.contract);
  scoreTables(item, q, digits, options);
  quoteFlow(item, q, sym);
  lookbacks(item, q, sym, digits);
  // The guard covers this step alone; an exception from any other helper reaches the caller and
  // ends the report.
  try {
    priceStats(item, q, sym, digits);
  } catch (const std::exception&) {
    // A failure anywhere in the statistics leaves them out.
  }
  bagsAndLegs(q, sym);
  greeksTables(item, t, options);
}

}  // namespace cmds
