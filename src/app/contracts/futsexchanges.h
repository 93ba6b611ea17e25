// The futures reference tables, fixed once loaded: the futures symbol table
// FUTS_EXCHANGE (key -> broker symbol, exchange, product, trading class,
// currency, options flag; trading classes added as alias keys) and the
// contract specification table FUTS_TICK_DETAIL (product code -> size,
// months, tick and tick value).
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk/decimal.h"

namespace velk {
class Fields;  // velk/record.h
}  // namespace velk

namespace app {

struct FutureSymbol {
  std::string symbol;
  std::string exchange;
  std::string name;
  std::string tradingClass;
  std::string currency;
  bool hasOptions = false;
  bool operator==(const FutureSymbol&) const = default;
};
void recordFields(const FutureSymbol& r, velk::Fields& f);

// "FutureSymbol(symbol='ES', exchange='CME', name='...', tradingClass='ES', currency='USD', hasOptions=True)"
std::string toString(const FutureSymbol& s);

struct FuturesTableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Key -> record in insertion order; alias keys share their base key's record.
class FutureSymbolTable {
 public:
  using Item = std::pair<std::string, const FutureSymbol*>;

  bool contains(std::string_view key) const { return index_.contains(std::string(key)); }
  // Absent (nullptr) for a missing key.
  const FutureSymbol* find(std::string_view key) const;
  // Fails with std::out_of_range naming the key.
  const FutureSymbol& at(std::string_view key) const;
  size_t size() const { return items_.size(); }
  const std::vector<Item>& items() const { return items_; }

  // Adds a base row (its key new) and returns its record.
  const FutureSymbol* addRow(std::string key, FutureSymbol row);
  // Maps an alias key to a record already in the table (a key already
  // present is pointed at the record).
  void addAlias(const std::string& key, const FutureSymbol* record);

 private:
  std::deque<FutureSymbol> records_;
  std::vector<Item> items_;
  std::unordered_map<std::string, size_t> index_;
};

// Every trading class that differs from its row's key -> that row's record,
// in table order (a later row owning a shared class). Fails with
// FuturesTableError when a trading class is itself a key of the table.
std::vector<FutureSymbolTable::Item> addTradingClassToTopLevel(const FutureSymbolTable& table);

// Builds the symbol table: the written rows, the generated CME rows, then the
// trading-class aliases.
FutureSymbolTable buildFuturesTable(const std::vector<std::pair<std::string, FutureSymbol>>& writtenRows);

// The keys of the CME rows whose symbol, name and trading class are the key.
const std::vector<std::string>& generatedCmeKeys();

// The shipped symbol table, built on first use; a failure to build it stops
// the service from starting.
const FutureSymbolTable& FUTS_EXCHANGE();

struct FutureDetail {
  std::string symbol;
  std::string exchange;
  std::string name;
  std::string size;
  std::string months;
  velk::Decimal tick;
  int64_t decimals = 0;
  std::string valuePerTick;
  bool operator==(const FutureDetail& o) const {
    // Ticks compare by value and by the written form's exponent.
    return symbol == o.symbol && exchange == o.exchange && name == o.name && size == o.size &&
           months == o.months && tick == o.tick && tick.exponent() == o.tick.exponent() &&
           decimals == o.decimals && valuePerTick == o.valuePerTick;
  }
};
void recordFields(const FutureDetail& r, velk::Fields& f);

std::string toString(const FutureDetail& d);

// The number of decimal places of a tick: the negated exponent of its
// written form ("0.00005" -> 5, "5E-7" -> 7, "5" -> 0).
int64_t tickDecimals(const velk::Decimal& tick);

// A record from the texts of a specification row; fails with
// FuturesTableError when the tick is not a decimal number.
FutureDetail makeFutureDetail(std::string symbol, std::string exchange, std::string name, std::string size,
                              std::string months, std::string_view tick, std::string valuePerTick);

using FutureDetailTable = std::unordered_map<std::string, FutureDetail>;

// The shipped specification table, built on first use.
const FutureDetailTable& FUTS_TICK_DETAIL();
// Absent (nullptr) when the code has no entry.
const FutureDetail* findTickDetail(std::string_view code);

// The product codes the contract-specification table is meant to hold whose
// specifications are not in the shipped data, as (code, exchange).
const std::vector<std::pair<std::string, std::string>>& unsourcedTickDetail();

}  // namespace app
