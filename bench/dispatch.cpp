// Command dispatch: resolution, argument parsing and the run of one command,
// with no log sink attached (nothing is formatted). rid runs against a real
// session connected to the in-process fake gateway, as a request runs it.
#include <benchmark/benchmark.h>

#include <cctype>
#include <memory>
#include <string>

#include "cmds/dispatch.h"
#include "session_rig.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using Rig = benchrig::SessionRig;

Rig& rig() {
  static Rig* r = benchrig::makeSessionRig("dispatch", "test.json");
  return *r;
}

// A four-argument command: a symbol made upper case and three decimal
// numbers checked to be positive.
class IOpBenchOrder : public velk::Op {
 public:
  using velk::Op::Op;
  std::vector<velk::DArg> argmap() const override {
    auto upper = [](const velk::Value& v) {
      std::string s = v.asText();
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return velk::Value(std::move(s));
    };
    auto decimal = [](const velk::Value& v) { return velk::Value(velk::Decimal::fromString(v.asText())); };
    auto positive = [](const velk::Value& v) { return v.asDecimal() > velk::Decimal(0); };
    std::vector<velk::DArg> d;
    d.emplace_back("sym", velk::DArg::Opts{.convert = upper});
    d.emplace_back("qty", velk::DArg::Opts{.convert = decimal, .verify = positive});
    d.emplace_back("limit", velk::DArg::Opts{.convert = decimal, .verify = positive});
    d.emplace_back("stop", velk::DArg::Opts{.convert = decimal, .verify = positive, .default_ = velk::Value(0)});
    return d;
  }
  velk::Awaitable<velk::Value> run() override { co_return get("limit"); }
};

velk::Awaitable<void> runMany(benchmark::State* state, velk::CommandRunner* runner, velk::OpState* st,
                              const char* word, const char* args) {
  int64_t n = 0;
  for (auto _ : *state) {
    auto running = runner->runop(word, args, st);
    velk::RunResult r = co_await std::move(running);
    if (!r.ran()) state->SkipWithError("the command did not run");
    benchmark::DoNotOptimize(r);
    if (++n % 256 == 0) {  // lets the gateway read what was sent, outside the timing
      state->PauseTiming();
      co_await velk::sleep(0);
      state->ResumeTiming();
    }
  }
}

void BM_RunopRid(benchmark::State& state) {
  Rig& r = rig();
  velk::runUntilComplete(runMany(&state, r.session->dispatch.get(), r.state.get(), "rid", ""));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunopRid);

void BM_RunopFourDecimalArguments(benchmark::State& state) {
  velk::log::removeAll();
  auto type = std::make_shared<velk::OpType>();
  type->make = [](velk::OpState* s, std::optional<std::string> a) -> std::unique_ptr<velk::Op> {
    return std::make_unique<IOpBenchOrder>(s, std::move(a));
  };
  velk::CommandMap m;
  m.push_back({"Order Management", velk::OpGroup{{{"order", type}}}});
  velk::Dispatch d(m);
  velk::runUntilComplete(runMany(&state, &d, nullptr, "ord", "aapl 100 150.25 149.5"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunopFourDecimalArguments);

// What rid's two log lines cost with no sink attached, for comparison.
void BM_TwoLogLinesNoSink(benchmark::State& state) {
  velk::log::removeAll();
  int id = 42;
  for (auto _ : state) {
    velk::log::info("CLI Request ID: {}", id);
    velk::log::info("Server Next Request ID: {} (see server log)", velk::Value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoLogLinesNoSink);

// The result dictionary rid builds.
void BM_RidResultMap(benchmark::State& state) {
  for (auto _ : state) {
    velk::Value v(velk::Map{{velk::Value("request_id"), velk::Value(42)}, {velk::Value("next_request_id"), velk::Value()}});
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RidResultMap);

void BM_RidResultMapBySet(benchmark::State& state) {
  for (auto _ : state) {
    velk::Map m;
    m.set(velk::Value("request_id"), velk::Value(42));
    m.set(velk::Value("next_request_id"), velk::Value());
    velk::Value v(std::move(m));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RidResultMapBySet);

void BM_TextHash(benchmark::State& state) {
  velk::Value k("next_request_id");
  for (auto _ : state) benchmark::DoNotOptimize(k.hash());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextHash);

}  // namespace

BENCHMARK_MAIN();
