// Parse and conversion (no validation) of the multi_symbol_flipper program
// rendered for 20 symbols; bench/flow_parse.sh compares the time with
// python3-lark on the same text. With --dump the program prints the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "orvalis/ifthen_dsl.h"
#include "orvalis/ifthen_templates.h"
#include "velk/jinja.h"

namespace {

std::string program() {
  velk::List symbols;
  for (int i = 0; i < 20; ++i) {
    std::string n = "SYM" + std::to_string(i);
    symbols.push_back(velk::Value(orvalis::create_symbol_config_for_flipper(n, "/" + n + "M5", "/M" + n, "M" + n)));
  }
  auto t = velk::jinja::Template::compile(*orvalis::builtinTemplate("multi_symbol_flipper.dsl"));
  return t.render({{"symbols", symbols}, {"base_timeframe", 35}, {"base_algo", "temathma-5x-12x-vwap"},
                   {"default_qty", 1}});
}

void BM_ParseMultiSymbolFlipper(benchmark::State& state) {
  const std::string text = program();
  orvalis::IfThenDSLLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.parseProgram(text));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMultiSymbolFlipper);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--dump") == 0) {
    std::fputs(program().c_str(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
