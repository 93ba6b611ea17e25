// The client snapshot of 2,000 live quotes (200 of them spreads) written to
// and read back from the real multipurpose cache: the serialisation that
// holds the event loop while qsnapshot and qloadsnapshot run. Subscribing the
// restored contracts is the broker client's work and not timed here.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/session/cli.h"
#include "app/session/quote_snapshot.h"
#include "velk/log.h"

namespace {

tws::Contract liveContract(int i) {
  if (i % 10 == 9) {
    tws::Contract bag = tws::Bag();
    bag.symbol = "AAPL";
    bag.exchange = "SMART";
    bag.currency = "USD";
    for (int leg = 0; leg < 2; ++leg) {
      tws::ComboLeg l;
      l.conId = 500000 + i * 2 + leg;
      l.ratio = 1;
      l.action = leg ? "SELL" : "BUY";
      l.exchange = "SMART";
      bag.comboLegs.push_back(l);
    }
    return bag;
  }
  tws::Contract c = tws::Option("AAPL", "20260116", 100 + i, i % 2 ? "C" : "P", "SMART", "100", "USD");
  c.conId = 100000 + i;
  c.localSymbol = "AAPL  260116" + std::string(i % 2 ? "C" : "P") + std::to_string(10000000 + i * 1000);
  c.tradingClass = "AAPL";
  return c;
}

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("bench-snapshot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
    velk::log::removeAll();
    app::SessionArgs a;
    a.accountId = "DU1234567";
    session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
    for (int i = 0; i < 2000; ++i) {
      auto ticker = std::make_shared<tws::Ticker>();
      ticker->contract = liveContract(i);
      const app::LookupKey* key = app::lookupKey(*ticker->contract);
      session->quoteState[*key] = std::make_shared<app::ITicker>(ticker, *session);
    }
  }
  ~Fixture() {
    session.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<app::DEREVerizadUvo> session;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SnapshotSave2000(benchmark::State& state) {
  auto& s = *fixture().session;
  for (auto _ : state) app::saveClientSnapshot(s);
  state.counters["contracts"] = static_cast<double>(s.quoteState.size());
}
BENCHMARK(BM_SnapshotSave2000)->Unit(benchmark::kMillisecond);

void BM_SnapshotRead2000(benchmark::State& state) {
  auto& s = *fixture().session;
  app::saveClientSnapshot(s);
  size_t read = 0;
  for (auto _ : state) {
    const auto stored = s.cache->get(app::clientSnapshotKey(s.clientId));
    read = app::readSnapshotRecord(*stored).entries.size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["contracts"] = static_cast<double>(read);
}
BENCHMARK(BM_SnapshotRead2000)->Unit(benchmark::kMillisecond);

// The two halves of each way, apart: building the record from the live list,
// and reading an already decoded record.
void BM_SnapshotRecordBuild2000(benchmark::State& state) {
  auto& s = *fixture().session;
  for (auto _ : state) benchmark::DoNotOptimize(app::clientSnapshotRecord(s));
}
BENCHMARK(BM_SnapshotRecordBuild2000)->Unit(benchmark::kMillisecond);

void BM_SnapshotRecordRead2000(benchmark::State& state) {
  const velk::Value record = app::clientSnapshotRecord(*fixture().session);
  for (auto _ : state) benchmark::DoNotOptimize(app::readSnapshotRecord(record).entries.size());
}
BENCHMARK(BM_SnapshotRecordRead2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
