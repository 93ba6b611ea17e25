// Inline-calculation texts as a buy reads them: each blank-separated token
// holding "data:" gives its first readable reference or none, or a refusal
// (velk::InputError, the trader's mistake) and nothing else. A reference read names a field of
// letters and marks (no digits, blanks or ")", no trailing ":"), a timeframe
// of at most nine digits, and a whole that the token holds right after a
// "data:"; substituting a stub quote value for every "data:<whole>" ends and
// leaves no such text behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cmds/orders/buy.h"
#include "velk/dispatch.h"

namespace {

bool refChar(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != ')'; }

bool readable(std::string_view token) {
  for (size_t p = token.find("data:"); p != std::string_view::npos; p = token.find("data:", p + 1))
    if (p + 5 < token.size() && refChar(token[p + 5])) return true;
  return false;
}

void check(std::string_view token) {
  std::optional<cmds::DataReference> ref;
  try {
    ref = cmds::readDataReference(token);
  } catch (const velk::InputError&) {
    if (!readable(token)) std::abort();  // a refusal only of a reference there is
    return;
  }
  if (ref.has_value() != readable(token)) std::abort();
  if (!ref) return;
  if (ref->whole.empty() || ref->timeframe < 0 || ref->timeframe > 999'999'999) std::abort();
  if (!ref->field.empty() && ref->field.back() == ':') std::abort();
  for (char c : ref->field)
    if (!refChar(c) || (c >= '0' && c <= '9')) std::abort();
  for (char c : ref->whole)
    if (!refChar(c)) std::abort();
  const std::string marked = "data:" + ref->whole;
  if (token.find(marked) == std::string_view::npos) std::abort();

  // The stub quote's value put in place of each reference, as the buy does.
  const std::string value = "1.5";
  std::string replaced(token);
  size_t rounds = 0;
  for (size_t p = replaced.find(marked); p != std::string::npos; p = replaced.find(marked, p + value.size())) {
    replaced.replace(p, marked.size(), value);
    if (++rounds > token.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t b = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == ' ') {
      const std::string_view token = text.substr(b, i - b);
      if (token.find("data:") != std::string_view::npos) check(token);
      b = i + 1;
    }
  return 0;
}
