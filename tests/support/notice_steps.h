// The steps of a table of broker messages on one order: "AB*100 +10 A" sends
// A then B a hundred times, lets ten seconds of the test clock pass, then
// sends A; what each letter sends is the caller's.
#pragma once

#include <sstream>
#include <string>

#include "velk/clock.h"

namespace korvane::testing {

template <class Send>
void runNoticeSteps(const std::string& steps, velk::TestClock& clock, Send send) {
  std::istringstream in(steps);
  for (std::string step; in >> step;) {
    if (step == "+10") {
      clock.advance(10);
      continue;
    }
    const size_t star = step.find('*');
    const int times = star == std::string::npos ? 1 : std::stoi(step.substr(star + 1));
    for (int k = 0; k < times; ++k)
      for (char what : step.substr(0, star)) send(what);
  }
}

}  // namespace korvane::testing
