// Decoding of market depth updates and historical bars.
#include "tws/decoder.h"

#include <algorithm>

namespace tws {

void Decoder::marketDepth(FieldReader& r) {
  r.skip();  // version
  int reqId = r.readInt();
  int position = r.readInt();
  int operation = r.readInt();
  int side = r.readInt();
  double price = r.readDouble();
  double size = r.readDecimal().value_or(0.0);
  w_.updateMktDepth(reqId, position, operation, side, price, size);
}

void Decoder::marketDepthL2(FieldReader& r) {
  r.skip();  // version
  int reqId = r.readInt();
  int position = r.readInt();
  std::string marketMaker = r.str();
  int operation = r.readInt();
  int side = r.readInt();
  double price = r.readDouble();
  double size = r.readDecimal().value_or(0.0);
  bool isSmartDepth = !r.atEnd() && r.readBool();
  w_.updateMktDepthL2(reqId, position, marketMaker, operation, side, price, size, isSmartDepth);
}

// reqId, start, end, count, then per bar: date, open, high, low, close,
// volume, average, bar count (the layout of the versions this client speaks).
void Decoder::historicalData(FieldReader& r) {
  int reqId = r.readInt();
  std::string start = r.str();
  std::string end = r.str();
  int count = r.readInt();
  if (count < 0) r.fail("bad bar count");
  // A count the fields cannot hold (eight a bar) is refused as such, whatever
  // else goes wrong first: it is checked, by counting the fields left, only
  // when reading the bars fails.
  const FieldReader atBars = r;
  auto refuseBadCount = [&] {
    if (static_cast<std::size_t>(count) * 8 > atBars.remaining()) atBars.fail("bad bar count");
  };
  // Read every bar before handing any over, so a message that fails to decode
  // delivers nothing rather than part of the series.
  std::vector<BarData> bars;
  bars.reserve(std::min(static_cast<std::size_t>(count), r.bytesLeft() / 8));
  try {
    for (int i = 0; i < count; ++i) {
      auto text = r.view();
      auto bar = parseBarDate(text);
      if (!bar) r.fail("bar date not understood: " + std::string(text));
      bar->open = r.readDouble();
      bar->high = r.readDouble();
      bar->low = r.readDouble();
      bar->close = r.readDouble();
      bar->volume = r.readDecimal().value_or(0.0);
      bar->average = r.readDecimal().value_or(0.0);
      bar->barCount = r.readInt();
      bars.push_back(std::move(*bar));
    }
  } catch (...) {
    refuseBadCount();
    throw;
  }
  w_.historicalData(reqId, std::move(bars));
  w_.historicalDataEnd(reqId, start, end);
}

}  // namespace tws
