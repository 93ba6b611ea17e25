// The worker time of an option chain's release (releaseOffLoop, as `fast`,
// `range`, `straddle` and `limit` let go of the chain they read): from the
// release to the end of the worker's job, for a small chain (40 expirations
// of 200 strikes, a real index's, some 0.5 MB of values), one of 11 MB and
// one of 112 MB (past the large-work figure, freed in slices). The worker's
// trims and rests are in the figure: they hold the worker.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "velk/loop.h"
#include "velk/value.h"
#include "velk/workers.h"

namespace {

// The chain command's answer: {symbol: {expiration: [strikes]}}.
velk::Value chainOf(int expirations, int strikes) {
  velk::Map dates;
  dates.reserve(static_cast<size_t>(expirations));
  char day[16];
  for (int e = 0; e < expirations; ++e) {
    std::snprintf(day, sizeof day, "%04d%02d%02d", 2030 + e / 336, 1 + (e / 28) % 12, 1 + e % 28);
    velk::List ks;
    ks.reserve(static_cast<size_t>(strikes));
    for (int k = 0; k < strikes; ++k) ks.push_back(velk::Value(300.0 + 0.5 * k));
    dates.set(velk::Value(day), velk::Value(std::move(ks)));
  }
  velk::Map chain;
  chain.set(velk::Value("DIA"), velk::Value(std::move(dates)));
  return velk::Value(std::move(chain));
}

// What the workers posted to the loop (a walk after its rest).
void runLoopOnce() {
  if (velk::ioContext().stopped()) velk::ioContext().restart();
  velk::ioContext().poll();
}

void BM_ChainRelease(benchmark::State& state) {
  velk::keepLargeBlocksMapped();
  const int expirations = static_cast<int>(state.range(0)), strikes = static_cast<int>(state.range(1));
  for (auto _ : state) {
    velk::Value chain = chainOf(expirations, strikes);
    // Between rounds the workers' own looks and trims are over.
    while (velk::detail::workersBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto began = std::chrono::steady_clock::now();
    {
      velk::ReleasedOffLoop released(chain);
    }
    while (velk::detail::workersBusy()) {
      runLoopOnce();
      std::this_thread::yield();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    runLoopOnce();
  }
}
BENCHMARK(BM_ChainRelease)
    ->Args({40, 200})
    ->Args({2'000, 100})
    ->Args({20'000, 100})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
