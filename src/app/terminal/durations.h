// Spans of seconds as short texts for people: the compact form ("1 hr 1 min
// 1.50 s") and the long form ("1 hour 1 minute 1.50 seconds").
#pragma once

#include <string>

namespace app {

// Days, hours, minutes and seconds with short unit marks.
std::string as_duration(double seconds);

// Weeks, days, hours, minutes and seconds with unit words and plurals.
std::string convert_time(double seconds);

}  // namespace app
