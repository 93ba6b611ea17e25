// 10,000 daily bars through the daydumper steps that do not wait: the
// indicator table, its rounding, the level list and the table file's text;
// bench/daydumper_table.sh compares it with the same steps in pandas.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>

#include "cmds/utilities/daydumper.h"

namespace {

// The same bars bench/daydumper_table.sh builds in pandas.
std::vector<tws::BarData> benchBars() {
  std::vector<tws::BarData> bars;
  double price = 1275.0;
  for (int i = 0; i < 10000; ++i) {
    tws::BarData b;
    b.date = date::sys_days(date::year(1990) / 1 / 1) + date::days(i);
    b.dateOnly = true;
    const double open = price;
    price = std::max(1.0, price + ((i * 7919) % 301 - 150) / 100.0);
    b.open = open;
    b.high = std::max(open, price) + (i * 31 % 121) / 100.0;
    b.low = std::min(open, price) - (i * 17 % 121) / 100.0;
    b.close = price;
    b.volume = 1000 + (i * 7 % 5000);
    b.average = std::round((open + price) * 50) / 100.0;
    b.barCount = i % 97;
    bars.push_back(b);
  }
  return bars;
}

void BM_DayDumperTable10000Bars(benchmark::State& state) {
  const std::vector<tws::BarData> bars = benchBars();
  for (auto _ : state) {
    cmds::daydump::BarTable t = cmds::daydump::barTable(bars, 2);
    cmds::daydump::roundTable(t, 2);
    std::vector<app::LevelLevels> levels = cmds::daydump::buildLevels(t, 86400, 0);
    std::string text = cmds::daydump::tableJson(t);
    benchmark::DoNotOptimize(levels);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DayDumperTable10000Bars)->Unit(benchmark::kMillisecond);

// The parts on their own, to see where the time goes.
void BM_TableOnly(benchmark::State& state) {
  const std::vector<tws::BarData> bars = benchBars();
  for (auto _ : state) benchmark::DoNotOptimize(cmds::daydump::barTable(bars, 2));
}
BENCHMARK(BM_TableOnly)->Unit(benchmark::kMillisecond);

void BM_FileTextOnly(benchmark::State& state) {
  cmds::daydump::BarTable t = cmds::daydump::barTable(benchBars(), 2);
  cmds::daydump::roundTable(t, 2);
  for (auto _ : state) benchmark::DoNotOptimize(cmds::daydump::tableJson(t));
}
BENCHMARK(BM_FileTextOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
