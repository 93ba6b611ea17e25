// Shell-style wildcards over a whole name, as Python's fnmatch.fnmatchcase
// reads them: "*" any run, "?" one character, "[...]" / "[!...]" a set with
// ranges; no escape character. Work is bounded by pattern × name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// A pattern read once and matched against many names. Names and patterns are
// taken byte by byte. With `foldCase`, ASCII letters of both the pattern and
// the name are compared in lower case (as matching both lower-cased).
class Glob {
 public:
  explicit Glob(std::string_view pattern, bool foldCase = false);

  // True when the whole of `name` matches. `steps`, when given, receives the
  // number of pattern-against-character comparisons made.
  bool matches(std::string_view name, std::size_t* steps = nullptr) const;

 private:
  enum class Kind : uint8_t { Char, Any, Star, Set };
  struct Token {
    Kind kind;
    unsigned char ch = 0;   // Char
    uint32_t set = 0;       // Set: index into sets_
  };
  using Bits = std::array<uint64_t, 4>;

  bool accepts(const Token& t, unsigned char c) const;

  std::vector<Token> tokens_;
  std::vector<Bits> sets_;
  bool fold_ = false;
};

// One-off match of `name` against `pattern`.
bool globMatch(std::string_view pattern, std::string_view name, bool foldCase = false);

}  // namespace velk
