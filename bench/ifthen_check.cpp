// Checking triggers on quote updates: 100 symbols with 10 active predicates
// each (two comparisons joined by "and", both evaluated, none firing), read
// through fixed-value fetchers; one long trigger joined by "or", none
// holding: 701 plain comparisons, or 600 comparisons of a function, a sum, a
// product or a percent (what fits the 16 KB of a trigger text); and 600 of
// those long triggers standing on one symbol. Items are predicate checks. A
// packing argument of 1 checks the packed form the session's set-up leaves
// triggers in, 0 the tree.
#include <benchmark/benchmark.h>

#include <cmath>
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

// The terms of the long trigger: a plain comparison, a function call, a sum,
// a product and a percent.
const char* const kLongTerm[] = {"AAPL bid > {}", "abs(AAPL bid) > {}", "AAPL bid + 0 > {}", "AAPL bid * 1 > {}",
                                 "AAPL bid + 1% > {}"};

std::string longTerm(int64_t shape, int n) {
  std::string t = kLongTerm[shape];
  return t.replace(t.find("{}"), 2, std::to_string(n));
}

// Argument 0 names the term (kLongTerm), argument 1 is the packing.
void BM_IfThenCheckLong(benchmark::State& state) {
  orvalis::IfThenRuntime rt;
  std::string text = "while " + longTerm(state.range(0), 100001);
  const int more = state.range(0) == 0 ? 700 : 599;
  for (int i = 0; i < more; ++i) text += " or " + longTerm(state.range(0), i + 100002);
  auto pid = rt.parse(text + ": say hello");
  for (const auto& e : rt[pid]->extractors())
    if (e->value.isNone()) e->datafetcher = [](auto&&...) { return velk::Value(0.5); };
  for (const auto& f : rt[pid]->functions())
    f->sync = [](const std::vector<velk::Value>& args) { return velk::Value(std::fabs(args.at(0).asFloat())); };
  if (state.range(1))
    for (const auto& intent : rt[pid]->actives()) intent->pack();
  rt.activate(pid);
  for (auto _ : state) {
    auto results = rt.check("AAPL");
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_IfThenCheckLong)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

// 600 such triggers of 600 terms standing on one symbol, all checked on its
// update: what no cache holds, as a trader's standing set.
void BM_IfThenCheckStanding(benchmark::State& state) {
  orvalis::IfThenRuntime rt;
  for (int t = 0; t < 600; ++t) {
    std::string text = "while " + longTerm(state.range(0), 100001 + t);
    for (int i = 0; i < 599; ++i) text += " or " + longTerm(state.range(0), i + 100002);
    auto pid = rt.parse(text + ": say hello");
    for (const auto& e : rt[pid]->extractors())
      if (e->value.isNone()) e->datafetcher = [](auto&&...) { return velk::Value(0.5); };
    for (const auto& f : rt[pid]->functions())
      f->sync = [](const std::vector<velk::Value>& args) { return velk::Value(std::fabs(args.at(0).asFloat())); };
    if (state.range(1))
      for (const auto& intent : rt[pid]->actives()) intent->pack();
    rt.activate(pid);
  }
  for (auto _ : state) {
    auto results = rt.check("AAPL");
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(static_cast<int64_t>(600 * state.iterations()));
}
BENCHMARK(BM_IfThenCheckStanding)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
