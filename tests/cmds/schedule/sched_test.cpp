// Scheduled command lines: sched-add, sched-list and sched-cancel against a
// session on the fake gateway, on the test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <date/date.h>
#include <date/tz.h>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/value.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;

// "YYYY-MM-DD HH:MM:SS.ffffff" on the US/Eastern clock, `secs` from now.
std::string easternIn(double secs) {
  const auto t = date::floor<std::chrono::microseconds>(velk::wallNow() +
                                                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                            std::chrono::duration<double>(secs)));
  return date::format("%Y-%m-%d %H:%M:%S", date::make_zoned("US/Eastern", t).get_local_time());
}

struct Sched : ::testing::Test {
  CommandSession s;
  velk::BGTasks& scheduler() { return *s.session().scheduler; }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& t : scheduler().list()) out.push_back(t->name);
    return out;
  }
  // Runs the loop until the scheduler holds nothing named `name`.
  bool gone(const std::string& name) {
    return korvane::testing::pumpUntil([&] {
      for (const auto& t : scheduler().list())
        if (t->name == name) return false;
      return true;
    });
  }
};

TEST_F(Sched, RunsOnceThenTheNameIsFreeAgain) {
  velk::log::Capture cap;
  auto r = s.run("sched-add first \"" + easternIn(1) + "\" \"set SCHED ran\"");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(names(), std::vector<std::string>{"first"});
  EXPECT_EQ(countLines(cap, "[first :: set SCHED ran] Scheduled via: BGTask(name='first'"), 1u);
  EXPECT_EQ(countLines(cap, "meta='set SCHED ran')"), 1u);
  // Taken while it waits.
  auto again = s.run("sadd first \"" + easternIn(30) + "\" \"set OTHER x\"");
  EXPECT_EQ(velk::toJson(again.value), "false");
  EXPECT_EQ(countLines(cap, "[first :: set OTHER x] Can't schedule because name already scheduled!"), 1u);

  ASSERT_TRUE(gone("first"));
  EXPECT_EQ(s.session().localvars.at("SCHED"), "ran");
  EXPECT_EQ(s.session().localvars.count("OTHER"), 0u);
  EXPECT_EQ(countLines(cap, "[first :: set SCHED ran] RUNNING UR CMD!"), 1u);
  EXPECT_EQ(countLines(cap, "[first :: set SCHED ran] Completed UR CMD!"), 1u);
  EXPECT_EQ(countLines(cap, "[first] Removed scheduled event!"), 1u);

  // The name is free again.
  auto third = s.run("sched-add first \"" + easternIn(3600) + "\" \"set SCHED again\"");
  EXPECT_TRUE(third.value.isNone());
  EXPECT_EQ(names(), std::vector<std::string>{"first"});
  EXPECT_TRUE(s.run("sched-cancel first").value.isNone());
  ASSERT_TRUE(gone("first"));
  EXPECT_EQ(s.session().localvars.at("SCHED"), "ran");
}

TEST_F(Sched, PastTimesAndBadTextsAreRefused) {
  velk::log::Capture cap;
  auto past = s.run("sched-add old \"" + easternIn(-5) + "\" \"set X 1\"");
  EXPECT_EQ(velk::toJson(past.value), "false");
  EXPECT_EQ(countLines(cap, "You requested to schedule something in the past? Not scheduling."), 1u);
  EXPECT_TRUE(names().empty());

  for (const char* bad : {"\"2025-04-15 16:00-05:00\"", "\"someday\"", "2025-02-30"}) {
    auto r = s.run(std::string("sched-add bad ") + bad + " \"set X 1\"");
    EXPECT_EQ(r.status, velk::RunResult::Status::Invalid) << bad;
  }
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(s.session().localvars.count("X"), 0u);
}

TEST_F(Sched, WithinTheLastSecondRunsAtOnce) {
  auto r = s.run("sched-add now \"" + easternIn(-0.5) + "\" \"set NOW yes\"");
  EXPECT_TRUE(r.value.isNone());
  ASSERT_TRUE(gone("now"));
  EXPECT_EQ(s.session().localvars.at("NOW"), "yes");
}

TEST_F(Sched, CancelWhileWaitingRunsNothing) {
  velk::log::Capture cap;
  s.run("sched-add later \"" + easternIn(3600) + "\" \"set LATER 1\"");
  s.run("sched-add later2 \"" + easternIn(7200) + "\" \"set LATER 2\"");
  auto listed = s.run("slist");
  EXPECT_EQ(velk::toJson(listed.value), R"({"events":["later","later2"],"count":2})");
  EXPECT_EQ(countLines(cap, "Listing 2 scheduled events by name..."), 1u);

  EXPECT_EQ(velk::toJson(s.run("sched-cancel LATER").value), "false");  // case matters
  EXPECT_EQ(countLines(cap, "[LATER] Scheduled event not found?"), 1u);
  EXPECT_TRUE(s.run("scancel later").value.isNone());
  EXPECT_EQ(countLines(cap, "[later :: ['set LATER 1']] Command(s) deleted!"), 1u);
  EXPECT_EQ(countLines(cap, "[later :: [BGTask(name='later'"), 1u);
  ASSERT_TRUE(gone("later"));
  EXPECT_EQ(velk::toJson(s.run("sched-cancel later").value), "false");
  EXPECT_EQ(names(), std::vector<std::string>{"later2"});
  EXPECT_EQ(countLines(cap, "RUNNING UR CMD!"), 0u);
  EXPECT_EQ(s.session().localvars.count("LATER"), 0u);
  s.run("sched-cancel later2");
  ASSERT_TRUE(gone("later2"));
  EXPECT_EQ(velk::toJson(s.run("sched-list").value), R"({"events":[],"count":0})");
}

TEST_F(Sched, CancelWhileRunningLogsTheWarningAndRemoves) {
  // The bar request's answer is held back, so the line is still running.
  s.gateway().withholdReplies(20);
  velk::log::Capture cap(velk::log::INFO);
  s.run("sched-add busy \"" + easternIn(0.2) + "\" \"kline AAPL\"");
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return countLines(cap, "[AAPL] kline: period=day") == 1; }));
  EXPECT_TRUE(s.run("sched-cancel busy").value.isNone());
  ASSERT_TRUE(gone("busy"));
  EXPECT_EQ(countLines(cap, "[busy :: kline AAPL] Future Scheduled Task Canceled!"), 1u) << cap.joined();
  EXPECT_EQ(countLines(cap, "Completed UR CMD!"), 0u);
  EXPECT_EQ(countLines(cap, "[busy] Removed scheduled event!"), 1u);
}

TEST_F(Sched, AFailingLineIsStillRemoved) {
  // Without a connection rid raises; the runner reports it.
  s.session().ib->disconnect();
  velk::log::Capture cap;
  s.run("sched-add broken \"" + easternIn(0.2) + "\" rid");
  ASSERT_TRUE(gone("broken"));
  EXPECT_EQ(countLines(cap, "[broken :: rid] RUNNING UR CMD!"), 1u);
  EXPECT_EQ(countLines(cap, "[broken] Removed scheduled event!"), 1u);
  EXPECT_TRUE(names().empty());
}

}  // namespace
