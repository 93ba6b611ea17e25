#include "app/quotes/quoteflow.h"

#include <array>
#include <vector>

namespace app {

velk::Map QuoteFlow::analyze() const {
  constexpr std::array<double, 6> kDistances = {0, 0.5, 1, 3, 5, 15};
  struct Track {
    const QuoteFlowPoint* ref = nullptr;
    std::vector<double> up, down;
  };
  std::array<Track, kDistances.size()> tracks;
  // The order in which each distance first recorded a move in a direction.
  std::vector<size_t> upOrder, downOrder;

  bool seeded = false;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const QuoteFlowPoint& p = pairs[i];
    if (!p.bid || !p.ask || *p.bid == 0 || *p.ask == 0 || !p.timestamp) continue;
    if (!seeded) {
      for (auto& t : tracks) t.ref = &p;
      seeded = true;
      continue;
    }
    for (size_t r = 0; r < kDistances.size(); ++r) {
      Track& t = tracks[r];
      const QuoteFlowPoint& q = *t.ref;
      if (*p.bid - *q.ask >= kDistances[r]) {
        if (t.up.empty()) upOrder.push_back(r);
        t.up.push_back(*p.timestamp - *q.timestamp);
        t.ref = &p;
      } else if (*q.bid - *p.ask >= kDistances[r]) {
        if (t.down.empty()) downOrder.push_back(r);
        t.down.push_back(*p.timestamp - *q.timestamp);
        t.ref = &p;
      }
    }
  }

  // Whole distances are keyed as integers, as they are written: {0: 1}.
  auto key = [&](size_t r) {
    double d = kDistances[r];
    return d == static_cast<double>(static_cast<int64_t>(d)) ? velk::Value(static_cast<int64_t>(d)) : velk::Value(d);
  };
  auto lens = [&](const std::vector<size_t>& order, bool up) {
    velk::Map len, speed;
    for (size_t r : order) {
      const auto& times = up ? tracks[r].up : tracks[r].down;
      double sum = 0;
      for (double x : times) sum += x;
      len.set(key(r), velk::Value(static_cast<int64_t>(times.size())));
      speed.set(key(r), velk::Value(sum / static_cast<double>(times.size())));
    }
    return std::make_pair(std::move(len), std::move(speed));
  };
  auto [uplen, upspeed] = lens(upOrder, true);
  auto [downlen, downspeed] = lens(downOrder, false);
  std::optional<double> first, last;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i].timestamp) continue;
    if (!first) first = pairs[i].timestamp;
    last = pairs[i].timestamp;
  }
  double duration = first ? *last - *first : 0.0;
  return velk::Map{{"duration", duration},
                   {"uplen", std::move(uplen)},
                   {"upspeed", std::move(upspeed)},
                   {"downlen", std::move(downlen)},
                   {"downspeed", std::move(downspeed)}};
}

}  // namespace app
