#include "velk/line_budget.h"

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace velk {

namespace {
// One loop thread: a budget handed is taken by the run the hand-over starts,
// before that run first waits.
thread_local std::shared_ptr<LineBudget> handed;

// Every share's bytes; shares are given back on workers too.
std::atomic<size_t> inFlight{0};
}  // namespace

std::string inFlightBoundText() {
  return "the service's memory bound of " + std::to_string(kAnswersInFlightBytes >> 20) +
         " MB for answers in flight is reached; try again";
}

InFlightHold& InFlightHold::operator=(InFlightHold&& o) noexcept {
  if (this != &o) {
    release();
    bytes_ = o.bytes_;
    o.bytes_ = 0;
  }
  return *this;
}

bool InFlightHold::grow(size_t more) {
  size_t now = inFlight.load();
  do {
    if (more > kAnswersInFlightBytes || now > kAnswersInFlightBytes - more) return false;
  } while (!inFlight.compare_exchange_weak(now, now + more));
  bytes_ += more;
  return true;
}

bool InFlightHold::holdFor(size_t totalBytes) {
  if (totalBytes <= kInFlightFreeBytes) return true;
  const size_t need = totalBytes - kInFlightFreeBytes;
  if (need <= bytes_) return true;
  return grow(need - bytes_ + kInFlightHoldStep) || grow(need - bytes_);
}

void InFlightHold::growPast(size_t more) {
  inFlight.fetch_add(more);
  bytes_ += more;
}

void InFlightHold::absorb(InFlightHold&& other) {
  if (&other == this) return;
  bytes_ += other.bytes_;
  other.bytes_ = 0;
}

void InFlightHold::release() {
  if (bytes_ == 0) return;
  inFlight.fetch_sub(bytes_);
  bytes_ = 0;
}

size_t answersInFlight() { return inFlight.load(); }

std::string linesRanText(size_t lines) {
  return lines == 1 ? "1 command line ran, and what it did stands"
                    : std::to_string(lines) + " command lines ran, and what they did stands";
}

std::shared_ptr<LineBudget> LineBudget::forLine() const {
  ++whole_->linesStarted;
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

bool LineBudget::countAnswer(Value& result) {
  Whole& w = *whole_;
  if (!w.stopped.empty()) return false;
  // The lines past a refusal are not run, and those that ran stand: the
  // refusal says how many they were.
  std::optional<size_t> bytes = w.keeper ? w.keeper(result) : std::optional<size_t>(jsonSizeOf(result));
  if (!bytes) {
    w.stopped = inFlightBoundText() + " (" + linesRanText(w.linesStarted) + ")";
    return false;
  }
  w.answerBytes += *bytes;
  if (w.answerBytes <= kMostAnswerBytes) return true;
  w.stopped = answerBoundText() + ": " + linesRanText(w.linesStarted);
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

void handLineBudget(std::shared_ptr<LineBudget> budget) { handed = std::move(budget); }

std::shared_ptr<LineBudget> takeHandedLineBudget() { return std::exchange(handed, nullptr); }

}  // namespace velk
