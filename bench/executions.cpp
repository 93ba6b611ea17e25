// 10,000 fills over five trading days through the four executions tables
// (no logging); bench/executions.sh compares it with pandas doing the same.
#include <benchmark/benchmark.h>

#include "cmds/portfolio/executions.h"

namespace {

// The same fills bench/executions.sh builds in pandas.
std::vector<std::pair<int64_t, std::shared_ptr<tws::Fill>>> benchFills() {
  std::vector<std::pair<int64_t, std::shared_ptr<tws::Fill>>> out;
  const int64_t base = 1704193200;  // 2024-01-02 06:00:00 US/Eastern
  for (int i = 0; i < 10000; ++i) {
    auto f = std::make_shared<tws::Fill>();
    f->contract.secType = "STK";
    f->contract.conId = 1000 + i % 20;
    f->contract.symbol = f->contract.localSymbol = "SYM" + std::to_string(i % 20);
    f->execution.time = tws::Time(std::chrono::seconds(base + static_cast<int64_t>(i) * 43));  // five days
    f->execution.side = i % 2 ? "SLD" : "BOT";
    f->execution.shares = 1 + i % 50;
    f->execution.price = 10 + (i * 37 % 9000) / 100.0;
    f->execution.avgPrice = f->execution.price;
    f->execution.cumQty = f->execution.shares;
    f->execution.orderId = i / 3;
    f->execution.clientId = 1;
    f->commissionReport.commission = 1 + (i % 7) / 10.0;
    f->commissionReport.realizedPNL = i % 2 ? (i % 41 - 20) * 1.5 : 0.0;
    out.emplace_back(i, f);
  }
  return out;
}

void BM_ExecutionTables10000Fills(benchmark::State& state) {
  const auto fills = benchFills();
  for (auto _ : state) benchmark::DoNotOptimize(cmds::buildExecutionTables(fills, "US/Eastern"));
}
BENCHMARK(BM_ExecutionTables10000Fills)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
