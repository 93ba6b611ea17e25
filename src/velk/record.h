// Records as values: a program record (a contract, a trade, a bar) held in a
// Value as an object handle that knows its printed form and its field list.
//
// A record type registers once, beside its repr, with one free function in its
// own namespace that names its fields in declaration order:
//
//   void recordFields(const Position& p, velk::Fields& f);   // in the header
//   void recordFields(const Position& p, velk::Fields& f) {  // in the .cpp
//     f("account", p.account)("contract", p.contract)("position", p.position)("avgCost", p.avgCost);
//   }
//
// and is then wrapped with velk::record(p) (a copy) or velk::record(sharedPtr)
// (shared, as Python references are). Record headers only forward-declare
// velk::Fields; this header is for the .cpp files that define the lists and for
// code that wraps records.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "velk/value.h"

namespace velk {

class Fields;

// A type that has registered its field list.
template <class T>
concept Record = requires(const T& r, Fields& f) { recordFields(r, f); };

// The class name of a type without its namespaces ("tws::Contract" -> "Contract").
std::string recordName(const std::type_info& type);
// Python's dataclass form: Name(field=repr, ...), from a field list.
std::string fieldsRepr(const std::string& name, const Value& fields);

template <Record T>
Value record(std::shared_ptr<T> p);

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsVariant : std::false_type {};
template <class... T> struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T> struct IsPair : std::false_type {};
template <class A, class B> struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T> struct IsSysTime : std::false_type {};
template <class D> struct IsSysTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};
template <class T> inline constexpr bool kAlwaysFalse = false;

template <class T>
Value fieldsOf(const std::shared_ptr<void>& self);
template <class T>
std::string reprOf(const void* p);

template <class T>
Object handle(std::shared_ptr<void> p) {
  return Object{std::move(p), &typeid(T), &reprOf<T>, &fieldsOf<T>};
}
}  // namespace detail

// The field list of one record, built by its recordFields(): each call adds
// one field, converting the C++ member to a Value:
//
//   bool, integers, float, text, Decimal, Value, Map, List   as they are
//   std::chrono::system_clock time point                     a DateTime in UTC
//   std::optional<T>                                         None or the value
//   std::vector<T>                                           a list
//   std::pair<A, B>                                          a tuple
//   std::variant<...>                                        the alternative held
//   std::shared_ptr<R>                                       None or R's handle (shared)
//   a Record R held by value                                 R's handle, pointing into the record
//
// Handles of members point into the record and keep it alive; they are meant
// to be converted at once, not kept while the record changes.
class Fields {
 public:
  // Where a reader that takes the fields once, in order, wants them: each is
  // handed over as it is named and no map is kept (the value printer's way).
  struct Reader {
    void (*field)(void* self, std::string_view name, Value&& value);
    void* self;
  };

  explicit Fields(std::shared_ptr<void> owner) : owner_(std::move(owner)) {}
  Fields(std::shared_ptr<void> owner, const Reader& reader) : owner_(std::move(owner)), reader_(&reader) {}

  template <class T>
  Fields& operator()(std::string_view name, const T& member) {
    if (reader_)
      reader_->field(reader_->self, name, field(member));
    else
      map_.set(Value(name), field(member));
    return *this;
  }
  // For a record that is a list of items with a few attributes besides (as a
  // Python list subclass): it converts as the list of these items alone.
  template <class T>
  void items(const std::vector<T>& xs) {
    list_ = field(xs);
  }

  // The fields as a map, or the items when items() was called.
  Value take() { return list_ ? std::move(*list_) : Value(std::move(map_)); }
  // The items when items() was called, else None.
  Value takeItems() { return list_ ? std::move(*list_) : Value(); }

 private:
  template <class T>
  Value field(const T& v) const {
    if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, bool> || std::is_same_v<T, Decimal>) {
      return v;
    } else if constexpr (std::is_enum_v<T>) {
      return Value(static_cast<int64_t>(v));
    } else if constexpr (std::is_arithmetic_v<T>) {
      return Value(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return Value(std::string_view(v));
    } else if constexpr (detail::IsSysTime<T>::value) {
      return Value(DateTime{std::chrono::floor<std::chrono::microseconds>(v), "UTC"});
    } else if constexpr (detail::IsOptional<T>::value) {
      return v ? field(*v) : Value();
    } else if constexpr (detail::IsVector<T>::value) {
      List out;
      out.reserve(v.size());
      for (const auto& x : v) out.push_back(field(x));
      return out;
    } else if constexpr (detail::IsPair<T>::value) {
      return Tuple{{field(v.first), field(v.second)}};
    } else if constexpr (detail::IsVariant<T>::value) {
      return std::visit([this](const auto& x) { return this->field(x); }, v);
    } else if constexpr (std::is_same_v<T, std::monostate>) {
      return Value();
    } else if constexpr (detail::IsSharedPtr<T>::value) {
      if (!v) return Value();
      return record(v);
    } else if constexpr (Record<T>) {
      return detail::handle<T>(std::shared_ptr<void>(owner_, const_cast<T*>(&v)));
    } else if constexpr (std::is_constructible_v<Value, const T&>) {
      return Value(v);
    } else {
      static_assert(detail::kAlwaysFalse<T>, "a record field of a type with no conversion to Value");
    }
  }

  std::shared_ptr<void> owner_;
  const Reader* reader_ = nullptr;
  Map map_;
  std::optional<Value> list_;
};

namespace detail {
// Set by a reader for the one field-list call it makes next (see readFields).
inline thread_local const Fields::Reader* tFieldReader = nullptr;

template <class T>
Value fieldsOf(const std::shared_ptr<void>& self) {
  if (const Fields::Reader* reader = std::exchange(tFieldReader, nullptr)) {
    Fields f(self, *reader);
    recordFields(*static_cast<const T*>(self.get()), f);
    return f.takeItems();  // the items of a list record; None when the reader had every field
  }
  Fields f(self);
  recordFields(*static_cast<const T*>(self.get()), f);
  return f.take();
}

template <class T>
std::string reprOf(const void* p) {
  const T& r = *static_cast<const T*>(p);
  if constexpr (requires { { r.repr() } -> std::convertible_to<std::string>; }) {
    return r.repr();
  } else if constexpr (requires { { toString(r) } -> std::convertible_to<std::string>; }) {
    return toString(r);
  } else {
    // Without a printed form of its own: the dataclass form of its fields. The
    // record outlives this call, so the handle needs no owner.
    std::shared_ptr<void> view(std::shared_ptr<void>(), const_cast<void*>(p));
    return fieldsRepr(recordName(typeid(T)), fieldsOf<T>(view));
  }
}
}  // namespace detail

// Hands the fields of a record handle to `reader` one by one, in order, and
// returns true; a record that is a list of items returns false and its items
// in `items`, as does a handle whose field list is not one of these records'
// (`items` is then its field value, which may be a map).
inline bool readFields(const Object& o, const Fields::Reader& reader, Value& items) {
  detail::tFieldReader = &reader;
  items = o.fields(o.ptr);
  const bool read = detail::tFieldReader == nullptr && items.isNone();
  detail::tFieldReader = nullptr;
  return read;
}

template <Record T>
Value record(std::shared_ptr<T> p) {
  return Value(detail::handle<std::remove_const_t<T>>(
      std::const_pointer_cast<void>(std::static_pointer_cast<const void>(std::move(p)))));
}

template <Record T>
Value record(T r) {
  return record(std::make_shared<T>(std::move(r)));
}

}  // namespace velk
