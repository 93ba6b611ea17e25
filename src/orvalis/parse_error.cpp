#include "orvalis/parse_error.h"

#include <algorithm>

#include "velk/unicode.h"
#include "velk/value.h"

namespace orvalis {

void throwNoTerminalMatches(const std::string& text, size_t furthest, std::vector<std::string> expected) {
  std::sort(expected.begin(), expected.end());
  std::string list = "Expected one of: ";
  for (const auto& e : expected) list += "\n\t* " + e;
  auto [line, col] = lineColumn(text, furthest);
  if (furthest >= text.size()) {
    throw ParseError(ParseError::Kind::UnexpectedEnd,
                     "Unexpected end-of-input at line " + std::to_string(line) + ", column " + std::to_string(col) +
                         ": no terminal matches the end of the text.\n" + list,
                     line, col, "$END", "", expected);
  }
  size_t q = furthest;
  velk::utf8Next(text, q);
  std::string ch = text.substr(furthest, q - furthest);
  throw ParseError(ParseError::Kind::UnexpectedCharacters,
                   "No terminal matches " + velk::Value(ch).repr() + " in the current parser context, at line " +
                       std::to_string(line) + " col " + std::to_string(col) + "\n\n" + list,
                   line, col, "", ch, expected);
}

void fillIgnoredTable(std::string_view s, std::vector<uint32_t>& skip) {
  const size_t n = s.size() + 1;
  skip.resize(n);
  size_t nextLineEnd = s.size();  // the first '\n' at or after p
  for (size_t p = n; p-- > 0;) {
    if (p < s.size() && s[p] == '\n') nextLineEnd = p;
    uint32_t to = static_cast<uint32_t>(p);
    if (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n')) to = skip[p + 1];
    else if (p < s.size() && s[p] == '#') to = skip[nextLineEnd];
    skip[p] = to;
  }
}

}  // namespace orvalis
