// Random bytes as a received stream: framing and decoding either yield
// updates or report DecodeError; nothing else may escape and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tws/decoder.h"
#include "tws/wire.h"
#include "velk/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Decoding is what is under test, not the log sinks: drop them once.
  static const bool quiet = (velk::log::removeAll(), true);
  (void)quiet;
  if (size == 0) return 0;
  // The first byte picks the server version the stream is decoded at.
  int sv = tws::kMinClientVersion + data[0] % (tws::kMaxClientVersion - tws::kMinClientVersion + 1);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  tws::Wrapper w;
  w.clientId = 1;
  tws::Decoder d(w, sv);
  for (int reqId = 0; reqId < 4; ++reqId) {
    tws::Contract c = tws::Stock("S" + std::to_string(reqId), "SMART", "USD");
    c.conId = 100 + reqId;
    w.startTicker(reqId, c);
    w.startReq(reqId + 10);
  }
  w.startReq("positions");
  w.startReq("openOrders");

  auto decode = [&](std::string_view payload) {
    try {
      d.interpret(payload);
    } catch (const tws::DecodeError&) {
    }
  };
  // The bytes as one bare payload, then as a framed stream in two chunks.
  decode(bytes);
  tws::FrameBuffer frames;
  std::size_t half = bytes.size() / 2;
  for (auto chunk : {bytes.substr(0, half), bytes.substr(half)}) {
    frames.append(chunk);
    w.startBatch();
    while (true) {
      std::optional<std::string_view> p;
      try {
        p = frames.next();
      } catch (const tws::DecodeError&) {
        continue;
      }
      if (!p) break;
      decode(*p);
    }
    w.endBatch();
  }
  return 0;
}
