// The loop's clock: virtual time under the test clock (ordering, exact
// timestamps, timeouts, cancellation, real I/O beside it) and the real
// clocks outside it.
#include "velk/loop_timer.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "velk/bgtask.h"
#include "velk/loop.h"

using namespace std::chrono_literals;
using velk::Awaitable;
namespace asio = boost::asio;

namespace {

// A fixed start, so the expected times are plain numbers.
const velk::WallTime kStart = velk::WallTime{} + 1'767'225'600s;  // 2026-01-01 00:00:00 UTC

// Tests compare these seconds with ==. That works because virtual time lands exactly on the
// deadlines and the fractions used, such as 0.5 and 7.25, are exact in binary.
double since(velk::WallTime t) { return std::chrono::duration<double>(t - kStart).count(); }

struct Stamp {
  std::string what;
  double at;  // virtual seconds after kStart
  bool operator==(const Stamp&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows entries like
// three@3 instead of raw bytes.
void PrintTo(const Stamp& s, std::ostream* os) { *os << s.what << "@" << s.at; }

// The label is taken by value so that it lives in the coroutine frame across the sleep. The log is
// a pointer and has to outlive the wait.
Awaitable<void> stampAfter(double seconds, std::string what, std::vector<Stamp>* log) {
  co_await velk::sleep(seconds);
  log->push_back({what, since(velk::wallNow())});
}

// The shape of a limit-price walk: act, wait, act again.
Awaitable<void> walk(int steps, double interval, std::vector<Stamp>* log) {
  for (int i = 0; i < steps; ++i) {
    // No sleep comes before the first step and none after the last: three steps 5 s apart are
    // stamped 0, 5 and 10.
    if (i) co_await velk::sleep(interval);
    log->push_back({"step " + std::to_string(i + 1), since(velk::wallNow())});
  }
}

Awaitable<int> valueAfter(double seconds, int v) {
  co_await velk::sleep(seconds);
  co_return v;
}

}  // namespace

TEST(TestClock, AWalkOfThreeStepsFiveSecondsApartTakesNoRealTime) {
  velk::TestClock clock(kStart);
  // Read after the test clock is in place, so that both ends of the difference below are virtual.
  const velk::MonoTime mono0 = velk::monoNow();
  std::vector<Stamp> log;
  velk::runUntilComplete(walk(3, 5.0, &log));
  EXPECT_EQ(log, (std::vector<Stamp>{{"step 1", 0}, {"step 2", 5}, {"step 3", 10}}));
  EXPECT_EQ(velk::monoNow() - mono0, 10s);  // the monotonic clock moved with the wall clock
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(TestClock, ATenMinuteScheduleRunsEveryStepAtItsTime) {
  velk::TestClock clock(kStart);
  velk::BGScheduleInit init;
  init.runtimes = 3;
  init.pause = 300;
  auto work = []() -> Awaitable<void> { co_await velk::sleep(0.5); };
  auto task = velk::BGTask::create("every five minutes", velk::BGFactory(work), {.schedule = velk::BGSchedule(init)});
  velk::runUntilComplete(task->wait());
  std::vector<double> started, stopped;
  for (const auto& t : task->started()) started.push_back(since(t.utc));
  for (const auto& t : task->stopped()) stopped.push_back(since(t.utc));
  EXPECT_EQ(since(task->created().utc), 0);
  // Run 1 lasts from 0 to 0.5 and the 300 s pause brings run 2 to 300.5. That run ends at 301, so
  // run 3 goes from 601 to 601.5, and the final pause ends at 901.5.
  EXPECT_EQ(started, (std::vector<double>{0, 300.5, 601}));
  EXPECT_EQ(stopped, (std::vector<double>{0.5, 301, 601.5}));
  EXPECT_EQ(since(velk::wallNow()), 901.5);  // the pause after the last run is slept too
}

TEST(TestClock, WaitsEndInDeadlineOrderWhateverTheOrderTheyBegan) {
  velk::TestClock clock(kStart);
  std::vector<Stamp> log;
  auto main = [](std::vector<Stamp>* log) -> Awaitable<void> {
    std::vector<Awaitable<void>> parts;
    // The parts are deliberately out of deadline order, so a clock that released waits in the
    // order they began would log ten first.
    parts.push_back(stampAfter(10, "ten", log));
    parts.push_back(stampAfter(3, "three", log));
    parts.push_back(stampAfter(3, "three again", log));  // a tie keeps the order the waits began
    parts.push_back(stampAfter(0, "now", log));
    parts.push_back(stampAfter(7.25, "seven and a quarter", log));
    co_await velk::gather(std::move(parts));
  };
  velk::runUntilComplete(main(&log));
  EXPECT_EQ(log, (std::vector<Stamp>{{"now", 0},
                                     {"three", 3},
                                     {"three again", 3},
                                     {"seven and a quarter", 7.25},
                                     {"ten", 10}}));
}

TEST(TestClock, TimeStandsStillWhileAnyTaskCanRun) {
  velk::TestClock clock(kStart);
  std::vector<Stamp> log;
  auto busy = [](std::vector<Stamp>* log) -> Awaitable<void> {
    // Each yield leaves this task ready to run, so across the thousand turns the clock has no
    // reason to jump to the sleeper's deadline at 1 s.
    for (int i = 0; i < 1000; ++i) co_await velk::yieldNow();
    log->push_back({"busy done", since(velk::wallNow())});
  };
  auto main = [](std::vector<Stamp>* log, decltype(busy)* busyFn) -> Awaitable<void> {
    std::vector<Awaitable<void>> parts;
    parts.push_back(stampAfter(1, "sleeper", log));
    parts.push_back((*busyFn)(log));
    co_await velk::gather(std::move(parts));
  };
  velk::runUntilComplete(main(&log, &busy));
  EXPECT_EQ(log, (std::vector<Stamp>{{"busy done", 0}, {"sleeper", 1}}));
}

TEST(TestClock, WithTimeoutEndsAtTheLimitOrWithTheWork) {
  // endsAt is the smaller of work and limit, the virtual time at which the call must return. A
  // limit of 0 gives up on 5 s of work without moving the clock.
  struct Case {
    double work, limit;
    bool timesOut;
    double endsAt;
  };
  const Case cases[] = {
      {60, 30, true, 30},
      {10, 30, false, 10},
      {0, 30, false, 0},
      {5, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("work " + std::to_string(c.work) + " limit " + std::to_string(c.limit));
    // A fresh clock for each row puts it back at kStart. The previous one is gone by then, as two
    // may not exist at once.
    velk::TestClock clock(kStart);
    bool timedOut = false;
    int got = 0;
    auto main = [](Case c, bool* timedOut, int* got) -> Awaitable<void> {
      try {
        Awaitable<int> work = valueAfter(c.work, 7);
        *got = co_await velk::withTimeout(std::move(work), c.limit);
      } catch (const velk::TimeoutError&) {
        *timedOut = true;
      }
    };
    velk::runUntilComplete(main(c, &timedOut, &got));
    EXPECT_EQ(timedOut, c.timesOut);
    // On a timeout the assignment never happens, so got keeps its initial 0; otherwise it holds
    // the 7 that the work returned.
    EXPECT_EQ(got, c.timesOut ? 0 : 7);
    EXPECT_EQ(since(velk::wallNow()), c.endsAt);
    EXPECT_EQ(clock.pending(), 0u);  // the loser's wait is gone, not left to fire later
  }
}

TEST(TestClock, ACancelledSleepEndsWithoutMovingTime) {
  velk::TestClock clock(kStart);
  auto main = []() -> Awaitable<void> {
    velk::Task t = velk::spawn("sleeper", velk::sleep(3600));
    // The yields give the spawned task turns to start and reach its sleep, so that the cancel
    // meets a wait in progress.
    co_await velk::yieldNow();
    co_await velk::yieldNow();
    EXPECT_TRUE(t.cancel());
    bool cancelled = false;
    try {
      co_await t.join();
    } catch (...) {
      // join() rethrows how the task ended, so a cancelled sleep surfaces here as a cancellation
      // exception.
      cancelled = velk::isCancellation(std::current_exception());
    }
    EXPECT_TRUE(cancelled);
  };
  velk::runUntilComplete(main());
  // Had the loop waited for the sleep instead of dropping it, this would read 3600.
  EXPECT_EQ(since(velk::wallNow()), 0);
  EXPECT_EQ(clock.pending(), 0u);
}

// Moves the clock by hand. Between the advances main stays ready to run, so the loop does not jump
// to the 5 s deadline by itself.
TEST(TestClock, AdvanceReleasesTheWaitsDueByThen) {
  velk::TestClock clock(kStart);
  auto main = [](velk::TestClock* clock) -> Awaitable<void> {
    std::vector<Stamp> log;
    velk::Task t = velk::spawn("sleeper", stampAfter(5, "woke", &log));
    co_await velk::yieldNow();
    co_await velk::yieldNow();
    EXPECT_EQ(clock->pending(), 1u);
    // 4 is short of the deadline at 5, so the sleeper stays asleep. The next advance makes it 4 +
    // 2 = 6, and the sleeper wakes with 6 on the clock, not 5.
    clock->advance(4);
    co_await velk::yieldNow();
    EXPECT_TRUE(log.empty());
    clock->advance(2);
    // The log lives in this coroutine's frame and the sleeper writes to it, so the join must come
    // before the frame ends.
    co_await t.join();
    EXPECT_EQ(log, (std::vector<Stamp>{{"woke", 6}}));  // woken at the advance, which passed the deadline
  };
  velk::runUntilComplete(main(&clock));
}

TEST(TestClock, LoopTimerCancelAndRearm) {
  velk::TestClock clock(kStart);
  auto main = []() -> Awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    velk::LoopTimer timer(ex, 20s);
    std::vector<std::string> log;
    auto waiter = [](velk::LoopTimer* timer, std::vector<std::string>* log) -> Awaitable<void> {
      // as_tuple hands back the error code instead of throwing, so an aborted wait can be logged
      // like an expired one.
      auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      log->push_back(ec ? "aborted" : "expired@" + std::to_string(static_cast<int>(since(velk::wallNow()))));
    };
    velk::Task a = velk::spawn("a", waiter(&timer, &log));
    co_await velk::yieldNow();
    co_await velk::yieldNow();
    // The return value is the number of waits cancelled. It is 1 because the two yields above let
    // the first waiter reach its wait; the old 20 s deadline no longer applies.
    EXPECT_EQ(timer.expires_after(2s), 1u);  // re-arming cancels the wait pending
    // Joining here puts the aborted entry in the log before the second waiter starts.
    co_await a.join();
    velk::Task b = velk::spawn("b", waiter(&timer, &log));
    co_await b.join();
    // A wait with no deadline is never jumped to: time moves to the sleep's end.
    timer.expires_at(velk::MonoTime::max());
    velk::Task c = velk::spawn("c", waiter(&timer, &log));
    co_await velk::sleep(3);
    // The second wait expired at 2 and the sleep added 3. The third waiter's deadline is the
    // clock's maximum, and jumping there would have ruined this reading.
    EXPECT_EQ(since(velk::wallNow()), 5);
    // With no deadline to reach, cancelling is what ends this wait; without it the join below
    // would not return.
    EXPECT_EQ(timer.cancel(), 1u);
    co_await c.join();
    EXPECT_EQ(log, (std::vector<std::string>{"aborted", "expired@2", "aborted"}));
  };
  velk::runUntilComplete(main());
}

TEST(TestClock, RealIoWorksBesideVirtualTime) {
  velk::TestClock clock(kStart);
  auto main = []() -> Awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Port 0 lets the system pick a free port, which the client then reads from the acceptor's
    // local endpoint.
    asio::ip::tcp::acceptor acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(ex);
    // Only real I/O is pending here: the loop blocks for it.
    co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    // The connect above can finish before this accept is called, because the system completes the
    // handshake for a listening socket and queues the connection.
    asio::ip::tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);

    auto answerLater = [](asio::ip::tcp::socket* s) -> Awaitable<void> {
      co_await velk::sleep(2);
      // asio::buffer does not own its bytes. As a local of the coroutine the string stays alive
      // until the write completes.
      const std::string text = "pong";
      co_await asio::async_write(*s, asio::buffer(text), asio::use_awaitable);
    };
    velk::Task answer = velk::spawn("answer", answerLater(&server));
    auto readReply = [](asio::ip::tcp::socket* s) -> Awaitable<std::string> {
      // async_read finishes when the buffer is full, so its size of 4 has to match the length of
      // the reply.
      std::string got(4, '\0');
      co_await asio::async_read(*s, asio::buffer(got), asio::use_awaitable);
      co_return got;
    };
    // The reply written at 2 s arrives before the 10 s limit comes round.
    Awaitable<std::string> reply = readReply(&client);
    // Two deadlines are pending, 2 for the answer and 10 for the limit. The clock goes to 2 first,
    // and the bytes then written must be delivered before it moves on to 10, or this would time
    // out.
    std::string got = co_await velk::withTimeout(std::move(reply), 10);
    EXPECT_EQ(got, "pong");
    EXPECT_EQ(since(velk::wallNow()), 2);
    // The answering task holds a pointer to the server socket in this frame, so it is joined
    // before the frame goes.
    co_await answer.join();
  };
  velk::runUntilComplete(main());
}

TEST(TestClock, ItsEndCancelsTheWaitsLeftAndGivesBackTheRealClocks) {
  // Declared outside the block so that the task can still be joined and asked about after the
  // clock is gone.
  velk::Task t;
  {
    velk::TestClock clock(kStart);
    EXPECT_TRUE(velk::testClockActive());
    EXPECT_THROW(velk::TestClock second, std::logic_error);
    auto main = [](velk::Task* t) -> Awaitable<void> {
      *t = velk::spawn("left behind", velk::sleep(60));
      co_await velk::yieldNow();
      co_await velk::yieldNow();
    };
    velk::runUntilComplete(main(&t));
    // The run ends with main, not with the task it spawned, so the 60 s wait is still registered
    // when the clock is destroyed.
    EXPECT_EQ(clock.pending(), 1u);
  }
  EXPECT_FALSE(velk::testClockActive());
  // The clock's end cancels the wait, but the task needs the loop to run again to finish. The
  // exception that join() rethrows is expected and dropped here; the check on the handle follows.
  auto settle = [](velk::Task t) -> Awaitable<void> {
    try {
      co_await t.join();
    } catch (...) {
    }
  };
  velk::runUntilComplete(settle(t));
  EXPECT_TRUE(t.cancelled());
}

TEST(RealClock, ReadsTheSystemClocksAndSleepsInRealTime) {
  ASSERT_FALSE(velk::testClockActive());
  // Two direct readings enclose the one under test, so wallNow() has to agree with the system
  // clock without any tolerance.
  const velk::WallTime w0 = std::chrono::system_clock::now();
  const velk::WallTime w = velk::wallNow();
  const velk::WallTime w1 = std::chrono::system_clock::now();
  EXPECT_LE(w0, w);
  EXPECT_LE(w, w1);
  const velk::MonoTime m0 = velk::monoNow();
  velk::runUntilComplete(velk::sleep(0.02));
  // Subtracting monoNow() from a direct steady_clock reading also checks that both count from the
  // same origin.
  EXPECT_GE(std::chrono::steady_clock::now() - m0, 20ms);  // a real wait, not a virtual jump
  EXPECT_NEAR(velk::wallSeconds(), std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), 1.0);

  // Timeouts and cancellation keep their real behaviour.
  bool timedOut = false;
  // The 5 s sleep is given 0.01 s, so the timeout error has to arrive on the real clock.
  auto main = [](bool* timedOut) -> Awaitable<void> {
    try {
      Awaitable<void> work = velk::sleep(5);
      co_await velk::withTimeout(std::move(work), 0.01);
    } catch (const velk::TimeoutError&) {
      *timedOut = true;
    }
  };
  velk::runUntilComplete(main(&timedOut));
  EXPECT_TRUE(timedOut);
}

TEST(RealClock, ADeadlineSetUnderTheTestClockIsWaitedOnInRealTimeAfterIt) {
  auto main = []() -> Awaitable<void> {
    velk::LoopTimer timer(co_await asio::this_coro::executor);
    {
      // The test clock lives just long enough for the 10 ms deadline to be set in virtual time;
      // the wait begins after it has gone.
      velk::TestClock clock;
      timer.expires_after(10ms);
    }
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // An empty error code means that the deadline was reached, not that the wait was aborted when
    // the test clock ended.
    EXPECT_FALSE(ec);
  };
  velk::runUntilComplete(main());
}
