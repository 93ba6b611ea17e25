// The key of an instrument in the live quote state, owned here so that the
// trigger engine can index predicates by it: a single contract's text, or a
// spread's legs as (ratio, action, conId) in ascending order.
#pragma once

#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace orvalis {

using LegKey = std::tuple<int, std::string, int>;
using LookupKey = std::variant<std::string, std::vector<LegKey>>;

// Python's repr-like text of a key: the text itself, or the tuple of legs
// "((1, 'BUY', 123), (1, 'SELL', 456))".
std::string lookupKeyText(const LookupKey& key);

}  // namespace orvalis
