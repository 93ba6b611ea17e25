/*
 * Bounds one request by lines run and answer bytes, both counted in a record that every share of
 * the request points to. Lines are taken before they run and each result is counted after; the
 * first refusal is stored as text in that record and makes both steps refuse from then on. A
 * nested run gets its budget through a thread-local slot that is filled just before a line starts
 * and emptied when taken.
 */
#include "velk/line_budget.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace velk {

namespace {
// One loop thread: a budget handed is taken by the run the hand-over starts,
// before that run first waits.
thread_local std::shared_ptr<LineBudget> handed;
}  // namespace

std::string linesRanText(size_t lines) {
  return lines == 1 ? "1 command line ran, and what it did stands"
                    : std::to_string(lines) + " command lines ran, and what they did stands";
}

std::string inFlightRefusalText(size_t linesRan) {
  if (linesRan == 0) return inFlightRetryText();
  return inFlightBoundText() + " (" + linesRanText(linesRan) + ")";
}

std::shared_ptr<LineBudget> LineBudget::forLine() const {
  ++whole_->linesStarted;
  return std::shared_ptr<LineBudget>(new LineBudget(whole_));
}

bool LineBudget::takeLines(size_t lines) {
  ranLines_ = true;
  Whole& w = *whole_;
  if (!w.stopped.empty()) return false;
  // Compares with what is left instead of adding, so a huge `lines` cannot wrap the sum; linesRun
  // never passes the limit, so the difference cannot wrap either. With 10 left, asking for 11
  // takes none.
  if (lines > kMostRequestLines - w.linesRun) {
    w.stopped = "the request runs more than the limit of " + std::to_string(kMostRequestLines) +
                " command lines, nested expansions included (" + std::to_string(w.linesRun) + " taken, " +
                std::to_string(lines) + " more asked)";
    return false;
  }
  w.linesRun += lines;
  return true;
}

boost::asio::awaitable<std::optional<Value>> LineBudget::countAnswer(Value result) {
  // The request's budget lives as long as this count, whatever ends meanwhile.
  const std::shared_ptr<Whole> whole = whole_;
  Whole& w = *whole;
  if (!w.stopped.empty()) co_return std::nullopt;
  // The lines past a refusal are not run, and those that ran stand: the
  // refusal says how many they were.
  size_t bytes = 0;
  if (w.keeper) {
    boost::asio::awaitable<std::optional<Kept>> keeping = w.keeper(std::move(result));
    std::optional<Kept> kept = co_await std::move(keeping);
    if (!kept) {
      // The wait above may have let another line store its refusal; the first one is kept.
      if (w.stopped.empty()) w.stopped = inFlightRefusalText(w.linesStarted);
      co_return std::nullopt;
    }
    result = std::move(kept->result);
    bytes = kept->bytes;
  } else {
    bytes = jsonSizeOf(result);
  }
  // Another line may have stopped the request while this one was kept.
  if (!w.stopped.empty()) co_return std::nullopt;
  w.answerBytes += bytes;
  if (w.answerBytes <= kMostAnswerBytes) co_return std::optional<Value>(std::move(result));
  w.stopped = answerBoundText() + ": " + linesRanText(w.linesStarted);
  co_return std::nullopt;
}

std::string answerBoundText() {
  // The shift by 20 turns bytes into MB: 64 << 20 reads as "64 MB (67108864 bytes)".
  return "the answer grows past the limit of " + std::to_string(kMostAnswerBytes >> 20) + " MB (" +
         std::to_string(kMostAnswerBytes) + " bytes) one answer may hold";
}

size_t jsonSizeOf(const Value& root) {
  using K = Value::Kind;
  size_t bytes = 0;
  // An explicit stack, so a deeply nested value does not use up the call stack. The list [1, "ab"]
  // counts 2 + 2 for itself, 8 for the number and 4 for the text: 16.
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

// The slot is left null, so a command started later without a hand-over gets no budget.
std::shared_ptr<LineBudget> takeHandedLineBudget() { return std::exchange(handed, nullptr); }

}  // namespace velk
