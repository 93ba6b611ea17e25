// What the large work of all requests may hold together at once: the
// answers being built or sent, the outside services' answers being read and
// the values read from them. Past the bound such work is refused rather than
// taking the machine's memory; a piece of work alone may pass it, so that
// whatever a request asks alone is answered as it always was.
#pragma once

#include <cstddef>
#include <string>

namespace velk {

// The bound: four answers at the answer bound fit.
inline constexpr size_t kAnswersInFlightBytes = size_t{256} << 20;
// The process's resident memory past which large work is refused beside
// other large work, whatever the counts: what a reading holds depends on its
// answer's shape (a list of small objects took 14 times its text, where
// flat pairs took 7), and work whose client has gone runs to its end, so the
// counts alone let the process grow past a gigabyte.
inline constexpr size_t kResidentBoundBytes = size_t{640} << 20;
// The first bytes of each answer take nothing from it: small answers are
// never refused for the large ones.
inline constexpr size_t kInFlightFreeBytes = size_t{256} << 10;
// A share that grows takes this much more than it needs where the bound
// allows, so that a growing text does not ask at every piece.
inline constexpr size_t kInFlightHoldStep = size_t{1} << 20;

// "the service's memory bound of 256 MB for answers in flight is reached":
// what a refusal past the bound says.
std::string inFlightBoundText();
// The same followed by "; try again": the words of a refusal whose request
// did nothing (no line of it started), which may safely be asked again.
std::string inFlightRetryText();

// The process's resident memory now, from /proc/self/statm: one read into a
// buffer on the stack, no allocation and no allocator lock (a look at the
// heap walks it holding that lock, and the loop with it); 0 when it cannot
// be read.
size_t residentBytes();
// What the bound reads the resident memory with: residentBytes (nothing under
// AddressSanitizer, whose shadow and quarantine it would count), or a test's
// own reading; nullptr gives the default back.
using ResidentReading = size_t (*)();
void setResidentReading(ResidentReading reading);

// The refusal of large work past kAnswersInFlightBytes where the work has
// nothing of its own to answer (an outside answer that cannot be read). It
// is no std::exception: like the loop's cancellation it is none of the
// commands' own failures, and it passes their handling of those up to the
// HTTP route, which answers it.
struct InFlightBoundReached {};

// One piece of work's share of kAnswersInFlightBytes, given back when it is
// destroyed. A share may be held, grown and dropped on any thread.
class InFlightHold {
 public:
  InFlightHold() = default;
  InFlightHold(InFlightHold&& o) noexcept : bytes_(o.bytes_) { o.bytes_ = 0; }
  InFlightHold& operator=(InFlightHold&& o) noexcept;
  InFlightHold(const InFlightHold&) = delete;
  InFlightHold& operator=(const InFlightHold&) = delete;
  ~InFlightHold() { release(); }

  // Takes `more` bytes; false, taking nothing, when they would pass the
  // bound, or the resident memory (read at each call) is past
  // kResidentBoundBytes, while another share holds some of it. A share that
  // is the only one held may pass both: the work of one request alone is
  // never refused.
  bool grow(size_t more);
  // Holds what a text of `totalBytes` needs past its free first bytes, a
  // step ahead where the bound allows; false, taking nothing more, when even
  // what it needs would pass the bound.
  bool holdFor(size_t totalBytes);
  // Takes `more` bytes whatever the bound: for work already done whose
  // answer must leave (the lines of a request ran, and were held as they did).
  void growPast(size_t more);
  // Gives back what it holds past `bytes`.
  void shrinkTo(size_t bytes);
  // Takes over what `other` held.
  void absorb(InFlightHold&& other);
  void release();
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

// What all shares hold together now.
size_t answersInFlight();

}  // namespace velk
