// Brace and range expansion on arbitrary text: it either fails with
// ExpandError or yields a non-empty list within the limit; a text without a
// brace group yields itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velk/expand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  try {
    auto out = velk::expand_string_curly_braces(s);
    if (out.empty() || out.size() > velk::kExpandLimit) std::abort();
    if (s.find('{') == std::string_view::npos && (out.size() != 1 || out[0] != s)) std::abort();
  } catch (const velk::ExpandError&) {
  }
  try {
    auto out = velk::expand_string_numeric(s);
    if (out.empty() || out.size() > velk::kExpandLimit) std::abort();
  } catch (const velk::ExpandError&) {
  }
  return 0;
}
