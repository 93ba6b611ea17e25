// Where the expiration search starts, from the session's `dte` and the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <date/date.h>
#include <date/tz.h>

#include "cmds/utils.h"
#include "velk/dispatch.h"

namespace {

using std::chrono::system_clock;

// A wall-clock time in US/Eastern as the instant it is.
system_clock::time_point eastern(date::year_month_day d, int h, int m) {
  const auto local = date::local_days(d) + std::chrono::hours(h) + std::chrono::minutes(m);
  return date::make_zoned("US/Eastern", local).get_sys_time();
}

constexpr auto kWed = date::year(2026) / 3 / 4;  // EST
constexpr auto kFri = date::year(2026) / 3 / 6;
constexpr auto kSat = date::year(2026) / 3 / 7;

TEST(ResolveDte, StartDateAndDayCount) {
  struct Case {
    std::optional<std::string> dte;
    date::year_month_day day;
    int h, m;
    date::year_month_day start;
    int64_t days;
  };
  const Case cases[] = {
      {std::nullopt, kWed, 15, 59, kWed, 0},
      {std::nullopt, kWed, 16, 1, date::year(2026) / 3 / 5, 0},  // after the close: tomorrow
      {"0", kWed, 16, 0, date::year(2026) / 3 / 5, 0},
      {"3", kWed, 15, 59, date::year(2026) / 3 / 7, 3},
      {"3", kWed, 16, 1, date::year(2026) / 3 / 8, 3},
      {" 2 ", kWed, 9, 30, kFri, 2},
      {"-1", kWed, 9, 30, date::year(2026) / 3 / 3, -1},
      // A weekday: the next one after today, the close makes no difference.
      {"fri", kWed, 15, 59, kFri, 2},
      {"fri", kWed, 16, 1, kFri, 2},
      {"friday", kWed, 23, 30, kFri, 2},  // already Thursday by the machine's UTC date
      {"wed", kWed, 10, 0, date::year(2026) / 3 / 11, 7},
      {"th", kWed, 10, 0, date::year(2026) / 3 / 5, 1},
      {"fri", kFri, 10, 0, date::year(2026) / 3 / 13, 7},
      {"m", kFri, 17, 0, date::year(2026) / 3 / 9, 3},
      {"m", kSat, 10, 0, date::year(2026) / 3 / 9, 2},
      {"FRI", kSat, 10, 0, date::year(2026) / 3 / 13, 6},
      // Across the change to daylight time (Sunday 2026-03-08).
      {"t", kSat, 23, 0, date::year(2026) / 3 / 10, 3},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars{{"exchange", "SMART"}};
    if (c.dte) vars["dte"] = *c.dte;
    const cmds::DteStart got = cmds::resolveDte(vars, eastern(c.day, c.h, c.m));
    const std::string what = c.dte.value_or("(absent)") + " at " + date::format("%F", date::sys_days(c.day)) + " " +
                             std::to_string(c.h) + ":" + std::to_string(c.m);
    EXPECT_EQ(date::year_month_day(got.start), c.start) << what;
    EXPECT_EQ(got.days, c.days) << what;
  }
}

TEST(ResolveDte, OnlyTheLowerCaseKeyCounts) {
  const std::map<std::string, std::string> vars{{"DTE", "5"}};
  EXPECT_EQ(cmds::resolveDte(vars, eastern(kWed, 10, 0)).days, 0);
}

TEST(ResolveDte, TextThatIsNoCountFails) {
  struct Case {
    const char* dte;
    const char* message;
  };
  const Case cases[] = {
      {"3.5", "invalid literal for int() with base 10: '3.5'"},
      {"sat", "invalid literal for int() with base 10: 'sat'"},
      {"", "invalid literal for int() with base 10: ''"},
      {"99999999999999999999999", "Count out of range"},
      {"3000000", "Count out of range"},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> vars{{"dte", c.dte}};
    try {
      cmds::resolveDte(vars, eastern(kWed, 10, 0));
      ADD_FAILURE() << c.dte << ": no error";
    } catch (const velk::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.dte;
    }
  }
}

}  // namespace
