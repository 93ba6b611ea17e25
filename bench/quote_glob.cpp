// 1,000 wildcard patterns against 5,000 quote keys, letters folded, as the
// quote removal and the group commands match them; bench/quote_glob.sh runs
// Python's fnmatch.fnmatchcase over the same pairs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velk/glob.h"

namespace {

// The same lists bench/quote_glob.sh builds.
std::vector<std::string> keys() {
  static const char* roots[] = {"AAPL", "MSFT", "SPY", "QQQ", "NVDA", "TSLA", "AMZN", "META", "IWM", "SPXW"};
  std::vector<std::string> out;
  char buf[64];
  for (int i = 0; i < 5000; ++i) {
    const char* root = roots[i % 10];
    if (i % 5 == 0) {
      std::snprintf(buf, sizeof buf, "%s%d", root, i % 7);
    } else {
      std::snprintf(buf, sizeof buf, "%s25%02d%02d%c%08d", root, 1 + i % 12, 1 + i % 28, i % 2 ? 'C' : 'P',
                    (100 + i % 400) * 1000);
    }
    out.emplace_back(buf);
  }
  return out;
}

std::vector<std::string> patterns() {
  static const char* roots[] = {"aapl", "msft", "spy", "qqq", "nvda", "tsla", "amzn", "meta", "iwm", "spxw"};
  std::vector<std::string> out;
  char buf[64];
  for (int i = 0; i < 1000; ++i) {
    const char* root = roots[i % 10];
    switch (i % 4) {
      case 0: std::snprintf(buf, sizeof buf, "%s*", root); break;                      // prefix
      case 1: std::snprintf(buf, sizeof buf, "*c0%d*", i % 10); break;                  // infix
      case 2: std::snprintf(buf, sizeof buf, "%s25?%d*", root, i % 10); break;         // one character
      default: std::snprintf(buf, sizeof buf, "%s25*[cp]00%d*", root, i % 10); break;  // a set
    }
    out.emplace_back(buf);
  }
  return out;
}

void BM_QuoteGlob1000x5000(benchmark::State& state) {
  const auto names = keys();
  std::vector<velk::Glob> globs;
  for (const auto& p : patterns()) globs.emplace_back(p, true);
  size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (const auto& g : globs)
      for (const auto& n : names) matched += g.matches(n);
    benchmark::DoNotOptimize(matched);
  }
  state.counters["matches"] = static_cast<double>(matched);
}
BENCHMARK(BM_QuoteGlob1000x5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
