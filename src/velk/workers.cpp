#include "velk/workers.h"

#include <malloc.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <thread>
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

// A look at what the heap holds (mallinfo2) and a trim both walk the whole
// heap holding the allocator's lock, and every allocation of the loop waits
// on that lock meanwhile: sixteen 62 MB answers ending together had their
// releases look and trim back to back on both workers and held the loop
// more than a second. One walk runs at a time, and the next waits at least
// four times as long as the last took (the loop allocates freely in
// between); a walk asked for meanwhile is made once, when that rest is over,
// and trims when any of those asking wanted a trim.
using WalkClock = std::chrono::steady_clock;
constexpr int kWalkRest = 4;
constexpr auto kLeastWalkRest = std::chrono::milliseconds(20);
std::atomic<bool> walking{false}, walkAgain{false}, walkDue{false}, trimAsked{false};
std::atomic<WalkClock::rep> nextWalkAt{0};
std::atomic<std::size_t> walksMade{0};

void walkHeap(bool trim);
WalkClock::duration trimBatch();

// On the loop, which owns the timer: has a worker walk once the rest after
// the last walk is over.
void walkAfterRest() {
  if (walkDue.exchange(true)) return;
  const auto wait = WalkClock::duration(nextWalkAt.load()) - WalkClock::now().time_since_epoch();
  auto timer = std::make_shared<boost::asio::steady_timer>(ioContext(), std::max(wait, WalkClock::duration::zero()));
  timer->async_wait([timer](const boost::system::error_code&) {
    walkDue.store(false);
    detail::postToWorkers([] { walkHeap(false); });
  });
}

// On a worker: trims when asked to, or when the resident memory beyond what
// is in use has grown by more than kHeldSlackBytes since the last trim.
void walkHeap(bool trim) {
  if (!kGlibcHeap) return;
  if (trim) trimAsked.store(true);
  if (walking.exchange(true)) {
    walkAgain.store(true);
    return;
  }
  const auto began = WalkClock::now();
  if (began.time_since_epoch().count() < nextWalkAt.load()) {
    walking.store(false);
    boost::asio::post(ioContext(), walkAfterRest);
    return;
  }
  walksMade.fetch_add(1);
  if (trimAsked.exchange(false) || heldUnused() > heldAfterTrim.load() + kHeldSlackBytes) {
    malloc_trim(0);
    heldAfterTrim.store(heldUnused());
  }
  const auto ended = WalkClock::now();
  nextWalkAt.store((ended + std::max<WalkClock::duration>(kWalkRest * (ended - began), kLeastWalkRest))
                       .time_since_epoch()
                       .count());
  walking.store(false);
  if (walkAgain.exchange(false)) boost::asio::post(ioContext(), walkAfterRest);
}

}  // namespace

namespace {
std::atomic<bool> trimmingLargeWork{false};

// On the loop: the next trim of a large work's heap while the work is large;
// once it is not, one last trim kLastLargeWorkTrimAfter later, and the end of
// them (`last`: that trim was made). What the work's end lets go of (the
// values of its readings and lines, the texts of its answers) is freed by
// then: without it, 700 MB stayed resident while idle after a pile-up of
// large work.
void trimLargeWorkLater(WalkClock::duration wait, bool last) {
  const bool large = answersInFlight() > kLargeWorkBytes;
  if (!large && last) {
    trimmingLargeWork.store(false);
    return;
  }
  auto timer =
      std::make_shared<boost::asio::steady_timer>(ioContext(), large ? wait : WalkClock::duration(kLastLargeWorkTrimAfter));
  timer->async_wait([timer, large](const boost::system::error_code& ec) {
    if (ec) {
      trimmingLargeWork.store(false);
      return;
    }
    detail::postToWorkers([large] {
      const WalkClock::duration took = trimBatch();
      boost::asio::post(ioContext(), [took, large] {
        trimLargeWorkLater(std::max<WalkClock::duration>(kLargeWorkTrimEvery, kWalkRest * took), !large);
      });
    });
  });
}
}  // namespace

void trimWhileLargeWork() {
  if (!kGlibcHeap || trimmingLargeWork.exchange(true)) return;
  boost::asio::post(ioContext(), [] { trimLargeWorkLater(kLargeWorkTrimEvery, false); });
}

void keepLargeBlocksMapped() {
  if (kGlibcHeap) mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
}

std::size_t detail::heapWalks() { return walksMade.load(); }

void trimMemorySoon() {
  detail::postToWorkers([] { walkHeap(true); });
}

void giveBackMemorySoon() {
  if (lookPending.exchange(true)) return;
  detail::postToWorkers([] {
    struct Looked {
      ~Looked() { lookPending.store(false); }
    } looked;
    giveBackMemoryHere();
  });
}

void giveBackMemoryHere() { walkHeap(false); }

namespace {

// Whether `values` hold a record, and meanwhile an estimate of the bytes
// they hold (each value, its container's arrays, its texts past their room
// in the value), made in the same walk: a release under kLargeWorkBytes is
// freed at once.
constexpr size_t kInlineText = 15;  // what a text holds in the value itself
bool holdsRecord(const List& values, size_t& bytes) {
  std::vector<const Value*> todo;
  for (const Value& v : values) todo.push_back(&v);
  bytes = values.capacity() * sizeof(Value);
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case Value::Kind::Object:
        if (!v->asObject().plainData) return true;
        break;
      case Value::Kind::Text:
        if (v->asText().capacity() > kInlineText) bytes += v->asText().capacity() + 1;
        break;
      case Value::Kind::List:
        bytes += v->asList().capacity() * sizeof(Value);
        for (const Value& x : v->asList()) todo.push_back(&x);
        break;
      case Value::Kind::Tuple:
        bytes += v->asTuple().items.capacity() * sizeof(Value);
        for (const Value& x : v->asTuple().items) todo.push_back(&x);
        break;
      case Value::Kind::Set:
        bytes += sizeof(Set) + v->asSet().size() * (sizeof(Value) + 2 * sizeof(size_t));
        for (const Value& x : v->asSet().items()) todo.push_back(&x);
        break;
      case Value::Kind::Map:
        bytes += sizeof(Map) + v->asMap().size() * (sizeof(Map::Entry) + 2 * sizeof(size_t));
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

// The slices a release is made in, each followed by a trim of the memory
// it freed.
constexpr size_t kReleaseSlices = 16;

// Lets go of `items` from the back, a slice at a time, each followed by a
// trim of what it freed and a rest of kWalkRest times the trim's length.
template <class Items>
void releaseSliced(Items& items) {
  const size_t step = std::max<size_t>(1, items.size() / kReleaseSlices);
  while (!items.empty()) {
    items.erase(items.end() - static_cast<std::ptrdiff_t>(std::min(step, items.size())), items.end());
    const WalkClock::duration took = trimBatch();
    if (kGlibcHeap && !items.empty())
      std::this_thread::sleep_for(std::max<WalkClock::duration>(kWalkRest * took, kLeastWalkRest));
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

// A value freed at once: no container below it (a kept answer's text).
bool freedAtOnce(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
    case Value::Kind::Tuple:
    case Value::Kind::Set:
    case Value::Kind::Map: return false;
    case Value::Kind::Object: return v.asObject().plainData;
    default: return true;
  }
}

// The first level below containers of one member, as releaseInSlices takes
// it; false, leaving `held` as it was, when something on it is a container.
bool flatLevel(List& held) {
  List* level = &held;
  while (level->size() == 1) {
    Value& one = level->front();
    if (one.kind() == Value::Kind::List)
      level = &one.asList();
    else if (one.kind() == Value::Kind::Tuple)
      level = &one.asTuple().items;
    else
      break;
  }
  if (!std::all_of(level->begin(), level->end(), freedAtOnce)) return false;
  List flat = std::move(*level);  // out of `held` before `held` is replaced
  held = std::move(flat);
  return true;
}

// Values freed at once let go of on the loop this many a turn.
constexpr size_t kReleasedPerTurn = 256;

// The kept texts of all releases are let go of by one drain on the loop, and
// a trim follows each batch of them before the next is freed: a trim
// madvises every free page it finds holding the allocator's lock, so one
// trim made after what sixteen runs freed (half a gigabyte) held the loop
// 150-215 ms, where one after each batch covers a few MB. The batch is sized
// by the last trims' lengths (texts are a few KB or a few MB), and the drain
// rests kWalkRest times a trim's length after it.
constexpr auto kTrimAimed = std::chrono::milliseconds(8);
constexpr size_t kLeastBatch = 64, kMostBatch = 1024;

struct Drain {
  std::deque<std::shared_ptr<List>> queued;
  bool running = false;
  size_t batch = 512;
};
Drain& drain() {
  static Drain d;
  return d;
}

// On a worker: one trim, made once no other walk is under way; its length.
WalkClock::duration trimBatch() {
  if (!kGlibcHeap) return WalkClock::duration::zero();
  while (walking.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto began = WalkClock::now();
  walksMade.fetch_add(1);
  malloc_trim(0);
  const auto took = WalkClock::now() - began;
  walking.store(false);
  if (walkAgain.exchange(false)) boost::asio::post(ioContext(), walkAfterRest);
  return took;
}

Awaitable<void> drainReleases() {
  Drain& d = drain();
  struct Ended {
    Drain& d;
    ~Ended() { d.running = false; }
  } ended{d};
  size_t sinceTrim = 0;
  while (!d.queued.empty()) {
    for (size_t n = 0; n < kReleasedPerTurn && !d.queued.empty(); ++n) {
      List& front = *d.queued.front();
      front.pop_back();
      ++sinceTrim;
      if (front.empty()) d.queued.pop_front();
    }
    if (sinceTrim >= d.batch || d.queued.empty()) {
      sinceTrim = 0;
      const WalkClock::duration took = co_await runOnWorker([] { return trimBatch(); });
      if (took > kTrimAimed)
        d.batch = std::max(kLeastBatch, d.batch / 2);
      else if (took < kTrimAimed / 4)
        d.batch = std::min(kMostBatch, d.batch * 2);
      boost::asio::steady_timer rest(ioContext(), std::max<WalkClock::duration>(kWalkRest * took, kLeastWalkRest));
      co_await rest.async_wait(boost::asio::use_awaitable);
      continue;
    }
    co_await yieldNow();
  }
}

// On the loop.
void releaseInTurns(std::shared_ptr<List> held) {
  Drain& d = drain();
  if (held->empty()) return;
  d.queued.push_back(std::move(held));
  if (d.running) return;
  d.running = true;
  spawn("release", drainReleases());
}

}  // namespace

void releaseOffLoop(List values) {
  // The walk that looks for records takes tens of ms over thousands of
  // results too: it runs on the worker.
  auto held = std::make_shared<List>(std::move(values));
  detail::postToWorkers([held] {
    size_t bytes = 0;
    if (holdsRecord(*held, bytes)) {
      boost::asio::post(ioContext(), [held] { held->clear(); });
      return;
    }
    // The kept texts of a run's lines (thousands of a few KB) are the loop's
    // own allocations: freed on a worker, each free waits for the
    // allocator's lock and takes it from the loop again and again, which then
    // waited for most of a second when sixteen runs ended together. The loop
    // frees them itself, a slice a turn.
    if (flatLevel(*held)) {
      boost::asio::post(ioContext(), [held] { releaseInTurns(held); });
      return;
    }
    // A small release (an option chain of a few thousand strikes) is freed
    // at once, and given back only by the slack rule's one look: sliced, its
    // sixteen trims and rests held a worker some 300 ms, with every outside
    // reading and large answer behind it.
    if (bytes < kLargeWorkBytes) {
      held->clear();
      giveBackMemoryHere();
      return;
    }
    releaseInSlices(*held);
  });
}

void releaseTextOffLoop(std::string text) {
  if (text.capacity() < kMappedBlockBytes) return;  // a heap block: freed here at once
  auto held = std::make_shared<std::string>(std::move(text));
  detail::postToWorkers([held]() mutable { held.reset(); });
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
