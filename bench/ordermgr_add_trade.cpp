// The order manager's fill path on disk: 100,000 fills over 200 instrument
// keys, each position going flat after at most 20 trades; every accepted
// fill writes its whole position (bench/ordermgr_add_trade.sh prints the
// rate beside the cache's own write rate).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvalis/ordermgr.h"

namespace {

constexpr int kFills = 100000;
constexpr int kKeys = 200;
constexpr int kCycle = 20;  // 10 buys, then 10 sells: flat again

void BM_AddTrade100k(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-bench-addtrade-XXXXXX").string();
  const char* dir = mkdtemp(tmpl.data());
  ::setenv("KORVANE_DATA_DIR", dir ? dir : ".", 1);
  const auto t0 = std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(1700000000));
  for (auto _ : state) {
    state.PauseTiming();
    auto mgr = std::make_unique<orvalis::OrderMgr>("bench add trade");
    mgr->clear();
    state.ResumeTiming();
    for (int i = 0; i < kFills; ++i) {
      const int key = i % kKeys;
      const int step = (i / kKeys) % kCycle;
      const double qty = step < kCycle / 2 ? 1.0 : -1.0;
      mgr->add_trade(100000 + key,
                     orvalis::Trade(orvalis::OrderId{7, i}, 100.0 + step * 0.01, qty, 0.35,
                                    orvalis::Timestamp{t0 + std::chrono::seconds(i), "UTC"},
                                    {std::to_string(i)}));
    }
    benchmark::DoNotOptimize(mgr->size());
  }
  state.SetItemsProcessed(state.iterations() * kFills);
  std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_AddTrade100k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
