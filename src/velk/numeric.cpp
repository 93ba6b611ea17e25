// Price rounding and price texts.
#include "velk/numeric.h"

#include "velk/decimal_impl.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace velk {

namespace {

// The steps of roundnear in exact integer arithmetic, for the common case in
// which every step is exact within the precision: small coefficients, small
// exponents, a context far from its exponent limits. Whenever a step would
// round, overflow 64 bits or fail, it gives up and the general path below
// does the work.
struct Fixed {
  int64_t c;  // signed coefficient
  int e;
};

constexpr int64_t kP10[19] = {1,
                              10,
                              100,
                              1000,
                              10000,
                              100000,
                              1000000,
                              10000000,
                              100000000,
                              1000000000,
                              10000000000,
                              100000000000,
                              1000000000000,
                              10000000000000,
                              100000000000000,
                              1000000000000000,
                              10000000000000000,
                              100000000000000000,
                              1000000000000000000};

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Whether v has at most `digits` (<= 18) digits.
bool fitsDigits(int64_t v, int digits) { return magnitude(v) < static_cast<uint64_t>(kP10[digits]); }

// x's coefficient at the lower exponent e; false when it would not fit.
bool align(const Fixed& x, int e, int64_t& out) {
  const int by = x.e - e;
  return by <= 18 && !__builtin_mul_overflow(x.c, kP10[by], &out);
}

// Rounds to the context's precision as every arithmetic result is, noting the
// flags; false when the exponents would leave the range this path handles.
bool roundToContext(Fixed& x, const DecimalContext& ctx, unsigned& flags) {
  if (!fitsDigits(x.c, ctx.prec)) {
    const bool neg = x.c < 0;
    const uint64_t mag = magnitude(x.c);
    const int drop = digitCount(mag) - ctx.prec;
    const uint64_t div = static_cast<uint64_t>(kP10[drop]);
    uint64_t kept = mag / div;
    const uint64_t dropped = mag % div;
    const int half = dropped < div - dropped ? -1 : (dropped == div - dropped ? 0 : 1);
    if (roundsAway(ctx.rounding, neg, static_cast<unsigned>(kept % 10), half, dropped != 0)) ++kept;
    int e = x.e + drop;
    if (kept >= static_cast<uint64_t>(kP10[ctx.prec])) {
      kept /= 10;
      ++e;
    }
    flags |= kRounded | (dropped != 0 ? kInexact : 0u);
    const int64_t k = static_cast<int64_t>(kept);
    x = Fixed{neg ? -k : k, e};
  }
  return x.e >= -19 && x.e <= 19;
}

// remainder-near; nullopt when the quotient or the remainder would not be exact within prec.
std::optional<Fixed> remNear(const Fixed& a, const Fixed& b, int prec) {
  const int e = std::min(a.e, b.e);
  int64_t A, B;
  if (!align(a, e, A) || !align(b, e, B)) return std::nullopt;
  const uint64_t absA = magnitude(A), absB = magnitude(B);
  uint64_t q = absA / absB;
  const uint64_t r = absA % absB;
  // |r| stays below |B| < 2^63, so 2r does not wrap.
  int64_t rem = static_cast<int64_t>(r);
  if (2 * r + (q & 1) > absB) {
    rem -= static_cast<int64_t>(absB);
    ++q;
  }
  if (q >= static_cast<uint64_t>(kP10[prec])) return std::nullopt;
  return Fixed{A < 0 ? -rem : rem, e};
}

std::optional<Decimal> roundnearExact(const Decimal& p, const Decimal& inc, std::optional<ROUND> direction,
                                      int decimals) {
  const DecimalContext& ctx = decimalContext();
  if (ctx.prec > 18 || ctx.emax < 40 || ctx.emin > -40 || ctx.clamp || decimals < 0 || decimals > 18) return std::nullopt;
  uint64_t cp, ci;
  if (!DecimalOps::coefficient64(p, cp) || !DecimalOps::coefficient64(inc, ci) || ci == 0 || cp == 0) return std::nullopt;
  if (p.exponent() < -18 || p.exponent() > 0 || inc.exponent() < -18 || inc.exponent() > 0) return std::nullopt;
  if (cp >= 1000000000000000000ull || ci >= 1000000000000000000ull) return std::nullopt;
  const int64_t sp = static_cast<int64_t>(cp), si = static_cast<int64_t>(ci);
  const Fixed P{p.isSigned() ? -sp : sp, static_cast<int>(p.exponent())};
  const Fixed I{inc.isSigned() ? -si : si, static_cast<int>(inc.exponent())};
  unsigned flags = 0;
  auto rem = remNear(P, I, ctx.prec);
  if (!rem) return std::nullopt;
  if (rem->c == 0) return p;  // an exact multiple keeps its own digits
  if (!roundToContext(*rem, ctx, flags)) return std::nullopt;
  // increment / 2, exactly, at the exponent the division gives
  Fixed half = I.c % 2 == 0 ? Fixed{I.c / 2, I.e} : Fixed{I.c * 5, I.e - 1};
  if (!fitsDigits(half.c, ctx.prec) || half.e < -19) return std::nullopt;
  Fixed shifted = P;
  bool inRange = true;
  auto addTo = [&](const Fixed& a, const Fixed& b, int sign) {
    const int e = std::min(a.e, b.e);
    int64_t x = 0, y = 0, sum = 0;
    if (!align(a, e, x) || !align(b, e, y) || __builtin_add_overflow(x, sign * y, &sum)) inRange = false;
    if (!inRange) return Fixed{0, 0};
    Fixed r{sum, e};
    if (r.c != 0 && !roundToContext(r, ctx, flags)) inRange = false;
    return r;
  };
  if (direction == ROUND::NEAR) {
    shifted = addTo(P, half, rem->c < 0 ? 1 : -1);
  } else if (direction == ROUND::UP) {
    shifted = addTo(P, half, 1);
  } else if (direction == ROUND::DOWN) {
    shifted = addTo(P, half, -1);
  }
  if (!inRange || shifted.c == 0) return std::nullopt;
  auto fin = remNear(shifted, I, ctx.prec);
  if (!fin) return std::nullopt;
  if (fin->c != 0 && !roundToContext(*fin, ctx, flags)) return std::nullopt;
  const Fixed cand = addTo(shifted, *fin, -1);
  if (!inRange || cand.c == 0 || !fitsDigits(cand.c, ctx.prec)) return std::nullopt;
  // quantize to -decimals, half to even
  const int target = -decimals;
  if (cand.e - target > 18 || target - cand.e > 18) return std::nullopt;
  int64_t q;
  if (cand.e >= target) {
    if (!align(cand, target, q)) return std::nullopt;
  } else {
    const uint64_t div = static_cast<uint64_t>(kP10[target - cand.e]);
    const uint64_t mag = magnitude(cand.c);
    uint64_t kept = mag / div;
    const uint64_t dropped = mag % div;
    if (dropped > div - dropped || (dropped == div - dropped && (kept & 1))) ++kept;
    flags |= kRounded | (dropped != 0 ? kInexact : 0u);
    q = cand.c < 0 ? -static_cast<int64_t>(kept) : static_cast<int64_t>(kept);
  }
  if (q == 0 || !fitsDigits(q, ctx.prec)) return std::nullopt;
  if ((flags & ctx.traps) != 0) return std::nullopt;  // let the general path raise
  decimalContext().flags |= flags;
  return Decimal::fromCoefficient(q < 0, magnitude(q), target);
}

}  // namespace

Decimal roundnear(const DecimalArg& increment, const DecimalArg& price, std::optional<ROUND> direction,
                  int decimals) {
  const Decimal& p = price.value;
  const Decimal& inc = increment.value;
  if (auto fast = roundnearExact(p, inc, direction, decimals)) return *fast;
  const Decimal rem = p.remainderNear(inc);
  if (rem.isZero()) return p;  // an exact multiple keeps its own digits
  static const Decimal kTwo(2);
  const Decimal half = inc / kTwo;
  Decimal shifted = p;
  if (direction == ROUND::NEAR) {
    // The sign test; a NaN remainder raises InvalidOperation here, as an ordering comparison does.
    const bool below = rem.isNaN() ? rem < Decimal(0) : rem.isSigned();
    shifted = below ? p + half : p - half;
  } else if (direction == ROUND::UP) {
    shifted = p + half;
  } else if (direction == ROUND::DOWN) {
    shifted = p - half;
  }
  const Decimal candidate = shifted - shifted.remainderNear(inc);
  return candidate.quantize(Decimal::fromParts(false, "1", -decimals), Rounding::HalfEven);
}

Decimal roundnear5(double price, std::optional<ROUND> direction) { return roundnear(0.05, price, direction); }
Decimal roundnear10(double price, std::optional<ROUND> direction) { return roundnear(0.1, price, direction); }

namespace {

// Commas between groups of three digits of the integer part of a plain number text.
std::string groupThousands(const char* text, const char* end) {
  std::string out;
  out.reserve(static_cast<size_t>(end - text) + 8);
  const char* p = text;
  if (p < end && (*p == '-' || *p == '+')) out += *p++;
  const char* digitsEnd = p;
  while (digitsEnd < end && *digitsEnd >= '0' && *digitsEnd <= '9') ++digitsEnd;
  const size_t n = static_cast<size_t>(digitsEnd - p);
  for (size_t i = 0; i < n; ++i) {
    if (i && (n - i) % 3 == 0) out += ',';
    out += p[i];
  }
  out.append(digitsEnd, end);
  return out;
}

// format(float, ",.Nf") and format(float, ",.Ng") as Python writes them; both
// round the exact binary value correctly, as printf does.
std::string floatFixed(double x, int places) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
  return groupThousands(buf, r.ptr);
}

std::string floatGeneral(double x, int digits) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, digits);
  return groupThousands(buf, r.ptr);
}

std::string floatText(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

std::string padLeft(const std::string& s, int width) {
  if (static_cast<int>(s.size()) >= width) return s;
  return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

// The significant-digit count fmtPrice shows for a value of `digits` digits
// and exponent `el`, or -1 when two fixed decimals serve.
int64_t generalDigits(const Decimal& d, int decimals) {
  const int64_t el = std::llabs(d.exponent());
  if (el < 3) return -1;
  const int64_t ndigits = d.coefficientLength();
  const int64_t capLen = std::max<int64_t>(2, std::min<int64_t>(decimals, el));
  return std::max<int64_t>(1, capLen + (ndigits - el));
}


// Python's float formats ",.2f" and ",.Ng" written from the shortest digits of
// the float, when they need no further rounding: N is the number of those
// digits, or the value has at most two decimals. Then printing the exact binary
// value rounded to that many digits gives those same digits.
std::string fromShortest(const Decimal& d, bool general) {
  char digits[24];
  const uint64_t c = *d.coefficient64();
  auto r = std::to_chars(digits, digits + sizeof digits, c);
  const int n = static_cast<int>(r.ptr - digits);
  const int e = static_cast<int>(d.exponent());
  char out[64];
  int len = 0;
  if (d.isSigned()) out[len++] = '-';
  auto putInt = [&](const char* p, int count) {
    for (int i = 0; i < count; ++i) {
      if (i && (count - i) % 3 == 0) out[len++] = ',';
      out[len++] = p[i];
    }
  };
  if (!general) {
    // exactly two decimals; e is 0, -1 or -2 here
    char buf[40];
    int m = 0;
    for (int i = 0; i < n; ++i) buf[m++] = digits[i];
    for (int i = 0; i < 2 + e; ++i) buf[m++] = '0';
    // buf now holds the value times 100
    int intLen = m - 2;
    if (intLen <= 0) {
      out[len++] = '0';
      out[len++] = '.';
      for (int i = intLen; i < 0; ++i) out[len++] = '0';
      for (int i = 0; i < m; ++i) out[len++] = buf[i];
    } else {
      putInt(buf, intLen);
      out[len++] = '.';
      out[len++] = buf[intLen];
      out[len++] = buf[intLen + 1];
    }
    return std::string(out, static_cast<size_t>(len));
  }
  // general notation with n significant digits, trailing zeros removed
  int sig = n;
  while (sig > 1 && digits[sig - 1] == '0') --sig;
  const int adj = e + n - 1;
  if (adj < -4 || adj >= n) {
    out[len++] = digits[0];
    if (sig > 1) {
      out[len++] = '.';
      for (int i = 1; i < sig; ++i) out[len++] = digits[i];
    }
    out[len++] = 'e';
    out[len++] = adj < 0 ? '-' : '+';
    const int ax = adj < 0 ? -adj : adj;
    if (ax < 10) out[len++] = '0';
    auto er = std::to_chars(out + len, out + sizeof out, ax);
    len = static_cast<int>(er.ptr - out);
    return std::string(out, static_cast<size_t>(len));
  }
  if (adj < 0) {
    out[len++] = '0';
    out[len++] = '.';
    for (int i = adj + 1; i < 0; ++i) out[len++] = '0';
    for (int i = 0; i < sig; ++i) out[len++] = digits[i];
    return std::string(out, static_cast<size_t>(len));
  }
  putInt(digits, adj + 1);
  if (sig > adj + 1) {
    out[len++] = '.';
    for (int i = adj + 1; i < sig; ++i) out[len++] = digits[i];
  }
  return std::string(out, static_cast<size_t>(len));
}

}  // namespace

std::string fmtPrice(double x, int decimals) {
  if (!std::isfinite(x)) return floatText(x);
  const Decimal d = Decimal::fromDoubleRepr(x);
  const int64_t g = generalDigits(d, decimals);
  const bool shortEnough = std::fabs(x) < 1e13 && d.coefficient64() && d.exponent() <= 0;
  if (g < 0) return shortEnough ? fromShortest(d, false) : floatFixed(x, 2);
  if (shortEnough && g == d.coefficientLength()) return fromShortest(d, true);
  return floatGeneral(x, static_cast<int>(std::min<int64_t>(g, 350)));
}

std::string fmtPrice(const Decimal& x, int decimals) {
  if (!x.isFinite()) return x.toString();
  const int64_t g = generalDigits(x, decimals);
  if (g < 0) return x.format(",.2f");
  return x.format(",." + std::to_string(g) + "g");
}

std::string fmtPrice(int64_t x, int /*decimals*/) {
  // An integer has exponent 0: Python formats it as a float with two decimals.
  return floatFixed(static_cast<double>(x), 2);
}

namespace {

std::string padDecimal(const Decimal& dn, int padding) {
  const std::string w = ">" + std::to_string(padding);
  if (dn.isNaN() || dn.isInfinite()) return padLeft(dn.toString(), padding);
  if (std::llabs(dn.exponent()) < 3) return dn.format(w + ",.2f");
  return dn.format(w + ",.20g");
}

// round(x, places) of a float: the float nearest to the exact value rounded half-even.
double roundFloat(double x, int places) {
  if (!std::isfinite(x)) return x;
  DecimalContext wide;
  wide.prec = 2000;
  wide.emax = 100000;
  wide.emin = -100000;
  wide.traps = 0;
  LocalDecimalContext local(wide);
  Decimal q = Decimal::fromDouble(x).quantize(Decimal::fromParts(false, "1", -places), Rounding::HalfEven);
  if (q.isNaN()) return x;  // beyond any precision that matters: unchanged
  double r = q.toDouble();
  return r == 0 ? std::copysign(0.0, x) : r;
}

}  // namespace

std::string fmtPricePad(std::optional<double> n, int padding, int decimals) {
  padding = std::max(padding, 1);
  if (!n || *n == 0) return std::string(static_cast<size_t>(padding), ' ');
  const double v = *n;
  if (std::fabs(v) < 0.005) return padLeft(floatFixed(v, 2), padding);
  return padDecimal(Decimal::fromDoubleRepr(roundFloat(v, decimals)), padding);
}

std::string fmtPricePad(const Decimal& n, int padding, int decimals) {
  padding = std::max(padding, 1);
  if (n.isZero()) return std::string(static_cast<size_t>(padding), ' ');
  // Python compares with the float 0.005 by its exact binary value.
  static const Decimal kHalfCent = Decimal::fromDouble(0.005);
  if (n.abs() < kHalfCent) return n.format(">" + std::to_string(padding) + ",.2f");
  return padDecimal(n.quantize(Decimal::fromParts(false, "1", -decimals)), padding);
}

std::string fmtPricePad(int64_t n, int padding, int decimals) {
  padding = std::max(padding, 1);
  if (n == 0) return std::string(static_cast<size_t>(padding), ' ');
  Decimal dn(n);
  if (decimals < 0) {
    // round(int, -k): to a multiple of 10^k, half to even, still an integer
    Decimal q = dn.quantize(Decimal::fromParts(false, "1", -decimals), Rounding::HalfEven);
    dn = Decimal(q.toInt64().value_or(n));
  }
  return padDecimal(dn, padding);
}

}  // namespace velk
