// The event loop, tasks, sleep, events, gather and the time limit.
#include "velk/loop.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <deque>
#include <tuple>
#include <type_traits>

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

// ---- a paced executor ----------------------------------------------------------

namespace {

// One function given to a paced executor, kept until its turn.
struct PacedStep {
  virtual ~PacedStep() = default;
  virtual void run() = 0;
};

template <class F>
struct PacedStepOf final : PacedStep {
  explicit PacedStepOf(F&& f) : fn(std::move(f)) {}
  void run() override { std::move(fn)(); }
  F fn;
};

// How many steps of the pace (a start, or a resumption after a wait) run in
// one turn of the loop at most, and how long a turn of them may go on: a
// quote line's step after its wait (its table built and logged) takes a
// tenth of a millisecond or so, a meta line's far more. The pace is one for
// the process: fifty requests of lines at once still run one turn of steps
// between two of the loop's other work, not fifty.
constexpr std::size_t kStepsPerTurn = 16;
constexpr auto kPaceTurn = std::chrono::milliseconds(2);

struct PaceState {
  std::deque<std::unique_ptr<PacedStep>> steps;
  bool scheduled = false;
};

void schedulePace(const std::shared_ptr<PaceState>& st);

// Runs the next few steps of a pace, then queues itself behind whatever
// else the loop has ready when steps are left.
struct PaceTurn {
  explicit PaceTurn(std::shared_ptr<PaceState> s) : st(std::move(s)) {}
  PaceTurn(PaceTurn&&) = default;
  PaceTurn& operator=(PaceTurn&&) = default;
  // A turn the loop dropped unrun (it was shut down) lets go of the steps:
  // they hold the coroutines that hold this state.
  ~PaceTurn() {
    if (!st) return;
    auto steps = std::move(st->steps);
    st->steps.clear();
    st->scheduled = false;
  }
  void operator()() {
    const std::shared_ptr<PaceState> s = std::move(st);
    s->scheduled = false;
    struct Again {  // also when a step throws
      const std::shared_ptr<PaceState>& s;
      ~Again() {
        if (!s->steps.empty()) schedulePace(s);
      }
    } again{s};
    const auto until = std::chrono::steady_clock::now() + kPaceTurn;
    for (std::size_t n = 0; n < kStepsPerTurn && !s->steps.empty(); ++n) {
      if (n != 0 && std::chrono::steady_clock::now() >= until) break;
      std::unique_ptr<PacedStep> step = std::move(s->steps.front());
      s->steps.pop_front();
      step->run();
    }
  }
  std::shared_ptr<PaceState> st;
};

void schedulePace(const std::shared_ptr<PaceState>& st) {
  if (st->scheduled) return;
  st->scheduled = true;
  asio::post(ioContext(), PaceTurn(st));
}

// The one pace every run of lines steps through, whichever request it is of.
const std::shared_ptr<PaceState>& sharedPace() {
  static const std::shared_ptr<PaceState> pace = std::make_shared<PaceState>();
  return pace;
}

// The loop's executor, but every function given to it waits in its pace's
// queue, which runs a few of them a turn: coroutines started on it
// resume through it after every wait. It never runs a function inside the
// call that gives it. A worker ending its job gives it the caller's
// resumption from its own thread: that function goes to the loop first,
// which alone touches the queue. Tracked, it keeps the loop's work counted
// (a part waiting on a worker is work the loop has).
class PacedExecutor {
 public:
  explicit PacedExecutor(std::shared_ptr<PaceState> st) : st_(std::move(st)) {}

  PacedExecutor require(asio::execution::outstanding_work_t::tracked_t) const {
    PacedExecutor tracked(st_);
    tracked.work_ = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
        ioContext().get_executor());
    return tracked;
  }
  PacedExecutor require(asio::execution::outstanding_work_t::untracked_t) const { return PacedExecutor(st_); }

  asio::execution_context& query(asio::execution::context_t) const noexcept { return ioContext(); }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  PacedExecutor require(asio::execution::blocking_t::never_t) const { return *this; }

  template <class F>
  void execute(F&& f) const {
    using Fn = std::decay_t<F>;
    std::unique_ptr<PacedStep> step = std::make_unique<PacedStepOf<Fn>>(Fn(std::forward<F>(f)));
    if (!ioContext().get_executor().running_in_this_thread()) {
      asio::post(ioContext(), [st = st_, step = std::move(step)]() mutable {
        st->steps.push_back(std::move(step));
        schedulePace(st);
      });
      return;
    }
    st_->steps.push_back(std::move(step));
    schedulePace(st_);
  }

  friend bool operator==(const PacedExecutor& a, const PacedExecutor& b) noexcept { return a.st_ == b.st_; }

 private:
  std::shared_ptr<PaceState> st_;
  std::shared_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
};

static_assert(asio::execution::is_executor<PacedExecutor>::value);

}  // namespace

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
  std::shared_ptr<PaceState> pace;  // the shared one, when the parts run in turn
  std::size_t remaining = 0;
  std::exception_ptr first;
  Event ended;
  std::vector<Task> tasks;
  // The paced parts' cancellations (they run on the pace, not as tasks).
  std::vector<std::shared_ptr<asio::cancellation_signal>> paced;
  // Parts started in turn wait here until the part before them has begun.
  std::vector<Awaitable<void>> waiting;
  std::size_t nextToStart = 0;
  bool stopped = false;
};

void startNext(const std::shared_ptr<GatherState>& gs);

constexpr std::size_t kNotPaced = static_cast<std::size_t>(-1);

// `paced` is the part's place among the paced parts' cancellations.
Awaitable<void> gatherMember(Awaitable<void> part, std::shared_ptr<GatherState> gs, std::size_t paced) {
  // The next part's start is queued behind this one's first stretch of work.
  startNext(gs);
  try {
    co_await std::move(part);
  } catch (...) {
    if (!gs->first) gs->first = std::current_exception();
    gs->ended.set();
  }
  // An ended part needs no cancelling: its cancellation is let go of now, as
  // the parts end, not all together when the last of thousands has.
  if (paced != kNotPaced) gs->paced[paced].reset();
  if (--gs->remaining == 0) gs->ended.set();
}

void startNext(const std::shared_ptr<GatherState>& gs) {
  if (gs->stopped || gs->nextToStart >= gs->waiting.size()) return;
  Awaitable<void> part = std::move(gs->waiting[gs->nextToStart++]);
  // Queued on the loop, not in the pace, where the steps of the part before
  // it may still run in this turn: the next start comes a turn later.
  asio::post(ioContext(), [gs, part = std::move(part)]() mutable {
    if (gs->stopped) return;  // the waiter was cancelled meanwhile: dropped unrun
    auto signal = std::make_shared<asio::cancellation_signal>();
    const std::size_t place = gs->paced.size();
    gs->paced.push_back(signal);
    asio::co_spawn(PacedExecutor(gs->pace), taskBody(gatherMember(std::move(part), gs, place)),
                   asio::bind_cancellation_slot(signal->slot(), [signal](const std::exception_ptr&) {}));
  });
}
}  // namespace

Awaitable<void> gatherAll(std::vector<Awaitable<void>> parts, bool inTurn) {
  if (parts.empty()) co_return;
  auto gs = std::make_shared<GatherState>();
  gs->remaining = parts.size();
  gs->tasks.reserve(parts.size());
  if (inTurn) {
    gs->pace = sharedPace();
    gs->waiting = std::move(parts);
    startNext(gs);
  } else {
    for (auto& part : parts) gs->tasks.push_back(spawn("gather", gatherMember(std::move(part), gs, kNotPaced)));
  }
  try {
    co_await gs->ended.wait();
  } catch (...) {
    if (isCancellation(std::current_exception())) {
      gs->stopped = true;
      gs->waiting.clear();
      for (const Task& t : gs->tasks) t.cancel();
      // Held here: a part that ends as it is cancelled lets go of its own.
      const std::vector<std::shared_ptr<asio::cancellation_signal>> paced = gs->paced;
      for (const auto& signal : paced)
        if (signal) signal->emit(asio::cancellation_type::terminal);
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
