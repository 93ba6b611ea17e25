// The dynamic value of command arguments and results: Python's None, bool,
// int, float, Decimal, str, list, tuple, dict (insertion-ordered), set, a
// zoned date-time, and typed handles to program objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "velk/decimal.h"

namespace velk {

class Value;
using List = std::vector<Value>;

struct None {
  friend bool operator==(None, None) { return true; }
};

struct Tuple {
  std::vector<Value> items;
};

// Insertion-ordered dictionary; keys are Values (text keys in nearly every use).
class Map;
// Insertion-ordered set of hashable values.
class Set;

// A point in time with the name of its time zone ("US/Eastern"); printed and
// encoded as ISO 8601 in that zone ("2024-03-08T09:30:00-05:00").
struct DateTime {
  std::chrono::sys_time<std::chrono::microseconds> utc;
  std::string zone = "US/Eastern";
};

// A handle to a program object (a contract, a ticker) registered by a later
// layer: the value keeps it alive and reaches it by its type.
struct Object {
  std::shared_ptr<void> ptr;
  const std::type_info* type = nullptr;
  std::string (*repr)(const void*) = nullptr;  // how str()/repr() print it
};

class Value {
 public:
  // Kinds, in the order of the variant.
  enum class Kind { None, Bool, Int, Float, Decimal, Text, List, Tuple, Map, Set, DateTime, Object };

  Value();                       // None
  Value(None);
  Value(bool v);
  Value(int v);
  Value(int64_t v);
  Value(double v);
  Value(Decimal v);
  Value(std::string v);
  Value(std::string_view v);
  Value(const char* v);
  Value(List v);
  Value(Tuple v);
  Value(Map v);
  Value(Set v);
  Value(DateTime v);
  Value(Object v);

  Kind kind() const;
  bool isNone() const;
  // Typed access; each throws TypeError-like std::runtime_error on a wrong kind.
  bool asBool() const;
  int64_t asInt() const;
  double asFloat() const;          // int and float (and bool) convert, as Python's float()
  const Decimal& asDecimal() const;
  const std::string& asText() const;
  const List& asList() const;
  List& asList();
  const Tuple& asTuple() const;
  const Map& asMap() const;
  Map& asMap();
  const Set& asSet() const;
  const DateTime& asDateTime() const;
  const Object& asObject() const;

  bool truthy() const;             // Python truthiness
  size_t hash() const;             // Python-compatible equality classes: 1 == 1.0 == True
  friend bool operator==(const Value& a, const Value& b);  // Python ==

  std::string str() const;         // Python str()
  std::string repr() const;        // Python repr()

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;  // the implementer may choose another layout
};

// JSON text of a value for HTTP results and quote dumps, written as orjson writes it:
// map key order kept; NaN and +-Infinity -> null; Decimal -> a JSON number from its
// exact decimal text; tuples and sets -> arrays; DateTime -> ISO 8601 text;
// floats in orjson's shortest form (1.5, 100.0, 1e-05 -> 0.00001? see value.cpp).
std::string toJson(const Value& v);

}  // namespace velk
