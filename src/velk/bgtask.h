// Named background tasks on the event loop: the run plan and record of runs
// (BGSchedule), one task that runs its work on that plan (BGTask), and the
// group that creates, lists, stops and reports tasks (BGTasks).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velk/loop.h"
#include "velk/value.h"

namespace velk {

// Construction arguments of a schedule; every one optional.
struct BGScheduleInit {
  std::optional<DateTime> start;  // default: the creation time
  std::optional<DateTime> stop;   // a run starting at or after it is not run, and ends the repetition
  double delay = 0;               // days added to start
  int64_t runtimes = 1;           // 0 or less: no run
  double pause = 0;               // seconds after each run, the last included
  std::string tz = "UTC";         // zone of every time the schedule takes
};

struct BGSchedule {
  explicit BGSchedule(BGScheduleInit init = {});

  DateTime start;
  std::optional<DateTime> stop;
  double delay = 0;
  int64_t runtimes = 1;
  double pause = 0;
  DateTime created;
  std::vector<DateTime> started;
  std::vector<DateTime> stopped;
  int64_t runcount = 0;
  std::string tz = "UTC";

  DateTime now() const;
  // "BGSchedule(start=..., stop=None, delay=0, ...)", every field in order.
  std::string printed() const;
};

// The work of a task: an asynchronous function called once per run, or one
// awaitable that can run at most once.
using BGFactory = std::function<Awaitable<void>()>;
using BGWork = std::variant<BGFactory, Awaitable<void>>;

class BGTask;
using BGDoneCallback = std::function<void(BGTask&)>;

struct BGTaskInit {
  std::optional<std::string> id;  // default: 8 random lower-case hex digits
  std::optional<BGSchedule> schedule;
  std::vector<BGDoneCallback> final;
  Value meta;
};

class BGTask : public std::enable_shared_from_this<BGTask> {
 public:
  // Builds the task and starts it: the work begins on the loop's next turn.
  static std::shared_ptr<BGTask> create(std::string name, BGWork coroutine, BGTaskInit init = {});
  ~BGTask();
  BGTask(const BGTask&) = delete;
  BGTask& operator=(const BGTask&) = delete;

  std::string name;
  std::string id;
  BGSchedule schedule;
  Task task;
  std::vector<BGDoneCallback> final;
  Value meta;

  bool isFactory() const { return factory_ != nullptr; }
  // A number no other live task record shares; report() prints it and
  // BGTasks::stopId accepts it.
  uint64_t identity() const { return identity_; }

  const DateTime& created() const { return schedule.created; }
  const std::vector<DateTime>& started() const { return schedule.started; }
  const std::vector<DateTime>& stopped() const { return schedule.stopped; }

  // Adds a callback run once with this task when it has ended; one added
  // after the end is never called.
  void add_done_callback(BGDoneCallback cb);
  // Requests cancellation: true when the work had not ended.
  bool stop();
  // Waits for the end; rethrows its failure or cancellation.
  Awaitable<void> wait() const { return task.join(); }
  // Four INFO lines: identity and work, schedule, run times, durations.
  void report() const;
  // "BGTask(name='...', coroutine=<coroutine function>, id='...',
  // schedule=BGSchedule(...), meta=None)": the fields that say what the task
  // is and when it runs, texts quoted as repr() quotes them.
  std::string printed() const;

 private:
  BGTask() = default;
  static Awaitable<void> starter(std::shared_ptr<BGTask> self, std::optional<Awaitable<void>> single);
  void task_done();

  BGFactory factory_;
  uint64_t identity_ = 0;
  bool ended_ = false;
};

// A group of tasks: each is a member from create() until its work has ended.
class BGTasks {
 public:
  explicit BGTasks(std::string name, std::function<void()> final = {});
  ~BGTasks();
  BGTasks(const BGTasks&) = delete;
  BGTasks& operator=(const BGTasks&) = delete;

  std::string name;
  std::function<void()> final;  // called for every task that ends, before it leaves

  std::shared_ptr<BGTask> create(std::string name, BGWork coroutine, BGTaskInit init = {});
  bool stop(BGTask& task) { return task.stop(); }
  // The first task in creation order whose id is `id` / whose identity number is `identity`.
  bool stopId(std::string_view id);
  bool stopId(int64_t identity);
  void cleanup(BGTask& task);
  size_t size() const { return tasks_.size(); }
  // The members in creation order (by their schedules' creation time).
  std::vector<std::shared_ptr<BGTask>> list() const;
  // Whether a member is named `name`: a lookup, where list() copies and
  // sorts every member (ten thousand schedules made one by one took seconds).
  bool has(std::string_view name) const { return named_.find(name) != named_.end(); }
  // Stops every member named `name`; returns them.
  std::vector<std::shared_ptr<BGTask>> cancel(std::string_view name);
  void report() const;

 private:
  std::vector<std::shared_ptr<BGTask>> tasks_;
  std::map<std::string, size_t, std::less<>> named_;  // members per name
  std::shared_ptr<BGTasks*> self_;
};

}  // namespace velk
