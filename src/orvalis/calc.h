// A simple(ish) built-in calculator: prefix expressions such as
// "(grow :AF 6 20)" or "(/ (+ AAPL MSFT) 2)" evaluated to one decimal while
// they are parsed, over numbers, live quote prices, quote rows, account
// values and trading-day counts.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velk/decimal.h"

namespace orvalis {

// The quote fields a calculation reads; absent when the broker sent none.
struct CalcQuote {
  std::optional<double> bid, ask, bidSize, askSize, last, close;
  std::string localSymbol;
};

// What the calculator needs of the session.
class CalcSession {
 public:
  virtual ~CalcSession() = default;
  // The live quote under a lookup key, or none; may throw when the record
  // cannot be read.
  virtual std::optional<CalcQuote> quote(const std::string& key) const = 0;
  // Quote rows in toolbar order.
  virtual size_t rowCount() const = 0;
  virtual CalcQuote row(size_t index) const = 0;
  // accountStatus[tag] (0.0 until the account summary has arrived).
  virtual double accountValue(const std::string& tag) const = 0;
  virtual int64_t dim() const = 0;  // trading days left in the month
  virtual int64_t diy() const = 0;  // trading days left in the year
};

// Text that is not exactly one expression. The text names the unexpected
// token or says that no terminal matches, as the command runner expects.
struct CalcSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any other failure of an evaluation (missing operand, bad row, unpacking).
struct CalcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A computed value, or none when a lookup found nothing.
using CalcValue = std::optional<velk::Decimal>;

// What one evaluation gave: its value, and whether a division in it had a
// zero divisor (the division's NaN).
struct CalcOutcome {
  CalcValue value;
  bool dividedByZero = false;
};

// The evaluator: one callback per kind of node and one function per operator.
class CalculatorTransformer {
 public:
  explicit CalculatorTransformer(const CalcSession& state) : state(state) {}
  const CalcSession& state;

  CalcValue number(std::string_view token) const;
  CalcValue positionlookup(std::string_view digits) const;
  CalcValue portfoliovaluelookup(std::string_view name) const;
  CalcValue stringlookup(std::string_view name) const;
  CalcValue operation(std::string_view func, const std::vector<CalcValue>& operands) const;

  using Op = CalcValue (*)(const std::vector<CalcValue>&);
  struct OpEntry {
    const char* word;
    const char* name;
    Op fn;
    const char* usage;
  };
  static const std::vector<OpEntry>& symbol_to_func();
};

class Calculator {
 public:
  static constexpr const char* description = "A simple(ish) built-in calculator.";
  explicit Calculator(const CalcSession& state) : state(state), parser(state) {}

  // The digits a number written in an expression may have. Numbers are read
  // exactly and only results round, so an operand of hundreds of thousands
  // of digits would hold the loop for seconds; no price needs this many.
  // Past it the text is refused (velk::InputError) before it is read.
  static constexpr size_t kMaxNumberDigits = 1000;

  // The value of the whole expression under the process decimal context.
  CalcValue calc(std::string_view expression) const;
  // The same, telling also whether a division had a zero divisor.
  CalcOutcome evaluate(std::string_view expression) const;

  const CalcSession& state;
  CalculatorTransformer parser;

 private:
  // Values waiting for their operation, reused across evaluations.
  mutable std::vector<CalcValue> operandStack_;
};

}  // namespace orvalis
