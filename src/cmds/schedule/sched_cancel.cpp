// Command: sched-cancel, scancel
//
// Category: Schedule Management
#include "cmds/schedule/sched_cancel.h"

#include "app/session/cli.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace cmds {

// The cancellation is a request: a waiting event never runs its line, a
// running one is interrupted at its next wait; either leaves the scheduler
// once its task has handled it.
velk::Awaitable<velk::Value> IOpScheduleEventCancel::run() {
  const std::string name = get("name").asText();
  const auto found = session().scheduler->cancel(name);
  if (found.empty()) {
    refuse("[{}] Scheduled event not found?", velk::echoedWord(name));
    co_return velk::Value(false);
  }
  velk::List commands;
  std::string tasks = "[";
  for (size_t i = 0; i < found.size(); ++i) {
    commands.push_back(found[i]->meta);
    tasks += (i ? ", " : "") + found[i]->printed();
  }
  tasks += "]";
  velk::log::info("[{} :: {}] Command(s) deleted!", name, velk::Value(std::move(commands)));
  velk::log::info("[{} :: {}] Task(s) deleted!", name, tasks);
  co_return velk::Value();
}

}  // namespace cmds
