// Command: sched-add, sadd
//
// Category: Schedule Management
#include "cmds/schedule/sched_add.h"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "app/session/cli.h"
#include "cmds/schedule/eventtime.h"
#include "velk/clock.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace cmds {

std::vector<velk::DArg> IOpScheduleEvent::argmap() const {
  return {
      velk::DArg("name", {.desc = "Name of event (for listing and canceling in the future if needed)"}),
      velk::DArg("datetime", {.convert = [](const velk::Value& v) -> velk::Value {
                                return velk::Value(easternEventTime(v.asText(), velk::wallNow()));
                              },
                              .desc = "Date and Time of event (timezone will be Eastern Time)"}),
      velk::DArg("cmd", {.desc = "zent command to run at the given time"}),
  };
}

namespace {

// The event's one run: the command line through the session's runner, then
// the event leaves the scheduler whatever happened.
velk::Awaitable<void> doit(app::DEREVerizadUvo* s, std::string name, std::string cmd) {
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    velk::log::info("[{} :: {}] RUNNING UR CMD!", name, cmd);
    co_await s->buildAndRun(cmd);
    // The runner reports its commands' failures itself, a cancelled wait
    // among them; the request still marks this task.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    cancelled = state.cancelled() != boost::asio::cancellation_type::none;
    if (!cancelled) velk::log::info("[{} :: {}] Completed UR CMD!", name, cmd);
  } catch (...) {
    failure = std::current_exception();
  }
  if (cancelled || failure) {
    if (cancelled || velk::isCancellation(failure))
      velk::log::warning("[{} :: {}] Future Scheduled Task Canceled!", name, cmd);
    else
      velk::log::opt().withTrace(failure).error("[{} :: {}] Scheduled event failed?", name, cmd);
  }
  s->scheduler->cancel(name);
  velk::log::info("[{}] Removed scheduled event!", name);
}

}  // namespace

velk::Awaitable<velk::Value> IOpScheduleEvent::run() {
  app::DEREVerizadUvo& s = session();
  const std::string name = get("name").asText();
  const velk::DateTime when = get("datetime").asDateTime();
  const std::string cmd = get("cmd").asText();

  if (s.scheduler->has(name)) {
    refuse("[{} :: {}] Can't schedule because name already scheduled!", velk::echoedWord(name), velk::echoedWord(cmd));
    co_return velk::Value(false);
  }

  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(velk::wallNow());
  if (now - std::chrono::seconds(1) > when.utc) {
    refuse("You requested to schedule something in the past? Not scheduling.");
    co_return velk::Value(false);
  }

  const auto wait = when.utc - now;
  const auto h = std::chrono::duration_cast<std::chrono::hours>(wait);
  const auto m = std::chrono::duration_cast<std::chrono::minutes>(wait - h);
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(wait - h - m);
  const velk::Map waitParts{{velk::Value("hours"), velk::Value(static_cast<int64_t>(h.count()))},
                            {velk::Value("minutes"), velk::Value(static_cast<int64_t>(m.count()))},
                            {velk::Value("seconds"), velk::Value(static_cast<int64_t>(sec.count()))}};
  velk::log::info("[{} :: {} :: {}] Scheduling: {}", name, velk::Value(when), velk::Value(waitParts), cmd);
  const double seconds = std::chrono::duration<double>(wait).count();
  velk::log::info("[{} :: {}] command is scheduled to run in {:,.2f} seconds ({:,.2f} minutes)!", name, cmd, seconds,
                  seconds / 60);

  velk::BGTaskInit init;
  init.schedule = velk::BGSchedule({.start = when, .tz = "US/Eastern"});
  init.meta = velk::Value(cmd);
  auto task = s.scheduler->create(name, velk::BGWork(doit(&s, name, cmd)), std::move(init));
  velk::log::info("[{} :: {}] Scheduled via: {}", name, cmd, task->printed());
  co_return velk::Value();
}

}  // namespace cmds
