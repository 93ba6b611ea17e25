// Brace and range expansion of command text: "x{1..3}" -> x1, x2, x3;
// "{a,b}{1,2}" -> a1, a2, b1, b2 (first group slowest).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// A malformed range ("{a..c}", "{1..}", "{1..2..3}"), a range end beyond 64
// bits, or an expansion larger than kExpandLimit texts or kExpandTextLimit
// characters.
struct ExpandError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The most texts one expansion may produce; the input arrives over HTTP, so
// an unbounded product would let one request exhaust the memory.
inline constexpr size_t kExpandLimit = 10'000;

// The most characters the texts of one expansion may hold together: a few
// thousand texts of a long literal would otherwise cost hundreds of MB.
inline constexpr size_t kExpandTextLimit = size_t{4} << 20;

// Every text the brace groups of `s` describe, never empty. Only a group with
// no brace inside is a group; unpaired braces and ranges outside braces stay
// literal. Alternatives are used verbatim (not trimmed).
std::vector<std::string> expand_string_curly_braces(std::string_view s);

// The characters of all `total` texts an odometer over `choices` makes (every
// choice of a piece appears in total / its choices texts), each text also
// holding `perPiece` characters for each piece (a separator). Known before one
// text is built, so that a result too large is refused first.
size_t productTextSize(const std::vector<std::vector<std::string>>& choices, size_t total, size_t perPiece = 0);

// One alternative: "A..B" gives the whole numbers from A to B (counting down
// when B < A) as plain decimal text; a text without ".." gives itself.
std::vector<std::string> expand_string_numeric(std::string_view part);

}  // namespace velk
