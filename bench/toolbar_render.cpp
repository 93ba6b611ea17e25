// The quote part of one toolbar render over 200 live quotes on warm caches:
// the order, every row, and the markup check of the result (the header and
// account rows are a few hundred characters more). Target: median under 2 ms.
#include <benchmark/benchmark.h>

#include "app/terminal/toolbar_markup.h"
#include "toolbar_fixture.h"

namespace {

void BM_ToolbarRender200Quotes(benchmark::State& state) {
  bench_toolbar::Fixture f;
  f.rows();  // warm the memos
  for (auto _ : state) {
    std::string text = f.rows();
    auto read = app::parseToolbarMarkup(text);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ToolbarRender200Quotes)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
