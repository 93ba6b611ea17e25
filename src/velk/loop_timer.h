// The timer every wait on the loop uses (velk::sleep, withTimeout and the
// rest): asio::steady_timer's shape on the loop's clock, so that under a
// TestClock its waits are virtual and end in deadline order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "velk/clock.h"

namespace velk {

namespace detail {

// One wait on the virtual clock: queued by deadline until time reaches it,
// then delivered by cancelling `inner`, a timer that never expires. The
// completion tells delivery from a cancellation by `fired`.
struct VirtualWait {
  explicit VirtualWait(const boost::asio::any_io_executor& ex)
      : inner(ex, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer inner;
  MonoTime deadline;
  uint64_t seq = 0;
  bool fired = false;
  bool queued = false;
};

// Queues a wait for `deadline`; one already due is delivered at once (its
// completion still runs on a later turn of the loop), one at
// MonoTime::max() is never queued (only a cancellation ends it).
std::shared_ptr<VirtualWait> startVirtualWait(const boost::asio::any_io_executor& ex, MonoTime deadline);
// Takes a wait out of the queue (after its completion, or when cancelled).
void dropVirtualWait(VirtualWait& w);
// Jumps the virtual clock to the earliest pending deadline and delivers the
// waits due then; false when no virtual wait is pending (or no test clock).
bool advanceToNextDeadline();

}  // namespace detail

// The timer of every wait on the loop: asio::steady_timer's shape
// (expires_after / expires_at / expiry / cancel / async_wait with any
// completion token, per-operation cancellation included), on the loop's clock.
class LoopTimer {
 public:
  using clock_type = MonoClock;
  using duration = MonoClock::duration;
  using time_point = MonoTime;
  using executor_type = boost::asio::any_io_executor;

  explicit LoopTimer(executor_type ex);
  LoopTimer(executor_type ex, duration after);
  ~LoopTimer();  // cancels the waits still pending
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  executor_type get_executor() { return ex_; }
  time_point expiry() const { return expiry_; }
  // Sets the deadline; the waits pending are cancelled. Returns their number.
  std::size_t expires_at(time_point t);
  std::size_t expires_after(duration d) { return expires_at(monoNow() + d); }
  // Completes the pending waits with operation_aborted; returns their number.
  std::size_t cancel();

  // Completes with no error at the deadline, with operation_aborted when
  // cancelled first. A deadline already passed completes on the next turn.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { this->initiate(std::move(handler)); }, token);
  }

 private:
  template <class Handler>
  void initiate(Handler handler) {
    if (!testClockActive()) {
      if (real_.expiry() != expiry_) real_.expires_at(expiry_);  // set while the test clock ran
      real_.async_wait(std::move(handler));
      return;
    }
    std::shared_ptr<detail::VirtualWait> w = detail::startVirtualWait(ex_, expiry_);
    remember(w);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto ex = boost::asio::get_associated_executor(handler, ex_);
    auto done = [w, h = std::move(handler)](boost::system::error_code ec) mutable {
      if (w->fired)
        ec = {};
      else
        detail::dropVirtualWait(*w);
      std::move(h)(ec);
    };
    w->inner.async_wait(boost::asio::bind_cancellation_slot(slot, boost::asio::bind_executor(ex, std::move(done))));
    if (w->fired) w->inner.cancel();  // due already: deliver it on the next turn
  }
  void remember(const std::shared_ptr<detail::VirtualWait>& w);

  executor_type ex_;
  time_point expiry_;
  boost::asio::steady_timer real_;
  std::vector<std::weak_ptr<detail::VirtualWait>> waits_;
};

}  // namespace velk
