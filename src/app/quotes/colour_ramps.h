// Background colours of percentage changes in the toolbar's markup: the
// sign and size of a change picks a colour of MONEY_COLORS, and the text (or
// each text of a list) is wrapped in an element carrying that background.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace app {

// The ascending breakpoints (percent) of mkPctColor.
std::span<const double> pctColorRanges();

// The colour of x against ascending breakpoints: the colour at position
// idx * (COLOR_COUNT / breakpoints) of the first breakpoint x does not
// exceed, the ramp's last colour above them all.
std::string colorRange(double x, std::span<const double> colorRanges);

// The text (or texts) wrapped in "<aaa bg='COLOUR'>...</aaa>": unchanged for
// 0 and NaN, "ansibrightblue" from 0.98 up, else colorRange(n). The texts go
// in as they are: callers escape what they insert.
std::string mkcolor(double n, const std::string& val, std::span<const double> colorRanges);
std::vector<std::string> mkcolor(double n, std::vector<std::string> vals, std::span<const double> colorRanges);

// mkcolor over the percentage breakpoints.
std::string mkPctColor(double a, const std::string& b);
std::vector<std::string> mkPctColor(double a, std::vector<std::string> b);

}  // namespace app
