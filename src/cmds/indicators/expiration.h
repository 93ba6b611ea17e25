// The expiration word of the option-exposure commands: an option symbol's
// date, a month-day placed in its coming year, or the text as typed; and the
// date text the options-data service is asked with.
#pragma once

#include <string>
#include <string_view>

#include "velk/clock.h"

namespace cmds {

// "NVDA260417C00100000" -> "260417"; "4-17" -> "YY0417" with YY the last two
// digits of the year the month-day falls in next at `now`; anything else as
// typed. A text with more than one "-" raises velk::InputError.
std::string indicatorExpiration(std::string_view text, velk::WallTime now = velk::wallNow());

// Six digits "260417" -> "2026-04-17"; any other text unchanged.
std::string serviceExpiration(const std::string& expiration);

}  // namespace cmds
