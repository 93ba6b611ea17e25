// How quickly a quote's bid climbs to an earlier ask (or its ask falls to an
// earlier bid), and the snapshot of a quote with the price that stands for it.
#pragma once

#include <optional>

#include "app/quotes/tinyalgo.h"
#include "velk/value.h"

namespace app {

// A point keeps the broker's values as they came: a missing price or time
// stamp stays absent.
struct QuoteFlowPoint {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> timestamp;
};

struct QuoteFlow {
  Ring<QuoteFlowPoint> pairs{1200};

  void update(std::optional<double> bid, std::optional<double> ask, std::optional<double> timestamp) {
    pairs.push({bid, ask, timestamp});
  }
  // Points whose bid or ask is zero or absent are skipped; the duration spans
  // the oldest and newest points that carry a time stamp.
  // {"duration": s, "uplen": {...}, "upspeed": {...}, "downlen": {...}, "downspeed": {...}}
  velk::Map analyze() const;
};

struct QuoteSizes {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> bidSize;
  std::optional<double> askSize;
  std::optional<double> last;
  std::optional<double> close;

  // The midpoint, else the ask, else the last price.
  std::optional<double> current() const {
    if (bid && ask) return (*bid + *ask) / 2;
    if (ask) return ask;
    return last;
  }
};

}  // namespace app
