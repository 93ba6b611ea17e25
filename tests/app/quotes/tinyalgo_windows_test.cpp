// The live ATR and the nine-turn counter against the windows as they were
// first built, with every slot taken at once: over long streams of prices
// (walks, plateaus, runs up and down, repeated prices, zero closes) they give
// the same values, bit for bit, at every update; and until their updates fill
// their windows they hold about what came, not the whole window.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "app/quotes/tinyalgo.h"

namespace {

// The first build of the windows, kept as the oracle.
namespace before {

template <class T>
class Ring {
 public:
  explicit Ring(size_t capacity) : buf_(capacity ? capacity : 1), cap_(capacity) {}
  bool push(const T& v) {
    if (cap_ == 0) return true;
    if (size_ < cap_) {
      buf_[wrap(head_ + size_++)] = v;
      return false;
    }
    buf_[head_] = v;
    head_ = wrap(head_ + 1);
    return true;
  }
  size_t size() const { return size_; }
  const T& front() const { return buf_[head_]; }
  const T& operator[](size_t i) const { return buf_[wrap(head_ + i)]; }

 private:
  size_t wrap(size_t i) const { return i >= cap_ ? i - cap_ : i; }
  std::vector<T> buf_;
  size_t cap_;
  size_t head_ = 0;
  size_t size_ = 0;
};

struct ATRLive {
  ATRLive(int64_t len, int64_t bufLen)
      : buffer(static_cast<size_t>(bufLen)), atr(len), maxq_(static_cast<size_t>(bufLen) + 1),
        minq_(static_cast<size_t>(bufLen) + 1) {}
  double update(double price) {
    buffer.push(price);
    uint64_t idx = seq_++;
    uint64_t oldest = seq_ > buffer.size() ? seq_ - buffer.size() : 0;
    while (maxq_.size && maxq_.back().second <= price) maxq_.popBack();
    maxq_.pushBack(idx, price);
    while (minq_.size && minq_.back().second >= price) minq_.popBack();
    minq_.pushBack(idx, price);
    while (maxq_.front().first < oldest) maxq_.popFront();
    while (minq_.front().first < oldest) minq_.popFront();
    return atr.update(maxq_.front().second, minq_.front().second, price);
  }
  Ring<double> buffer;
  app::ATR atr;

 private:
  struct MonoQueue {
    explicit MonoQueue(size_t capacity) : slots(capacity) {}
    std::vector<std::pair<uint64_t, double>> slots;
    size_t head = 0, size = 0;
    size_t at(size_t i) const { return head + i >= slots.size() ? head + i - slots.size() : head + i; }
    std::pair<uint64_t, double>& front() { return slots[head]; }
    std::pair<uint64_t, double>& back() { return slots[at(size - 1)]; }
    void popFront() {
      head = at(1);
      --size;
    }
    void popBack() { --size; }
    void pushBack(uint64_t idx, double price) { slots[at(size++)] = {idx, price}; }
  };
  uint64_t seq_ = 0;
  MonoQueue maxq_;
  MonoQueue minq_;
};

struct NineTurn {
  explicit NineTurn(int64_t events) : _closes(static_cast<size_t>(events + 1)) {}
  std::pair<bool, bool> update(double close) {
    ++updated;
    if (prevClose == 0.0) {
      prevClose = close;
      _closes.push(close);
      return {false, false};
    }
    _closes.push(close);
    buy_signal = false;
    sell_signal = false;
    if (static_cast<int64_t>(_closes.size()) > close_diff) {
      double ref = _closes.front();
      int64_t prevBuy = buy_count, prevSell = sell_count;
      if (close < ref) {
        ++buy_count;
        sell_count = 0;
      } else if (close > ref) {
        ++sell_count;
        buy_count = 0;
      } else {
        buy_count = 0;
        sell_count = 0;
      }
      if (prevBuy < buy_th && buy_th <= buy_count) buy_signal = true;
      if (prevSell < sell_th && sell_th <= sell_count) sell_signal = true;
    }
    prevClose = close;
    return {buy_signal, sell_signal};
  }
  int64_t buy_th = 9, sell_th = 9, close_diff = 4;
  double prevClose = 0.0;
  int64_t buy_count = 0, sell_count = 0;
  bool buy_signal = false, sell_signal = false;
  int64_t updated = 0;
  Ring<double> _closes;
};

}  // namespace before

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A stream of prices as a live quote sees them: a walk on a tick grid with
// stretches where it stands still, runs one way, jumps, and (for the closes
// of the nine-turn counter) a zero now and then.
std::vector<double> stream(unsigned seed, size_t n, bool zeros) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> step(-3, 3);
  std::vector<double> out;
  out.reserve(n);
  double price = 100;
  while (out.size() < n) {
    const int kind = pick(rng);
    const size_t stretch = 1 + static_cast<size_t>(pick(rng)) * (kind < 10 ? 40 : 2);
    for (size_t i = 0; i < stretch && out.size() < n; ++i) {
      if (kind < 15) {
        // stands still
      } else if (kind < 25) {
        price += 0.01;  // a run up
      } else if (kind < 35) {
        price -= 0.01;  // a run down
      } else if (kind < 37) {
        price *= pick(rng) < 50 ? 1.05 : 0.95;  // a jump
      } else {
        price += step(rng) * 0.01;
      }
      if (price < 1) price = 1;
      out.push_back(zeros && pick(rng) == 0 && pick(rng) < 5 ? 0.0 : price);
    }
  }
  return out;
}

// The quote's windows (updates of a quarter second): the ATR over 90 s to
// 30 min on half-windows of prices, the nine-turn counter over 60 s to 30 min;
// and small windows, where the rings wrap often.
constexpr int64_t kAtrWindows[][2] = {{360, 180}, {480, 240}, {1200, 600}, {3600, 1800}, {7200, 3600},
                                      {20, 1},    {20, 2},    {20, 5},     {20, 55}};
constexpr int64_t kNineWindows[] = {240, 360, 1200, 3600, 7200, 0, 1, 3, 4, 5, 40};

TEST(LiveWindows, AtrGivesTheValuesOfTheWholeWindowBuild) {
  for (unsigned seed : {1u, 7u, 23u}) {
    const std::vector<double> prices = stream(seed, 30'000, false);
    for (const auto& [length, bufLen] : kAtrWindows) {
      app::ATRLive now(length, bufLen);
      before::ATRLive then(length, bufLen);
      for (size_t i = 0; i < prices.size(); ++i) {
        const double got = now.update(prices[i]), want = then.update(prices[i]);
        ASSERT_TRUE(sameBits(got, want)) << "seed " << seed << ", window " << length << "/" << bufLen << ", update "
                                         << i << ": " << got << " for " << want;
        ASSERT_EQ(now.atr.updated, then.atr.updated);
      }
      ASSERT_EQ(now.buffer.size(), then.buffer.size());
      for (size_t i = 0; i < now.buffer.size(); ++i) ASSERT_TRUE(sameBits(now.buffer[i], then.buffer[i])) << i;
    }
  }
}

TEST(LiveWindows, NineTurnGivesTheCountsOfTheWholeWindowBuild) {
  for (unsigned seed : {3u, 11u, 29u}) {
    const std::vector<double> closes = stream(seed, 30'000, true);
    for (const int64_t events : kNineWindows) {
      app::NineTurn now(events);
      before::NineTurn then(events);
      for (size_t i = 0; i < closes.size(); ++i) {
        const auto got = now.update(closes[i]), want = then.update(closes[i]);
        ASSERT_EQ(got, want) << "seed " << seed << ", window " << events << ", update " << i;
        ASSERT_EQ(now.buy_count, then.buy_count) << i;
        ASSERT_EQ(now.sell_count, then.sell_count) << i;
        ASSERT_TRUE(sameBits(now.prevClose, then.prevClose)) << i;
        ASSERT_EQ(now._closes.size(), then._closes.size()) << i;
        ASSERT_TRUE(sameBits(now._closes.front(), then._closes.front())) << i;
      }
    }
  }
}

// A quote's longest windows once held 3,600 prices, two queues of 3,601 and
// 7,201 closes from their first update on (some 200 KB for the pair).
TEST(LiveWindows, HoldAboutWhatCameUntilTheyFill) {
  app::ATRLive atr(7200, 3600);
  app::NineTurn nine(7200);
  EXPECT_EQ(atr.buffer.slots(), 0u);
  EXPECT_EQ(nine._closes.slots(), 0u);
  const std::vector<double> prices = stream(5, 1000, false);
  for (size_t i = 0; i < prices.size(); ++i) {
    atr.update(prices[i]);
    nine.update(prices[i]);
    const size_t came = i + 1;
    ASSERT_LE(atr.buffer.slots(), std::max<size_t>(8, 2 * came)) << came;
    ASSERT_LE(nine._closes.slots(), std::max<size_t>(8, 2 * came)) << came;
    ASSERT_GE(atr.buffer.slots(), came);
  }
  EXPECT_LE(atr.slotsHeld(), 3 * 2048u);  // the buffer's 1,000 and the queues', rounded up
}

// A ring holds at most its capacity; a queue that empties gives its slots back.
TEST(LiveWindows, RingsGrowToTheirCapacityAndShrinkAsTheyEmpty) {
  app::Ring<int> ring(7201);
  for (int i = 0; i < 20'000; ++i) ring.push(i);
  EXPECT_EQ(ring.size(), 7201u);
  EXPECT_EQ(ring.slots(), 7201u);
  EXPECT_EQ(ring.front(), 20'000 - 7201);
  EXPECT_EQ(ring.back(), 19'999);
  for (size_t i = 0; i < ring.size(); ++i) ASSERT_EQ(ring[i], static_cast<int>(20'000 - 7201 + i));
  while (ring.size() > 3) ring.popFront();
  EXPECT_LE(ring.slots(), 16u);
  EXPECT_EQ(ring.front(), 19'997);
  ring.popBack();
  EXPECT_EQ(ring.back(), 19'998);
  app::Ring<int> none(0);
  EXPECT_TRUE(none.push(1));
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
