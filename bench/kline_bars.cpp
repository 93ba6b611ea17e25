// 100,000 minute bars to kline's table and its JSON records;
// bench/kline_bars.sh compares pandas' convert_dtypes().to_dict("records")
// plus json.dumps of the same bars.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmds/quotes/kline.h"
#include "velk/value.h"

namespace {

// The same bars bench/kline_bars.sh builds in Python.
std::vector<tws::BarData> benchBars() {
  std::vector<tws::BarData> out;
  out.reserve(100000);
  const auto start = date::sys_days(date::year(2024) / 1 / 2) + std::chrono::hours(14) + std::chrono::minutes(30);
  for (int i = 0; i < 100000; ++i) {
    tws::BarData b;
    b.date = start + std::chrono::minutes(i);
    b.timeZone = "US/Eastern";
    b.open = 100 + (i % 1000) / 100.0;
    b.high = b.open + 0.25;
    b.low = b.open - 0.25;
    b.close = b.open + 0.05;
    b.volume = 1000 + i % 500;
    b.average = b.open + 0.01;
    b.barCount = 10 + i % 90;
    out.push_back(b);
  }
  return out;
}

void BM_KlineBars100k(benchmark::State& state) {
  const std::vector<tws::BarData> bars = benchBars();
  for (auto _ : state) {
    velk::Frame f = cmds::barFrame(bars);
    benchmark::DoNotOptimize(f);
    std::string json = velk::toJson(velk::Value(cmds::barRecords(bars)));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_KlineBars100k)->Unit(benchmark::kMillisecond);

// The three steps apart, to see where the time goes.
void BM_KlineTable100k(benchmark::State& state) {
  const std::vector<tws::BarData> bars = benchBars();
  for (auto _ : state) benchmark::DoNotOptimize(cmds::barFrame(bars));
}
BENCHMARK(BM_KlineTable100k)->Unit(benchmark::kMillisecond);

void BM_KlineRecords100k(benchmark::State& state) {
  const std::vector<tws::BarData> bars = benchBars();
  for (auto _ : state) benchmark::DoNotOptimize(cmds::barRecords(bars));
}
BENCHMARK(BM_KlineRecords100k)->Unit(benchmark::kMillisecond);

void BM_KlineJson100k(benchmark::State& state) {
  const velk::Value records(cmds::barRecords(benchBars()));
  for (auto _ : state) benchmark::DoNotOptimize(velk::toJson(records));
}
BENCHMARK(BM_KlineJson100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
