// Matchers shared by the two order languages: quoted strings and symbol
// words, each returning the end of its match or npos.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvalis {

// A quote-delimited string on one line, ending at the first closing quote
// preceded by an even number of backslashes.
size_t matchQuoted(std::string_view s, size_t p, char quote);
// An optional "/" and then 1 to maxLen symbol characters.
size_t matchStockWord(std::string_view s, size_t p, size_t maxLen);

}  // namespace orvalis
