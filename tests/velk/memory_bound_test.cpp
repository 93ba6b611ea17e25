// One memory bound for the answers in flight: what a growing text holds.
#include "velk/memory_bound.h"

#include <gtest/gtest.h>

namespace {

using velk::InFlightHold;
using velk::kAnswersInFlightBytes;
using velk::kInFlightFreeBytes;
using velk::kInFlightHoldStep;

// A text's first bytes are free; past them it holds what it needs and a
// step more where the bound allows, else just what it needs; past the bound
// it takes nothing and answers false, unless it is the only share held: the
// work of one request alone is never refused (once refused whatever else
// was held, a 64 MB info that peaks at 450 MB could not be read at all).
TEST(InFlightHold, HoldsWhatATextNeedsAStepAhead) {
  const size_t mb = size_t{1} << 20;
  struct Case {
    const char* name;
    size_t others;  // held by other answers meanwhile
    size_t total;   // the text's size
    bool held;
    size_t bytes;  // what this share holds after
  };
  const Case cases[] = {
      {"within the free bytes", 0, kInFlightFreeBytes, true, 0},
      {"past them: a step ahead", 0, kInFlightFreeBytes + 10, true, 10 + kInFlightHoldStep},
      {"no step left: just what it needs", kAnswersInFlightBytes - 2 * mb - mb / 2, kInFlightFreeBytes + 2 * mb,
       true, 2 * mb},
      {"past the bound: nothing", kAnswersInFlightBytes - mb, kInFlightFreeBytes + 2 * mb, false, 0},
      {"alone, past the bound", 0, kInFlightFreeBytes + kAnswersInFlightBytes + mb, true,
       kAnswersInFlightBytes + mb + kInFlightHoldStep},
      {"past the bound beside a share of a byte: nothing", 1, kInFlightFreeBytes + kAnswersInFlightBytes + mb, false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InFlightHold others;
    if (c.others) ASSERT_TRUE(others.grow(c.others));
    InFlightHold h;
    EXPECT_EQ(h.holdFor(c.total), c.held);
    EXPECT_EQ(h.bytes(), c.bytes);
    // Asked again for what it holds already, it takes nothing more.
    const size_t before = h.bytes();
    if (c.held) {
      EXPECT_TRUE(h.holdFor(c.total));
      EXPECT_EQ(h.bytes(), before);
    }
  }
  EXPECT_EQ(velk::answersInFlight(), 0u);
}

}  // namespace
