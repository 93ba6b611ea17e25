// Decimal core: construction, the context, rounding to the context, and the
// four operations, quantize, remainders and comparisons.
#include "velk/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "velk/decimal_impl.h"

namespace velk {

namespace {
struct Pow10Table128 {
  unsigned __int128 v[39];
  constexpr Pow10Table128() : v() {
    v[0] = 1;
    for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
  }
};
constexpr Pow10Table128 kPow10w;

Decimal make128(bool neg, unsigned __int128 c, int64_t e) {
  if (c <= std::numeric_limits<uint64_t>::max()) return DecimalOps::make64(neg, static_cast<uint64_t>(c), e);
  BigInt b = static_cast<uint64_t>(c >> 64);
  b <<= 64;
  b += static_cast<uint64_t>(c);
  return DecimalOps::make(neg, std::move(b), e);
}
}  // namespace

int digitCount(uint64_t v) {
  // floor(log10(v)) from the bit width, corrected by one table look-up.
  const int bits = 64 - __builtin_clzll(v | 1);
  const int guess = (bits * 1233) >> 12;  // about bits * log10(2)
  if (v == 0) return 1;
  return guess + (v >= kPow10[guess] ? 1 : 0);
}

const BigInt& pow10Big(int64_t n) {
  // Powers up to a few thousand digits are kept per thread; larger ones are
  // rare (huge exponent gaps are cut before they get here).
  thread_local std::vector<BigInt> cache;
  // Larger powers go to a small ring, so that a caller may hold a few at once;
  // one asked again while still there (the digit count of one wide number,
  // asked at every step of a sum) is not made again.
  thread_local BigInt ring[8];
  thread_local int64_t ringPower[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  thread_local unsigned next = 0;
  constexpr int64_t kCached = 4096;
  if (n < kCached) {
    if (cache.empty()) cache.emplace_back(1);
    while (static_cast<int64_t>(cache.size()) <= n) cache.push_back(cache.back() * 10);
    return cache[static_cast<size_t>(n)];
  }
  for (unsigned i = 0; i < 8; ++i)
    if (ringPower[i] == n) return ring[i];
  const unsigned at = next++ % 8;
  ring[at] = boost::multiprecision::pow(BigInt(10), static_cast<unsigned>(n));
  ringPower[at] = n;
  return ring[at];
}

int64_t digitCount(const BigInt& v) {
  if (v <= std::numeric_limits<uint64_t>::max()) return digitCount(static_cast<uint64_t>(v));
  int64_t bits = static_cast<int64_t>(boost::multiprecision::msb(v)) + 1;
  // 2^(bits-1) <= v < 2^bits, so v has floor((bits-1)*log10(2))+1 digits or one more.
  int64_t d = static_cast<int64_t>(static_cast<double>(bits - 1) * 0.30102999566398119521) + 1;
  while (d > 1 && v < pow10Big(d - 1)) --d;
  while (v >= pow10Big(d)) ++d;
  return d;
}

// Wide coefficients of more than a few hundred digits are read and written
// by halves, split at a power of ten of kBlock·2^k digits. The library's own
// writing divides the whole number by one word per 19 digits and reading one
// word at a time multiplies the whole: both cost the square of the length in
// word steps, seconds for a number of a few hundred thousand digits. By
// halves the work is the library's (Karatsuba) products and divisions.
namespace {

constexpr size_t kBlock = 256;

// 10^(kBlock·2^k); a deque, so that a reference held stays valid as it grows.
const BigInt& blockPow(size_t k) {
  thread_local std::deque<BigInt> pows;
  while (pows.size() <= k) pows.push_back(pows.empty() ? BigInt(pow10Big(kBlock)) : pows.back() * pows.back());
  return pows[k];
}

// Appends v < blockPow(k + 1) (v < 10^kBlock when k < 0), padded with
// leading zeros to its full width when `pad`.
void writeWide(const BigInt& v, int k, bool pad, std::string& out) {
  if (k < 0) {
    const std::string digits = v.str();
    if (pad) out.append(kBlock - digits.size(), '0');
    out += digits;
    return;
  }
  BigInt q, r;
  boost::multiprecision::divide_qr(v, blockPow(static_cast<size_t>(k)), q, r);
  if (!pad && q.is_zero()) {
    writeWide(r, k - 1, false, out);
    return;
  }
  writeWide(q, k - 1, pad, out);
  writeWide(r, k - 1, true, out);
}

}  // namespace

std::string wideText(const BigInt& v) {
  if (v < blockPow(0)) return v.str();
  size_t k = 0;
  while (v >= blockPow(k + 1)) ++k;
  std::string out;
  writeWide(v, static_cast<int>(k), false, out);
  return out;
}

BigInt readWide(std::string_view digits) {
  if (digits.size() <= kBlock) {
    BigInt v = 0;
    for (size_t at = 0; at < digits.size();) {
      const size_t take = std::min<size_t>(19, digits.size() - at);
      uint64_t chunk = 0;
      for (size_t i = 0; i < take; ++i) chunk = chunk * 10 + static_cast<unsigned>(digits[at + i] - '0');
      v = v * kPow10[take] + chunk;
      at += take;
    }
    return v;
  }
  size_t k = 0;
  while ((kBlock << (k + 1)) < digits.size()) ++k;
  const size_t low = kBlock << k;  // low < digits.size() <= 2 * low
  return readWide(digits.substr(0, digits.size() - low)) * blockPow(k) + readWide(digits.substr(digits.size() - low));
}

bool roundsAway(Rounding r, bool neg, unsigned lastDigit, int half, bool nonzero) {
  if (!nonzero) return false;
  switch (r) {
    case Rounding::Down: return false;
    case Rounding::Up: return true;
    case Rounding::Ceiling: return !neg;
    case Rounding::Floor: return neg;
    case Rounding::HalfUp: return half >= 0;
    case Rounding::HalfDown: return half > 0;
    case Rounding::HalfEven: return half > 0 || (half == 0 && (lastDigit & 1u));
    case Rounding::ZeroFiveUp: return lastDigit == 0 || lastDigit == 5;
  }
  return false;
}

namespace {

// Drops the `drop` (>= 1) lowest digits of c, rounding; `inexact` tells
// whether any dropped digit was non-zero.
uint64_t dropDigits64(uint64_t c, int64_t drop, Rounding r, bool neg, bool& inexact, bool& carry) {
  carry = false;
  if (drop > 19) {
    inexact = c != 0;
    uint64_t q = roundsAway(r, neg, 0, -1, inexact) ? 1 : 0;
    carry = q == 1;
    return q;
  }
  uint64_t p = kPow10[drop];
  uint64_t q = c / p, rem = c % p;
  inexact = rem != 0;
  unsigned __int128 twice = static_cast<unsigned __int128>(rem) * 2;
  int half = twice < p ? -1 : (twice == p ? 0 : 1);
  if (roundsAway(r, neg, static_cast<unsigned>(q % 10), half, inexact)) {
    ++q;
    carry = true;
  }
  return q;
}

BigInt dropDigits(const BigInt& c, int64_t drop, Rounding r, bool neg, bool& inexact) {
  if (c <= std::numeric_limits<uint64_t>::max()) {
    bool carry;
    return BigInt(dropDigits64(static_cast<uint64_t>(c), drop, r, neg, inexact, carry));
  }
  if (drop > digitCount(c)) {
    inexact = c != 0;
    return BigInt(roundsAway(r, neg, 0, -1, inexact) ? 1 : 0);
  }
  const BigInt& p = pow10Big(drop);
  BigInt q, rem;
  boost::multiprecision::divide_qr(c, p, q, rem);
  inexact = rem != 0;
  BigInt twice = rem * 2;
  int half = twice < p ? -1 : (twice == p ? 0 : 1);
  unsigned last = static_cast<unsigned>(static_cast<uint64_t>(q % 10));
  if (roundsAway(r, neg, last, half, inexact)) ++q;
  return q;
}

std::string conditionName(unsigned bit) {
  switch (bit) {
    case kClamped: return "Clamped";
    case kInvalidOperation: return "InvalidOperation";
    case kDivisionByZero: return "DivisionByZero";
    case kInexact: return "Inexact";
    case kRounded: return "Rounded";
    case kSubnormal: return "Subnormal";
    case kOverflow: return "Overflow";
    case kUnderflow: return "Underflow";
    case kFloatOperation: return "FloatOperation";
    case kConversionSyntax: return "ConversionSyntax";
    case kDivisionImpossible: return "DivisionImpossible";
    case kDivisionUndefined: return "DivisionUndefined";
    case kInvalidContext: return "InvalidContext";
  }
  return "DecimalException";
}

}  // namespace

void DecimalOps::record(DecimalContext& ctx, unsigned status) {
  unsigned pub = status & 0xffffu;
  if (status & kInvalidKinds) pub |= kInvalidOperation;
  ctx.flags |= pub;
  unsigned trapped = pub & ctx.traps;
  if (!trapped) return;
  // Python lists the trapped signals, InvalidOperation by its finer kinds.
  std::vector<unsigned> names;
  DecimalCondition first = kInvalidOperation;
  bool haveFirst = false;
  auto note = [&](unsigned bit, DecimalCondition cond) {
    names.push_back(bit);
    if (!haveFirst) {
      first = cond;
      haveFirst = true;
    }
  };
  if (trapped & kInvalidOperation) {
    if (status & kInvalidKinds) {
      for (unsigned b : {kConversionSyntax, kDivisionImpossible, kDivisionUndefined, kInvalidContext})
        if (status & b) note(b, kInvalidOperation);
    } else {
      note(kInvalidOperation, kInvalidOperation);
    }
  }
  for (unsigned b : {kFloatOperation, kDivisionByZero, kOverflow, kUnderflow, kSubnormal, kInexact, kRounded,
                     kClamped}) {
    if (trapped & b) note(b, static_cast<DecimalCondition>(b));
  }
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += "<class 'decimal." + conditionName(names[i]) + "'>";
  }
  text += "]";
  throw DecimalError(first, text);
}

// ---------------------------------------------------------------------------
// Context

DecimalContext& decimalContext() {
  thread_local DecimalContext ctx;
  return ctx;
}

LocalDecimalContext::LocalDecimalContext(const DecimalContext& ctx) : saved_(decimalContext()) {
  decimalContext() = ctx;
}

LocalDecimalContext::~LocalDecimalContext() { decimalContext() = saved_; }

DecimalContext serviceDecimalContext() {
  DecimalContext c;
  c.prec = 10;
  return c;
}

void setServiceDecimalContext() { decimalContext() = serviceDecimalContext(); }

// ---------------------------------------------------------------------------
// Rounding to the context

Decimal DecimalOps::fixNan(const Decimal& nan, const DecimalContext& ctx) {
  Decimal r = nan;
  r.kind_ = Kind::kQNaN;
  const int64_t keep = ctx.prec - (ctx.clamp ? 1 : 0);
  if (!coeffZero(r) && digits(r) > keep) {
    // Python keeps the low digits of a payload that is too long.
    BigInt p = keep > 0 ? BigInt(coeff(r) % pow10Big(keep)) : BigInt(0);
    bool neg = r.neg_;
    r = make(neg, std::move(p), 0);
    r.kind_ = Kind::kQNaN;
  }
  return r;
}

std::optional<Decimal> DecimalOps::checkNans(const Decimal& a, const Decimal* b, const DecimalContext& ctx,
                                             unsigned& st) {
  if (a.kind_ == Kind::kSNaN) {
    st |= kInvalidOperation;
    return fixNan(a, ctx);
  }
  if (b && b->kind_ == Kind::kSNaN) {
    st |= kInvalidOperation;
    return fixNan(*b, ctx);
  }
  if (a.kind_ == Kind::kQNaN) return fixNan(a, ctx);
  if (b && b->kind_ == Kind::kQNaN) return fixNan(*b, ctx);
  return std::nullopt;
}

void DecimalOps::fixSlow(Decimal& d, const DecimalContext& ctx, unsigned& st) {
  if (d.kind_ != Kind::kFinite) return;
  const int64_t eTiny = etiny(ctx), eTop = etop(ctx);
  if (coeffZero(d)) {
    int64_t expMax = ctx.clamp ? eTop : ctx.emax;
    int64_t e = std::min(std::max(d.exp_, eTiny), expMax);
    if (e != d.exp_) {
      st |= kClamped;
      d.exp_ = e;
    }
    return;
  }
  const int64_t nd = digits(d);
  // Fast exit: fits the precision and the exponent range.
  if (nd <= ctx.prec && d.exp_ >= eTiny && nd + d.exp_ - 1 <= ctx.emax && (!ctx.clamp || d.exp_ <= eTop)) {
    if (nd + d.exp_ - 1 < ctx.emin) st |= kSubnormal;
    return;
  }
  int64_t expMin = nd + d.exp_ - ctx.prec;
  auto overflow = [&]() {
    st |= kOverflow | kInexact | kRounded;
    bool toInf = true;
    switch (ctx.rounding) {
      case Rounding::HalfUp:
      case Rounding::HalfEven:
      case Rounding::HalfDown:
      case Rounding::Up: toInf = true; break;
      case Rounding::Ceiling: toInf = !d.neg_; break;
      case Rounding::Floor: toInf = d.neg_; break;
      case Rounding::Down:
      case Rounding::ZeroFiveUp: toInf = false; break;
    }
    if (toInf) {
      d = special(Kind::kInf, d.neg_);
    } else {
      d = make(d.neg_, pow10Big(ctx.prec) - 1, eTop);
    }
  };
  if (expMin > eTop) {
    overflow();
    return;
  }
  const bool subnormal = expMin < eTiny;
  if (subnormal) expMin = eTiny;
  if (d.exp_ < expMin) {
    // Drops the digits below expMin from the coefficient c (64-bit or wide),
    // rounding; a carry into one digit too many moves the exponent up.
    const int64_t drop = expMin - d.exp_;
    bool inexact = false;
    auto carryOut = [&](auto& c) {
      if (inexact && digitCount(c) > ctx.prec) {
        c /= 10;
        ++expMin;
      }
      return expMin <= eTop;
    };
    if (small(d)) {
      bool carry = false;
      uint64_t c = dropDigits64(d.lo_, drop, ctx.rounding, d.neg_, inexact, carry);
      if (!carryOut(c)) return overflow();
      d.lo_ = c;
      d.exp_ = expMin;
    } else {
      BigInt c = dropDigits(coeff(d), drop, ctx.rounding, d.neg_, inexact);
      if (!carryOut(c)) return overflow();
      d = make(d.neg_, std::move(c), expMin);
    }
    if (inexact && subnormal) st |= kUnderflow;
    if (subnormal) st |= kSubnormal;
    if (inexact) st |= kInexact;
    st |= kRounded;
    if (coeffZero(d)) st |= kClamped;
    return;
  }
  if (subnormal) st |= kSubnormal;
  if (ctx.clamp && d.exp_ > eTop) {
    st |= kClamped;
    BigInt c = coeff(d) * pow10Big(d.exp_ - eTop);
    d = make(d.neg_, std::move(c), eTop);
  }
}

Decimal DecimalOps::rescale(const Decimal& d, int64_t e, Rounding r) {
  if (d.kind_ != Kind::kFinite) return d;
  if (coeffZero(d)) return make64(d.neg_, 0, e);
  if (d.exp_ >= e) {
    int64_t shift = d.exp_ - e;
    if (small(d) && shift < 20) {
      unsigned __int128 c = static_cast<unsigned __int128>(d.lo_) * kPow10[shift];
      if (c <= std::numeric_limits<uint64_t>::max()) return make64(d.neg_, static_cast<uint64_t>(c), e);
    }
    return make(d.neg_, coeff(d) * pow10Big(shift), e);
  }
  int64_t drop = e - d.exp_;
  bool inexact = false;
  if (small(d)) {
    bool carry;
    return make64(d.neg_, dropDigits64(d.lo_, drop, r, d.neg_, inexact, carry), e);
  }
  return make(d.neg_, dropDigits(coeff(d), drop, r, d.neg_, inexact), e);
}

Decimal DecimalOps::roundDigits(const Decimal& d, int64_t places, Rounding r) {
  if (d.kind_ != Kind::kFinite || coeffZero(d)) return d;
  Decimal out = rescale(d, digits(d) + d.exp_ - places, r);
  if (digits(out) > places) out = rescale(out, out.exp_ + 1, r);
  return out;
}

namespace {

// A finite result whose coefficient is held in 128 bits, rounded to the context.
Decimal fixWide(bool neg, unsigned __int128 c, int64_t e, const DecimalContext& ctx, unsigned& st) {
  using Ops = DecimalOps;
  if (c <= std::numeric_limits<uint64_t>::max()) {
    Decimal r = Ops::make64(neg, static_cast<uint64_t>(c), e);
    Ops::fix(r, ctx, st);
    return r;
  }
  // More digits than 64 bits hold: when the precision is at most 19 digits and
  // the rounded exponent lies well inside the limits, round in 128 bits.
  if (ctx.prec >= 1 && ctx.prec <= 19) {
    int nd = 20;
    while (nd < 39 && c >= kPow10w.v[nd]) ++nd;
    int64_t expMin = nd + e - ctx.prec;
    if (expMin >= Ops::etiny(ctx) && expMin < Ops::etop(ctx)) {
      const unsigned __int128 p = kPow10w.v[nd - ctx.prec];
      unsigned __int128 q = c / p;
      const unsigned __int128 rem = c - q * p;
      const bool inexact = rem != 0;
      const unsigned __int128 twice = rem * 2;
      const int half = twice < p ? -1 : (twice == p ? 0 : 1);
      if (roundsAway(ctx.rounding, neg, static_cast<unsigned>(q % 10), half, inexact)) ++q;
      if (inexact && q >= kPow10[ctx.prec]) {
        q /= 10;
        ++expMin;
      }
      st |= kRounded | (inexact ? kInexact : 0u);
      return Ops::make64(neg, static_cast<uint64_t>(q), expMin);
    }
  }
  Decimal r = make128(neg, c, e);
  Ops::fix(r, ctx, st);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void Decimal::BigRef::retain(const Big* p) noexcept { p->refs.fetch_add(1, std::memory_order_relaxed); }

void Decimal::BigRef::release(const Big* p) noexcept {
  if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
}


Decimal Decimal::nan() { return DecimalOps::special(kQNaN, false); }
Decimal Decimal::infinity(bool negative) { return DecimalOps::special(kInf, negative); }

namespace {

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Accumulates decimal digits into a coefficient without heap use while it fits 64 bits.
// Past 19 digits they are kept as text and read as one wide number at the end.
struct DigitSink {
  uint64_t lo = 0;
  int n = 0;  // digits held in lo
  std::string wideDigits;
  bool wide = false;
  void push(char ch) {
    if (!wide) {
      if (n < 19) {
        lo = lo * 10 + static_cast<unsigned>(ch - '0');
        if (lo) ++n;
        return;
      }
      wide = true;
      wideDigits = std::to_string(lo);
    }
    wideDigits.push_back(ch);
  }
  Decimal make(bool neg, int64_t e) {
    if (!wide) return DecimalOps::make64(neg, lo, e);
    return DecimalOps::make(neg, readWide(wideDigits), e);
  }
};

// "[-+]digits[.digits]" with at most 19 digits, the form nearly every input
// has: read in one pass, without the general parser's trimming and copies.
bool parsePlain(std::string_view s, Decimal& out) {
  const size_t n = s.size();
  if (n == 0 || n > 21) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  uint64_t c = 0;
  int digits = 0;
  int64_t frac = 0;
  bool dot = false;
  for (; i < n; ++i) {
    const char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      c = c * 10 + static_cast<uint64_t>(ch - '0');
      ++digits;
      frac += dot ? 1 : 0;
    } else if (ch == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 19) return false;
  out = DecimalOps::make64(neg, c, -frac);
  return true;
}

// Parses Python's decimal syntax; underscores are dropped as Python drops them.
std::optional<Decimal> parse(std::string_view s, bool& exponentOutOfRange) {
  exponentOutOfRange = false;
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  std::string cleaned;
  if (s.find('_') != std::string_view::npos) {
    for (char c : s)
      if (c != '_') cleaned.push_back(c);
    s = cleaned;
  }
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  if (ieq(s, "inf") || ieq(s, "infinity")) return Decimal::infinity(neg);
  auto nanPayload = [&](std::string_view rest, DecimalOps::Kind kind) -> std::optional<Decimal> {
    DigitSink sink;
    for (char c : rest) {
      if (c < '0' || c > '9') return std::nullopt;
      sink.push(c);
    }
    Decimal d = sink.make(neg, 0);
    return DecimalOps::special(kind, neg, DecimalOps::coeff(d));
  };
  if (s.size() >= 3 && ieq(s.substr(0, 3), "nan")) return nanPayload(s.substr(3), DecimalOps::Kind::kQNaN);
  if (s.size() >= 4 && ieq(s.substr(0, 4), "snan")) return nanPayload(s.substr(4), DecimalOps::Kind::kSNaN);
  DigitSink sink;
  size_t i = 0;
  bool any = false;
  int64_t fracDigits = 0;
  int64_t significant = 0;  // coefficient digits from the first non-zero one
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (significant || s[i] != '0') ++significant;
    sink.push(s[i++]);
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (significant || s[i] != '0') ++significant;
      sink.push(s[i++]);
      ++fracDigits;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  int64_t e = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) return std::nullopt;
    bool big = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Beyond 4E+18 is far past any limit: stop adding digits, keep reading
      // them for the syntax check.
      if (e > 400000000000000000ll) big = true;
      if (!big) e = e * 10 + (s[i] - '0');
      ++i;
    }
    if (i != s.size()) return std::nullopt;
    if (big) {
      exponentOutOfRange = true;
      return std::nullopt;
    }
    if (eneg) e = -e;
  }
  if (i != s.size()) return std::nullopt;
  // The limits of the widest context, as Python's Decimal(text) applies them
  // to the value rather than to the exponent as written: the adjusted exponent
  // at most Emax, and no digit below Etiny. A value outside them is not
  // representable exactly, and its text could not be read back.
  constexpr int64_t kEmax = 999999999999999999ll;
  constexpr int64_t kEtiny = -kEmax - (kEmax - 1);
  const int64_t exponent = e - fracDigits;
  const int64_t adjusted = significant ? exponent + significant - 1 : exponent;
  if (adjusted > kEmax || exponent < kEtiny) {
    exponentOutOfRange = true;
    return std::nullopt;
  }
  return sink.make(neg, exponent);
}

}  // namespace

std::optional<Decimal> Decimal::tryFromString(std::string_view text) {
  Decimal plain;
  if (parsePlain(text, plain)) return plain;
  bool range;
  return parse(text, range);
}

Decimal Decimal::fromString(std::string_view text) {
  Decimal plain;
  if (parsePlain(text, plain)) return plain;
  bool range;
  if (auto d = parse(text, range)) return *d;
  DecimalOps::signal(decimalContext(), range ? kInvalidOperation : kConversionSyntax);
  return nan();
}

Decimal Decimal::fromParts(bool negative, std::string_view digits, int64_t exponent) {
  DigitSink sink;
  for (char c : digits) {
    if (c < '0' || c > '9') throw std::invalid_argument("Decimal::fromParts: not a digit");
    sink.push(c);
  }
  return sink.make(negative, exponent);
}

std::optional<uint64_t> Decimal::coefficient64() const {
  if (kind_ != kFinite || big_) return std::nullopt;
  return lo_;
}

Decimal Decimal::fromDouble(double v) {
  decimalContext().flags |= kFloatOperation;  // as Python flags Decimal(float)
  if (std::isnan(v)) return DecimalOps::special(kQNaN, std::signbit(v));
  if (std::isinf(v)) return infinity(v < 0);
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  if (a == 0) return DecimalOps::make64(neg, 0, 0);
  int e2;
  double m = std::frexp(a, &e2);  // a = m * 2^e2, 0.5 <= m < 1
  uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
  e2 -= 53;
  while (mant % 2 == 0 && e2 < 0) {
    mant /= 2;
    ++e2;
  }
  if (e2 >= 0) return DecimalOps::make(neg, BigInt(mant) << e2, 0);
  // mant / 2^k = mant * 5^k / 10^k
  BigInt c = BigInt(mant) * boost::multiprecision::pow(BigInt(5), static_cast<unsigned>(-e2));
  return DecimalOps::make(neg, std::move(c), e2);
}

namespace {

Decimal reprOf(double v);

// The last two conversions of this thread: callers such as price rounding
// convert the same increment again and again between different prices.
struct ReprCache {
  uint64_t bits[2] = {~0ull, ~0ull};
  Decimal value[2];
  int older = 0;
};

}  // namespace

Decimal Decimal::fromDoubleRepr(double v) {
  thread_local ReprCache cache;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 2; ++i) {
    if (cache.bits[i] == bits) {
      cache.older = 1 - i;
      return cache.value[i];
    }
  }
  const int slot = cache.older;
  Decimal d = reprOf(v);
  cache.bits[slot] = bits;
  cache.value[slot] = d;
  cache.older = 1 - slot;
  return d;
}

namespace {

// Prices have few decimals: v is the double nearest to m / 10^k for a small
// k, and then m / 10^k is its shortest text, provided the decimal grid 10^-k
// is coarser than the double's own spacing (no other k-place decimal reads
// back as v). One test at the largest usable k serves every smaller one: a
// k-place decimal is also a K-place one, and its trailing zeros give the
// shortest form. A miss only sends v to the general conversion.
std::optional<Decimal> reprOfFewPlaces(double v) {
  static constexpr double kP10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static constexpr double kInvP10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 1e15)) return std::nullopt;
  uint64_t abits;
  std::memcpy(&abits, &a, sizeof abits);
  ++abits;
  double next;
  std::memcpy(&next, &abits, sizeof next);
  const double ulp = next - a;
  // 2^50: below it a * 10^k lies far closer than 1/2 to the integer sought.
  // Both limits only tighten as k grows: search down from the most places.
  int k = 9;
  while (k >= 0 && !(kInvP10[k] > ulp && a * kP10[k] < 1125899906842624.0)) --k;
  if (k < 0) return std::nullopt;
  // a * 10^k carries a tiny rounding error: the integer sought is the nearest one.
  const double t = a * kP10[k];
  const uint64_t lo = static_cast<uint64_t>(t);
  uint64_t c = t - static_cast<double>(lo) < 0.5 ? lo : lo + 1;
  if (static_cast<double>(c) / kP10[k] != a) return std::nullopt;
  // At most nine trailing zeros: strip them eight, four, two and one at a time.
  if (k >= 8 && c % 100000000 == 0) {
    c /= 100000000;
    k -= 8;
  }
  if (k >= 4 && c % 10000 == 0) {
    c /= 10000;
    k -= 4;
  }
  if (k >= 2 && c % 100 == 0) {
    c /= 100;
    k -= 2;
  }
  if (k >= 1 && c % 10 == 0) {
    c /= 10;
    k -= 1;
  }
  // Integral values are written with ".0", which the Decimal keeps.
  if (k == 0) return DecimalOps::make64(std::signbit(v), c * 10, -1);
  return DecimalOps::make64(std::signbit(v), c, -k);
}

Decimal reprOf(double v) {
  if (auto d = reprOfFewPlaces(v)) return *d;
  if (std::isnan(v)) return DecimalOps::special(DecimalOps::Kind::kQNaN, std::signbit(v));
  if (std::isinf(v)) return Decimal::infinity(v < 0);
  bool neg = std::signbit(v);
  if (v == 0) return DecimalOps::make64(neg, 0, -1);  // "0.0"
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  // d.ddddde[+-]XX: the shortest digits and the exponent of the first one.
  uint64_t c = 0;
  int nd = 0;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p == '.') continue;
    c = c * 10 + static_cast<uint64_t>(*p - '0');
    ++nd;
  }
  int e10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e10);
  int decpt = e10 + 1;
  if (decpt > -4 && decpt <= 16) {
    if (nd <= decpt) {  // integral: written with ".0"
      return DecimalOps::make64(neg, c * kPow10[decpt - nd] * 10, -1);
    }
    return DecimalOps::make64(neg, c, decpt - nd);
  }
  return DecimalOps::make64(neg, c, decpt - nd);
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries

int64_t Decimal::adjusted() const { return kind_ == kFinite ? exp_ + DecimalOps::digits(*this) - 1 : 0; }

bool Decimal::isInteger() const {
  if (kind_ != kFinite) return false;
  if (exp_ >= 0 || DecimalOps::coeffZero(*this)) return true;
  if (-exp_ > DecimalOps::digits(*this)) return false;
  if (DecimalOps::small(*this)) return -exp_ < 20 && lo_ % kPow10[-exp_] == 0;
  return DecimalOps::coeff(*this) % pow10Big(-exp_) == 0;
}

int64_t Decimal::coefficientLength() const {
  if (isNaN() && DecimalOps::coeffZero(*this)) return 0;
  return DecimalOps::digits(*this);
}

std::string Decimal::coefficientDigits() const {
  if (kind_ == kInf) return "0";
  if (DecimalOps::small(*this)) {
    if (isNaN() && lo_ == 0) return "";
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, lo_);
    return std::string(buf, r.ptr);
  }
  return wideText(big_->v);
}

std::optional<int64_t> Decimal::toInt64() const {
  if (kind_ != kFinite) return std::nullopt;
  if (!big_ && exp_ <= 0 && exp_ > -20) {
    // A 64-bit coefficient with a fraction of under 20 digits: cut it off.
    const uint64_t whole = lo_ / kPow10[-exp_];
    if (whole <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return neg_ ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    if (neg_ && whole == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
      return std::numeric_limits<int64_t>::min();
    return std::nullopt;
  }
  Decimal t = DecimalOps::rescale(*this, std::max<int64_t>(exp_, 0), Rounding::Down);
  if (t.exp_ > 0) {
    if (DecimalOps::coeffZero(t)) return 0;
    if (t.exp_ > 19) return std::nullopt;
    t = DecimalOps::rescale(t, 0, Rounding::Down);
  }
  BigInt c = DecimalOps::coeff(t);
  if (neg_) c = -c;
  if (c > std::numeric_limits<int64_t>::max() || c < std::numeric_limits<int64_t>::min()) return std::nullopt;
  return static_cast<int64_t>(c);
}

double Decimal::toDouble() const {
  if (kind_ == kInf) return neg_ ? -HUGE_VAL : HUGE_VAL;
  if (isNaN()) return neg_ ? -std::nan("") : std::nan("");
  if (DecimalOps::coeffZero(*this) || adjusted() < -400) return neg_ ? -0.0 : 0.0;
  if (adjusted() > 400) return neg_ ? -HUGE_VAL : HUGE_VAL;
  // strtod rounds the exact decimal text correctly.
  const std::string text = coefficientDigits() + "e" + std::to_string(exp_);
  double v = std::strtod(text.c_str(), nullptr);
  return neg_ ? -v : v;
}

// ---------------------------------------------------------------------------
// Comparison

int DecimalOps::compareFinite(const Decimal& a, const Decimal& b) {
  bool az = coeffZero(a), bz = coeffZero(b);
  if (az && bz) return 0;
  if (az) return b.neg_ ? 1 : -1;
  if (bz) return a.neg_ ? -1 : 1;
  if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
  int mag;
  int64_t adjA = a.exp_ + digits(a), adjB = b.exp_ + digits(b);
  if (adjA != adjB) {
    mag = adjA < adjB ? -1 : 1;
  } else if (small(a) && small(b) && std::llabs(a.exp_ - b.exp_) < 20) {
    // Same adjusted exponent: the shift is below the digit count, so 128 bits hold it.
    unsigned __int128 ca = a.lo_, cb = b.lo_;
    if (a.exp_ > b.exp_) ca *= kPow10[a.exp_ - b.exp_];
    if (b.exp_ > a.exp_) cb *= kPow10[b.exp_ - a.exp_];
    mag = ca < cb ? -1 : (ca == cb ? 0 : 1);
  } else {
    // Same adjusted exponent: align; the shift is at most the digit count.
    BigInt ca = coeff(a), cb = coeff(b);
    if (a.exp_ > b.exp_) ca *= pow10Big(a.exp_ - b.exp_);
    if (b.exp_ > a.exp_) cb *= pow10Big(b.exp_ - a.exp_);
    mag = ca < cb ? -1 : (ca == cb ? 0 : 1);
  }
  return a.neg_ ? -mag : mag;
}

int DecimalOps::compareNum(const Decimal& a, const Decimal& b) {
  if (a.kind_ == Kind::kInf || b.kind_ == Kind::kInf) {
    int va = a.kind_ == Kind::kInf ? (a.neg_ ? -1 : 1) : 0;
    int vb = b.kind_ == Kind::kInf ? (b.neg_ ? -1 : 1) : 0;
    if (va == vb) return 0;
    if (va != 0 && vb != 0) return va < vb ? -1 : 1;
    if (va != 0) return va;
    return -vb;
  }
  return compareFinite(a, b);
}

bool operator==(const Decimal& a, const Decimal& b) {
  if (a.isNaN() || b.isNaN()) {
    if (a.isSNaN() || b.isSNaN()) DecimalOps::signal(decimalContext(), kInvalidOperation);
    return false;
  }
  return DecimalOps::compareNum(a, b) == 0;
}

std::partial_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (a.isNaN() || b.isNaN()) {
    DecimalOps::signal(decimalContext(), kInvalidOperation);
    return std::partial_ordering::unordered;
  }
  int c = DecimalOps::compareNum(a, b);
  return c < 0 ? std::partial_ordering::less
               : (c == 0 ? std::partial_ordering::equivalent : std::partial_ordering::greater);
}

int Decimal::compareTotal(const Decimal& o) const {
  // Total order: -NaN < -sNaN < -Inf < negatives < -0 < 0 < positives < Inf < sNaN < NaN;
  // equal values order by exponent (smaller first for positives).
  auto rank = [](const Decimal& d) {
    switch (d.kind_) {
      case kQNaN: return 3;
      case kSNaN: return 2;
      case kInf: return 1;
      default: return 0;
    }
  };
  if (neg_ != o.neg_) return neg_ ? -1 : 1;
  int sign = neg_ ? -1 : 1;
  int ra = rank(*this), rb = rank(o);
  if (ra != rb) return ra < rb ? -sign : sign;
  if (ra >= 2) {  // NaNs by payload
    BigInt pa = DecimalOps::coeff(*this), pb = DecimalOps::coeff(o);
    int c = pa < pb ? -1 : (pa == pb ? 0 : 1);
    return c * sign;
  }
  if (ra == 1) return 0;
  Decimal a = *this, b = o;
  a.neg_ = b.neg_ = false;
  int c = DecimalOps::compareFinite(a, b);
  if (c != 0) return c * sign;
  if (exp_ == o.exp_) return 0;
  return (exp_ < o.exp_ ? -1 : 1) * sign;
}

size_t Decimal::hash() const {
  // Python's numeric hash, so that a Decimal hashes like the equal int or float.
  constexpr uint64_t kMod = (1ull << 61) - 1;
  constexpr uint64_t kInv10 = 2075258708292324556ull;
  if (kind_ == kInf) return static_cast<size_t>(neg_ ? -314159 : 314159);
  if (isNaN()) return 0;
  auto mulmod = [](uint64_t x, uint64_t y) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * y) % kMod);
  };
  uint64_t c = DecimalOps::small(*this) ? lo_ % kMod : static_cast<uint64_t>(big_->v % kMod);
  uint64_t base = exp_ >= 0 ? 10 : kInv10;
  uint64_t n = static_cast<uint64_t>(exp_ >= 0 ? exp_ : -exp_);
  uint64_t pw = 1;
  while (n) {
    if (n & 1) pw = mulmod(pw, base);
    base = mulmod(base, base);
    n >>= 1;
  }
  int64_t h = static_cast<int64_t>(mulmod(c, pw));
  if (neg_) h = -h;
  if (h == -1) h = -2;
  return static_cast<size_t>(h);
}

// ---------------------------------------------------------------------------
// Arithmetic

Decimal DecimalOps::add(const Decimal& a, const Decimal& bIn, bool negateB, const DecimalContext& ctx,
                        unsigned& st) {
  // Two 64-bit finite operands, the common case, without copying either.
  if (a.kind_ == Kind::kFinite && bIn.kind_ == Kind::kFinite && !a.big_ && !bIn.big_) {
    const bool bneg = bIn.neg_ != negateB;
    if (a.lo_ != 0 && bIn.lo_ != 0) {
      const int64_t e = std::min(a.exp_, bIn.exp_);
      const int64_t da = a.exp_ - e, db = bIn.exp_ - e;
      if (da < 19 && db < 19) {
        const unsigned __int128 ca = static_cast<unsigned __int128>(a.lo_) * kPow10[da];
        const unsigned __int128 cb = static_cast<unsigned __int128>(bIn.lo_) * kPow10[db];
        constexpr unsigned __int128 lim = static_cast<unsigned __int128>(1) << 63;
        if (ca < lim && cb < lim) {
          const uint64_t x = static_cast<uint64_t>(ca), y = static_cast<uint64_t>(cb);
          if (a.neg_ == bneg) return fixed64(bneg, x + y, e, ctx, st);
          if (x == y) return fixed64(ctx.rounding == Rounding::Floor, 0, e, ctx, st);
          return x > y ? fixed64(a.neg_, x - y, e, ctx, st) : fixed64(bneg, y - x, e, ctx, st);
        }
      }
    } else if (a.lo_ == 0 && bIn.lo_ != 0 && a.exp_ >= bIn.exp_) {
      // Zero plus x at x's exponent or above: x itself, rounded.
      return fixed64(bneg, bIn.lo_, bIn.exp_, ctx, st);
    } else if (bIn.lo_ == 0 && a.lo_ != 0 && bIn.exp_ >= a.exp_) {
      return fixed64(a.neg_, a.lo_, a.exp_, ctx, st);
    }
  }
  Decimal b = bIn;
  if (negateB && !isNan(b)) b.neg_ = !b.neg_;
  if (isSpecial(a) || isSpecial(b)) {
    if (auto n = checkNans(a, &b, ctx, st)) return *n;
    if (a.kind_ == Kind::kInf) {
      if (b.kind_ == Kind::kInf && a.neg_ != b.neg_) {
        st |= kInvalidOperation;
        return Decimal::nan();
      }
      return a;
    }
    return b;
  }
  const bool floorZero = ctx.rounding == Rounding::Floor;
  int64_t e = std::min(a.exp_, b.exp_);
  bool az = coeffZero(a), bz = coeffZero(b);
  if (az && bz) {
    bool neg = floorZero ? (a.neg_ || b.neg_) : (a.neg_ && b.neg_);
    return fixed64(neg, 0, e, ctx, st);
  }
  if (az || bz) {
    const Decimal& x = az ? b : a;
    e = std::max(e, x.exp_ - ctx.prec - 1);
    return fixed(rescale(x, e, ctx.rounding), ctx, st);
  }
  // General path. When the exponents are far apart the smaller operand only
  // matters as a sticky digit below the precision.
  const Decimal* hi = &a;
  const Decimal* lo = &b;
  if (a.exp_ < b.exp_) std::swap(hi, lo);
  BigInt chi = coeff(*hi), clo = coeff(*lo);
  int64_t elo = lo->exp_;
  int64_t hiLen = digitCount(chi);
  int64_t limit = hi->exp_ + std::min<int64_t>(-1, hiLen - ctx.prec - 2);
  if (digitCount(clo) + elo - 1 < limit) {
    clo = 1;
    elo = limit;
  }
  chi *= pow10Big(hi->exp_ - elo);
  bool hneg = hi->neg_, lneg = lo->neg_;
  BigInt sum;
  bool neg;
  if (hneg == lneg) {
    sum = chi + clo;
    neg = hneg;
  } else if (chi == clo) {
    return fixed64(floorZero, 0, e, ctx, st);
  } else if (chi > clo) {
    sum = chi - clo;
    neg = hneg;
  } else {
    sum = clo - chi;
    neg = lneg;
  }
  return fixed(make(neg, std::move(sum), elo), ctx, st);
}

Decimal DecimalOps::multiply(const Decimal& a, const Decimal& b, const DecimalContext& ctx, unsigned& st) {
  bool neg = a.neg_ != b.neg_;
  if (isSpecial(a) || isSpecial(b)) {
    if (auto n = checkNans(a, &b, ctx, st)) return *n;
    if (a.kind_ == Kind::kInf) {
      if (coeffZero(b) && b.kind_ == Kind::kFinite) {
        st |= kInvalidOperation;
        return Decimal::nan();
      }
      return special(Kind::kInf, neg);
    }
    if (coeffZero(a) && a.kind_ == Kind::kFinite) {
      st |= kInvalidOperation;
      return Decimal::nan();
    }
    return special(Kind::kInf, neg);
  }
  Decimal r;
  if (small(a) && small(b)) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a.lo_) * b.lo_;
    return fixWide(neg, p, a.exp_ + b.exp_, ctx, st);
  } else {
    r = make(neg, coeff(a) * coeff(b), a.exp_ + b.exp_);
  }
  fix(r, ctx, st);
  return r;
}

namespace {

// q, rem = a / b, in 64 bits when both fit.
void divide128(unsigned __int128 a, unsigned __int128 b, unsigned __int128& q, unsigned __int128& rem) {
  if ((a >> 64) == 0 && (b >> 64) == 0) {
    q = static_cast<uint64_t>(a) / static_cast<uint64_t>(b);
    rem = static_cast<uint64_t>(a) % static_cast<uint64_t>(b);
  } else {
    q = a / b;
    rem = a % b;
  }
}

// The last digit of a quotient cut to the working digits: an inexact one is
// made sticky (a 0 or 5 becomes 1 or 6, so that rounding sees the rest), an
// exact one loses trailing zeros down to the ideal exponent.
template <class Q>
void settleQuotient(Q& q, bool inexact, int64_t& e, int64_t idealExp) {
  if (inexact) {
    if (q % 5 == 0) q += 1;
    return;
  }
  while (e < idealExp && q % 10 == 0) {
    q /= 10;
    ++e;
  }
}

}  // namespace

Decimal DecimalOps::divide(const Decimal& a, const Decimal& b, const DecimalContext& ctx, unsigned& st) {
  bool neg = a.neg_ != b.neg_;
  if (isSpecial(a) || isSpecial(b)) {
    if (auto n = checkNans(a, &b, ctx, st)) return *n;
    if (a.kind_ == Kind::kInf && b.kind_ == Kind::kInf) {
      st |= kInvalidOperation;
      return Decimal::nan();
    }
    if (a.kind_ == Kind::kInf) return special(Kind::kInf, neg);
    st |= kClamped;
    return make64(neg, 0, etiny(ctx));
  }
  if (coeffZero(b)) {
    if (coeffZero(a)) {
      st |= kDivisionUndefined;
      return Decimal::nan();
    }
    st |= kDivisionByZero;
    return special(Kind::kInf, neg);
  }
  Decimal r;
  if (coeffZero(a)) {
    r = make64(neg, 0, a.exp_ - b.exp_);
  } else {
    const int64_t idealExp = a.exp_ - b.exp_;
    // Exact small quotient first: the common case of prices and halves.
    if (small(a) && small(b) && a.lo_ % b.lo_ == 0) {
      uint64_t q = a.lo_ / b.lo_;
      r = make64(neg, q, idealExp);
      if (digitCount(q) <= ctx.prec) {
        fix(r, ctx, st);
        return r;
      }
    }
    int64_t shift = digits(b) - digits(a) + ctx.prec + 1;
    int64_t e = idealExp - shift;
    if (small(a) && small(b) && ((shift >= 0 && digits(a) + shift <= 38) || (shift < 0 && digits(b) - shift <= 38))) {
      unsigned __int128 ca = a.lo_, cb = b.lo_;
      if (shift >= 0) ca *= kPow10w.v[shift];
      else cb *= kPow10w.v[-shift];
      unsigned __int128 q, rem;
      divide128(ca, cb, q, rem);
      if ((q >> 64) == 0) {
        uint64_t q64 = static_cast<uint64_t>(q);
        if (rem != 0 && ctx.prec >= 1 && ctx.prec <= 18) {
          // An inexact quotient of prec + 1 or prec + 2 digits: made sticky
          // and rounded to the precision here, when the rounded exponent
          // stays inside the limits (no other condition can arise).
          if (q64 % 5 == 0) q64 += 1;
          const int nd = digitCount(q64);
          int64_t expMin = e + nd - ctx.prec;
          if (nd > ctx.prec && expMin >= etiny(ctx) && expMin < etop(ctx)) {
            bool inexact = false, carry = false;
            uint64_t c = dropDigits64(q64, nd - ctx.prec, ctx.rounding, neg, inexact, carry);
            if (c >= kPow10[ctx.prec]) {
              c /= 10;
              ++expMin;
            }
            st |= kInexact | kRounded;
            return make64(neg, c, expMin);
          }
          q64 = static_cast<uint64_t>(q);
        }
        settleQuotient(q64, rem != 0, e, idealExp);
        r = make64(neg, q64, e);
        fix(r, ctx, st);
        return r;
      }
      settleQuotient(q, rem != 0, e, idealExp);
      return fixWide(neg, q, e, ctx, st);
    }
    BigInt q, rem;
    if (shift >= 0) {
      boost::multiprecision::divide_qr(BigInt(coeff(a) * pow10Big(shift)), coeff(b), q, rem);
    } else {
      boost::multiprecision::divide_qr(coeff(a), BigInt(coeff(b) * pow10Big(-shift)), q, rem);
    }
    settleQuotient(q, rem != 0, e, idealExp);
    r = make(neg, std::move(q), e);
  }
  fix(r, ctx, st);
  return r;
}

namespace {

// Integer quotient and remainder of two finite numbers (Python's _divide), or
// nullopt when the quotient needs more than the precision.
struct QuotRem {
  Decimal q, r;
};

std::optional<QuotRem> divmodFinite(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
  bool qneg = a.isSigned() != b.isSigned();
  int64_t ideal = std::min(a.exponent(), b.exponent());
  if (b.isInfinite()) return QuotRem{DecimalOps::make64(qneg, 0, 0), a};
  if (a.isZero() || a.adjusted() - b.adjusted() <= -2) {
    return QuotRem{DecimalOps::make64(qneg, 0, 0), DecimalOps::rescale(a, ideal, ctx.rounding)};
  }
  if (a.adjusted() - b.adjusted() > ctx.prec) return std::nullopt;
  BigInt ca = DecimalOps::coeff(a), cb = DecimalOps::coeff(b);
  if (a.exponent() > b.exponent()) ca *= pow10Big(a.exponent() - b.exponent());
  if (b.exponent() > a.exponent()) cb *= pow10Big(b.exponent() - a.exponent());
  BigInt q, r;
  boost::multiprecision::divide_qr(ca, cb, q, r);
  if (q >= pow10Big(ctx.prec)) return std::nullopt;
  return QuotRem{DecimalOps::make(qneg, std::move(q), 0), DecimalOps::make(a.isSigned(), std::move(r), ideal)};
}

// Turns the remainder of q = a / b into the one nearer zero, ties going to
// the even quotient (remainder_near); `neg` is the remainder's sign.
template <class T>
void toNearer(T& q, T& rem, const T& b, bool& neg) {
  if (2 * rem + (q & 1) > b) {
    rem = b - rem;
    neg = !neg;
    ++q;
  }
}

// The remainder (% or remainder_near) where an operand is a NaN, the
// dividend infinite or the divisor zero; none for the other cases.
std::optional<Decimal> remainderOfSpecials(const Decimal& a, const Decimal& b, const DecimalContext& ctx,
                                           unsigned& st) {
  if (a.isFinite() && b.isFinite() && !b.isZero()) return std::nullopt;
  if (auto n = DecimalOps::checkNans(a, &b, ctx, st)) return n;
  if (a.isInfinite()) {
    st |= kInvalidOperation;
    return Decimal::nan();
  }
  if (b.isZero()) {
    st |= a.isZero() ? kDivisionUndefined : kInvalidOperation;
    return Decimal::nan();
  }
  return std::nullopt;
}

// The quotient (or, with `remainder`, the remainder) of an integer division
// of two numbers of which neither is a NaN, an infinite dividend or a zero
// divisor; NaN with DivisionImpossible when the quotient needs more digits
// than the precision.
Decimal divmodPart(const Decimal& a, const Decimal& b, bool remainder, const DecimalContext& ctx, unsigned& st) {
  if (auto qr = divmodFinite(a, b, ctx)) {
    Decimal r = remainder ? std::move(qr->r) : std::move(qr->q);
    DecimalOps::fix(r, ctx, st);
    return r;
  }
  st |= kDivisionImpossible;
  return Decimal::nan();
}

}  // namespace

Decimal DecimalOps::withSign(const Decimal& x, bool neg, const DecimalContext& ctx, unsigned& st) {
  if (auto n = checkNans(x, nullptr, ctx, st)) return *n;
  Decimal r = x;
  r.neg_ = neg;
  fix(r, ctx, st);
  return r;
}

Decimal Decimal::operator-() const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    // Python: a zero result is positive unless rounding to floor.
    return DecimalOps::withSign(*this, isZero() && ctx.rounding != Rounding::Floor ? false : !neg_, ctx, st);
  });
}

Decimal Decimal::abs() const {
  return DecimalOps::signalled(
      [&](const DecimalContext& ctx, unsigned& st) { return DecimalOps::withSign(*this, false, ctx, st); });
}

Decimal Decimal::plus() const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    return DecimalOps::withSign(*this, isZero() && ctx.rounding != Rounding::Floor ? false : neg_, ctx, st);
  });
}

Decimal Decimal::add(const Decimal& o, DecimalContext& ctx) const {
  unsigned st = 0;
  Decimal r = DecimalOps::add(*this, o, false, ctx, st);
  DecimalOps::signal(ctx, st);
  return r;
}

Decimal Decimal::subtract(const Decimal& o, DecimalContext& ctx) const {
  unsigned st = 0;
  Decimal r = DecimalOps::add(*this, o, true, ctx, st);
  DecimalOps::signal(ctx, st);
  return r;
}

Decimal Decimal::multiply(const Decimal& o, DecimalContext& ctx) const {
  unsigned st = 0;
  Decimal r = DecimalOps::multiply(*this, o, ctx, st);
  DecimalOps::signal(ctx, st);
  return r;
}

Decimal Decimal::divide(const Decimal& o, DecimalContext& ctx) const {
  unsigned st = 0;
  Decimal r = DecimalOps::divide(*this, o, ctx, st);
  DecimalOps::signal(ctx, st);
  return r;
}

Decimal Decimal::generalSum(const Decimal& a, const Decimal& b, bool negateB) {
  return DecimalOps::signalled(
      [&](const DecimalContext& ctx, unsigned& st) { return DecimalOps::add(a, b, negateB, ctx, st); });
}
Decimal Decimal::generalProduct(const Decimal& a, const Decimal& b) {
  return DecimalOps::signalled(
      [&](const DecimalContext& ctx, unsigned& st) { return DecimalOps::multiply(a, b, ctx, st); });
}
Decimal Decimal::generalQuotient(const Decimal& a, const Decimal& b) {
  return DecimalOps::signalled(
      [&](const DecimalContext& ctx, unsigned& st) { return DecimalOps::divide(a, b, ctx, st); });
}

Decimal Decimal::divideInteger(const Decimal& o) const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    const bool neg = neg_ != o.neg_;
    if (auto n = DecimalOps::checkNans(*this, &o, ctx, st)) return *n;
    if (isInfinite()) {
      if (!o.isInfinite()) return infinity(neg);
      st |= kInvalidOperation;
      return nan();
    }
    if (o.isZero()) {
      if (!isZero()) {
        st |= kDivisionByZero;
        return infinity(neg);
      }
      st |= kDivisionUndefined;
      return nan();
    }
    return divmodPart(*this, o, false, ctx, st);
  });
}

Decimal Decimal::remainder(const Decimal& o) const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    if (auto special = remainderOfSpecials(*this, o, ctx, st)) return *special;
    return divmodPart(*this, o, true, ctx, st);
  });
}

Decimal Decimal::remainderNear(const Decimal& o) const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    Decimal r;
    if (auto special = remainderOfSpecials(*this, o, ctx, st)) return *special;
    if (o.isInfinite()) {
      return DecimalOps::fixed(*this, ctx, st);
    }
    const int64_t ideal = std::min(exp_, o.exp_);
    if (isZero()) {
      return DecimalOps::fixed(DecimalOps::make64(neg_, 0, ideal), ctx, st);
    }
    const int64_t expdiff = adjusted() - o.adjusted();
    if (expdiff >= ctx.prec + 1) {
      st |= kDivisionImpossible;
      return nan();
    }
    if (expdiff <= -2) {
      return DecimalOps::fixed(DecimalOps::rescale(*this, ideal, ctx.rounding), ctx, st);
    }
    // Aligned coefficients; the 64-bit path covers prices and ticks.
    bool rneg = neg_;
    if (DecimalOps::small(*this) && DecimalOps::small(o) && exp_ - ideal < 19 && o.exp_ - ideal < 19) {
      unsigned __int128 ca = static_cast<unsigned __int128>(lo_) * kPow10[exp_ - ideal];
      unsigned __int128 cb = static_cast<unsigned __int128>(o.lo_) * kPow10[o.exp_ - ideal];
      unsigned __int128 q, rem;
      divide128(ca, cb, q, rem);
      toNearer(q, rem, cb, rneg);
      if (ctx.prec < 39 && q >= kPow10w.v[ctx.prec]) {
        st |= kDivisionImpossible;
        return nan();
      }
      return DecimalOps::fixed(make128(rneg, rem, ideal), ctx, st);
    }
    BigInt ca = DecimalOps::coeff(*this) * pow10Big(exp_ - ideal);
    BigInt cb = DecimalOps::coeff(o) * pow10Big(o.exp_ - ideal);
    BigInt q, rem;
    boost::multiprecision::divide_qr(ca, cb, q, rem);
    toNearer(q, rem, cb, rneg);
    if (q >= pow10Big(ctx.prec)) {
      st |= kDivisionImpossible;
      return nan();
    }
    return DecimalOps::fixed(DecimalOps::make(rneg, std::move(rem), ideal), ctx, st);
  });
}

Decimal Decimal::quantize(const Decimal& expo, std::optional<Rounding> rounding) const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    const Rounding rnd = rounding.value_or(ctx.rounding);
    Decimal r;
    if (kind_ != kFinite || expo.kind_ != kFinite) {
      if (auto n = DecimalOps::checkNans(*this, &expo, ctx, st)) {
        return *n;
      }
      if (isInfinite() && expo.isInfinite()) {
        return *this;
      }
      st |= kInvalidOperation;
      return nan();
    }
    const int64_t e = expo.exp_;
    if (e < DecimalOps::etiny(ctx) || e > ctx.emax) {
      st |= kInvalidOperation;
      return nan();
    }
    if (isZero()) {
      return DecimalOps::fixed(DecimalOps::make64(neg_, 0, e), ctx, st);
    }
    const int64_t adj = adjusted();
    if (adj > ctx.emax || adj - e + 1 > ctx.prec) {
      st |= kInvalidOperation;
      return nan();
    }
    // A 64-bit coefficient losing digits tells at once whether any was not
    // zero, which is whether the value changed.
    bool dropsKnown = false, dropsNonzero = false;
    if (DecimalOps::small(*this) && e > exp_) {
      bool carry = false;
      r = DecimalOps::make64(neg_, dropDigits64(lo_, e - exp_, rnd, neg_, dropsNonzero, carry), e);
      dropsKnown = true;
    } else {
      r = DecimalOps::rescale(*this, e, rnd);
    }
    if ((!r.isZero() && r.adjusted() > ctx.emax) || DecimalOps::digits(r) > ctx.prec) {
      st |= kInvalidOperation;
      return nan();
    }
    if (!r.isZero() && r.adjusted() < ctx.emin) st |= kSubnormal;
    if (r.exp_ > exp_) {
      if (dropsKnown ? dropsNonzero : DecimalOps::compareFinite(r, *this) != 0) st |= kInexact;
      st |= kRounded;
    }
    DecimalOps::fix(r, ctx, st);
    return r;
  });
}

Decimal Decimal::toIntegralValue(std::optional<Rounding> rounding) const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    Decimal r;
    if (auto n = DecimalOps::checkNans(*this, nullptr, ctx, st)) {
      r = *n;
    } else if (kind_ == kInf || exp_ >= 0) {
      r = *this;
    } else {
      r = DecimalOps::rescale(*this, 0, rounding.value_or(ctx.rounding));
    }
    return r;
  });
}

Decimal Decimal::normalize() const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    Decimal r;
    if (auto n = DecimalOps::checkNans(*this, nullptr, ctx, st)) {
      r = *n;
    } else {
      r = *this;
      DecimalOps::fix(r, ctx, st);
      if (r.kind_ == kFinite) {
        if (r.isZero()) {
          r = DecimalOps::make64(r.neg_, 0, 0);
        } else {
          const int64_t expMax = ctx.clamp ? DecimalOps::etop(ctx) : ctx.emax;
          BigInt c = DecimalOps::coeff(r);
          int64_t e = r.exp_;
          while (e < expMax && c % 10 == 0) {
            c /= 10;
            ++e;
          }
          r = DecimalOps::make(r.neg_, std::move(c), e);
        }
      }
    }
    return r;
  });
}

Decimal Decimal::scaleb(int64_t n) const {
  return DecimalOps::signalled([&](const DecimalContext& ctx, unsigned& st) {
    Decimal r;
    const int64_t lim = 2 * (ctx.emax + ctx.prec);
    if (auto nn = DecimalOps::checkNans(*this, nullptr, ctx, st)) {
      r = *nn;
    } else if (n < -lim || n > lim) {
      st |= kInvalidOperation;
      r = nan();
    } else if (kind_ == kInf) {
      r = *this;
    } else {
      r = *this;
      r.exp_ += n;
      DecimalOps::fix(r, ctx, st);
    }
    return r;
  });
}

}  // namespace velk
