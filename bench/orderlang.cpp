// Reading purchase-intent texts: the rate over a mix of everyday requests.
#include <benchmark/benchmark.h>

#include "orvalis/orderlang.h"

namespace {

const char* kTexts[] = {
    "XYZ 100 LMT @ 10.50",
    "XYZ -100 AF @ live",
    "xyz $5,000 MIDPRICE on arca @ 42 +10% -5% preview",
    "XYZ all LMT @ credit -1.25",
    "XYZ 10 LMT @ 1.00 \xC2\xB1 0.25 LMT STP_LMT",
    "XYZ 10 LMT @ 1.00 +0.5 -0.25 stp_lmt",
    "XYZ 100 LMT @ 10 scale steps 5 grow 20 pts 0.10",
    "XYZ 100 LMT @ 10 scale steps 4 -2%",
    "XYZ 100 LMT c ticklow=0.5 TickHigh=0.75 fast=Yes",
    "XYZ 100 LMT @ (+ live 0.05)",
    "'buy 1 XYZ240119C00150000 sell 1 XYZ240119C00160000' 1 LMT @ 0.50",
    "AAPL 100 MID @ 180 +5 p",
};

void BM_OrderLangParse(benchmark::State& state) {
  velk::decimalContext().prec = 10;
  orvalis::OrderLang lang;
  size_t i = 0;
  for (auto _ : state) {
    auto intent = lang.parse(kTexts[i++ % std::size(kTexts)]);
    benchmark::DoNotOptimize(intent);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderLangParse)->Iterations(100000);

void BM_OLangParse(benchmark::State& state) {
  orvalis::OLang ol;
  const char* texts[] = {"AAPL", "buy 1 X240119C00100000 sell 2 X240119C00110000 buy 1 X240119C00120000",
                         "/MES210604C04200000", "buy to open 3 X sell to close 1 Y"};
  size_t i = 0;
  for (auto _ : state) {
    auto r = ol.parse(texts[i++ % std::size(texts)]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OLangParse);

}  // namespace

BENCHMARK_MAIN();
