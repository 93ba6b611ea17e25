// The date-time text of a scheduled event: read without a zone and placed on
// the US/Eastern wall clock.
//
// Forms read (letters in any case, blanks around the text ignored):
//   2025-04-15   2025-04-15 16:00   2025-04-15T16:00:05.25
//   16:00   4:00pm   4:00:30 PM
//   04/15/2025   4/15/2025 4:00pm
//   Apr 15 2025 4:00pm   April 15, 2025   Sept. 3 2025 09:30
//   today 16:00   tomorrow 9:30am
// A time alone falls on `today`, a date alone at midnight. Anything else (a
// zone name or offset included) is refused with velk::ValueError.
#pragma once

#include <chrono>
#include <string_view>

#include <date/date.h>

#include "velk/value.h"

namespace cmds {

using LocalMicros = date::local_time<std::chrono::microseconds>;

// The wall-clock time the text names; missing date parts from `today`.
LocalMicros readEventTime(std::string_view text, date::year_month_day today);

// A wall-clock time placed in US/Eastern: a time the spring change skips
// moves forward by the skip (02:30 -> 03:30 EDT), a time the autumn change
// repeats takes its first occurrence (01:30 EDT).
velk::DateTime placeEastern(LocalMicros wall);

// Both, with `today` the US/Eastern date at `now`.
velk::DateTime easternEventTime(std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace cmds
