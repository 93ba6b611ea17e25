// One live quote through the whole per-update pipeline: history, ATR, RSI,
// bars and nine-counts, quote flow, the six time-weighted averages and the
// alert checks, for a stock and for an option with greeks.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/quotes/iticker.h"
#include "tws/contract.h"
#include "velk/log.h"

namespace {

struct QuietHost : app::QuoteHost {
  double clock = 1'700'000'000;
  std::string nameForContract(const tws::Contract& c) override { return c.symbol; }
  void announce(const std::string&, app::Announcement) override {}
  double now() const override { return clock; }
};

void run(benchmark::State& state, tws::Contract contract, bool greeks) {
  velk::log::removeAll();  // a null sink: nothing is written
  QuietHost host;
  auto t = std::make_shared<tws::Ticker>();
  t->contract = std::move(contract);
  app::ITicker q(t, host);
  tws::OptionComputation g;
  g.impliedVol = 0.25;
  g.delta = 0.5;
  g.vega = 0.1;
  g.undPrice = 500;
  double price = 100, ts = 1'700'000'000;
  uint64_t step = 0;
  for (auto _ : state) {
    // A deterministic random walk, four updates a second.
    step = step * 6364136223846793005ULL + 1442695040888963407ULL;
    price += static_cast<double>(static_cast<int>(step >> 61) - 3) * 0.01;
    ts += 0.25;
    t->bid = price - 0.01;
    t->ask = price + 0.01;
    t->timestamp = ts;
    t->tradeRate = 3;
    t->volumeRate = 120;
    if (greeks) {
      g.delta = 0.5 + (price - 100) * 0.01;
      t->modelGreeks = g;
    }
    q.processTickerUpdate();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TickerUpdateStock(benchmark::State& s) { run(s, tws::Stock("AAPL", "SMART", "USD"), false); }
void BM_TickerUpdateOption(benchmark::State& s) {
  auto c = tws::Option("SPY", "20250117", 500, "C", "SMART");
  c.localSymbol = "SPY   250117C00500000";
  run(s, c, true);
}
BENCHMARK(BM_TickerUpdateStock)->Iterations(1000000)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickerUpdateOption)->Iterations(1'000'000)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
