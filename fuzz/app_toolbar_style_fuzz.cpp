// Style texts never crash their reader, and what reads draws as one plain
// SGR escape ("\x1b[0;...m").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/terminal/text_style.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = app::parseStyleText(text);
  if (!read.style) {
    if (read.error.empty()) std::abort();
    return 0;
  }
  std::string sgr = app::sgrOf(*read.style);
  if (sgr.rfind("\x1b[0", 0) != 0 || sgr.back() != 'm') std::abort();
  for (size_t i = 3; i + 1 < sgr.size(); ++i)
    if (!((sgr[i] >= '0' && sgr[i] <= '9') || sgr[i] == ';')) std::abort();
  auto merged = app::mergeStyles(*read.style, *read.style);
  if (!(merged == *read.style)) std::abort();
  return 0;
}
