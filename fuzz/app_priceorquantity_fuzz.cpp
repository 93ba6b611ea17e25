// Order sizes and cash sizing never crash: a size typed as text, or given as
// a number (any double: NaN, infinities, huge, -0; or an integer) with any
// flags, either normalises into a finite magnitude of zero or more with
// exactly one of its kinds set, or is refused with an error; the quantity a
// cash amount buys is never NaN or infinite and never negative.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/orders/orderrecords.h"
#include "app/orders/placement.h"
#include "velk/log.h"

namespace {

double readDouble(const uint8_t*& data, size_t& size) {
  double v = 0;
  if (size >= sizeof v) {
    std::memcpy(&v, data, sizeof v);
    data += sizeof v;
    size -= sizeof v;
  }
  return v;
}

void checkSize(const app::PriceOrQuantity& p) {
  if (p.is_money == p.is_quantity) std::abort();
  const double q = app::numberAsDouble(p.qty);
  if (!(q >= 0) || std::isinf(q)) std::abort();
  (void)p.repr();
  (void)p.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    velk::log::removeAll();
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  try {
    switch (mode % 4) {
      case 0: {
        app::PriceOrQuantity p{std::string(reinterpret_cast<const char*>(data), size)};
        checkSize(p);
        break;
      }
      case 1: {
        const uint8_t flags = size ? data[0] : 0;
        if (size) ++data, --size;
        const double v = readDouble(data, size);
        app::PriceOrQuantity::Args a{.is_quantity = (flags & 1) != 0, .is_money = (flags & 2) != 0,
                                     .is_long = (flags & 4) != 0};
        if (flags & 8) {
          int64_t i = 0;
          std::memcpy(&i, &v, sizeof i);
          checkSize(app::PriceOrQuantity(app::OrderSize(i), a));
        } else {
          checkSize(app::PriceOrQuantity(app::OrderSize(v), a));
        }
        break;
      }
      default: {
        const double amount = readDouble(data, size);
        const double price = readDouble(data, size);
        const double mult = readDouble(data, size);
        app::UnitCount q = app::quantityFor(amount, price, mult, (mode & 4) != 0);
        if (const auto* d = std::get_if<double>(&q)) {
          if (!std::isfinite(*d) || *d < 0) std::abort();
        } else if (std::get<int64_t>(q) < 0) {
          std::abort();
        }
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
