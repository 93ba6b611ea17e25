// The purchase-intent language: one line such as
//   "xyz $5,000 MIDPRICE on arca @ 42 +10% -5% preview"
// read into an OrderIntent, whose numbers carry their meaning in their kind
// (price, percent, long or short shares or cash).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvalis/buylang.h"
#include "velk/decimal.h"

namespace orvalis {

enum class DecimalKind : uint8_t { Plain, Price, Percent, LongShares, ShortShares, LongCash, ShortCash };

// A decimal number marked with what it measures. Arithmetic on `value` gives
// plain numbers; a kind is only given explicitly.
struct NamedDecimal {
  DecimalKind kind = DecimalKind::Plain;
  velk::Decimal value;

  bool isNamed() const { return kind != DecimalKind::Plain; }
  bool isPrice() const { return kind == DecimalKind::Price; }
  bool isPercent() const { return kind == DecimalKind::Percent; }
  bool isShares() const { return kind == DecimalKind::LongShares || kind == DecimalKind::ShortShares; }
  bool isCash() const { return kind == DecimalKind::LongCash || kind == DecimalKind::ShortCash; }
  bool isLong() const { return kind == DecimalKind::LongShares || kind == DecimalKind::LongCash; }
  bool isShort() const { return kind == DecimalKind::ShortShares || kind == DecimalKind::ShortCash; }

  const char* className() const;  // "DecimalLongShares", or "Decimal" for a plain number
  std::string nice() const;       // "100", "$100", "-100", "-$100"
  std::string repr() const;       // DecimalLongShares('100') / Decimal('1.5')
  friend bool operator==(const NamedDecimal& a, const NamedDecimal& b) {
    return a.kind == b.kind && a.value == b.value;
  }
};

NamedDecimal plainDecimal(velk::Decimal v);
NamedDecimal DecimalPrice(velk::Decimal v);
NamedDecimal DecimalPercent(velk::Decimal v);
NamedDecimal DecimalLongShares(velk::Decimal v);
NamedDecimal DecimalShortShares(velk::Decimal v);
NamedDecimal DecimalLongCash(velk::Decimal v);
NamedDecimal DecimalShortCash(velk::Decimal v);

// An inline calculation still to be evaluated, normalised as "(+ 1 2)".
struct Calculation {
  std::string text;
  friend bool operator==(const Calculation&, const Calculation&) = default;
};

using PriceOrCalculation = std::variant<NamedDecimal, Calculation>;
using ConfigValue = std::variant<std::monostate, bool, std::string, NamedDecimal, Calculation>;
using ConfigMap = std::vector<std::pair<std::string, ConfigValue>>;  // insertion-ordered
using ScaleDesc = std::vector<std::pair<std::string, PriceOrCalculation>>;

inline const velk::Decimal D100 = velk::Decimal(100);

// Whole numbers, floats and texts become decimals through their text form.
velk::Decimal becomeDecimal(int64_t x);
velk::Decimal becomeDecimal(double x);
velk::Decimal becomeDecimal(std::string_view x);

// One step of a scale ladder: its limit price and quantity, of the intent's kinds.
struct ScaleStep {
  NamedDecimal limit;
  NamedDecimal qty;
};

struct OrderIntent {
  std::optional<std::string> symbol;
  std::optional<std::string> algo;
  std::optional<std::string> exchange;
  std::optional<OrderRequest> spread;
  std::optional<NamedDecimal> qty;
  std::string bracketProfitAlgo = "LMT";
  std::string bracketLossAlgo = "STP";
  std::optional<PriceOrCalculation> limit;
  std::optional<PriceOrCalculation> bracketProfit;
  std::optional<PriceOrCalculation> bracketLoss;
  bool preview = false;
  ConfigMap config;
  std::optional<ScaleDesc> scaleDesc;

  // The most orders one scale ladder builds. A longer ladder is refused: an
  // unbounded step count would otherwise build orders until memory runs out.
  static constexpr int64_t kMaxLadderSteps = 1000;

  NamedDecimal qtyPercent(double pct) const;
  std::vector<OrderIntent> scale() const;
  // The prices and quantities of scale() without the step records.
  std::vector<ScaleStep> scaleSteps() const;
  OrderIntent scaleAvgRecord() const;
  bool isLong() const;
  bool isShort() const { return !isLong(); }
  bool isLive() const { return !limit.has_value(); }
  bool isCredit() const;
  bool isShares() const { return qty && qty->isShares(); }
  bool isMoney() const { return qty && qty->isCash(); }
  bool isBracketProfitPercent() const;
  bool isBracketLossPercent() const;
  int shortFix() const { return isLong() ? 1 : -1; }
  std::optional<velk::Decimal> bracketProfitReal() const;
  std::optional<velk::Decimal> bracketLossReal() const;
  std::vector<OrderIntent> ladder(const std::optional<PriceOrCalculation>& steps,
                                  const std::optional<PriceOrCalculation>& growth,
                                  const std::optional<PriceOrCalculation>& points,
                                  const std::optional<PriceOrCalculation>& percent) const;

  // ladder()'s prices and quantities alone.
  std::vector<ScaleStep> ladderSteps(const std::optional<PriceOrCalculation>& steps,
                                     const std::optional<PriceOrCalculation>& growth,
                                     const std::optional<PriceOrCalculation>& points,
                                     const std::optional<PriceOrCalculation>& percent) const;

  const ConfigValue* configValue(std::string_view key) const;

  std::string repr() const;
  friend bool operator==(const OrderIntent&, const OrderIntent&) = default;
};

// An error raised while a rule built its value, naming the rule.
struct RuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The longest order text read (after trimming); a longer one is refused.
inline constexpr size_t kMaxOrderText = 4096;

// An order as read, with the limit part as the trader wrote it ("@ 150.00",
// "@ credit - 1.50", "@ (+ live 1)", "@ live", without the exits after it;
// empty when the order has none).
struct WrittenOrder {
  OrderIntent intent;
  std::string limitText;
};

class OrderLang {
 public:
  // Trims the text and reads it; throws ParseError (syntax) or RuleError, and
  // velk::InputError for a text longer than kMaxOrderText or one with too
  // many possible readings to choose from.
  OrderIntent parse(std::string_view text) const;
  // The same, keeping the limit part's text.
  WrittenOrder read(std::string_view text) const;

 private:
  BuyLang buylang_;
};

}  // namespace orvalis
