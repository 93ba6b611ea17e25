// Random format specs and format strings through formatValue and pyFormat:
// every input either formats or raises the kit's FormatError, never crashes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "velk/pytext.h"
#include "velk/value.h"

namespace {

const std::vector<velk::Value>& sampleValues() {
  static const std::vector<velk::Value> values = {
      velk::Value(), true, 0, -1, 255, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
      0.0, -0.0, 1.5, -1234567.891, 1e300, 5e-324, std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(), velk::Value("text"), velk::Value("\xe2\x82\xac\xff"),
      velk::List{1, "a"}, velk::Map{{"k", 1}},
  };
  return values;
}

template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const velk::FormatError&) {
  } catch (const velk::ValueTypeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Widths of a million characters are allowed but only slow the search down.
  int digits = 0;
  for (char c : text) {
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits > 4) return 0;
  }
  const auto& values = sampleValues();
  if (data[0] & 1) {
    // The input is a format spec for every sample value.
    for (const velk::Value& v : values) guarded([&] { velk::formatValue(v, text); });
    try {
      velk::formatValue(velk::Decimal(-125), text);
    } catch (const std::exception&) {
      // the Decimal's own spec parser has its own errors
    }
  } else {
    // The input is a str.format string; the first byte's other bits choose
    // how many of the sample values it gets.
    size_t n = (data[0] >> 1) % (values.size() + 1);
    std::vector<velk::Value> args(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    guarded([&] { velk::pyFormat(text, args); });
  }
  guarded([&] { velk::reprText(text); });
  guarded([&] { velk::toJson(velk::Value(text)); });
  return 0;
}
