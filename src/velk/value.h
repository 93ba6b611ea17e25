// The dynamic value of command arguments and results: Python's None, bool,
// int, float, Decimal, str, list, tuple, dict (insertion-ordered), set, a
// zoned date-time, a duration (timedelta), and typed handles to program objects.
//
// A Value owns what it holds: copying a Value copies its list, tuple, map or
// set (moving is cheap and leaves the source empty but valid). Scalars,
// Decimals, texts and date-times live inside the Value itself (48 bytes);
// maps and sets sit behind one owned pointer. Object handles share their
// target, as Python references do.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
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
// layer: the value keeps it alive and reaches it by its type. Records made
// with velk::record() (velk/record.h) also carry their field list, which the
// HTTP answers turn into a JSON object; a handle without one cannot be sent.
struct Object {
  std::shared_ptr<void> ptr;
  const std::type_info* type = nullptr;
  std::string (*repr)(const void*) = nullptr;  // how str()/repr() print it
  // The record's fields as a map of name -> value in declaration order (or,
  // for a list-like record, its items as a list); `self` is `ptr`.
  Value (*fields)(const std::shared_ptr<void>& self) = nullptr;
  // Plain data (a text it keeps), no hold on anything the loop owns: a
  // worker may let go of it (releaseOffLoop).
  bool plainData = false;
};

// Wrong kind for a typed access, an unhashable key, a missing key: Python's
// TypeError / KeyError, with Python's text.
struct ValueTypeError : std::runtime_error {
  ValueTypeError(std::string type, const std::string& what)
      : std::runtime_error(what), pyType(std::move(type)) {}
  std::string pyType;
};

namespace detail {
// An owning pointer that copies its target: keeps Map and Set out of line
// while Value keeps value semantics.
template <class T>
class Box {
 public:
  explicit Box(T* p) : p_(p) {}
  Box(const Box& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Box(Box&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Box& operator=(const Box& o) {
    if (this != &o) {
      T* copy = o.p_ ? new T(*o.p_) : nullptr;
      delete p_;
      p_ = copy;
    }
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Box();
  T* get() const { return p_; }  // nullptr only after a move
  void reset(T* p) {
    delete p_;
    p_ = p;
  }

 private:
  T* p_;
};
}  // namespace detail

class Value {
 public:
  // Kinds, in the order of the variant.
  enum class Kind { None, Bool, Int, Float, Decimal, Text, List, Tuple, Map, Set, DateTime, Duration, Object };

  Value() = default;             // None
  Value(None) {}
  Value(bool v) : v_(v) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  // Other integer types; an unsigned value above the int64 range throws
  // std::overflow_error.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, int> &&
             !std::same_as<T, int64_t>)
  Value(T v) : v_(checkedInt(v)) {}
  Value(char) = delete;  // a character is text: Value(std::string(1, c))
  Value(double v) : v_(v) {}
  Value(Decimal v) : v_(std::move(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(List v) : v_(std::move(v)) {}
  Value(Tuple v) : v_(std::move(v)) {}
  Value(Map v);
  Value(Set v);
  Value(DateTime v) : v_(std::move(v)) {}
  // A span of time, as Python's timedelta: microsecond resolution, equal
  // only to another duration, false when zero. Any duration that converts to
  // microseconds without loss (seconds, hours...) is taken.
  template <class Rep, class Period>
    requires std::is_convertible_v<std::chrono::duration<Rep, Period>, std::chrono::microseconds>
  Value(std::chrono::duration<Rep, Period> v) : v_(std::chrono::microseconds(v)) {}
  Value(Object v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNone() const { return kind() == Kind::None; }
  bool isNumber() const;           // bool, int, float or Decimal
  // Typed access; each throws ValueTypeError ("TypeError") on a wrong kind.
  bool asBool() const;
  int64_t asInt() const;           // int and bool
  double asFloat() const;          // int, bool and Decimal convert, as Python's float()
  const Decimal& asDecimal() const;
  const std::string& asText() const;
  const List& asList() const;
  List& asList();
  const Tuple& asTuple() const;
  Tuple& asTuple();
  const Map& asMap() const;
  Map& asMap();
  const Set& asSet() const;
  Set& asSet();
  const DateTime& asDateTime() const;
  std::chrono::microseconds asDuration() const;
  const Object& asObject() const;
  // The object handle's target when it has type T, else nullptr.
  template <class T>
  T* objectAs() const {
    if (kind() != Kind::Object) return nullptr;
    const Object& o = std::get<Object>(v_);
    if (!o.type || *o.type != typeid(T)) return nullptr;
    return static_cast<T*>(o.ptr.get());
  }

  bool truthy() const;             // Python truthiness
  // Python-compatible equality classes: 1 == 1.0 == True == Decimal('1.00')
  // hash alike. Lists, maps and sets are unhashable (ValueTypeError "TypeError").
  size_t hash() const;
  friend bool operator==(const Value& a, const Value& b);  // Python ==

  std::string str() const;         // Python str()
  std::string repr() const;        // Python repr()

  const char* typeName() const;    // Python's type name: "int", "str", "dict"...

 private:
  template <class T>
  static int64_t checkedInt(T v) {
    if constexpr (std::is_unsigned_v<T>) {
      if (v > static_cast<std::make_unsigned_t<int64_t>>(INT64_MAX))
        throw std::overflow_error("integer does not fit 64 bits");
    }
    return static_cast<int64_t>(v);
  }
  [[noreturn]] void wrongKind(const char* wanted) const;

  std::variant<None, bool, int64_t, double, Decimal, std::string, List, Tuple, detail::Box<Map>,
               detail::Box<Set>, DateTime, std::chrono::microseconds, Object>
      v_;
};

namespace detail {
// Open-addressing index from hash to position in an insertion-ordered vector;
// small tables are searched linearly and carry no index.
class HashIndex {
 public:
  static constexpr size_t kLinearLimit = 8;
  // Finds the position whose key satisfies eq, given its hash; -1 when none.
  template <class Eq>
  int64_t find(size_t h, size_t count, Eq eq) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < count; ++i)
        if (eq(i)) return static_cast<int64_t>(i);
      return -1;
    }
    size_t mask = slots_.size() - 1;
    for (size_t s = h & mask;; s = (s + 1) & mask) {
      const Slot& slot = slots_[s];
      if (slot.pos == kEmpty) return -1;
      if (slot.hash == h && eq(slot.pos)) return slot.pos;
    }
  }
  // Records position `pos` (== count - 1) with its hash; rebuilds when needed.
  template <class HashAt>
  void added(size_t h, size_t count, HashAt hashAt) {
    if (count <= kLinearLimit) return;
    if (slots_.empty() || count * 2 > slots_.size()) {
      rebuild(count, hashAt);
      return;
    }
    insert(h, static_cast<uint32_t>(count - 1));
  }
  template <class HashAt>
  void rebuild(size_t count, HashAt hashAt) {
    slots_.clear();
    if (count <= kLinearLimit) return;
    size_t n = 16;
    while (n < count * 4) n *= 2;
    slots_.assign(n, Slot{});
    for (size_t i = 0; i < count; ++i) insert(hashAt(i), static_cast<uint32_t>(i));
  }
  void clear() { slots_.clear(); }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    size_t hash = 0;
    uint32_t pos = kEmpty;
  };
  void insert(size_t h, uint32_t pos) {
    size_t mask = slots_.size() - 1;
    size_t s = h & mask;
    while (slots_[s].pos != kEmpty) s = (s + 1) & mask;
    slots_[s] = Slot{h, pos};
  }
  std::vector<Slot> slots_;
};

size_t textHash(std::string_view s);  // == Value(s).hash()
}  // namespace detail

class Map {
 public:
  using Entry = std::pair<Value, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> entries);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  const Value* findText(std::string_view key) const;  // a text key, without building a Value
  Value* findText(std::string_view key);
  // The same with the key's detail::textHash worked out by the caller, once
  // for many maps read by the same names.
  const Value* findText(std::string_view key, size_t hash) const;
  bool contains(const Value& key) const { return find(key) != nullptr; }
  const Value& at(const Value& key) const;  // ValueTypeError "KeyError" when missing
  // The value of `key`, inserting None at the end when it is missing.
  Value& operator[](const Value& key);
  // Inserts or replaces; a replaced key keeps its first position, as in Python.
  void set(Value key, Value value);
  void reserve(size_t n);  // room for n entries
  bool erase(const Value& key);
  void clear();
  // Empties the map, handing its entries over in order.
  std::vector<Entry> takeEntries();

  friend bool operator==(const Map& a, const Map& b);  // same items, any order

 private:
  int64_t position(const Value& key, size_t h) const;
  std::vector<Entry> entries_;
  std::vector<size_t> hashes_;
  detail::HashIndex index_;
};

class Set {
 public:
  using const_iterator = std::vector<Value>::const_iterator;

  Set() = default;
  Set(std::initializer_list<Value> items);

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const std::vector<Value>& items() const { return items_; }

  bool contains(const Value& v) const;
  bool insert(Value v);  // false when already present
  bool erase(const Value& v);
  void clear();

  friend bool operator==(const Set& a, const Set& b);

 private:
  int64_t position(const Value& v, size_t h) const;
  std::vector<Value> items_;
  std::vector<size_t> hashes_;
  detail::HashIndex index_;
};

namespace detail {
template <class T>
Box<T>::~Box() {
  delete p_;
}
}  // namespace detail

inline Value::Value(Map v) : v_(detail::Box<Map>(new Map(std::move(v)))) {}
inline Value::Value(Set v) : v_(detail::Box<Set>(new Set(std::move(v)))) {}

// Checked 64-bit integer arithmetic: std::overflow_error instead of wrapping.
int64_t checkedAdd(int64_t a, int64_t b);
int64_t checkedSub(int64_t a, int64_t b);
int64_t checkedMul(int64_t a, int64_t b);

// JSON text of a value for HTTP results and quote dumps, written as orjson writes it:
//
//   value                  JSON
//   None / True / False    null / true / false
//   int                    decimal digits: -12
//   float, finite          shortest round-trip digits (see floatJson), never "1.5E0"
//   float NaN, +-inf       null
//   Decimal, finite        its exact to-sci-string text, which is always a valid JSON
//                          number: 1.50, -0, 1E+3, 1.2E-7 (exponent and trailing
//                          zeros kept, so 1.5 and 1.50 stay apart)
//   Decimal NaN, +-Inf     null
//   str                    UTF-8 string; '"', '\\' and U+0000..U+001F escaped
//                          (\b \t \n \f \r, else \u00XX); other characters as they
//                          are; bytes that are not valid UTF-8 become U+FFFD
//   list, tuple, set       array, in order (a set in insertion order)
//   dict                   object in insertion order; a key that is not text is
//                          written as text: int "1", float "1.5", bool "true",
//                          None "null", Decimal its text, duration its seconds
//                          "5400.0", anything else str()
//   DateTime               RFC 3339 text in its zone: "2024-03-08T09:30:00-05:00",
//                          with ".123456" when it has microseconds
//   Duration               its seconds as a float (timedelta.total_seconds()):
//                          5400.0, 0.5, -86399.0
//   Object                 its repr() as a string (HTTP answers first turn records
//                          into objects of their fields: gateway/jsonable.h)
//
// Containers nested deeper than 254 levels throw ValueTypeError ("TypeError"), as
// orjson refuses them.
std::string toJson(const Value& v);
// The same text added to `out`; a dict key alone (quoted, as toJson writes
// keys) added to `out`. For writers that build a larger text around values.
void appendJson(std::string& out, const Value& v);
void appendJsonKey(std::string& out, const Value& key);

// timedelta.total_seconds(): the seconds of a duration as a float, the number
// every JSON writer sends for one.
double totalSeconds(std::chrono::microseconds d);

// ISO 8601 text of a date-time in its zone, as Python's isoformat() writes it;
// an unknown zone name is printed in UTC.
std::string isoText(const DateTime& t);

// A finite float as orjson writes it (orjson's ryu form; orjson releases built on
// the zmij writer put "+" in positive exponents, "1e+16", which parses the same):
//
//   magnitude                      form                  examples
//   0                              "0.0", "-0.0"
//   1e-5 <= |x| < 1e16, integral   digits + ".0"         100.0, 1000000000000000.0
//   1e-5 <= |x| < 1e16, otherwise  positional            1.5, 0.00001, 123.456
//   |x| < 1e-5 or |x| >= 1e16      d[.ddd]e[-]x          2.5e-7, 1e16, 1.7976931348623157e308
//
// The digits are the shortest that read back as x; the exponent has no "+" and no
// leading zeros. A caller must handle NaN and infinities itself.
std::string floatJson(double v);

}  // namespace velk
