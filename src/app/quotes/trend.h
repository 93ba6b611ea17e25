// Direction and strength of a trend in one column of a table (the first row
// holds the current value, the others one period each), and its wording.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/frame.h"
#include "velk/value.h"

namespace app {

// {trend_phase, metrics{direction, strength, consistency, acceleration},
//  components{short_term, medium_term, long_term}, changes{period: {change, pct_change}}}
velk::Map analyze_trend_strength(const velk::Frame& df, std::string_view ema_col = "ema",
                                 const std::optional<std::vector<velk::Value>>& periods = std::nullopt);

std::string generate_trend_summary(const velk::Frame& df, std::string_view ema_col = "ema");

}  // namespace app
