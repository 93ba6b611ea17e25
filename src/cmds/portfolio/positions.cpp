// Command: positions (alias ls)
//
// Category: Portfolio
#include "cmds/portfolio/positions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "app/contracts/helpers.h"
#include "app/contracts/instrumentdb.h"
#include "app/session/cli.h"
#include "tws/ib.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace cmds {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string text(const velk::Value& v) { return v.kind() == velk::Value::Kind::Text ? v.asText() : v.str(); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string money(double x) { return velk::formatValue(velk::Value(x), ",.2f"); }

// A money cell's text: NaN, the missing cell, is empty text.
std::string moneyCell(double x) { return std::isnan(x) ? std::string() : money(x); }

bool isOptionLike(const tws::Contract& c) {
  return c.kind == tws::ContractKind::Option || c.kind == tws::ContractKind::Warrant ||
         c.kind == tws::ContractKind::FuturesOption;
}

bool isOptionType(const std::string& t) { return t == "OPT" || t == "FOP"; }

// The multiplier text as a number; `empty` when there is none. A text that
// is no number counts as `empty` too, with a WARNING naming the contract.
double multiplierOf(const tws::Contract& c, double empty = 1.0) {
  if (c.multiplier.empty()) return empty;
  auto m = velk::readPyFloat(c.multiplier);
  if (m && std::isfinite(*m) && *m != 0) return *m;
  velk::log::warning("[{}] multiplier is no number: {}", c.localSymbol.empty() ? c.symbol : c.localSymbol,
                     c.multiplier);
  return empty;
}

double round(double x, int digits) { return std::isfinite(x) ? velk::pyRound(x, digits) : x; }

velk::Value num(double x) { return velk::Value(x); }

// A cell as a number; nothing for a missing cell. Texts and other kinds raise.
std::optional<double> number(const velk::Value& v) {
  if (v.kind() == velk::Value::Kind::Float) {  // the common cell, read once
    const double x = v.asFloat();
    if (std::isnan(x)) return std::nullopt;
    return x;
  }
  if (velk::Frame::isMissing(v)) return std::nullopt;
  if (!v.isNumber()) throw velk::ValueTypeError("ValueError", "could not convert " + v.repr() + " to a number");
  return v.asFloat();
}

// The unset-daily-P&L marker: the integer -1 (a real figure is a float).
bool isDailyMarker(const velk::Value& v) { return v.kind() == velk::Value::Kind::Int && v.asInt() == -1; }

std::string closeOrderPair(const app::ClosingOrder& o) {
  return "(" + std::to_string(static_cast<int64_t>(o.remaining)) + ", " + velk::Value(o.price).repr() + ")";
}

struct PosRow {
  velk::Map cells;
  std::optional<std::string> date, PC;
  std::optional<double> strike;
  std::string sym, type;
};

}  // namespace

const std::vector<std::string>& positionColumns() {
  static const std::vector<std::string> cols = {
      "type",          "sym",         "conId",         "PC",       "date",         "strike",
      "exch",          "position",    "averageCost",   "marketPrice", "closeOrder", "closeOrderValue",
      "closeOrderProfit", "marketValue", "totalCost",  "unrealizedPNLPer", "unrealizedPNL", "dailyPNL",
      "%",             "delta",       "gamma",         "theta",    "vega",         "dollarValue"};
  return cols;
}

bool IOpPositions::totalFrame(velk::Frame& df, bool costPrice) {
  if (df.rows() == 0) return false;
  const size_t n = df.rows();
  // Room for the Total row first, every column in table order: each new
  // column fits where the ones before it were freed, and the text columns
  // written below take their places in turn, so the heap grows least.
  df.reserveRows(n + 1);
  std::vector<std::string> totalCols = {"marketValue", "totalCost", "unrealizedPNL", "dailyPNL", "%",
                                        "delta",       "gamma",     "theta",         "vega",     "dollarValue"};
  if (costPrice) totalCols.insert(totalCols.end(), {"averageCost", "marketPrice"});
  static const std::vector<std::string> moneyCols = {"%",        "w%",        "unrealizedPNLPer", "unrealizedPNL",
                                                     "dailyPNL", "totalCost", "marketValue"};

  std::vector<double> sums;
  sums.reserve(totalCols.size());
  for (const std::string& col : totalCols) {
    const bool daily = col == "dailyPNL";
    double s = 0;
    for (const velk::Value& v : df.column(col)) {
      if (v.kind() == velk::Value::Kind::Float) {  // nearly every cell: no missing marker, no conversion
        const double x = v.asFloat();
        if (!std::isnan(x)) s += x;
        continue;
      }
      // An unset daily figure keeps its -1 in its row but adds nothing.
      if (daily && isDailyMarker(v)) continue;
      if (auto x = number(v)) s += *x;
    }
    sums.push_back(s);
  }
  auto sumOf = [&](std::string_view col) {
    return sums[static_cast<size_t>(std::find(totalCols.begin(), totalCols.end(), col) - totalCols.begin())];
  };
  const double MV = sumOf("marketValue"), TC = sumOf("totalCost");
  // The portfolio percentage whenever it is defined, whatever else sums to 0.
  const double totalPct = MV + TC != 0 ? (MV - TC) / ((MV + TC) / 2) * 100 : sumOf("%");

  // Each row's percentage weighted by its share of the total cost; NaN where
  // an input is missing.
  std::vector<double> weighted(n, 0.0);
  double weightedSum = 0;
  try {
    if (std::abs(TC) > 0) {
      const std::vector<velk::Value>& pcts = df.column("%");
      const std::vector<velk::Value>& costs = df.column("totalCost");
      for (size_t i = 0; i < n; ++i) {
        auto pct = number(pcts[i]);
        auto cost = number(costs[i]);
        if (!pct || !cost) {
          weighted[i] = kNaN;
          continue;
        }
        const double w = *pct * (std::abs(*cost) / TC);
        weighted[i] = w;
        if (!std::isnan(w)) weightedSum += w;
      }
    }
  } catch (const std::exception&) {
    weighted.assign(n, 0.0);
    weightedSum = 0;
  }

  // The rows' text forms, each column written anew with room for the Total
  // row's cell: a column is left unchanged when one of its cells is refused.
  auto rewrite = [&df, n](std::string_view col, auto text) {
    std::vector<velk::Value>& cells = df.column(col);
    std::vector<velk::Value> texts;
    texts.reserve(n + 1);
    for (const velk::Value& v : cells) texts.emplace_back(text(v));
    cells = std::move(texts);
  };
  rewrite("conId", [](const velk::Value& v) {
    auto id = number(v);
    if (id && !std::isfinite(*id)) throw velk::ValueTypeError("OverflowError", "cannot convert float infinity to integer");
    return id && *id != 0 ? std::to_string(static_cast<int64_t>(*id)) : std::string();
  });
  std::vector<velk::Value> weightedTexts;
  weightedTexts.reserve(n + 1);
  for (const std::string& col : moneyCols) {
    if (col == "w%") {
      for (double w : weighted) weightedTexts.emplace_back(moneyCell(w));
      continue;
    }
    rewrite(col, [](const velk::Value& v) {
      auto x = number(v);
      return x ? money(*x) : std::string();
    });
  }
  rewrite("position", [](const velk::Value& v) {
    auto x = number(v);
    return x ? velk::formatValue(velk::Value(*x), ",.10g") : std::string();
  });
  df.addColumn("w%", std::move(weightedTexts));

  // The "Total" row: sums, in their text form where the column has one.
  velk::Frame::Record total;
  total.reserve(totalCols.size() + 4);
  for (size_t k = 0; k < totalCols.size(); ++k) {
    const std::string& col = totalCols[k];
    const double s = col == "%" ? totalPct : sums[k];
    const bool text = std::find(moneyCols.begin(), moneyCols.end(), col) != moneyCols.end();
    total.emplace_back(col, text ? velk::Value(moneyCell(s)) : velk::Value(s));
  }
  total.emplace_back("w%", velk::Value(moneyCell(weightedSum)));
  for (const char* col : {"conId", "unrealizedPNLPer", "position"}) total.emplace_back(col, velk::Value(std::string()));
  df.addRecord(total, velk::Value("Total"));
  return true;
}

std::vector<velk::DArg> IOpPositions::argmap() const {
  velk::DArg symbols("*symbols");
  symbols.convert = [](const velk::Value& words) {
    velk::Set out;
    for (const velk::Value& w : words.asList()) out.insert(velk::Value(upper(text(w))));
    return velk::Value(std::move(out));
  };
  return {symbols};
}

velk::Awaitable<velk::Value> IOpPositions::run() {
  if (brokerDown()) co_return velk::Value();
  app::DEREVerizadUvo& s = session();
  std::set<std::string> symbols;
  if (has("symbols") && get("symbols").kind() == velk::Value::Kind::Set)
    for (const velk::Value& w : get("symbols").asSet()) symbols.insert(text(w));

  const std::vector<tws::PortfolioItem> items = s.ib->portfolio();
  std::vector<std::tuple<std::string, std::string, tws::Contract>> backQuickRef;
  std::vector<PosRow> rows;
  for (const tws::PortfolioItem& item : items) {
    const tws::Contract& c = item.contract;
    backQuickRef.emplace_back(c.secType, c.symbol, c);
    auto pending = s.qualify(std::vector<tws::Contract>{c});
    std::vector<tws::Contract> got = co_await std::move(pending);
    tws::Contract qualified = got.empty() || got.front().secType.empty() ? c : got.front();
    const int digits = app::complyDecimals(*s.idb, qualified);

    if (!symbols.empty()) {
      std::string squeezed = c.localSymbol;
      squeezed.erase(std::remove(squeezed.begin(), squeezed.end(), ' '), squeezed.end());
      if (!symbols.count(c.symbol) && !symbols.count(c.localSymbol) && !symbols.count(squeezed) &&
          !symbols.count(c.tradingClass))
        continue;
    }

    PosRow row;
    row.sym = c.symbol;
    row.type = c.secType;
    velk::Map& m = row.cells;
    auto put = [&m](const char* k, velk::Value v) { m.set(velk::Value(k), std::move(v)); };
    put("conId", velk::Value(static_cast<int64_t>(c.conId)));
    put("type", velk::Value(c.secType));
    put("sym", velk::Value(c.symbol));
    if (isOptionLike(c)) {
      // An expiry that does not read costs the row its date only: the strike
      // and the right are still the position's.
      if (auto expiry = app::readExpiry(c.lastTradeDateOrContractMonth)) {
        row.date = date::format("%Y-%m-%d", date::sys_days(*expiry));
        put("date", velk::Value(*row.date));
      } else {
        velk::log::error("Row didn't have a good date? {}", velk::record(item).repr());
      }
      row.strike = c.strike;
      row.PC = c.right;
      put("strike", num(c.strike));
      put("PC", velk::Value(c.right));
    }
    put("exch", velk::Value(c.primaryExchange.substr(0, 3)));
    put("position", num(item.position));
    put("marketPrice", num(round(item.marketPrice, digits + 1)));

    const double mult = multiplierOf(c);
    const bool isLong = item.position > 0;
    const double avg = item.averageCost;
    const app::ClosingPrices closing = s.orderPriceForContract(c, item.position);
    if (const auto* many = std::get_if<std::vector<app::ClosingOrder>>(&closing)) {
      std::string orders, values, profits;
      for (const app::ClosingOrder& o : *many) {
        const double q = o.remaining, p = o.price;
        const double profit = isLong ? -(q * p * mult + avg * q) : q * avg - q * p * mult;
        orders += (orders.empty() ? "" : " ") + closeOrderPair(o);
        values += (values.empty() ? "" : " ") + money(q * p * mult);
        profits += (profits.empty() ? "" : " ") + money(profit);
      }
      put("closeOrder", velk::Value(orders));
      put("closeOrderValue", velk::Value(values));
      put("closeOrderProfit", velk::Value(profits));
    } else {
      const double p = std::get<double>(closing);
      const double pos = item.position;
      const double profit = isLong ? -(p * pos * mult + avg * pos) : avg * std::abs(pos) - p * std::abs(pos) * mult;
      put("closeOrder", num(p));
      put("closeOrderValue", velk::Value(money(p * pos * mult)));
      put("closeOrderProfit", velk::Value(money(profit)));
    }
    put("marketValue", num(item.marketValue));
    put("totalCost", num(item.averageCost * item.position));
    put("unrealizedPNLPer", num(item.position == 0 ? kNaN : item.unrealizedPNL / std::abs(item.position)));
    put("unrealizedPNL", num(item.unrealizedPNL));

    if (auto p = s.pnlSingle.find(c.conId); p != s.pnlSingle.end() && p->second) {
      const double daily = p->second->dailyPnL;
      put("dailyPNL", app::isset(daily) ? num(daily) : velk::Value(int64_t{-1}));
    } else {
      velk::log::warning("Subscribing to live PNL updates for: {}", c.localSymbol.empty() ? c.symbol : c.localSymbol);
      s.pnlSingle[c.conId] = s.ib->reqPnLSingle(s.accountId, "", c.conId);
    }

    const std::string& type = c.secType;
    double avgOut = kNaN, pct = kNaN;
    bool costSet = true;
    if (type == "BAG") {
      costSet = false;
      velk::log::info("available: {}", velk::pformat(velk::record(item)));
    } else if (type == "FUT" || isOptionType(type)) {
      pct = avg == 0 ? kNaN : (item.marketPrice * mult - avg) / avg * 100;
      avgOut = round(avg / mult, digits + 1);
    } else {
      pct = avg == 0 ? kNaN : (item.marketPrice - avg) / avg * 100;
      avgOut = round(avg, digits + 1);
    }
    const double sign = item.position < 0 ? -1 : 1;
    if (costSet) {
      put("%", num(pct * sign));
      put("averageCost", num(avgOut * sign));
    }
    put("marketPrice", num(round(item.marketPrice, digits + 1) * sign));

    double delta = 0, gamma = 0, theta = 0, vega = 0, m2 = mult, underlying = 0;
    if (isOptionType(type)) {
      std::shared_ptr<tws::Ticker> ticker;
      if (const app::LookupKey* key = app::lookupKey(qualified)) {
        auto q = s.quoteState.find(*key);
        if (q == s.quoteState.end()) {
          s.addQuoteFromContract(qualified);
          q = s.quoteState.find(*key);
        }
        if (q != s.quoteState.end() && q->second) ticker = q->second->ticker;
      }
      const std::optional<tws::OptionComputation> model = ticker ? ticker->modelGreeks : std::nullopt;
      auto greek = [&model](std::optional<double> tws::OptionComputation::*field) {
        if (!model) return 0.0;
        const std::optional<double>& v = (*model).*field;
        return v && *v != 0 && std::isfinite(*v) ? round(*v, 4) : 0.0;
      };
      delta = greek(&tws::OptionComputation::delta);
      gamma = greek(&tws::OptionComputation::gamma);
      theta = greek(&tws::OptionComputation::theta);
      vega = greek(&tws::OptionComputation::vega);
      m2 = multiplierOf(c, 100.0);
      underlying = model && model->undPrice && *model->undPrice != 0 ? *model->undPrice : item.marketPrice;
    } else if (type == "STK") {
      delta = 1.0;
      underlying = item.marketPrice;
    }
    const double pd = round(delta * item.position * m2, 4);
    put("delta", num(pd));
    put("gamma", num(round(gamma * item.position * m2, 4)));
    put("theta", num(round(theta * item.position * m2, 4)));
    put("vega", num(round(vega * item.position * m2, 4)));
    put("dollarValue", num(round(pd * underlying, 2)));
    rows.push_back(std::move(row));
  }

  // date, sym, PC, strike ascending; a missing key after the present ones.
  {
    velk::Frame keys;
    std::vector<velk::Value> dates, syms, rights, strikes;
    for (const PosRow& r : rows) {
      dates.push_back(r.date ? velk::Value(*r.date) : velk::Frame::missing());
      syms.emplace_back(r.sym);
      rights.push_back(r.PC ? velk::Value(*r.PC) : velk::Frame::missing());
      strikes.push_back(r.strike ? velk::Value(*r.strike) : velk::Frame::missing());
    }
    keys.addColumn("date", std::move(dates)).addColumn("sym", std::move(syms));
    keys.addColumn("PC", std::move(rights)).addColumn("strike", std::move(strikes));
    const std::vector<size_t> order = keys.sortOrder({{"date", "", true, {}}, {"sym", "", true, {}},
                                                      {"PC", "", true, {}}, {"strike", "", true, {}}});
    std::vector<PosRow> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  }

  auto frameOf = [](const std::vector<const PosRow*>& chosen) {
    velk::Frame f;
    for (const std::string& col : positionColumns()) f.addColumn(col, {});
    for (const PosRow* r : chosen) f.addMap(r->cells, velk::Value(static_cast<int64_t>(f.rows())));
    return f;
  };
  std::vector<const PosRow*> all;
  for (const PosRow& r : rows) all.push_back(&r);
  velk::Frame allPositions = frameOf(all);
  if (!totalFrame(allPositions)) {
    velk::log::info("No current positions found!");
    co_return velk::Value();
  }
  std::string title = "All Positions";
  if (!symbols.empty()) {
    title += " for ";
    bool first = true;
    for (const std::string& sym : symbols) title += (first ? "" : ", ") + sym, first = false;
  }
  velk::printFrame(allPositions, title);

  // Option positions of one symbol and one expiration: potential spreads.
  std::map<std::tuple<std::string, std::string, std::string>, int> counts;
  for (const PosRow& r : rows)
    if (r.date) ++counts[{r.type, r.sym, *r.date}];
  std::set<std::pair<std::string, std::string>> candidates;
  for (const auto& [key, count] : counts)
    if (isOptionType(std::get<0>(key)) && count > 1) candidates.emplace(std::get<1>(key), std::get<2>(key));
  for (const auto& [sym, day] : candidates) {
    std::vector<const PosRow*> spread;
    std::vector<size_t> labels;
    for (size_t i = 0; i < rows.size(); ++i)
      if (isOptionType(rows[i].type) && rows[i].sym == sym && rows[i].date == day) spread.push_back(&rows[i]), labels.push_back(i);
    velk::Frame f = frameOf(spread);
    std::vector<velk::Value> keep;
    for (size_t l : labels) keep.emplace_back(static_cast<int64_t>(l));
    f.setIndex(keep);
    totalFrame(f, true);
    velk::printFrame(f, "[" + sym + "] Potential Spread Identified");

    std::vector<tws::Contract> legs;
    for (const auto& [type, legSym, contract] : backQuickRef)
      if (isOptionType(type) && legSym == sym) legs.push_back(contract);
    double net = 0;
    for (const PosRow* r : spread) net += r->cells.at(velk::Value("position")).asFloat();
    const int64_t qty = net == 0 ? static_cast<int64_t>(spread.front()->cells.at(velk::Value("position")).asFloat()) : 0;
    const app::ClosingPrices closing = s.orderPriceForSpread(legs, qty);
    std::string said;
    if (const auto* many = std::get_if<std::vector<app::ClosingOrder>>(&closing)) {
      said = "[";
      for (size_t i = 0; i < many->size(); ++i) said += (i ? ", " : "") + closeOrderPair((*many)[i]);
      said += "]";
    } else {
      said = velk::Value(std::get<double>(closing)).repr();
    }
    velk::log::info("Potential Closing Side: {}", said);
  }

  velk::List records;
  for (size_t i = 0; i < allPositions.rows(); ++i) {
    velk::Map m;
    for (size_t j = 0; j < allPositions.columns(); ++j)
      m.set(velk::Value(allPositions.columnNames()[j]), allPositions.columnAt(j)[i]);
    records.emplace_back(std::move(m));
  }
  co_return velk::Value(std::move(records));
}

}  // namespace cmds
