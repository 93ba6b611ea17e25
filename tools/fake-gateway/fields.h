// The scenario's JSON reader: the fields of one object, every bad one named by
// its path ("contracts[2].conId: expected a whole number").
#pragma once

#include <boost/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakegw {

class Fields {
 public:
  // path is where the object stands ("" for the scenario itself).
  Fields(const boost::json::value& v, std::string path);

  [[noreturn]] void fail(std::string_view key, std::string_view what) const;

  // The field's value; nullptr when it is absent or null.
  const boost::json::value* get(std::string_view key) const;
  const boost::json::object& object() const { return *obj_; }
  // Where a field of this object stands.
  std::string path(std::string_view key) const;

  // Absent fields leave out as it is. str also takes a number as its text
  // (where the protocol carries text: account values, multipliers); text
  // takes text only.
  void str(std::string_view key, std::string& out) const;
  void text(std::string_view key, std::string& out) const;
  void num(std::string_view key, double& out) const;
  void num(std::string_view key, std::optional<double>& out) const;
  // A whole number that fits an int.
  void integer(std::string_view key, int& out) const;

  // Text only; "" when absent, unless required.
  std::string text(std::string_view key, bool required = false) const;
  // Any whole number; fallback when absent.
  long long wholeNumber(std::string_view key, long long fallback = 0) const;

  // nullptr when absent.
  const boost::json::array* array(std::string_view key) const;
  void rejectUnknown(std::initializer_list<std::string_view> known) const;

 private:
  const boost::json::object* obj_ = nullptr;
  std::string path_;
};

// readOne on the Fields of every object in the list f holds at key (none when absent).
template <class F>
void eachOf(const Fields& f, std::string_view key, F&& readOne) {
  auto* arr = f.array(key);
  if (!arr) return;
  for (std::size_t i = 0; i < arr->size(); ++i) readOne(Fields((*arr)[i], f.path(key) + "[" + std::to_string(i) + "]"));
}

template <class T, class F>
std::vector<T> readList(const Fields& f, std::string_view key, F&& readOne) {
  std::vector<T> out;
  eachOf(f, key, [&](const Fields& item) { out.push_back(readOne(item)); });
  return out;
}

// The line where the value at a path ("contracts[2].conId") stands in the
// scenario's text; where it is absent, the line of the nearest enclosing part.
int lineOf(std::string_view text, std::string_view path);
// The line of a character offset.
int lineAt(std::string_view text, std::size_t offset);

}  // namespace fakegw
