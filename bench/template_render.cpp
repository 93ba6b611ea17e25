// Renders of the algo_flipper built-in template; bench/template_render.sh
// compares the rate with python3-jinja2 rendering the same text and values.
// With --dump the program prints the template text and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "orvalis/ifthen_templates.h"
#include "velk/jinja.h"

namespace {

void BM_RenderAlgoFlipper(benchmark::State& state) {
  auto t = velk::jinja::Template::compile(*orvalis::builtinTemplate("algo_flipper.dsl"));
  velk::Map args = orvalis::create_template_args_for_algo_flipper("MNQ", "/NQM5", "/MNQ", "MNQ", 35,
                                                                  "temathma-5x-12x-vwap", 2, 0.5, 10, 20, "both");
  for (auto _ : state) benchmark::DoNotOptimize(t.render(args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderAlgoFlipper);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--dump") == 0) {
    std::fputs(orvalis::builtinTemplate("algo_flipper.dsl")->c_str(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
