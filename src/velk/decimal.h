// Exact decimal numbers after the General Decimal Arithmetic rules, as Python's
// decimal module applies them: sign, integer coefficient, exponent, specials,
// and a per-thread context with precision, rounding, exponent limits and traps.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velk {

enum class Rounding { HalfEven, HalfUp, HalfDown, Up, Down, Ceiling, Floor, ZeroFiveUp };

// Conditions, as bits of DecimalContext::traps and ::flags.
enum DecimalCondition : unsigned {
  kClamped = 1u << 0,
  kInvalidOperation = 1u << 1,
  kDivisionByZero = 1u << 2,
  kInexact = 1u << 3,
  kRounded = 1u << 4,
  kSubnormal = 1u << 5,
  kOverflow = 1u << 6,
  kUnderflow = 1u << 7,
  kFloatOperation = 1u << 8,
};

struct DecimalContext {
  int prec = 28;
  Rounding rounding = Rounding::HalfEven;
  int64_t emax = 999999;
  int64_t emin = -999999;
  bool capitals = true;
  bool clamp = false;
  unsigned traps = kInvalidOperation | kDivisionByZero | kOverflow;
  unsigned flags = 0;
};

// The context of the calling thread; the service sets precision 10 at start-up.
DecimalContext& decimalContext();

// Makes `ctx` the thread's context until the guard ends (Python's localcontext).
class LocalDecimalContext {
 public:
  explicit LocalDecimalContext(const DecimalContext& ctx);
  ~LocalDecimalContext();
  LocalDecimalContext(const LocalDecimalContext&) = delete;
  LocalDecimalContext& operator=(const LocalDecimalContext&) = delete;

 private:
  DecimalContext saved_;
};

// Raised when a trapped condition occurs. what() is Python's text for the
// raised signal, e.g. "[<class 'decimal.InvalidOperation'>]".
class DecimalError : public std::runtime_error {
 public:
  DecimalError(DecimalCondition condition, const std::string& what)
      : std::runtime_error(what), condition_(condition) {}
  DecimalCondition condition() const { return condition_; }

 private:
  DecimalCondition condition_;
};

class Decimal {
 public:
  Decimal();                  // 0
  Decimal(int64_t v);         // exact
  Decimal(int v) : Decimal(static_cast<int64_t>(v)) {}

  static Decimal fromString(std::string_view text);  // exact; bad syntax raises InvalidOperation
  static std::optional<Decimal> tryFromString(std::string_view text);
  static Decimal fromDouble(double v);      // the exact binary value (Decimal(float) in Python)
  static Decimal fromDoubleRepr(double v);  // through the double's shortest round-trip text
  static Decimal nan();
  static Decimal infinity(bool negative = false);

  std::string toString() const;     // to-sci-string: "1.2E+3", "-0", "250.00"
  std::string toEngString() const;
  std::string repr() const;         // "Decimal('1.5')"
  std::string format(std::string_view spec) const;  // Python's format(Decimal, spec)
  double toDouble() const;          // float(Decimal): correctly rounded
  std::optional<int64_t> toInt64() const;  // int(): truncates; none when out of range or special

  bool isNaN() const;
  bool isSNaN() const;
  bool isInfinite() const;
  bool isFinite() const;
  bool isZero() const;
  bool isSigned() const;  // the sign bit, also for -0 and -NaN
  int64_t exponent() const;          // of a finite number
  int64_t adjusted() const;          // exponent of the most significant digit

  // Arithmetic under the thread's context (or the one given).
  Decimal operator-() const;
  Decimal abs() const;
  Decimal plus() const;  // unary +: rounds to the context
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);
  Decimal add(const Decimal& o, DecimalContext& ctx) const;
  Decimal subtract(const Decimal& o, DecimalContext& ctx) const;
  Decimal multiply(const Decimal& o, DecimalContext& ctx) const;
  Decimal divide(const Decimal& o, DecimalContext& ctx) const;
  Decimal divideInteger(const Decimal& o) const;  // //
  Decimal remainder(const Decimal& o) const;      // %
  Decimal remainderNear(const Decimal& o) const;
  Decimal power(const Decimal& o) const;          // ** with integer or fractional exponent
  Decimal sqrt() const;
  Decimal quantize(const Decimal& exp, std::optional<Rounding> rounding = std::nullopt) const;
  Decimal toIntegralValue(std::optional<Rounding> rounding = std::nullopt) const;
  Decimal normalize() const;
  Decimal scaleb(int64_t n) const;

  // Python comparison semantics: NaN compares unequal and unordered;
  // an ordering comparison with a NaN raises InvalidOperation.
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::partial_ordering operator<=>(const Decimal& a, const Decimal& b);
  int compareTotal(const Decimal& o) const;
  size_t hash() const;  // equal values hash alike (1.5 and 1.50)

  // The coefficient's decimal digits ("15" for 1.50 is "150"; a NaN's payload,
  // "" when it has none), and the number built from a sign, digits and exponent.
  std::string coefficientDigits() const;
  int64_t coefficientLength() const;  // the number of those digits
  static Decimal fromParts(bool negative, std::string_view digits, int64_t exponent);
  static Decimal fromCoefficient(bool negative, uint64_t coefficient, int64_t exponent);
  // The coefficient of a finite number when it fits 64 bits.
  std::optional<uint64_t> coefficient64() const;
  bool isInteger() const;  // finite with no fraction (1.00 is, 1.5 is not)

  struct Big;  // arbitrary-precision coefficient, defined in decimal.cpp

 private:
  friend struct DecimalOps;
  enum Kind : uint8_t { kFinite, kInf, kQNaN, kSNaN };

  // Coefficient: lo_ when big_ is empty, else *big_ (always wider than 64 bits).
  uint64_t lo_ = 0;
  int64_t exp_ = 0;
  std::shared_ptr<const Big> big_;
  Kind kind_ = kFinite;
  bool neg_ = false;
};

// Sets the calling thread's context to the one the service runs with:
// precision 10, half-even, exponents -999999..999999, traps on
// InvalidOperation, DivisionByZero and Overflow.
void setServiceDecimalContext();
DecimalContext serviceDecimalContext();

}  // namespace velk
