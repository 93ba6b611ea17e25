// The loop's clock: real or virtual time, the queue of virtual waits and the
// loop's timer over them.
#include "velk/clock.h"

#include "velk/loop_timer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace velk {

namespace {

// The virtual clock. Wall time is `wallBase` plus the virtual monotonic time
// elapsed since `monoBase`, so the two clocks move together.
struct Virtual {
  bool active = false;
  MonoTime mono;
  MonoTime monoBase;
  WallTime wallBase;
  uint64_t nextSeq = 0;
  std::map<std::pair<MonoTime, uint64_t>, std::shared_ptr<detail::VirtualWait>> queue;
};

Virtual& virt() {
  static Virtual v;
  return v;
}

void deliver(detail::VirtualWait& w) {
  w.fired = true;
  w.queued = false;
  w.inner.cancel();
}

// Delivers every queued wait due by the virtual now, earliest first.
void deliverDue() {
  Virtual& v = virt();
  while (!v.queue.empty() && v.queue.begin()->first.first <= v.mono) {
    std::shared_ptr<detail::VirtualWait> w = std::move(v.queue.begin()->second);
    v.queue.erase(v.queue.begin());
    deliver(*w);
  }
}

}  // namespace

WallTime wallNow() {
  const Virtual& v = virt();
  if (!v.active) return WallClock::now();
  return v.wallBase + std::chrono::duration_cast<WallClock::duration>(v.mono - v.monoBase);
}

MonoTime monoNow() {
  const Virtual& v = virt();
  return v.active ? v.mono : MonoClock::now();
}

double wallSeconds() { return std::chrono::duration<double>(wallNow().time_since_epoch()).count(); }
double monoSeconds() { return std::chrono::duration<double>(monoNow().time_since_epoch()).count(); }

bool testClockActive() { return virt().active; }

MonoClock::duration secondsToDuration(double seconds) {
  if (!(seconds > 0)) return MonoClock::duration::zero();
  // A monotonic reading plus the wait must stay inside the clock's range.
  if (seconds > 1e9) seconds = 1e9;
  return std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(seconds));
}

// ---- TestClock ------------------------------------------------------------------

TestClock::TestClock() : TestClock(WallClock::now()) {}

TestClock::TestClock(WallTime start) {
  Virtual& v = virt();
  if (v.active) throw std::logic_error("a test clock is already running");
  v.active = true;
  v.mono = v.monoBase = MonoClock::now();
  v.wallBase = start;
}

TestClock::~TestClock() {
  Virtual& v = virt();
  auto queue = std::move(v.queue);
  v.queue.clear();
  v.active = false;
  for (auto& [key, w] : queue) {
    w->queued = false;
    w->inner.cancel();  // not fired: the waiter sees operation_aborted
  }
}

void TestClock::advance(double seconds) {
  Virtual& v = virt();
  v.mono += secondsToDuration(seconds);
  deliverDue();
}

std::size_t TestClock::pending() const { return virt().queue.size(); }

// ---- the queue of virtual waits ---------------------------------------------------

namespace detail {

std::shared_ptr<VirtualWait> startVirtualWait(const boost::asio::any_io_executor& ex, MonoTime deadline) {
  Virtual& v = virt();
  auto w = std::make_shared<VirtualWait>(ex);
  w->deadline = deadline;
  w->seq = v.nextSeq++;
  if (deadline <= v.mono) {
    w->fired = true;
    return w;
  }
  // A wait with no deadline only ends by a cancellation; time never jumps to it.
  if (deadline == MonoTime::max()) return w;
  w->queued = true;
  v.queue.emplace(std::make_pair(deadline, w->seq), w);
  return w;
}

void dropVirtualWait(VirtualWait& w) {
  if (!w.queued) return;
  w.queued = false;
  virt().queue.erase({w.deadline, w.seq});
}

bool advanceToNextDeadline() {
  Virtual& v = virt();
  if (!v.active || v.queue.empty()) return false;
  v.mono = std::max(v.mono, v.queue.begin()->first.first);
  deliverDue();
  return true;
}

}  // namespace detail

// ---- LoopTimer ----------------------------------------------------------------------

LoopTimer::LoopTimer(executor_type ex) : ex_(ex), expiry_(monoNow()), real_(ex, expiry_) {}

LoopTimer::LoopTimer(executor_type ex, duration after) : LoopTimer(std::move(ex)) { expires_after(after); }

LoopTimer::~LoopTimer() { cancel(); }

std::size_t LoopTimer::expires_at(time_point t) {
  std::size_t n = cancel();
  expiry_ = t;
  // The real timer keeps the real deadline only while the clocks are real.
  real_.expires_at(testClockActive() ? MonoTime::max() : t);
  return n;
}

std::size_t LoopTimer::cancel() {
  std::size_t n = real_.cancel();
  for (auto& weak : waits_) {
    std::shared_ptr<detail::VirtualWait> w = weak.lock();
    if (!w || w->fired) continue;
    detail::dropVirtualWait(*w);
    n += w->inner.cancel();
  }
  waits_.clear();
  return n;
}

void LoopTimer::remember(const std::shared_ptr<detail::VirtualWait>& w) {
  std::erase_if(waits_, [](const std::weak_ptr<detail::VirtualWait>& p) { return p.expired(); });
  waits_.push_back(w);
}

}  // namespace velk
