// Argument conversions the trigger commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "velk/value.h"

namespace cmds {

// A rest argument's words joined by single blanks (an empty list gives "").
std::string joinWords(const velk::Value& words);
// The same, without white space at either end.
std::string joinStripped(const velk::Value& words);
// The number of characters of UTF-8 text.
size_t codePoints(std::string_view text);

}  // namespace cmds

namespace cmds {

// A trigger id as typed: a whole decimal number with an optional sign. Ids
// beyond 64 bits are kept as their digits and name no trigger.
struct TypedId {
  std::string text;                 // the number in its shortest form: "-12", "0"
  std::optional<int64_t> id;        // none when it does not fit 64 bits
  friend bool operator<(const TypedId& a, const TypedId& b);  // by value
  friend bool operator==(const TypedId& a, const TypedId& b) { return a.text == b.text; }
};

// The id a word names; velk::ValueError for a word that is not a whole number.
TypedId parseTypedId(std::string_view word);
// Each word of a rest argument as an id, in order: a list of integers (texts
// for ids beyond 64 bits). The first bad word fails the whole list.
velk::Value typedIdList(const velk::Value& words);
// Back from such a list.
std::vector<TypedId> typedIds(const velk::Value& list);
// "[3, 9]"
std::string idListText(const std::vector<TypedId>& ids);

}  // namespace cmds
