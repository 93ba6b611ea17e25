// The option-exposure indicators' arithmetic over one expiration held in
// memory: a 500-strike chain's open interest with 1,000 live option quotes
// carrying model greeks (dex, gex), its loss curve (maxpain), and the chain
// answer's 1,000 entries turned into gamma exposures (dge). bench/exposure.sh
// runs the same work on python3 dicts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "app/services/tradier.h"
#include "cmds/indicators/dge.h"
#include "cmds/indicators/exposure.h"
#include "cmds/indicators/maxpain.h"
#include "tws/contract.h"
#include "velk/log.h"

namespace {

constexpr int kStrikes = 500;
constexpr double kSpot = 375.0;

// Strikes 250.0, 250.5, ... 499.5; the same rules as bench/exposure.sh.
double strikeAt(int i) { return 250.0 + 0.5 * i; }
int64_t openInterestAt(int i, bool call) { return call ? (i * 37) % 5000 + 1 : (i * 53) % 4000 + 1; }
double deltaAt(int i, bool call) { return call ? 1.0 - i / 500.0 : -i / 500.0; }
double gammaAt(int i) { return 0.001 + (i % 50) * 0.0002; }

struct QuietHost : app::QuoteHost {
  std::string nameForContract(const tws::Contract& c) override { return c.symbol; }
  void announce(const std::string&, app::Announcement) override {}
};

struct Chain {
  QuietHost host;
  app::OpenInterest oi;
  app::QuoteState quotes;
  velk::Value body;

  Chain() {
    velk::List entries;
    for (int i = 0; i < kStrikes; ++i) {
      for (bool call : {true, false}) {
        const double k = strikeAt(i);
        oi[{k, call ? "call" : "put"}] = openInterestAt(i, call);
        auto t = std::make_shared<tws::Ticker>();
        tws::Contract c;
        c.secType = "OPT";
        c.symbol = "SPY";
        t->contract = c;
        tws::OptionComputation g;
        g.delta = deltaAt(i, call);
        g.gamma = gammaAt(i);
        t->modelGreeks = g;
        const std::string key = cmds::optionQuoteKey("SPY", "260417", call ? 'C' : 'P', k);
        quotes.insert_or_assign(app::LookupKey(key), std::make_shared<app::ITicker>(t, host));

        velk::Map e;
        e.set(velk::Value("symbol"), velk::Value(key));
        e.set(velk::Value("strike"), velk::Value(k));
        e.set(velk::Value("option_type"), velk::Value(call ? "call" : "put"));
        e.set(velk::Value("open_interest"), velk::Value(openInterestAt(i, call)));
        e.set(velk::Value("volume"), velk::Value(static_cast<int64_t>(i * 3)));
        e.set(velk::Value("bid"), velk::Value(1.25));
        e.set(velk::Value("ask"), velk::Value(1.35));
        e.set(velk::Value("expiration_date"), velk::Value("2026-04-17"));
        entries.push_back(velk::Value(std::move(e)));
      }
    }
    velk::Map option;
    option.set(velk::Value("option"), velk::Value(std::move(entries)));
    velk::Map top;
    top.set(velk::Value("options"), velk::Value(std::move(option)));
    body = velk::Value(std::move(top));
  }

  // The greek of a live option quote, as the commands read it.
  cmds::GreekLookup lookup(cmds::Greek greek) const {
    return [this, greek](std::string_view key) { return cmds::liveGreek(quotes, key, greek); };
  }
};

const Chain& chain() {
  static const Chain* c = [] {
    velk::log::removeAll();  // no sink: the log lines are formatted for nothing
    return new Chain();
  }();
  return *c;
}

void exposureRun(benchmark::State& state, cmds::Greek greek) {
  const Chain& c = chain();
  const cmds::GreekLookup lookup = c.lookup(greek);
  for (auto _ : state) {
    cmds::ExposureTotals t = cmds::exposure(greek, c.oi, "SPY", "260417", kSpot, false, lookup);
    if (!t.missing.empty() || t.rows.size() != kStrikes) state.SkipWithError("greeks missing");
    benchmark::DoNotOptimize(t);
  }
}

void BM_Dex(benchmark::State& state) { exposureRun(state, cmds::Greek::Delta); }
BENCHMARK(BM_Dex)->Unit(benchmark::kMicrosecond);

void BM_Gex(benchmark::State& state) { exposureRun(state, cmds::Greek::Gamma); }
BENCHMARK(BM_Gex)->Unit(benchmark::kMicrosecond);

void BM_MaxPain(benchmark::State& state) {
  const Chain& c = chain();
  for (auto _ : state) benchmark::DoNotOptimize(cmds::maxPain(c.oi));
}
BENCHMARK(BM_MaxPain)->Unit(benchmark::kMicrosecond);

void BM_Dge(benchmark::State& state) {
  const Chain& c = chain();
  using namespace date;
  const sys_days today = sys_days(2026_y / January / 16);
  for (auto _ : state)
    benchmark::DoNotOptimize(cmds::dgeFromChain(c.body, "SPY", "260417", "2026-04-17", kSpot, 0.22, today));
}
BENCHMARK(BM_Dge)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
