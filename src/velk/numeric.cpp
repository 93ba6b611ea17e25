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
// round or fail, it gives up and the general path below does the work.
struct Fixed {
  __int128 c;  // signed coefficient
  int e;
};

struct Pow10Table {
  __int128 v[39];
  constexpr Pow10Table() : v() {
    v[0] = 1;
    for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
  }
};
constexpr Pow10Table kPow10i;

__int128 pow10i(int n) { return kPow10i.v[n]; }

int digitsOf(__int128 v) {
  if (v < 0) v = -v;
  if (v < kPow10i.v[19]) {
    const uint64_t u = static_cast<uint64_t>(v);
    const int bits = 64 - __builtin_clzll(u | 1);
    const int guess = (bits * 1233) >> 12;
    if (u == 0) return 1;
    return guess + (static_cast<__int128>(u) >= kPow10i.v[guess] ? 1 : 0);
  }
  int n = 19;
  while (n < 39 && v >= kPow10i.v[n]) ++n;
  return n;
}

__int128 align(const Fixed& x, int e) { return x.c * pow10i(x.e - e); }

// Rounds to the context's precision as every arithmetic result is, noting the
// flags; false when the exponents would leave the range this path handles.
bool roundToContext(Fixed& x, const DecimalContext& ctx, unsigned& flags) {
  const int n = digitsOf(x.c);
  if (n > ctx.prec) {
    const int drop = n - ctx.prec;
    const __int128 div = pow10i(drop);
    const bool neg = x.c < 0;
    const __int128 mag = neg ? -x.c : x.c;
    __int128 kept, dropped;
    if (mag <= static_cast<__int128>(UINT64_MAX) && div <= static_cast<__int128>(UINT64_MAX)) {
      kept = static_cast<uint64_t>(mag) / static_cast<uint64_t>(div);
      dropped = static_cast<uint64_t>(mag) % static_cast<uint64_t>(div);
    } else {
      kept = mag / div;
      dropped = mag % div;
    }
    const int half = 2 * dropped < div ? -1 : (2 * dropped == div ? 0 : 1);
    if (roundsAway(ctx.rounding, neg, static_cast<unsigned>(kept % 10), half, dropped != 0)) ++kept;
    int e = x.e + drop;
    if (kept >= pow10i(ctx.prec)) {
      kept /= 10;
      ++e;
    }
    flags |= kRounded | (dropped != 0 ? kInexact : 0u);
    x = Fixed{neg ? -kept : kept, e};
  }
  return x.e >= -19 && x.e <= 19;
}

// remainder-near; nullopt when the quotient or the remainder would not be exact within prec.
std::optional<Fixed> remNear(const Fixed& a, const Fixed& b, int prec) {
  const int e = std::min(a.e, b.e);
  if (std::max(a.e, b.e) - e > 19) return std::nullopt;
  const __int128 A = align(a, e), B = align(b, e);
  const __int128 absB = B < 0 ? -B : B;
  const __int128 absA = A < 0 ? -A : A;
  __int128 q, r;
  if (absA <= static_cast<__int128>(UINT64_MAX) && absB <= static_cast<__int128>(UINT64_MAX)) {
    q = static_cast<uint64_t>(absA) / static_cast<uint64_t>(absB);
    r = static_cast<uint64_t>(absA) % static_cast<uint64_t>(absB);
  } else {
    q = absA / absB;
    r = absA % absB;
  }
  if (2 * r + (q & 1) > absB) {
    r -= absB;
    ++q;
  }
  if (q >= pow10i(prec)) return std::nullopt;
  return Fixed{A < 0 ? -r : r, e};
}

std::optional<Decimal> roundnearExact(const Decimal& p, const Decimal& inc, std::optional<ROUND> direction,
                                      int decimals) {
  const DecimalContext& ctx = decimalContext();
  if (ctx.prec > 18 || ctx.emax < 40 || ctx.emin > -40 || ctx.clamp || decimals < 0 || decimals > 18) return std::nullopt;
  auto cp = p.coefficient64(), ci = inc.coefficient64();
  if (!cp || !ci || *ci == 0 || *cp == 0) return std::nullopt;
  if (p.exponent() < -18 || p.exponent() > 0 || inc.exponent() < -18 || inc.exponent() > 0) return std::nullopt;
  if (*cp >= 1000000000000000000ull || *ci >= 1000000000000000000ull) return std::nullopt;
  const Fixed P{p.isSigned() ? -static_cast<__int128>(*cp) : static_cast<__int128>(*cp), static_cast<int>(p.exponent())};
  const Fixed I{inc.isSigned() ? -static_cast<__int128>(*ci) : static_cast<__int128>(*ci), static_cast<int>(inc.exponent())};
  unsigned flags = 0;
  auto rem = remNear(P, I, ctx.prec);
  if (!rem || rem->c == 0) return std::nullopt;  // exact multiples: the general path returns p as it is
  if (!roundToContext(*rem, ctx, flags)) return std::nullopt;
  // increment / 2, exactly, at the exponent the division gives
  Fixed half = I.c % 2 == 0 ? Fixed{I.c / 2, I.e} : Fixed{I.c * 5, I.e - 1};
  if (digitsOf(half.c) > ctx.prec || half.e < -19) return std::nullopt;
  Fixed shifted = P;
  bool inRange = true;
  auto addTo = [&](const Fixed& a, const Fixed& b, int sign) {
    const int e = std::min(a.e, b.e);
    if (std::max(a.e, b.e) - e > 19) inRange = false;
    if (!inRange) return Fixed{0, 0};
    Fixed r{align(a, e) + sign * align(b, e), e};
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
  if (!inRange || cand.c == 0 || digitsOf(cand.c) > ctx.prec) return std::nullopt;
  // quantize to -decimals, half to even
  const int target = -decimals;
  if (cand.e - target > 19 || target - cand.e > 38) return std::nullopt;
  __int128 q;
  if (cand.e >= target) {
    q = cand.c * pow10i(cand.e - target);
  } else {
    const __int128 div = pow10i(target - cand.e);
    const __int128 mag = cand.c < 0 ? -cand.c : cand.c;
    __int128 kept, dropped;
    if (mag <= static_cast<__int128>(UINT64_MAX) && div <= static_cast<__int128>(UINT64_MAX)) {
      kept = static_cast<uint64_t>(mag) / static_cast<uint64_t>(div);
      dropped = static_cast<uint64_t>(mag) % static_cast<uint64_t>(div);
    } else {
      kept = mag / div;
      dropped = mag % div;
    }
    if (2 * dropped > div || (2 * dropped == div && (kept & 1))) ++kept;
    flags = kRounded | (dropped != 0 ? kInexact : 0u);
    q = cand.c < 0 ? -kept : kept;
  }
  if (q == 0 || digitsOf(q) > ctx.prec) return std::nullopt;
  decimalContext().flags |= flags;
  if ((flags & ctx.traps) != 0) return std::nullopt;  // let the general path raise
  const bool neg = q < 0;
  return Decimal::fromCoefficient(neg, static_cast<uint64_t>(neg ? -q : q), target);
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
