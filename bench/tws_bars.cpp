// Decoding 100,000 historical bars: 100 answers of 1,000 five-minute bars
// each (dates with their zone, as the broker writes intraday bars), read in
// 64 KiB chunks as from the socket into the waiting requests. The bytes are
// written to $TWS_BARS_STREAM when it is set, so that another decoder can be
// measured on them: the frames exactly as a server at version
// 178 sends them (4-byte big-endian length, NUL-terminated fields), request
// ids 1..100, message 17 with start, end, count and per bar date, open, high,
// low, close, volume, average and bar count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tws/decoder.h"
#include "tws/wire.h"

namespace {

constexpr int kAnswers = 100;
constexpr int kBarsEach = 1000;
constexpr int kBars = kAnswers * kBarsEach;
constexpr std::size_t kChunk = 64 * 1024;

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string buildStream() {
  std::mt19937 rng(17);
  std::string out;
  for (int a = 0; a < kAnswers; ++a) {
    tws::FieldWriter w;
    w.add(17).add(a + 1).add("20231201 09:30:00 US/Eastern").add("20240102 16:00:00 US/Eastern").add(kBarsEach);
    double px = 150 + a;
    for (int b = 0; b < kBarsEach; ++b) {
      // 78 five-minute bars a day from 09:30, on consecutive days of December.
      int day = 1 + b / 78 % 28, slot = b % 78;
      int minutes = 9 * 60 + 30 + slot * 5;
      std::string date = "202312" + two(day) + " " + two(minutes / 60) + ":" + two(minutes % 60) + ":00 US/Eastern";
      double open = px;
      double close = std::round((px + (static_cast<int>(rng() % 21) - 10) * 0.01) * 100) / 100;
      double high = std::max(open, close) + 0.01 * (rng() % 5);
      double low = std::min(open, close) - 0.01 * (rng() % 5);
      px = close;
      w.add(date).add(open).add(high).add(low).add(close);
      w.add(static_cast<int>(100 * (1 + rng() % 500)));
      w.add(std::round((high + low + close) / 3 * 10000) / 10000);
      w.add(static_cast<int>(1 + rng() % 300));
    }
    out += w.frame();
  }
  return out;
}

const std::string& stream() {
  static const std::string s = [] {
    std::string bytes = buildStream();
    if (const char* path = std::getenv("TWS_BARS_STREAM")) {
      std::ofstream f(path, std::ios::binary);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return bytes;
  }();
  return s;
}

void BM_DecodeBars(benchmark::State& state) {
  const std::string& bytes = stream();
  for (auto _ : state) {
    tws::Wrapper w;
    std::vector<std::shared_ptr<tws::Request>> reqs;
    for (int a = 0; a < kAnswers; ++a) reqs.push_back(w.startReq(a + 1));
    tws::Decoder d(w, 178);
    tws::FrameBuffer frames;
    for (std::size_t off = 0; off < bytes.size(); off += kChunk) {
      frames.append(std::string_view(bytes).substr(off, kChunk));
      w.startBatch();
      while (auto p = frames.next()) d.interpret(*p);
      w.endBatch();
    }
    std::size_t got = 0;
    for (auto& r : reqs) got += r->done ? r->bars.size() : 0;
    if (got != kBars) state.SkipWithError("bar count mismatch");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

BENCHMARK(BM_DecodeBars)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
