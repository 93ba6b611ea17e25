#include "velk/workers.h"

#include <malloc.h>

#include <boost/asio/thread_pool.hpp>

namespace velk::detail {

void postToWorkers(std::function<void()> job) {
  static boost::asio::thread_pool pool(2);
  boost::asio::post(pool, std::move(job));
}

}  // namespace velk::detail

namespace velk {

void trimMemorySoon() {
  detail::postToWorkers([] { malloc_trim(0); });
}

}  // namespace velk
