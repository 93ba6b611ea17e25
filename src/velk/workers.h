// A small pool of worker threads for blocking work (parsing a large document):
// runOnWorker runs a function on a worker and resumes the awaiting coroutine on
// its own executor (the loop) with the function's result or failure. The
// function must touch nothing the loop owns. Large values are let go of
// there too, and the allocator's free memory given back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "velk/memory_bound.h"
#include "velk/value.h"

namespace velk {

namespace detail {
// Runs `job` on one of the pool's threads (started on first use, two of them,
// joined at exit).
void postToWorkers(std::function<void()> job);
// Whether a job posted to the workers has not yet ended. A loop driven on a
// virtual clock waits for such jobs before it moves the clock: a worker's
// real time is no reason for the loop's timers to fire.
bool workersBusy();
// How many times the heap has been walked (looked at or trimmed) so far.
std::size_t heapWalks();
}  // namespace detail

namespace detail {
// One wait on a worker: the awaiting coroutine's handler, completed once,
// by the job's end or by a cancellation of the wait, whichever comes first.
// Only the loop touches the handler; the worker reads `abandoned` alone.
template <class Handler>
struct WorkerWait {
  explicit WorkerWait(Handler h) : handler(std::move(h)) {}
  std::optional<Handler> handler;
  boost::asio::cancellation_slot slot;
  std::atomic<bool> abandoned{false};
};
}  // namespace detail

// Runs `fn()` on a worker thread; the caller's coroutine resumes on its own
// executor. Cancelling the waiter ends the wait at once with the cancellation
// (a stop does not wait out a long job), while a function already running
// goes on to its end and its result is dropped; one not started yet is not
// run. So the function owns everything it uses (captures by value, never a
// reference into the caller's frame) and touches nothing the loop owns. Its
// captures are let go of on the worker before the caller resumes.
// R must be default-constructible.
template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R> && std::is_move_constructible_v<R>)
boost::asio::awaitable<R> runOnWorker(F fn) {
  auto init = [](auto handler, F fn) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    auto ex = work.get_executor();
    using Handler = decltype(handler);
    auto wait = std::make_shared<detail::WorkerWait<Handler>>(std::move(handler));
    wait->slot = boost::asio::get_associated_cancellation_slot(*wait->handler);
    if (wait->slot.is_connected()) {
      wait->slot.assign([wait, ex](boost::asio::cancellation_type) {
        wait->abandoned = true;
        // Completed on a later turn, never inside the cancelling call.
        boost::asio::post(ex, [wait] {
          if (!wait->handler) return;
          wait->slot.clear();
          Handler h = std::move(*wait->handler);
          wait->handler.reset();
          std::move(h)(std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
                       R{});
        });
      });
    }
    detail::postToWorkers([wait, work = std::move(work), fn = std::move(fn)]() mutable {
      std::exception_ptr failure;
      std::optional<R> result;
      {
        // What the function holds (a 64 MB chain it walked) is let go of
        // here, before the loop hears of the end: a look at the memory the
        // loop then asks for finds it free.
        F job = std::move(fn);
        if (!wait->abandoned) {
          try {
            result.emplace(job());
          } catch (...) {
            failure = std::current_exception();
          }
        }
      }
      auto ex = work.get_executor();
      boost::asio::post(ex, [wait, failure, result = std::move(result)]() mutable {
        if (!wait->handler) return;  // the wait was cancelled and has ended
        if (wait->slot.is_connected()) wait->slot.clear();
        Handler h = std::move(*wait->handler);
        wait->handler.reset();
        if (failure)
          std::move(h)(failure, R{});
        else
          std::move(h)(nullptr, std::move(*result));
      });
      work.reset();
    });
  };
  // Not a coroutine itself: the function object never lives in a coroutine
  // frame as a parameter (GCC 12 destroys such parameters twice).
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, R)>(
      init, boost::asio::use_awaitable, std::move(fn));
}

// Lets go of `values` on a worker, or on the loop when they hold a record
// (which may be the last hold on something the loop owns; one marked plain
// data, a kept answer's text, does not count): freeing the
// results of thousands of lines holds the loop for a good part of a second,
// and freeing them a slice a turn still does when the allocator gives its
// memory back in one go.
void releaseOffLoop(List values);

// Lets go of a sent answer's text on a worker: a text of tens of MB is a
// mapping of its own, and unmapping it page by page held the loop some 20 ms.
void releaseTextOffLoop(std::string text);

// Lets go of a large value a command read and no longer needs (another
// command's answer: a 23 MB option chain) through releaseOffLoop when it
// goes out of scope; a value moved on meanwhile (to a worker) is left to its
// new owner. Freeing such a value on the loop held it for a good part of a
// second.
class ReleasedOffLoop {
 public:
  explicit ReleasedOffLoop(Value& held) : held_(held) {}
  ReleasedOffLoop(const ReleasedOffLoop&) = delete;
  ReleasedOffLoop& operator=(const ReleasedOffLoop&) = delete;
  ~ReleasedOffLoop();

 private:
  Value& held_;
};

// Has every allocation of kMappedBlockBytes or more mapped on its own, given
// back to the system when it is freed, whatever was freed before: by itself
// the allocator raises that threshold up to 32 MB once a large block is
// freed, and the growing texts of large answers (1, 2 ... 32 MB) then stay
// in the heap, where only a trim holding the allocator's lock gives them
// back. Called once by the service at its start.
void keepLargeBlocksMapped();
inline constexpr std::size_t kMappedBlockBytes = std::size_t{256} << 10;

// While the answers in flight hold more than kLargeWorkBytes, a worker trims
// the heap every kLargeWorkTrimEvery (any thread may call it; a call while
// the trims run is a no-op): the work of large answers frees as it goes
// (the values each line built before its text was kept), and one trim of
// all of it when they end, half a gigabyte, held the allocator's lock, and
// the loop's allocations with it, for 100-200 ms. Once they hold less, one
// last trim kLastLargeWorkTrimAfter later gives back what their end freed.
void trimWhileLargeWork();
inline constexpr std::size_t kLargeWorkBytes = std::size_t{16} << 20;
inline constexpr auto kLargeWorkTrimEvery = std::chrono::milliseconds(100);
inline constexpr auto kLastLargeWorkTrimAfter = std::chrono::seconds(1);

// Has a worker give the allocator's free memory back to the system (after a
// large answer, so the process does not keep its high-water mark): walking
// the heap takes longer than the loop may be held. Trims asked for together
// are made once.
void trimMemorySoon();

// Has a worker look at what the process holds and give the allocator's free
// memory back when the resident memory beyond what is in use has grown by
// more than kHeldSlackBytes since the last time it was given back: work that
// built much and answered little (a table written to a file, triggers
// removed) leaves that much behind. One look at a time; asking while one is
// under way is a no-op.
void giveBackMemorySoon();
inline constexpr std::size_t kHeldSlackBytes = std::size_t{16} << 20;
// The same look, made by the worker calling it: now, or once the rest after
// the last look or trim is over (each walks the heap holding the allocator,
// and the loop with it).
void giveBackMemoryHere();

// An outside service's answer past this many bytes is read on a worker:
// reading it on the loop would hold every quote, walk and trigger meanwhile.
inline constexpr std::size_t kWorkerInputBytes = std::size_t{256} << 10;
// What reading an outside service's answer into values holds at its
// height, the answer's text included, in times the text: a reading on a
// worker holds that much of the answers in flight (velk/memory_bound.h)
// until it ends. Measured for each reader on answers of 64 MB (the figures
// in bench/outside_readings.md): a whole document read into values takes
// 10.7 times its text; readers that keep a part of it in another form as it
// is read take their own.
struct ReadingCost {
  std::size_t timesText;
};
inline constexpr ReadingCost kWholeDocumentCost{11};

namespace detail {
template <class R>
boost::asio::awaitable<R> readyValue(R value) {
  co_return value;
}
}  // namespace detail

// Runs `fn()` on a worker when its input of `bytes` is past `threshold`, else
// at once on the loop (a small answer is not worth the hop). A plain function
// returning the awaitable: the function object never is a coroutine's
// parameter. Bind the result to a named local before awaiting it.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> runOnWorkerWhenLarge(std::size_t bytes, F fn, std::size_t threshold) {
  if (bytes > threshold) return runOnWorker(std::move(fn));
  return detail::readyValue<R>(fn());
}

// The same for `fn` reading an outside service's answer of `bytes` into
// values: past kWorkerInputBytes on a worker, holding `cost` times the
// answer of the answers in flight until the reading is over (alone, it may
// pass the bound). What the
// reading built and let go of (the whole document, read to keep a part of
// it) is given back there: each worker's allocator kept its own, and a
// report of six readings, made on both workers, peaked at twice its need.
// Throws InFlightBoundReached, reading nothing, when the answers in flight
// cannot hold it.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> runOnWorkerWhenLarge(std::size_t bytes, F fn, ReadingCost cost = kWholeDocumentCost) {
  if (bytes <= kWorkerInputBytes) return detail::readyValue<R>(fn());
  auto hold = std::make_shared<InFlightHold>();
  if (!hold->grow(cost.timesText * bytes)) throw InFlightBoundReached{};
  return runOnWorker([hold = std::move(hold), fn = std::move(fn)]() mutable {
    R read = fn();
    giveBackMemoryHere();
    return read;
  });
}

}  // namespace velk
