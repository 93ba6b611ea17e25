// Reading trigger texts: the rate over the accepted texts of the language's
// case table. With --print-texts it writes those texts, one JSON string a
// line, for ifthen_parse.sh to time python3-lark on the same texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/orvalis/ifthen_cases.h"
#include "orvalis/ifthen_lang.h"

namespace {

std::vector<std::string> acceptedTexts() {
  std::vector<std::string> out;
  for (const auto& c : orvalis::testing::kCases)
    if (std::strncmp(c.want, "ERR", 3) != 0) out.emplace_back(c.text);
  return out;
}

void BM_IfThenParse(benchmark::State& state) {
  orvalis::IfThen lang;
  const auto texts = acceptedTexts();
  size_t i = 0;
  for (auto _ : state) {
    auto intent = lang.parse(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(intent);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IfThenParse)->Iterations(200000);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--print-texts") == 0) {
    for (const auto& t : acceptedTexts()) {
      std::string j = "\"";
      for (char c : t) {
        if (c == '"' || c == '\\') j += '\\';
        if (c == '\n') {
          j += "\\n";
          continue;
        }
        j += c;
      }
      std::printf("%s\"\n", j.c_str());
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
