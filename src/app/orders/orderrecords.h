// The records that carry orders, fills and positions between the order
// subsystems: order sizes, brackets, scale ladders, placement results, the
// completion notice, positions built from executions, fills and paper logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvalis/orderlang.h"
#include "tws/contract.h"
#include "tws/objects.h"
#include "velk/decimal.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace velk {
class Fields;  // velk/record.h
}  // namespace velk

namespace app {

// A number as callers hand it over: whole, floating-point or decimal.
using OrderNumber = std::variant<int64_t, double, velk::Decimal>;
// An order size as the user wrote it: a number, or a text such as "300"
// (a quantity) or "$300" (an amount of money).
using OrderSize = std::variant<std::string, int64_t, double, velk::Decimal>;
// A bracket price: decimal or floating-point.
using OrderPrice = std::variant<velk::Decimal, double>;

// The default text of a number: digits for a whole number, the shortest
// round-trip form for a float ("10.0"), the exact text of a decimal.
std::string numberText(const OrderNumber& n);
// The number as a float.
double numberAsDouble(const OrderNumber& n);

// Money text: the amount in the process locale's monetary format; under a
// locale without monetary conventions (C/POSIX) "$" and the amount with
// thousands separators and two decimals ("$1,234.50", "$-3.20").
std::string fmtmoney(const OrderNumber& val);

// ---- PriceOrQuantity ---------------------------------------------------------

// An order size given either as a quantity or as an amount of money, with its
// side and routing exchange. Construction normalises the size: a text loses
// its "_" and "," separators, a leading "-" or "$-" makes it short (its minus
// signs removed), a leading "$" makes it money, anything else a quantity; a
// number needs exactly one of is_quantity and is_money and is short when
// negative (as is a text whose number carries a sign after leading blanks).
// `qty` is the magnitude, whole when its value is whole.
// Fails with velk::AssertionError (a number with both or neither flag),
// velk::ValueError (a text that is not a number), std::out_of_range (a text
// left empty) or std::overflow_error / velk::ValueError (an infinite or
// not-a-number size).
struct PriceOrQuantity {
  struct Args {
    bool is_quantity = false;
    bool is_money = false;
    bool is_long = true;
    std::optional<std::string> exchange = "SMART";
  };

  OrderSize value;
  OrderNumber qty;  // not a construction argument: derived from value
  bool is_quantity = false;
  bool is_money = false;
  bool is_long = true;
  std::optional<std::string> exchange = "SMART";

  explicit PriceOrQuantity(OrderSize value, Args args);
  explicit PriceOrQuantity(OrderSize value) : PriceOrQuantity(std::move(value), Args{}) {}

  // "1,234.00" for a quantity; the money text of qty otherwise.
  std::string text() const;
  // The fields as a description: PriceOrQuantity(value='$300', qty=300, ...).
  std::string repr() const;

  bool operator==(const PriceOrQuantity&) const = default;
};
void recordFields(const PriceOrQuantity& r, velk::Fields& f);

// ---- Bracket -----------------------------------------------------------------

// The take-profit and stop-loss exits of an entry order. Building one sets an
// absent or zero lossStop to lossLimit; fields assigned later stay as
// assigned.
struct Bracket {
  struct Args {
    std::optional<OrderPrice> profitLimit;
    std::optional<OrderPrice> lossLimit;
    std::string orderProfit = "LMT";
    std::string orderLoss = "STP LMT";
    std::optional<OrderPrice> lossStop;
  };

  std::optional<OrderPrice> profitLimit;
  std::optional<OrderPrice> lossLimit;
  std::string orderProfit = "LMT";
  std::string orderLoss = "STP LMT";
  std::optional<OrderPrice> lossStop;

  Bracket() : Bracket(Args{}) {}
  explicit Bracket(Args args);

  bool operator==(const Bracket&) const = default;
};
void recordFields(const Bracket& r, velk::Fields& f);

// ---- LadderStep and Ladder -----------------------------------------------------

// One limit order of a scale plan; both fields are decimals (a whole or
// floating-point number does not compile here and is refused by fromValues).
struct LadderStep {
  velk::Decimal qty;
  velk::Decimal limit;

  LadderStep(velk::Decimal qty, velk::Decimal limit) : qty(std::move(qty)), limit(std::move(limit)) {}
  template <class Q, class L>
  LadderStep(Q, L) = delete;

  // From dynamic values: velk::AssertionError unless both are decimals
  // (the quantity is checked first).
  static LadderStep fromValues(const velk::Value& qty, const velk::Value& limit);

  bool operator==(const LadderStep&) const = default;
};
void recordFields(const LadderStep& r, velk::Fields& f);

// A scale plan: limit orders at several prices, with an optional final stop
// and profit target relative to the quantity-weighted average price.
// qty, avgPrice, stop and profit are computed on their first read and kept:
// fill the ladder completely before reading any of them.
struct Ladder {
  std::optional<velk::Decimal> stopPct{};    // 0.05 = stop 5 % below (negative: above) the average
  std::optional<velk::Decimal> profitPct{};  // 0.1 = target 10 % above (negative: below)
  std::optional<std::string> stopAlgo = "STP";
  std::optional<std::string> profitAlgo = "LMT";
  std::vector<LadderStep> steps{};

  // One step per scale order of the intent; the percentage brackets ÷ 100
  // (negated for a short intent); the order types through ALGOMAP (absent
  // when not a key). Errors of the intent's scale pass on unchanged.
  static Ladder fromOrderIntent(const orvalis::OrderIntent& oi);

  explicit operator bool() const { return !steps.empty(); }
  std::size_t size() const { return steps.size(); }
  std::vector<LadderStep>::const_iterator begin() const { return steps.begin(); }
  std::vector<LadderStep>::const_iterator end() const { return steps.end(); }

  const velk::Decimal& qty() const;
  const velk::Decimal& avgPrice() const;
  const std::optional<velk::Decimal>& stop() const;
  const std::optional<velk::Decimal>& profit() const;

  // The five fields; the kept values do not count.
  bool operator==(const Ladder& o) const;

  struct Kept {
    std::optional<velk::Decimal> qty, avgPrice;
    std::optional<std::optional<velk::Decimal>> stop, profit;
  };
  mutable Kept kept_{};
};
void recordFields(const Ladder& r, velk::Fields& f);

// ---- placement results -----------------------------------------------------------

// One placed order: the live trade the broker client returned and the order
// as placed. Immutable.
struct TradeOrder {
  const std::shared_ptr<tws::Trade> trade;
  const tws::Order order;

  // The same live trade and an order with the same fields.
  bool operator==(const TradeOrder& o) const;
};
void recordFields(const TradeOrder& r, velk::Fields& f);

// The result of placing an entry order with its exits. Immutable.
struct FullOrderPlacementRecord {
  const TradeOrder limit;
  const std::optional<TradeOrder> profit{};
  const std::optional<TradeOrder> loss{};

  bool operator==(const FullOrderPlacementRecord&) const = default;
};
void recordFields(const FullOrderPlacementRecord& r, velk::Fields& f);

// ---- CompleteTradeNotification -------------------------------------------------------

// A contract's completion signal: the order-status handler stores the trade
// whose order filled completely and calls set(); a waiter's orderComplete()
// returns once the signal is set and clears it, so the next wait blocks until
// the next completion. Signals are not counted. Equal only to itself (its
// event is its own).
struct CompleteTradeNotification {
  std::shared_ptr<tws::Trade> trade{};
  std::unique_ptr<velk::Event> event = std::make_unique<velk::Event>();

  void set();
  velk::Awaitable<void> orderComplete();

  bool operator==(const CompleteTradeNotification& o) const { return this == &o; }
};

// ---- IPosition ------------------------------------------------------------------------

// A small map keyed by broker contracts (their own equality), in insertion
// order; operator[] creates a missing entry with V's default (0 for counts).
template <class V>
class ContractMap {
 public:
  using Entry = std::pair<tws::Contract, V>;
  V& operator[](const tws::Contract& c) {
    for (auto& e : entries_)
      if (e.first == c) return e.second;
    entries_.emplace_back(c, V{});
    return entries_.back().second;
  }
  const V* find(const tws::Contract& c) const {
    for (auto& e : entries_)
      if (e.first == c) return &e.second;
    return nullptr;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const ContractMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// A position over one contract or spread built from leg reports: per leg the
// latest (quantity, cost) and how often it was reported. Quantity × cost is
// the leg's signed money amount (a short leg has exactly one of them
// negative); cost ÷ the leg's multiplier is a price per share.
//
// The figures read absent while the legs of a spread have not all been
// reported equally often. A single contract with reports for two contracts
// fails every figure with velk::AssertionError.
struct IPosition {
  tws::Contract contract;
  ContractMap<std::pair<double, double>> qtycost{};
  ContractMap<int64_t> updates{};

  void update(const tws::Contract& leg, double qty, double cost);

  bool dataIsSafe() const;
  std::optional<double> totalSpend() const;
  // Per share (per spread unit); std::domain_error when a leg has quantity 0.
  std::optional<double> averageCost() const;
  std::optional<double> totalQty() const;   // smallest |quantity|; 0 without reports
  std::optional<double> closeQty() const;   // negative closes a long position
  std::optional<bool> isLong() const;
  // Exit prices: a fraction (0.1 = 10 % toward profit, negative toward loss)
  // or a money amount for the whole position away from the average cost.
  // velk::AssertionError when the average cost (or, for closeCash, the size)
  // is zero.
  std::optional<double> closePercent(double percent) const;
  std::optional<double> closeCash(double cash) const;
  std::optional<double> limitLoss(double percent) const;
  // Progress toward the intent's share count or amount; 1 without a goal
  // quantity; absent while the data is not safe.
  std::optional<double> percentComplete(const orvalis::OrderIntent& goal) const;
  std::string name() const;

  // Order-language commands that add to the position in its own direction
  // (accumulate) or reduce it (distribute): "buy 'NAME' QTY AF". A quantity
  // of the wrong sign fails with velk::AssertionError; a text quantity's side
  // is its "-".
  std::string accumulate(const std::variant<OrderNumber, std::string>& qty) const;
  std::string distribute(const std::variant<OrderNumber, std::string>& qty) const;

  bool operator==(const IPosition&) const = default;
};

// ---- FillReport -------------------------------------------------------------------------

// One commission-reported fill; an order id can repeat over several fills.
struct FillReport {
  int64_t orderId = 0;
  int64_t conId = 0;
  std::string sym{};  // local symbol without blanks
  std::string side{};  // "BOT" or "SLD"
  double shares = 0.0;
  double price = 0.0;
  double pnl = 0.0;
  double commission = 0.0;
  tws::Time when{};

  // shares for "BOT", -shares for "SLD"; velk::AssertionError otherwise.
  double qty() const;

  bool operator==(const FillReport&) const = default;
};
void recordFields(const FillReport& r, velk::Fields& f);

// ---- PaperLog ---------------------------------------------------------------------------

// One simulated trade: a signed size (above zero buys) and its price, each a
// whole or floating-point number as logged.
struct PaperTrade {
  velk::Value size;
  velk::Value price;
  bool operator==(const PaperTrade&) const = default;
};
void recordFields(const PaperTrade& r, velk::Fields& f);

// The paper-trading log of one symbol. The report values a position at its
// break-even price (net cost ÷ net size): while a remainder is open its whole
// profit is unrealized; a flat log's profit is realized.
struct PaperLog {
  std::vector<PaperTrade> _trades{};

  // Size and price must be whole or floating-point numbers and the price
  // above zero: velk::InputError "Invalid trade parameters" otherwise (the
  // trader's size or price, or none to be had for a symbol without a quote).
  void log(const velk::Value& size, const velk::Value& price);
  // "total_size", "average_price", "total_cost", "realized_pl",
  // "unrealized_pl", "total_pl" (None where absent).
  velk::Map report(const velk::Value& current_price = velk::Value()) const;
  void reset() { _trades.clear(); }
  velk::Value _calculate_realized_pl() const;

  bool operator==(const PaperLog&) const = default;
};
void recordFields(const PaperLog& r, velk::Fields& f);

// ---- the session's maps --------------------------------------------------------------------

// contract -> completion notice; operator[] creates a fresh notice (a contract
// that cannot be hashed fails with tws::ContractError). Notices never move.
using Fillers = std::unordered_map<tws::Contract, CompleteTradeNotification, tws::ContractHash>;
// contract id -> position; every leg of a spread leads to the one record.
using IPositions = std::map<int64_t, std::shared_ptr<IPosition>>;
// symbol -> paper log; operator[] creates a fresh log.
using PaperLogs = std::map<std::string, PaperLog>;

}  // namespace app
