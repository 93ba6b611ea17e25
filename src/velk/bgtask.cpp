// Background tasks and task groups.
#include "velk/bgtask.h"

#include <boost/asio/this_coro.hpp>
#include <date/tz.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "velk/clock.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace velk {

namespace {

using Micros = std::chrono::microseconds;

// The one place that reads the clock for a schedule: wallNow() cut to microseconds and tagged with
// the zone name. Under a TestClock it gives virtual time, so plans and run records follow that
// clock.
DateTime nowIn(const std::string& tz) {
  return DateTime{std::chrono::time_point_cast<Micros>(wallNow()), tz};
}

// "2024-03-08 09:30:00.123456-05:00", the time in its own zone.
std::string timeText(const DateTime& t) {
  try {
    // Throws when the zone name cannot be resolved; the handler then prints the same instant as
    // UTC with a fixed +00:00, so reports and logs still get a time.
    const auto zt = date::make_zoned(t.zone, date::sys_time<Micros>(t.utc.time_since_epoch()));
    return date::format("%F %T%Ez", zt);
  } catch (const std::exception&) {
    return date::format("%F %T+00:00", date::sys_time<Micros>(t.utc.time_since_epoch()));
  }
}

std::string listText(const std::vector<DateTime>& times) {
  std::string out = "[";
  for (size_t i = 0; i < times.size(); ++i) {
    if (i) out += ", ";
    out += timeText(times[i]);
  }
  return out + "]";
}

std::string numberText(double v) {
  // Whole values print without a fraction (60.0 gives "60"); others take 17 significant digits,
  // enough to read the same double back, so 0.1 prints as 0.10000000000000001.
  if (v == static_cast<double>(static_cast<int64_t>(v))) return std::to_string(static_cast<int64_t>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string randomId() {
  static std::mt19937_64 gen{std::random_device{}()};
  char buf[9];
  // Zero padding keeps the id at eight digits for small numbers too; buf's ninth byte is the
  // terminator.
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(gen() & 0xffffffffu));
  return buf;
}

std::atomic<uint64_t> nextIdentity{1};

// Rethrows to get at the message, so `e` must hold an exception.
std::string errorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// ---- BGSchedule -----------------------------------------------------------------

BGSchedule::BGSchedule(BGScheduleInit init)
    : stop(std::move(init.stop)),
      delay(init.delay),
      runtimes(init.runtimes),
      pause(init.pause),
      tz(std::move(init.tz)) {
  // Needs tz, which the initialiser list has already set. A default start copies this value, so
  // without a delay start and created are the same instant.
  created = now();
  start = init.start ? *init.start : created;
  // delay counts days and may be fractional: 0.5 * 86400 moves start by 43200 seconds.
  if (delay != 0)
    start.utc += std::chrono::duration_cast<Micros>(std::chrono::duration<double>(delay * 86400.0));
}

DateTime BGSchedule::now() const { return nowIn(tz); }

std::string BGSchedule::printed() const {
  return "BGSchedule(start=" + timeText(start) + ", stop=" + (stop ? timeText(*stop) : std::string("None")) +
         ", delay=" + numberText(delay) + ", runtimes=" + std::to_string(runtimes) + ", pause=" + numberText(pause) +
         ", created=" + timeText(created) + ", started=" + listText(started) + ", stopped=" + listText(stopped) +
         ", runcount=" + std::to_string(runcount) + ", tz=" + tz + ")";
}

// ---- BGTask -----------------------------------------------------------------------

std::shared_ptr<BGTask> BGTask::create(std::string name, BGWork coroutine, BGTaskInit init) {
  std::shared_ptr<BGTask> t(new BGTask());
  t->name = std::move(name);
  t->id = init.id ? *init.id : randomId();
  t->schedule = init.schedule ? std::move(*init.schedule) : BGSchedule();
  t->final = std::move(init.final);
  t->meta = std::move(init.meta);
  t->identity_ = nextIdentity++;
  // Only a single awaitable is handed to starter() by value; a factory stays in the record because
  // it is called again for each run.
  std::optional<Awaitable<void>> single;
  if (auto* f = std::get_if<BGFactory>(&coroutine))
    t->factory_ = std::move(*f);
  else
    single.emplace(std::move(std::get<Awaitable<void>>(coroutine)));
  t->task = spawn(t->name, starter(t, std::move(single)));
  // A strong pointer in this callback would let the record keep itself alive through its own task
  // member.
  std::weak_ptr<BGTask> weak = t;
  t->task.onDone([weak] {
    if (auto self = weak.lock()) self->task_done();
  });
  return t;
}

// While starter() has its frame, that frame holds a shared pointer to the record, so a caller that
// drops its own pointer does not stop the work.
BGTask::~BGTask() { stop(); }

Awaitable<void> BGTask::starter(std::shared_ptr<BGTask> self, std::optional<Awaitable<void>> single) {
  BGSchedule& s = self->schedule;
  const bool factory = self->factory_ != nullptr;
  // Thrown inside the coroutine, so it surfaces through the task, for instance in wait(), and not
  // from create().
  if (!factory && s.runtimes > 1)
    throw std::logic_error("For repeating events, you must provide a coroutine _function_ instead of a single coroutine");

  // Negative when start has already passed; the first run then begins without a sleep.
  const double runAfter =
      std::chrono::duration<double>(s.start.utc - s.now().utc).count();
  if (runAfter > 0) co_await sleep(runAfter);

  // Copied once: changing schedule.runtimes later does not alter a loop under way, while pause and
  // stop are read again on each run.
  const int64_t runtimes = s.runtimes;
  for (int64_t i = 0; i < runtimes; ++i) {
    const DateTime runStart = s.now();
    s.started.push_back(runStart);
    // A run refused here is still entered in started and stopped, counted and followed by the
    // pause. With runtimes 5 and a stop reached at the third start, the work runs twice and
    // runcount ends at 3.
    const bool stopNow = s.stop && runStart.utc >= s.stop->utc;
    std::exception_ptr failure;
    if (!stopNow) {
      try {
        // Inside the try, so a factory that throws before returning an awaitable counts as a
        // failed run.
        if (factory) single.emplace(self->factory_());
        // `active` is destroyed on leaving the try block, before the stop time below is taken.
        Awaitable<void> active = std::move(*single);
        single.reset();
        co_await std::move(active);
      } catch (...) {
        // Kept for later because a handler may not contain co_await, and the steps below need it.
        failure = std::current_exception();
      }
    }
    const bool cancelled = isCancellation(failure);
    if (failure && !cancelled) {
      // A real failure skips the pause and ends the task at once. The zero stays in the schedule,
      // so later reports show it.
      s.pause = 0;
      log::opt().withTrace(failure).error("[{}] Exception: {}", self->name, errorText(failure));
    }
    // Each entry pairs by index with the one in started; report() relies on this for its
    // durations.
    s.stopped.push_back(s.now());
    ++s.runcount;
    // The request has been delivered; the pause that follows is slept anew
    // and a further stop() ends it.
    if (cancelled) co_await boost::asio::this_coro::reset_cancellation_state();
    if (s.pause != 0) co_await sleep(s.pause);
    // Ends the repetition on failure or cancellation: if the second of three runs throws, runcount
    // is 2 and the third never starts.
    if (failure) std::rethrow_exception(failure);
    if (stopNow) break;
  }
}

void BGTask::task_done() {
  // Set before the callbacks run, so one added from inside a callback is dropped.
  ended_ = true;
  // A copy, because a callback may change `final` during the loop.
  auto callbacks = final;
  for (auto& cb : callbacks) {
    try {
      cb(*this);
    } catch (...) {
      log::opt().withTrace().error("[{}] done callback failed: {}", name, errorText(std::current_exception()));
      // The first callback that throws ends the round; those after it are not called.
      return;
    }
  }
}

void BGTask::add_done_callback(BGDoneCallback cb) {
  if (ended_) return;
  final.push_back(std::move(cb));
}

bool BGTask::stop() {
  if (!task.valid() || task.done()) return false;
  return task.cancel();
}

void BGTask::report() const {
  const std::string metaPart = meta.truthy() ? " :: [" + meta.str() + "] " : std::string();
  const std::string created = timeText(schedule.created);
  const std::string work = factory_ ? "<coroutine function>" : "<coroutine>";
  log::info("[{} :: {}{} :: {}] {}", created, name, metaPart, static_cast<int64_t>(identity_), work);
  log::info("[{} :: {}{}] Schedule: {}", created, name, metaPart, schedule.printed());
  log::info("[{} :: {}{}] Started: {} Stopped: {}", created, name, metaPart, listText(schedule.started),
            listText(schedule.stopped));
  std::string spans = "[";
  // A run in progress has a start but no stop: three starts and two stops give two durations.
  const size_t n = std::min(schedule.started.size(), schedule.stopped.size());
  for (size_t i = 0; i < n; ++i) {
    if (i) spans += ", ";
    spans += timedeltaText(schedule.stopped[i].utc - schedule.started[i].utc);
  }
  spans += "]";
  log::info("[{} :: {}{}] Durations: {}", created, name, metaPart, spans);
}

std::string BGTask::printed() const {
  return "BGTask(name=" + reprText(name) + ", coroutine=" + (factory_ ? "<coroutine function>" : "<coroutine>") +
         ", id=" + reprText(id) + ", schedule=" + schedule.printed() + ", meta=" + meta.repr() + ")";
}

// ---- BGTasks ----------------------------------------------------------------------

BGTasks::BGTasks(std::string name_, std::function<void()> final_)
    : name(std::move(name_)), final(std::move(final_)), self_(std::make_shared<BGTasks*>(this)) {}

// Tasks that outlive the group find null in the shared cell and skip cleanup(). They are not
// stopped here.
BGTasks::~BGTasks() { *self_ = nullptr; }

std::shared_ptr<BGTask> BGTasks::create(std::string taskName, BGWork coroutine, BGTaskInit init) {
  std::shared_ptr<BGTask> t = BGTask::create(std::move(taskName), std::move(coroutine), std::move(init));
  tasks_.push_back(t);
  ++named_[t->name];
  std::shared_ptr<BGTasks*> group = self_;
  // Added in time because the work begins only on the loop's next turn. It captures the cell, not
  // `this`, which may be gone by then.
  t->add_done_callback([group](BGTask& done) {
    if (*group) (*group)->cleanup(done);
  });
  return t;
}

void BGTasks::cleanup(BGTask& task) {
  // Runs before the lookup, so size() still counts the ending task and changes `final` makes to
  // tasks_ cannot invalidate the iterator.
  if (final) final();
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const auto& p) { return p.get() == &task; });
  if (it == tasks_.end()) return;
  tasks_.erase(it);
  auto named = named_.find(task.name);
  // Names may repeat: of two members "a", the first to end leaves a count of 1 and has("a") stays
  // true. A member's name must not change, since the count is found by it.
  if (named != named_.end() && --named->second == 0) named_.erase(named);
}

std::vector<std::shared_ptr<BGTask>> BGTasks::list() const {
  std::vector<std::shared_ptr<BGTask>> out = tasks_;
  // Stable, so tasks created at the same instant, as under a frozen test clock, keep their order
  // of insertion.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->schedule.created.utc < b->schedule.created.utc; });
  return out;
}

bool BGTasks::stopId(std::string_view id) {
  // False means either that no member has this id or that the first match could not be cancelled.
  for (const auto& t : list())
    if (t->id == id) return t->stop();
  return false;
}

bool BGTasks::stopId(int64_t identity) {
  for (const auto& t : list())
    if (static_cast<int64_t>(t->identity()) == identity) return t->stop();
  return false;
}

std::vector<std::shared_ptr<BGTask>> BGTasks::cancel(std::string_view taskName) {
  std::vector<std::shared_ptr<BGTask>> hit;
  // Works on a copy, so a member leaving the group meanwhile does not disturb the loop.
  const auto members = tasks_;
  for (const auto& t : members) {
    if (t->name != taskName) continue;
    hit.push_back(t);
    t->stop();
  }
  return hit;
}

void BGTasks::report() const {
  for (const auto& t : list()) t->report();
}

}  // namespace velk
