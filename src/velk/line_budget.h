// What one request may run through lines of commands (expand, alias, and the
// lines those run in turn): a number of lines and the size of the answer the
// lines build, shared by every nested run of lines of the request, so that
// an expansion of expansions is bounded as one expansion is. What all
// requests hold together is velk/memory_bound.h's.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velk/expand.h"
#include "velk/memory_bound.h"
#include "velk/value.h"

namespace velk {

// The most command lines one request runs, nested lines included: the bound
// of one expansion.
inline constexpr size_t kMostRequestLines = kExpandLimit;

// The most bytes an answer may grow to while it is built: past it the lines
// not yet run are not run and the request is refused.
inline constexpr size_t kMostAnswerBytes = size_t{64} << 20;

// Why an answer past kMostAnswerBytes is refused.
std::string answerBoundText();

// "3 command lines ran, and what they did stands": said with a refusal that
// came after lines ran.
std::string linesRanText(size_t lines);

// What a refusal past the memory bound says once `linesRan` lines of the
// request started: with none, the words that invite another try (503);
// after some, the bound and how many ran, without that invitation (a line
// that started may have acted: an order placed stands, and a second run
// would place it again).
std::string inFlightRefusalText(size_t linesRan);

// One request's budget, or one line's share of it (`forLine`): a share
// counts into the request's budget, and knows whether its line ran lines of
// its own, whose results were counted already.
class LineBudget {
 public:
  LineBudget() : whole_(std::make_shared<Whole>()) {}

  // A share for one line of this request.
  std::shared_ptr<LineBudget> forLine() const;
  // Takes `lines` more lines; false (and stopped() says why) past the bound.
  // The share's line then runs lines of its own (ranLines).
  bool takeLines(size_t lines);
  // Counts a line's result: the result as it is kept for the answer; none
  // (and stopped() says why) once the answer has grown past
  // kMostAnswerBytes, or the keeper could not keep it.
  boost::asio::awaitable<std::optional<Value>> countAnswer(Value result);
  // A line's result as the keeper kept it, and the bytes it holds.
  struct Kept {
    Value result;
    size_t bytes = 0;
  };
  // What keeps each line's result for the answer the request sends (the
  // HTTP route's: it writes the result as its JSON text, which holds a
  // tenth of the values' memory, a large one on a worker): none when the
  // answers in flight cannot hold it. Without one, a result is counted by
  // its size (jsonSizeOf) and kept as it is.
  using Keeper = std::function<boost::asio::awaitable<std::optional<Kept>>(Value result)>;
  void keepAnswersWith(Keeper keeper) { whole_->keeper = std::move(keeper); }
  // True the first time `what` is asked of this request: what many lines
  // of one request would log alike (a table) is logged once.
  bool firstTime(const std::string& what) { return whole_->seen.insert(what).second; }
  // Why no further line runs, empty while they may.
  const std::string& stopped() const { return whole_->stopped; }
  // Whether lines were run through this budget: the answer they gave is
  // made of results already counted.
  bool ranLines() const { return ranLines_; }
  // The lines of the request that went on to run, nested lines included.
  size_t linesStarted() const { return whole_->linesStarted; }

 private:
  struct Whole {
    size_t linesRun = 0;      // lines taken so far, over every nested run
    size_t linesStarted = 0;  // lines that went on to run
    size_t answerBytes = 0;   // the JSON size of the lines' results so far
    std::string stopped;
    std::set<std::string> seen;
    Keeper keeper;
  };
  explicit LineBudget(std::shared_ptr<Whole> whole) : whole_(std::move(whole)) {}
  std::shared_ptr<Whole> whole_;
  bool ranLines_ = false;
};

// The size of `v` written as JSON, from below (a record counts a few bytes):
// a walk over the value, far cheaper than writing it.
size_t jsonSizeOf(const Value& v);

// Hands `budget` to the command the next Dispatch::runop starts: a run of
// lines calls it just before it starts each line, so that a line that runs
// lines of its own takes them from the same budget.
void handLineBudget(std::shared_ptr<LineBudget> budget);
// The budget handed and not yet taken (none), taken: Dispatch::runop calls it
// first thing.
std::shared_ptr<LineBudget> takeHandedLineBudget();

}  // namespace velk
