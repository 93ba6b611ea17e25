// Stored positions from any bytes: decoding either refuses them with an
// error or gives a position whose derived values can be read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "orvalis/ordermgr.h"
#include "velk/diskcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velk::Value v;
  try {
    v = velk::decodeValue(bytes);
  } catch (const velk::CacheEntryError&) {
    return 0;
  }
  try {
    orvalis::Position p = orvalis::positionFromValue(v);
    (void)p.qty();
    (void)p.average_price();
    (void)p.total_commission();
    (void)p.orderids();
    if (!p.trades.empty()) (void)p.started();
    // What decodes must store back and decode to the same position.
    orvalis::Position again = orvalis::positionFromValue(velk::decodeValue(velk::encodeValue(orvalis::toValue(p))));
    if (!(again == p) && p.average_price() == p.average_price()) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
