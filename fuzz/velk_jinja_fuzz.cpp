// A template text either renders, or fails with a syntax or a rendering
// error; it never crashes or runs away, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velk/jinja.h"
#include "velk/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velk::Map vars = [] {
    velk::List symbols{velk::Value(velk::Map{{"name", "MNQ"}, {"qty", 2}}),
                       velk::Value(velk::Map{{"name", "ES"}, {"timeframe", velk::Value()}})};
    return velk::Map{{"algo_symbol", "MNQ"}, {"timeframe", 35},       {"offset", 0.5},
                     {"flip_sides", "both"}, {"symbols", symbols},    {"none", velk::Value()},
                     {"flag", true},         {"text", "a\nb{{ }}"}};
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    velk::jinja::Template t = velk::jinja::Template::compile(text);
    (void)t.undeclared();
    t.render(vars);
  } catch (const velk::jinja::SyntaxError&) {
  } catch (const velk::jinja::RenderError&) {
  }
  try {
    velk::jinja::decodeUnicodeEscape(text);
  } catch (const velk::ValueTypeError&) {
  }
  return 0;
}
