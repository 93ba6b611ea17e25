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

}  // namespace orvalis
