// dge's reader of the options-data service's chain answer takes any body:
// the JSON reader refuses it, the reader refuses its shape
// (std::runtime_error), or it answers an error reply or a full reply with its
// fifteen keys and at most ten strikes a side; never a crash.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <string_view>

#include "cmds/indicators/dge.h"
#include "velk/log.h"
#include "velk/ourjson.h"

namespace {

void checkSide(const velk::Value& side) {
  if (side.kind() != velk::Value::Kind::List || side.asList().size() > 10) std::abort();
  for (const velk::Value& row : side.asList())
    if (row.kind() != velk::Value::Kind::Map || row.asMap().size() != 2) std::abort();
}

void checkReply(const velk::Value& r) {
  if (r.kind() != velk::Value::Kind::Map) std::abort();
  const velk::Map& m = r.asMap();
  if (m.size() == 1 && m.find(velk::Value("error"))) return;
  if (m.size() != 15) std::abort();
  for (const char* key : {"call_dge_by_strike", "put_dge_by_strike"}) {
    const velk::Value* side = m.find(velk::Value(key));
    if (!side) std::abort();
    checkSide(*side);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (velk::log::removeAll(), true);  // the reader's log lines go nowhere
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::Value body;
  try {
    body = velk::ourjson::loads(text);
  } catch (const velk::ourjson::JSONDecodeError&) {
    return 0;
  }
  using namespace date;
  const sys_days today = sys_days(2026_y / December / 18);
  // A spot and volatility that give real gammas, and a far-out spot.
  for (const auto& [spot, iv] : {std::pair{100.0, 0.25}, std::pair{1e-300, 1e300}}) {
    try {
      checkReply(cmds::dgeFromChain(body, "AAPL", "260417", "2026-04-17", spot, iv, today));
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
