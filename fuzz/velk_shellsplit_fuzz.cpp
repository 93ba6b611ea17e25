// The argument splitter on arbitrary text: it either fails with one of its
// two messages or gives words that, quoted again, split back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velk/dispatch.h"

namespace {

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  try {
    words = velk::shellSplit(text);
  } catch (const velk::ValueError& e) {
    const std::string_view why = e.what();
    if (why != "No closing quotation" && why != "No escaped character") std::abort();
    return 0;
  }
  std::string again;
  for (const auto& w : words) again += quoted(w) + " ";
  if (velk::shellSplit(again) != words) std::abort();
  return 0;
}
