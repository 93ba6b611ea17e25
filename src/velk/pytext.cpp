#include "velk/pytext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "velk/unicode.h"
#include "velk/value.h"

namespace velk {
namespace {

// Widths and precisions above this are refused: a spec from outside must not
// be able to make one call allocate gigabytes.
constexpr int64_t kMaxWidth = 1'000'000;

// ---------------------------------------------------------------------------
// Decimal digits of a finite, non-negative double.
// `digits` holds significant digits d0 d1 ...; the value is d0.d1d2... * 10^exp.

struct Digits {
  std::string digits;
  int exp = 0;
};

Digits parseScientific(const char* first, const char* last) {
  Digits d;
  const char* e = std::find(first, last, 'e');
  for (const char* p = first; p != e; ++p)
    if (*p != '.') d.digits += *p;
  const char* x = e + 1;
  bool negExp = false;
  if (x < last && (*x == '+' || *x == '-')) negExp = *x++ == '-';
  int exp = 0;
  std::from_chars(x, last, exp);
  d.exp = negExp ? -exp : exp;
  return d;
}

// The shortest digits that read back as `a` (what repr() prints), without
// allocating, for the hot paths (repr, JSON): at most 17 digits of a finite,
// non-zero magnitude.
struct ShortDigits {
  char digits[24];
  int count = 0;
  int exp = 0;
};

// Most numbers a trader's program prints are short decimals (prices with a
// few places): when a * 10^k rounds to an integer m below 10^15 that divides
// back to exactly `a`, the digits of m are the shortest ones. They read back
// as `a`, since m / 10^k of two exact doubles rounds as reading "m e-k" does;
// and no shorter digits do, since two different decimals of at most 15
// significant digits never read as the same double. False when no such m is
// found for k up to 10.
bool shortDecimalDigits(double a, ShortDigits& d) {
  static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  if (!(a >= 1e-10 && a < 1e15)) return false;
  for (int k = 0; k < static_cast<int>(std::size(kScale)); ++k) {
    const double scaled = a * kScale[k];
    if (scaled >= 1e15) return false;
    const double m = std::nearbyint(scaled);
    if (m == 0 || m / kScale[k] != a) continue;
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(m)).ptr;
    int count = static_cast<int>(end - buf);
    d.exp = count - 1 - k;
    while (count > 1 && buf[count - 1] == '0') --count;
    std::memcpy(d.digits, buf, static_cast<size_t>(count));
    d.count = count;
    return true;
  }
  return false;
}

ShortDigits shortDigits(double a) {
  ShortDigits d;
  if (shortDecimalDigits(a, d)) return d;
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  ++p;  // 'e'
  bool negExp = *p++ == '-';
  int exp = 0;
  for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
  d.exp = negExp ? -exp : exp;
  return d;
}

// The same as text digits, for the formatting paths; `a` finite and non-zero.
Digits shortestDigits(double a) {
  const ShortDigits s = shortDigits(a);
  return Digits{std::string(s.digits, static_cast<size_t>(s.count)), s.exp};
}

// Writes d0.d1d2... * 10^exp positionally (with ".0" when integral) or as
// d[.ddd]e<exp>; returns the end of the text. `out` needs 40 bytes.
char* writeShort(char* out, const ShortDigits& d, bool useExp, bool plusAndTwoDigits) {
  if (useExp) {
    *out++ = d.digits[0];
    if (d.count > 1) {
      *out++ = '.';
      std::memcpy(out, d.digits + 1, static_cast<size_t>(d.count - 1));
      out += d.count - 1;
    }
    *out++ = 'e';
    int x = d.exp;
    if (x < 0) {
      *out++ = '-';
      x = -x;
    } else if (plusAndTwoDigits) {
      *out++ = '+';
    }
    if (plusAndTwoDigits && x < 10) *out++ = '0';
    return std::to_chars(out, out + 8, x).ptr;
  }
  if (d.exp < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int k = 0; k < -d.exp - 1; ++k) *out++ = '0';
    std::memcpy(out, d.digits, static_cast<size_t>(d.count));
    return out + d.count;
  }
  int intLen = d.exp + 1;
  if (d.count <= intLen) {
    std::memcpy(out, d.digits, static_cast<size_t>(d.count));
    out += d.count;
    for (int k = d.count; k < intLen; ++k) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  std::memcpy(out, d.digits, static_cast<size_t>(intLen));
  out += intLen;
  *out++ = '.';
  std::memcpy(out, d.digits + intLen, static_cast<size_t>(d.count - intLen));
  return out + (d.count - intLen);
}

// `p` (>= 1) significant digits, correctly rounded half-even on the exact value.
Digits roundedDigits(double a, int p) {
  std::string buf(static_cast<size_t>(p) + 32, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, p - 1);
  return parseScientific(buf.data(), r.ptr);
}

std::string fixedText(double a, int precision) {
  if (precision <= 40 && a < 1e40) {
    char small[96];
    auto r = std::to_chars(small, small + sizeof small, a, std::chars_format::fixed, precision);
    return std::string(small, r.ptr);
  }
  std::string buf(static_cast<size_t>(precision) + 330, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, precision);
  buf.resize(static_cast<size_t>(r.ptr - buf.data()));
  return buf;
}

void appendExponent(std::string& out, int exp, char e) {
  out += e;
  out += exp < 0 ? '-' : '+';
  unsigned x = static_cast<unsigned>(exp < 0 ? -exp : exp);
  if (x < 10) out += '0';
  out += std::to_string(x);
}

// d0.d1d2... * 10^exp in positional notation.
std::string renderFixed(const std::string& digits, int exp, bool forcePoint, bool addDot0) {
  std::string out;
  std::string frac;
  if (exp >= 0) {
    size_t intLen = static_cast<size_t>(exp) + 1;
    out = digits.substr(0, std::min(intLen, digits.size()));
    if (digits.size() < intLen) out.append(intLen - digits.size(), '0');
    if (digits.size() > intLen) frac = digits.substr(intLen);
  } else {
    out = "0";
    frac.assign(static_cast<size_t>(-exp - 1), '0');
    frac += digits;
  }
  if (!frac.empty()) {
    out += '.';
    out += frac;
  } else if (addDot0) {
    out += ".0";
  } else if (forcePoint) {
    out += '.';
  }
  return out;
}

std::string renderExp(const std::string& digits, int exp, bool forcePoint, char e) {
  std::string out(1, digits[0]);
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  } else if (forcePoint) {
    out += '.';
  }
  appendExponent(out, exp, e);
  return out;
}

void stripTrailingZeros(std::string& digits) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

bool allZero(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '.'; });
}

// ---------------------------------------------------------------------------
// UTF-8 helpers

size_t utf8Len(unsigned char b0) {
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) return 2;
  if ((b0 & 0xF0) == 0xE0) return 3;
  if ((b0 & 0xF8) == 0xF0) return 4;
  return 1;
}

// Code points in `s`; a byte that starts no valid sequence counts as one.
int64_t cpCount(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    utf8DecodeStrict(s, i);
    ++n;
  }
  return n;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // no lone surrogates in UTF-8
  utf8Append(out, cp);
}

// How Python quotes a presentation type in its messages: 'x', or '\xe9'
// outside printable ASCII.
std::string typeQuote(char32_t t) {
  char buf[16];
  if (t > 32 && t < 128) return std::string(1, static_cast<char>(t));
  std::snprintf(buf, sizeof buf, "\\x%x", static_cast<unsigned>(t));
  return buf;
}

// ---------------------------------------------------------------------------
// The format-spec mini-language:
//   [[fill]align][sign]["z"]["#"]["0"][width][","|"_"][.precision][type]

struct Spec {
  std::string fill = " ";
  char align = 0;  // '<' '>' '^' '=' or 0 for the type's default
  char sign = 0;   // '+' '-' ' ' or 0
  bool noNegZero = false;
  bool alt = false;
  int64_t width = -1;
  char group = 0;       // ',' or '_'
  int groupSize = 3;
  int64_t precision = -1;
  char32_t type = 0;
};

bool isAlign(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// Reads decimal digits at `pos`; false when there are none.
bool readInteger(std::string_view s, size_t& pos, int64_t& out) {
  size_t start = pos;
  int64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10)
      throw FormatError("ValueError", "Too many decimal digits in format string");
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  out = v;
  return pos > start;
}

// Parses `spec` for an object of Python type `typeName`; `defaultType` is the
// type a spec without one gets ('s' for text, 'd' for int, 0 for float).
Spec parseSpec(std::string_view spec, char32_t defaultType, bool numeric, std::string_view typeName) {
  Spec s;
  size_t pos = 0;
  const size_t end = spec.size();
  bool fillGiven = false;
  if (end > 0) {
    size_t n = utf8Len(static_cast<unsigned char>(spec[0]));
    if (n > end) n = 1;
    if (n < end && isAlign(spec[n])) {
      s.fill = std::string(spec.substr(0, n));
      s.align = spec[n];
      fillGiven = true;
      pos = n + 1;
    } else if (isAlign(spec[0])) {
      s.align = spec[0];
      pos = 1;
    }
  }
  if (pos < end && (spec[pos] == '+' || spec[pos] == '-' || spec[pos] == ' ')) s.sign = spec[pos++];
  if (pos < end && spec[pos] == 'z') {
    s.noNegZero = true;
    ++pos;
  }
  if (pos < end && spec[pos] == '#') {
    s.alt = true;
    ++pos;
  }
  if (!fillGiven && pos < end && spec[pos] == '0') {
    s.fill = "0";
    if (!s.align && numeric) s.align = '=';
    ++pos;
  }
  if (!readInteger(spec, pos, s.width)) s.width = -1;
  if (pos < end && spec[pos] == ',') {
    s.group = ',';
    ++pos;
  }
  if (pos < end && spec[pos] == '_') {
    if (s.group) throw FormatError("ValueError", "Cannot specify both ',' and '_'.");
    s.group = '_';
    ++pos;
  }
  if (pos < end && spec[pos] == ',' && s.group == '_')
    throw FormatError("ValueError", "Cannot specify both ',' and '_'.");
  if (pos < end && spec[pos] == '.') {
    ++pos;
    if (!readInteger(spec, pos, s.precision))
      throw FormatError("ValueError", "Format specifier missing precision");
  }
  s.type = defaultType;
  if (pos < end) {
    size_t i = pos;
    char32_t t = utf8DecodeStrict(spec, i);
    if (i != end || t == kBadUtf8) {
      throw FormatError("ValueError", "Invalid format specifier '" + std::string(spec) +
                                          "' for object of type '" + std::string(typeName) + "'");
    }
    s.type = t;
  }
  if (s.width > kMaxWidth || s.precision > kMaxWidth)
    throw FormatError("ValueError", "Too many decimal digits in format string");
  if (s.group) {
    switch (s.type) {
      case 'd': case 'e': case 'f': case 'g': case 'E': case 'G': case '%': case 'F': case 0:
        break;
      case 'b': case 'o': case 'x': case 'X':
        if (s.group == '_') {
          s.groupSize = 4;
          break;
        }
        [[fallthrough]];
      default:
        throw FormatError("ValueError", std::string("Cannot specify '") + s.group + "' with '" +
                                            typeQuote(s.type) + "'.");
    }
  }
  return s;
}

[[noreturn]] void unknownType(char32_t type, std::string_view typeName) {
  throw FormatError("ValueError", "Unknown format code '" + typeQuote(type) + "' for object of type '" +
                                      std::string(typeName) + "'");
}

void appendFill(std::string& out, const std::string& fill, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out += fill;
}

// Inserts the group separator into `digits`; with a minimum width the digits
// are first widened with zeros, the way Python widens "0,001,234".
std::string groupDigits(std::string_view digits, char sep, int size, int64_t minWidth) {
  std::string rev;
  int64_t rem = static_cast<int64_t>(digits.size());
  int64_t width = minWidth;
  size_t pos = digits.size();
  while (true) {
    int64_t len = std::min<int64_t>(size, std::max<int64_t>({rem, width, 1}));
    int64_t chars = std::min(rem, len);
    for (int64_t k = 0; k < chars; ++k) rev += digits[--pos];
    for (int64_t k = chars; k < len; ++k) rev += '0';
    rem -= chars;
    width -= len;
    if (rem <= 0 && width <= 0) break;
    rev += sep;
    --width;
  }
  return std::string(rev.rbegin(), rev.rend());
}

// Lays out [sign][prefix][integer digits][rest] in the format's width.
std::string layoutNumber(const Spec& s, bool negative, std::string_view prefix, std::string_view digits,
                         std::string_view rest, bool groupable) {
  std::string sign = negative ? "-" : s.sign == '+' ? "+" : s.sign == ' ' ? " " : "";
  char align = s.align ? s.align : '>';
  std::string body;
  if (s.group && groupable) {
    int64_t minWidth = 0;
    if (s.fill == "0" && align == '=')
      minWidth = s.width - static_cast<int64_t>(sign.size() + prefix.size()) - cpCount(rest);
    body = groupDigits(digits, s.group, s.groupSize, minWidth);
  } else {
    body = std::string(digits);
  }
  int64_t len = static_cast<int64_t>(sign.size() + prefix.size()) + cpCount(body) + cpCount(rest);
  int64_t pad = s.width - len;
  std::string out;
  if (pad <= 0) {
    out = sign;
    out += prefix;
    out += body;
    out += rest;
    return out;
  }
  switch (align) {
    case '<':
      out = sign + std::string(prefix) + body + std::string(rest);
      appendFill(out, s.fill, pad);
      break;
    case '^':
      appendFill(out, s.fill, pad / 2);
      out += sign + std::string(prefix) + body + std::string(rest);
      appendFill(out, s.fill, pad - pad / 2);
      break;
    case '=':
      out = sign + std::string(prefix);
      appendFill(out, s.fill, pad);
      out += body;
      out += rest;
      break;
    default:
      appendFill(out, s.fill, pad);
      out += sign + std::string(prefix) + body + std::string(rest);
      break;
  }
  return out;
}

// Splits a formatted magnitude into its integer digits and the rest
// (".5", "e+05", "%").
std::string layoutFloatText(const Spec& s, bool negative, const std::string& text) {
  size_t cut = text.find_first_not_of("0123456789");
  if (cut == std::string::npos) cut = text.size();
  return layoutNumber(s, negative, "", std::string_view(text).substr(0, cut),
                      std::string_view(text).substr(cut), true);
}

std::string formatFloatSpec(double v, const Spec& s) {
  char32_t type = s.type;
  bool upper = type == 'E' || type == 'F' || type == 'G';
  bool percent = type == '%';
  if (percent) v *= 100;
  if (std::isnan(v) || std::isinf(v)) {
    std::string t = std::isnan(v) ? "nan" : "inf";
    if (upper) t = std::isnan(v) ? "NAN" : "INF";
    if (percent) t += '%';
    bool neg = std::isinf(v) && v < 0;
    return layoutNumber(s, neg, "", t, "", false);
  }
  bool negative = std::signbit(v);
  double a = std::fabs(v);
  std::string text;
  int64_t precision = s.precision;
  switch (type) {
    case 0:
      if (precision < 0) {  // repr, with ".0" on integral values
        if (a == 0) {
          text = "0.0";
        } else {
          Digits d = shortestDigits(a);
          bool useExp = d.exp < -4 || d.exp >= 16;
          text = useExp ? renderExp(d.digits, d.exp, s.alt, 'e') : renderFixed(d.digits, d.exp, s.alt, true);
        }
        break;
      }
      [[fallthrough]];
    case 'g': case 'G': case 'n': {
      int p = static_cast<int>(precision < 0 ? 6 : precision == 0 ? 1 : precision);
      Digits d = a == 0 ? Digits{std::string(static_cast<size_t>(p), '0'), 0} : roundedDigits(a, p);
      if (!s.alt) stripTrailingZeros(d.digits);
      bool addDot0 = type == 0;
      bool useExp = d.exp < -4 || d.exp >= (addDot0 ? p - 1 : p);
      char e = upper ? 'E' : 'e';
      text = useExp ? renderExp(d.digits, d.exp, s.alt, e) : renderFixed(d.digits, d.exp, s.alt, addDot0);
      break;
    }
    case 'e': case 'E': {
      int p = static_cast<int>(precision < 0 ? 6 : precision);
      Digits d = a == 0 ? Digits{std::string(static_cast<size_t>(p) + 1, '0'), 0} : roundedDigits(a, p + 1);
      text = renderExp(d.digits, d.exp, s.alt, upper ? 'E' : 'e');
      break;
    }
    case 'f': case 'F': case '%': {
      int p = static_cast<int>(precision < 0 ? 6 : precision);
      text = fixedText(a, p);
      if (s.alt && p == 0) text += '.';
      break;
    }
    default:
      break;
  }
  if (percent) text += '%';
  if (negative && s.noNegZero && allZero(text.substr(0, text.find_first_of("eE%")))) negative = false;
  return layoutFloatText(s, negative, text);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes n with `decimals` digits after a point (the last ones of n) and, when
// `grouped`, a comma between groups of three whole digits, right to left,
// ending at `end`; returns the start. At least one whole digit is written.
// Small texts: digit pairs from a table beat memcpy and the library's division.
char* writeBackward(char* end, uint64_t n, int decimals, bool grouped) {
  char* p = end;
  auto pair = [&p](uint64_t d) {
    p -= 2;
    p[0] = kDigitPairs[2 * d];
    p[1] = kDigitPairs[2 * d + 1];
  };
  int k = decimals;
  for (; k >= 2; k -= 2) {
    pair(n % 100);
    n /= 100;
  }
  if (k == 1) {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  if (decimals > 0) *--p = '.';
  if (grouped) {
    while (n >= 1000) {
      const uint64_t group = n % 1000;
      n /= 1000;
      pair(group % 100);
      *--p = static_cast<char>('0' + group / 100);
      *--p = ',';
    }
  } else {
    while (n >= 100) {
      pair(n % 100);
      n /= 100;
    }
  }
  // The leading one to three digits, without leading zeros.
  if (n >= 100) {
    pair(n % 100);
    *--p = static_cast<char>('0' + n / 100);
  } else if (n >= 10) {
    pair(n);
  } else {
    *--p = static_cast<char>('0' + n);
  }
  return p;
}

// Copies the whole-number digits with a comma between groups of three from
// the right when `grouped`; returns the end.
char* writeGrouped(char* out, std::string_view digits, bool grouped) {
  for (size_t i = 0; i < digits.size(); ++i) {
    if (grouped && i > 0 && (digits.size() - i) % 3 == 0) *out++ = ',';
    *out++ = digits[i];
  }
  return out;
}

constexpr double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// a * 10^p (a >= 0, p <= 9) rounded to a whole number the way its exact
// binary value rounds, when the double product decides it: the product is
// within half an ulp of the exact one, so a fraction well clear of one half
// falls on the same side. Nullopt near a half (ties included) and from 2^52 up.
std::optional<uint64_t> roundedScaled(double a, int p) {
  const double scaled = a * kPow10[p];
  if (!(scaled < 4503599627370496.0)) return std::nullopt;
  const double whole = static_cast<double>(static_cast<uint64_t>(scaled));  // floor, as scaled >= 0
  const double frac = scaled - whole;                                     // exact
  if (std::fabs(frac - 0.5) <= scaled * 1e-15) return std::nullopt;
  return static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
}

// The tables' money and quantity forms (",.2f", ".4f": an optional comma and
// a one-digit precision, nothing else) of a finite number below 1e40 take a
// road of their own, without parsing the format: these are their settings.
struct PlainFixedForm {
  int precision = 0;
  bool grouped = false;
};

std::optional<PlainFixedForm> plainFixedForm(double v, std::string_view spec) {
  const bool grouped = !spec.empty() && spec[0] == ',';
  if (grouped) spec.remove_prefix(1);
  if (spec.size() != 3 || spec[0] != '.' || spec[1] < '0' || spec[1] > '9' || spec[2] != 'f') return std::nullopt;
  if (!std::isfinite(v) || std::fabs(v) >= 1e40) return std::nullopt;
  return PlainFixedForm{spec[1] - '0', grouped};
}

// That road's text. Digits as fixedText gives them.
std::string plainFixed(double v, int precision, bool grouped) {
  const double a = std::fabs(v);
  char buf[160];
  if (auto n = roundedScaled(a, precision)) {
    char* const end = buf + sizeof buf;
    char* start = writeBackward(end, *n, precision, grouped);
    if (std::signbit(v)) *--start = '-';
    return std::string(start, end);
  }
  char digits[96];
  const auto r = std::to_chars(digits, digits + sizeof digits, a, std::chars_format::fixed, precision);
  const std::string_view text(digits, static_cast<size_t>(r.ptr - digits));
  const size_t whole = std::min(text.find('.'), text.size());
  char* out = buf;
  if (std::signbit(v)) *out++ = '-';
  out = writeGrouped(out, text.substr(0, whole), grouped);
  for (char c : text.substr(whole)) *out++ = c;
  return std::string(buf, out);
}

// The tables' quantity form ",.10g" and its kin (an optional comma, a
// precision of up to 17, type "g") of a finite number whose text is
// positional, without parsing the format; empty for every other format and
// for the exponent form. Digits as roundedDigits gives them.
std::string plainGeneral(double v, std::string_view spec) {
  const bool grouped = !spec.empty() && spec[0] == ',';
  if (grouped) spec.remove_prefix(1);
  if (spec.size() < 3 || spec.size() > 4 || spec[0] != '.' || spec.back() != 'g') return {};
  if (spec.size() == 4 && spec[1] == '0') return {};  // ".05g": let the full reader judge it
  int precision = 0;
  for (char c : spec.substr(1, spec.size() - 2)) {
    if (c < '0' || c > '9') return {};
    precision = precision * 10 + (c - '0');
  }
  if (precision == 0) precision = 1;
  if (precision > 17 || !std::isfinite(v)) return {};
  const double a = std::fabs(v);
  char buf[96];
  if (a < 1e15 && a < kPow10[precision] && a == static_cast<double>(static_cast<uint64_t>(a))) {
    // A whole number of no more than `precision` digits: exactly its digits.
    char* const end = buf + sizeof buf;
    char* start = writeBackward(end, static_cast<uint64_t>(a), 0, grouped);
    if (std::signbit(v)) *--start = '-';
    return std::string(start, end);
  }
  // Significant digits d0 d1 ... (trailing zeros dropped) of a = d0.d1... * 10^exp.
  char sig[48];
  int count = 0, exp = 0;
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, precision - 1);
  const char* p = text;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') sig[count++] = *p;
  ++p;  // 'e'
  const bool negExp = *p++ == '-';
  for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
  if (negExp) exp = -exp;
  while (count > 1 && sig[count - 1] == '0') --count;
  if (exp < -4 || exp >= precision) return {};
  char* out = buf;
  if (std::signbit(v)) *out++ = '-';
  int next = 0;  // the next significant digit to write
  if (exp < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int k = 0; k < -exp - 1; ++k) *out++ = '0';
  } else {
    const int intLen = exp + 1;
    char whole[24];
    for (int k = 0; k < intLen; ++k) whole[k] = k < count ? sig[k] : '0';
    out = writeGrouped(out, std::string_view(whole, static_cast<size_t>(intLen)), grouped);
    next = intLen;
    if (count > intLen) *out++ = '.';
  }
  for (; next < count; ++next) *out++ = sig[next];
  return std::string(buf, out);
}

std::string formatFloat(double v, std::string_view spec, std::string_view typeName = "float") {
  if (spec.empty()) return floatRepr(v);
  if (auto form = plainFixedForm(v, spec)) return plainFixed(v, form->precision, form->grouped);
  if (std::string quick = plainGeneral(v, spec); !quick.empty()) return quick;
  Spec s = parseSpec(spec, 0, true, typeName);
  switch (s.type) {
    case 0: case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'n': case '%':
      return formatFloatSpec(v, s);
    default:
      unknownType(s.type, typeName);
  }
}

std::string digitsInBase(uint64_t m, int base, bool upper) {
  if (m == 0) return "0";
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (m) {
    out += alphabet[m % static_cast<uint64_t>(base)];
    m /= static_cast<uint64_t>(base);
  }
  return std::string(out.rbegin(), out.rend());
}

std::string formatInt(int64_t v, std::string_view spec, std::string_view typeName) {
  if (spec.empty()) return intText(v);
  Spec s = parseSpec(spec, 'd', true, typeName);
  switch (s.type) {
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
      return formatFloatSpec(static_cast<double>(v), s);
    case 'b': case 'c': case 'd': case 'o': case 'x': case 'X': case 'n':
      break;
    default:
      unknownType(s.type, typeName);
  }
  if (s.precision >= 0) throw FormatError("ValueError", "Precision not allowed in integer format specifier");
  if (s.noNegZero)
    throw FormatError("ValueError", "Negative zero coercion (z) not allowed in integer format specifier");
  if (s.type == 'c') {
    if (s.sign) throw FormatError("ValueError", "Sign not allowed with integer format specifier 'c'");
    if (s.alt)
      throw FormatError("ValueError", "Alternate form (#) not allowed with integer format specifier 'c'");
    if (v < 0 || v > 0x10FFFF) throw FormatError("OverflowError", "%c arg not in range(0x110000)");
    std::string ch;
    appendUtf8(ch, static_cast<char32_t>(v));
    return layoutNumber(s, false, "", ch, "", false);
  }
  bool negative = v < 0;
  uint64_t m = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string prefix;
  int base = 10;
  switch (s.type) {
    case 'b': base = 2; prefix = "0b"; break;
    case 'o': base = 8; prefix = "0o"; break;
    case 'x': base = 16; prefix = "0x"; break;
    case 'X': base = 16; prefix = "0X"; break;
    default: break;
  }
  if (!s.alt) prefix.clear();
  return layoutNumber(s, negative, prefix, digitsInBase(m, base, s.type == 'X'), "", true);
}

std::string formatText(std::string_view text, std::string_view spec, std::string_view typeName = "str") {
  if (spec.empty()) return std::string(text);
  Spec s = parseSpec(spec, 's', false, typeName);
  if (s.type != 's') unknownType(s.type, typeName);
  if (s.sign == ' ') throw FormatError("ValueError", "Space not allowed in string format specifier");
  if (s.sign) throw FormatError("ValueError", "Sign not allowed in string format specifier");
  if (s.noNegZero)
    throw FormatError("ValueError", "Negative zero coercion (z) not allowed in string format specifier");
  if (s.alt) throw FormatError("ValueError", "Alternate form (#) not allowed in string format specifier");
  if (s.align == '=') throw FormatError("ValueError", "'=' alignment not allowed in string format specifier");
  std::string_view body = text;
  if (s.precision >= 0) {
    size_t i = 0;
    for (int64_t n = 0; n < s.precision && i < text.size(); ++n) utf8DecodeStrict(text, i);
    body = text.substr(0, i);
  }
  int64_t pad = s.width - cpCount(body);
  if (pad <= 0) return std::string(body);
  std::string out;
  switch (s.align ? s.align : '<') {
    case '>':
      appendFill(out, s.fill, pad);
      out += body;
      break;
    case '^':
      appendFill(out, s.fill, pad / 2);
      out += body;
      appendFill(out, s.fill, pad - pad / 2);
      break;
    default:
      out = std::string(body);
      appendFill(out, s.fill, pad);
      break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// str.format

struct FormatState {
  std::span<const Value> args;
  int autoIndex = 0;
  enum { kUnknown, kAuto, kManual } numbering = kUnknown;
};

[[noreturn]] void indexError(int64_t i) {
  throw FormatError("IndexError", "Replacement index " + std::to_string(i) + " out of range for positional args tuple");
}

// One "[key]" step into a list, tuple, map or text.
Value subscript(const Value& v, std::string_view key) {
  bool numeric = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (v.kind() == Value::Kind::Map) {
    const Value* found = numeric && key.size() < 19 ? v.asMap().find(Value(static_cast<int64_t>(std::stoll(std::string(key)))))
                                                    : v.asMap().find(Value(key));
    if (!found) throw FormatError("KeyError", reprText(key));
    return *found;
  }
  if (v.kind() == Value::Kind::List || v.kind() == Value::Kind::Tuple) {
    const List& items = v.kind() == Value::Kind::List ? v.asList() : v.asTuple().items;
    if (!numeric) {
      std::string tn = v.kind() == Value::Kind::List ? "list" : "tuple";
      throw FormatError("TypeError", tn + " indices must be integers or slices, not str");
    }
    if (key.size() > 18 || std::stoull(std::string(key)) >= items.size()) {
      throw FormatError("IndexError", std::string(v.kind() == Value::Kind::List ? "list" : "tuple") +
                                          " index out of range");
    }
    return items[std::stoull(std::string(key))];
  }
  if (v.kind() == Value::Kind::Text) {
    if (!numeric) throw FormatError("TypeError", "string indices must be integers, not 'str'");
    const std::string& text = v.asText();
    size_t i = 0;
    uint64_t n = key.size() > 18 ? UINT64_MAX : std::stoull(std::string(key));
    for (uint64_t k = 0; k < n && i < text.size(); ++k) utf8DecodeStrict(text, i);
    if (i >= text.size()) throw FormatError("IndexError", "string index out of range");
    size_t start = i;
    utf8DecodeStrict(text, i);
    return Value(text.substr(start, i - start));
  }
  throw FormatError("TypeError", "'" + std::string(v.typeName()) + "' object is not subscriptable");
}

// The argument a field names; `holder` keeps what a subscript produced.
const Value& resolveField(std::string_view name, FormatState& st, Value& holder) {
  size_t cut = name.find_first_of(".[");
  std::string_view first = name.substr(0, cut);
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : name.substr(cut);
  int64_t index;
  if (first.empty()) {
    if (st.numbering == FormatState::kManual)
      throw FormatError("ValueError", "cannot switch from manual field specification to automatic field numbering");
    st.numbering = FormatState::kAuto;
    index = st.autoIndex++;
  } else {
    bool numeric = std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric) throw FormatError("KeyError", reprText(first));
    if (first.size() > 18) throw FormatError("ValueError", "Too many decimal digits in format string");
    if (st.numbering == FormatState::kAuto)
      throw FormatError("ValueError", "cannot switch from automatic field numbering to manual field specification");
    st.numbering = FormatState::kManual;
    index = std::stoll(std::string(first));
  }
  if (index < 0 || static_cast<size_t>(index) >= st.args.size()) indexError(index);
  const Value* v = &st.args[static_cast<size_t>(index)];
  while (!rest.empty()) {
    if (rest[0] == '.') {
      size_t next = rest.find_first_of(".[", 1);
      std::string_view attr = rest.substr(1, next == std::string_view::npos ? rest.size() - 1 : next - 1);
      if (attr.empty()) throw FormatError("ValueError", "Empty attribute in format string");
      throw FormatError("AttributeError", "'" + std::string((*v).typeName()) + "' object has no attribute " + reprText(attr));
    }
    size_t close = rest.find(']');
    if (close == std::string_view::npos) throw FormatError("ValueError", "Missing ']' in format string");
    std::string_view key = rest.substr(1, close - 1);
    if (key.empty()) throw FormatError("ValueError", "Empty attribute in format string");
    Value next = subscript(*v, key);
    holder = std::move(next);
    v = &holder;
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] != '.' && rest[0] != '[')
      throw FormatError("ValueError", "Only '.' or '[' may follow ']' in format field specifier");
  }
  return *v;
}

void renderFormat(std::string& out, std::string_view fmt, FormatState& st, int depth);

struct Field {
  std::string_view name;
  char32_t conversion = 0;
  std::string_view spec;
  bool specHasFields = false;
};

// Parses the replacement field that starts after a '{' at `i`, in the order
// Python does it, and leaves `i` after its closing '}'.
Field parseField(std::string_view fmt, size_t& i) {
  Field f;
  size_t start = i;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c == '}' || c == ':' || c == '!') break;
    if (c == '{') throw FormatError("ValueError", "unexpected '{' in field name");
    ++i;
    if (c == '[') {
      while (i < fmt.size() && fmt[i] != ']') ++i;
      if (i < fmt.size()) ++i;
    }
  }
  if (i >= fmt.size()) throw FormatError("ValueError", "expected '}' before end of string");
  f.name = fmt.substr(start, i - start);
  char delimiter = fmt[i++];
  if (delimiter == '!') {
    if (i >= fmt.size()) throw FormatError("ValueError", "end of string while looking for conversion specifier");
    f.conversion = utf8DecodeStrict(fmt, i);
    if (i >= fmt.size()) throw FormatError("ValueError", "unmatched '{' in format spec");
    delimiter = fmt[i++];
    if (delimiter != ':' && delimiter != '}')
      throw FormatError("ValueError", "expected ':' after conversion specifier");
  }
  if (delimiter == '}') return f;
  size_t specStart = i;
  int level = 1;
  for (; i < fmt.size(); ++i) {
    if (fmt[i] == '{') {
      ++level;
      f.specHasFields = true;
    } else if (fmt[i] == '}' && --level == 0) {
      f.spec = fmt.substr(specStart, i - specStart);
      ++i;
      return f;
    }
  }
  throw FormatError("ValueError", "unmatched '{' in format spec");
}

void renderFormat(std::string& out, std::string_view fmt, FormatState& st, int depth);

void renderField(std::string& out, const Field& f, FormatState& st, int depth) {
  Value holder;
  const Value& v = resolveField(f.name, st, holder);
  std::string_view spec = f.spec;
  std::string expanded;
  if (f.specHasFields) {
    renderFormat(expanded, spec, st, depth - 1);
    spec = expanded;
  }
  switch (f.conversion) {
    case 0: out += formatValue(v, spec); return;
    case 's': out += formatText(v.str(), spec); return;
    case 'r': out += formatText(v.repr(), spec); return;
    case 'a': out += formatText(asciiText(v.repr()), spec); return;
    default: {
      std::string msg = "Unknown conversion specifier ";
      if (f.conversion == kBadUtf8) msg += "\\x??";
      else appendUtf8(msg, f.conversion);
      throw FormatError("ValueError", msg);
    }
  }
}

void renderFormat(std::string& out, std::string_view fmt, FormatState& st, int depth) {
  if (depth <= 0) throw FormatError("ValueError", "Max string recursion exceeded");
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      throw FormatError("ValueError", "Single '}' encountered in format string");
    }
    if (c != '{') {
      size_t next = fmt.find_first_of("{}", i);
      if (next == std::string_view::npos) next = fmt.size();
      out.append(fmt.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 >= fmt.size()) throw FormatError("ValueError", "Single '{' encountered in format string");
    if (fmt[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    ++i;
    Field f = parseField(fmt, i);
    renderField(out, f, st, depth);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

char* floatReprTo(char* out, double v) {
  auto put = [&](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  };
  if (std::isnan(v)) return put("nan");
  if (std::isinf(v)) return put(v < 0 ? "-inf" : "inf");
  if (std::signbit(v)) *out++ = '-';
  double a = std::fabs(v);
  if (a == 0) return put("0.0");
  ShortDigits d = shortDigits(a);
  return writeShort(out, d, d.exp < -4 || d.exp >= 16, true);
}

std::string floatRepr(double v) {
  char buf[kNumberTextRoom];
  return std::string(buf, floatReprTo(buf, v));
}

std::string floatJson(double v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[48];
  char* p = buf;
  if (std::signbit(v)) *p++ = '-';
  ShortDigits d = shortDigits(std::fabs(v));
  p = writeShort(p, d, d.exp < -5 || d.exp > 15, false);
  return std::string(buf, p);
}

char* intTextTo(char* out, int64_t v) { return std::to_chars(out, out + kNumberTextRoom, v).ptr; }

std::string intText(int64_t v) {
  char buf[kNumberTextRoom];
  return std::string(buf, intTextTo(buf, v));
}

std::string formatValue(const Value& v, std::string_view spec) {
  switch (v.kind()) {
    case Value::Kind::None:
      if (!spec.empty()) throw FormatError("TypeError", "unsupported format string passed to NoneType.__format__");
      return "None";
    case Value::Kind::Bool:
      if (spec.empty()) return v.asBool() ? "True" : "False";
      return formatInt(v.asBool() ? 1 : 0, spec, "bool");
    case Value::Kind::Int: return formatInt(v.asInt(), spec, "int");
    case Value::Kind::Float: return formatFloat(v.asFloat(), spec);
    case Value::Kind::Decimal: return v.asDecimal().format(spec);
    case Value::Kind::Text: return formatText(v.asText(), spec);
    case Value::Kind::Duration:
      if (!spec.empty()) throw FormatError("TypeError", "unsupported format string passed to datetime.timedelta.__format__");
      return v.str();
    default:
      if (!spec.empty()) {
        throw FormatError("TypeError", "unsupported format string passed to " + std::string(v.typeName()) + ".__format__");
      }
      return v.str();
  }
}

std::string pyFormat(std::string_view fmt, std::span<const Value> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  FormatState st;
  st.args = args;
  renderFormat(out, fmt, st, 2);
  return out;
}

double pyRound(double v, int ndigits) {
  if (!std::isfinite(v)) return v;
  if (ndigits > 323) return v;
  if (ndigits < -308) return 0.0 * v;
  if (v == 0) return v;
  // Fast path. For 0 <= ndigits <= 22 the power of ten is exact, and the
  // product |v| * 10^n is off the true one by at most one part in 2^53. When
  // it lies clearly away from a half, rounding it to an integer decides as
  // the exact decimal rounding would, and the exact integer divided by the
  // exact power of ten is the double nearest to the rounded decimal.
  if (ndigits >= 0 && ndigits <= 22) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double p = kPow10[ndigits];
    double scaled = std::fabs(v) * p;
    if (scaled < 4503599627370496.0) {  // 2^52: every integer below is exact
      double whole = std::floor(scaled);
      double frac = scaled - whole;
      if (std::fabs(frac - 0.5) > scaled * 1e-12 + 1e-12) {
        double out = (frac > 0.5 ? whole + 1 : whole) / p;
        return std::signbit(v) ? -out : out;
      }
    }
  }
  // Every double has at most 767 significant decimal digits: these are exact.
  Digits d = roundedDigits(std::fabs(v), 767);
  // Digits kept: those down to the 10^-ndigits place.
  int64_t keep = static_cast<int64_t>(d.exp) + 1 + ndigits;
  std::string kept;
  if (keep >= 0) {
    kept = d.digits.substr(0, static_cast<size_t>(std::min<int64_t>(keep, static_cast<int64_t>(d.digits.size()))));
    bool up = false;
    if (keep < static_cast<int64_t>(d.digits.size())) {
      char next = d.digits[static_cast<size_t>(keep)];
      bool restZero = d.digits.find_first_not_of('0', static_cast<size_t>(keep) + 1) == std::string::npos;
      bool lastOdd = !kept.empty() && ((kept.back() - '0') & 1);
      up = next > '5' || (next == '5' && (!restZero || lastOdd));
    }
    if (kept.empty()) kept = "0";
    if (up) {
      int k = static_cast<int>(kept.size()) - 1;
      while (k >= 0 && kept[static_cast<size_t>(k)] == '9') kept[static_cast<size_t>(k--)] = '0';
      if (k < 0) kept.insert(kept.begin(), '1');
      else ++kept[static_cast<size_t>(k)];
    }
  } else {
    kept = "0";
  }
  std::string text = (std::signbit(v) ? "-" : "") + kept + "e" + std::to_string(-ndigits);
  double out = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec == std::errc::result_out_of_range) {
    if (ndigits < 0) throw FormatError("OverflowError", "rounded value too large to represent");
    return std::signbit(v) ? -0.0 : 0.0;
  }
  if (std::isinf(out)) throw FormatError("OverflowError", "rounded value too large to represent");
  return out;
}

int64_t pyRoundInt(double v) {
  if (std::isnan(v)) throw FormatError("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(v)) throw FormatError("OverflowError", "cannot convert float infinity to integer");
  double r = std::nearbyint(v);  // the default rounding mode: half to even
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
    throw FormatError("OverflowError", "int too large to convert to a 64-bit integer");
  return static_cast<int64_t>(r);
}

char32_t utf8DecodeStrict(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    ++i;
    return kBadUtf8;
  }
  if (i + len > s.size()) {
    ++i;
    return kBadUtf8;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kBadUtf8;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kBadUtf8;
  }
  i += len;
  return cp;
}

namespace {

void appendEscape(std::string& out, char32_t cp) {
  char buf[16];
  if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  out += buf;
}

std::string quoteText(std::string_view s, bool asciiOnly) {
  bool hasSingle = s.find('\'') != std::string_view::npos;
  bool hasDouble = s.find('"') != std::string_view::npos;
  char quote = hasSingle && !hasDouble ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t cp = utf8DecodeStrict(s, i);
    if (cp == kBadUtf8) {
      appendEscape(out, static_cast<unsigned char>(s[start]));
      continue;
    }
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
      continue;
    }
    if (cp < 0x80) {
      if (cp < 0x20 || cp == 0x7F) appendEscape(out, cp);
      else out += static_cast<char>(cp);
      continue;
    }
    if (asciiOnly || !pyIsPrintable(cp)) appendEscape(out, cp);
    else out.append(s.substr(start, i - start));
  }
  out += quote;
  return out;
}

}  // namespace

std::string reprText(std::string_view s) { return quoteText(s, false); }

bool pyIsPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kNonPrintable[] = {
#include "velk/pytext_printable.inc"
  };
  auto it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  if (it == std::begin(kNonPrintable)) return true;
  --it;
  return cp > it->last;
}

std::string asciiText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t cp = utf8DecodeStrict(s, i);
    if (cp == kBadUtf8) appendEscape(out, static_cast<unsigned char>(s[start]));
    else if (cp < 0x80) out += static_cast<char>(cp);
    else appendEscape(out, cp);
  }
  return out;
}

TimedeltaParts timedeltaParts(std::chrono::microseconds d) {
  constexpr int64_t kDay = 86400000000LL;
  const int64_t us = d.count();
  // The remainder is taken directly, so the extremes of the range cannot overflow.
  int64_t rest = us % kDay;
  int64_t days = us / kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  return {days, rest / 1000000, rest % 1000000};
}

std::string timedeltaText(std::chrono::microseconds d) {
  const TimedeltaParts t = timedeltaParts(d);
  std::string out;
  if (t.days) out += std::to_string(t.days) + (t.days == 1 || t.days == -1 ? " day, " : " days, ");
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(t.seconds / 3600),
                static_cast<long long>(t.seconds / 60 % 60), static_cast<long long>(t.seconds % 60));
  out += buf;
  if (t.micros) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(t.micros));
    out += buf;
  }
  return out;
}

std::string timedeltaRepr(std::chrono::microseconds d) {
  const TimedeltaParts t = timedeltaParts(d);
  std::string args;
  auto add = [&args](const char* name, int64_t v) {
    if (!v) return;
    if (!args.empty()) args += ", ";
    args += name + std::to_string(v);
  };
  add("days=", t.days);
  add("seconds=", t.seconds);
  add("microseconds=", t.micros);
  return "datetime.timedelta(" + (args.empty() ? std::string("0") : args) + ")";
}

std::string base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t chunk = 0;
    for (size_t j = 0; j < 3; ++j)
      chunk = chunk << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    for (size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

}  // namespace velk
