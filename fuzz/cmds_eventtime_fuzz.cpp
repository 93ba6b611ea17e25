// The event date-time reader takes any text: it reads it or refuses it with
// a ValueError, and a time it reads is a real wall-clock time that lands in
// US/Eastern within an hour of itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <date/date.h>

#include "cmds/schedule/eventtime.h"
#include "velk/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const date::year_month_day today = date::year(2026) / 3 / 8;
  try {
    const cmds::LocalMicros wall = cmds::readEventTime(text, today);
    const velk::DateTime placed = cmds::placeEastern(wall);
    // EST and EDT are 5 and 4 hours behind: the instant is 4 to 5 hours (a
    // skipped time: up to 6) after the wall-clock time read as UTC.
    const auto shift = placed.utc.time_since_epoch() - wall.time_since_epoch();
    if (shift < std::chrono::hours(4) || shift > std::chrono::hours(6)) std::abort();
    if (placed.zone != "US/Eastern") std::abort();
  } catch (const velk::ValueError&) {
  }
  return 0;
}
