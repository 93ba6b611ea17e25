// The loop's one clock: the wall and monotonic "now" everything reads, and a
// test clock under which time stands still until every task is waiting.
//
// Production reads std::chrono::system_clock and steady_clock, and LoopTimer
// (velk/loop_timer.h, the timer under velk::sleep and withTimeout) is a
// steady_timer. While a TestClock guard lives, both clocks are virtual: they
// start where the real ones were (or at a given wall time) and move only when
//   - velk::runUntilComplete finds nothing ready to run (one poll of the loop
//     ran no handler): time jumps to the earliest pending LoopTimer deadline
//     and the waits due then complete, in deadline order (ties in the order
//     the waits began); or
//   - the test calls TestClock::advance().
// So a ten-minute schedule runs in milliseconds, in order, with exact times.
//
// Real I/O keeps working under the test clock: every poll checks the sockets
// without blocking, so a peer on the same loop (the in-process fake gateway)
// is answered before time moves, and when no timed wait is left the loop
// blocks for real I/O as in production. Time does not wait for a peer that
// has not answered yet (another process): await such a reply on an Event,
// not under a timeout, or run that test on the real clocks. Waits made with
// a plain asio::steady_timer stay on real time. A wait with no deadline
// (MonoTime::max()) is never jumped to.
//
//   velk::TestClock clock(start);           // wall time starts at `start`, frozen
//   velk::runUntilComplete(walk());         // sleeps of minutes take no real time
//   EXPECT_EQ(velk::wallNow() - start, 10s);
#pragma once

#include <chrono>
#include <cstddef>

namespace velk {

using WallClock = std::chrono::system_clock;
using MonoClock = std::chrono::steady_clock;
using WallTime = WallClock::time_point;
using MonoTime = MonoClock::time_point;

// The current wall time (virtual under a TestClock).
WallTime wallNow();
// The current monotonic time (virtual under a TestClock).
MonoTime monoNow();
// The same as seconds: since 1970 / since the monotonic clock's epoch.
double wallSeconds();
double monoSeconds();

// True while a TestClock guard lives.
bool testClockActive();

// Seconds (fractions allowed) as the monotonic clock's duration; zero or less
// gives zero, and a wait longer than about thirty years is cut there.
MonoClock::duration secondsToDuration(double seconds);

// The test mode: time stands still and moves only as described above. One at
// a time, made and destroyed on the loop's thread while nothing waits on
// time. Its end puts the real clocks back and cancels the virtual waits still
// pending (their tasks see a cancellation on the loop's next turn).
class TestClock {
 public:
  TestClock();                          // wall time starts at the real wall time
  explicit TestClock(WallTime start);  // wall time starts at `start`
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Moves time forward by `seconds` (ignored when zero or less); the waits
  // due by then complete on the loop's next turn, in deadline order.
  void advance(double seconds);
  // The number of timed waits pending on the virtual clock.
  std::size_t pending() const;
};

}  // namespace velk
