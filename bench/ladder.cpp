// Scale ladders of purchase intents: each intent's 20-step scale, its
// quantity-weighted average record and the order ladder built from it, as the
// buy command's scale summary and placement read them.
// Target (bench/ladder.sh): at least 10x the same work in Python with decimal.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/orders/orderrecords.h"
#include "orvalis/orderlang.h"
#include "velk/decimal.h"

namespace {

// 100 distinct intents (start prices 50.00 .. 59.90), cycled.
std::vector<orvalis::OrderIntent> intents() {
  orvalis::OrderLang lang;
  std::vector<orvalis::OrderIntent> out;
  for (int i = 0; i < 100; ++i) {
    const std::string price = std::to_string(50 + i / 10) + "." + std::to_string(i % 10) + "0";
    out.push_back(lang.parse("XYZ 100 LMT @ " + price + " +10% -5% scale steps 20 grow 10 pts -0.25"));
  }
  return out;
}

void BM_ScaleAverageLadder(benchmark::State& state) {
  velk::LocalDecimalContext ctx(velk::serviceDecimalContext());
  const auto all = intents();
  size_t i = 0;
  for (auto _ : state) {
    const orvalis::OrderIntent& oi = all[i++ % all.size()];
    auto steps = oi.scale();
    auto avg = oi.scaleAvgRecord();
    app::Ladder ladder = app::Ladder::fromOrderIntent(oi);
    benchmark::DoNotOptimize(steps);
    benchmark::DoNotOptimize(avg);
    benchmark::DoNotOptimize(ladder.stop());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ScaleAverageLadder)->Iterations(100000);

}  // namespace

BENCHMARK_MAIN();
