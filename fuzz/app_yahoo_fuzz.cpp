// The Yahoo Finance answer readers and the table builders over their
// modules take any text: a value, or a refusal (std::runtime_error), never a
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "app/services/yahoo_read.h"

namespace {

void checkTable(const app::yahoo::Table& t) {
  if (t.cells.size() != t.index.size()) std::abort();
  for (const auto& row : t.cells)
    if (row.size() != t.columns.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace app::yahoo;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)readCrumb(text);
  } catch (const std::runtime_error&) {
  }
  try {
    const velk::Map modules = readQuoteSummary(text);
    (void)flattenInfo(modules);
    for (int i = 0; i < 4; ++i)
      if (auto t = estimateTable(modules, i)) checkTable(*t);
    for (auto* f : {&recommendationTable, &majorHoldersTable, &institutionalHoldersTable, &insiderTransactionsTable})
      if (auto t = (*f)(modules)) checkTable(*t);
    (void)priceTargets(modules);
  } catch (const std::runtime_error&) {
  }
  try {
    checkTable(readTimeseries(text, {"annualTotalRevenue", "annualNetIncome", "quarterlyMarketCap"}));
  } catch (const std::runtime_error&) {
  }
  try {
    if (auto t = readChartActions(text)) checkTable(*t);
  } catch (const std::runtime_error&) {
  }
  try {
    (void)readNews(text);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
