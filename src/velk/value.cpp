#include "velk/value.h"

#include <cmath>
#include <functional>

#include <date/tz.h>

#include "velk/pytext.h"

namespace velk {
namespace {

// Numbers hash as their value modulo the prime 2^61 - 1, the way Python makes
// equal int, float and Decimal values hash alike: x = m * 2^e hashes as
// m * 2^e mod P, and a Decimal c * 10^e as c * 10^e mod P.
constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;
constexpr size_t kInfHash = 314159;

uint64_t mulMod(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % kModulus);
}

uint64_t powMod(uint64_t base, uint64_t exp) {
  uint64_t result = 1;
  base %= kModulus;
  while (exp) {
    if (exp & 1) result = mulMod(result, base);
    base = mulMod(base, base);
    exp >>= 1;
  }
  return result;
}

size_t finishHash(bool negative, uint64_t m) {
  int64_t h = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  if (h == -1) h = -2;
  return static_cast<size_t>(h);
}

size_t intHash(int64_t v) {
  bool negative = v < 0;
  uint64_t m = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return finishHash(negative, m % kModulus);
}

size_t floatHash(double v) {
  if (std::isnan(v)) return 0;
  if (std::isinf(v)) return v > 0 ? kInfHash : static_cast<size_t>(-static_cast<int64_t>(kInfHash));
  int e = 0;
  double frac = std::frexp(std::fabs(v), &e);  // |v| = frac * 2^e, 0.5 <= frac < 1
  auto m = static_cast<uint64_t>(std::ldexp(frac, 53));
  int64_t shift = static_cast<int64_t>(e) - 53;
  int64_t r = ((shift % 61) + 61) % 61;  // 2^61 == 1 mod P
  return finishHash(std::signbit(v), mulMod(m % kModulus, uint64_t{1} << r));
}

size_t decimalHash(const Decimal& d) {
  if (d.isNaN()) return 0;
  if (d.isInfinite()) return d.isSigned() ? static_cast<size_t>(-static_cast<int64_t>(kInfHash)) : kInfHash;
  uint64_t c = 0;
  for (char ch : d.coefficientDigits()) c = (mulMod(c, 10) + static_cast<uint64_t>(ch - '0')) % kModulus;
  int64_t e = d.exponent();
  static const uint64_t inverseTen = powMod(10, kModulus - 2);
  uint64_t scale = e >= 0 ? powMod(10, static_cast<uint64_t>(e)) : powMod(inverseTen, static_cast<uint64_t>(-e));
  return finishHash(d.isSigned(), mulMod(c, scale));
}

size_t mix(size_t h, size_t x) {
  return h ^ (x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

bool isIntLike(Value::Kind k) { return k == Value::Kind::Bool || k == Value::Kind::Int; }

// An int and a float are equal only when the float is exactly that integer.
bool intEqualsFloat(int64_t i, double f) {
  if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return false;
  if (std::trunc(f) != f) return false;
  return static_cast<int64_t>(f) == i;
}

bool decimalEqualsFloat(const Decimal& d, double f) {
  if (std::isnan(f) || d.isNaN()) return false;
  if (std::isinf(f)) return d.isInfinite() && d.isSigned() == (f < 0);
  if (d.isInfinite()) return false;
  return Decimal::fromDouble(f) == d;
}

bool numbersEqual(const Value& a, const Value& b) {
  using K = Value::Kind;
  K ka = a.kind(), kb = b.kind();
  if (isIntLike(ka) && isIntLike(kb)) return a.asInt() == b.asInt();
  if (ka == K::Float && kb == K::Float) return a.asFloat() == b.asFloat();
  if (ka == K::Float && isIntLike(kb)) return intEqualsFloat(b.asInt(), a.asFloat());
  if (kb == K::Float && isIntLike(ka)) return intEqualsFloat(a.asInt(), b.asFloat());
  if (ka == K::Decimal && kb == K::Decimal) return a.asDecimal() == b.asDecimal();
  const Value& dec = ka == K::Decimal ? a : b;
  const Value& other = ka == K::Decimal ? b : a;
  if (other.kind() == K::Float) return decimalEqualsFloat(dec.asDecimal(), other.asFloat());
  if (dec.asDecimal().isNaN()) return false;
  return dec.asDecimal() == Decimal(other.asInt());
}

const Map& emptyMap() {
  static const Map m;
  return m;
}

const Set& emptySet() {
  static const Set s;
  return s;
}

void appendItems(std::string& out, const std::vector<Value>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].repr();
  }
}

}  // namespace

namespace detail {
size_t textHash(std::string_view s) { return std::hash<std::string_view>{}(s); }
}  // namespace detail

// ---------------------------------------------------------------------------
// Access

void Value::wrongKind(const char* wanted) const {
  throw ValueTypeError("TypeError", std::string("expected ") + wanted + ", got " + typeName());
}

bool Value::isNumber() const {
  Kind k = kind();
  return k == Kind::Bool || k == Kind::Int || k == Kind::Float || k == Kind::Decimal;
}

bool Value::asBool() const {
  if (kind() != Kind::Bool) wrongKind("bool");
  return std::get<bool>(v_);
}

int64_t Value::asInt() const {
  if (kind() == Kind::Int) return std::get<int64_t>(v_);
  if (kind() == Kind::Bool) return std::get<bool>(v_) ? 1 : 0;
  wrongKind("int");
}

double Value::asFloat() const {
  switch (kind()) {
    case Kind::Float: return std::get<double>(v_);
    case Kind::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case Kind::Decimal: return std::get<Decimal>(v_).toDouble();
    default: wrongKind("float");
  }
}

const Decimal& Value::asDecimal() const {
  if (kind() != Kind::Decimal) wrongKind("Decimal");
  return std::get<Decimal>(v_);
}

const std::string& Value::asText() const {
  if (kind() != Kind::Text) wrongKind("str");
  return std::get<std::string>(v_);
}

const List& Value::asList() const {
  if (kind() != Kind::List) wrongKind("list");
  return std::get<List>(v_);
}

List& Value::asList() {
  if (kind() != Kind::List) wrongKind("list");
  return std::get<List>(v_);
}

const Tuple& Value::asTuple() const {
  if (kind() != Kind::Tuple) wrongKind("tuple");
  return std::get<Tuple>(v_);
}

Tuple& Value::asTuple() {
  if (kind() != Kind::Tuple) wrongKind("tuple");
  return std::get<Tuple>(v_);
}

const Map& Value::asMap() const {
  if (kind() != Kind::Map) wrongKind("dict");
  const Map* m = std::get<detail::Box<Map>>(v_).get();
  return m ? *m : emptyMap();
}

Map& Value::asMap() {
  if (kind() != Kind::Map) wrongKind("dict");
  auto& box = std::get<detail::Box<Map>>(v_);
  if (!box.get()) box.reset(new Map());
  return *box.get();
}

const Set& Value::asSet() const {
  if (kind() != Kind::Set) wrongKind("set");
  const Set* s = std::get<detail::Box<Set>>(v_).get();
  return s ? *s : emptySet();
}

Set& Value::asSet() {
  if (kind() != Kind::Set) wrongKind("set");
  auto& box = std::get<detail::Box<Set>>(v_);
  if (!box.get()) box.reset(new Set());
  return *box.get();
}

const DateTime& Value::asDateTime() const {
  if (kind() != Kind::DateTime) wrongKind("ZonedDateTime");
  return std::get<DateTime>(v_);
}

std::chrono::microseconds Value::asDuration() const {
  if (kind() != Kind::Duration) wrongKind("timedelta");
  return std::get<std::chrono::microseconds>(v_);
}

const Object& Value::asObject() const {
  if (kind() != Kind::Object) wrongKind("object");
  return std::get<Object>(v_);
}

const char* Value::typeName() const {
  switch (kind()) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Decimal: return "Decimal";
    case Kind::Text: return "str";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Map: return "dict";
    case Kind::Set: return "set";
    case Kind::DateTime: return "ZonedDateTime";
    case Kind::Duration: return "timedelta";
    case Kind::Object: return "object";
  }
  return "object";
}

// ---------------------------------------------------------------------------
// Python semantics

bool Value::truthy() const {
  switch (kind()) {
    case Kind::None: return false;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return std::get<int64_t>(v_) != 0;
    case Kind::Float: return std::get<double>(v_) != 0.0;  // NaN is true
    case Kind::Decimal: return !std::get<Decimal>(v_).isZero();
    case Kind::Text: return !std::get<std::string>(v_).empty();
    case Kind::List: return !std::get<List>(v_).empty();
    case Kind::Tuple: return !std::get<Tuple>(v_).items.empty();
    case Kind::Map: return !asMap().empty();
    case Kind::Set: return !asSet().empty();
    case Kind::DateTime: return true;
    case Kind::Duration: return std::get<std::chrono::microseconds>(v_).count() != 0;
    case Kind::Object: return true;
  }
  return true;
}

size_t Value::hash() const {
  switch (kind()) {
    case Kind::None: return 0x5A17;
    case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Kind::Int: return intHash(std::get<int64_t>(v_));
    case Kind::Float: {
      double f = std::get<double>(v_);
      if (f >= -9.2e18 && f <= 9.2e18 && std::trunc(f) == f) return intHash(static_cast<int64_t>(f));
      return floatHash(f);
    }
    case Kind::Decimal: return decimalHash(std::get<Decimal>(v_));
    case Kind::Text: return detail::textHash(std::get<std::string>(v_));
    case Kind::Tuple: {
      size_t h = 0x345678;
      for (const Value& item : std::get<Tuple>(v_).items) h = mix(h, item.hash());
      return h;
    }
    case Kind::DateTime: return std::hash<int64_t>{}(std::get<DateTime>(v_).utc.time_since_epoch().count());
    // Apart from the numbers: a duration never equals one.
    case Kind::Duration: return mix(0x7D3E1A, intHash(std::get<std::chrono::microseconds>(v_).count()));
    case Kind::Object: return std::hash<const void*>{}(std::get<Object>(v_).ptr.get());
    case Kind::List:
    case Kind::Map:
    case Kind::Set:
      break;
  }
  throw ValueTypeError("TypeError", std::string("unhashable type: '") + typeName() + "'");
}

bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::None: return true;
    case K::Text: return a.asText() == b.asText();
    case K::List: return a.asList() == b.asList();
    case K::Tuple: return a.asTuple().items == b.asTuple().items;
    case K::Map: return a.asMap() == b.asMap();
    case K::Set: return a.asSet() == b.asSet();
    case K::DateTime: return a.asDateTime().utc == b.asDateTime().utc;
    case K::Duration: return a.asDuration() == b.asDuration();
    case K::Object: return a.asObject().ptr == b.asObject().ptr;
    default: return false;
  }
}

std::string Value::str() const {
  switch (kind()) {
    case Kind::Text: return std::get<std::string>(v_);
    case Kind::Decimal: return std::get<Decimal>(v_).toString();
    case Kind::DateTime: return isoText(std::get<DateTime>(v_));
    case Kind::Duration: return timedeltaText(std::get<std::chrono::microseconds>(v_));
    default: return repr();
  }
}

std::string Value::repr() const {
  switch (kind()) {
    case Kind::None: return "None";
    case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int: return intText(std::get<int64_t>(v_));
    case Kind::Float: return floatRepr(std::get<double>(v_));
    case Kind::Decimal: return std::get<Decimal>(v_).repr();
    case Kind::Text: return reprText(std::get<std::string>(v_));
    case Kind::List: {
      std::string out = "[";
      appendItems(out, std::get<List>(v_));
      return out + "]";
    }
    case Kind::Tuple: {
      const auto& items = std::get<Tuple>(v_).items;
      std::string out = "(";
      appendItems(out, items);
      return out + (items.size() == 1 ? ",)" : ")");
    }
    case Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : asMap()) {
        if (!first) out += ", ";
        first = false;
        out += k.repr();
        out += ": ";
        out += v.repr();
      }
      return out + "}";
    }
    case Kind::Set: {
      const Set& s = asSet();
      if (s.empty()) return "set()";
      std::string out = "{";
      appendItems(out, s.items());
      return out + "}";
    }
    case Kind::DateTime: {
      const DateTime& t = std::get<DateTime>(v_);
      std::string iso = isoText(t);
      iso[10] = ' ';
      return "ZonedDateTime(" + iso + "[" + t.zone + "])";
    }
    case Kind::Duration: return timedeltaRepr(std::get<std::chrono::microseconds>(v_));
    case Kind::Object: {
      const Object& o = std::get<Object>(v_);
      if (o.repr) return o.repr(o.ptr.get());
      return std::string("<") + (o.type ? o.type->name() : "object") + " object>";
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// Map and Set

Map::Map(std::initializer_list<Entry> entries) {
  for (const auto& [k, v] : entries) set(k, v);
}

int64_t Map::position(const Value& key, size_t h) const {
  return index_.find(h, entries_.size(), [&](size_t i) { return hashes_[i] == h && entries_[i].first == key; });
}

const Value* Map::find(const Value& key) const {
  int64_t i = position(key, key.hash());
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

Value* Map::find(const Value& key) {
  int64_t i = position(key, key.hash());
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

const Value* Map::findText(std::string_view key) const { return findText(key, detail::textHash(key)); }

const Value* Map::findText(std::string_view key, size_t h) const {
  int64_t i = index_.find(h, entries_.size(), [&](size_t k) {
    const Value& candidate = entries_[k].first;
    return hashes_[k] == h && candidate.kind() == Value::Kind::Text && candidate.asText() == key;
  });
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

Value* Map::findText(std::string_view key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->findText(key));
}

void Map::reserve(size_t n) {
  entries_.reserve(n);
  hashes_.reserve(n);
}

const Value& Map::at(const Value& key) const {
  const Value* v = find(key);
  if (!v) throw ValueTypeError("KeyError", key.repr());
  return *v;
}

Value& Map::operator[](const Value& key) {
  size_t h = key.hash();
  int64_t i = position(key, h);
  if (i >= 0) return entries_[static_cast<size_t>(i)].second;
  entries_.emplace_back(key, Value());
  hashes_.push_back(h);
  index_.added(h, entries_.size(), [&](size_t k) { return hashes_[k]; });
  return entries_.back().second;
}

void Map::set(Value key, Value value) {
  size_t h = key.hash();
  int64_t i = position(key, h);
  if (i >= 0) {
    entries_[static_cast<size_t>(i)].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  hashes_.push_back(h);
  index_.added(h, entries_.size(), [&](size_t k) { return hashes_[k]; });
}

bool Map::erase(const Value& key) {
  int64_t i = position(key, key.hash());
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  hashes_.erase(hashes_.begin() + i);
  index_.rebuild(entries_.size(), [&](size_t k) { return hashes_[k]; });
  return true;
}

void Map::clear() {
  entries_.clear();
  hashes_.clear();
  index_.clear();
}

std::vector<Map::Entry> Map::takeEntries() {
  std::vector<Entry> out = std::move(entries_);
  clear();
  return out;
}

bool operator==(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const Value* other = b.find(k);
    if (!other || !(*other == v)) return false;
  }
  return true;
}

Set::Set(std::initializer_list<Value> items) {
  for (const Value& v : items) insert(v);
}

int64_t Set::position(const Value& v, size_t h) const {
  return index_.find(h, items_.size(), [&](size_t i) { return hashes_[i] == h && items_[i] == v; });
}

bool Set::contains(const Value& v) const { return position(v, v.hash()) >= 0; }

bool Set::insert(Value v) {
  size_t h = v.hash();
  if (position(v, h) >= 0) return false;
  items_.push_back(std::move(v));
  hashes_.push_back(h);
  index_.added(h, items_.size(), [&](size_t k) { return hashes_[k]; });
  return true;
}

bool Set::erase(const Value& v) {
  int64_t i = position(v, v.hash());
  if (i < 0) return false;
  items_.erase(items_.begin() + i);
  hashes_.erase(hashes_.begin() + i);
  index_.rebuild(items_.size(), [&](size_t k) { return hashes_[k]; });
  return true;
}

void Set::clear() {
  items_.clear();
  hashes_.clear();
  index_.clear();
}

bool operator==(const Set& a, const Set& b) {
  if (a.size() != b.size()) return false;
  for (const Value& v : a)
    if (!b.contains(v)) return false;
  return true;
}

// ---------------------------------------------------------------------------

int64_t checkedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("integer overflow");
  return r;
}

int64_t checkedSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw std::overflow_error("integer overflow");
  return r;
}

int64_t checkedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("integer overflow");
  return r;
}

double totalSeconds(std::chrono::microseconds d) { return static_cast<double>(d.count()) / 1e6; }

std::string isoText(const DateTime& t) {
  using namespace std::chrono;
  seconds offset{0};
  try {
    const date::time_zone* zone = date::locate_zone(t.zone);
    offset = zone->get_info(floor<seconds>(t.utc)).offset;
  } catch (const std::exception&) {
    offset = seconds{0};
  }
  auto local = t.utc + offset;
  auto day = floor<days>(local);
  date::year_month_day ymd{date::sys_days{day.time_since_epoch()}};
  auto tod = local - day;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto s = duration_cast<seconds>(tod - h - m);
  auto us = duration_cast<microseconds>(tod - h - m - s);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                static_cast<int>(m.count()), static_cast<int>(s.count()));
  std::string out = buf;
  if (us.count()) {
    std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(us.count()));
    out += buf;
  }
  int64_t off = offset.count();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(off / 3600), static_cast<int>(off / 60 % 60));
  out += buf;
  if (off % 60) {
    std::snprintf(buf, sizeof buf, ":%02d", static_cast<int>(off % 60));
    out += buf;
  }
  return out;
}

}  // namespace velk
