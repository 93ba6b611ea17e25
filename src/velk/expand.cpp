// Brace and range expansion. Sizes are counted before anything is built, so
// a refused expansion costs no memory.
#include "velk/expand.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "velk/clip.h"

namespace velk {
namespace {

struct Range {
  int64_t start = 0;
  int64_t end = 0;
  unsigned __int128 size() const {
    __int128 d = static_cast<__int128>(end) - static_cast<__int128>(start);
    return static_cast<unsigned __int128>(d < 0 ? -d : d) + 1;
  }
};

// A refusal quotes the start of the text, up to 80 bytes cut where a
// character starts: a group of half a megabyte is not echoed back whole.
std::string quotedStart(std::string_view s) {
  const size_t cut = clipPoint(s, 80);
  return std::string(s.substr(0, cut)) + (cut < s.size() ? "..." : "");
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int64_t parseEnd(std::string_view whole, std::string_view t) {
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  bool negative = false;
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    throw ExpandError("invalid range '" + quotedStart(whole) + "': '" + quotedStart(t) + "' is not a whole number");
  // Accumulate as a negative value so that the lowest int64 parses too.
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    if (v < (INT64_MIN + d) / 10)
      throw ExpandError("invalid range '" + quotedStart(whole) + "': '" + quotedStart(t) + "' does not fit 64 bits");
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN)
      throw ExpandError("invalid range '" + quotedStart(whole) + "': '" + quotedStart(t) + "' does not fit 64 bits");
    v = -v;
  }
  return v;
}

// The range an alternative stands for, or false when it holds no "..".
bool parseRange(std::string_view part, Range& r) {
  size_t dots = part.find("..");
  if (dots == std::string_view::npos) return false;
  if (part.find("..", dots + 2) != std::string_view::npos)
    throw ExpandError("invalid range '" + quotedStart(part) + "': expected exactly two numbers around one '..'");
  r.start = parseEnd(part, part.substr(0, dots));
  r.end = parseEnd(part, part.substr(dots + 2));
  return true;
}

void refuseSize(std::string_view what, unsigned __int128 n) {
  if (n <= kExpandLimit) return;
  std::string count = n > UINT64_MAX ? std::string("more than 2^64") : std::to_string(static_cast<uint64_t>(n));
  throw ExpandError("expansion of '" + quotedStart(what) + "' would give " + count +
                    " texts, more than the limit of " + std::to_string(kExpandLimit));
}

void appendRange(const Range& r, std::vector<std::string>& out) {
  int64_t step = r.start <= r.end ? 1 : -1;
  for (int64_t v = r.start;; v += step) {
    out.push_back(std::to_string(v));
    if (v == r.end) break;
  }
}

struct Piece {
  std::string_view literal;  // text before the group (or the tail when last)
  std::vector<std::string_view> alternatives;
  bool isGroup = false;
};

// Cuts `s` at every innermost "{...}" (no braces inside), left to right.
std::vector<Piece> cut(std::string_view s) {
  std::vector<Piece> pieces;
  size_t litStart = 0;
  size_t i = 0;
  while (true) {
    size_t open = s.find('{', i);
    if (open == std::string_view::npos) break;
    size_t next = s.find_first_of("{}", open + 1);
    if (next == std::string_view::npos) break;
    if (s[next] == '{') {  // a brace inside: the group can only start later
      i = next;
      continue;
    }
    pieces.push_back(Piece{s.substr(litStart, open - litStart), {}, false});
    Piece group;
    group.isGroup = true;
    std::string_view inner = s.substr(open + 1, next - open - 1);
    size_t a = 0;
    while (true) {
      size_t comma = inner.find(',', a);
      group.alternatives.push_back(inner.substr(a, comma == std::string_view::npos ? std::string_view::npos : comma - a));
      if (comma == std::string_view::npos) break;
      a = comma + 1;
    }
    pieces.push_back(std::move(group));
    litStart = i = next + 1;
  }
  pieces.push_back(Piece{s.substr(litStart), {}, false});
  return pieces;
}

}  // namespace

size_t productTextSize(const std::vector<std::vector<std::string>>& choices, size_t total, size_t perPiece) {
  size_t chars = 0;
  for (const std::vector<std::string>& c : choices) {
    if (c.empty()) continue;
    size_t sum = 0;
    for (const std::string& t : c) sum += t.size() + perPiece;
    chars += sum * (total / c.size());
  }
  return chars;
}

std::vector<std::string> expand_string_numeric(std::string_view part) {
  Range r;
  if (!parseRange(part, r)) return {std::string(part)};
  refuseSize(part, r.size());
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(r.size()));
  appendRange(r, out);
  return out;
}

std::vector<std::string> expand_string_curly_braces(std::string_view s) {
  if (s.find('{') == std::string_view::npos) return {std::string(s)};  // nothing to expand
  std::vector<Piece> pieces = cut(s);
  // Validate every range and count the product before building anything.
  unsigned __int128 total = 1;
  for (const Piece& p : pieces) {
    if (!p.isGroup) continue;
    unsigned __int128 choices = 0;
    for (std::string_view alt : p.alternatives) {
      Range r;
      choices += parseRange(alt, r) ? r.size() : 1;
      if (choices > kExpandLimit) break;
    }
    total *= choices;
    if (total > kExpandLimit) refuseSize(s, total);
  }
  refuseSize(s, total);

  // Neighbouring pieces of one choice are joined into one text, so that
  // building costs the output's size, not texts times pieces: at most a
  // dozen pieces of two or more choices fit under the limit.
  std::vector<std::vector<std::string>> choices;
  bool lastIsFixed = false;
  for (const Piece& p : pieces) {
    std::vector<std::string> c;
    if (!p.isGroup) {
      c.emplace_back(p.literal);
    } else {
      for (std::string_view alt : p.alternatives) {
        std::vector<std::string> e = expand_string_numeric(alt);
        for (auto& t : e) c.push_back(std::move(t));
      }
    }
    bool fixed = c.size() == 1;
    if (fixed && lastIsFixed) {
      choices.back()[0] += c[0];
    } else {
      choices.push_back(std::move(c));
    }
    lastIsFixed = fixed;
  }
  const size_t chars = productTextSize(choices, static_cast<size_t>(total));
  if (total > 1 && chars > kExpandTextLimit) {
    throw ExpandError("expansion of '" + quotedStart(s) + "' would give " + std::to_string(chars) +
                      " characters, more than the limit of " + std::to_string(kExpandTextLimit));
  }

  // Odometer over the pieces: the last varies fastest.
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(total));
  std::vector<size_t> at(choices.size(), 0);
  while (true) {
    std::string t;
    for (size_t k = 0; k < choices.size(); ++k) t += choices[k][at[k]];
    out.push_back(std::move(t));
    size_t k = choices.size();
    while (k > 0) {
      --k;
      if (++at[k] < choices[k].size()) break;
      at[k] = 0;
      if (k == 0) return out;
    }
  }
}

}  // namespace velk
