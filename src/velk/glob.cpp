#include "velk/glob.h"

namespace velk {

namespace {

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

void addRange(std::array<uint64_t, 4>& bits, unsigned lo, unsigned hi) {
  for (unsigned c = lo; c <= hi; ++c) bits[c >> 6] |= uint64_t{1} << (c & 63);
}

}  // namespace

Glob::Glob(std::string_view pattern, bool foldCase) : fold_(foldCase) {
  auto at = [&](std::size_t i) -> unsigned char {
    const auto c = static_cast<unsigned char>(pattern[i]);
    return fold_ ? lower(c) : c;
  };
  const std::size_t n = pattern.size();
  tokens_.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (c == '*') {
      if (tokens_.empty() || tokens_.back().kind != Kind::Star) tokens_.push_back({Kind::Star});
      ++i;
      continue;
    }
    if (c == '?') {
      tokens_.push_back({Kind::Any});
      ++i;
      continue;
    }
    if (c == '[') {
      // The set runs to the first "]" after an optional "!" and an optional
      // leading "]" (a member); unclosed, the "[" is an ordinary character.
      std::size_t j = i + 1;
      const bool negate = j < n && pattern[j] == '!';
      if (negate) ++j;
      if (j < n && pattern[j] == ']') ++j;
      while (j < n && pattern[j] != ']') ++j;
      if (j < n) {
        Bits bits{};
        std::size_t k = i + 1 + (negate ? 1 : 0);
        while (k < j) {
          if (k + 2 < j && pattern[k + 1] == '-') {
            // A range; a reversed one holds nothing.
            const unsigned lo = at(k), hi = at(k + 2);
            if (lo <= hi) addRange(bits, lo, hi);
            k += 3;
          } else {
            addRange(bits, at(k), at(k));
            ++k;
          }
        }
        if (negate)
          for (auto& w : bits) w = ~w;
        tokens_.push_back({Kind::Set, 0, static_cast<uint32_t>(sets_.size())});
        sets_.push_back(bits);
        i = j + 1;
        continue;
      }
    }
    tokens_.push_back({Kind::Char, c});
    ++i;
  }
}

bool Glob::accepts(const Token& t, unsigned char c) const {
  switch (t.kind) {
    case Kind::Char: return t.ch == c;
    case Kind::Any: return true;
    case Kind::Set: return (sets_[t.set][c >> 6] >> (c & 63)) & 1;
    case Kind::Star: break;
  }
  return false;
}

// Greedy scan with one resume point: on a mismatch only the last star seen
// takes one more character. Every token is a single character except the
// star, so retrying earlier stars can never help; the work is at most
// tokens × name.
bool Glob::matches(std::string_view name, std::size_t* steps) const {
  const std::size_t nt = tokens_.size(), nn = name.size();
  std::size_t ti = 0, ni = 0;
  std::size_t starToken = nt, starName = 0;
  std::size_t count = 0;
  while (ni < nn) {
    ++count;
    unsigned char c = static_cast<unsigned char>(name[ni]);
    if (fold_) c = lower(c);
    if (ti < nt && tokens_[ti].kind == Kind::Star) {
      starToken = ti++;
      starName = ni;
      continue;
    }
    if (ti < nt && accepts(tokens_[ti], c)) {
      ++ti;
      ++ni;
      continue;
    }
    if (starToken == nt) {
      if (steps) *steps = count;
      return false;
    }
    ti = starToken + 1;
    ni = ++starName;
  }
  while (ti < nt && tokens_[ti].kind == Kind::Star) ++ti;
  if (steps) *steps = count;
  return ti == nt;
}

bool globMatch(std::string_view pattern, std::string_view name, bool foldCase) {
  return Glob(pattern, foldCase).matches(name);
}

}  // namespace velk
