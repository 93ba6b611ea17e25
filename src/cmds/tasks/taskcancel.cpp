// Command: taskcancel
//
// Category: Task Management
#include "cmds/tasks/taskcancel.h"

#include "app/session/cli.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace cmds {

// A stop is a request: a task named under "cancelled" ends when it next runs.
velk::Awaitable<velk::Value> IOpTaskCancel::run() {
  velk::List cancelled, failed;
  for (const velk::Value& id : get("ids").asList()) {
    velk::log::info("[{}] Stopping task...", id);
    if (session().task_stop_id(id.asText()))
      cancelled.push_back(id);
    else
      failed.push_back(id);
  }
  if (cancelled.empty() && !failed.empty()) refuse("No running task found for: {}", velk::echoedList(failed));
  co_return velk::Value(velk::Map{{velk::Value("cancelled"), velk::Value(std::move(cancelled))},
                                  {velk::Value("failed"), velk::Value(std::move(failed))}});
}

}  // namespace cmds
