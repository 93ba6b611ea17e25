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

}  // namespace
