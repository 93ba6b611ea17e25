// The XBRL reader takes any three documents (the input split at the first two
// NUL bytes: instance, presentation, labels): it builds a statement table or
// refuses malformed XML with XbrlError, and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/services/edgar_xbrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    size_t nul = all.find('\0');
    parts[i] = all.substr(0, nul);
    all = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
  }
  parts[2] = all;
  try {
    app::edgar::Xbrl x = app::edgar::readXbrl(parts[0], parts[1], parts[2]);
    const velk::Frame& t = x.income;
    if (!x.hasIncomeStatement && t.columns() != 0) std::abort();
    if (t.columns() != 0 && t.columns() < app::edgar::statementColumns().size()) std::abort();
  } catch (const app::edgar::XbrlError&) {
  }
  return 0;
}
