// What the quote group commands share: the group's key, the members of a
// stored record in each of its forms, the quoting of members handed to other
// commands, and the classification of typed symbols by the broker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velk/diskcache.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace app {
class DEREVerizadUvo;
}

namespace cmds {

// ("quotes", name).
velk::Value groupKey(const std::string& name);

// A stored record that counts as no group: absent, or an empty value.
bool noGroup(const std::optional<velk::Value>& record);

// The most bytes the name of a new group may hold: every listing of the
// groups carries each name, and each log line of a group starts with it.
// Groups stored before under a longer name are still served.
inline constexpr size_t kMostGroupNameBytes = 256;

// Why a group of this name may not be made (a name past the bound), for a
// group not stored yet; nothing when it may.
std::optional<std::string> newGroupNameRefusal(const std::string& name);

// The member texts of a record walked as a collection, in its own order: a
// set's or list's (or tuple's) elements, a map's keys; non-text elements by
// their text form. Any other value has none.
std::vector<std::string> memberTexts(const velk::Value& record);

// The text between double quotes, so the dispatcher's split keeps it as one
// word; a double quote or backslash inside is escaped.
std::string quotedWord(const std::string& text);

// The typed symbols split by the broker's answer, each list in typed order.
struct Classified {
  std::vector<std::string> added;
  std::vector<std::string> failed;
};
// Converts every text to a contract (a refused text raises before anything is
// asked), qualifies them in one call, and keeps those with a contract id.
velk::Awaitable<Classified> classifySymbols(app::DEREVerizadUvo* session, std::vector<std::string> symbols);

// {"added": [...], "failed": [...]}.
velk::Value classifiedValue(const Classified& c);

// The rest-argument words as texts.
std::vector<std::string> wordList(const velk::Value& words);

}  // namespace cmds
