/*
 * Renders a key as text: a contract's text unchanged, a spread's legs as a Python tuple.
 */
#include "orvalis/lookup_key.h"

#include "velk/pytext.h"

namespace orvalis {

std::string lookupKeyText(const LookupKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  const auto& legs = std::get<std::vector<LegKey>>(key);
  std::string out = "(";
  for (size_t i = 0; i < legs.size(); ++i) {
    const auto& [ratio, action, conId] = legs[i];
    if (i) out += ", ";
    out += "(" + std::to_string(ratio) + ", " + velk::reprText(action) + ", " + std::to_string(conId) + ")";
  }
  // One leg gives "((1, 'BUY', 123),)", as Python writes a one-element tuple.
  if (legs.size() == 1) out += ",";
  return out + ")";
}

}  // namespace orvalis
