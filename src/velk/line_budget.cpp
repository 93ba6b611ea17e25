#include "velk/line_budget.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "velk/loop.h"
#include "velk/workers.h"

namespace velk {

namespace {
// One loop thread: a budget handed is taken by the run the hand-over starts,
// before that run first waits.
thread_local std::shared_ptr<LineBudget> handed;
}  // namespace

std::shared_ptr<LineBudget> LineBudget::forLine() const {
  return std::shared_ptr<LineBudget>(new LineBudget(whole_));
}

bool LineBudget::takeLines(size_t lines) {
  ranLines_ = true;
  Whole& w = *whole_;
  if (!w.stopped.empty()) return false;
  if (lines > kMostRequestLines - w.linesRun) {
    w.stopped = "the request runs more than the limit of " + std::to_string(kMostRequestLines) +
                " command lines, nested expansions included (" + std::to_string(w.linesRun) + " taken, " +
                std::to_string(lines) + " more asked)";
    return false;
  }
  w.linesRun += lines;
  return true;
}

bool LineBudget::countAnswer(const Value& result) {
  Whole& w = *whole_;
  if (!w.stopped.empty()) return false;
  w.answerBytes += jsonSizeOf(result);
  if (w.answerBytes <= kMostAnswerBytes) return true;
  w.stopped = answerBoundText();
  return false;
}

std::string answerBoundText() {
  return "the answer grows past the limit of " + std::to_string(kMostAnswerBytes >> 20) + " MB (" +
         std::to_string(kMostAnswerBytes) + " bytes) one answer may hold";
}

size_t jsonSizeOf(const Value& root) {
  using K = Value::Kind;
  size_t bytes = 0;
  std::vector<const Value*> todo{&root};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case K::None: bytes += 4; break;
      case K::Bool: bytes += 5; break;
      case K::Int: bytes += 8; break;
      case K::Float:
      case K::Decimal: bytes += 12; break;
      case K::Text: bytes += v->asText().size() + 2; break;
      case K::List:
        bytes += 2 + v->asList().size();
        for (const Value& x : v->asList()) todo.push_back(&x);
        break;
      case K::Tuple:
        bytes += 2 + v->asTuple().items.size();
        for (const Value& x : v->asTuple().items) todo.push_back(&x);
        break;
      case K::Set:
        bytes += 2 + v->asSet().items().size();
        for (const Value& x : v->asSet().items()) todo.push_back(&x);
        break;
      case K::Map:
        bytes += 2 + 2 * v->asMap().size();
        for (const auto& [k, x] : v->asMap()) {
          todo.push_back(&k);
          todo.push_back(&x);
        }
        break;
      default: bytes += 16; break;
    }
  }
  return bytes;
}

namespace {

bool holdsRecord(const List& values) {
  std::vector<const Value*> todo;
  for (const Value& v : values) todo.push_back(&v);
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case Value::Kind::Object: return true;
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

void handLineBudget(std::shared_ptr<LineBudget> budget) { handed = std::move(budget); }

std::shared_ptr<LineBudget> takeHandedLineBudget() { return std::exchange(handed, nullptr); }

}  // namespace velk
