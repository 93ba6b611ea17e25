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
#include <utility>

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

namespace detail {
// 10^0 to 10^19: the powers of ten a 64-bit coefficient holds.
inline constexpr uint64_t kPow10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};
}  // namespace detail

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

  struct Big;  // arbitrary-precision coefficient, defined in decimal_impl.h

 private:
  friend struct DecimalOps;
  enum Kind : uint8_t { kFinite, kInf, kQNaN, kSNaN };

  // The four operations on two 64-bit finite operands where the result
  // needs no rounding and meets no condition under `ctx`: the bulk of all
  // arithmetic, done inline. False leaves the rest to the general path.
  static bool quickSum(const Decimal& a, const Decimal& b, bool negateB, const DecimalContext& ctx, Decimal& r);
  static bool quickProduct(const Decimal& a, const Decimal& b, const DecimalContext& ctx, Decimal& r);
  static bool quickQuotient(const Decimal& a, const Decimal& b, const DecimalContext& ctx, Decimal& r);
  static bool fitsContext(uint64_t c, int64_t e, const DecimalContext& ctx);
  static Decimal generalSum(const Decimal& a, const Decimal& b, bool negateB);
  static Decimal generalProduct(const Decimal& a, const Decimal& b);
  static Decimal generalQuotient(const Decimal& a, const Decimal& b);

  // One counted reference to an immutable wide coefficient, empty for the
  // 64-bit ones: a plain pointer, so that copying, moving and destroying a
  // small number stay a few register moves.
  class BigRef {
   public:
    BigRef() = default;
    explicit BigRef(const Big* adopted) noexcept : p_(adopted) {}
    BigRef(const BigRef& o) noexcept : p_(o.p_) {
      if (p_) [[unlikely]]
        retain(p_);
    }
    BigRef(BigRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    BigRef& operator=(const BigRef& o) noexcept {
      BigRef(o).swap(*this);
      return *this;
    }
    BigRef& operator=(BigRef&& o) noexcept {
      BigRef(std::move(o)).swap(*this);
      return *this;
    }
    ~BigRef() {
      if (p_) [[unlikely]]
        release(p_);
    }
    explicit operator bool() const { return p_ != nullptr; }
    const Big* operator->() const { return p_; }
    const Big& operator*() const { return *p_; }
    void swap(BigRef& o) noexcept { std::swap(p_, o.p_); }

   private:
    static void retain(const Big* p) noexcept;
    static void release(const Big* p) noexcept;
    const Big* p_ = nullptr;
  };

  // Coefficient: lo_ when big_ is empty, else *big_ (always wider than 64 bits).
  uint64_t lo_ = 0;
  int64_t exp_ = 0;
  BigRef big_;
  Kind kind_ = kFinite;
  bool neg_ = false;
};

// The small members, inline: numbers are built and asked about in every
// expression.
inline Decimal::Decimal() = default;
inline Decimal::Decimal(int64_t v)
    : lo_(v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)), neg_(v < 0) {}
inline Decimal Decimal::fromCoefficient(bool negative, uint64_t coefficient, int64_t exponent) {
  Decimal d;
  d.lo_ = coefficient;
  d.exp_ = exponent;
  d.neg_ = negative;
  return d;
}
inline bool Decimal::isNaN() const { return kind_ == kQNaN || kind_ == kSNaN; }
inline bool Decimal::isSNaN() const { return kind_ == kSNaN; }
inline bool Decimal::isInfinite() const { return kind_ == kInf; }
inline bool Decimal::isFinite() const { return kind_ == kFinite; }
inline bool Decimal::isZero() const { return kind_ == kFinite && !big_ && lo_ == 0; }
inline bool Decimal::isSigned() const { return neg_; }
inline int64_t Decimal::exponent() const { return exp_; }

// A coefficient within the precision at an exponent that no limit reaches.
inline bool Decimal::fitsContext(uint64_t c, int64_t e, const DecimalContext& ctx) {
  return static_cast<unsigned>(ctx.prec - 1) < 19u && c < detail::kPow10[ctx.prec] && e >= ctx.emin &&
         e <= ctx.emax - ctx.prec + 1;
}

inline bool Decimal::quickSum(const Decimal& a, const Decimal& b, bool negateB, const DecimalContext& ctx,
                              Decimal& r) {
  if ((a.kind_ | b.kind_) != kFinite || a.big_ || b.big_) return false;
  const bool bneg = b.neg_ != negateB;
  uint64_t c;
  int64_t e;
  bool neg;
  if (a.lo_ != 0 && b.lo_ != 0) {
    e = a.exp_ < b.exp_ ? a.exp_ : b.exp_;
    const int64_t da = a.exp_ - e, db = b.exp_ - e;
    if (da >= 19 || db >= 19) return false;
    const unsigned __int128 ca = static_cast<unsigned __int128>(a.lo_) * detail::kPow10[da];
    const unsigned __int128 cb = static_cast<unsigned __int128>(b.lo_) * detail::kPow10[db];
    constexpr unsigned __int128 lim = static_cast<unsigned __int128>(1) << 63;
    if (ca >= lim || cb >= lim) return false;
    const uint64_t x = static_cast<uint64_t>(ca), y = static_cast<uint64_t>(cb);
    if (a.neg_ == bneg) {
      c = x + y;
      neg = bneg;
    } else if (x == y) {
      c = 0;
      neg = ctx.rounding == Rounding::Floor;
    } else if (x > y) {
      c = x - y;
      neg = a.neg_;
    } else {
      c = y - x;
      neg = bneg;
    }
  } else if (a.lo_ == 0 && b.lo_ != 0 && a.exp_ >= b.exp_) {
    c = b.lo_;
    e = b.exp_;
    neg = bneg;
  } else if (b.lo_ == 0 && a.lo_ != 0 && b.exp_ >= a.exp_) {
    c = a.lo_;
    e = a.exp_;
    neg = a.neg_;
  } else {
    return false;
  }
  if (!fitsContext(c, e, ctx)) return false;
  r.lo_ = c;
  r.exp_ = e;
  r.neg_ = neg;
  return true;
}

inline bool Decimal::quickProduct(const Decimal& a, const Decimal& b, const DecimalContext& ctx, Decimal& r) {
  if ((a.kind_ | b.kind_) != kFinite || a.big_ || b.big_) return false;
  const unsigned __int128 p = static_cast<unsigned __int128>(a.lo_) * b.lo_;
  if (p >> 64) return false;
  const uint64_t c = static_cast<uint64_t>(p);
  const int64_t e = a.exp_ + b.exp_;
  if (!fitsContext(c, e, ctx)) return false;
  r.lo_ = c;
  r.exp_ = e;
  r.neg_ = a.neg_ != b.neg_;
  return true;
}

// Only an exact quotient of at most the precision's digits, at the ideal exponent.
inline bool Decimal::quickQuotient(const Decimal& a, const Decimal& b, const DecimalContext& ctx, Decimal& r) {
  if ((a.kind_ | b.kind_) != kFinite || a.big_ || b.big_ || a.lo_ == 0 || b.lo_ == 0) return false;
  if (a.lo_ % b.lo_ != 0) return false;
  const uint64_t q = a.lo_ / b.lo_;
  const int64_t e = a.exp_ - b.exp_;
  if (!fitsContext(q, e, ctx)) return false;
  r.lo_ = q;
  r.exp_ = e;
  r.neg_ = a.neg_ != b.neg_;
  return true;
}

inline Decimal operator+(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (Decimal::quickSum(a, b, false, decimalContext(), r)) return r;
  return Decimal::generalSum(a, b, false);
}
inline Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (Decimal::quickSum(a, b, true, decimalContext(), r)) return r;
  return Decimal::generalSum(a, b, true);
}
inline Decimal operator*(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (Decimal::quickProduct(a, b, decimalContext(), r)) return r;
  return Decimal::generalProduct(a, b);
}
inline Decimal operator/(const Decimal& a, const Decimal& b) {
  Decimal r;
  if (Decimal::quickQuotient(a, b, decimalContext(), r)) return r;
  return Decimal::generalQuotient(a, b);
}

// Sets the calling thread's context to the one the service runs with:
// precision 10, half-even, exponents -999999..999999, traps on
// InvalidOperation, DivisionByZero and Overflow.
void setServiceDecimalContext();
DecimalContext serviceDecimalContext();

}  // namespace velk
