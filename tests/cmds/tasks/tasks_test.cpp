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

  auto a = s.session().task_create("alpha", velk::BGWork(waitLong()));
  auto b = s.session().task_create("beta", velk::BGWork(waitLong()));
  // A scheduled event is not a session task.
  velk::BGTaskInit init;
  init.id = "5c4ed01e";
  auto event = s.session().scheduler->create("event", velk::BGWork(waitLong()), std::move(init));

  EXPECT_EQ(velk::toJson(s.run("tasklist").value),
            R"({"tasks":[{"name":"alpha","id":")" + a->id + R"("},{"name":"beta","id":")" + b->id + R"("}]})");

  std::string upper = a->id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool hasLetter = upper != a->id;
  velk::log::Capture cap(velk::log::INFO);
  const auto r = s.run("taskcancel " + b->id + " nope " + b->id + " 5c4ed01e " + upper);
  const std::string upperList = hasLetter ? ",\"" + upper + "\"" : "";
  const std::string upperCancelled = hasLetter ? "" : ",\"" + upper + "\"";
  EXPECT_EQ(velk::toJson(r.value), R"({"cancelled":[")" + b->id + R"(",")" + b->id + "\"" + upperCancelled +
                                       R"(],"failed":["nope","5c4ed01e")" + upperList + "]}");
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
