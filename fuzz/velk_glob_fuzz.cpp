// Glob matching on arbitrary pattern and name pairs (split at the first NUL
// byte): the compiled matcher agrees with a memoised reading of the pattern
// text, stays within pattern x name steps, and its case folding is the match
// of both texts lower-cased.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velk/glob.h"

namespace {

// The pattern text read character by character, each (pattern, name)
// position decided once.
struct Reference {
  std::string_view p, s;
  std::vector<int8_t> memo;  // -1 unknown, 0 no, 1 yes

  // One set at p[i]; the index after it, or npos when it does not close.
  std::size_t set(std::size_t i, unsigned char c, bool& in) const {
    std::size_t j = i + 1;
    const bool negate = j < p.size() && p[j] == '!';
    if (negate) ++j;
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size() && p[j] != ']') ++j;
    if (j >= p.size()) return std::string_view::npos;
    bool hit = false;
    for (std::size_t k = i + 1 + (negate ? 1 : 0); k < j;) {
      const auto lo = static_cast<unsigned char>(p[k]);
      if (k + 2 < j && p[k + 1] == '-') {
        const auto hi = static_cast<unsigned char>(p[k + 2]);
        hit = hit || (lo <= c && c <= hi);
        k += 3;
      } else {
        hit = hit || lo == c;
        ++k;
      }
    }
    in = hit != negate;
    return j + 1;
  }

  bool at(std::size_t pi, std::size_t si) {
    int8_t& m = memo[pi * (s.size() + 1) + si];
    if (m >= 0) return m;
    bool r;
    if (pi == p.size()) {
      r = si == s.size();
    } else if (p[pi] == '*') {
      r = at(pi + 1, si) || (si < s.size() && at(pi, si + 1));
    } else if (si == s.size()) {
      r = false;
    } else if (p[pi] == '?') {
      r = at(pi + 1, si + 1);
    } else {
      bool in = false;
      const std::size_t next = p[pi] == '[' ? set(pi, static_cast<unsigned char>(s[si]), in) : std::string_view::npos;
      if (next != std::string_view::npos)
        r = in && at(next, si + 1);
      else
        r = p[pi] == s[si] && at(pi + 1, si + 1);
    }
    m = r;
    return r;
  }
};

std::string lowered(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;  // the reference's table grows with pattern x name
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  const std::string_view pattern = all.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

  Reference ref{pattern, name, std::vector<int8_t>((pattern.size() + 1) * (name.size() + 1), -1)};
  std::size_t steps = 0;
  const bool got = velk::Glob(pattern).matches(name, &steps);
  if (got != ref.at(0, 0)) std::abort();
  if (steps > (pattern.size() + 1) * (name.size() + 1)) std::abort();
  if (velk::globMatch(pattern, name, true) != velk::globMatch(lowered(pattern), lowered(name))) std::abort();
  return 0;
}
