/*
 * Builds the two futures reference tables from the compiled-in rows and answers lookups on them.
 * buildFuturesTable adds the written rows, then the generated CME rows, then the trading-class
 * aliases; the order matters because aliases are derived from, and checked against, the complete
 * set of base keys. Both shipped tables are function-local statics, built on the first call and
 * read-only afterwards.
 */
#include "app/contracts/futsexchanges.h"

#include <algorithm>
#include <unordered_set>

#include "app/contracts/futsexchanges_data.h"
#include "velk/record.h"

namespace app {
namespace {

// Wraps the text in single quotes and escapes only backslashes and single quotes, so O'X is
// written 'O\'X'.
std::string pyText(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string toString(const FutureSymbol& s) {
  return "FutureSymbol(symbol=" + pyText(s.symbol) + ", exchange=" + pyText(s.exchange) + ", name=" +
         pyText(s.name) + ", tradingClass=" + pyText(s.tradingClass) + ", currency=" + pyText(s.currency) +
         ", hasOptions=" + (s.hasOptions ? "True" : "False") + ")";
}

const FutureSymbol* FutureSymbolTable::find(std::string_view key) const {
  auto it = index_.find(std::string(key));
  // The index stores a position in items_, not a record pointer, so repointing an alias touches a
  // single place.
  return it == index_.end() ? nullptr : items_[it->second].second;
}

const FutureSymbol& FutureSymbolTable::at(std::string_view key) const {
  if (auto* r = find(key)) return *r;
  throw std::out_of_range("No futures symbol '" + std::string(key) + "'");
}

const FutureSymbol* FutureSymbolTable::addRow(std::string key, FutureSymbol row) {
  // Appending to a deque leaves earlier elements where they are, so the record pointers already
  // held in items_ stay valid. A vector could move them when it grows.
  records_.push_back(std::move(row));
  const FutureSymbol* record = &records_.back();
  addAlias(key, record);
  return record;
}

void FutureSymbolTable::addAlias(const std::string& key, const FutureSymbol* record) {
  // items_.size() is read before the append and is therefore the position a new item will take. A
  // key already present keeps its position and only changes its record.
  auto [it, fresh] = index_.try_emplace(key, items_.size());
  if (fresh) {
    items_.emplace_back(key, record);
  } else {
    items_[it->second].second = record;
  }
}

std::vector<FutureSymbolTable::Item> addTradingClassToTopLevel(const FutureSymbolTable& table) {
  std::vector<FutureSymbolTable::Item> aliases;
  std::unordered_map<std::string, size_t> at;
  for (const auto& [key, record] : table.items()) {
    // A row whose trading class equals its own key is already reachable under that name.
    if (record->tradingClass == key) continue;
    auto [it, fresh] = at.try_emplace(record->tradingClass, aliases.size());
    if (fresh) {
      aliases.emplace_back(record->tradingClass, record);
    } else {
      // If rows A and B both have class X, X appears once, in the place A gave it, and points at
      // B's record.
      aliases[it->second].second = record;
    }
  }
  // Clashing names are gathered before throwing, so a single error lists them all.
  std::string clashes;
  for (const auto& [alias, record] : aliases) {
    if (!table.contains(alias)) continue;
    if (!clashes.empty()) clashes += ", ";
    clashes += alias;
  }
  if (!clashes.empty()) {
    throw FuturesTableError("Trading Class and Futures Symbols have conflicting names: " + clashes);
  }
  return aliases;
}

const std::vector<std::string>& generatedCmeKeys() {
  static const std::vector<std::string> keys{"ECBTC", "ECCL", "ECNG", "ECES", "ECNQ", "ECRTY",
                                             "ECYM",  "EC6E", "ECGC", "ECSI", "ECHG"};
  return keys;
}

FutureSymbolTable buildFuturesTable(const std::vector<std::pair<std::string, FutureSymbol>>& writtenRows) {
  FutureSymbolTable table;
  for (const auto& [key, row] : writtenRows) {
    if (table.contains(key)) throw FuturesTableError("Futures symbol listed twice: " + key);
    table.addRow(key, row);
  }
  for (const auto& key : generatedCmeKeys()) {
    // A written row takes precedence over the generated one with the same key.
    if (table.contains(key)) continue;
    // Key and trading class are equal here, so these rows produce no alias in the next step.
    table.addRow(key, FutureSymbol{key, "CME", key, key, "USD", false});
  }
  // The aliases come back as a separate finished vector, so the table is not being iterated while
  // addAlias changes it.
  for (const auto& [alias, record] : addTradingClassToTopLevel(table)) table.addAlias(alias, record);
  // Elision or a move keeps the records at their addresses. A copy of the table would still hold
  // pointers to the records of its source.
  return table;
}

const FutureSymbolTable& FUTS_EXCHANGE() {
  static const FutureSymbolTable table = [] {
    std::vector<std::pair<std::string, FutureSymbol>> rows;
    rows.reserve(futs_data::kSymbolRowCount);
    for (size_t i = 0; i < futs_data::kSymbolRowCount; ++i) {
      const auto& r = futs_data::kSymbolRows[i];
      rows.emplace_back(r.key, FutureSymbol{r.symbol, r.exchange, r.name, r.tradingClass, r.currency, r.hasOptions});
    }
    return buildFuturesTable(rows);
  }();
  return table;
}

std::string toString(const FutureDetail& d) {
  return "FutureDetail(symbol=" + pyText(d.symbol) + ", exchange=" + pyText(d.exchange) + ", name=" +
         pyText(d.name) + ", size=" + pyText(d.size) + ", months=" + pyText(d.months) + ", tick=" + d.tick.repr() +
         ", decimals=" + std::to_string(d.decimals) + ", valuePerTick=" + pyText(d.valuePerTick) + ")";
}

// Trailing zeros in the written tick count: "0.25" gives 2 and "0.250" gives 3.
int64_t tickDecimals(const velk::Decimal& tick) { return -tick.exponent(); }

FutureDetail makeFutureDetail(std::string symbol, std::string exchange, std::string name, std::string size,
                              std::string months, std::string_view tick, std::string valuePerTick) {
  auto value = velk::Decimal::tryFromString(tick);
  // The finiteness test also turns away a text that parses to an infinity or NaN, which has no
  // usable number of decimals.
  if (!value || !value->isFinite()) {
    throw FuturesTableError("Tick of " + symbol + " is not a decimal number: " + std::string(tick));
  }
  int64_t decimals = tickDecimals(*value);
  return FutureDetail{std::move(symbol), std::move(exchange), std::move(name), std::move(size),
                      std::move(months), *value,             decimals,        std::move(valuePerTick)};
}

const FutureDetailTable& FUTS_TICK_DETAIL() {
  static const FutureDetailTable table = [] {
    FutureDetailTable t;
    for (size_t i = 0; i < futs_data::kDetailRowCount; ++i) {
      const auto& r = futs_data::kDetailRows[i];
      // An incomplete row has no tick to parse; unsourcedTickDetail reports it instead.
      if (!r.complete) continue;
      // If a code occurs twice among the complete rows, the later row replaces the earlier one.
      t.insert_or_assign(r.code, makeFutureDetail(r.code, r.exchange, r.name, r.size, r.months, r.tick, r.valuePerTick));
    }
    return t;
  }();
  return table;
}

const FutureDetail* findTickDetail(std::string_view code) {
  const auto& t = FUTS_TICK_DETAIL();
  auto it = t.find(std::string(code));
  // The pointer refers into the static table and stays valid as long as that table lives.
  return it == t.end() ? nullptr : &it->second;
}

const std::vector<std::pair<std::string, std::string>>& unsourcedTickDetail() {
  static const std::vector<std::pair<std::string, std::string>> missing = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < futs_data::kDetailRowCount; ++i) {
      const auto& r = futs_data::kDetailRows[i];
      if (!r.complete) out.emplace_back(r.code, r.exchange);
    }
    return out;
  }();
  return missing;
}

// ---- field lists (declaration order) ----

void recordFields(const FutureSymbol& r, velk::Fields& f) {
  f("symbol", r.symbol)("exchange", r.exchange)("name", r.name)("tradingClass", r.tradingClass)
      ("currency", r.currency)("hasOptions", r.hasOptions);
}

void recordFields(const FutureDetail& r, velk::Fields& f) {
  f("symbol", r.symbol)("exchange", r.exchange)("name", r.name)("size", r.size)("months", r.months)
      ("tick", r.tick)("decimals", r.decimals)("valuePerTick", r.valuePerTick);
}

}  // namespace app
