// Position tracking: executed trades (`Trade`), the positions they add up to
// per instrument (`Position`) and the order manager that keeps every position
// on disk under the data directory (`OrderMgr`).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velk/dualcache.h"
#include "velk/value.h"

namespace orvalis {

// The order a trade executed under: (broker client id, broker order id).
using OrderId = std::pair<int64_t, int64_t>;
// An instrument: its broker contract id.
using Key = int64_t;
using Price = double;
using Qty = double;
using Percent = double;
// An absolute instant with the zone it was written in.
using Timestamp = velk::DateTime;

// "(7, 1234)"
std::string orderIdText(const OrderId& id);

// Now, in UTC.
Timestamp nowUtc();

// One executed fill, or the fills of one order merged into one trade.
struct Trade {
  // Fails with std::invalid_argument on a negative price.
  explicit Trade(OrderId orderid, Price price = 0.0, Qty qty = 0, Price commission = 0.0,
                 std::optional<Timestamp> timestamp = std::nullopt, std::vector<std::string> execIds = {});

  OrderId orderid;
  Price price = 0.0;
  Qty qty = 0;  // signed: negative means sold
  Price commission = 0.0;
  Timestamp timestamp;
  // The broker execution ids merged into this trade: an execution seen again
  // (a replay after a reconnect) is never counted twice.
  std::vector<std::string> execIds;

  // The price with the commission spread over the quantity (0.0 for no quantity).
  double average_price() const;
  bool hasExecution(const std::string& execId) const;

  bool operator==(const Trade& o) const;
};

// All trades of one instrument since it was last flat.
struct Position {
  explicit Position(Key key, std::vector<Trade> trades = {}) : key(key), trades(std::move(trades)) {}

  Key key;
  std::vector<Trade> trades;  // in insertion order, one per order id

  // Records one execution. A trade under an order id the position holds is
  // merged into that order's trade when it brings executions the trade has
  // not seen (later partial fills of one order); otherwise it changes
  // nothing. When the position becomes flat all trades are dropped.
  // True when the position holds the trade and must be stored.
  bool add_trade(const Trade& trade);
  // Replaces the commission of the trade under `orderid`; velk::KeyError
  // when the position holds no such trade.
  void add_commission(const OrderId& orderid, Price commission);

  const Trade* find(const OrderId& orderid) const;
  // The earliest trade time; std::invalid_argument without trades.
  Timestamp started() const;
  std::set<OrderId> orderids() const;
  Qty qty() const;
  bool empty() const { return qty() == 0; }
  // Commission-inclusive average cost per unit.
  double average_price() const;
  Price total_commission() const;
  bool is_long() const { return qty() > 0; }

  bool operator==(const Position& o) const { return key == o.key && trades == o.trades; }
};

// The stored forms (one position with all its trades).
velk::Value toValue(const Trade& t);
Trade tradeFromValue(const velk::Value& v);
velk::Value toValue(const Position& p);
Position positionFromValue(const velk::Value& v);

// "my  book" -> "My--Book": blanks become "-", then title case.
std::string normaliseNamespace(const std::string& ns);

// The persistent portfolio of executed trades, one position per instrument.
class OrderMgr {
 public:
  // Opens (creating it when missing) the store "positions-" + the normalised
  // namespace in the directory KORVANE_DATA_DIR names; std::out_of_range
  // naming the variable when it is unset.
  explicit OrderMgr(const std::string& ns);

  std::string namespace_;
  std::unique_ptr<velk::DualCache> positions;

  // Adds the trade to the position of `key` (see Position::add_trade); stores
  // the position when it holds the trade, deletes it when it became flat.
  void add_trade(Key key, const Trade& trade);
  // Replaces a stored trade's commission; velk::KeyError for an unknown key
  // or order id, and nothing is written.
  void update_commission(Key key, const OrderId& orderid, Price commission);
  // Empties the store, memory and disk.
  void clear();

  // The stored position of `key`, if any.
  std::optional<Position> position(Key key) const;
  std::vector<Key> keys() const;
  size_t size() const { return positions->memorySize(); }
};

}  // namespace orvalis
