// Command: sched-list, slist
//
// Category: Schedule Management
#include "cmds/schedule/sched_list.h"

#include "app/session/cli.h"
#include "velk/log.h"

namespace cmds {

velk::Awaitable<velk::Value> IOpScheduleEventList::run() {
  velk::BGTasks& scheduler = *session().scheduler;
  velk::log::info("Listing {} scheduled events by name...", static_cast<int64_t>(scheduler.size()));
  scheduler.report();
  velk::List events;
  for (const auto& t : scheduler.list()) events.emplace_back(t->name);
  const int64_t count = static_cast<int64_t>(events.size());
  co_return velk::Value(velk::Map{{velk::Value("events"), velk::Value(std::move(events))},
                                  {velk::Value("count"), velk::Value(count)}});
}

}  // namespace cmds
