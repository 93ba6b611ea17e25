// The company-facts reader and the index readers take any text: a table, no
// table, or a refusal (FactsError / std::runtime_error), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "app/services/edgar_facts.h"
#include "app/services/edgar_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    app::edgar::Facts f = app::edgar::readCompanyFacts(text);
    if (f.income && (f.income->columns() > 6 + 16 || f.income->rows() == 0)) std::abort();
  } catch (const app::edgar::FactsError&) {
  }
  try {
    (void)app::edgar::findTicker(text, "ACME");
  } catch (const std::runtime_error&) {
  }
  try {
    auto page = app::edgar::readSubmissions(text, 1234, true);
    for (const auto& f : page.filings)
      if (!app::edgar::safeName(f.accession)) std::abort();
    for (const auto& name : page.older)
      if (!app::edgar::safeName(name)) std::abort();
  } catch (const std::runtime_error&) {
  }
  try {
    auto files = app::edgar::readFolderIndex(text);
    for (const auto* n : {&files.instance, &files.presentation, &files.labels})
      if (!n->empty() && !app::edgar::safeName(*n)) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
