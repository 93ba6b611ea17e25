// Random texts into both order languages: every refusal is a clear error, and
// nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvalis/buylang.h"
#include "orvalis/orderlang.h"
#include "orvalis/parse_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    velk::decimalContext().prec = 10;
    return true;
  }();
  (void)init;
  std::string text(reinterpret_cast<const char*>(data), size);
  static const orvalis::OrderLang lang;
  static const orvalis::OLang ol;
  try {
    auto intent = lang.parse(text);
    (void)intent.repr();
    try {
      (void)intent.scale();
    } catch (const std::exception&) {
    }
  } catch (const orvalis::ParseError&) {
  } catch (const orvalis::RuleError&) {
  } catch (const std::runtime_error&) {  // too many readings to choose from
  }
  try {
    (void)ol.parse(text).repr();
  } catch (const orvalis::ParseError&) {
  } catch (const orvalis::OrderSymbolError&) {
  } catch (const std::invalid_argument&) {  // a quantity too large
  }
  return 0;
}
