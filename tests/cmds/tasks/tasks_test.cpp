// tasklist and taskcancel over the session's background tasks.
#include <gtest/gtest.h>

#include <string>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

velk::Awaitable<void> waitLong() { co_await velk::sleep(3600); }

TEST(Tasks, ListOldestFirstAndCancelInOrderGiven) {
  CommandSession s;
  auto& tasks = *s.session().tasks;
  for (const auto& t : tasks.list()) t->stop();
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return tasks.size() == 0; }));
  EXPECT_EQ(velk::toJson(s.run("tasklist").value), R"({"tasks":[]})");

  // alpha's id has letters, so its upper-case spelling is a different id that must fail.
  velk::BGTaskInit alphaInit;
  alphaInit.id = "ab12cd34";
  auto a = s.session().task_create("alpha", velk::BGWork(waitLong()), std::move(alphaInit));
  auto b = s.session().task_create("beta", velk::BGWork(waitLong()));
  // A scheduled event is not a session task.
  velk::BGTaskInit init;
  init.id = "5c4ed01e";
  auto event = s.session().scheduler->create("event", velk::BGWork(waitLong()), std::move(init));

  EXPECT_EQ(velk::toJson(s.run("tasklist").value),
            R"({"tasks":[{"name":"alpha","id":")" + a->id + R"("},{"name":"beta","id":")" + b->id + R"("}]})");

  const std::string upper = "AB12CD34";
  velk::log::Capture cap(velk::log::INFO);
  const auto r = s.run("taskcancel " + b->id + " nope " + b->id + " 5c4ed01e " + upper);
  EXPECT_EQ(velk::toJson(r.value), R"({"cancelled":[")" + b->id + R"(",")" + b->id +
                                       R"("],"failed":["nope","5c4ed01e","AB12CD34"]})");
  std::vector<std::string> lines;
  for (const auto& rec : cap.records())
    if (rec.message.find("Stopping task") != std::string::npos) lines.push_back(rec.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"[" + b->id + "] Stopping task...", "[nope] Stopping task...",
                                             "[" + b->id + "] Stopping task...", "[5c4ed01e] Stopping task...",
                                             "[" + upper + "] Stopping task..."}));
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return tasks.size() == 1; }));
  EXPECT_EQ(velk::toJson(s.run("tasklist").value), R"({"tasks":[{"name":"alpha","id":")" + a->id + R"("}]})");
  EXPECT_FALSE(event->task.done());
  // An ended task's id fails.
  EXPECT_EQ(velk::toJson(s.run("taskcancel " + b->id).value), R"({"cancelled":[],"failed":[")" + b->id + R"("]})");
  EXPECT_EQ(velk::toJson(s.run("taskcancel").value), R"({"cancelled":[],"failed":[]})");
  a->stop();
  event->stop();
  korvane::testing::pumpUntil([&] { return tasks.size() == 0 && event->task.done(); });
}

}  // namespace
