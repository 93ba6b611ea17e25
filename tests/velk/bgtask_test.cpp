// Background tasks on their schedules, stops, reports and task groups.
#include "velk/bgtask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "velk/log.h"

using velk::Awaitable;
using velk::BGSchedule;
using velk::BGTask;
using velk::BGTasks;

namespace {

using Clock = std::chrono::steady_clock;

// The result is b minus a, so it is positive when b is the later instant. Both sides use the utc
// member, which keeps a schedule's zone out of the sum.
double secondsBetween(const velk::DateTime& a, const velk::DateTime& b) {
  return std::chrono::duration<double>(b.utc - a.utc).count();
}

velk::BGSchedule schedule(velk::BGScheduleInit init) { return BGSchedule(std::move(init)); }

// Tasks reach this through a raw pointer, so a Counter must outlive the tasks that count on it.
// Tasks given the same Counter add to the same total.
struct Counter {
  int calls = 0;
  int failOn = 0;  // 1-based run that throws; 0 never
  double work = 0;
};

// The returned factory makes a fresh coroutine per call, which is what lets a task repeat. The
// inner lambda takes the pointer as a parameter instead of capturing it: a coroutine's parameters
// are copied into its frame, while captures stay in the closure, and that closure is destroyed as
// soon as the factory returns.
velk::BGFactory counting(Counter* c) {
  return [c]() -> Awaitable<void> {
    auto body = [](Counter* c) -> Awaitable<void> {
      // The run is numbered before the sleep, so a run cut short in its work still counts, and
      // failOn is compared with this run's own number even if another body counts meanwhile.
      const int n = ++c->calls;
      if (c->work > 0) co_await velk::sleep(c->work);
      if (n == c->failOn) throw std::runtime_error("run " + std::to_string(n) + " failed");
    };
    return body(c);
  };
}

// Waits for the task's end, whatever it is; returns "ok", "cancelled" or the error text.
Awaitable<std::string> outcome(std::shared_ptr<BGTask> t) {
  try {
    co_await t->wait();
    co_return "ok";
  } catch (const std::exception& e) {
    // A cancellation arrives here as an exception like a failure does, so it has to be told apart
    // before the text is returned. Something thrown that is not a std::exception passes on to the
    // caller.
    if (velk::isCancellation(std::current_exception())) co_return "cancelled";
    co_return e.what();
  }
}

std::string runToEnd(std::shared_ptr<BGTask> t) { return velk::runUntilComplete(outcome(std::move(t))); }

}  // namespace

TEST(BGSchedule, ConstructionFillsStartAndAddsTheDelayInDays) {
  BGSchedule plain;
  EXPECT_EQ(plain.start.utc, plain.created.utc);
  EXPECT_EQ(plain.tz, "UTC");
  EXPECT_EQ(plain.runtimes, 1);
  BGSchedule halfDay = schedule({.delay = 0.5});
  // The delay is in days: 0.5 * 86,400 s = 43,200 s between created and start.
  EXPECT_NEAR(secondsBetween(halfDay.created, halfDay.start), 43200.0, 1e-3);
  BGSchedule eastern = schedule({.tz = "US/Eastern"});
  EXPECT_EQ(eastern.now().zone, "US/Eastern");
  EXPECT_NE(plain.printed().find("BGSchedule(start="), std::string::npos);
  EXPECT_NE(plain.printed().find(", stop=None, delay=0, runtimes=1, pause=0, created="), std::string::npos);
}

TEST(BGTask, DefaultScheduleRunsOnceAtOnce) {
  Counter c;
  auto t = BGTask::create("once", counting(&c));
  EXPECT_EQ(c.calls, 0);  // starts on the loop's next turn
  EXPECT_EQ(t->id.size(), 8u);
  EXPECT_TRUE(std::regex_match(t->id, std::regex("[0-9a-f]{8}")));
  EXPECT_EQ(runToEnd(t), "ok");
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(t->started().size(), 1u);
  EXPECT_EQ(t->stopped().size(), 1u);
  EXPECT_EQ(t->schedule.runcount, 1);
  // Once the task has ended there is nothing left to stop, and stop() says so by returning false.
  EXPECT_FALSE(t->stop());
}

TEST(BGTask, RepeatsWithThePauseAfterEveryRun) {
  Counter c;
  const auto begun = Clock::now();
  // Three runs with no work and 0.02 s after each take at least 0.06 s. If the last pause were
  // skipped the total would be near 0.04 s, which the lower bound of 0.059 below tells apart.
  auto t = BGTask::create("rep", counting(&c), {.schedule = schedule({.runtimes = 3, .pause = 0.02})});
  EXPECT_EQ(runToEnd(t), "ok");
  const double took = std::chrono::duration<double>(Clock::now() - begun).count();
  EXPECT_EQ(c.calls, 3);
  ASSERT_EQ(t->started().size(), 3u);
  for (int i = 1; i < 3; ++i) EXPECT_GE(secondsBetween(t->stopped()[i - 1], t->started()[i]), 0.019);
  EXPECT_GE(took, 0.059);  // the pause follows the last run too
}

TEST(BGTask, StartInTheFutureWaitsAndInThePastRunsAtOnce) {
  Counter c;
  BGSchedule later;
  later.start.utc += std::chrono::milliseconds(30);
  auto t = BGTask::create("later", counting(&c), {.schedule = later});
  EXPECT_EQ(runToEnd(t), "ok");
  // The schedule was made a moment before the task, so the gap measured from the task's creation
  // can be slightly under 30 ms; the bound allows 1 ms for that.
  EXPECT_GE(secondsBetween(t->created(), t->started()[0]), 0.029);

  BGSchedule past;
  past.start.utc -= std::chrono::hours(1);
  auto p = BGTask::create("past", counting(&c), {.schedule = past});
  EXPECT_EQ(runToEnd(p), "ok");
  EXPECT_LT(secondsBetween(p->created(), p->started()[0]), 0.02);
}

// A coroutine object can be awaited once, a factory can be called again. So a task given a single
// awaitable accepts one run, refuses more with an error, and ends well without running when
// runtimes is zero or negative.
TEST(BGTask, SingleAwaitableRules) {
  bool ran = false;
  auto body = [](bool* ran) -> Awaitable<void> {
    *ran = true;
    co_return;
  };
  struct Case {
    int64_t runtimes;
    bool futureStart;
    std::string outcome;
    bool ran;
    size_t started;
  };
  const Case cases[] = {
      {1, false, "ok", true, 1},
      {2, true, "For repeating events, you must provide a coroutine _function_ instead of a single coroutine", false, 0},
      {0, false, "ok", false, 0},
      {-1, false, "ok", false, 0},
  };
  for (const auto& c : cases) {
    ran = false;
    BGSchedule s = schedule({.runtimes = c.runtimes});
    // The refused row starts an hour ahead on purpose: its error has to come before the start
    // wait, or this test would sit on the real clock for that hour.
    if (c.futureStart) s.start.utc += std::chrono::hours(1);
    auto t = BGTask::create("single", body(&ran), {.schedule = s});
    EXPECT_EQ(runToEnd(t), c.outcome) << c.runtimes;
    EXPECT_EQ(ran, c.ran) << c.runtimes;
    EXPECT_EQ(t->started().size(), c.started);
    // A refused or empty schedule leaves the run count at 0, in step with the list of starts.
    EXPECT_EQ(t->schedule.runcount, static_cast<int64_t>(c.started));
  }
}

TEST(BGTask, AFailingRunEndsTheTaskWithoutPause) {
  struct Case {
    int failOn;
    double pause;
  };
  // The second case would sleep 5 s if a pause followed the failed run.
  for (const Case& k : {Case{2, 0.02}, Case{1, 5.0}}) {
    // With failOn 2, run 1 succeeds and is followed by its 0.02 s pause, then run 2 throws; the
    // remaining three of the five runs never start.
    Counter c{.failOn = k.failOn};
    // The capture has to exist before the loop runs the task, since the failure is logged during
    // the run.
    velk::log::Capture cap;
    const auto begun = Clock::now();
    auto t = BGTask::create("flaky", counting(&c), {.schedule = schedule({.runtimes = 5, .pause = k.pause})});
    EXPECT_EQ(runToEnd(t), "run " + std::to_string(k.failOn) + " failed");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begun).count(), 2.0);
    EXPECT_EQ(c.calls, k.failOn);
    EXPECT_EQ(t->started().size(), static_cast<size_t>(k.failOn));
    // A run that throws gets its stop time too, so starts and stops stay paired.
    EXPECT_EQ(t->stopped().size(), static_cast<size_t>(k.failOn));
    EXPECT_EQ(t->schedule.runcount, k.failOn);
    // A failure sets the pause in the task's own schedule to 0, which is how the sleep after the
    // failed run is dropped.
    EXPECT_EQ(t->schedule.pause, 0);
    std::vector<std::string> errors;
    for (const auto& r : cap.records())
      if (r.level == "ERROR") errors.push_back(r.message);
    // One failure gives exactly one ERROR record, prefixed with the task's name; records of other
    // levels are passed over.
    EXPECT_EQ(errors, std::vector<std::string>{"[flaky] Exception: run " + std::to_string(k.failOn) + " failed"});
    ASSERT_FALSE(cap.records().empty());
    EXPECT_FALSE(cap.records().back().trace.empty());
  }
}

// The stop at about 10 ms interrupts 5 s of work, yet the end is reported after a further 0.03 s
// pause. Compare the next test, where no work is under way and the end comes at once.
TEST(BGTask, StopDuringTheWorkStillSleepsThePause) {
  Counter c{.work = 5.0};
  auto t = BGTask::create("long", counting(&c), {.schedule = schedule({.runtimes = 3, .pause = 0.03})});
  auto main = [](std::shared_ptr<BGTask> t) -> Awaitable<double> {
    co_await velk::sleep(0.01);
    const auto stoppedAt = Clock::now();
    // EXPECT is used inside coroutines because a fatal ASSERT expands to a plain return, which a
    // coroutine may not contain.
    EXPECT_TRUE(t->stop());
    std::string how = co_await outcome(t);
    EXPECT_EQ(how, "cancelled");
    co_return std::chrono::duration<double>(Clock::now() - stoppedAt).count();
  };
  const double afterStop = velk::runUntilComplete(main(t));
  EXPECT_GE(afterStop, 0.029);
  EXPECT_LT(afterStop, 2.0);  // the work itself was cut short
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(t->started().size(), 1u);
  EXPECT_EQ(t->stopped().size(), 1u);
  EXPECT_EQ(t->schedule.runcount, 1);
  EXPECT_EQ(t->schedule.pause, 0.03);  // not zeroed by a stop
  EXPECT_FALSE(t->stop());
}

TEST(BGTask, StopDuringTheStartWaitOrThePauseEndsAtOnce) {
  struct Case {
    const char* what;
    double startIn;
    double pause;
    size_t started;
  };
  // In the first row the stop lands in the 5 s wait for the start, so no run begins. In the second
  // the first run ends at once and the stop lands in the 5 s pause, so one start is recorded.
  const Case cases[] = {{"start wait", 5.0, 0, 0}, {"pause", 0, 5.0, 1}};
  for (const auto& c : cases) {
    Counter counter;
    BGSchedule s = schedule({.runtimes = 2, .pause = c.pause});
    s.start.utc += std::chrono::milliseconds(static_cast<int64_t>(c.startIn * 1000));
    auto t = BGTask::create("t", counting(&counter), {.schedule = s});
    auto main = [](std::shared_ptr<BGTask> t) -> Awaitable<std::string> {
      co_await velk::sleep(0.01);
      t->stop();
      co_return co_await outcome(t);
    };
    const auto begun = Clock::now();
    EXPECT_EQ(velk::runUntilComplete(main(t)), "cancelled") << c.what;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begun).count(), 1.0) << c.what;
    EXPECT_EQ(t->started().size(), c.started) << c.what;
  }
}

TEST(BGTask, DoneCallbacksRunOnceAfterTheEnd) {
  Counter c;
  int early = 0, late = 0;
  auto t = BGTask::create("cb", counting(&c));
  t->add_done_callback([&early](BGTask&) { ++early; });
  EXPECT_EQ(runToEnd(t), "ok");
  // One more turn of the loop, so that a callback queued at the task's end has run, and a second
  // call would show up, before the count is read.
  velk::runUntilComplete(velk::yieldNow());
  EXPECT_EQ(early, 1);
  // A callback added after the end is not called late: the count is still 0 after another turn.
  t->add_done_callback([&late](BGTask&) { ++late; });
  velk::runUntilComplete(velk::yieldNow());
  EXPECT_EQ(late, 0);
}

TEST(BGTask, ReportShowsTheMetaPartInEveryLine) {
  Counter c;
  auto plain = BGTask::create("plain", counting(&c));
  auto meta = BGTask::create("sched", counting(&c), {.meta = velk::Value("buy AAPL 100")});
  runToEnd(plain);
  runToEnd(meta);
  // Capturing starts after both tasks have ended, so the records are those of the two reports:
  // four lines each, 0 to 3 for plain and 4 to 7 for sched.
  velk::log::Capture cap;
  plain->report();
  meta->report();
  ASSERT_EQ(cap.records().size(), 8u);
  // The first line of a report carries the numeric identity, not the eight-character id.
  const std::string id = std::to_string(plain->identity());
  EXPECT_TRUE(std::regex_match(cap.records()[0].message,
                               std::regex("\\[[^\\]]+ :: plain :: " + id + "\\] <coroutine function>")))
      << cap.records()[0].message;
  EXPECT_TRUE(std::regex_match(cap.records()[1].message, std::regex("\\[[^\\]]+ :: plain\\] Schedule: BGSchedule\\(.*\\)")));
  // One run gives one duration. The fraction is optional in the pattern because a duration of zero
  // whole microseconds may print without it.
  EXPECT_TRUE(std::regex_match(cap.records()[3].message, std::regex("\\[[^\\]]+ :: plain\\] Durations: \\[0:00:00(\\.\\d{6})?\\]")))
      << cap.records()[3].message;
  for (int i = 4; i < 8; ++i)
    EXPECT_NE(cap.records()[i].message.find(" :: sched :: [buy AAPL 100] "), std::string::npos)
        << cap.records()[i].message;
}

TEST(BGTasks, MembersLeaveByThemselvesAndWalkInCreationOrder) {
  int finals = 0;
  // The callback runs once for each member that leaves, hence 3 at the end for three tasks.
  BGTasks group("zent client 0 internal", [&finals] { ++finals; });
  EXPECT_EQ(group.size(), 0u);
  EXPECT_FALSE(group.stopId("00000000"));
  EXPECT_TRUE(group.cancel("none").empty());

  Counter c{.work = 0.01};
  BGSchedule early;  // made first, handed to a task made last
  auto a = group.create("a", counting(&c));
  auto b = group.create("b", counting(&c));
  auto z = group.create("z", counting(&c), {.schedule = early});
  EXPECT_EQ(group.size(), 3u);
  std::vector<std::string> order;
  for (const auto& t : group.list()) order.push_back(t->name);
  // The list follows the creation time of the schedules, not the order of joining: z joined last
  // but holds the oldest schedule, so it comes first.
  EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "b"}));
  runToEnd(a);
  runToEnd(b);
  runToEnd(z);
  // Gives the last member's removal a turn of the loop before the size is read.
  velk::runUntilComplete(velk::yieldNow());
  EXPECT_EQ(group.size(), 0u);
  EXPECT_EQ(finals, 3);
}

TEST(BGTasks, StopByIdByIdentityAndByName) {
  BGTasks group("g");
  Counter c{.work = 1.0};
  // Names need not be unique within a group; cancelling by name below hits both of these.
  auto one = group.create("same", counting(&c));
  auto two = group.create("same", counting(&c));
  auto other = group.create("other", counting(&c), {.id = std::string("cafe0001")});
  auto main = [](BGTasks* g, std::shared_ptr<BGTask> one, std::shared_ptr<BGTask> two,
                 std::shared_ptr<BGTask> other) -> Awaitable<void> {
    // Lets the three tasks get into their 1 s of work, so that the stops meet running tasks.
    co_await velk::sleep(0.005);
    // stopId is overloaded: text is compared with the id, an integer with the identity. The
    // identity written out as digits therefore finds nothing.
    EXPECT_FALSE(g->stopId(std::to_string(other->identity())));  // text never matches an identity
    EXPECT_TRUE(g->stopId("cafe0001"));
    EXPECT_TRUE(g->stopId("cafe0001"));  // still a member until its work has ended
    EXPECT_EQ(g->size(), 3u);
    auto hit = g->cancel("same");
    EXPECT_EQ(hit.size(), 2u);
    // Cancelling only asks for the end. The members stay counted until the loop has let their
    // coroutines finish.
    EXPECT_EQ(g->size(), 3u);
    co_await outcome(one);
    co_await outcome(two);
    co_await outcome(other);
    // The task has ended, so the lookup fails even before the turn below that brings the group's
    // size to 0.
    EXPECT_FALSE(g->stopId(static_cast<int64_t>(other->identity())));  // ended
    co_await velk::yieldNow();
    EXPECT_EQ(g->size(), 0u);
  };
  velk::runUntilComplete(main(&group, one, two, other));

  auto byNumber = group.create("n", counting(&c));
  auto stopIt = [](BGTasks* g, std::shared_ptr<BGTask> t) -> Awaitable<std::string> {
    co_await velk::yieldNow();
    EXPECT_TRUE(g->stopId(static_cast<int64_t>(t->identity())));
    co_return co_await outcome(t);
  };
  EXPECT_EQ(velk::runUntilComplete(stopIt(&group, byNumber)), "cancelled");
}

namespace {

TEST(BGTask, TextFormNamesWhatAndWhen) {
  std::vector<std::string> texts;
  {
    velk::BGTaskInit init;
    init.id = "ab12cd34";
    init.meta = velk::Value("it's");
    // The two tasks differ in the kind of work: a factory prints as a coroutine function, a single
    // awaitable as a coroutine.
    auto t = BGTask::create("say hello", velk::BGFactory([]() -> Awaitable<void> { return velk::sleep(1); }),
                            std::move(init));
    auto u = BGTask::create("once", velk::BGWork(velk::sleep(1)));
    // The texts are taken before the loop has run either task, and the schedules are printed in
    // that same state, so both sides agree.
    texts = {t->printed(), u->printed()};
    const std::string tSchedule = t->schedule.printed();
    const std::string uSchedule = u->schedule.printed();
    // Strings are put in single quotes, but a text holding an apostrophe, as the meta value does,
    // switches to double quotes. A missing meta prints as None.
    EXPECT_EQ(texts[0], "BGTask(name='say hello', coroutine=<coroutine function>, id='ab12cd34', schedule=" +
                            tSchedule + ", meta=\"it's\")");
    EXPECT_EQ(texts[1], "BGTask(name='once', coroutine=<coroutine>, id='" + u->id + "', schedule=" + uSchedule +
                            ", meta=None)");
    // Stopping first spares the two 1 s sleeps; running both to their end then leaves neither
    // behind on the loop.
    t->stop();
    u->stop();
    runToEnd(t);
    runToEnd(u);
  }
}

}  // namespace

