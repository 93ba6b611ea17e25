// Ticker update dispatch: 100 quotes subscribed from the fake gateway, their
// live broker tickers handed to tickersUpdate (analytics and trigger hooks
// stubbed) a million updates over, directly and through the socket; and the
// tick rounding of a million prices, by market rule and by the instrument
// database.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "app/contracts/instrumentdb.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "velk/log.h"

#include "stock_scenario.h"

namespace fs = std::filesystem;

namespace {

using bench::kFirstConId;
using bench::kQuotes;
using bench::symbolOf;

// The session connected to the fake gateway with every quote subscribed.
struct Rig : bench::SessionRig {
  std::vector<tws::Ticker*> batch;  // the live broker tickers
  std::vector<tws::Contract> contracts;
  int64_t analysed = 0;
};

Rig* makeRig() {
  auto* r = new Rig;  // lives as long as the process
  bench::connectToStocks(*r, "tick-dispatch", "DU7654321");
  auto& s = *r->session;

  std::vector<tws::Contract> requests;
  for (int i = 0; i < kQuotes; ++i) requests.push_back(tws::Stock(symbolOf(i), "SMART", "USD"));
  r->contracts = velk::runUntilComplete(s.qualify(std::move(requests)));
  for (auto& c : r->contracts) s.addQuoteFromContract(c);
  for (auto& [key, quote] : s.quoteState) r->batch.push_back(quote->ticker.get());
  bench::waitForBids(r->batch, "tick_dispatch");

  s.tickerHooks.analytics = [r](app::ITicker&) { ++r->analysed; };
  s.tickerHooks.ifthenCheck = [](const app::LookupKey&) { return std::vector<app::TriggerResult>{}; };
  s.ib->pendingTickersEvent.connect([&s](const std::vector<tws::Ticker*>& t) { s.tickersUpdate(t); });
  return r;
}

Rig& rig() {
  static Rig* r = makeRig();
  return *r;
}

void perUpdate(benchmark::State& state, int64_t updates) {
  state.SetItemsProcessed(updates);
  state.counters["sec_per_update"] =
      benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One event of all 100 changed tickers per iteration: 10,000 events = 1,000,000 updates.
void BM_TickDispatch(benchmark::State& state) {
  Rig& r = rig();
  auto& s = *r.session;
  int64_t before = r.analysed;
  for (auto _ : state) s.tickersUpdate(r.batch);
  if (r.analysed - before != static_cast<int64_t>(state.iterations()) * kQuotes)
    state.SkipWithError("not every update reached the analytics hook");
  perUpdate(state, static_cast<int64_t>(state.iterations()) * kQuotes);
}
BENCHMARK(BM_TickDispatch)->Iterations(10'000)->Repetitions(5)->ReportAggregatesOnly(true);

// The same through the wire: one bid tick per quote from the gateway, read,
// decoded and dispatched, per iteration.
void BM_TickDispatchWire(benchmark::State& state) {
  Rig& r = rig();
  double step = 0;
  int64_t updates = 0;
  for (auto _ : state) {
    step += 0.01;
    int64_t target = r.analysed + kQuotes;
    for (int i = 0; i < kQuotes; ++i) r.gw->injectTick(kFirstConId + i, 1, 2.0 + i * 0.5 + step, 300);
    while (r.analysed < target) velk::ioContext().run_one();
    updates += kQuotes;
  }
  perUpdate(state, updates);
}
BENCHMARK(BM_TickDispatchWire)->Iterations(2'000)->Repetitions(3)->ReportAggregatesOnly(true);

// A million prices across both bands of the rule.
std::vector<double> prices() {
  std::vector<double> out;
  out.reserve(1'000'000);
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 1'000'000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out.push_back(static_cast<double>(x % 60000) / 10000.0 + 0.00001 * static_cast<double>(x % 7));
  }
  return out;
}

void BM_TickRoundRule(benchmark::State& state) {
  static const auto ps = prices();
  app::MarketRuleId rule;
  rule.ruleId = 32;
  rule.minTick = {0, 3};
  rule.increment = {velk::Decimal::fromString("0.01"), velk::Decimal::fromString("0.05")};
  rule.decimals = 2;
  for (auto _ : state)
    for (double p : ps) benchmark::DoNotOptimize(rule.round(p));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ps.size()));
}
BENCHMARK(BM_TickRoundRule)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);

// The instrument database's memory-only rounding, once the instrument is known.
void BM_TickRoundInstrument(benchmark::State& state) {
  static const auto ps = prices();
  Rig& r = rig();
  auto& idb = *r.session->idb;
  const tws::Contract& c = r.contracts.front();
  auto loaded = velk::runUntilComplete(velk::withTimeout(idb.round(c, 2.53), 10));
  if (!loaded) {
    state.SkipWithError("the instrument did not load");
    return;
  }
  for (auto _ : state)
    for (double p : ps) benchmark::DoNotOptimize(idb.roundOrNothing(c, p));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ps.size()));
}
BENCHMARK(BM_TickRoundInstrument)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
