// The error of the order languages' parsers: where the text stopped making
// sense and what could have stood there. Messages name the unexpected token
// or say that no terminal matches, so callers can tell parse errors apart.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace orvalis {

struct ParseError : std::runtime_error {
  enum class Kind { UnexpectedToken, UnexpectedCharacters, UnexpectedEnd };
  Kind kind;
  int line = 1;    // counted from 1
  int column = 1;  // counted from 1
  std::string token;      // the token's kind ("$END" at the end of the text)
  std::string tokenText;  // the token's text, or the character found
  std::vector<std::string> expected;

  ParseError(Kind k, std::string message, int line_, int column_, std::string token_,
             std::string text_, std::vector<std::string> expected_)
      : std::runtime_error(std::move(message)), kind(k), line(line_), column(column_),
        token(std::move(token_)), tokenText(std::move(text_)), expected(std::move(expected_)) {}
};

// Line and column (both from 1) of byte offset `pos` in `text`.
std::pair<int, int> lineColumn(const std::string& text, size_t pos);

// The error of a reader that found no reading: at the end of `text` when
// `furthest` reached it, else at the character there, with the sorted names
// of what could have stood there.
[[noreturn]] void throwNoTerminalMatches(const std::string& text, size_t furthest, std::vector<std::string> expected);

}  // namespace orvalis
