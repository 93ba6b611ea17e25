// Python-compatible texts: float repr/str, the format-spec mini-language,
// str.format, and round() on the exact binary value.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velk {

class Value;

std::string floatRepr(double v);   // repr(float) == str(float) in Python 3
std::string intText(int64_t v);
// The same texts written at `out`, which has room for kNumberTextRoom bytes;
// each returns the end of what it wrote (for writers that append in place).
inline constexpr size_t kNumberTextRoom = 48;
char* floatReprTo(char* out, double v);
char* intTextTo(char* out, int64_t v);

// format(value, spec) for int, float, bool, Decimal, text and None as Python 3.11
// does it (fill, align, sign, "z", "#", "0", width, "," / "_", precision, types
// b c d o x X n e E f F g G % s; no locale); a spec Python refuses raises
// FormatError with Python's message. A Decimal formats itself (Decimal::format);
// other kinds accept only the empty spec, as object.__format__ does.
// Widths and precisions above 1,000,000 are refused ("Too many decimal digits
// in format string") so that no spec can make one call build gigabytes.
std::string formatValue(const Value& v, std::string_view spec);

// str.format with automatic field numbering ("{}", "{:,.2f}", "{:,.{}f}", "{{"),
// explicit indexes ("{0}"), subscripts ("{0[2]}", "{1[key]}" into a list, tuple,
// map or text) and conversions "!r", "!s", "!a"; errors as Python raises them.
// Attribute fields ("{0.real}") are not supported and raise AttributeError.
std::string pyFormat(std::string_view fmt, std::span<const Value> args);

double pyRound(double v, int ndigits);  // round(x, n): half-even on the exact binary value
int64_t pyRoundInt(double v);           // round(x)

// timedelta's own fields: whole days (rounded down), then the seconds and
// microseconds of the remainder, which is never negative.
struct TimedeltaParts {
  int64_t days = 0, seconds = 0, micros = 0;
};
TimedeltaParts timedeltaParts(std::chrono::microseconds d);

// str(timedelta): "0:05:07", "1 day, 2:03:04.500000", "-1 day, 23:59:59"
// (a negative span is negative whole days plus a positive remainder).
std::string timedeltaText(std::chrono::microseconds d);
// repr(timedelta): "datetime.timedelta(seconds=5400)",
// "datetime.timedelta(days=-1, seconds=86399)", "datetime.timedelta(0)".
std::string timedeltaRepr(std::chrono::microseconds d);

// base64.urlsafe_b64encode: RFC 4648's URL-safe alphabet, "=" padded.
std::string base64UrlEncode(std::string_view bytes);

// Python's repr() and ascii() of a str: single quotes unless the text holds a
// single quote and no double quote; \n \r \t \\ and non-printable characters
// escaped. Bytes that are not valid UTF-8 are shown as \xNN.
std::string reprText(std::string_view s);
std::string asciiText(std::string_view s);

// str.isprintable() of one code point (Unicode 14, as Python 3.11).
bool pyIsPrintable(char32_t cp);

// Strict UTF-8 decoding: returns the code point at `i` and advances past it,
// or returns kBadUtf8 and advances one byte when the bytes there are not a
// well-formed sequence (overlong forms, surrogates and truncation included).
inline constexpr char32_t kBadUtf8 = 0xFFFFFFFF;
char32_t utf8DecodeStrict(std::string_view s, size_t& i);

// The error Python raises, with its text; pyType names Python's exception
// class ("ValueError", "IndexError", "KeyError", "TypeError", "OverflowError").
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
  FormatError(std::string type, const std::string& what)
      : std::runtime_error(what), pyType(std::move(type)) {}
  std::string pyType = "ValueError";
};

}  // namespace velk
