#include "velk/pyfloat.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <limits>
#include <string>

#include "velk/dispatch.h"
#include "velk/pytext.h"

namespace velk {

namespace {

// The blanks float() strips: space, tab, newline, vertical tab, form feed
// and carriage return (not the separator controls 0x1c to 0x1f).
bool isPySpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Appends a run of digits at `s[i]` to `out` without its underscores; false
// when an underscore does not stand between two digits. `count` gets the
// number of digits.
bool digitRun(std::string_view s, size_t& i, std::string& out, size_t& count) {
  count = 0;
  while (i < s.size()) {
    if (isDigit(s[i])) {
      out += s[i++];
      ++count;
    } else if (s[i] == '_' && count > 0 && i + 1 < s.size() && isDigit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return !(i < s.size() && s[i] == '_');
}

// digits [. [digits]] | . digits, then [e [sign] digits]; the digits without
// their underscores go to `out`.
bool decimalLiteral(std::string_view s, std::string& out) {
  size_t i = 0, whole = 0, fraction = 0;
  if (!digitRun(s, i, out, whole)) return false;
  if (i < s.size() && s[i] == '.') {
    out += s[i++];
    if (!digitRun(s, i, out, fraction)) return false;
  }
  if (whole + fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    size_t digits = 0;
    if (!digitRun(s, i, out, digits) || digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> readPyFloat(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && isPySpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isPySpace(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  double v = 0.0;
  if (equalsNoCase(s, "inf") || equalsNoCase(s, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (equalsNoCase(s, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::string digits;
    if (!decimalLiteral(s, digits)) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // strtod gives what Python gives beyond the range: an infinity on
      // overflow, zero on underflow. It reads in the C locale, so the
      // process's locale cannot change the decimal point.
      static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
      v = strtod_l(digits.c_str(), nullptr, cLocale);
    } else if (ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
  }
  return negative ? -v : v;
}

double pyFloat(std::string_view text) {
  if (auto v = readPyFloat(text)) return *v;
  throw ValueError("could not convert string to float: " + reprText(text));
}

}  // namespace velk
