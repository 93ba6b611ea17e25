// Command: report
//
// Category: Portfolio
#include "cmds/portfolio/report.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/contracts/instrumentdb.h"
#include "app/session/cli.h"
#include "app/terminal/durations.h"
#include "orvalis/ordermgr.h"
#include "velk/frame.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pytext.h"

namespace cmds {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string text(const velk::Value& v) { return v.kind() == velk::Value::Kind::Text ? v.asText() : v.str(); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string fixed(double x, int digits) {
  return velk::formatValue(velk::Value(x), ",." + std::to_string(std::max(digits, 0)) + "f");
}

velk::Value optionalPrice(const std::optional<double>& p) { return p ? velk::Value(*p) : velk::Value(kNaN); }

// One shown group: what the table and the result keep of it.
struct Shown {
  std::string key;
  orvalis::PositionSummary summary;
  velk::List legs;
};

}  // namespace

std::optional<double> readStopPercent(std::string_view w) {
  size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  size_t digits = 0;
  while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++digits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    size_t exp = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != w.size()) return std::nullopt;
  const double x = std::strtod(std::string(w).c_str(), nullptr);
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

velk::Awaitable<velk::Value> IOpOrderReport::run() {
  app::DEREVerizadUvo& s = session();
  std::vector<std::string> symbols;
  if (has("symbols") && get("symbols").kind() == velk::Value::Kind::List)
    for (const velk::Value& w : get("symbols").asList()) symbols.push_back(text(w));

  double stopPct = 0.1;
  if (!symbols.empty())
    if (auto pct = readStopPercent(symbols.back())) {
      stopPct = *pct / 100;
      symbols.pop_back();
    }

  const orvalis::GroupMap groups = s.ordermgr->position_groups();
  if (groups.empty()) {
    velk::log::info("No saved positions to report!");
    co_return velk::Value();
  }

  velk::OrderedMap<orvalis::Key, tws::Contract> conIdMap;
  std::vector<orvalis::Key> expired;
  for (const auto& [key, group] : groups) {
    tws::Contract request;
    request.conId = static_cast<int>(key);
    std::string why;
    std::vector<tws::Contract> got;
    try {
      auto pending = s.qualify(std::vector<tws::Contract>{request});
      got = co_await std::move(pending);
    } catch (const std::exception& e) {
      if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
      why = e.what();
    }
    // An answer without a security type is the request handed back unresolved.
    if (why.empty() && (got.empty() || got.front().secType.empty())) why = "no contract found";
    if (!why.empty()) {
      velk::log::warning("Contract {} is expired or unresolvable, skipping: {}", key, why);
      expired.push_back(key);
      continue;
    }
    conIdMap[key] = got.front();
  }
  if (conIdMap.empty()) {
    velk::log::info("No valid contracts to report (all expired or unresolvable)!");
    co_return velk::Value();
  }
  std::string skipped = "[";
  for (size_t i = 0; i < expired.size(); ++i) skipped += (i ? ", " : "") + std::to_string(expired[i]);
  velk::log::info("Skipped {} expired contracts: {}", expired.size(), skipped + "]");

  std::set<std::string> wanted;
  for (const std::string& w : symbols) wanted.insert(upper(w));
  std::vector<std::pair<orvalis::Key, orvalis::GroupPtr>> entries;
  for (const auto& [key, group] : groups) {
    if (std::find(expired.begin(), expired.end(), key) != expired.end()) continue;
    if (!wanted.empty()) {
      bool match = false;
      for (const orvalis::PositionPtr& p : group->positions)
        if (auto c = conIdMap.find(p->key); c != conIdMap.end()) match |= wanted.count(upper(c->second.symbol)) > 0;
      if (!match) continue;
    }
    entries.emplace_back(key, group);
  }
  if (entries.empty()) {
    velk::log::info("No valid position groups to report!");
    co_return velk::Value();
  }

  const int digits = app::complyDecimals(*s.idb, conIdMap.begin()->second);
  const orvalis::Timestamp now = orvalis::nowUtc();
  const orvalis::PriceFetcher livePrice = [&s](orvalis::Key key) {
    auto k = s.contractIdsToQuoteKeysMappings.find(key);
    if (k == s.contractIdsToQuoteKeysMappings.end()) return kNaN;
    auto q = s.quoteState.find(k->second);
    if (q == s.quoteState.end() || !q->second || !q->second->ticker) return kNaN;
    const std::optional<double> bid = q->second->ticker->bid, ask = q->second->ticker->ask;
    if (!bid || !ask) return kNaN;
    return (*bid + *ask) / 2;
  };

  std::set<orvalis::Key> presented;
  std::vector<Shown> shown;  // one per shown group, even when two share a key
  for (const auto& [entryKey, g] : entries) {
    if (presented.count(entryKey)) continue;
    const std::string gkey = g->key.value_or("");
    std::vector<std::string> components, details;
    velk::List legs;
    for (const orvalis::PositionPtr& p : g->positions) {
      auto found = conIdMap.find(p->key);
      if (found == conIdMap.end()) continue;
      const tws::Contract& c = found->second;
      components.push_back("[" + c.secType + " " + c.localSymbol + "] [qty " + p->qty().str() + "] [avg $" +
                           fixed(p->average_price(), digits) + "]");
      presented.insert(p->key);
      for (const orvalis::Trade& t : p->trades) {
        const double ago = velk::totalSeconds(now.utc - t.timestamp.utc);
        details.push_back("\t[key " + gkey + "] [" + c.localSymbol + "] [ord " + orvalis::orderIdText(t.orderid) +
                          "] " + velk::formatValue(t.qty.asValue(), ",") + " @ $" + fixed(t.average_price(), digits) +
                          " (" + app::as_duration(ago) + " ago)");
      }
      velk::Map leg;
      leg.set(velk::Value("symbol"), velk::Value(c.symbol));
      leg.set(velk::Value("localSymbol"), velk::Value(c.localSymbol));
      leg.set(velk::Value("conId"), velk::Value(p->key));
      leg.set(velk::Value("qty"), p->qty().asValue());
      leg.set(velk::Value("avg_price"), velk::Value(p->average_price()));
      leg.set(velk::Value("commission"), velk::Value(p->total_commission()));
      legs.emplace_back(std::move(leg));
    }
    std::string name;
    for (size_t i = 0; i < components.size(); ++i) name += (i ? " :: " : "") + components[i];
    std::string trades;
    for (size_t i = 0; i < details.size(); ++i) trades += (i ? "\n" : "") + details[i];

    orvalis::PositionSummary summary = g->summary(stopPct, livePrice);
    const std::string pct = velk::formatValue(velk::Value(stopPct * 100), ">6,.2f");
    const std::string negPct = velk::formatValue(velk::Value(-stopPct * 100), ">6,.2f");
    velk::log::info("[key {}] [{}]", gkey, name);
    velk::log::info("[key {}] [{}] :: TRADES\n{}", gkey, name, trades);
    velk::log::info("[key {}] OPEN: {}", gkey, g->open());
    velk::log::info("[key {}] CLOSE: {}", gkey, g->close());
    velk::log::info("[key {}] ENTR ({} % max incr): {}", gkey, pct, g->start(stopPct, "LIM"));
    velk::log::info("[key {}] EXIT ({} % max loss): {}", gkey, pct, g->stop(stopPct, "LIM"));
    velk::log::info("[key {}] EXIT ({} % max wins): {}", gkey, negPct, g->stop(-stopPct, "LIM"));
    velk::log::info("---");
    shown.push_back({gkey, std::move(summary), std::move(legs)});
  }

  velk::Frame table;
  std::vector<velk::Value> labels;
  const char* cols[] = {"qty", "average_price", "stop", "total_commission", "stopPct",
                        "started", "marketPrice", "profit", "stopPts", "age"};
  std::vector<std::vector<velk::Value>> cells(std::size(cols));
  velk::List records;
  for (const Shown& g : shown) {
    const orvalis::PositionSummary& m = g.summary;
    const velk::Value values[] = {m.qty.asValue(),           velk::Value(m.average_price), velk::Value(m.stop),
                                  velk::Value(m.total_commission), velk::Value(m.stopPct), velk::Value(m.started),
                                  optionalPrice(m.marketPrice), optionalPrice(m.profit),   velk::Value(m.stopPts),
                                  velk::Value(m.age)};
    velk::Map rec;
    for (size_t j = 0; j < std::size(cols); ++j) {
      rec.set(velk::Value(cols[j]), values[j]);
      cells[j].push_back(values[j]);
    }
    rec.set(velk::Value("key"), velk::Value(g.key));
    rec.set(velk::Value("legs"), velk::Value(g.legs));
    rec.set(velk::Value("stopPct"), velk::Value(stopPct));
    records.emplace_back(std::move(rec));
    labels.emplace_back(g.key);
  }
  for (size_t j = 0; j < std::size(cols); ++j) table.addColumn(cols[j], std::move(cells[j]));
  table.setIndex(labels);
  velk::printFrame(table, "Groups Summary");

  velk::Map report;
  report.set(velk::Value("report"), velk::Value(std::move(records)));
  velk::Map result;
  result.set(velk::Value("result"), velk::Value(std::move(report)));
  co_return velk::Value(std::move(result));
}

}  // namespace cmds
