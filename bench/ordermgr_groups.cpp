// The order manager's grouping: position_groups() and one summary per group
// over 1,000 positions of 5 trades each, the legs of 500 two-leg spreads
// sharing their order ids (bench/ordermgr_groups.sh compares the same work in
// Python).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "orvalis/ordermgr.h"

namespace {

constexpr int kPositions = 1000;
constexpr int kTrades = 5;

orvalis::Timestamp at(int64_t seconds) {
  return orvalis::Timestamp{std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(seconds)), "UTC"};
}

void BM_PositionGroups1000(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-bench-ordermgr-XXXXXX").string();
  const char* dir = mkdtemp(tmpl.data());
  ::setenv("KORVANE_DATA_DIR", dir ? dir : ".", 1);
  {
    orvalis::OrderMgr mgr("bench groups");
    for (int k = 0; k < kPositions; ++k) {
      const int spread = k / 2;
      const bool longLeg = k % 2 == 0;
      for (int j = 0; j < kTrades; ++j) {
        const double qty = (longLeg ? 1.0 : -1.0) * (j + 1);
        mgr.add_trade(100000 + k, orvalis::Trade(orvalis::OrderId{7, spread * kTrades + j}, 1.0 + (k % 7) + j * 0.25,
                                                 qty, 0.65, at(1700000000 + j * 60)));
      }
    }
    size_t groups = 0;
    for (auto _ : state) {
      auto mapping = mgr.position_groups();
      std::set<const orvalis::PositionGroup*> seen;
      double sum = 0;
      for (const auto& [key, g] : mapping) {
        if (!seen.insert(g.get()).second) continue;
        sum += g->summary().stop;
      }
      groups = seen.size();
      benchmark::DoNotOptimize(sum);
    }
    state.counters["groups"] = static_cast<double>(groups);
  }
  std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_PositionGroups1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
