// Reading and drawing the markup of one 200-row toolbar; bench/toolbar_markup.sh
// compares it with python3's xml.dom.minidom.parseString of the same text.
// With KORVANE_TOOLBAR_MARKUP set, the text is written to that file first.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "app/terminal/toolbar_markup.h"
#include "toolbar_fixture.h"

namespace {

const std::string& markup() {
  static const std::string text = [] {
    bench_toolbar::Fixture f;
    return f.rows();
  }();
  return text;
}

void BM_ToolbarMarkupParseAndDraw(benchmark::State& state) {
  const std::string& text = markup();
  for (auto _ : state) {
    auto rows = app::drawToolbar(text, "fg:#002B36 bg:#839496", 400);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ToolbarMarkupParseAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("KORVANE_TOOLBAR_MARKUP")) std::ofstream(path) << markup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
