// Times the service's /health on a keep-alive connection while one command
// line runs: how long the loop was held, as a client waiting on it sees it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/service_harness.h"

namespace korvane::testing::e2e {

struct Watched {
  Answer answer;
  double worstGapMs = 0;  // the longest wait between two /health answers
  int healthAnswers = 0;
};

// Asks /health on one keep-alive connection every 2 ms until `stop()`
// holds, counting the answers into `w` and its worst gap between two; false
// when /health failed.
template <class Stop>
bool pollHealth(ServiceHarness& svc, Stop stop, Watched& w) {
  KeepAlive conn(svc.httpPort());
  auto last = std::chrono::steady_clock::now();
  while (!stop()) {
    if (conn.get("/health").status != 200) return false;
    const auto now = std::chrono::steady_clock::now();
    w.worstGapMs = std::max(w.worstGapMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    ++w.healthAnswers;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// `line`'s answer, and the worst gap between two answers to /health while it ran.
inline Watched watchHealth(ServiceHarness& svc, const std::string& line) {
  Watched w;
  std::atomic<bool> done{false};
  std::thread watcher([&] { pollHealth(svc, [&] { return done.load(); }, w); });
  eventually([&] { return w.healthAnswers > 3; }, 5);
  w.answer = svc.execute(line);
  done = true;
  watcher.join();
  return w;
}

// The worst gap between two answers to /health over `seconds` with no
// request of the caller's running (work a request left to a worker); a
// failed /health counts as a gap without end.
inline double worstIdleGapMs(ServiceHarness& svc, double seconds) {
  Watched w;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const bool answered = pollHealth(svc, [&] { return std::chrono::steady_clock::now() >= end; }, w);
  return answered ? w.worstGapMs : 1e9;
}

}  // namespace korvane::testing::e2e
