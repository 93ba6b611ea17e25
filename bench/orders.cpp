// Broker orders drawn from order descriptions: an IOrder made with a
// three-key configuration, then order() of each of the 25 order-type names.
// Target: at least 1,000,000 broker orders per second on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/orders/iorder.h"
#include "velk/decimal.h"

namespace {

const velk::Map& threeKeys() {
  static const velk::Map m{{"tif", "DAY"},
                           {"outsiderth", false},
                           {"trailingPercent", velk::Value(velk::Decimal::fromString("1.5"))}};
  return m;
}

app::IOrder description(const std::string& name) {
  // A trailing stop takes its trail as a percentage here, so no aux price.
  static const velk::Decimal limit = velk::Decimal::fromString("150.25");
  static const velk::Decimal aux = velk::Decimal::fromString("149.75");
  const bool trail = name == "TRAIL LIMIT";
  return app::IOrder({.action = "BUY",
                      .qty = 100.0,
                      .lmt = limit,
                      .aux = trail ? app::OrderPrice(0.0) : app::OrderPrice(aux),
                      .config = threeKeys()});
}

// A fresh description and its broker order per name, as placement does.
void BM_DescribeAndBuildEach(benchmark::State& state) {
  const auto& names = app::orderTypeNames();
  for (auto _ : state) {
    for (const auto& n : names) {
      const app::IOrder d = description(n);
      benchmark::DoNotOptimize(d.order(n));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_DescribeAndBuildEach);

// order() alone on descriptions made beforehand.
void BM_BuildEach(benchmark::State& state) {
  const auto& names = app::orderTypeNames();
  std::vector<app::IOrder> ds;
  for (const auto& n : names) ds.push_back(description(n));
  for (auto _ : state) {
    for (std::size_t i = 0; i < names.size(); ++i) benchmark::DoNotOptimize(ds[i].order(names[i]));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_BuildEach);

// The floor: making and dropping an empty broker order record.
void BM_EmptyBrokerOrder(benchmark::State& state) {
  for (auto _ : state) {
    tws::Order o;
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyBrokerOrder);

}  // namespace

BENCHMARK_MAIN();
