// The service's resident memory as the HTTP tests read it: now, once it has
// settled under a bound, and the highest seen while work runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/service_harness.h"

namespace korvane::testing::e2e {

// The resident memory of process `pid` in MB, from its /proc status; -1
// when it cannot be read.
inline double residentMb(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// The resident memory once it has settled under `mb` within `seconds`, or
// the last reading.
inline double residentWithin(long pid, double mb, double seconds) {
  double now = residentMb(pid);
  eventually(
      [&] {
        now = residentMb(pid);
        return now >= 0 && now < mb;
      },
      seconds);
  return now;
}

// The highest resident memory of `pid` read every 10 ms while it lives.
class PeakResident {
 public:
  explicit PeakResident(long pid) : pid_(pid), reader_([this] { read(); }) {}
  ~PeakResident() { stop(); }
  PeakResident(const PeakResident&) = delete;
  PeakResident& operator=(const PeakResident&) = delete;
  double stop() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
    return peakMb_;
  }

 private:
  void read() {
    while (!done_) {
      peakMb_ = std::max(peakMb_.load(), residentMb(pid_));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  long pid_;
  std::atomic<bool> done_{false};
  std::atomic<double> peakMb_{0};
  std::thread reader_;
};

}  // namespace korvane::testing::e2e
