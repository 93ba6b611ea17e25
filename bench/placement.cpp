// Placing a bracket order (entry, take-profit, stop-loss) through the
// session's placeOrderForContract against the in-process fake gateway, with
// no log sink at info level (every rendering skipped), then with a file sink;
// and the readable rendering of one placed trade.
// Target: at least 20,000 bracket placements per second on one core (median).
// The gateway and the client keep every order placed, so the runs are short.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/orders/placement.h"
#include "app/session/cli.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"
#include "velk/record.h"

namespace fs = std::filesystem;

namespace {

struct Rig {
  fs::path dir;
  std::unique_ptr<fakegw::Gateway> gw;
  std::unique_ptr<app::DEREVerizadUvo> session;
  tws::Contract aapl;
};

bool pumpUntil(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    velk::runUntilComplete(velk::sleep(0.002));
  }
  return true;
}

Rig& rig() {
  static Rig* r = [] {
    auto* r = new Rig;  // lives as long as the process
    r->dir = fs::temp_directory_path() / ("korvane-bench-placement-" + std::to_string(::getpid()));
    fs::remove_all(r->dir);
    fs::create_directories(r->dir);
    ::setenv("KORVANE_DATA_DIR", r->dir.c_str(), 1);
    r->gw = std::make_unique<fakegw::Gateway>(
        velk::ioContext(),
        fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/preview.json"));
    r->gw->start(0);
    r->gw->holdFills(true);
    app::SessionArgs a;
    a.accountId = "DU1234567";
    a.clientId = 9;
    r->session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
    velk::log::removeAll();  // no sink: nothing is rendered or written
    auto& s = *r->session;
    velk::runUntilComplete(velk::withTimeout(
        s.ib->connectAsync("127.0.0.1", r->gw->port(), 9, false, "DU1234567", tws::StartupFetchNONE), 10));
    r->aapl = velk::runUntilComplete(s.qualify({tws::Stock("AAPL", "SMART", "USD")})).front();
    const app::LookupKey key = s.addQuoteFromContract(r->aapl);
    if (!pumpUntil([&] { return s.hostTicker(key) && s.hostTicker(key)->quote().ask; }, 10))
      std::fprintf(stderr, "placement: the gateway's quote did not arrive\n");
    // The instrument's price rules, learnt once as the service does.
    velk::runUntilComplete(app::complyUp(*s.idb, r->aapl, velk::DecimalArg(1.0)));
    return r;
  }();
  return *r;
}

app::Placement placeBracket(Rig& r) {
  app::Bracket b({.profitLimit = app::OrderPrice(160.0), .lossLimit = app::OrderPrice(140.0), .orderProfit = "LMT",
                  .orderLoss = "STP"});
  return velk::runUntilComplete(r.session->placeOrderForContract(
      "AAPL", true, r.aapl, app::PriceOrQuantity(app::OrderSize(int64_t{100}), {.is_quantity = true}),
      velk::Decimal(150), "LMT", false, b));
}

// Lets the gateway read what was sent and answer, so buffers stay small.
void drain() { velk::runUntilComplete(velk::sleep(0)); }

void BM_PlaceBracket(benchmark::State& state) {
  Rig& r = rig();
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(placeBracket(r));
    if (++n % 64 == 0) drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBracket)->Iterations(1'000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlaceBracketFileSink(benchmark::State& state) {
  Rig& r = rig();
  const auto sink = velk::log::addFile((r.dir / "placement.log").string(), {.threshold = velk::log::INFO});
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(placeBracket(r));
    if (++n % 64 == 0) drain();
  }
  velk::log::remove(sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBracketFileSink)->Iterations(500)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_PformatTrade(benchmark::State& state) {
  Rig& r = rig();
  const auto placed = std::get<app::FullOrderPlacementRecord>(placeBracket(r));
  const velk::Value trade = velk::record(placed.limit.trade);
  for (auto _ : state) benchmark::DoNotOptimize(velk::pformat(trade));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PformatTrade)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
