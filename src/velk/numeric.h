// Price rounding to a multiple of an increment in a chosen direction, and
// short display texts for prices; all in the thread's decimal context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk/decimal.h"

namespace velk {

enum class ROUND { UP = 1, DOWN = 2, NEAR = 3 };

// A price or increment as callers hold it: a Decimal as it is, a float through
// its shortest round-trip text (0.1 becomes exactly 0.1), an integer exactly,
// or a text exactly (a text that is no number raises InvalidOperation).
struct DecimalArg {
  Decimal value;
  DecimalArg(const Decimal& d) : value(d) {}
  DecimalArg(double v) : value(Decimal::fromDoubleRepr(v)) {}
  DecimalArg(int v) : value(v) {}
  DecimalArg(int64_t v) : value(v) {}
  DecimalArg(std::string_view text) : value(Decimal::fromString(text)) {}
  DecimalArg(const char* text) : value(Decimal::fromString(text)) {}
};

// `price` rounded to a multiple of `increment`: NEAR to the nearest (ties to
// the even quotient), UP towards +infinity, DOWN towards -infinity; no
// direction or another value rounds to the nearest. An exact multiple comes
// back with its own digits; any other result is quantised to `decimals`
// places. A zero or infinite increment or price, or a result beyond the
// context's precision, raises InvalidOperation.
Decimal roundnear(const DecimalArg& increment, const DecimalArg& price,
                  std::optional<ROUND> direction = ROUND::NEAR, int decimals = 2);
Decimal roundnear5(double price, std::optional<ROUND> direction);
Decimal roundnear10(double price, std::optional<ROUND> direction);

// Display text of a price: two decimals when the value has at most two, else
// up to `decimals` of them in general notation, with comma grouping. A NaN
// gives the text of the value itself ("nan" for a float, "NaN" for a Decimal);
// so does an infinity.
std::string fmtPrice(double x, int decimals = 4);
std::string fmtPrice(const Decimal& x, int decimals = 4);
std::string fmtPrice(int64_t x, int decimals = 4);
inline std::string fmtPrice(int x, int decimals = 4) { return fmtPrice(static_cast<int64_t>(x), decimals); }

// fmtPrice right-aligned in at least `padding` characters; zero and none give
// blanks, values below half a cent show as 0.00 or -0.00.
std::string fmtPricePad(std::optional<double> n, int padding = 10, int decimals = 4);
inline std::string fmtPricePad(double n, int padding = 10, int decimals = 4) {
  return fmtPricePad(std::optional<double>(n), padding, decimals);
}
std::string fmtPricePad(const Decimal& n, int padding = 10, int decimals = 4);
std::string fmtPricePad(int64_t n, int padding = 10, int decimals = 4);
inline std::string fmtPricePad(int n, int padding = 10, int decimals = 4) {
  return fmtPricePad(static_cast<int64_t>(n), padding, decimals);
}

}  // namespace velk
