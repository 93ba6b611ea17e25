// One order-book snapshot as depth shows it: 55 levels a side, two venues
// quoting each price, grouped by price into the side tables and their text
// side by side (no log sink); bench/depth_group.sh does the same in pandas.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cmds/quotes/depth.h"

namespace {

// The book bench/depth_group.sh builds: level i at 100 -/+ (i / 2) cents.
std::vector<tws::DOMLevel> side(bool bid) {
  static const char* venues[] = {"NSDQ", "ARCA", "BATS", "IEX", "EDGX"};
  std::vector<tws::DOMLevel> out;
  for (int i = 0; i < 55; ++i) {
    const double price = bid ? 100.0 - (i / 2) * 0.01 : 100.01 + (i / 2) * 0.01;
    out.push_back({price, 100.0 * (1 + i % 7) + (i % 3 == 0 ? 0.5 : 0.0), venues[i % 5]});
  }
  return out;
}

void BM_DepthGroupAndFormat(benchmark::State& state) {
  const auto bids = side(true), asks = side(false);
  for (auto _ : state) {
    velk::Frame b = cmds::becomeDepth(bids, false, 2);
    velk::Frame a = cmds::becomeDepth(asks, true, 2);
    benchmark::DoNotOptimize(cmds::depthDisplay(std::move(b), std::move(a)).toString(0));
  }
}
BENCHMARK(BM_DepthGroupAndFormat)->Unit(benchmark::kMicrosecond);

// The parts alone: the grouping of both sides; the table's text.
void BM_DepthGroupOnly(benchmark::State& state) {
  const auto bids = side(true), asks = side(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cmds::becomeDepth(bids, false, 2));
    benchmark::DoNotOptimize(cmds::becomeDepth(asks, true, 2));
  }
}
BENCHMARK(BM_DepthGroupOnly)->Unit(benchmark::kMicrosecond);

void BM_DepthTextOnly(benchmark::State& state) {
  const velk::Frame b = cmds::becomeDepth(side(true), false, 2);
  const velk::Frame a = cmds::becomeDepth(side(false), true, 2);
  const velk::Frame display = cmds::depthDisplay(b, a);
  for (auto _ : state) benchmark::DoNotOptimize(display.toString(0));
}
BENCHMARK(BM_DepthTextOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
