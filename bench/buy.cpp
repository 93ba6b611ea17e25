// One typed-limit buy with both exits, "buy MSFT 100 LMT @ 10.00 ± 0.50",
// through the dispatcher's runop as a request runs it, against the
// in-process fake gateway with the client's pacing lifted: first with no log
// sink at info level (every rendering skipped), then with a file sink.
// Target: at least 5,000 runs per second on one core (median).
// The gateway and the client keep every order placed, so the runs are short.
// Every run must have placed its three orders (entry, profit, loss) and the
// gateway must hold three more orders per run, or the benchmark stops with an
// error: timing a refusal would measure nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "session_rig.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

constexpr const char* kLine = "MSFT 100 LMT @ 10.00 \xC2\xB1 0.50";

using Rig = benchrig::SessionRig;

Rig& rig() {
  static Rig* r = benchrig::makeSessionRig("buy", "buy.json");
  return *r;
}

// The order id under `key` of a result map (or of the map under `leg`), 0 when missing.
int64_t orderField(const velk::Value& result, const char* leg, const char* key) {
  if (result.kind() != velk::Value::Kind::Map) return 0;
  const velk::Map* m = &result.asMap();
  if (leg) {
    const velk::Value* l = m->findText(leg);
    if (!l || l->kind() != velk::Value::Kind::Map) return 0;
    m = &l->asMap();
  }
  const velk::Value* order = m->findText("order");
  if (!order || order->kind() != velk::Value::Kind::Map) return 0;
  const velk::Value* v = order->asMap().findText(key);
  return v && v->kind() == velk::Value::Kind::Int ? v->asInt() : 0;
}

// One buy; true when it ran and answered with an entry and both exits
// attached to it (the answer of a refused buy has none of them).
bool runBuy(Rig& r) {
  velk::RunResult got = velk::runUntilComplete(r.session->dispatch->runop("buy", std::string(kLine), r.state.get()));
  if (got.status != velk::RunResult::Status::Ran) return false;
  const int64_t entry = orderField(got.value, nullptr, "orderId");
  return entry > 0 && orderField(got.value, "profit", "parentId") == entry &&
         orderField(got.value, "loss", "parentId") == entry &&
         orderField(got.value, "profit", "orderId") > entry && orderField(got.value, "loss", "orderId") > entry;
}

// Lets the gateway read what was sent and answer, so buffers stay small.
void drain() { velk::runUntilComplete(velk::sleep(0)); }

void loop(benchmark::State& state, Rig& r) {
  if (!runBuy(r)) {  // the first run learns the contract and its price rules
    state.SkipWithError("buy did not place its three orders");
    return;
  }
  drain();
  const std::size_t held = r.gw->orders().size();
  int64_t n = 0, placed = 0;
  for (auto _ : state) {
    placed += runBuy(r);
    if (++n % 32 == 0) drain();
  }
  // Outside the timing: the last orders reach the gateway.
  for (int i = 0; i < 10 && r.gw->orders().size() < held + 3 * static_cast<std::size_t>(n); ++i) drain();
  if (placed != n) {
    state.SkipWithError(("only " + std::to_string(placed) + " of " + std::to_string(n) + " buys placed their orders").c_str());
    return;
  }
  if (r.gw->orders().size() != held + 3 * static_cast<std::size_t>(n)) {
    state.SkipWithError(("the gateway holds " + std::to_string(r.gw->orders().size() - held) + " new orders after " +
                         std::to_string(n) + " buys")
                            .c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BuyNoSink(benchmark::State& state) { loop(state, rig()); }
BENCHMARK(BM_BuyNoSink)->Iterations(1'000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BuyFileSink(benchmark::State& state) {
  Rig& r = rig();
  const auto sink = velk::log::addFile((r.dir / "buy.log").string(), {.threshold = velk::log::INFO});
  loop(state, r);
  velk::log::remove(sink);
}
BENCHMARK(BM_BuyFileSink)->Iterations(500)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
