// The sec command's word readers and its lenient cell reader take any text:
// they never fail, and what they return stays in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmds/quotes/sec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using cmds::IOpSec;
  if (auto y = IOpSec::_parse_year(text); y && (*y < 1900 || *y > 2100)) std::abort();
  for (int64_t q : IOpSec::_parse_quarter(text))
    if (q < 1 || q > 4) std::abort();
  (void)IOpSec::_parse_periods(text);
  (void)IOpSec::_safe_parse(velk::Value(std::string(text)));
  // The display filter over labels made of the same text.
  std::vector<std::string> labels = {std::string(text), "Q1 2025", std::string(text.substr(0, size / 2))};
  auto year = IOpSec::_parse_year(text.substr(0, 4));
  auto shown = IOpSec::_extract_display_periods(labels, year, IOpSec::_parse_quarter(text),
                                                IOpSec::_parse_periods(text));
  if (shown.size() > labels.size()) std::abort();
  return 0;
}
