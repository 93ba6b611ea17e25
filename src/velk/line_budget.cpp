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

void handLineBudget(std::shared_ptr<LineBudget> budget) { handed = std::move(budget); }

std::shared_ptr<LineBudget> takeHandedLineBudget() { return std::exchange(handed, nullptr); }

}  // namespace velk
