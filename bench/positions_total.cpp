// The positions totals row with its text forms on a 1,000-row table;
// bench/positions_total.sh compares it with pandas doing the same steps.
#include <benchmark/benchmark.h>

#include <cmath>

#include "cmds/portfolio/positions.h"
#include "velk/frame.h"

namespace {

// The same table bench/positions_total.sh builds in pandas.
velk::Frame positionsTable() {
  velk::Frame f;
  for (const std::string& col : cmds::positionColumns()) f.addColumn(col, {});
  for (int i = 0; i < 1000; ++i) {
    const double pos = (i % 7) - 3 == 0 ? 5 : (i % 7) - 3;
    const double cost = 100 + (i * 37 % 10000) / 100.0;
    f.addRecord({{"type", velk::Value("STK")},
                 {"sym", velk::Value("SYM" + std::to_string(i % 50))},
                 {"conId", velk::Value(int64_t{100000 + i})},
                 {"position", velk::Value(pos * 100)},
                 {"averageCost", velk::Value(cost)},
                 {"marketPrice", velk::Value(cost * 1.01)},
                 {"marketValue", velk::Value(cost * 1.01 * pos * 100)},
                 {"totalCost", velk::Value(cost * pos * 100)},
                 {"unrealizedPNLPer", velk::Value(cost * 0.01)},
                 {"unrealizedPNL", velk::Value(cost * 0.01 * pos * 100)},
                 {"dailyPNL", i % 11 == 0 ? velk::Value(int64_t{-1}) : velk::Value((i % 17 - 8) * 12.345)},
                 {"%", velk::Value(1.0)},
                 {"delta", velk::Value(pos * 100)},
                 {"gamma", velk::Value(0.0)},
                 {"theta", velk::Value(0.0)},
                 {"vega", velk::Value(0.0)},
                 {"dollarValue", velk::Value(cost * 1.01 * pos * 100)}},
                velk::Value(int64_t{i}));
  }
  return f;
}

void BM_TotalFrame1000Rows(benchmark::State& state) {
  const velk::Frame table = positionsTable();
  for (auto _ : state) {
    velk::Frame copy = table;
    benchmark::DoNotOptimize(cmds::IOpPositions::totalFrame(copy));
  }
  // Per cell of the returned table (1,001 rows of 25 columns).
  state.counters["ns_per_cell"] =
      benchmark::Counter(1001.0 * 25, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TotalFrame1000Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
