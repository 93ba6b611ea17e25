// Values let go of off the loop: on a worker, unless a record in them may
// hold something of the loop's; and the walks of the heap that give memory
// back, spaced out.
#include "velk/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "velk/loop.h"

namespace {

using velk::Awaitable;
using velk::List;
using velk::Value;

// An object whose end notes the thread it ended on.
struct Watched {
  std::atomic<bool> ended{false};
  std::thread::id on;
};

Value watchedObject(std::shared_ptr<Watched> w, bool plainData) {
  velk::Object o;
  o.ptr = std::shared_ptr<void>(new int(0), [w](void* p) {
    delete static_cast<int*>(p);
    w->on = std::this_thread::get_id();
    w->ended.store(true);
  });
  o.type = &typeid(int);
  o.plainData = plainData;
  return Value(std::move(o));
}

// Where a value let go of ends: a record on the loop; plain data among
// containers (the values of large results) on a worker; plain data where
// nothing below is a container (the kept texts of a run's lines, the loop's
// own allocations) on the loop, a slice a turn, not on a worker that would
// take the allocator's lock from the loop at every free.
TEST(ReleaseOffLoop, RecordsAndKeptTextsEndOnTheLoopAndValuesOnAWorker) {
  auto main = []() -> Awaitable<void> {
    const std::thread::id loop = std::this_thread::get_id();
    struct Case {
      const char* what;
      bool plain, nested, onLoop;
    };
    const Case cases[] = {
        {"a record among texts", false, false, true},
        {"plain data among texts", true, false, true},
        {"plain data among containers", true, true, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      auto w = std::make_shared<Watched>();
      List values;
      for (int i = 0; i < 3000; ++i) {
        Value text(std::string(100, 'x'));
        values.push_back(c.nested ? Value(velk::Map{{Value("k"), std::move(text)}}) : std::move(text));
      }
      values.insert(values.begin(), watchedObject(w, c.plain));
      List one;
      one.push_back(Value(std::move(values)));  // as an answer's writer hands its result over
      velk::releaseOffLoop(std::move(one));
      for (int i = 0; i < 2000 && !w->ended.load(); ++i) co_await velk::sleep(0.001);
      EXPECT_TRUE(w->ended.load());
      if (w->ended.load()) {
        EXPECT_EQ(w->on == loop, c.onLoop);
      }
    }
  };
  velk::runUntilComplete(main());
}

// Sixteen large answers ending together asked for a trim each, and their
// releases for a look after every slice: each walks the heap holding the
// allocator, and made back to back on both workers they held the loop more
// than a second. Asked for together, they are made a few times at most.
TEST(GiveBackMemory, WalksAskedForTogetherAreMadeAFewTimes) {
  auto main = []() -> Awaitable<void> {
    // Whatever an earlier walk's rest holds back ends first.
    co_await velk::sleep(0.2);
    const std::size_t before = velk::detail::heapWalks();
    for (int i = 0; i < 64; ++i) {
      velk::trimMemorySoon();
      velk::detail::postToWorkers([] { velk::giveBackMemoryHere(); });
    }
    for (int i = 0; i < 200; ++i) co_await velk::sleep(0.005);  // every rest over, the last walk made
    EXPECT_LE(velk::detail::heapWalks() - before, 4u);
  };
  velk::runUntilComplete(main());
}

// An option chain let go of after `fast` or `range` was freed in sixteen
// slices, each trimmed and rested after, holding a worker some 300 ms for a
// chain of a few thousand strikes. A release under the large-work figure is
// freed at once, with at most the slack rule's one walk; a larger one keeps
// its slices.
TEST(ReleaseOffLoop, ASmallReleaseIsFreedAtOnceAndALargeOneInSlices) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is neither walked nor trimmed";
#endif
  auto main = []() -> Awaitable<void> {
    struct Case {
      const char* what;
      int expirations, strikes;
      std::size_t fewestWalks, mostWalks;
    };
    const Case cases[] = {
        {"a chain of 40 expirations of 200 strikes", 40, 200, 0, 1},
        {"a chain of 20,000 expirations of 100 strikes", 20000, 100, 2, 64},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Whatever an earlier walk's rest holds back ends first.
      co_await velk::sleep(0.2);
      auto w = std::make_shared<Watched>();
      velk::Map dates;
      // Let go of last, with the last slice (slices go from the back).
      dates.set(Value("first"), Value(List{watchedObject(w, true)}));
      for (int e = 0; e < c.expirations; ++e) {
        List strikes;
        for (int k = 0; k < c.strikes; ++k) strikes.push_back(Value(300.0 + 0.5 * k));
        dates.set(Value(std::to_string(20300000 + e)), Value(std::move(strikes)));
      }
      List one;
      one.push_back(Value(velk::Map{{Value("DIA"), Value(std::move(dates))}}));
      const std::size_t before = velk::detail::heapWalks();
      velk::releaseOffLoop(std::move(one));
      for (int i = 0; i < 5000 && !w->ended.load(); ++i) co_await velk::sleep(0.001);
      EXPECT_TRUE(w->ended.load());
      const std::size_t walks = velk::detail::heapWalks() - before;
      EXPECT_GE(walks, c.fewestWalks);
      EXPECT_LE(walks, c.mostWalks);
    }
  };
  velk::runUntilComplete(main());
}

// The trims made while large work is under way stopped once it dropped below
// its figure, and what its end let go of stayed resident while idle (700 MB
// after a pile-up of large answers). One last trim follows its end.
TEST(GiveBackMemory, TheEndOfLargeWorkIsFollowedByOneTrim) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is neither walked nor trimmed";
#endif
  auto main = []() -> Awaitable<void> {
    co_await velk::sleep(0.2);
    {
      velk::InFlightHold hold;
      EXPECT_TRUE(hold.grow(velk::kLargeWorkBytes + 1));
      co_await velk::sleep(0.3);
    }
    co_await velk::sleep(0.3);  // the trims of the work itself are over
    const std::size_t before = velk::detail::heapWalks();
    for (int i = 0; i < 300 && velk::detail::heapWalks() == before; ++i) co_await velk::sleep(0.01);
    EXPECT_EQ(velk::detail::heapWalks() - before, 1u);
    co_await velk::sleep(0.5);  // and no more
    EXPECT_EQ(velk::detail::heapWalks() - before, 1u);
  };
  velk::runUntilComplete(main());
}

}  // namespace
