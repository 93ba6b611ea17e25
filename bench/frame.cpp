// A 1,000-row table logged at FRAME to a plain file sink, as the views log
// their tables; bench/frame.sh compares it with pandas' to_string.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "velk/frame.h"
#include "velk/log.h"

namespace {

// The same table bench/frame.sh builds in pandas.
velk::Frame benchTable() {
  velk::Frame f;
  for (int i = 0; i < 1000; ++i) {
    velk::Value pnl = i % 13 == 0 ? velk::Frame::missing() : velk::Value((i % 17 - 8) * 12.345);
    f.addRecord({{"sym", "SYM" + std::to_string(i % 50)},
                 {"qty", i * 7 % 1000 - 300},
                 {"price", 100 + (i * 37 % 10000) / 100.0},
                 {"pnl", pnl},
                 {"note", std::string(static_cast<size_t>(i % 5), 'n')}});
  }
  return f;
}

void BM_PrintFrame1000Rows(benchmark::State& state) {
  velk::log::removeAll();
  if (!velk::log::hasLevel("FRAME")) velk::setupLogger();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("bench-frame-" + std::to_string(::getpid()) + ".log")).string();
  velk::log::SinkId sink = velk::log::addFile(path, {.threshold = velk::log::TRACE});
  const velk::Frame f = benchTable();
  for (auto _ : state) velk::printFrame(f, "Bench");
  velk::log::remove(sink);
  std::filesystem::remove(path);
}
BENCHMARK(BM_PrintFrame1000Rows)->Unit(benchmark::kMicrosecond);

void BM_RenderOnly1000Rows(benchmark::State& state) {
  const velk::Frame f = benchTable();
  for (auto _ : state) benchmark::DoNotOptimize(f.toString(80));
}
BENCHMARK(BM_RenderOnly1000Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
