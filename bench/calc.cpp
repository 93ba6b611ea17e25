// One million evaluations of the calculator's worked examples; bench/calc.sh
// compares the rate with a small decimal-module evaluator in Python.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvalis/calc.h"
#include "velk/decimal.h"

namespace {

struct NoSession : orvalis::CalcSession {
  std::optional<orvalis::CalcQuote> quote(const std::string&) const override { return std::nullopt; }
  size_t rowCount() const override { return 0; }
  orvalis::CalcQuote row(size_t) const override { return {}; }
  double accountValue(const std::string&) const override { return 0.0; }
  int64_t dim() const override { return 0; }
  int64_t diy() const override { return 0; }
};

// The same list bench/calc.sh evaluates.
const std::vector<std::string> kExpressions{
    "(+ 1 2 3)",       "(- 10 3 2)",         "(* 2 3 4)",           "(/ 100 3)",        "(/ 1 3 3)",
    "(gains 3 6)",     "(grow 20000 6 20)",  "(ac 10 3.33 4 2.22)", "(o 3 4.2 50)",     "(og 2 1.25 1.5)",
    "(r 2.675 2)",     "(abs -3.5)",         "(+(* 2 3)4)",         "(- -5 3)",         "(r 1234.5 -2)",
    "(grow 20000 6)",
};

void BM_CalcWorkedExamples(benchmark::State& state) {
  velk::setServiceDecimalContext();
  NoSession session;
  orvalis::Calculator calc(session);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(calc.calc(kExpressions[i]));
    if (++i == kExpressions.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcWorkedExamples)->Iterations(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
