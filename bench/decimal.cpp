// roundnear of 1,000,000 prices at 0.01, 0.05 and 0.25, and fmtPrice of the
// same prices, under the service's decimal context.
#include <benchmark/benchmark.h>

#include <vector>

#include "velk/numeric.h"

namespace {

// The same prices as bench/decimal.sh: i * 0.37 % 5000 + 0.013 * (i % 7), as floats.
const std::vector<double>& prices() {
  static const std::vector<double> p = [] {
    std::vector<double> v;
    v.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) v.push_back(static_cast<double>((i * 37) % 500000) / 100.0 + 0.013 * (i % 7));
    return v;
  }();
  return p;
}

void roundAll(benchmark::State& state, double increment) {
  velk::LocalDecimalContext ctx(velk::serviceDecimalContext());
  const auto& p = prices();
  for (auto _ : state) {
    for (double x : p) benchmark::DoNotOptimize(velk::roundnear(increment, x));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}

void BM_Roundnear001(benchmark::State& s) { roundAll(s, 0.01); }
void BM_Roundnear005(benchmark::State& s) { roundAll(s, 0.05); }
void BM_Roundnear025(benchmark::State& s) { roundAll(s, 0.25); }

void BM_FmtPrice(benchmark::State& state) {
  velk::LocalDecimalContext ctx(velk::serviceDecimalContext());
  const auto& p = prices();
  for (auto _ : state) {
    for (double x : p) benchmark::DoNotOptimize(velk::fmtPrice(x));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}

}  // namespace

BENCHMARK(BM_Roundnear001)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Roundnear005)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Roundnear025)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FmtPrice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_MAIN();
