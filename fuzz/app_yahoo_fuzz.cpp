// The Yahoo Finance answer readers and the table builders over their
// modules take any text: a value, or a refusal (std::runtime_error), never a
// crash. The readers that keep their part as it is read read what the whole
// document read and taken apart reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/services/yahoo_read.h"
#include "velk/ourjson.h"

namespace {

void checkTable(const app::yahoo::Table& t) {
  if (t.cells.size() != t.index.size()) std::abort();
  for (const auto& row : t.cells)
    if (row.size() != t.columns.size()) std::abort();
}

// What a reading gives as JSON text, none when it is refused.
template <class F>
std::optional<std::string> readingOf(F read) {
  try {
    return velk::ourjson::dumps(velk::Value(read()));
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

void same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a != b) std::abort();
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
  same(readingOf([&] { return readInfo(std::string(text)); }),
       readingOf([&] { return flattenInfo(readQuoteSummary(text)); }));
  same(readingOf([&] { return readNews(std::string(text), [](velk::Value item) { return item; }); }),
       readingOf([&] { return readNews(text); }));
  return 0;
}
