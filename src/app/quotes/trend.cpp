#include "app/quotes/trend.h"

#include <cmath>
#include <stdexcept>

namespace app {
namespace {

// +1 when the sign bit is clear, -1 when it is set: never 0.
double signOf(double x) { return std::signbit(x) ? -1.0 : 1.0; }

double mean(const std::vector<double>& d, size_t count) {
  if (count == 0) return std::nan("");
  double s = 0;
  for (size_t i = 0; i < count; ++i) s += d[i];
  return s / static_cast<double>(count);
}

double number(const velk::Value& v) {
  if (velk::Frame::isMissing(v)) return std::nan("");
  return v.asFloat();
}

size_t rowOf(const velk::Frame& df, const velk::Value& label) {
  const auto& index = df.index();
  for (size_t i = 0; i < index.size(); ++i)
    if (index[i] == label) return i;
  throw velk::FrameError("KeyError: " + label.repr());
}

double slope(const std::vector<double>& d) {
  size_t n = d.size();
  if (n < 2) return 0.0;  // a line through one point has no defined slope: report none
  double xm = static_cast<double>(n - 1) / 2, ym = mean(d, n), sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; ++i) {
    double dx = static_cast<double>(i) - xm;
    sxy += dx * (d[i] - ym);
    sxx += dx * dx;
  }
  return sxy / sxx;
}

}  // namespace

velk::Map analyze_trend_strength(const velk::Frame& df, std::string_view ema_col,
                                 const std::optional<std::vector<velk::Value>>& periods) {
  const auto& col = df.column(ema_col);
  if (col.empty()) throw velk::FrameError("the table has no rows");
  std::vector<velk::Value> labels;
  if (periods) {
    labels = *periods;
  } else {
    labels.assign(df.index().begin() + 1, df.index().end());
  }
  double current = number(col[0]);
  velk::Map changes;
  std::vector<double> d;
  for (const auto& p : labels) {
    double v = number(col[rowOf(df, p)]);
    if (std::isnan(v)) continue;
    double change = current - v;
    changes.set(p, velk::Map{{"change", change}, {"pct_change", change / v * 100}});
    d.push_back(change);
  }
  if (d.empty()) throw std::invalid_argument("no period holds a value to compare the current value with");
  size_t n = d.size();
  double m = mean(d, n);
  auto sgn = [](double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); };
  size_t same = 0;
  for (double x : d) same += sgn(x) == sgn(m);
  double recent = signOf(mean(d, std::min<size_t>(3, n)));
  double overall = signOf(m);
  const char* phase = recent > 0 ? (overall > 0 ? "STRONGLY UP" : "TURNING UP")
                                 : (overall < 0 ? "STRONGLY DOWN" : "TURNING DOWN");
  velk::Map metrics{{"direction", m > 0 ? "UP" : "DOWN"},
                    {"strength", std::fabs(m)},
                    {"consistency", 100.0 * static_cast<double>(same) / static_cast<double>(n)},
                    {"acceleration", slope(d)}};
  velk::Map components{{"short_term", recent}, {"medium_term", signOf(mean(d, n / 2))}, {"long_term", overall}};
  return velk::Map{{"trend_phase", phase},
                   {"metrics", std::move(metrics)},
                   {"components", std::move(components)},
                   {"changes", std::move(changes)}};
}

std::string generate_trend_summary(const velk::Frame& df, std::string_view ema_col) {
  velk::Map a = analyze_trend_strength(df, ema_col);
  const velk::Map& metrics = a.findText("metrics")->asMap();
  const velk::Map& comp = a.findText("components")->asMap();
  double strength = metrics.findText("strength")->asFloat();
  double consistency = metrics.findText("consistency")->asFloat();
  double accel = metrics.findText("acceleration")->asFloat();
  std::string strengthWord = strength > 1 ? "strong" : strength > 0.5 ? "moderate" : "weak";
  std::string consistencyWord = consistency > 80 ? "consistent" : consistency > 60 ? "moderately consistent" : "inconsistent";
  std::string accelWord = accel > 0.1 ? "accelerating" : accel < -0.1 ? "decelerating" : "steady";
  const char* names[] = {"short_term", "medium_term", "long_term"};
  const char* words[] = {"short-term", "medium-term", "long-term"};
  std::vector<std::string> terms;
  for (int i = 0; i < 3; ++i)
    if (comp.findText(names[i])->asFloat() > 0) terms.push_back(std::string(words[i]) + " upward");
  for (int i = 0; i < 3; ++i)
    if (comp.findText(names[i])->asFloat() < 0) terms.push_back(std::string(words[i]) + " downward");
  std::string joined;
  for (size_t i = 0; i < terms.size(); ++i) joined += (i ? ", " : "") + terms[i];
  return "The trend is currently in a " + a.findText("trend_phase")->asText() + " phase with " + strengthWord +
         " momentum. The movement is " + consistencyWord + " across timeframes and is " + accelWord +
         ". The trend shows " + joined + " movement.";
}

}  // namespace app
