// The error of the order languages' parsers: where the text stopped making
// sense and what could have stood there. Messages name the unexpected token
// or say that no terminal matches, so callers can tell parse errors apart.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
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

// For every position of `text` and its end, where the text goes on past the
// blanks (space, tab, line feed) and "#" comments (to their line's end) that
// start there, as both readers ignore them. Built in one pass from the right,
// so a long run of blanks or comment marks costs one pass, not one a position.
void fillIgnoredTable(std::string_view text, std::vector<uint32_t>& skip);

// Where a backtracking reader got furthest, and the terminals (a bit each, at
// most 64) or the end of the text that could have stood there.
struct FurthestFailure {
  size_t at = 0;
  uint64_t expected = 0;
  bool end = false;

  // Terminal `term` (or the end, when negative) failed at `pos`.
  void note(size_t pos, int term) {
    if (pos > at) {
      at = pos;
      expected = 0;
      end = false;
    }
    if (pos != at) return;
    if (term < 0) end = true;
    else expected |= uint64_t{1} << term;
  }

  // The reader's error, naming each expected terminal by `name(t)` for t below `count`.
  template <class Name>
  [[noreturn]] void raise(const std::string& text, uint16_t count, Name name) const {
    std::vector<std::string> names;
    for (uint16_t t = 0; t < count; ++t)
      if (expected & (uint64_t{1} << t)) names.emplace_back(name(t));
    if (end) names.emplace_back("$END");
    throwNoTerminalMatches(text, at, std::move(names));
  }
};

}  // namespace orvalis
