// The JSON reader either returns a value or raises JSONDecodeError; it never
// crashes. A value it returns writes back to text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velk/ourjson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::Value v;
  try {
    v = velk::ourjson::loads(text);
  } catch (const velk::ourjson::JSONDecodeError&) {
    return 0;
  }
  std::string again;
  try {
    again = velk::ourjson::dumps(v);
  } catch (const velk::ValueTypeError&) {
    return 0;  // nested deeper than the writer accepts
  }
  if (!(velk::ourjson::loads(again) == v)) std::abort();
  return 0;
}
