// An order size typed as text either normalises into a magnitude of zero or
// more with exactly the flag of its form set, or is refused with an
// error; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/orders/orderrecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    app::PriceOrQuantity p{text};
    if (!p.is_money && !p.is_quantity) std::abort();
    if (app::numberAsDouble(p.qty) < 0) std::abort();
    (void)p.repr();
  } catch (const std::exception&) {
  }
  return 0;
}
