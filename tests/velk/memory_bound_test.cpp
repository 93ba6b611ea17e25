// One memory bound for the answers in flight: what a growing text holds.
#include "velk/memory_bound.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using velk::InFlightHold;
using velk::kAnswersInFlightBytes;
using velk::kInFlightFreeBytes;
using velk::kInFlightHoldStep;
using velk::kResidentBoundBytes;

// The resident memory the bound reads, as each row gives it.
std::atomic<size_t> residentNow{0};
size_t residentGiven() { return residentNow.load(); }

// A text's first bytes are free; past them it holds what it needs and a
// step more where the bound allows, else just what it needs; past the bound
// it takes nothing and answers false, unless it is the only share held: the
// work of one request alone is never refused (once refused whatever else
// was held, a 64 MB info that peaks at 450 MB could not be read at all).
// Past its own bound of resident memory it is refused beside another share
// whatever the counts: a 64 MB list of small objects took 14 times its text
// where the count held 8.
TEST(InFlightHold, HoldsWhatATextNeedsAStepAhead) {
  const size_t mb = size_t{1} << 20;
  struct Case {
    const char* name;
    size_t others;  // held by other answers meanwhile
    size_t total;   // the text's size
    bool held;
    size_t bytes;  // what this share holds after
    size_t resident = 100 * mb;  // the process's resident memory meanwhile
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
      {"resident past its bound beside a share: nothing, though the count admits it", mb, kInFlightFreeBytes + 2 * mb,
       false, 0, kResidentBoundBytes + 4096},
      {"resident at its bound beside a share: a step ahead", mb, kInFlightFreeBytes + 2 * mb, true,
       2 * mb + kInFlightHoldStep, kResidentBoundBytes},
      {"resident past its bound, alone: a step ahead", 0, kInFlightFreeBytes + 2 * mb, true, 2 * mb + kInFlightHoldStep,
       2 * kResidentBoundBytes},
      {"resident past its bound, within the free bytes", mb, kInFlightFreeBytes, true, 0, 2 * kResidentBoundBytes},
  };
  velk::setResidentReading(residentGiven);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    residentNow = c.resident;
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
  velk::setResidentReading(nullptr);
  EXPECT_EQ(velk::answersInFlight(), 0u);
}

// The reading the bound makes by itself: this process's own resident memory,
// in whole pages.
TEST(InFlightHold, ReadsTheProcessResidentMemory) {
  const size_t resident = velk::residentBytes();
  EXPECT_GT(resident, size_t{1} << 20);
  EXPECT_LT(resident, size_t{64} << 30);
  EXPECT_EQ(resident % 4096, 0u);
}

}  // namespace
