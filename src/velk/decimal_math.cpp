// Decimal square root and power, correctly rounded to the context.
#include "velk/decimal.h"
#include "velk/decimal_impl.h"

#include <cmath>
#include <string>

namespace velk {

Decimal DecimalOps::sqrt(const Decimal& a, const DecimalContext& ctx, unsigned& st) {
  if (auto n = checkNans(a, nullptr, ctx, st)) return *n;
  if (a.kind_ == Kind::kInf && !a.neg_) return a;
  if (coeffZero(a) && a.kind_ == Kind::kFinite) {
    // floor division of the exponent, as for the square root of any zero
    int64_t e = a.exp_ >= 0 ? a.exp_ / 2 : -((-a.exp_ + 1) / 2);
    Decimal r = make64(a.neg_, 0, e);
    fix(r, ctx, st);
    return r;
  }
  if (a.neg_) {
    st |= kInvalidOperation;
    return Decimal::nan();
  }
  // Work with prec+1 digits: c * 100^shift has an integer root of about prec+1 digits.
  const int64_t prec = ctx.prec + 1;
  const int64_t nd = digits(a);
  BigInt c = coeff(a);
  int64_t l;
  if (a.exp_ & 1) {
    c *= 10;
    l = (nd >> 1) + 1;
  } else {
    l = (nd + 1) >> 1;
  }
  // e = floor(exp / 2)
  int64_t e = a.exp_ >= 0 ? a.exp_ / 2 : -((-a.exp_ + 1) / 2);
  const int64_t shift = prec - l;
  bool exact;
  if (shift >= 0) {
    c *= pow10Big(2 * shift);
    exact = true;
  } else {
    BigInt rem;
    boost::multiprecision::divide_qr(BigInt(c), pow10Big(-2 * shift), c, rem);
    exact = rem == 0;
  }
  e -= shift;
  BigInt root = boost::multiprecision::sqrt(c);
  exact = exact && root * root == c;
  if (exact) {
    if (shift >= 0) {
      root /= pow10Big(shift);
    } else {
      root *= pow10Big(-shift);
    }
    e += shift;
  } else if (root % 5 == 0) {
    root += 1;
  }
  Decimal r = make(false, std::move(root), e);
  DecimalContext half = ctx;
  half.rounding = Rounding::HalfEven;
  fix(r, half, st);
  return r;
}

Decimal Decimal::sqrt() const {
  DecimalContext& ctx = decimalContext();
  unsigned st = 0;
  Decimal r = DecimalOps::sqrt(*this, ctx, st);
  DecimalOps::signal(ctx, st);
  return r;
}

Decimal Decimal::power(const Decimal& o) const {
  DecimalContext& ctx = decimalContext();
  unsigned st = 0;
  Decimal r = DecimalOps::power(*this, o, ctx, st);
  DecimalOps::signal(ctx, st);
  return r;
}

namespace {

// A positive value c * 10^e used by the approximations below.
struct Approx {
  BigInt c;
  int64_t e;
};

// Fixed point: V stands for V / 10^S.
BigInt isqrtFixed(const BigInt& v, int64_t S) { return boost::multiprecision::sqrt(BigInt(v * pow10Big(S))); }

// ln(x) for x = X / 10^S > 0, to about S digits after the point (a few lost).
BigInt lnFixed(BigInt X, int64_t S) {
  const BigInt& one = pow10Big(S);
  constexpr int kRoots = 12;
  for (int i = 0; i < kRoots; ++i) X = isqrtFixed(X, S);
  // ln(t) = 2 atanh((t-1)/(t+1))
  BigInt z = (X - one) * one / (X + one);
  BigInt z2 = z * z / one;
  BigInt term = z, sum = 0;
  for (int64_t k = 1; term != 0; k += 2) {
    sum += term / k;
    term = term * z2 / one;
  }
  return sum * 2 * (BigInt(1) << kRoots);
}

// e^z for z = Z / 10^S as coefficient * 10^exponent with about S digits.
Approx expFixed(BigInt Z, int64_t S, const BigInt& ln10) {
  const BigInt& one = pow10Big(S);
  // z = k ln10 + r, 0 <= r < ln10
  BigInt k, r;
  boost::multiprecision::divide_qr(Z, ln10, k, r);
  if (r < 0) {
    r += ln10;
    k -= 1;
  }
  constexpr int kHalvings = 12;
  r >>= kHalvings;
  BigInt term = one, sum = 0;
  for (int64_t n = 1; term != 0; ++n) {
    sum += term;
    term = term * r / one / n;
  }
  for (int i = 0; i < kHalvings; ++i) sum = sum * sum / one;
  return {std::move(sum), static_cast<int64_t>(k) - S};
}

int64_t digitsOf(int64_t v) {
  int64_t d = 1;
  v = v < 0 ? -v : v;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// log10 of a finite non-zero |x|, roughly.
double log10Abs(const Decimal& x) {
  std::string digits = x.coefficientDigits();
  double lead = std::stod(digits.substr(0, 17)) / std::pow(10.0, static_cast<double>(std::min<size_t>(digits.size(), 17) - 1));
  return std::log10(lead) + static_cast<double>(x.adjusted());
}

// n / d when the quotient fits 64 bits.
uint64_t divideWide(unsigned __int128 n, uint64_t d, uint64_t& rem) {
#if defined(__x86_64__)
  uint64_t q;
  __asm__("divq %4" : "=a"(q), "=d"(rem) : "a"(static_cast<uint64_t>(n)), "d"(static_cast<uint64_t>(n >> 64)), "rm"(d));
  return q;
#else
  rem = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#endif
}

// 10^n for n <= 38.
unsigned __int128 pow10Wide(int n) {
  return n <= 19 ? kPow10[n] : static_cast<unsigned __int128>(kPow10[19]) * kPow10[n - 19];
}

// One product of the integer powering below on coefficients under 10^19,
// rounded half-even to ctx.prec (at most 19) digits as multiply() rounds it;
// false when the exponent comes anywhere near a limit, for the general path.
bool mulRounded(uint64_t& c, int64_t& e, uint64_t c2, int64_t e2, const DecimalContext& ctx, unsigned& st) {
  const unsigned __int128 p = static_cast<unsigned __int128>(c) * c2;
  const int64_t pe = e + e2;
  if (pe < ctx.emin || pe > DecimalOps::etop(ctx) - 40) return false;
  if (p < kPow10[ctx.prec]) {
    c = static_cast<uint64_t>(p);
    e = pe;
    return true;
  }
  int nd = (p >> 64) == 0 ? digitCount(static_cast<uint64_t>(p)) : 20;
  while (nd < 38 && p >= pow10Wide(nd)) ++nd;
  int drop = nd - ctx.prec;
  const unsigned __int128 unit = pow10Wide(drop);
  unsigned __int128 q, rem;
  if (drop <= 19) {
    // The quotient has at most ctx.prec digits: one 128-by-64-bit division.
    uint64_t r64;
    q = divideWide(p, static_cast<uint64_t>(unit), r64);
    rem = r64;
  } else {
    q = p / unit;
    rem = p - q * unit;
  }
  if (rem * 2 > unit || (rem * 2 == unit && (q & 1))) ++q;
  if (q == kPow10[ctx.prec]) {
    q /= 10;
    ++drop;
  }
  st |= kRounded | (rem != 0 ? kInexact : 0u);
  c = static_cast<uint64_t>(q);
  e = pe + drop;
  return true;
}

// base^n by the binary powering of DecimalOps::power on 64-bit coefficients,
// or false where that needs the general arithmetic.
bool powerSmall(const Decimal& base, uint64_t n, const DecimalContext& work, unsigned& st, Decimal& out) {
  uint64_t bc;
  if (!DecimalOps::coefficient64(base, bc) || bc == 0 || bc >= kPow10[19] ||
      static_cast<unsigned>(work.prec - 1) >= 19u || work.rounding != Rounding::HalfEven || n == 0)
    return false;
  const int64_t be = base.exponent();
  uint64_t c = bc;
  int64_t e = be;
  unsigned fst = 0;
  for (int bit = 62 - __builtin_clzll(n); bit >= 0; --bit) {
    if (!mulRounded(c, e, c, e, work, fst)) return false;
    if (((n >> bit) & 1) && !mulRounded(c, e, bc, be, work, fst)) return false;
  }
  st |= fst;
  out = DecimalOps::make64(false, c, e);
  return true;
}

}  // namespace

Decimal DecimalOps::power(const Decimal& a, const Decimal& b, const DecimalContext& ctx, unsigned& st) {
  // A 64-bit base other than zero or one to a whole positive 64-bit power:
  // the powering below without its preliminaries. Nothing they catch can
  // arise while every product stays well inside the exponent limits, which
  // powerSmall checks as it goes.
  if (a.kind_ == Kind::kFinite && b.kind_ == Kind::kFinite && !a.big_ && !b.big_ && a.lo_ != 0 && b.lo_ != 0 &&
      !b.neg_ && b.exp_ == 0 && !(a.exp_ <= 0 && a.exp_ > -20 && a.lo_ == kPow10[-a.exp_])) {
    DecimalContext work = ctx;
    work.prec = ctx.prec + digitCount(b.lo_) + 2;
    work.rounding = Rounding::HalfEven;
    work.clamp = false;
    unsigned wst = 0;
    Decimal r;
    if (powerSmall(a, b.lo_, work, wst, r)) {
      st |= wst;
      r.neg_ = a.neg_ && (b.lo_ & 1) != 0;
      fix(r, ctx, st);
      return r;
    }
  }
  if (auto n = checkNans(a, &b, ctx, st)) return *n;
  const bool bInt = b.isInteger();
  const bool aZero = a.kind_ == Kind::kFinite && coeffZero(a);
  const bool bZero = b.kind_ == Kind::kFinite && coeffZero(b);
  // The sign of the result: negative only for a negative base and an odd integer exponent.
  bool odd = false;
  if (bInt && !bZero) {
    Decimal t = rescale(b, std::max<int64_t>(b.exp_, 0), Rounding::Down);
    odd = t.exp_ == 0 && (coeff(t) & 1) != 0;
  }
  const bool neg = a.neg_ && odd;
  if (bZero) {
    if (aZero) {
      st |= kInvalidOperation;
      return Decimal::nan();
    }
    return make64(false, 1, 0);
  }
  if (a.neg_ && !bInt && !aZero) {
    st |= kInvalidOperation;
    return Decimal::nan();
  }
  if (aZero) {
    if (b.neg_) return special(Kind::kInf, neg);
    return make64(neg, 0, 0);
  }
  if (a.kind_ == Kind::kInf) {
    if (b.neg_) return make64(neg, 0, 0);
    return special(Kind::kInf, neg);
  }
  Decimal mag = a;
  mag.neg_ = false;
  const int cmpOne = compareFinite(mag, make64(false, 1, 0));
  if (b.kind_ == Kind::kInf) {
    if (cmpOne == 0) {
      st |= kInexact | kRounded;
      return make(false, pow10Big(ctx.prec - 1), 1 - ctx.prec);
    }
    bool big = (cmpOne > 0) != b.neg_;
    return big ? special(Kind::kInf, false) : make64(false, 0, 0);
  }
  if (cmpOne == 0) {
    // A base of one: exact for integer exponents, with the exponent's digits up to the precision.
    int64_t shift = ctx.prec - 1;
    if (bInt) {
      if (b.neg_) return make64(neg, 1, 0);
      auto n = b.toInt64();
      __int128 want = a.exp_ == 0 ? 0 : (n ? static_cast<__int128>(*n) * -a.exp_ : static_cast<__int128>(shift) + 1);
      if (want > shift) {
        st |= kRounded;
      } else {
        shift = static_cast<int64_t>(want);
      }
    } else {
      st |= kInexact | kRounded;
    }
    Decimal r = make(neg, pow10Big(shift), -shift);
    fix(r, ctx, st);
    return r;
  }

  // Certain overflow or underflow, from bounds on log10(log10|a|) and log10|b|.
  {
    auto expDigits = [](int64_t v) { return digitsOf(v); };
    const int64_t t = mag.adjusted();
    int64_t lbZeta;
    if (t > 0) {
      lbZeta = expDigits(t) - 1;
    } else if (t < -1) {
      lbZeta = expDigits(t + 1) - 1;
    } else {
      DecimalContext wide;
      wide.prec = 1 << 30;
      wide.emax = std::numeric_limits<int64_t>::max() / 4;
      wide.emin = -wide.emax;
      unsigned ignore = 0;
      Decimal diff = add(mag, make64(false, 1, 0), true, wide, ignore);
      lbZeta = t == 0 ? diff.adjusted() - 2 : diff.adjusted() - 1;
    }
    const int64_t lbTheta = b.adjusted();
    const bool grows = (t < 0) == b.neg_;
    if (grows) {
      if (expDigits(ctx.emax) < lbZeta + lbTheta) {
        Decimal r = make64(neg, 1, 4 * (ctx.emax + ctx.prec) + 10);
        fix(r, ctx, st);
        return r;
      }
    } else if (expDigits(etiny(ctx)) < lbZeta + lbTheta) {
      Decimal r = make64(neg, 1, etiny(ctx) - 1);
      fix(r, ctx, st);
      return r;
    }
  }

  if (bInt) {
    // Left-to-right binary powering, each product rounded half-even to a
    // working precision with the exponent's integer digits and two more; a
    // negative exponent powers the reciprocal. This is how Python computes it,
    // so results agree also where this is not correctly rounded.
    DecimalContext work = ctx;
    work.prec = ctx.prec + b.adjusted() + 1 + 2;
    work.rounding = Rounding::HalfEven;
    work.clamp = false;
    unsigned wst = 0;
    Decimal base = a;
    if (b.neg_) {
      work.prec += 1;
      base = divide(make64(false, 1, 0), a, work, wst);
    }
    Decimal nb = b;
    nb.neg_ = false;
    BigInt n = coeff(rescale(nb, 0, Rounding::Down));
    Decimal r = base;
    if (n <= std::numeric_limits<uint64_t>::max() && powerSmall(base, static_cast<uint64_t>(n), work, wst, r)) {
      st |= wst;
      r.neg_ = neg;
      fix(r, ctx, st);
      return r;
    }
    const int64_t bits = static_cast<int64_t>(boost::multiprecision::msb(n));
    for (int64_t bit = bits - 1; bit >= 0; --bit) {
      r = multiply(r, r, work, wst);
      if (boost::multiprecision::bit_test(n, static_cast<unsigned>(bit))) r = multiply(r, base, work, wst);
      if (r.kind_ != Kind::kFinite || (coeffZero(r) && (wst & kClamped))) break;
    }
    st |= wst;
    if (r.kind_ != Kind::kQNaN) r.neg_ = neg;
    fix(r, ctx, st);
    return r;
  }

  // a^b = e^(b ln a), correctly rounded by narrowing an error interval.
  for (int64_t w = ctx.prec + 6;; w += 20) {
    const double est = log10Abs(a) * b.toDouble();
    const int64_t resultDigits = digitsOf(static_cast<int64_t>(std::min(std::fabs(est), 4e18)) + 1);
    const int64_t guard = 16 + resultDigits + std::max<int64_t>(0, b.adjusted() + 1);
    const int64_t S = w + guard;
    // ln a = ln(m) + k ln 10 with m = a / 10^k in [1, 10), as fixed point with S places.
    const int64_t k = a.adjusted();
    const int64_t shift = a.exp_ - k + S;
    BigInt M = shift >= 0 ? BigInt(coeff(a) * pow10Big(shift)) : BigInt(coeff(a) / pow10Big(-shift));
    const BigInt ln10 = lnFixed(BigInt(pow10Big(S) * 10), S);
    BigInt lnA = lnFixed(M, S) + ln10 * k;
    // z = b * ln a
    BigInt Z = coeff(b) * lnA;
    if (b.exp_ >= 0) {
      Z *= pow10Big(b.exp_);
    } else if (-b.exp_ > digitCount(BigInt(boost::multiprecision::abs(Z)))) {
      Z = 0;  // z below the working precision
    } else {
      Z /= pow10Big(-b.exp_);
    }
    if (b.neg_) Z = -Z;
    Approx e = expFixed(std::move(Z), S, ln10);
    const BigInt delta = pow10Big(guard);
    BigInt loC = e.c > delta ? BigInt(e.c - delta) : BigInt(1);
    Decimal rl = make(false, std::move(loC), e.e), rh = make(false, e.c + delta, e.e);
    unsigned s1 = 0, s2 = 0;
    fix(rl, ctx, s1);
    fix(rh, ctx, s2);
    bool same = rl.kind_ == rh.kind_ && (rl.kind_ != Kind::kFinite || (rl.exp_ == rh.exp_ && compareFinite(rl, rh) == 0));
    if (same || w > ctx.prec + 120) {
      Decimal r = make(false, e.c, e.e);
      if (!same) fix(r, ctx, s1);
      else r = rl;
      st |= s1 | kInexact | kRounded;
      return r;
    }
  }
}

}  // namespace velk
