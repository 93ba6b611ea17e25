// Python-compatible texts: float repr/str, the format-spec mini-language,
// str.format, and round() on the exact binary value.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velk {

class Value;

std::string floatRepr(double v);   // repr(float) == str(float) in Python 3
std::string intText(int64_t v);

// format(value, spec) for int, float, bool, Decimal, text and None as Python does it;
// a spec Python refuses raises FormatError with Python's message.
std::string formatValue(const Value& v, std::string_view spec);

// str.format with automatic field numbering ("{}", "{:,.2f}", "{:,.{}f}", "{{").
std::string pyFormat(std::string_view fmt, std::span<const Value> args);

double pyRound(double v, int ndigits);  // round(x, n): half-even on the exact binary value
int64_t pyRoundInt(double v);           // round(x)

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace velk
