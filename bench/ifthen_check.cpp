// Checking triggers on quote updates: 100 symbols with 10 active predicates
// each (two comparisons joined by "and", both evaluated, none firing), read
// through fixed-value fetchers; and one trigger of 701 terms joined by "or",
// none holding. Items are predicate checks. Argument 1 checks the packed
// form the session's set-up leaves triggers in, 0 the tree.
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
      if (state.range(0))
        for (const auto& intent : rt[pid]->actives()) intent->pack();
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
BENCHMARK(BM_IfThenCheck)->Arg(0)->Arg(1);

void BM_IfThenCheckLong(benchmark::State& state) {
  orvalis::IfThenRuntime rt;
  std::string text = "while AAPL bid > 1";
  for (int i = 0; i < 700; ++i) text += " or AAPL bid > " + std::to_string(i + 2);
  auto pid = rt.parse(text + ": say hello");
  for (const auto& e : rt[pid]->extractors())
    if (e->value.isNone()) e->datafetcher = [](auto&&...) { return velk::Value(0.5); };
  if (state.range(0))
    for (const auto& intent : rt[pid]->actives()) intent->pack();
  rt.activate(pid);
  for (auto _ : state) {
    auto results = rt.check("AAPL");
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_IfThenCheckLong)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
