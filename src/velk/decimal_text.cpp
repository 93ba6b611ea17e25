// Decimal texts: scientific and engineering strings, repr, and Python's
// format-spec mini-language for Decimal (no locale).
#include <string>

#include "velk/decimal.h"
#include "velk/decimal_impl.h"
#include "velk/pytext.h"

namespace velk {

namespace {

int64_t floorMod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

std::string signedInt(int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

std::string sciText(const Decimal& d, bool eng, bool capitals) {
  std::string sign = d.isSigned() ? "-" : "";
  if (d.isInfinite()) return sign + "Infinity";
  if (d.isNaN()) return sign + (d.isSNaN() ? "sNaN" : "NaN") + d.coefficientDigits();
  const std::string digits = d.coefficientDigits();
  const int64_t n = static_cast<int64_t>(digits.size());
  const int64_t exp = d.exponent();
  const int64_t leftdigits = exp + n;
  int64_t dot;
  if (exp <= 0 && leftdigits > -6) {
    dot = leftdigits;
  } else if (!eng) {
    dot = 1;
  } else if (digits == "0") {
    dot = floorMod(leftdigits + 1, 3) - 1;
  } else {
    dot = floorMod(leftdigits - 1, 3) + 1;
  }
  std::string out = sign;
  if (dot <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dot), '0');
    out += digits;
  } else if (dot >= n) {
    out += digits;
    out.append(static_cast<size_t>(dot - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dot));
    out += '.';
    out += digits.substr(static_cast<size_t>(dot));
  }
  if (leftdigits != dot) {
    out += capitals ? 'E' : 'e';
    out += signedInt(leftdigits - dot);
  }
  return out;
}

struct Spec {
  std::string fill = " ";
  char align = 0;
  char sign = '-';
  bool noNegZero = false;
  bool alt = false;
  bool zeropad = false;
  int64_t width = 0;
  char sep = 0;
  int64_t precision = -1;
  char type = 0;
};

[[noreturn]] void badSpec() { throw FormatError("invalid format string"); }

bool isAlign(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

size_t utf8Len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xe) return 3;
  if ((c >> 3) == 0x1e) return 4;
  return 1;
}

int64_t readNumber(std::string_view s, size_t& i) {
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (v > 100000000000ll) badSpec();
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  return v;
}

Spec parseSpec(std::string_view s) {
  Spec sp;
  size_t i = 0;
  if (!s.empty()) {
    size_t cl = utf8Len(static_cast<unsigned char>(s[0]));
    if (cl < s.size() && isAlign(s[cl])) {
      sp.fill = std::string(s.substr(0, cl));
      sp.align = s[cl];
      i = cl + 1;
    } else if (isAlign(s[0])) {
      sp.align = s[0];
      i = 1;
    }
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) sp.sign = s[i++];
  if (i < s.size() && s[i] == 'z') {
    sp.noNegZero = true;
    ++i;
  }
  if (i < s.size() && s[i] == '0') {
    // Python's C decimal refuses the zero flag beside an explicit alignment.
    if (sp.align) badSpec();
    sp.zeropad = true;
    sp.fill = "0";
    sp.align = '=';
    ++i;
  }
  sp.width = readNumber(s, i);
  if (i < s.size() && s[i] == ',') sp.sep = s[i++];  // no "_" grouping for Decimal
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') badSpec();
    sp.precision = readNumber(s, i);
  }
  if (i < s.size()) {
    char t = s[i++];
    if (std::string_view("eEfFgGn%").find(t) == std::string_view::npos) badSpec();
    sp.type = t;
  }
  if (i != s.size()) badSpec();
  if (sp.type == 'n' && sp.sep) badSpec();
  if (!sp.align) sp.align = '>';
  if ((sp.type == 'g' || sp.type == 'G' || sp.type == 'n' || sp.type == 0) && sp.precision == 0) sp.precision = 1;
  return sp;
}

std::string signText(bool negative, const Spec& sp) {
  if (negative) return "-";
  if (sp.sign == '+') return "+";
  if (sp.sign == ' ') return " ";
  return "";
}

std::string align(const std::string& sign, const std::string& body, const Spec& sp) {
  int64_t pad = sp.width - static_cast<int64_t>(sign.size() + body.size());
  if (pad <= 0) return sign + body;
  auto fill = [&](int64_t n) {
    std::string f;
    for (int64_t k = 0; k < n; ++k) f += sp.fill;
    return f;
  };
  switch (sp.align) {
    case '<': return sign + body + fill(pad);
    case '=': return sign + fill(pad) + body;
    case '^': return fill(pad / 2) + sign + body + fill(pad - pad / 2);
    default: return fill(pad) + sign + body;
  }
}

// Groups of three with `sep`, zero-filled up to minWidth as Python's zero padding does.
std::string groupDigits(std::string digits, char sep, int64_t minWidth) {
  if (!sep) {
    if (static_cast<int64_t>(digits.size()) < minWidth)
      digits.insert(0, static_cast<size_t>(minWidth - static_cast<int64_t>(digits.size())), '0');
    return digits;
  }
  std::vector<std::string> groups;
  while (true) {
    int64_t len = std::min<int64_t>(std::max<int64_t>({static_cast<int64_t>(digits.size()), minWidth, 1}), 3);
    int64_t have = std::min<int64_t>(len, static_cast<int64_t>(digits.size()));
    std::string g(static_cast<size_t>(len - have), '0');
    g += digits.substr(digits.size() - static_cast<size_t>(have));
    groups.push_back(g);
    digits.resize(digits.size() - static_cast<size_t>(have));
    minWidth -= len;
    if (digits.empty() && minWidth <= 0) break;
    minWidth -= 1;
  }
  std::string out;
  for (size_t k = groups.size(); k-- > 0;) {
    out += groups[k];
    if (k) out += sep;
  }
  return out;
}

}  // namespace

std::string Decimal::toString() const { return sciText(*this, false, decimalContext().capitals); }
std::string Decimal::toEngString() const { return sciText(*this, true, decimalContext().capitals); }
std::string Decimal::repr() const { return "Decimal('" + toString() + "')"; }

std::string Decimal::format(std::string_view specText) const {
  Spec sp = parseSpec(specText);
  const DecimalContext& ctx = decimalContext();
  if (!isFinite()) {
    if (sp.zeropad) {  // no zero padding for specials
      sp.fill = " ";
      sp.align = '>';
    }
    Decimal mag = *this;
    mag.neg_ = false;
    std::string body = sciText(mag, false, true);
    if (sp.type == '%') body += '%';
    return align(signText(neg_, sp), body, sp);
  }
  char type = sp.type ? sp.type : (ctx.capitals ? 'G' : 'g');
  if (type == 'n') type = 'g';
  Decimal d = *this;
  if (type == '%') d.exp_ += 2;
  const Rounding rnd = ctx.rounding;
  const int64_t prec = sp.precision;
  if (prec >= 0) {
    if (type == 'e' || type == 'E') {
      d = DecimalOps::roundDigits(d, prec + 1, rnd);
    } else if (type == 'f' || type == 'F' || type == '%') {
      d = DecimalOps::rescale(d, -prec, rnd);
    } else if (DecimalOps::digits(d) > prec) {
      d = DecimalOps::roundDigits(d, prec, rnd);
    }
  }
  if (d.isZero() && d.exp_ > 0 && (type == 'f' || type == 'F' || type == '%')) d = DecimalOps::rescale(d, 0, rnd);
  // Python's C decimal drops the sign of a zero after rounding for the lower-case
  // types, and only of a zero it was given for the upper-case ones.
  const bool upper = sp.type == 0 || sp.type == 'E' || sp.type == 'F' || sp.type == 'G';
  const bool dropSign = sp.noNegZero && (upper ? isZero() : d.isZero());
  const bool negative = dropSign ? false : d.neg_;

  const std::string digits = d.coefficientDigits();
  const int64_t n = static_cast<int64_t>(digits.size());
  const int64_t leftdigits = d.exp_ + n;
  int64_t dot;
  if (type == 'e' || type == 'E') {
    dot = d.isZero() && prec >= 0 ? 1 - prec : 1;
  } else if (type == 'f' || type == 'F' || type == '%') {
    dot = leftdigits;
  } else {
    dot = d.exp_ <= 0 && leftdigits > -6 ? leftdigits : 1;
  }
  std::string intpart, fracpart;
  if (dot < 0) {
    intpart = "0";
    fracpart = std::string(static_cast<size_t>(-dot), '0') + digits;
  } else if (dot > n) {
    intpart = digits + std::string(static_cast<size_t>(dot - n), '0');
  } else {
    intpart = dot == 0 ? "0" : digits.substr(0, static_cast<size_t>(dot));
    fracpart = digits.substr(static_cast<size_t>(dot));
  }
  const int64_t exp = leftdigits - dot;

  std::string sign = signText(negative, sp);
  if (!fracpart.empty() || sp.alt) fracpart = "." + fracpart;
  if (exp != 0 || type == 'e' || type == 'E') {
    char echar = (type == 'E' || type == 'G') ? 'E' : 'e';
    fracpart += echar;
    fracpart += signedInt(exp);
  }
  if (type == '%') fracpart += '%';
  int64_t minWidth = 0;
  if (sp.zeropad) minWidth = sp.width - static_cast<int64_t>(fracpart.size() + sign.size());
  intpart = groupDigits(intpart, sp.sep, minWidth);
  return align(sign, intpart + fracpart, sp);
}

}  // namespace velk
