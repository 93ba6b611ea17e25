// Checking triggers on quote updates: 100 symbols with 10 active predicates
// each (two comparisons joined by "and", both evaluated, none firing), read
// through fixed-value fetchers. Items are predicate checks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvalis/ifthen.h"

namespace {

void BM_IfThenCheck(benchmark::State& state) {
  orvalis::IfThenRuntime rt;
  std::vector<orvalis::Symbol> symbols;
  for (int s = 0; s < 100; ++s) {
    std::string sym = "SYM" + std::to_string(s);
    symbols.push_back(sym);
    for (int p = 0; p < 10; ++p) {
      auto pid = rt.parse("if " + sym + " mid > " + std::to_string(100 + p) + " and " + sym + " bid < 50: say " + sym +
                          ".mid");
      for (const auto& e : rt[pid]->extractors()) {
        if (!e->value.isNone()) continue;
        velk::Value v = *e->datafield == "mid" ? velk::Value(200.0) : velk::Value(60.0);
        e->datafetcher = [v](auto&&...) { return v; };
      }
      rt.activate(pid);
    }
  }
  size_t i = 0, checks = 0;
  for (auto _ : state) {
    auto results = rt.check(symbols[i++ % symbols.size()]);
    benchmark::DoNotOptimize(results);
    checks += 10;
  }
  state.SetItemsProcessed(static_cast<int64_t>(checks));
}
BENCHMARK(BM_IfThenCheck);

}  // namespace

BENCHMARK_MAIN();
