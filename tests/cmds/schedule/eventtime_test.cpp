// The event date-time reader against python-dateutil, and its placement on
// the US/Eastern clock.
#include "cmds/schedule/eventtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "support/python_oracle.h"
#include "velk/dispatch.h"

namespace {

using korvane::testing::runPythonLines;

std::string utcText(const velk::DateTime& t) { return date::format("%Y-%m-%dT%H:%M:%S", t.utc); }

std::optional<std::string> ours(const std::string& day, const std::string& text) {
  const date::year_month_day d{date::year(std::stoi(day.substr(0, 4))),
                               date::month(static_cast<unsigned>(std::stoi(day.substr(5, 2)))),
                               date::day(static_cast<unsigned>(std::stoi(day.substr(8, 2))))};
  try {
    return utcText(cmds::placeEastern(cmds::readEventTime(text, d)));
  } catch (const velk::ValueError&) {
    return std::nullopt;
  }
}

// Every form we read, as dateutil reads it.
const std::vector<std::string> kSupported = {
    "2025-04-15",
    "2025-04-15 16:00",
    "2025-04-15 16:00:05",
    "2025-04-15T16:00",
    "2025-04-15T16:00:05.25",
    "2025-04-15 16:00:05.123456",
    "  2025-04-15   16:00  ",
    "2025-04-15 4:00pm",
    "2025-04-15 4:00 PM",
    "16:00",
    "9:30",
    "09:30:15",
    "4:00pm",
    "4:00 pm",
    "12:00am",
    "12:30pm",
    "0:15am",
    "11:59:59 PM",
    "04/15/2025",
    "4/15/2025",
    "4/15/2025 4:00pm",
    "12/31/2025 23:59:59",
    "Apr 15 2025",
    "Apr 15 2025 4:00pm",
    "april 15 2025 16:00",
    "April 15, 2025",
    "APR 15, 2025 9:30 am",
    "Sept 3 2025 09:30",
    "Sep. 3 2025",
    "Dec 1 2025 00:00",
    "2026-03-08 02:30",  // skipped by the spring change
    "2026-03-08 03:30",
    "2026-11-01 01:30",  // repeated in autumn: the first (EDT) one
    "2026-11-01 02:30",
    "2024-02-29",
    "1:30",
};

// Refused by us (dateutil reads some of these: the closing note lists them).
const std::vector<std::string> kRefused = {
    "",
    "   ",
    "today",
    "tomorrow",
    "now",
    "next friday",
    "2025-04-15 16:00-05:00",
    "2025-04-15T16:00Z",
    "2025-04-15 16:00 EST",
    "2025-04-15 16:00 UTC",
    "2025-04-15 16:00 +0100",
    "16:00 America/New_York",
    "2025-02-30",
    "2025-13-01",
    "2025-04-15 24:00",
    "2025-04-15 16:60",
    "13:00pm",
    "4pm",
    "1600",
    "15 Apr 2025",
    "April 15th 2025",
    "2025/04/15",
    "15.04.2025",
    "20250415",
    "Apr 2025",
    "4/15",
    "2025-04-15 16:00 extra",
    "garbage",
    "Tuesday",
    "tomorrow 25:00",
    "today at 4:00pm",
};

TEST(EventTime, SupportedFormsReadAsDateutilReadsThem) {
  if (!korvane::testing::havePythonModule("dateutil")) GTEST_SKIP() << "python3-dateutil missing";
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char* day : {"2026-03-04", "2026-11-01", "2026-03-08"})
    for (const auto& t : kSupported) {
      cases.emplace_back(day, t);
      lines.push_back(std::string(day) + "|" + t);
    }
  const auto want = runPythonLines("cmds/schedule/eventtime_oracle.py", lines);
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto got = ours(cases[i].first, cases[i].second);
    ASSERT_NE(want[i], "REFUSED") << cases[i].second;
    ASSERT_TRUE(got) << "refused: '" << cases[i].second << "'";
    EXPECT_EQ(*got, want[i]) << "'" << cases[i].second << "' on " << cases[i].first;
  }
}

TEST(EventTime, OtherFormsAndZonesAreRefused) {
  for (const auto& t : kRefused) EXPECT_FALSE(ours("2026-03-04", t)) << "read: '" << t << "'";
}

TEST(EventTime, ClockChangesAndRelativeDays) {
  struct Case {
    const char* day;
    const char* text;
    const char* utc;
  };
  const Case cases[] = {
      {"2026-03-04", "2026-03-08 02:30", "2026-03-08T07:30:00"},  // 03:30 EDT
      {"2026-03-04", "2026-11-01 01:30", "2026-11-01T05:30:00"},  // 01:30 EDT
      {"2026-03-04", "today 16:00", "2026-03-04T21:00:00"},
      {"2026-03-04", "tomorrow 9:30am", "2026-03-05T14:30:00"},
      {"2026-03-07", "Tomorrow 02:30", "2026-03-08T07:30:00"},
      {"2026-12-31", "tomorrow 00:00", "2027-01-01T05:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ours(c.day, c.text), std::optional<std::string>(std::string(c.utc) + ".000000")) << c.text;
}

// The day a time alone falls on is the market's, whatever zone the machine is in.
TEST(EventTime, MissingDatePartsComeFromTheEasternDate) {
  const char* zones[] = {"Asia/Tokyo", "UTC", "America/Los_Angeles"};
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // 2026-03-04 22:30 EST is already 2026-03-05 in Tokyo and by UTC.
  const auto now = date::make_zoned("US/Eastern", date::local_days(date::year(2026) / 3 / 4) + std::chrono::hours(22) +
                                                      std::chrono::minutes(30))
                       .get_sys_time();
  for (const char* tz : zones) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    const velk::DateTime t = cmds::easternEventTime("23:00", now);
    EXPECT_EQ(utcText(t), "2026-03-05T04:00:00.000000") << tz;
    EXPECT_EQ(t.zone, "US/Eastern");
  }
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
