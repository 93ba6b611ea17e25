#include "velk/workers.h"

#include <malloc.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "velk/loop.h"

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

// The sanitizers' allocator is not glibc's: glibc's counts and trim would
// read (and set up) a heap nothing allocates from, and its thread clean-up
// then aborts the program at exit. There, nothing is given back.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcHeap = false;
#elif defined(__has_feature)
constexpr bool kGlibcHeap = !__has_feature(address_sanitizer);
#else
constexpr bool kGlibcHeap = true;
#endif

// Resident memory that holds nothing in use (never below zero).
std::size_t heldUnused() {
  if (!kGlibcHeap) return 0;
  const struct mallinfo2 m = mallinfo2();
  const std::size_t used = m.uordblks + m.hblkhd, resident = residentBytes();
  return resident > used ? resident - used : 0;
}

// On a worker.
void trimNow() {
  if (kGlibcHeap) malloc_trim(0);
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

namespace {

bool holdsRecord(const List& values) {
  std::vector<const Value*> todo;
  for (const Value& v : values) todo.push_back(&v);
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case Value::Kind::Object:
        if (!v->asObject().plainData) return true;
        break;
      case Value::Kind::List:
        for (const Value& x : v->asList()) todo.push_back(&x);
        break;
      case Value::Kind::Tuple:
        for (const Value& x : v->asTuple().items) todo.push_back(&x);
        break;
      case Value::Kind::Set:
        for (const Value& x : v->asSet().items()) todo.push_back(&x);
        break;
      case Value::Kind::Map:
        for (const auto& [k, x] : v->asMap()) {
          todo.push_back(&k);
          todo.push_back(&x);
        }
        break;
      default: break;
    }
  }
  return false;
}

// The slices a release is made in, each followed by a look at the memory
// it freed.
constexpr size_t kReleaseSlices = 16;

// Lets go of `items` from the back, a slice at a time, giving the freed
// memory back after each slice where it is much.
template <class Items>
void releaseSliced(Items& items) {
  const size_t step = std::max<size_t>(1, items.size() / kReleaseSlices);
  while (!items.empty()) {
    items.erase(items.end() - static_cast<std::ptrdiff_t>(std::min(step, items.size())), items.end());
    giveBackMemoryHere();
  }
}

// On a worker. Freed in one go, half a gigabyte of results stayed resident
// (the look for free memory came before the release ended), and giving it
// back in one trim held the allocator, and with it the loop, 100-250 ms. A
// slice is a sixteenth of the first level below containers of one member:
// the results of an expansion's lines, the expirations of the one symbol a
// chain answers.
void releaseInSlices(List& held) {
  while (held.size() == 1) {
    Value one = std::move(held.front());
    held.clear();
    switch (one.kind()) {
      case Value::Kind::List: held = std::move(one.asList()); continue;
      case Value::Kind::Tuple: held = std::move(one.asTuple().items); continue;
      case Value::Kind::Map: {
        std::vector<Map::Entry> entries = one.asMap().takeEntries();
        if (entries.size() == 1) {
          held.push_back(std::move(entries.front().second));
          continue;
        }
        releaseSliced(entries);
        return;
      }
      default: break;
    }
    one = Value();
    giveBackMemoryHere();
    return;
  }
  releaseSliced(held);
}

}  // namespace

void releaseOffLoop(List values) {
  // The walk that looks for records takes tens of ms over thousands of
  // results too: it runs on the worker.
  auto held = std::make_shared<List>(std::move(values));
  detail::postToWorkers([held] {
    if (holdsRecord(*held)) {
      boost::asio::post(ioContext(), [held] { held->clear(); });
      return;
    }
    releaseInSlices(*held);
  });
}

ReleasedOffLoop::~ReleasedOffLoop() {
  using K = Value::Kind;
  const K kind = held_.kind();
  if (kind != K::Map && kind != K::List && kind != K::Tuple && kind != K::Set) return;
  if (!held_.truthy()) return;  // empty, or moved on
  List one;
  one.push_back(std::move(held_));
  held_ = Value();
  releaseOffLoop(std::move(one));
}

}  // namespace velk
