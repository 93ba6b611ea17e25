// Market depth: 1,000,000 updates (insert, update and delete at random
// positions) applied to a 55-level smart-depth book, once straight into the
// client's state and once as received frames through the decoder.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tws/decoder.h"
#include "tws/wire.h"

namespace {

constexpr int kUpdates = 1'000'000;
constexpr int kRows = 55;
constexpr int kReqId = 7;
constexpr int kBatch = 64;  // updates between pending-ticker batches
constexpr std::size_t kChunk = 64 * 1024;

struct Update {
  int position, operation, side;
  double price, size;
  const char* maker;
};

const char* const kMakers[] = {"NSDQ", "ARCA", "BATS", "IEX", "EDGX", "MEMX"};

// Every side is kept between 50 and 55 levels, so every position is valid.
const std::vector<Update>& updates() {
  static const std::vector<Update> all = [] {
    std::mt19937 rng(55);
    std::vector<Update> out;
    out.reserve(kUpdates);
    int sizes[2] = {kRows, kRows};
    while (out.size() < kUpdates) {
      int side = static_cast<int>(rng() % 2);
      int& n = sizes[side];
      unsigned pick = rng() % 3;
      int op = pick == 0 && n < kRows ? 0 : pick == 1 && n > 50 ? 2 : 1;
      int pos = static_cast<int>(rng() % static_cast<unsigned>(op == 0 ? n + 1 : n));
      double price = 100.0 + (side ? -0.01 : 0.01) * pos;
      out.push_back({pos, op, side, price, 100.0 * (1 + rng() % 20), kMakers[rng() % 6]});
      n += op == 0 ? 1 : op == 2 ? -1 : 0;
    }
    return out;
  }();
  return all;
}

std::shared_ptr<tws::Ticker> fullBook(tws::Wrapper& w) {
  tws::Contract c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  auto t = w.startDepth(kReqId, c);
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < kRows; ++i) w.updateMktDepthL2(kReqId, i, "NSDQ", 0, side, 100.0, 100.0, true);
  return t;
}

void BM_ApplyDepthUpdates(benchmark::State& state) {
  const auto& all = updates();
  for (auto _ : state) {
    tws::Wrapper w;
    auto t = fullBook(w);
    w.startBatch();
    int inBatch = 0;
    for (const auto& u : all) {
      w.updateMktDepthL2(kReqId, u.position, u.maker, u.operation, u.side, u.price, u.size, true);
      if (++inBatch == kBatch) {
        w.endBatch();
        w.startBatch();
        inBatch = 0;
      }
    }
    w.endBatch();
    if (t->domBids.size() < 50 || t->domAsks.size() < 50) state.SkipWithError("book lost levels");
    benchmark::DoNotOptimize(t->domBids.data());
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}

const std::string& frames() {
  static const std::string bytes = [] {
    std::string out;
    for (const auto& u : updates()) {
      tws::FieldWriter f;
      f.add(13).add(1).add(kReqId).add(u.position).add(u.maker).add(u.operation).add(u.side);
      f.add(u.price).add(u.size).add(true);
      out += f.frame();
    }
    return out;
  }();
  return bytes;
}

void BM_DecodeDepthFrames(benchmark::State& state) {
  const std::string& bytes = frames();
  for (auto _ : state) {
    tws::Wrapper w;
    auto t = fullBook(w);
    tws::Decoder d(w, 178);
    tws::FrameBuffer buf;
    std::size_t decoded = 0;
    for (std::size_t off = 0; off < bytes.size(); off += kChunk) {
      buf.append(std::string_view(bytes).substr(off, kChunk));
      w.startBatch();
      while (auto p = buf.next()) {
        d.interpret(*p);
        ++decoded;
      }
      w.endBatch();
    }
    if (decoded != kUpdates) state.SkipWithError("frame count mismatch");
    benchmark::DoNotOptimize(t->domAsks.data());
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}

BENCHMARK(BM_ApplyDepthUpdates)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeDepthFrames)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
