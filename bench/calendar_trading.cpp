// The calendar's trading mode: a year and a day of day records (sessions,
// early closes, holidays, the user's zone beside the exchange's) built and
// encoded as the HTTP answer's JSON. Target: at least 1,000 runs a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "cmds/utilities/calendar.h"
#include "velk/value.h"

namespace {

void runTrading(benchmark::State& state, const char* zone) {
  ::setenv("KORVANE_EXCHANGE", "NYSE", 1);
  if (zone)
    ::setenv("KORVANE_TIMEZONE", zone, 1);
  else
    ::unsetenv("KORVANE_TIMEZONE");
  size_t bytes = 0;
  for (auto _ : state) {
    const velk::Value r = cmds::calendar::trading("2026-01-01", "2027-01-01", "2026-06-15");
    const std::string json = velk::toJson(r);
    bytes += json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CalendarTrading366Days(benchmark::State& state) { runTrading(state, nullptr); }
void BM_CalendarTrading366DaysUserZone(benchmark::State& state) { runTrading(state, "America/Chicago"); }

BENCHMARK(BM_CalendarTrading366Days)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CalendarTrading366DaysUserZone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
