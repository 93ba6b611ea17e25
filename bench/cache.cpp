// The caches: 100,000 writes through DualCache (memory and SQLite), the
// reload of those entries by a new cache object, and memory reads.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "velk/dualcache.h"

namespace {

constexpr int kEntries = 100000;

std::string freshPrefix() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-bench-cache-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  return std::string(made ? made : ".") + "/cache-";
}

velk::Value entryValue(int i) {
  return velk::Value(velk::List{velk::Value("AAPL"), velk::Value(i), velk::Value(velk::Decimal::fromString("187.25"))});
}

// Where the write benchmark left its 100,000 entries, for the reload.
std::string& filledPrefix() {
  static std::string prefix;
  return prefix;
}

void BM_DualCacheWrite100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string prefix = freshPrefix();
    auto cache = std::make_unique<velk::DualCache>("bench", prefix);
    state.ResumeTiming();
    for (int i = 0; i < kEntries; ++i) cache->set(velk::Value(i), entryValue(i));
    state.PauseTiming();
    cache.reset();
    if (!filledPrefix().empty()) std::filesystem::remove_all(std::filesystem::path(filledPrefix()).parent_path());
    filledPrefix() = prefix;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DualCacheWrite100k)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DualCacheReload100k(benchmark::State& state) {
  if (filledPrefix().empty()) {
    state.SkipWithError("run together with BM_DualCacheWrite100k");
    return;
  }
  for (auto _ : state) {
    velk::DualCache cache("bench", filledPrefix());
    if (cache.memorySize() != static_cast<size_t>(kEntries)) state.SkipWithError("entries missing");
    benchmark::DoNotOptimize(cache.memorySize());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DualCacheReload100k)->Unit(benchmark::kMillisecond);

void BM_DualCacheMemoryRead(benchmark::State& state) {
  const std::string prefix = freshPrefix();
  velk::DualCache cache("reads", prefix);
  std::vector<velk::Value> keys;
  for (int i = 0; i < 1000; ++i) {
    keys.emplace_back("key-" + std::to_string(i));
    cache.set(keys.back(), entryValue(i));
  }
  size_t i = 0;
  for (auto _ : state) {
    const velk::Value* v = cache.find(keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(std::filesystem::path(prefix).parent_path());
}
BENCHMARK(BM_DualCacheMemoryRead);

void BM_DualCacheGetCopy(benchmark::State& state) {
  const std::string prefix = freshPrefix();
  velk::DualCache cache("reads", prefix);
  cache.set(velk::Value(265598), velk::Value("AAPL"));
  for (auto _ : state) {
    velk::Value v = cache.get(velk::Value(265598));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(std::filesystem::path(prefix).parent_path());
}
BENCHMARK(BM_DualCacheGetCopy);

void cleanup() {
  if (!filledPrefix().empty()) std::filesystem::remove_all(std::filesystem::path(filledPrefix()).parent_path());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cleanup();
  return 0;
}
