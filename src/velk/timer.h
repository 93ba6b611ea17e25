// Block timer: logs how long a block of work took, and optionally the time of
// every `every` steps inside it.
//
//   velk::Timer timer("Event Processor", 5);
//   {
//     auto block = timer.enter();
//     for (auto& item : items) { timer.step(); work(item); }
//   }  // "[Event Processor] Duration (12): 9.0000", "[Event Processor] Duration: 36.0000"
//
// Attribution: interval lines carry the location of the code that called
// step() (or log()); lines written when the block is left carry the location
// given to enter(). A function that times its own body and wants its lines
// attributed to its caller takes `velk::log::Location loc =
// velk::log::Location::current()` and passes it to enter(loc).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "velk/log.h"

namespace velk {

class Timer {
 public:
  using Clock = std::function<double()>;  // seconds; only differences matter
  // The extra value of an interval line: absent, a count, seconds, or a text.
  using Extra = std::variant<std::monostate, int64_t, double, std::string>;

  static double monotonicSeconds();

  explicit Timer(std::string name = "", int64_t every = std::numeric_limits<int64_t>::max(),
                 Clock clock = &Timer::monotonicSeconds);

  // Leaves the block (normally or by an exception) when it goes out of scope.
  class Block {
   public:
    Block(Block&& o) noexcept : t_(o.t_), loc_(o.loc_) { o.t_ = nullptr; }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block& operator=(Block&&) = delete;
    ~Block();

   private:
    friend class Timer;
    Block(Timer* t, velk::log::Location loc) : t_(t), loc_(loc) {}
    Timer* t_;
    velk::log::Location loc_;
  };

  // Starts the timed block: reads the clock into `start` and `start_global`.
  [[nodiscard]] Block enter(velk::log::Location loc = velk::log::Location::current());
  // Counts one step; writes an interval line when the count reaches a multiple
  // of `every`. With `every` 0 it raises std::domain_error after counting.
  void step(velk::log::Location loc = velk::log::Location::current());
  // Writes an interval line, but only once a step has been counted.
  void log(const Extra& extra = {}, velk::log::Location loc = velk::log::Location::current());
  // What leaving the block does: the last interval line when steps were
  // counted, then the total line. Block calls it; call it directly only
  // without a Block.
  void leave(velk::log::Location loc = velk::log::Location::current());

  std::string name;  // "[name] " or empty
  int64_t every;
  int64_t count = 0;
  double start = 0;
  double start_global = 0;
  double end = 0;
  double interval = 0;

 private:
  Clock clock_;
};

// "{:,.4f}" of seconds: 1234.56789 -> "1,234.5679".
std::string groupedFixed(double v, int decimals);

}  // namespace velk
