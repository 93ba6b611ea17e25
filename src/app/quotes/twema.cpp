#include "app/quotes/twema.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velk/pytext.h"

namespace app {
namespace {

// Two doubles worked on together.
typedef double Pair __attribute__((vector_size(16)));
Pair load(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// Spans up to this many work in a buffer on the stack.
constexpr size_t kScratchSpans = 32;

}  // namespace

TWEMA::TWEMA(std::vector<int64_t> durations) : durations_(std::move(durations)) {
  std::sort(durations_.begin(), durations_.end());
  // A span of 0 has no term in the scores; its divisor is never used.
  for (int64_t d : durations_) divisors_.push_back(d > 0 ? static_cast<double>(d) : 1.0);
  for (Slots* s : {&emas_, &diffVWAP_, &diffVWAPLog_, &diffPrevLog_, &diffVWAPLogScoreEMA_, &diffPrevLogScoreEMA_})
    s->resize(durations_.size());
}

std::optional<double> TWEMA::at(const Slots& s, int64_t span) const {
  auto it = std::lower_bound(durations_.begin(), durations_.end(), span);
  if (it == durations_.end() || *it != span) return std::nullopt;
  size_t i = static_cast<size_t>(it - durations_.begin());
  if (!s.has[i]) return std::nullopt;
  return s.v[i];
}

double TWEMA::operator[](int64_t span) const { return at(emas_, span).value_or(0); }

std::optional<double> TWEMA::get(int64_t span, std::optional<double> def) const {
  auto v = at(emas_, span);
  return v ? v : def;
}

void TWEMA::update(std::optional<double> new_value, double timestamp, DecayWeights* shared) {
  if (!new_value) return;
  const size_t n = durations_.size();
  if (n == 0) return;
  double value = *new_value;
  if (last_update == 0) {
    last_update = timestamp;
    for (size_t i = 0; i < n; ++i) emas_.set(i, value);
    return;
  }
  double time_diff = timestamp - last_update;
  last_update = timestamp;

  DecayWeights& w = shared ? *shared : own_;
  if (w.elapsed != time_diff || w.alpha.size() != n) {
    w.elapsed = time_diff;
    w.alpha.resize(n);
    for (size_t i = 0; i < n; ++i)
      w.alpha[i] = durations_[i] > 0 ? 1 - std::exp(-time_diff / static_cast<double>(durations_[i])) : 1.0;
  }

  // The values are worked on through plain pointers and the entry marks set
  // once after: a byte store between them would make every value be read
  // again from memory.
  const double* alpha = w.alpha.data();
  const int64_t* span = durations_.data();
  double* ema = emas_.v.data();
  ema[0] = value;
  for (size_t i = 1; i < n; ++i) ema[i] = alpha[i] * value + (1 - alpha[i]) * ema[i];
  const double vwap = ema[n - 1];

  // The quotients go two at a time (each lane rounds as a lone division
  // does); the sums then add them in the order they always had.
  double scratch[2 * kScratchSpans];
  std::vector<double> wide;
  double* terms = scratch;
  double* quotients = scratch + kScratchSpans;
  if (n > kScratchSpans) {
    wide.resize(2 * n);
    terms = wide.data();
    quotients = wide.data() + n;
  }
  const double* spanAsDivisor = divisors_.data();

  const double r = vwap != 0 ? vwap : 1;
  double* diffVWAP = diffVWAP_.v.data();
  double* diffVWAPLog = diffVWAPLog_.v.data();
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Pair e = load(ema + i);
    Pair d = e - vwap;
    Pair l = 100.0 * d / r;
    store(diffVWAP + i, d);
    store(diffVWAPLog + i, l);
    store(terms + i, l / load(spanAsDivisor + i));
  }
  for (; i < n; ++i) {
    double d = ema[i] - vwap;
    diffVWAP[i] = d;
    diffVWAPLog[i] = 100 * d / r;
    terms[i] = diffVWAPLog[i] / spanAsDivisor[i];
  }
  double vwapScore = 0.0;
  for (size_t k = 0; k < n; ++k)
    if (span[k] > 0) vwapScore += terms[k];
  diffVWAPLogScore = vwapScore;

  // Each span's change from the next longer one (the longest has none).
  size_t k = 0;
  for (; k + 3 <= n; k += 2) {
    Pair here = load(ema + k), prev = load(ema + k + 1);
    Pair q = 100.0 * (here - prev) / prev;
    store(quotients + k, q);
    store(terms + k, q / load(spanAsDivisor + k));
  }
  for (; k + 1 < n; ++k) {
    quotients[k] = 100 * (ema[k] - ema[k + 1]) / ema[k + 1];
    terms[k] = quotients[k] / spanAsDivisor[k];
  }
  double prevScore = 0.0;
  double* diffPrevLog = diffPrevLog_.v.data();
  char* prevHas = diffPrevLog_.has.data();
  for (size_t j = n - 1; j-- > 0;) {
    if (ema[j + 1] == 0) continue;
    diffPrevLog[j] = quotients[j];
    prevHas[j] = 1;
    if (span[j] > 0) prevScore += terms[j];
  }
  diffPrevLogScore = prevScore;
  if (!filled_) {
    // Every update past the first gives these an entry at every span.
    for (Slots* s : {&emas_, &diffVWAP_, &diffVWAPLog_}) std::fill(s->has.begin(), s->has.end(), 1);
    filled_ = true;
  }
  updateDiffEMAs(w.alpha);
}

void TWEMA::updateDiffEMAs(const std::vector<double>& alpha) {
  const size_t n = durations_.size();
  double prevLog = diffPrevLogScore, vwapLog = diffVWAPLogScore;
  double* prevEma = diffPrevLogScoreEMA_.v.data();
  double* vwapEma = diffVWAPLogScoreEMA_.v.data();
  // Both are set at every span together, so the first span tells whether they have begun.
  if (!diffPrevLogScoreEMA_.has[0]) {
    for (size_t i = 0; i < n; ++i) {
      prevEma[i] = prevLog;
      vwapEma[i] = vwapLog;
    }
    std::fill(diffPrevLogScoreEMA_.has.begin(), diffPrevLogScoreEMA_.has.end(), 1);
    std::fill(diffVWAPLogScoreEMA_.has.begin(), diffVWAPLogScoreEMA_.has.end(), 1);
    return;
  }
  prevEma[0] = prevLog;
  vwapEma[0] = vwapLog;
  for (size_t i = 1; i < n; ++i) prevEma[i] = alpha[i] * prevLog + (1 - alpha[i]) * prevEma[i];
  for (size_t i = 1; i < n; ++i) vwapEma[i] = alpha[i] * vwapLog + (1 - alpha[i]) * vwapEma[i];
}

std::vector<double> rmsnorm(const std::vector<double>& x, double epsilon) {
  double sum = 0;
  for (double v : x) sum += v * v;
  double rms = x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
  std::vector<double> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = x[i] / (rms + epsilon);
  return out;
}

std::vector<std::pair<int64_t, double>> TWEMA::rms() const {
  std::vector<std::pair<int64_t, double>> out;
  const size_t n = durations_.size();
  for (size_t t = n; t-- > 0;) {
    if (!emas_.has[t]) continue;
    std::vector<double> taken;
    for (size_t k = t + 1; k-- > 0;)
      if (emas_.has[k]) taken.push_back(emas_.v[k]);
    double score = 0;
    if (taken.size() > 1) {
      auto norm = rmsnorm(taken);
      score = norm.back() - norm.front();
    }
    out.emplace_back(durations_[t], score);
  }
  return out;
}

velk::Frame TWEMA::logScoreFrame(int digits) const {
  auto scores = rms();
  std::vector<velk::Value> index, prevlog, prevscore, vwaplog, vwapscore, ema, vwapdiff, rmsCol;
  auto cell = [](const std::optional<double>& v, std::optional<int> places, double scale = 1) {
    if (!v) return velk::Frame::missing();
    double x = *v * scale;
    return velk::Value(places ? velk::pyRound(x, *places) : x);
  };
  for (size_t i = 0; i < durations_.size(); ++i) {
    int64_t k = durations_[i];
    std::optional<double> score;
    for (const auto& [span, s] : scores)
      if (span == k) score = s;
    auto any = emas(k) || diffPrevLog(k) || diffVWAPLog(k) || diffPrevLogScoreEMA(k) || score;
    if (!any) continue;
    index.emplace_back(k);
    prevlog.push_back(cell(diffPrevLog(k), 4));
    prevscore.push_back(cell(diffPrevLogScoreEMA(k), std::nullopt, 1000));
    vwaplog.push_back(cell(diffVWAPLog(k), 4));
    vwapscore.push_back(cell(diffVWAPLogScoreEMA(k), std::nullopt, 1000));
    ema.push_back(cell(emas(k), digits));
    vwapdiff.push_back(cell(diffVWAP(k), digits));
    rmsCol.push_back(cell(score, 6));
  }
  velk::Frame f;
  f.addColumn("prevlog", prevlog).addColumn("prevscore", prevscore).addColumn("vwaplog", vwaplog);
  f.addColumn("vwapscore", vwapscore).addColumn("ema", ema).addColumn("vwapdiff", vwapdiff).addColumn("rms", rmsCol);
  f.setIndex(index);
  return f;
}

}  // namespace app
