// The event loop, tasks, sleep, events, gather and the time limit.
#include "velk/loop.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <tuple>

#include "velk/loop_timer.h"
#include "velk/workers.h"

namespace asio = boost::asio;

namespace velk {

asio::io_context& ioContext() {
  static asio::io_context io(1);
  return io;
}

bool isCancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// ---- Event ------------------------------------------------------------------

// Every waiter waits on one timer that never expires; set() cancels those
// waits and bumps the generation, which tells a release from a cancellation.
struct Event::Impl {
  asio::steady_timer timer{ioContext(), asio::steady_timer::time_point::max()};
  bool set = false;
  uint64_t generation = 0;
};

Event::Event() : impl_(std::make_shared<Impl>()) {}
Event::~Event() {
  if (impl_) impl_->timer.cancel();
}

bool Event::isSet() const { return impl_->set; }

void Event::set() {
  if (impl_->set) return;
  impl_->set = true;
  ++impl_->generation;
  impl_->timer.cancel();
}

void Event::clear() { impl_->set = false; }

Awaitable<void> Event::wait() {
  if (impl_->set) co_return;
  std::shared_ptr<Impl> impl = impl_;
  const uint64_t generation = impl->generation;
  try {
    co_await impl->timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    if (impl->generation != generation) co_return;
    throw;
  }
}

// ---- Task -------------------------------------------------------------------

struct Task::State {
  std::string name;
  asio::cancellation_signal signal;
  bool finished = false;
  bool callbacksRun = false;
  std::exception_ptr error;
  std::vector<std::function<void()>> callbacks;
  Event ended;
};

namespace {
const std::string kNoName;

Awaitable<void> taskBody(Awaitable<void> work) {
  // Begin on the next turn of the loop; a cancellation that arrives before
  // then is raised here and the work is dropped unrun.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await std::move(work);
}
}  // namespace

const std::string& Task::name() const { return st_ ? st_->name : kNoName; }
bool Task::done() const { return st_ && st_->finished; }

bool Task::cancel() const {
  if (!st_ || st_->finished) return false;
  st_->signal.emit(asio::cancellation_type::terminal);
  return true;
}

std::exception_ptr Task::error() const { return st_ ? st_->error : nullptr; }
bool Task::cancelled() const { return st_ && isCancellation(st_->error); }

void Task::onDone(std::function<void()> cb) const {
  if (!st_ || st_->callbacksRun) return;
  st_->callbacks.push_back(std::move(cb));
}

Awaitable<void> Task::join() const {
  std::shared_ptr<State> st = st_;
  if (!st) co_return;
  if (!st->finished) co_await st->ended.wait();
  if (st->error) std::rethrow_exception(st->error);
}

Task spawn(std::string name, Awaitable<void> work) {
  Task t;
  t.st_ = std::make_shared<Task::State>();
  t.st_->name = std::move(name);
  std::shared_ptr<Task::State> st = t.st_;
  asio::co_spawn(ioContext(), taskBody(std::move(work)),
                 asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                   st->finished = true;
                   st->error = e;
                   st->ended.set();
                   asio::post(ioContext(), [st] {
                     st->callbacksRun = true;
                     auto callbacks = std::move(st->callbacks);
                     st->callbacks.clear();
                     for (auto& cb : callbacks) cb();
                   });
                 }));
  return t;
}

namespace {
// One step of the loop under the test clock: run what is ready; when nothing
// was and no worker is at a job, move time to the next deadline; with no
// timed wait left, block for real I/O. False when nothing at all is left to run.
bool turnOnTestClock(asio::io_context& io, const bool& finished) {
  if (io.stopped()) io.restart();
  if (io.poll() != 0 || finished) return true;
  // A worker still at its job answers in real time: time stays put until it has.
  if (detail::workersBusy()) {
    io.run_one_for(std::chrono::milliseconds(2));
    return true;
  }
  if (detail::advanceToNextDeadline()) return true;
  if (io.stopped()) return false;
  return io.run_one() != 0;
}
}  // namespace

void runUntilComplete(Awaitable<void> work) {
  asio::io_context& io = ioContext();
  if (io.stopped()) io.restart();
  auto finished = std::make_shared<bool>(false);
  auto error = std::make_shared<std::exception_ptr>();
  asio::co_spawn(io, std::move(work), [finished, error](std::exception_ptr e) {
    *finished = true;
    *error = e;
  });
  while (!*finished) {
    if (testClockActive() ? turnOnTestClock(io, *finished) : io.run_one() != 0) continue;
    if (*finished) break;
    io.restart();
    throw std::logic_error("the event loop ran out of work before the task ended");
  }
  if (*error) std::rethrow_exception(*error);
}

Awaitable<void> sleep(double seconds) {
  LoopTimer timer(co_await asio::this_coro::executor, secondsToDuration(seconds));
  co_await timer.async_wait(asio::use_awaitable);
}

Awaitable<void> yieldNow() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// ---- gather and the time limit ------------------------------------------------

namespace detail {

namespace {
struct GatherState {
  std::size_t remaining = 0;
  std::exception_ptr first;
  Event ended;
  std::vector<Task> tasks;
  // Parts started in turn wait here until the part before them has begun.
  std::vector<Awaitable<void>> waiting;
  std::size_t nextToStart = 0;
  bool stopped = false;
};

void startNext(const std::shared_ptr<GatherState>& gs);

Awaitable<void> gatherMember(Awaitable<void> part, std::shared_ptr<GatherState> gs) {
  // The next part's start is queued behind this one's first stretch of work.
  startNext(gs);
  try {
    co_await std::move(part);
  } catch (...) {
    if (!gs->first) gs->first = std::current_exception();
    gs->ended.set();
  }
  if (--gs->remaining == 0) gs->ended.set();
}

void startNext(const std::shared_ptr<GatherState>& gs) {
  if (gs->stopped || gs->nextToStart >= gs->waiting.size()) return;
  Awaitable<void> part = std::move(gs->waiting[gs->nextToStart++]);
  gs->tasks.push_back(spawn("gather", gatherMember(std::move(part), gs)));
}
}  // namespace

Awaitable<void> gatherAll(std::vector<Awaitable<void>> parts, bool inTurn) {
  if (parts.empty()) co_return;
  auto gs = std::make_shared<GatherState>();
  gs->remaining = parts.size();
  gs->tasks.reserve(parts.size());
  if (inTurn) {
    gs->waiting = std::move(parts);
    startNext(gs);
  } else {
    for (auto& part : parts) gs->tasks.push_back(spawn("gather", gatherMember(std::move(part), gs)));
  }
  try {
    co_await gs->ended.wait();
  } catch (...) {
    if (isCancellation(std::current_exception())) {
      gs->stopped = true;
      gs->waiting.clear();
      for (const Task& t : gs->tasks) t.cancel();
    }
    throw;
  }
  if (gs->first) std::rethrow_exception(gs->first);
}

Awaitable<void> timeLimit(Awaitable<void> work, double seconds) {
  auto ex = co_await asio::this_coro::executor;
  LoopTimer timer(ex, secondsToDuration(seconds));
  auto outcome = co_await asio::experimental::make_parallel_group(
                     asio::co_spawn(ex, std::move(work), asio::deferred), timer.async_wait(asio::deferred))
                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const auto& order = std::get<0>(outcome);
  const std::exception_ptr& failure = std::get<1>(outcome);
  const boost::system::error_code& timerCode = std::get<2>(outcome);
  if (order[0] == 0) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (timerCode) throw boost::system::system_error(timerCode);  // the waiter itself was cancelled
  if (failure && !isCancellation(failure)) std::rethrow_exception(failure);
  throw TimeoutError();
}

}  // namespace detail

}  // namespace velk
