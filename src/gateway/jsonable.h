// What the HTTP answers do to a command's result before writing it as JSON:
// the web framework's standard conversion of values that JSON has no form for.
//
//   value                       becomes
//   record (velk::record)       an object of its fields in declaration order,
//                               nested records likewise (a list-like record: its items)
//   Decimal                     a number: whole when its exponent is >= 0 (1E+3 -> 1000),
//                               else the nearest float (1.50 -> 1.5); NaN and
//                               infinities become null, as float ones do
//   DateTime                    ISO 8601 text in its zone
//   duration (timedelta)        its seconds as a float: 5400.0
//   tuple, set                  an array
//   dict                        an object; keys converted alike (a Decimal key
//                               gives its number's text, a DateTime key its ISO text)
//   None, bool, int, float, str unchanged
//
// Values it cannot convert throw EncodeError with a message naming the value:
// an object handle without a field list, a whole number beyond 64 bits, a
// tuple or record used as a dict key, and nesting deeper than kMaxJsonDepth
// levels (a record that holds itself ends there instead of looping).
#pragma once

#include <stdexcept>

#include "velk/value.h"

namespace gateway {

struct EncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The deepest nesting an answer may have (a record counts as one level), as
// the JSON writer of the answers allows.
inline constexpr int kMaxJsonDepth = 254;

velk::Value jsonable(const velk::Value& v);

}  // namespace gateway
