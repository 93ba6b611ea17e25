// Time-weighted exponential moving averages over fixed spans for a series
// that arrives at uneven intervals, with distances from the longest span
// (the session VWAP), neighbour changes, span-weighted scores and trend scores.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velk/frame.h"

namespace app {

inline constexpr int64_t RTH_EMA_VWAP = 23400;  // one regular session, in seconds

// Decay weights 1 - exp(-t / span) for one elapsed time, computed once and
// shared by every average of a quote that sees the same elapsed time.
struct DecayWeights {
  double elapsed = -1;
  std::vector<double> alpha;  // by span position
};

class TWEMA {
 public:
  explicit TWEMA(std::vector<int64_t> durations = {0, 15, 30, 60, 120, 180, 300, 900, 1800, 3900, RTH_EMA_VWAP});

  // Feeds one value; an absent value changes nothing.
  void update(std::optional<double> new_value, double timestamp, DecayWeights* shared = nullptr);

  double operator[](int64_t span) const;  // 0 when the span has no average
  std::optional<double> get(int64_t span, std::optional<double> def = std::nullopt) const;
  std::vector<std::pair<int64_t, double>> rms() const;  // longest span first
  velk::Frame logScoreFrame(int digits = 2) const;

  const std::vector<int64_t>& durations() const { return durations_; }
  // Per-span values by span; absent where a span has no entry.
  std::optional<double> emas(int64_t span) const { return at(emas_, span); }
  std::optional<double> diffVWAP(int64_t span) const { return at(diffVWAP_, span); }
  std::optional<double> diffVWAPLog(int64_t span) const { return at(diffVWAPLog_, span); }
  std::optional<double> diffPrevLog(int64_t span) const { return at(diffPrevLog_, span); }
  std::optional<double> diffVWAPLogScoreEMA(int64_t span) const { return at(diffVWAPLogScoreEMA_, span); }
  std::optional<double> diffPrevLogScoreEMA(int64_t span) const { return at(diffPrevLogScoreEMA_, span); }

  double diffVWAPLogScore = 0.0;
  double diffPrevLogScore = 0.0;
  double last_update = 0;

 private:
  // A per-span slot: the value and whether the span has an entry.
  struct Slots {
    std::vector<double> v;
    std::vector<char> has;  // bytes, not bits: read on every update
    void resize(size_t n) {
      v.assign(n, 0.0);
      has.assign(n, 0);
    }
    void set(size_t i, double x) {
      v[i] = x;
      has[i] = 1;
    }
  };
  std::optional<double> at(const Slots& s, int64_t span) const;
  void updateDiffEMAs(const std::vector<double>& alpha);

  std::vector<int64_t> durations_;
  std::vector<double> divisors_;  // the spans as doubles, for the scores
  Slots emas_, diffVWAP_, diffVWAPLog_, diffPrevLog_, diffVWAPLogScoreEMA_, diffPrevLogScoreEMA_;
  DecayWeights own_;
  bool filled_ = false;  // emas_, diffVWAP_ and diffVWAPLog_ have an entry at every span
};

// x / (root mean square of x + epsilon), element by element.
std::vector<double> rmsnorm(const std::vector<double>& x, double epsilon = 0.000001);

}  // namespace app
