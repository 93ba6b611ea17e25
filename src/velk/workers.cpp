#include "velk/workers.h"

#include <malloc.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdio>

namespace velk::detail {

namespace {
std::atomic<int> jobsUnderWay{0};
}  // namespace

void postToWorkers(std::function<void()> job) {
  static boost::asio::thread_pool pool(2);
  jobsUnderWay.fetch_add(1);
  boost::asio::post(pool, [job = std::move(job)] {
    struct Ended {
      ~Ended() { jobsUnderWay.fetch_sub(1); }
    } ended;
    job();
  });
}

bool workersBusy() { return jobsUnderWay.load() > 0; }

}  // namespace velk::detail

namespace velk {

namespace {

std::atomic<bool> lookPending{false};
// Resident bytes beyond the heap in use, as the last trim left them: the
// program's code, stacks and mapped files, which no trim gives back.
std::atomic<std::size_t> heldAfterTrim{0};

std::size_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Resident memory that holds nothing in use (never below zero).
std::size_t heldUnused() {
  const struct mallinfo2 m = mallinfo2();
  const std::size_t used = m.uordblks + m.hblkhd, resident = residentBytes();
  return resident > used ? resident - used : 0;
}

// On a worker.
void trimNow() {
  malloc_trim(0);
  heldAfterTrim.store(heldUnused());
}

}  // namespace

void trimMemorySoon() { detail::postToWorkers(trimNow); }

void giveBackMemorySoon() {
  if (lookPending.exchange(true)) return;
  detail::postToWorkers([] {
    struct Looked {
      ~Looked() { lookPending.store(false); }
    } looked;
    giveBackMemoryHere();
  });
}

void giveBackMemoryHere() {
  if (heldUnused() > heldAfterTrim.load() + kHeldSlackBytes) trimNow();
}

}  // namespace velk
