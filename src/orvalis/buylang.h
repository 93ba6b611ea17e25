// The symbol and spread language: one instrument ("AAPL", "/MES210604C04200000",
// "CRYPTO:BTC") or a list of legs ("buy 1 X sell 2 Y buy 1 Z") read into an
// OrderRequest of Order legs with Side flags.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velk/value.h"

namespace orvalis {

enum class Side : uint8_t {
  BTO = 1,
  STO = 2,
  BTC = 4,
  STC = 8,
  BUY = 16,
  SELL = 32,
  UNSET = 64,
};

constexpr bool hasAny(Side s, unsigned flags) { return (static_cast<unsigned>(s) & flags) != 0; }
const char* sideName(Side s);

using Symbol = std::string;

// The words a leg's symbol may not hold beside two blanks.
inline constexpr const char* FORBIDDEN_SYMBOL_PARTS[] = {"BUY", "SELL"};

// True when any blank-separated word of `text` is exactly "BUY" or "SELL".
bool looksLikeOrderCommand(std::string_view text);

// A leg symbol that reads like an order command.
struct OrderSymbolError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct Order {
  Side side;
  int64_t multiplier;
  Symbol symbol;
  std::optional<double> limit;

  // Upper-cases and trims the symbol; refuses one that looks like an order command.
  Order(Side side, int64_t multiplier, Symbol symbol, std::optional<double> limit = std::nullopt);

  Symbol underlying() const;
  bool isBuy() const { return hasAny(side, 1 | 4 | 16); }
  bool isSell() const { return hasAny(side, 2 | 8 | 32); }
  bool isOpen() const { return hasAny(side, 1 | 2); }
  bool isClose() const { return hasAny(side, 4 | 8); }
  bool isCall() const;
  bool isPut() const;
  std::optional<double> strike() const;  // throws std::invalid_argument on a bad strike field

  std::string repr() const;
  friend bool operator==(const Order&, const Order&) = default;
};

struct OrderRequest {
  std::vector<Order> orders;
  int64_t size = 1;
  std::optional<velk::DateTime> start;
  std::optional<velk::DateTime> end;

  bool isSpread() const { return orders.size() > 1; }
  bool isSingle() const { return orders.size() == 1; }
  std::vector<Symbol> symbols() const;
  double totalQuantity() const;
  double fees() const;
  bool isButterfly() const;

  std::string repr() const;
  friend bool operator==(const OrderRequest& a, const OrderRequest& b) {
    return a.orders == b.orders && a.size == b.size && a.start.has_value() == b.start.has_value() &&
           a.end.has_value() == b.end.has_value() && (!a.start || a.start->utc == b.start->utc) &&
           (!a.end || a.end->utc == b.end->utc);
  }
};

// The parser. Stateless: one instance serves any number of calls.
class OLang {
 public:
  // Trims the text and reads it; throws ParseError or OrderSymbolError.
  OrderRequest parse(std::string_view text) const;
  // The same, then writes the result to standard output.
  OrderRequest parseDebug(std::string_view text) const;
};

// The purchase-intent language keeps its own instance under this name.
using BuyLang = OLang;

}  // namespace orvalis
