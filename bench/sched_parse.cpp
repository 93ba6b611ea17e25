// 100,000 event date-time texts of the supported forms read and placed on
// the US/Eastern clock; bench/sched_parse.sh compares python-dateutil's
// parser.parse with zoneinfo placement over the same texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cmds/schedule/eventtime.h"

namespace {

// The same texts bench/sched_parse.sh builds in Python.
std::vector<std::string> benchTexts() {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string> out;
  out.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    const int m = i % 12 + 1, d = i % 28 + 1, h = i % 24, mi = i % 60;
    char buf[64];
    switch (i % 5) {
      case 0: std::snprintf(buf, sizeof buf, "2026-%02d-%02d %02d:%02d", m, d, h, mi); break;
      case 1: std::snprintf(buf, sizeof buf, "2026-%02d-%02dT%02d:%02d:%02d", m, d, h, mi, i % 60); break;
      case 2: std::snprintf(buf, sizeof buf, "%d:%02d%s", h % 12 + 1, mi, i % 2 ? "pm" : "am"); break;
      case 3: std::snprintf(buf, sizeof buf, "%02d/%02d/2026 %02d:%02d", m, d, h, mi); break;
      default: std::snprintf(buf, sizeof buf, "%s %d 2026 %d:%02dpm", months[m - 1], d, h % 12 + 1, mi); break;
    }
    out.emplace_back(buf);
  }
  return out;
}

void BM_SchedParse100k(benchmark::State& state) {
  const std::vector<std::string> texts = benchTexts();
  const date::year_month_day today = date::year(2026) / 3 / 4;
  for (auto _ : state)
    for (const std::string& t : texts) benchmark::DoNotOptimize(cmds::placeEastern(cmds::readEventTime(t, today)));
}
BENCHMARK(BM_SchedParse100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
