// Market depth records: one level of an order book and one depth update as
// the broker sent it (the ticker keeps both sides' levels and this batch's updates).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velk {
class Fields;  // velk/record.h
}  // namespace velk

namespace tws {

// One price level of a book side: with smart depth, marketMaker is the
// exchange quoting it.
struct DOMLevel {
  double price = 0.0;
  double size = 0.0;
  std::string marketMaker;

  bool operator==(const DOMLevel&) const = default;
};
void recordFields(const DOMLevel& r, velk::Fields& f);

// Depth operations and sides on the wire.
namespace depth {
inline constexpr int INSERT = 0, UPDATE = 1, DELETE = 2;
inline constexpr int ASK = 0, BID = 1;
}  // namespace depth

// One depth update; for a delete, price is the removed level's and size 0.
struct MktDepthData {
  std::chrono::system_clock::time_point time{};
  int position = 0;
  std::string marketMaker;
  int operation = 0;
  int side = 0;
  double price = 0.0;
  double size = 0.0;
};
void recordFields(const MktDepthData& r, velk::Fields& f);

// Applies one update to a book side. Returns false (and leaves the side
// unchanged) for a position the side does not have: an update or delete past
// its end, or an insert further than one past it.
bool applyDepth(std::vector<DOMLevel>& side, int position, int operation, DOMLevel level,
                DOMLevel* removed = nullptr);

}  // namespace tws
