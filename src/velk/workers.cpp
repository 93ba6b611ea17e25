#include "velk/workers.h"

#include <malloc.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>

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

void trimMemorySoon() {
  detail::postToWorkers([] { malloc_trim(0); });
}

}  // namespace velk
