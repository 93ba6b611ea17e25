// Position tracking: executed trades (`Trade`), the positions they add up to
// per instrument (`Position`), their display and risk form (`PositionSummary`),
// spreads of positions that traded under shared order ids (`PositionGroup`),
// and the order manager that keeps every position on disk under the data
// directory (`OrderMgr`), with its checks and text reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velk/dualcache.h"
#include "velk/ordered_map.h"
#include "velk/value.h"

namespace orvalis {

// The order a trade executed under: (broker client id, broker order id).
using OrderId = std::pair<int64_t, int64_t>;
// An instrument: its broker contract id.
using Key = int64_t;
using Price = double;
using Percent = double;
// An absolute instant with the zone it was written in.
using Timestamp = velk::DateTime;

// A quantity that remembers whether it is a whole count or a fraction, with
// the promotion rules of Python numbers: integer with integer stays integer,
// anything with a fraction becomes a fraction. Fills from the broker are
// fractions; counts typed in code or tests are integers. Reads as a double.
struct Qty {
  double value = 0;
  bool integral = true;

  constexpr Qty() = default;
  constexpr Qty(int v) : value(v) {}
  constexpr Qty(int64_t v) : value(static_cast<double>(v)) {}
  constexpr Qty(double v) : value(v), integral(false) {}
  static constexpr Qty fraction(double v) { return Qty(v); }

  constexpr operator double() const { return value; }
  Qty& operator+=(const Qty& o) {
    value += o.value;
    integral = integral && o.integral;
    return *this;
  }
  friend Qty operator+(Qty a, const Qty& b) { return a += b; }
  friend Qty operator-(const Qty& a) { return a.integral ? Qty(static_cast<int64_t>(-a.value)) : Qty(-a.value); }
  // The value in its own kind: an integer or a float.
  velk::Value asValue() const;
  // Python's str(): "3", "3.0", "1e-05".
  std::string str() const { return asValue().str(); }
};
Qty abs(const Qty& q);
std::ostream& operator<<(std::ostream& os, const Qty& q);

// "(7, 1234)"
std::string orderIdText(const OrderId& id);

// Now, in UTC, on the loop's clock.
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
  bool holds(const OrderId& orderid) const { return find(orderid) != nullptr; }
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

using PositionPtr = std::shared_ptr<Position>;

// The display and risk form of a position or a group: a magnitude quantity,
// a signed entry price (negative for a short) and a positive stop.
struct PositionSummary {
  PositionSummary(Qty qty, Price average_price, Price stop, Price total_commission, Timestamp started,
                  std::optional<Price> marketPrice = std::nullopt);

  Qty qty;
  Price average_price;
  Price stop;
  Price total_commission;
  Percent stopPct = 0.0;
  Timestamp started;
  std::optional<Price> marketPrice;
  std::optional<Price> profit;
  Price stopPts = 0.0;
  std::chrono::microseconds age{0};

  bool is_long() const { return average_price > 0; }
  // Every field but the age.
  bool operator==(const PositionSummary& o) const;
};

// A member key's current price; NaN when it has none.
using PriceFetcher = std::function<double(Key)>;

// Positions that trade together (the legs of a spread), valued as one.
// Members are the order manager's live positions, kept in the order added.
struct PositionGroup {
  std::vector<PositionPtr> positions;
  std::optional<std::string> key;  // four URL-safe base64 characters, set by add()

  // Adds a member once (by key and trades) and recomputes the key.
  void add(PositionPtr p);
  void updatekey();

  std::set<Key> keys() const;
  std::set<OrderId> orderids() const;
  // The smallest member magnitude; std::domain_error without members.
  Qty qty() const;
  // The members' trades replayed up to the group quantity each, signed:
  // negative for a net credit.
  double average_price() const;
  Price total_commission() const;
  Timestamp started() const;
  bool is_long() const { return average_price() > 0; }

  // "BUY 1 111 SELL 1 222"; "OPEN" or anything else (closing).
  std::string generateOrderDesc(const std::string& openclose) const;
  std::string open() const { return generateOrderDesc("OPEN"); }
  std::string close() const { return generateOrderDesc("CLOSE"); }
  PositionSummary summary(Percent stopPct = 0.1, const PriceFetcher& priceFetcher = nullptr) const;
  // "buy '<legs>' 1 LIM @ 2.2": more of the group at most stopPct above cost.
  std::string start(Percent stopPct = 0.1, const std::string& algo = "LIM") const;
  // "buy '<legs>' -2 LIM @ 1.8": the exit at the stop.
  std::string stop(Percent stopPct = 0.1, const std::string& algo = "LIM") const;

  bool operator==(const PositionGroup& o) const;
};

using GroupPtr = std::shared_ptr<PositionGroup>;
// Key -> group, in the order keys were first entered; several keys may share
// one group object.
using GroupMap = velk::OrderedMap<Key, GroupPtr>;

// ---- checks ----------------------------------------------------------------------

struct ValidationResult {
  ValidationResult(std::string position_key, std::vector<std::string> errors)
      : position_key(std::move(position_key)), errors(std::move(errors)), is_valid(this->errors.empty()) {}
  std::string position_key;
  std::vector<std::string> errors;
  bool is_valid;
  bool operator==(const ValidationResult&) const = default;
};

struct SystemHealthReport {
  std::string status;  // "healthy", "warnings" or "errors"
  int64_t total_positions = 0;
  int64_t total_trades = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::vector<std::string> violations;
};

struct TradeFlowEntry {
  OrderId orderid;
  Timestamp timestamp;
  double price;
  double qty;
  double commission;
  double running_qty;
  double running_cost;
  double running_avg;
};

struct PositionCalculations {
  double final_qty;
  double final_cost;
  double final_avg_price;
  double position_qty;
  double position_avg_price;
  bool qty_matches;
  bool avg_price_matches;
};

struct PositionAnalysis {
  Key key;
  double qty;
  double average_price;
  bool is_long;
  double total_commission;
  bool empty;
  Timestamp started;
  std::vector<TradeFlowEntry> trade_flow;
  PositionCalculations calculations;
  std::vector<std::string> consistency_errors;
};

class OrderMgr;

// Findings as texts; nothing is changed, logged or raised.
namespace DataValidator {
std::vector<std::string> validate_trade(const Trade& t);
std::vector<std::string> validate_position_consistency(const Position& p);
std::vector<std::string> validate_position_summary_consistency(const PositionSummary& s);
std::vector<ValidationResult> validate_system_consistency(const OrderMgr& mgr);
}  // namespace DataValidator

struct SystemDiagnostics {
  const OrderMgr& order_mgr;

  SystemHealthReport health_check() const;
  std::vector<std::string> _check_data_consistency() const;
  std::vector<std::string> _check_mathematical_consistency() const;
  std::optional<PositionAnalysis> analyze_position(Key key) const;
};

struct SystemReporter {
  const OrderMgr& order_mgr;

  std::string position_table() const;
  std::string position_summary(double stopPct = 0.1) const;
  std::string spread_analysis() const;
};

// ---- stored forms ----------------------------------------------------------------

// One position with all its trades; quantities keep their kind (an entry
// written before kinds were kept reads its quantities as fractions).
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
  // naming the variable when it is unset. Entries that no longer read as a
  // position are moved untouched to the quarantine store beside it
  // (quarantineDirectory()), logged and listed by health_check.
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

  // The live positions, in store order. A change made on one directly stays
  // in memory until store() writes it.
  const velk::OrderedMap<Key, PositionPtr>& live() const { return live_; }
  PositionPtr livePosition(Key key) const;
  void store(Key key);

  // A copy of the stored position of `key`, if any.
  std::optional<Position> position(Key key) const;
  std::vector<Key> keys() const;
  size_t size() const { return live_.size(); }

  // velk::KeyError for a key the store does not hold.
  PositionSummary get_position_summary(Key key, Percent stopPct = 0.1) const;
  std::optional<PositionSummary> get_position_summary_by_order(const OrderId& orderid, Percent stopPct = 0.1) const;
  velk::OrderedMap<Key, PositionSummary> get_portfolio_summary(Percent stopPct = 0.1) const;
  // Each taking-part position with the group of the first position it shares
  // an order id with (compared pairwise, not transitively).
  GroupMap position_groups(std::optional<OrderId> orderid = std::nullopt) const;

  SystemHealthReport health_check() const;
  std::vector<ValidationResult> validate_consistency() const;
  std::optional<PositionAnalysis> analyze_position(Key key) const;
  std::string position_table() const;
  std::string portfolio_report(double stopPct = 0.1) const;
  std::string spread_report() const;
  std::string debug_summary() const;

  // Entries moved aside at construction: "key <k>: <why> (moved to <dir>)".
  const std::vector<std::string>& quarantined() const { return quarantined_; }
  std::string quarantineDirectory() const;

  // A manager on a store of its own, destroyed at the normal end of its
  // scope unless kept; an unnamed one never reuses an existing store.
  class Temp {
   public:
    Temp(std::optional<std::string> name, bool keep);
    ~Temp();
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
    OrderMgr& operator*() { return *mgr_; }
    OrderMgr* operator->() { return mgr_.get(); }

   private:
    std::unique_ptr<OrderMgr> mgr_;
    bool keep_;
    int uncaught_;
  };
  static std::unique_ptr<Temp> temp(std::optional<std::string> name = std::nullopt, bool keep = false);

 private:
  void quarantineBadEntries(const std::string& directory);

  velk::OrderedMap<Key, PositionPtr> live_;
  std::vector<std::string> quarantined_;
};

}  // namespace orvalis
