// Trigger checks on live quotes: 100 quotes subscribed from the fake
// gateway, ten triggers on each set up through the session's predicate
// set-up (bid, mid, the 60-second price average and the 300-second RSI, none
// in reach), and a million ticker updates through tickersUpdate with the
// analytics stubbed, so that every update runs the trigger runtime's check
// of its quote and the fetchers of its ten triggers.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "velk/log.h"
#include "velk/loop.h"

#include "stock_scenario.h"

namespace fs = std::filesystem;

namespace {

using bench::kFirstConId;
using bench::kQuotes;
using bench::symbolOf;

// Ten triggers per quote over the four fields, thresholds out of reach.
std::vector<std::string> triggersFor(const std::string& sym) {
  return {
      "if " + sym + " bid > 1000000: say never",
      "if " + sym + " mid > 1000000: say never",
      "if " + sym + " p:ema 60 > 1000000: say never",
      "if " + sym + " rsi 300 > 1000: say never",
      "if " + sym + " bid < 0: say never",
      "if " + sym + " mid < 0 and " + sym + " bid > 0: say never",
      "if " + sym + " p:ema 60 < 0: say never",
      "if " + sym + " rsi 300 < -1: say never",
      "if " + sym + " bid > " + sym + " mid * 2: say never",
      "if " + sym + " p:ema 60 > 1000000 or " + sym + " rsi 300 > 1000: say never",
  };
}

struct Rig : bench::SessionRig {
  std::vector<tws::Ticker*> batch;
  int64_t analysed = 0;
  size_t triggers = 0;
};

velk::Awaitable<std::vector<std::string>> setUp(app::DEREVerizadUvo* s, orvalis::EntryPtr entry) {
  auto pending = s->predicateSetup(std::move(entry));
  auto missing = co_await std::move(pending);
  co_return missing;
}

Rig* makeRig() {
  auto* r = new Rig;  // lives as long as the process
  bench::connectToStocks(*r, "trigger-fire", "DU7654322");
  auto& s = *r->session;

  for (int i = 0; i < kQuotes; ++i) {
    for (const auto& text : triggersFor(symbolOf(i))) {
      orvalis::PredicateId pid = s.ifthenRuntime->parse(text);
      auto missing = velk::runUntilComplete(velk::withTimeout(setUp(&s, (*s.ifthenRuntime)[pid]), 10));
      if (!missing.empty()) std::fprintf(stderr, "trigger_fire: %s did not resolve\n", missing.front().c_str());
      s.ifthenRuntime->activate(pid);
      ++r->triggers;
    }
  }
  for (auto& [key, quote] : s.quoteState) r->batch.push_back(quote->ticker.get());
  bench::waitForBids(r->batch, "trigger_fire");

  // The analytics are stubbed; the trigger check is the session's own.
  s.tickerHooks.analytics = [r](app::ITicker&) { ++r->analysed; };
  return r;
}

Rig& rig() {
  static Rig* r = makeRig();
  return *r;
}

// One event of all 100 changed tickers per iteration: 10,000 events =
// 1,000,000 updates, each checking its quote's ten triggers.
void BM_TriggerFire(benchmark::State& state) {
  Rig& r = rig();
  auto& s = *r.session;
  if (r.batch.size() != static_cast<size_t>(kQuotes) || r.triggers != static_cast<size_t>(kQuotes) * 10) {
    state.SkipWithError("the quotes or triggers were not set up");
    return;
  }
  const int64_t before = r.analysed;
  for (auto _ : state) s.tickersUpdate(r.batch);
  if (r.analysed - before != static_cast<int64_t>(state.iterations()) * kQuotes)
    state.SkipWithError("not every update reached the hooks");
  if (s.ifthenRuntime->active.size() != r.triggers) state.SkipWithError("a trigger fired");
  const int64_t updates = static_cast<int64_t>(state.iterations()) * kQuotes;
  state.SetItemsProcessed(updates);
  state.counters["sec_per_update"] =
      benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TriggerFire)->Iterations(10'000)->Repetitions(3)->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
