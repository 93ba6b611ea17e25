// What one request may run through lines of commands (expand, alias, and the
// lines those run in turn): a number of lines and the size of the answer the
// lines build, shared by every nested run of lines of the request, so that
// an expansion of expansions is bounded as one expansion is. And what all
// requests' large answers may hold together at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "velk/expand.h"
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

// What the large work of all requests holds together at once: the answers
// being built or sent, and the outside services' answers being read. Past
// it such work is refused, with inFlightBoundText(), rather than taking the
// machine's memory: four answers at the answer bound fit.
inline constexpr size_t kAnswersInFlightBytes = size_t{256} << 20;
// The first bytes of each answer take nothing from it: small answers are
// never refused for the large ones.
inline constexpr size_t kInFlightFreeBytes = size_t{256} << 10;
// A share that grows takes this much more than it needs where the bound
// allows, so that a growing text does not ask at every piece.
inline constexpr size_t kInFlightHoldStep = size_t{1} << 20;

std::string inFlightBoundText();

// The refusal of large work past kAnswersInFlightBytes where the work has
// nothing of its own to answer (an outside answer that cannot be read). It
// is no std::exception: like the loop's cancellation it is none of the
// commands' own failures, and it passes their handling of those up to the
// HTTP route, which answers 503.
struct InFlightBoundReached {};

// One piece of work's share of kAnswersInFlightBytes, given back when it is
// destroyed. A share may be held, grown and dropped on any thread.
class InFlightHold {
 public:
  InFlightHold() = default;
  InFlightHold(InFlightHold&& o) noexcept : bytes_(o.bytes_) { o.bytes_ = 0; }
  InFlightHold& operator=(InFlightHold&& o) noexcept;
  InFlightHold(const InFlightHold&) = delete;
  InFlightHold& operator=(const InFlightHold&) = delete;
  ~InFlightHold() { release(); }

  // Takes `more` bytes; false, taking nothing, when they would pass the bound.
  bool grow(size_t more);
  // Holds what a text of `totalBytes` needs past its free first bytes, a
  // step ahead where the bound allows; false, taking nothing more, when even
  // what it needs would pass the bound.
  bool holdFor(size_t totalBytes);
  // Takes `more` bytes whatever the bound: for work already done whose
  // answer must leave (the lines of a request ran, and were held as they did).
  void growPast(size_t more);
  // Takes over what `other` held.
  void absorb(InFlightHold&& other);
  void release();
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

// What all shares hold together now.
size_t answersInFlight();

// "3 command lines ran, and what they did stands": said with a refusal that
// came after lines ran.
std::string linesRanText(size_t lines);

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
  // Counts a line's result; false (and stopped() says why) once the answer
  // has grown past kMostAnswerBytes, or the keeper could not keep it.
  bool countAnswer(Value& result);
  // What keeps each line's result for the answer the request sends (the
  // HTTP route's: it writes the result as its JSON text at once, which holds
  // a tenth of the values' memory): the bytes it kept, none when the
  // answers in flight cannot hold them. Without one, a result is counted by
  // its size (jsonSizeOf) and kept as it is.
  using Keeper = std::function<std::optional<size_t>(Value& result)>;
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
