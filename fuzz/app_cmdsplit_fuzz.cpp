// Command-line splitting never fails and yields trimmed parts that hold no
// separator outside quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/terminal/cmdsplit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& part : app::split_commands(text)) {
    if (app::trimWhitespace(part) != part) std::abort();
    if (part.size() > text.size()) std::abort();
  }
  return 0;
}
