#include "app/terminal/durations.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace app {
namespace {

// Floor division with remainder exactly as Python's divmod() does it for
// floats, so whole and fractional inputs split the same way everywhere.
std::pair<double, double> floorDivmod(double value, double unit) {
  double mod = std::fmod(value, unit);
  double div = (value - mod) / unit;
  if (mod != 0.0) {
    if ((unit < 0) != (mod < 0)) {
      mod += unit;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, unit);
  }
  double quotient;
  if (div != 0.0) {
    quotient = std::floor(div);
    if (div - quotient > 0.5) quotient += 1.0;
  } else {
    quotient = std::copysign(0.0, value / unit);
  }
  return {quotient, mod};
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

struct Unit {
  double size;
  const char* word;  // long form, singular
  const char* mark;  // short form
};

// Splits `seconds` over `units` (largest first) and joins the non-zero parts;
// the seconds part is written when above zero or when nothing else was.
std::string render(double seconds, std::initializer_list<Unit> units, bool longForm) {
  if (seconds < 0) return "-" + render(-seconds, units, longForm);
  std::string out;
  auto append = [&out](const std::string& part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  double rest = seconds;
  for (const Unit& u : units) {
    auto [count, remainder] = floorDivmod(rest, u.size);
    rest = remainder;
    if (count <= 0) continue;
    if (longForm)
      append(fixed(count, 0) + " " + u.word + (count > 1 ? "s" : ""));
    else
      append(fixed(count, 0) + " " + u.mark);
  }
  if (rest > 0 || out.empty()) {
    if (longForm)
      append(fixed(rest, 2) + " second" + (rest != 1 ? "s" : ""));
    else
      append(fixed(rest, 2) + " s");
  }
  return out;
}

}  // namespace

std::string as_duration(double seconds) {
  return render(seconds, {{86400, "day", "d"}, {3600, "hour", "hr"}, {60, "minute", "min"}}, false);
}

std::string convert_time(double seconds) {
  return render(seconds,
                {{604800, "week", ""}, {86400, "day", ""}, {3600, "hour", ""}, {60, "minute", ""}},
                true);
}

}  // namespace app
