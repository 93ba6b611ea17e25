#include "app/terminal/durations.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  double seconds;
  const char* compact;
  const char* longForm;
};

const Case kCases[] = {
    {0, "0.00 s", "0.00 seconds"},
    {0.25, "0.25 s", "0.25 seconds"},
    {1, "1.00 s", "1.00 second"},
    {1.5, "1.50 s", "1.50 seconds"},
    {1.004, "1.00 s", "1.00 seconds"},
    {45, "45.00 s", "45.00 seconds"},
    {60, "1 min", "1 minute"},
    {61, "1 min 1.00 s", "1 minute 1.00 second"},
    {90, "1 min 30.00 s", "1 minute 30.00 seconds"},
    {120, "2 min", "2 minutes"},
    {1800, "30 min", "30 minutes"},
    {3599, "59 min 59.00 s", "59 minutes 59.00 seconds"},
    {3600, "1 hr", "1 hour"},
    {3661.5, "1 hr 1 min 1.50 s", "1 hour 1 minute 1.50 seconds"},
    {86400, "1 d", "1 day"},
    {90061, "1 d 1 hr 1 min 1.00 s", "1 day 1 hour 1 minute 1.00 second"},
    {604800, "7 d", "1 week"},
    {864000, "10 d", "1 week 3 days"},
    {2 * 604800 + 2 * 86400 + 2 * 3600 + 2 * 60 + 2, "16 d 2 hr 2 min 2.00 s",
     "2 weeks 2 days 2 hours 2 minutes 2.00 seconds"},
    // A seconds part above zero is written even when it rounds to 0.00.
    {60.004, "1 min 0.00 s", "1 minute 0.00 seconds"},
    // The split comes before rounding: nothing carries into the minutes.
    {59.999, "60.00 s", "60.00 seconds"},
    {119.996, "1 min 60.00 s", "1 minute 60.00 seconds"},
    // Ties round to the even hundredth on the exact binary value.
    {0.125, "0.12 s", "0.12 seconds"},
    {0.375, "0.38 s", "0.38 seconds"},
    // A span already past (the toolbar's time to the close) keeps its sign.
    {-5, "-5.00 s", "-5.00 seconds"},
    {-3600, "-1 hr", "-1 hour"},
};

TEST(Durations, WorkedValues) {
  for (const Case& c : kCases) {
    EXPECT_EQ(app::as_duration(c.seconds), c.compact) << c.seconds;
    EXPECT_EQ(app::convert_time(c.seconds), c.longForm) << c.seconds;
  }
}

}  // namespace
