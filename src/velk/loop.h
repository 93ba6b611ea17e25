// The process's one event loop and the coroutine helpers everything else
// awaits: spawning a named task that can be cancelled, sleep, a one-shot
// event, gather and a time limit.
//
// Cancellation is a request: Task::cancel() marks the task and aborts the
// wait it is suspended in; the task sees it as a boost::system::system_error
// with boost::asio::error::operation_aborted at that wait (or at its next one,
// when it is not waiting yet). isCancellation() recognises it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace velk {

template <class T = void>
using Awaitable = boost::asio::awaitable<T>;

// The one io_context of the process (single-threaded).
boost::asio::io_context& ioContext();

// True when `e` holds the failure a cancelled wait raises.
bool isCancellation(const std::exception_ptr& e);

// Raised by withTimeout when the time limit passes; like Python's
// TimeoutError its text is empty.
struct TimeoutError : std::runtime_error {
  TimeoutError() : std::runtime_error("") {}
};

// Expires when its owner is destroyed. A coroutine that may outlive its
// object takes the token before its first wait and checks it after every
// wait, before it touches the object again (background work nobody awaits).
class Liveness {
 public:
  Liveness() = default;
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  std::weak_ptr<const bool> token() const { return alive_; }

 private:
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// A coroutine running on the loop, started by spawn(). Copies share one task.
class Task {
 public:
  Task() = default;

  bool valid() const { return st_ != nullptr; }
  const std::string& name() const;
  // True once the work has ended (finished, failed or cancelled).
  bool done() const;
  // Requests cancellation; true when the work had not ended yet. The request
  // is delivered at the task's current wait, never inside this call.
  bool cancel() const;
  // After the end: the failure (a cancellation included), or null.
  std::exception_ptr error() const;
  bool cancelled() const;  // ended by a cancellation
  // Called once, on a later turn of the loop after the work has ended.
  // A callback added after the end is never called.
  void onDone(std::function<void()> cb) const;
  // Waits for the end; rethrows the task's failure or cancellation.
  // Cancelling the waiter does not cancel the task.
  Awaitable<void> join() const;

  friend bool operator==(const Task& a, const Task& b) { return a.st_ == b.st_; }

  struct State;

 private:
  friend Task spawn(std::string name, Awaitable<void> work);
  std::shared_ptr<State> st_;
};

// Starts `work` as a named task. The work begins on the loop's next turn,
// never inside this call, so the caller can finish its own bookkeeping first.
// Must be called on the loop's thread (or before the loop runs).
Task spawn(std::string name, Awaitable<void> work);

// Runs the loop until `work` ends, then returns its result or rethrows its
// failure. Other tasks stay pending for the next run. For tests, benchmarks
// and the program's entry.
void runUntilComplete(Awaitable<void> work);

template <class T>
T runUntilComplete(Awaitable<T> work);

// Suspends for `seconds` (fractions allowed; zero or less still gives way once).
Awaitable<void> sleep(double seconds);
// Gives way to the other tasks once.
Awaitable<void> yieldNow();

// Python's asyncio.Event: wait() suspends until set(); set() releases every
// waiter; clear() makes later waits suspend again.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool isSet() const;
  void set();
  void clear();
  // Returns at once, without giving way, when the event is set.
  Awaitable<void> wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

namespace detail {
// `inTurn`: each part starts only once the part before it has run to its
// first wait, so no more than one start is ever queued on the loop; and
// every step of the parts runs through one queue that runs a few of them a
// turn (loop.cpp's pace), the same queue for every gathering in turn.
Awaitable<void> gatherAll(std::vector<Awaitable<void>> parts, bool inTurn = false);
Awaitable<void> timeLimit(Awaitable<void> work, double seconds);

template <class T>
Awaitable<void> storeResult(Awaitable<T> work, std::shared_ptr<std::vector<std::optional<T>>> out,
                            std::size_t index) {
  T value = co_await std::move(work);
  (*out)[index].emplace(std::move(value));
}
}  // namespace detail

// Runs every part concurrently and completes with their results in the order
// given. The first failure ends the wait and is rethrown; the other parts keep
// running. Cancelling the waiter cancels every part still running.
// An empty list completes at once.
inline Awaitable<void> gather(std::vector<Awaitable<void>> parts) {
  co_await detail::gatherAll(std::move(parts));
}

template <class T>
Awaitable<std::vector<T>> gather(std::vector<Awaitable<T>> parts, bool inTurn = false) {
  auto out = std::make_shared<std::vector<std::optional<T>>>(parts.size());
  std::vector<Awaitable<void>> wrapped;
  wrapped.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i)
    wrapped.push_back(detail::storeResult<T>(std::move(parts[i]), out, i));
  co_await detail::gatherAll(std::move(wrapped), inTurn);
  std::vector<T> results;
  results.reserve(out->size());
  for (auto& r : *out) results.push_back(std::move(*r));
  co_return results;
}

// gather for many parts that may each work a while before their first wait
// (the lines of one expanded command): they still run concurrently, but part
// i + 1 starts only after part i has run to its first wait, a loop turn
// later, so the loop serves its other work between two starts instead of
// running every start back to back. Parts whose waits end together (the
// timers of thousands of lines started within a few milliseconds) resume a
// few at a time, each batch in a turn of its own, so that their work after
// the wait does not hold the loop either. The batches are shared by every
// gathering in turn at once (many requests of lines): their steps take turns
// in one queue, so that other work waits a few steps, however many run.
// Cancelling the waiter also drops the parts not started yet.
template <class T>
Awaitable<std::vector<T>> gatherInTurn(std::vector<Awaitable<T>> parts) {
  return gather(std::move(parts), true);
}

// Python's asyncio.wait_for: runs `work`; when it has not ended after
// `seconds`, cancels it, waits for it to end and raises TimeoutError.
inline Awaitable<void> withTimeout(Awaitable<void> work, double seconds) {
  co_await detail::timeLimit(std::move(work), seconds);
}

template <class T>
Awaitable<T> withTimeout(Awaitable<T> work, double seconds) {
  auto out = std::make_shared<std::vector<std::optional<T>>>(1);
  co_await detail::timeLimit(detail::storeResult<T>(std::move(work), out, 0), seconds);
  co_return std::move(*(*out)[0]);
}

template <class T>
T runUntilComplete(Awaitable<T> work) {
  auto out = std::make_shared<std::vector<std::optional<T>>>(1);
  runUntilComplete(detail::storeResult<T>(std::move(work), out, 0));
  return std::move(*(*out)[0]);
}

}  // namespace velk
