// Argument conversions the trigger commands share.
#include "cmds/predicates/words.h"

#include <stdexcept>

#include "velk/dispatch.h"
#include "velk/unicode.h"

namespace cmds {

std::string joinWords(const velk::Value& words) {
  std::string out;
  bool first = true;
  for (const velk::Value& w : words.asList()) {
    if (!first) out += ' ';
    out += w.asText();
    first = false;
  }
  return out;
}

std::string joinStripped(const velk::Value& words) { return velk::pyStrip(joinWords(words)); }

size_t codePoints(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) velk::utf8Next(text, i);
  return n;
}

}  // namespace cmds

namespace cmds {

bool operator<(const TypedId& a, const TypedId& b) {
  const bool an = a.text.starts_with('-'), bn = b.text.starts_with('-');
  if (an != bn) return an;
  const std::string_view ad = std::string_view(a.text).substr(an ? 1 : 0);
  const std::string_view bd = std::string_view(b.text).substr(bn ? 1 : 0);
  const bool magnitudeLess = ad.size() != bd.size() ? ad.size() < bd.size() : ad < bd;
  const bool magnitudeEqual = ad == bd;
  if (magnitudeEqual) return false;
  return an ? !magnitudeLess : magnitudeLess;
}

TypedId parseTypedId(std::string_view word) {
  std::string_view s = word;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) throw velk::ValueError("invalid literal for int() with base 10: '" + velk::echoedWord(word) + "'");
  for (char c : s)
    if (c < '0' || c > '9') throw velk::ValueError("invalid literal for int() with base 10: '" + velk::echoedWord(word) + "'");
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  TypedId out;
  out.text = (negative && s != "0" ? "-" : "") + std::string(s);
  try {
    size_t used = 0;
    const long long v = std::stoll(out.text, &used);
    if (used == out.text.size()) out.id = static_cast<int64_t>(v);
  } catch (const std::out_of_range&) {
  }
  return out;
}

velk::Value typedIdList(const velk::Value& words) {
  velk::List out;
  for (const velk::Value& w : words.asList()) {
    TypedId t = parseTypedId(w.asText());
    out.push_back(t.id ? velk::Value(*t.id) : velk::Value(t.text));
  }
  return velk::Value(std::move(out));
}

std::vector<TypedId> typedIds(const velk::Value& list) {
  std::vector<TypedId> out;
  for (const velk::Value& v : list.asList()) {
    if (v.kind() == velk::Value::Kind::Int)
      out.push_back(TypedId{std::to_string(v.asInt()), v.asInt()});
    else
      out.push_back(TypedId{v.asText(), std::nullopt});
  }
  return out;
}

std::string idListText(const std::vector<TypedId>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + velk::echoedWord(ids[i].text);
  return out + "]";
}

}  // namespace cmds
