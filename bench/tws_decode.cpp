// Decoding a recorded stream of 1,000,000 market-data frames (tick price,
// size, string and generic, with order status among them) into ticker
// updates, read in 64 KiB chunks as from the socket. The stream is written to
// $TWS_DECODE_STREAM (default ./tws_decode_stream.bin) so that another
// decoder can be measured on the same bytes; its layout is described in
// src/tws/README.md.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tws/decoder.h"
#include "tws/wire.h"

namespace {

constexpr int kFrames = 1'000'000;
constexpr int kTickers = 100;
constexpr int kOrders = 10;
constexpr std::size_t kChunk = 64 * 1024;

std::string frame(std::initializer_list<std::string> fields) {
  tws::FieldWriter w;
  for (const auto& f : fields) w.add(f);
  return w.frame();
}

std::string buildStream() {
  std::mt19937 rng(178);
  std::string out;
  out.reserve(kFrames * 32);
  double px[kTickers];
  for (int i = 0; i < kTickers; ++i) px[i] = 50 + i;
  auto price = [&](int t) {
    px[t] += (static_cast<int>(rng() % 21) - 10) * 0.01;
    if (px[t] < 1) px[t] = 1;
    return tws::formatDouble(std::round(px[t] * 100) / 100);
  };
  int filled[kOrders] = {};
  for (int n = 0; n < kFrames; ++n) {
    int t = static_cast<int>(rng() % kTickers);
    std::string reqId = std::to_string(t + 1);
    std::string size = std::to_string(1 + rng() % 500);
    switch (n % 10) {
      case 0: case 1: out += frame({"1", "6", reqId, "1", price(t), size, "0"}); break;
      case 2: out += frame({"1", "6", reqId, "2", price(t), size, "0"}); break;
      case 3: out += frame({"1", "6", reqId, "4", price(t), size, "0"}); break;
      case 4: out += frame({"2", "6", reqId, "0", size}); break;
      case 5: out += frame({"2", "6", reqId, "3", size}); break;
      case 6: out += frame({"2", "6", reqId, "8", std::to_string(100000 + n)}); break;
      case 7:
        out += frame({"46", "6", reqId, "48", price(t) + ";" + size + ";1734622200000;" +
                                                  std::to_string(100000 + n) + ";" + price(t) + ";true"});
        break;
      case 8: out += frame({"45", "6", reqId, "49", "0"}); break;
      case 9: {
        int o = static_cast<int>(rng() % kOrders);
        filled[o] = (filled[o] + 1) % 100;
        out += frame({"3", std::to_string(o + 1), "Submitted", std::to_string(filled[o]),
                      std::to_string(100 - filled[o]), price(t), std::to_string(9000 + o), "0", price(t),
                      "1", "", "0"});
        break;
      }
    }
  }
  return out;
}

const std::string& stream() {
  static const std::string s = [] {
    std::string bytes = buildStream();
    const char* path = std::getenv("TWS_DECODE_STREAM");
    std::ofstream f(path ? path : "tws_decode_stream.bin", std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }();
  return s;
}

void setUp(tws::Wrapper& w) {
  w.clientId = 1;
  for (int i = 0; i < kTickers; ++i) {
    tws::Contract c = tws::Stock("S" + std::to_string(i), "SMART", "USD");
    c.conId = 1000 + i;
    w.startTicker(i + 1, c);
  }
  for (int o = 0; o < kOrders; ++o) {
    auto trade = std::make_shared<tws::Trade>();
    trade->order.orderId = o + 1;
    trade->order.clientId = 1;
    trade->orderStatus.status = "Submitted";
    w.trades[w.orderKey(1, o + 1, 0)] = trade;
  }
}

void BM_DecodeStream(benchmark::State& state) {
  const std::string& bytes = stream();
  std::size_t updates = 0;
  for (auto _ : state) {
    tws::Wrapper w;
    setUp(w);
    w.pendingTickersEvent += [&](const std::vector<tws::Ticker*>& ts) { updates += ts.size(); };
    tws::Decoder d(w, 178);
    tws::FrameBuffer frames;
    std::size_t decoded = 0;
    for (std::size_t off = 0; off < bytes.size(); off += kChunk) {
      frames.append(std::string_view(bytes).substr(off, kChunk));
      w.startBatch();
      while (auto p = frames.next()) {
        d.interpret(*p);
        ++decoded;
      }
      w.endBatch();
    }
    if (decoded != kFrames) state.SkipWithError("frame count mismatch");
    benchmark::DoNotOptimize(updates);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_DecodeStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
