// Values let go of off the loop: on a worker, unless a record in them may
// hold something of the loop's.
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

TEST(ReleaseOffLoop, PlainDataEndsOnAWorkerAndOtherRecordsOnTheLoop) {
  auto main = []() -> Awaitable<void> {
    const std::thread::id loop = std::this_thread::get_id();
    for (const bool plain : {true, false}) {
      SCOPED_TRACE(plain ? "plain data" : "a record");
      auto w = std::make_shared<Watched>();
      List values;
      for (int i = 0; i < 1000; ++i) values.push_back(Value(std::string(100, 'x')));
      values.push_back(watchedObject(w, plain));
      velk::releaseOffLoop(std::move(values));
      for (int i = 0; i < 2000 && !w->ended.load(); ++i) co_await velk::sleep(0.001);
      EXPECT_TRUE(w->ended.load());
      if (w->ended.load()) {
        EXPECT_EQ(w->on == loop, !plain);
      }
    }
  };
  velk::runUntilComplete(main());
}

}  // namespace
