// Symbol text reading over a mixed list of 100,000 texts of every form, and
// quote lookup keys on a warm memo.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "velk/log.h"

namespace {

std::vector<std::string> mixedTexts() {
  const char* forms[] = {"AAPL", "msft", "12345678", "K:42", "/ESZ5", "/VX07F6", "/ESZ5C6000", "/ESZ5P590-EW",
                         "/ES251219C06000000-ES", "XYZ250117P00042500", "SPY260116C00600000", "F:EURUSD",
                         "C:BTC", "I:VIX", "CFD:XYZ", "/NQ", ",CLZ6", "/FDAX", "S:7203", "W:XYZ"};
  std::vector<std::string> out;
  out.reserve(100000);
  for (size_t i = 0; out.size() < 100000; ++i) out.emplace_back(forms[i % std::size(forms)]);
  return out;
}

void BM_contractForName_mixed100k(benchmark::State& state) {
  velk::log::removeAll();
  const app::SymbolDefaults defaults{"202603", 2026, 3};
  const auto texts = mixedTexts();
  app::FUTS_EXCHANGE();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(app::contractForName(t, "SMART", "USD", defaults));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_contractForName_mixed100k)->Unit(benchmark::kMillisecond);

void BM_lookupKey_warm(benchmark::State& state) {
  velk::log::removeAll();
  std::vector<tws::Contract> contracts;
  for (int i = 0; i < 200; ++i) {
    tws::Contract c = i % 2 ? tws::Stock("SYM" + std::to_string(i), "SMART", "USD")
                            : tws::Option("SYM", "20260116", 100 + i, "C", "SMART");
    c.conId = 1000 + i;
    c.localSymbol = i % 2 ? "" : "SYM   260116C00" + std::to_string(100 + i) + "000";
    contracts.push_back(c);
    app::lookupKey(c);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::lookupKey(contracts[i]));
    if (++i == contracts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_lookupKey_warm);

}  // namespace

BENCHMARK_MAIN();
