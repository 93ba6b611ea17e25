// Tasks, cancellation, events, gather and the time limit on the one loop.
#include "velk/loop.h"
#include "velk/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

using velk::Awaitable;

namespace {

Awaitable<void> appendAfter(double seconds, std::vector<std::string>* log, std::string text) {
  co_await velk::sleep(seconds);
  log->push_back(text);
}

Awaitable<int> valueAfter(double seconds, int v) {
  co_await velk::sleep(seconds);
  co_return v;
}

Awaitable<int> failAfter(double seconds, std::string what) {
  co_await velk::sleep(seconds);
  throw std::runtime_error(what);
}

// Records whether its wait was cancelled, then lets the cancellation go on.
Awaitable<void> sleepNoting(double seconds, bool* cancelled, bool* finished) {
  try {
    co_await velk::sleep(seconds);
  } catch (...) {
    *cancelled = velk::isCancellation(std::current_exception());
    throw;
  }
  *finished = true;
}

}  // namespace

TEST(Loop, SleepsEndInTimeOrder) {
  std::vector<std::string> log;
  auto main = [](std::vector<std::string>* log) -> Awaitable<void> {
    std::vector<Awaitable<void>> parts;
    parts.push_back(appendAfter(0.03, log, "late"));
    parts.push_back(appendAfter(0.0, log, "early"));
    co_await velk::gather(std::move(parts));
  };
  velk::runUntilComplete(main(&log));
  EXPECT_EQ(log, (std::vector<std::string>{"early", "late"}));
}

TEST(Loop, SpawnedWorkStartsOnTheNextTurn) {
  auto main = []() -> Awaitable<void> {
    bool ran = false;
    auto body = [](bool* ran) -> Awaitable<void> {
      *ran = true;
      co_return;
    };
    velk::Task t = velk::spawn("t", body(&ran));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(t.done());
    co_await t.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t.done());
    EXPECT_FALSE(t.cancel());
  };
  velk::runUntilComplete(main());
}

TEST(Loop, CancelIsDeliveredAtTheCurrentWait) {
  auto main = []() -> Awaitable<void> {
    bool cancelled = false, finished = false;
    velk::Task t = velk::spawn("sleeper", sleepNoting(5.0, &cancelled, &finished));
    co_await velk::sleep(0.005);
    bool calledBack = false;
    t.onDone([&calledBack] { calledBack = true; });
    EXPECT_TRUE(t.cancel());
    EXPECT_FALSE(calledBack);  // never inside cancel()
    EXPECT_FALSE(t.done());
    bool raised = false;
    try {
      co_await t.join();
    } catch (...) {
      raised = velk::isCancellation(std::current_exception());
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(t.cancelled());
    co_await velk::yieldNow();
    EXPECT_TRUE(calledBack);
    bool late = false;
    t.onDone([&late] { late = true; });
    co_await velk::yieldNow();
    EXPECT_FALSE(late);
  };
  velk::runUntilComplete(main());
}

TEST(Loop, CancelBeforeTheStartDropsTheWorkUnrun) {
  auto main = []() -> Awaitable<void> {
    bool ran = false;
    auto body = [](bool* ran) -> Awaitable<void> {
      *ran = true;
      co_return;
    };
    velk::Task t = velk::spawn("t", body(&ran));
    EXPECT_TRUE(t.cancel());
    try {
      co_await t.join();
    } catch (...) {
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(t.cancelled());
  };
  velk::runUntilComplete(main());
}

TEST(Loop, EventReleasesEveryWaiterAndClearRearms) {
  auto main = []() -> Awaitable<void> {
    velk::Event ev;
    std::vector<std::string> log;
    auto waiter = [](velk::Event* ev, std::vector<std::string>* log, std::string n) -> Awaitable<void> {
      co_await ev->wait();
      log->push_back(n);
    };
    velk::Task a = velk::spawn("a", waiter(&ev, &log, "a"));
    velk::Task b = velk::spawn("b", waiter(&ev, &log, "b"));
    co_await velk::sleep(0.005);
    EXPECT_TRUE(log.empty());
    ev.set();
    co_await a.join();
    co_await b.join();
    EXPECT_EQ(log.size(), 2u);
    co_await ev.wait();  // set: returns at once
    ev.clear();
    EXPECT_FALSE(ev.isSet());
    velk::Task c = velk::spawn("c", waiter(&ev, &log, "c"));
    co_await velk::sleep(0.005);
    EXPECT_EQ(log.size(), 2u);
    // A cancelled waiter is not mistaken for a released one.
    EXPECT_TRUE(c.cancel());
    bool cancelled = false;
    try {
      co_await c.join();
    } catch (...) {
      cancelled = velk::isCancellation(std::current_exception());
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(log.size(), 2u);
  };
  velk::runUntilComplete(main());
}

TEST(Loop, GatherGivesResultsInTheOrderGiven) {
  auto main = []() -> Awaitable<void> {
    std::vector<Awaitable<int>> parts;
    parts.push_back(valueAfter(0.02, 1));
    parts.push_back(valueAfter(0.0, 2));
    parts.push_back(valueAfter(0.01, 3));
    std::vector<int> got = co_await velk::gather(std::move(parts));
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    std::vector<int> none = co_await velk::gather(std::vector<Awaitable<int>>{});
    EXPECT_TRUE(none.empty());
  };
  velk::runUntilComplete(main());
}

TEST(Loop, GatherEndsAtTheFirstFailureWhileTheOthersKeepRunning) {
  auto main = []() -> Awaitable<void> {
    bool cancelled = false, finished = false;
    std::vector<Awaitable<void>> parts;
    parts.push_back(sleepNoting(0.03, &cancelled, &finished));
    auto failing = []() -> Awaitable<void> {
      (void)co_await failAfter(0.0, "boom");
    };
    parts.push_back(failing());
    std::string caught;
    try {
      co_await velk::gather(std::move(parts));
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(caught, "boom");
    EXPECT_FALSE(finished);
    co_await velk::sleep(0.05);
    EXPECT_TRUE(finished);  // not cancelled by the failure
    EXPECT_FALSE(cancelled);
  };
  velk::runUntilComplete(main());
}

TEST(Loop, CancellingTheGathererCancelsItsMembers) {
  auto main = []() -> Awaitable<void> {
    bool c1 = false, f1 = false, c2 = false, f2 = false;
    auto gatherer = [](bool* c1, bool* f1, bool* c2, bool* f2) -> Awaitable<void> {
      std::vector<Awaitable<void>> parts;
      parts.push_back(sleepNoting(5.0, c1, f1));
      parts.push_back(sleepNoting(5.0, c2, f2));
      co_await velk::gather(std::move(parts));
    };
    velk::Task t = velk::spawn("g", gatherer(&c1, &f1, &c2, &f2));
    co_await velk::sleep(0.005);
    t.cancel();
    try {
      co_await t.join();
    } catch (...) {
    }
    co_await velk::sleep(0.005);
    EXPECT_TRUE(c1);
    EXPECT_TRUE(c2);
    EXPECT_FALSE(f1 || f2);
  };
  velk::runUntilComplete(main());
}

// Other work (a task that notes every turn it gets) runs between two starts
// of gatherInTurn's parts; plain gather starts every part back to back. Both
// give the results in the order given, and cancelling the waiter cancels
// the parts.
TEST(Loop, GatherInTurnServesOtherWorkBetweenStarts) {
  auto main = []() -> Awaitable<void> {
    std::vector<std::string> log;
    bool stop = false;
    auto ticker = [](std::vector<std::string>* log, bool* stop) -> Awaitable<void> {
      while (!*stop) {
        log->push_back("tick");
        co_await velk::yieldNow();
      }
    };
    auto part = [](std::vector<std::string>* log, int i) -> Awaitable<int> {
      log->push_back("part " + std::to_string(i));
      co_return i;
    };
    // Whether a tick stands between every two parts in the log.
    auto ticksBetween = [](const std::vector<std::string>& log) {
      bool part = false, ticked = true;
      for (const std::string& line : log) {
        if (line == "tick") {
          ticked = true;
          continue;
        }
        if (part && !ticked) return false;
        part = true;
        ticked = false;
      }
      return true;
    };
    velk::Task t = velk::spawn("ticker", ticker(&log, &stop));
    co_await velk::yieldNow();
    for (const bool inTurn : {false, true}) {
      log.clear();
      std::vector<Awaitable<int>> parts;
      for (int i = 0; i < 4; ++i) parts.push_back(part(&log, i));
      std::vector<int> got;
      if (inTurn)
        got = co_await velk::gatherInTurn(std::move(parts));
      else
        got = co_await velk::gather(std::move(parts));
      EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
      EXPECT_EQ(ticksBetween(log), inTurn) << (inTurn ? "in turn" : "all at once");
    }
    stop = true;
    co_await t.join();

    bool cancelled[3] = {}, finished[3] = {};
    auto gatherer = [](bool* cancelled, bool* finished) -> Awaitable<void> {
      std::vector<Awaitable<int>> parts;
      for (int i = 0; i < 3; ++i) {
        auto sleeper = [](bool* c, bool* f, int i) -> Awaitable<int> {
          co_await sleepNoting(5.0, c, f);
          co_return i;
        };
        parts.push_back(sleeper(cancelled + i, finished + i, i));
      }
      (void)co_await velk::gatherInTurn(std::move(parts));
    };
    velk::Task g = velk::spawn("g", gatherer(cancelled, finished));
    co_await velk::sleep(0.005);
    g.cancel();
    try {
      co_await g.join();
    } catch (...) {
    }
    co_await velk::sleep(0.01);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(cancelled[i]) << i;
      EXPECT_FALSE(finished[i]) << i;
    }
  };
  velk::runUntilComplete(main());
}

// Parts whose waits end in the same turn (a thousand lines' timers, here
// one event) once all ran on in that turn, back to back: they go on a few a
// turn, the loop's other work between, and a part's own next step (a wait
// of its own) still comes after it. Each gives its result in order.
TEST(Loop, GatherInTurnResumesPartsAFewATurn) {
  auto main = []() -> Awaitable<void> {
    std::vector<std::string> log;
    bool stop = false;
    auto ticker = [](std::vector<std::string>* log, bool* stop) -> Awaitable<void> {
      while (!*stop) {
        log->push_back("tick");
        co_await velk::yieldNow();
      }
    };
    velk::Event go;
    auto part = [](std::vector<std::string>* log, velk::Event* go, int i) -> Awaitable<int> {
      co_await go->wait();
      log->push_back("part " + std::to_string(i));
      co_await velk::yieldNow();
      log->push_back("again " + std::to_string(i));
      co_return i;
    };
    constexpr int kParts = 200;
    std::vector<Awaitable<int>> parts;
    for (int i = 0; i < kParts; ++i) parts.push_back(part(&log, &go, i));
    auto gathering = [](std::vector<Awaitable<int>> parts, std::vector<int>* got) -> Awaitable<void> {
      *got = co_await velk::gatherInTurn(std::move(parts));
    };
    std::vector<int> got;
    velk::Task g = velk::spawn("g", gathering(std::move(parts), &got));
    for (int i = 0; i < 3 * kParts; ++i) co_await velk::yieldNow();  // every part has started and waits
    velk::Task t = velk::spawn("ticker", ticker(&log, &stop));
    co_await velk::yieldNow();
    log.clear();
    go.set();
    co_await g.join();
    stop = true;
    co_await t.join();

    EXPECT_EQ(got.size(), static_cast<size_t>(kParts));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<int>(i));
    size_t run = 0, longest = 0, parted = 0;
    for (const std::string& line : log) {
      if (line == "tick") {
        run = 0;
        continue;
      }
      ++parted;
      longest = std::max(longest, ++run);
    }
    EXPECT_EQ(parted, static_cast<size_t>(2 * kParts));
    EXPECT_LE(longest, 16u) << "steps of the parts back to back, with no tick between";
  };
  velk::runUntilComplete(main());
}

// Parts that wait on workers (a large reading parsed off the loop) resume
// through the pace from the worker's end: the loop keeps their work counted
// while they wait, and the pace's queue is touched on the loop alone. Two
// gatherings at once, as two runs of lines.
TEST(Loop, GatherInTurnPartsWaitOnWorkers) {
  auto main = []() -> Awaitable<void> {
    auto part = [](int i) -> Awaitable<int> {
      for (int k = 0; k < 3; ++k) {
        auto job = [i, k] {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          return i * 10 + k;
        };
        const int got = co_await velk::runOnWorker(job);
        if (got != i * 10 + k) co_return -1;
      }
      co_return i;
    };
    auto gathering = [](std::vector<Awaitable<int>> parts, std::vector<int>* got) -> Awaitable<void> {
      *got = co_await velk::gatherInTurn(std::move(parts));
    };
    constexpr int kParts = 100;
    std::vector<int> got[2];
    std::vector<velk::Task> runs;
    for (auto& into : got) {
      std::vector<Awaitable<int>> parts;
      for (int i = 0; i < kParts; ++i) parts.push_back(part(i));
      runs.push_back(velk::spawn("lines", gathering(std::move(parts), &into)));
    }
    for (auto& r : runs) co_await r.join();
    std::vector<int> want(kParts);
    for (int i = 0; i < kParts; ++i) want[i] = i;
    EXPECT_EQ(got[0], want);
    EXPECT_EQ(got[1], want);
  };
  velk::runUntilComplete(main());
}

// Many gatherings in turn at once (fifty requests of lines) share one pace:
// between two turns of other work run a few of their steps in all, not a
// few of each, so that a side request waits a few lines however many run.
TEST(Loop, GatherInTurnShareOnePaceAcrossGatherings) {
  auto main = []() -> Awaitable<void> {
    std::vector<std::string> log;
    bool stop = false;
    auto ticker = [](std::vector<std::string>* log, bool* stop) -> Awaitable<void> {
      while (!*stop) {
        log->push_back("tick");
        co_await velk::yieldNow();
      }
    };
    auto part = [](std::vector<std::string>* log, int i) -> Awaitable<int> {
      log->push_back("part");
      co_await velk::yieldNow();
      log->push_back("again");
      co_return i;
    };
    auto gathering = [](std::vector<Awaitable<int>> parts, std::vector<int>* got) -> Awaitable<void> {
      *got = co_await velk::gatherInTurn(std::move(parts));
    };
    velk::Task t = velk::spawn("ticker", ticker(&log, &stop));
    co_await velk::yieldNow();
    constexpr int kGatherings = 50, kParts = 30;
    std::vector<std::vector<int>> got(kGatherings);
    std::vector<velk::Task> runs;
    for (auto& into : got) {
      std::vector<Awaitable<int>> parts;
      for (int i = 0; i < kParts; ++i) parts.push_back(part(&log, i));
      runs.push_back(velk::spawn("lines", gathering(std::move(parts), &into)));
    }
    for (auto& r : runs) co_await r.join();
    stop = true;
    co_await t.join();

    std::vector<int> want(kParts);
    for (int i = 0; i < kParts; ++i) want[i] = i;
    for (const auto& g : got) EXPECT_EQ(g, want);
    size_t run = 0, longest = 0, stepped = 0;
    for (const std::string& line : log) {
      if (line == "tick") {
        run = 0;
        continue;
      }
      ++stepped;
      longest = std::max(longest, ++run);
    }
    EXPECT_EQ(stepped, static_cast<size_t>(2 * kGatherings * kParts));
    EXPECT_LE(longest, 16u) << "steps of " << kGatherings << " gatherings back to back, with no tick between";
  };
  velk::runUntilComplete(main());
}

TEST(Loop, TimeLimit) {
  auto main = []() -> Awaitable<void> {
    int v = co_await velk::withTimeout(valueAfter(0.0, 7), 1.0);
    EXPECT_EQ(v, 7);

    bool cancelled = false, finished = false;
    bool timedOut = false;
    try {
      co_await velk::withTimeout(sleepNoting(5.0, &cancelled, &finished), 0.01);
    } catch (const velk::TimeoutError& e) {
      timedOut = true;
      EXPECT_STREQ(e.what(), "");
    }
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(cancelled);  // the work was cancelled and had ended before the raise

    std::string caught;
    try {
      (void)co_await velk::withTimeout(failAfter(0.0, "inner"), 1.0);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(caught, "inner");
  };
  velk::runUntilComplete(main());
}

TEST(Loop, RunUntilCompleteRethrowsAndStaysUsable) {
  EXPECT_THROW(velk::runUntilComplete(failAfter(0.0, "x")), std::runtime_error);
  EXPECT_EQ(velk::runUntilComplete(valueAfter(0.0, 3)), 3);
}
