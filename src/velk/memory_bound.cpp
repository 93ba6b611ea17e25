#include "velk/memory_bound.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "velk/workers.h"

namespace velk {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Under AddressSanitizer the process's resident memory is its shadow and the
// quarantine of freed blocks more than what it holds, several times over:
// the bound then goes by its counts alone (a test's reading still applies).
size_t nothingResident() { return 0; }
constexpr ResidentReading kDefaultReading = kSanitized ? nothingResident : residentBytes;

// Every share's bytes; shares are taken and given back on workers too.
std::atomic<size_t> inFlight{0};
std::atomic<ResidentReading> residentReading{kDefaultReading};

}  // namespace

size_t residentBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // "size resident shared ...", in pages.
  char* end = nullptr;
  std::strtoul(text, &end, 10);
  if (end == text) return 0;
  const char* at = end;
  const unsigned long pages = std::strtoul(at, &end, 10);
  if (end == at) return 0;
  static const size_t pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return pages * pageBytes;
}

void setResidentReading(ResidentReading reading) { residentReading.store(reading ? reading : kDefaultReading); }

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
  // The resident memory is read once, and only when another share is held:
  // a share alone is never refused.
  std::optional<bool> residentPast;
  size_t now = inFlight.load();
  do {
    if (now == bytes_) continue;
    if (more > kAnswersInFlightBytes || now > kAnswersInFlightBytes - more) return false;
    if (!residentPast) residentPast = residentReading.load()() > kResidentBoundBytes;
    if (*residentPast) return false;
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
