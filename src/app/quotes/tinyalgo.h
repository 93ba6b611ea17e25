// Small incremental indicators fed by live prices: time bars, RSI, ATR and
// the nine-turn counter. Each keeps bounded state and does no rounding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velk/value.h"

namespace app {

// A ring of the latest values, oldest first, holding at most `capacity`.
// Its storage grows as values arrive, up to the capacity: a live quote keeps
// a few dozen rings of thousands of slots, most of which fill only over
// hours. Positions wrap by comparison, not division: a push is on every
// quote update's path.
template <class T>
class Ring {
 public:
  explicit Ring(size_t capacity) : cap_(capacity) {}
  // Appends; a full ring drops its oldest value. Returns whether one was dropped.
  bool push(const T& v) {
    if (cap_ == 0) return true;
    if (size_ < cap_) {
      if (size_ == slots_) [[unlikely]] resize(std::min(cap_, std::max(kFirstSlots, 2 * size_)));
      buf_[wrap(head_ + size_++)] = v;
      return false;
    }
    buf_[head_] = v;
    head_ = wrap(head_ + 1);
    return true;
  }
  // Takes the oldest or the newest value out (the ring is not empty); the
  // storage shrinks as the values leave it.
  void popFront() {
    head_ = wrap(head_ + 1);
    --size_;
    shrink();
  }
  void popBack() {
    --size_;
    shrink();
  }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  // The slots it holds now (storage), at most the capacity.
  size_t slots() const { return slots_; }
  bool empty() const { return size_ == 0; }
  const T& front() const { return buf_[head_]; }
  const T& back() const { return buf_[wrap(head_ + size_ - 1)]; }
  T& front() { return buf_[head_]; }
  T& back() { return buf_[wrap(head_ + size_ - 1)]; }
  const T& operator[](size_t i) const { return buf_[wrap(head_ + i)]; }

 private:
  static constexpr size_t kFirstSlots = 8;
  // A position below twice the slots brought into the ring.
  size_t wrap(size_t i) const { return i >= slots_ ? i - slots_ : i; }
  // Moves the values, oldest first, into `slots` new slots. Out of line, so
  // that push and the pops stay small on the update path.
  [[gnu::noinline]] void resize(size_t slots) {
    std::vector<T> next(slots);
    for (size_t i = 0; i < size_; ++i) next[i] = buf_[wrap(head_ + i)];
    buf_ = std::move(next);
    slots_ = slots;
    head_ = 0;
  }
  // A quarter full: half the slots, so that growing again takes as many
  // pushes as the shrink took pops.
  void shrink() {
    if (slots_ > kFirstSlots && size_ * 4 <= slots_) [[unlikely]] resize(slots_ / 2);
  }
  std::vector<T> buf_;
  size_t slots_ = 0;  // buf_.size(), kept beside it: wrap() is on every push's path
  size_t cap_;
  size_t head_ = 0;
  size_t size_ = 0;
};

struct Bar {
  double timestamp;
  double open;
  double high;
  double low;
  double close;
  friend bool operator==(const Bar&, const Bar&) = default;
};

class BarAggregator {
 public:
  explicit BarAggregator(int64_t period_seconds, int64_t alignment = 0);

  // Feeds one price; returns the bar this update completed, if any.
  std::optional<Bar> update(double price, double timestamp);
  const std::optional<Bar>& current() const { return current_bar; }
  double _get_bar_start(double timestamp) const;

  int64_t period_seconds;
  int64_t alignment;
  std::optional<Bar> current_bar;
  std::optional<Bar> _last_bar;
};

struct RSI {
  explicit RSI(int64_t length = 14);
  double update(double close);

  int64_t length = 14;
  double prevClose = 0.0;
  double current = 50.0;
  int64_t updated = 0;
  double avgGain = 0.0;
  double avgLoss = 0.0;
};

struct RSILive {
  explicit RSILive(int64_t length = 14) : length(length), rsi(length) {}
  double update(double price) { return rsi.update(price); }
  double current() const { return rsi.current; }

  int64_t length;
  RSI rsi;
};

struct ATR {
  explicit ATR(int64_t length = 20);
  double update(double high, double low, double close);

  int64_t length = 20;
  double prevClose = 0.0;
  double current = 0;
  int64_t updated = 0;
};

// An ATR of synthetic bars made from the latest `bufferLength` prices. The
// extremes of the window come from monotonic queues, so an update costs
// amortised constant time instead of a scan of the buffer; the queues hold
// only the prices that can still be an extreme of the window (at most
// bufferLength + 1, often a handful).
struct ATRLive {
  explicit ATRLive(int64_t length = 20, int64_t bufferLength = 55);
  double update(double price);
  double current() const { return atr.current; }
  // The slots its buffer and queues hold now.
  size_t slotsHeld() const { return buffer.slots() + maxq_.slots() + minq_.slots(); }

  int64_t length;
  int64_t bufferLength;
  Ring<double> buffer;
  ATR atr;

 private:
  using MonoQueue = Ring<std::pair<uint64_t, double>>;  // (index, price)
  uint64_t seq_ = 0;  // index of the next price
  MonoQueue maxq_;    // decreasing prices
  MonoQueue minq_;    // increasing prices
};

struct NineTurn {
  explicit NineTurn(int64_t buffer_events = 360, int64_t buy_th = 9, int64_t sell_th = 9, int64_t close_diff = 4);
  std::pair<bool, bool> update(double close);
  velk::Map current() const;  // buy_count, sell_count, buy_signal, sell_signal

  int64_t buy_th;
  int64_t sell_th;
  int64_t close_diff;
  int64_t buffer_events;
  double prevClose = 0.0;
  int64_t buy_count = 0;
  int64_t sell_count = 0;
  bool buy_signal = false;
  bool sell_signal = false;
  int64_t updated = 0;
  Ring<double> _closes;
};

}  // namespace app
