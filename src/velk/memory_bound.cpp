#include "velk/memory_bound.h"

#include <atomic>

#include "velk/workers.h"

namespace velk {

namespace {
// Every share's bytes; shares are taken and given back on workers too.
std::atomic<size_t> inFlight{0};
}  // namespace

std::string inFlightBoundText() {
  return "the service's memory bound of " + std::to_string(kAnswersInFlightBytes >> 20) +
         " MB for answers in flight is reached";
}

std::string inFlightRetryText() { return inFlightBoundText() + "; try again"; }

InFlightHold& InFlightHold::operator=(InFlightHold&& o) noexcept {
  if (this != &o) {
    release();
    bytes_ = o.bytes_;
    o.bytes_ = 0;
  }
  return *this;
}

bool InFlightHold::grow(size_t more) {
  size_t now = inFlight.load();
  do {
    const bool alone = now == bytes_;
    if (!alone && (more > kAnswersInFlightBytes || now > kAnswersInFlightBytes - more)) return false;
  } while (!inFlight.compare_exchange_weak(now, now + more));
  bytes_ += more;
  if (now + more > kLargeWorkBytes) trimWhileLargeWork();
  return true;
}

bool InFlightHold::holdFor(size_t totalBytes) {
  if (totalBytes <= kInFlightFreeBytes) return true;
  const size_t need = totalBytes - kInFlightFreeBytes;
  if (need <= bytes_) return true;
  return grow(need - bytes_ + kInFlightHoldStep) || grow(need - bytes_);
}

void InFlightHold::growPast(size_t more) {
  if (inFlight.fetch_add(more) + more > kLargeWorkBytes) trimWhileLargeWork();
  bytes_ += more;
}

void InFlightHold::shrinkTo(size_t bytes) {
  if (bytes >= bytes_) return;
  inFlight.fetch_sub(bytes_ - bytes);
  bytes_ = bytes;
}

void InFlightHold::absorb(InFlightHold&& other) {
  if (&other == this) return;
  bytes_ += other.bytes_;
  other.bytes_ = 0;
}

void InFlightHold::release() {
  if (bytes_ == 0) return;
  inFlight.fetch_sub(bytes_);
  bytes_ = 0;
}

size_t answersInFlight() { return inFlight.load(); }

}  // namespace velk
