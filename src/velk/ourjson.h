// The service's JSON codec: `dumps` writes a value as compact UTF-8 JSON (the
// forms of toJson), `loads` reads JSON text back into a value.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// Where an object stands in the document being read: the keys (and array
// items) that lead to it from the document's own value.
class Path {
 public:
  static constexpr size_t kItem = size_t(-1);
  Path(const size_t* names, size_t size, const std::vector<std::string>& keys)
      : names_(names), size_(size), keys_(keys) {}
  size_t size() const { return size_; }
  // Whether the path is `pattern`: a key, "[]" for an item of an array, "*"
  // for either.
  bool is(std::initializer_list<std::string_view> pattern) const;

 private:
  const size_t* names_;
  size_t size_;
  const std::vector<std::string>& keys_;
};

// Reads as loads does, handing each object to `shape` as it ends, with its
// place in the document: a reader that keeps a part of a large document, or
// keeps it in another form, makes it so there, and the whole document in
// values is never held. `shape` may replace the object with any value.
using Shaper = std::function<void(const Path& at, Value& object)>;
Value loads(std::string_view text, const Shaper& shape);

}  // namespace velk::ourjson
