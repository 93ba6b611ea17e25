// The session reads the loop's clock: under the test clock its "now", its
// run-log stamps and the wall-clock seconds of the terminal room are virtual.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/session/cli.h"
#include "app/session/session_fixture.h"
#include "app/terminal/message_throttle.h"
#include "velk/clock.h"
#include "velk/loop.h"

using namespace std::chrono_literals;

TEST(SessionClock, TheSessionsNowFollowsTheTestClock) {
  ScratchDataDir dir("korvane-session-clock");
  const velk::WallTime start = velk::WallTime{} + 1'767'225'600s;  // 2026-01-01 00:00:00 UTC
  velk::TestClock clock(start);
  app::SessionArgs a;
  a.accountId = "DU1";
  auto session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
  EXPECT_EQ(session->now_.utc, start);

  velk::runUntilComplete(velk::sleep(600));
  session->bottomToolbar();
  EXPECT_EQ(session->now_.utc, start + 600s);
  EXPECT_EQ(app::wallClockSeconds(), 1'767'225'600.0 + 600);
  session.reset();
}
