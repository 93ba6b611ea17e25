/*
 * Turns the sign and size of a percentage change into a background colour and wraps toolbar text
 * in it. mkcolor passes changes without a colour straight through, colourOf picks the colour and
 * wrap builds the markup; mkPctColor takes the same path with the fixed percent breakpoints.
 */
#include "app/quotes/colour_ramps.h"

#include <cmath>

#include "app/quotes/quote_tables.h"

namespace app {
namespace {

constexpr double kPctRanges[] = {-0.98, -0.61, -0.33, -0.13, 0, 0.13, 0.33, 0.61, 0.98};

bool uncoloured(double n) { return n == 0 || std::isnan(n); }

std::string colourOf(double n, std::span<const double> colorRanges) {
  return n >= 0.98 ? std::string("ansibrightblue") : colorRange(n, colorRanges);
}

std::string wrap(const std::string& colour, const std::string& v) {
  return "<aaa bg='" + colour + "'>" + v + "</aaa>";
}

}  // namespace

std::span<const double> pctColorRanges() { return kPctRanges; }

std::string colorRange(double x, std::span<const double> colorRanges) {
  const auto& colors = MONEY_COLORS();
  // Whole-number division: with, say, 20 colours and 9 breakpoints the step is 2, so idx 8 picks
  // colour 16.
  size_t buckets = colorRanges.empty() ? 0 : colors.size() / colorRanges.size();
  for (size_t idx = 0; idx < colorRanges.size(); ++idx)
    if (x <= colorRanges[idx]) return colors[idx * buckets];
  return colors.back();
}

std::string mkcolor(double n, const std::string& val, std::span<const double> colorRanges) {
  if (uncoloured(n)) return val;
  return wrap(colourOf(n, colorRanges), val);
}

std::vector<std::string> mkcolor(double n, std::vector<std::string> vals, std::span<const double> colorRanges) {
  if (uncoloured(n)) return vals;
  const std::string colour = colourOf(n, colorRanges);
  for (auto& v : vals) v = wrap(colour, v);
  return vals;
}

std::string mkPctColor(double a, const std::string& b) { return mkcolor(a, b, kPctRanges); }
std::vector<std::string> mkPctColor(double a, std::vector<std::string> b) {
  return mkcolor(a, std::move(b), kPctRanges);
}

}  // namespace app
