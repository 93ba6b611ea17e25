// Command: sched-list, slist
//
// Category: Schedule Management
#include "cmds/schedule/sched_list.h"

#include "app/session/cli.h"
#include "velk/log.h"

namespace cmds {

namespace {

// Events reported in full, four lines each; a scheduler of thousands would
// otherwise write megabytes of log at every listing.
constexpr size_t kReportedEvents = 20;

}  // namespace

velk::Awaitable<velk::Value> IOpScheduleEventList::run() {
  velk::BGTasks& scheduler = *session().scheduler;
  const std::vector<std::shared_ptr<velk::BGTask>> tasks = scheduler.list();
  velk::log::info("Listing {} scheduled events by name...", static_cast<int64_t>(tasks.size()));
  for (size_t i = 0; i < tasks.size() && i < kReportedEvents; ++i) tasks[i]->report();
  if (tasks.size() > kReportedEvents)
    velk::log::info("... and {} more scheduled events, not reported one by one",
                    static_cast<int64_t>(tasks.size() - kReportedEvents));
  velk::List events;
  events.reserve(tasks.size());
  for (const auto& t : tasks) events.emplace_back(t->name);
  const int64_t count = static_cast<int64_t>(events.size());
  co_return velk::Value(velk::Map{{velk::Value("events"), velk::Value(std::move(events))},
                                  {velk::Value("count"), velk::Value(count)}});
}

}  // namespace cmds
