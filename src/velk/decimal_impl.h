// Internals shared by the decimal implementation files: the wide coefficient,
// condition bits below the public ones, and the operations on the private
// representation of Decimal.
#pragma once

#include <atomic>

#include <boost/multiprecision/cpp_int.hpp>

#include "velk/decimal.h"

namespace velk {

using BigInt = boost::multiprecision::cpp_int;

struct Decimal::Big {
  BigInt v;
  mutable std::atomic<long> refs{1};
};

// Finer kinds of InvalidOperation, named in the error text as Python names them.
constexpr unsigned kConversionSyntax = 1u << 16;
constexpr unsigned kDivisionImpossible = 1u << 17;
constexpr unsigned kDivisionUndefined = 1u << 18;
constexpr unsigned kInvalidContext = 1u << 19;
constexpr unsigned kInvalidKinds = kConversionSyntax | kDivisionImpossible | kDivisionUndefined | kInvalidContext;

int digitCount(uint64_t v);
int64_t digitCount(const BigInt& v);
const BigInt& pow10Big(int64_t n);
// The decimal text of a wide non-negative number, and back (digits only).
std::string wideText(const BigInt& v);
BigInt readWide(std::string_view digits);
using detail::kPow10;

struct DecimalOps {
  using Kind = Decimal::Kind;

  static bool small(const Decimal& d) { return !d.big_; }
  // The coefficient of a finite number when it fits 64 bits (coefficient64()
  // without an optional, for the price-rounding fast path).
  static bool coefficient64(const Decimal& d, uint64_t& c) {
    if (d.kind_ != Kind::kFinite || d.big_) return false;
    c = d.lo_;
    return true;
  }
  static BigInt coeff(const Decimal& d) { return d.big_ ? d.big_->v : BigInt(d.lo_); }
  static bool coeffZero(const Decimal& d) { return !d.big_ && d.lo_ == 0; }
  static int64_t digits(const Decimal& d) { return d.big_ ? digitCount(d.big_->v) : digitCount(d.lo_); }

  static Decimal make64(bool neg, uint64_t c, int64_t e) {
    Decimal d;
    d.neg_ = neg;
    d.lo_ = c;
    d.exp_ = e;
    return d;
  }
  static Decimal make(bool neg, BigInt c, int64_t e) {
    Decimal d;
    d.neg_ = neg;
    d.exp_ = e;
    if (c <= std::numeric_limits<uint64_t>::max()) {
      d.lo_ = static_cast<uint64_t>(c);
    } else {
      d.big_ = Decimal::BigRef(new Decimal::Big{std::move(c)});
    }
    return d;
  }
  static Decimal special(Kind k, bool neg, BigInt payload = 0) {
    Decimal d = make(neg, std::move(payload), 0);
    d.kind_ = k;
    return d;
  }
  static bool isSpecial(const Decimal& d) { return d.kind_ != Kind::kFinite; }
  static bool isNan(const Decimal& d) { return d.kind_ == Kind::kQNaN || d.kind_ == Kind::kSNaN; }

  // Records `status` in ctx.flags and raises when one of its conditions is trapped.
  static void signal(DecimalContext& ctx, unsigned status) {
    if (status != 0) record(ctx, status);
  }
  static void record(DecimalContext& ctx, unsigned status);

  // Rounds a finite result to the context (precision and exponent limits).
  [[gnu::always_inline]] static void fix(Decimal& d, const DecimalContext& ctx, unsigned& st) {
    // Nearly every result already fits: a 64-bit coefficient within the
    // precision at an exponent that no limit reaches, so nothing changes and
    // no condition arises.
    if (d.kind_ == Kind::kFinite && !d.big_ && static_cast<unsigned>(ctx.prec - 1) < 19u &&
        d.lo_ < kPow10[ctx.prec] && d.exp_ >= ctx.emin && d.exp_ <= etop(ctx))
      return;
    fixSlow(d, ctx, st);
  }
  static void fixSlow(Decimal& d, const DecimalContext& ctx, unsigned& st);
  // The result r, or the 64-bit one neg, c, e, rounded to the context.
  static Decimal fixed(Decimal r, const DecimalContext& ctx, unsigned& st) {
    fix(r, ctx, st);
    return r;
  }
  [[gnu::always_inline]] static Decimal fixed64(bool neg, uint64_t c, int64_t e, const DecimalContext& ctx,
                                                unsigned& st) {
    Decimal r = make64(neg, c, e);
    fix(r, ctx, st);
    return r;
  }

  // op(ctx, st) under the thread's context, signalling the conditions it met.
  template <class Op>
  static Decimal signalled(Op&& op) {
    DecimalContext& ctx = decimalContext();
    unsigned st = 0;
    Decimal r = op(static_cast<const DecimalContext&>(ctx), st);
    signal(ctx, st);
    return r;
  }
  // x with the sign `neg`, rounded to the context; a NaN gives its quiet form.
  static Decimal withSign(const Decimal& x, bool neg, const DecimalContext& ctx, unsigned& st);
  // The quiet NaN an operation on NaNs gives (payload cut to the context), or
  // nullopt when neither operand is a NaN.
  static std::optional<Decimal> checkNans(const Decimal& a, const Decimal* b, const DecimalContext& ctx,
                                          unsigned& st);
  static Decimal fixNan(const Decimal& nan, const DecimalContext& ctx);
  // The number with exponent `e`, rounding the digits that fall off (no flags).
  static Decimal rescale(const Decimal& d, int64_t e, Rounding r);
  // The number rounded to `places` significant digits (no flags).
  static Decimal roundDigits(const Decimal& d, int64_t places, Rounding r);
  static int compareFinite(const Decimal& a, const Decimal& b);  // -1, 0, 1
  static int compareNum(const Decimal& a, const Decimal& b);     // no NaN; infinities allowed

  static Decimal add(const Decimal& a, const Decimal& b, bool negateB, const DecimalContext& ctx, unsigned& st);
  static Decimal multiply(const Decimal& a, const Decimal& b, const DecimalContext& ctx, unsigned& st);
  static Decimal divide(const Decimal& a, const Decimal& b, const DecimalContext& ctx, unsigned& st);
  static Decimal power(const Decimal& a, const Decimal& b, const DecimalContext& ctx, unsigned& st);
  static Decimal sqrt(const Decimal& a, const DecimalContext& ctx, unsigned& st);

  static int64_t etiny(const DecimalContext& c) { return c.emin - c.prec + 1; }
  static int64_t etop(const DecimalContext& c) { return c.emax - c.prec + 1; }
};

// Whether the increment applies when the dropped digits compare `half`
// (-1 below, 0 at, 1 above) with half a unit, `nonzero` of them, given the
// last kept digit.
bool roundsAway(Rounding r, bool neg, unsigned lastDigit, int half, bool nonzero);

}  // namespace velk
