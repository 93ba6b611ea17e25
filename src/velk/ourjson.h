// The service's JSON codec: `dumps` writes a value as compact UTF-8 JSON (the
// forms of toJson), `loads` reads JSON text back into a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "velk/value.h"

namespace velk::ourjson {

// Text that is not one well-formed JSON document. `pos` is the byte offset
// where reading stopped; the text names the fault and its line and column.
struct JSONDecodeError : ValueTypeError {
  JSONDecodeError(const std::string& what, size_t pos) : ValueTypeError("JSONDecodeError", what), pos(pos) {}
  size_t pos;
};

// Compact JSON, as toJson writes it.
std::string dumps(const Value& v);

// One JSON document (surrounding blanks allowed) -> a value:
//   null / true / false   None / True / False
//   integer               int; beyond the 64-bit range an exact Decimal;
//                         more than 4,300 digits are refused, as Python does
//   other number          float, correctly rounded (-0.0 kept); a number
//                         beyond the float range is refused
//   string                text (escapes decoded; surrogate pairs joined)
//   array / object        list / map in document order; a repeated key
//                         keeps its first place and its last value
// Refused with JSONDecodeError: empty text, invalid UTF-8, lone surrogate
// escapes, NaN and Infinity, comments, trailing commas, data after the
// document, nesting deeper than 1024 levels.
Value loads(std::string_view text);

}  // namespace velk::ourjson
