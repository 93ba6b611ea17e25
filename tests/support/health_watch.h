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

// `line`'s answer, and the worst gap between two answers to /health while it ran.
inline Watched watchHealth(ServiceHarness& svc, const std::string& line) {
  Watched w;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    KeepAlive conn(svc.httpPort());
    auto last = std::chrono::steady_clock::now();
    while (!done) {
      if (conn.get("/health").status != 200) break;
      const auto now = std::chrono::steady_clock::now();
      w.worstGapMs = std::max(w.worstGapMs, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      ++w.healthAnswers;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  eventually([&] { return w.healthAnswers > 3; }, 5);
  w.answer = svc.execute(line);
  done = true;
  watcher.join();
  return w;
}

}  // namespace korvane::testing::e2e
