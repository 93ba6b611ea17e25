// Command: tasklist
//
// Category: Task Management
#include "cmds/tasks/tasklist.h"

#include "app/session/cli.h"

namespace cmds {

velk::Awaitable<velk::Value> IOpTaskList::run() {
  velk::List tasks;
  for (const auto& t : session().tasks->list())
    tasks.emplace_back(velk::Map{{velk::Value("name"), velk::Value(t->name)}, {velk::Value("id"), velk::Value(t->id)}});
  co_return velk::Value(velk::Map{{velk::Value("tasks"), velk::Value(std::move(tasks))}});
}

}  // namespace cmds
