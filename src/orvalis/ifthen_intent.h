// One parsed if/while predicate: its condition tree, trigger kind and the
// command line to run, with the record of its checks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvalis/ifthen_packed.h"
#include "orvalis/ifthen_values.h"

namespace orvalis {

// What a check gives: no value (the intent is already complete), false (no
// conditions, or they do not hold), or the command text to run.
struct CheckOutcome {
  enum Kind { Complete, NotMet, Fired } kind = NotMet;
  PredicateSuccessCmd cmd;
};

struct NotImplementedError : std::logic_error {
  NotImplementedError() : std::logic_error("") {}
};

class Checkable {
 public:
  virtual ~Checkable() = default;
  // The base has no check of its own.
  virtual CheckOutcome check() { throw NotImplementedError(); }
};

class IfThenIntent : public Checkable {
 public:
  explicit IfThenIntent(std::string request_);

  CheckOutcome check() override;
  // The current data values by dotted key ("AAPL.bid", "AAPL.p:ema.60"), in
  // the extractors' order; a repeated key keeps its first place. Packed, a
  // lookup's value is the one last read for it, whichever occurrence read it
  // (one inside a function or a sum as well).
  std::vector<std::pair<std::string, std::string>> buildResultsDict() const;
  // Once packed, a lookup's occurrences all name its one shared extractor.
  std::vector<std::shared_ptr<DataExtractor>> extractors() const;
  std::vector<std::shared_ptr<DataFunction>> functions() const;
  std::vector<int> operators() const { return {}; }
  // Each extractor's actual symbol where set, else its written one.
  std::set<Symbol> actuals() const;
  std::string repr() const;
  // Puts the condition tree in its resting form (`packed`, and `conditions`
  // becomes null): the intent checks, lists and sets up as before, in a
  // fraction of the memory. A second call does nothing.
  void pack();

  std::string request;
  std::set<Symbol> symbols;
  std::optional<Trigger> trigger;
  ResolvablePtr conditions;
  std::shared_ptr<PackedConditions> packed;
  PredicateSuccessCmd cmd;  // empty for a predicate written without a command
  double createdAt;
  int64_t checked = 0;
  std::optional<double> lastCheckedAt;
  bool complete = false;
  std::vector<double> completedAt;
};

// Writes the current data values into a command line: at each place the
// longest key of `values` that starts there is replaced by its value, so
// "AAPL.bid.5" is never rewritten by the key "AAPL.bid". Texts lose the
// characters that would split or comment the command line (";", "&", "#",
// quotes, backslashes, line breaks), with a warning.
std::string substituteValues(const std::string& cmd, const std::vector<std::pair<std::string, std::string>>& values);

// A date-aware execution counter declared beside the intent; nothing in the
// engine creates one.
struct ConditionExecution : DateAware {
  int64_t checked = 0;
  int64_t executed = 0;
  int64_t run = 1;
  std::optional<LocalTime> lastRun;
  double delay = 0;
  // False while `run` is at least `executed`; its execution step past that
  // is unfinished and fails with "Not completed yet...".
  bool execute(const velk::Value& lval, const velk::Value& rval);
};

}  // namespace orvalis
