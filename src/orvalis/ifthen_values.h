// The values a trigger predicate is built from: texts, data extractors (one
// field of one symbol, or a constant), data functions, comparisons, the
// arithmetic and percent operations, "and"/"or" bindings and duration
// triggers. A predicate's condition is a tree of these; every check resolves
// its root, and a failure while resolving is an exception that no node
// catches (the runtime reports it per predicate).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvalis/lookup_key.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace orvalis {

// The key of an instrument: the symbol text as a predicate writes it, or the
// quote lookup key that the session's predicate set-up puts in its place
// (symbolFor). Compared exactly.
using Symbol = std::string;
// The symbol of a quote lookup key: a single contract's key is its text; a
// spread's is the text of its leg tuple, "((1, 'BUY', 123), (1, 'SELL', 456))",
// which no single contract's key (never holding a blank) can equal.
Symbol symbolFor(const LookupKey& key);
// Whether the symbol is a spread's leg tuple.
bool isSpreadSymbol(const Symbol& s);
// The identity of a runtime entry.
using PredicateId = int64_t;
// One command line that a successful predicate hands back.
using PredicateSuccessCmd = std::string;

enum class Operator { GT = 1, GTE, LT, LTE, EQ, NE, BY, TRUE, FALSE, EXISTS, NONE };
const char* operatorName(Operator op);

enum class Trigger { IF = 1, WHILE = 2 };
const char* triggerName(Trigger t);

// Python's repr of a symbol: 'AAPL', or the tuple of a spread's legs.
std::string symbolRepr(const Symbol& s);

// ---------------------------------------------------------------- clocks
// The wall clock every stamp of the engine reads (seconds since the epoch),
// and the zone in which conditions' time windows are read. An empty clock
// puts back the loop's wall clock (velk::wallSeconds, which a test clock moves).
using WallClock = std::function<double()>;
void setWallClock(WallClock clock);
double wallNow();
void setLocalZone(std::string zone);  // default "US/Eastern"

using LocalTime = std::chrono::local_time<std::chrono::microseconds>;
LocalTime localNow();

// ---------------------------------------------------------------- errors
// A failure while a predicate resolves: arithmetic on no value or on a
// non-number, division by zero, Decimal mixed with float, values with no
// order, a missing fetcher.
struct EvaluationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- value rules
// Each throws EvaluationError where the number rules refuse.
velk::Value add(const velk::Value& l, const velk::Value& r);
velk::Value subtract(const velk::Value& l, const velk::Value& r);
velk::Value multiply(const velk::Value& l, const velk::Value& r);
velk::Value divide(const velk::Value& l, const velk::Value& r);
// -1, 0 or 1; nullopt when the two do not order (a NaN); throws
// EvaluationError for kinds with no order between them. `op` names the
// comparison in the error.
std::optional<int> compare(const velk::Value& l, const velk::Value& r, const char* op);
// Numbers within a relative 1e-06 of each other, else the equality rule.
bool valuesEqual(const velk::Value& l, const velk::Value& r);

// ---------------------------------------------------------------- records
// A time window for running; nothing sets the bounds, so canRun() is true.
struct DateAware {
  std::optional<LocalTime> before, after, notbefore, notafter;
  bool canRun() const;
  std::string boundsRepr() const;  // "before=None, after=None, ..."
};

struct Condition : DateAware {
  Operator op = Operator::NONE;
  int64_t checked = 0;

  Condition() = default;
  explicit Condition(Operator o) : op(o) {}
  bool execute(const velk::Value& lval, const velk::Value& rval = velk::Value()) const;
  std::string repr() const;
  friend bool operator==(const Condition& a, const Condition& b) {
    return a.op == b.op && a.checked == b.checked && a.before == b.before && a.after == b.after &&
           a.notbefore == b.notbefore && a.notafter == b.notafter;
  }
};

enum class NodeKind {
  String, Extractor, Function, Condition, Duration, Add, Sub, Mul, Div, AddPercent, SubtractPercent, And, Or
};

// The value of the arithmetic node `kind` over its two operands, as a tree's
// Operation and a packed table's record compute it alike.
velk::Value operate(NodeKind kind, const velk::Value& l, const velk::Value& r);

struct Resolvable {
  explicit Resolvable(NodeKind k) : kind(k) {}
  virtual ~Resolvable() = default;
  Resolvable(const Resolvable&) = delete;
  Resolvable& operator=(const Resolvable&) = delete;

  virtual velk::Value resolve() = 0;
  // The record's text form: Kind(field=value, ...), callbacks left out.
  std::string repr() const;
  // The text form written onto `out`: a tree's form is written in one pass,
  // each node once (a chain of hundreds of "or" is no longer copied once
  // per level).
  virtual void reprTo(std::string& out) const = 0;

  bool isOperation() const;     // the six arithmetic kinds and the duration trigger
  bool isLogicBinding() const;  // and / or

  const NodeKind kind;
  // The optional attributes every value may carry.
  std::optional<std::string> datafield;
  velk::Value current;
  std::optional<Symbol> symbol;
  std::optional<std::string> alias;
};
using ResolvablePtr = std::shared_ptr<Resolvable>;

// Just a text to compare against directly.
struct DataString : Resolvable {
  explicit DataString(std::string c) : Resolvable(NodeKind::String), content(std::move(c)) {}
  velk::Value resolve() override { return content; }
  void reprTo(std::string& out) const override;
  std::string content;
};

// Reads the live value of one field; called with the extractor's written
// symbol, its field and its timeframe.
using DataFetcher = std::function<velk::Value(const std::optional<Symbol>& symbol,
                                              const std::optional<std::string>& datafield,
                                              std::optional<int64_t> timeframe)>;

// One data field of one symbol, or a literal: a constant (`value` not None)
// or "none", which names no field and resolves to no value.
struct DataExtractor : Resolvable {
  DataExtractor() : Resolvable(NodeKind::Extractor) {}
  velk::Value resolve() override;
  void reprTo(std::string& out) const override;

  std::optional<Symbol> actual;
  std::optional<int64_t> timeframe;
  velk::Value value;
  DataFetcher datafetcher;  // left out of the text form

  // Every field; fetchers count as equal when both are set or both are not.
  friend bool operator==(const DataExtractor& a, const DataExtractor& b);
  // Over symbol, datafield, timeframe and value only.
  size_t hash() const;
};

// A function's implementation: synchronous (called with the argument
// values) or asynchronous (called once with the mailbox and the argument
// values; the job it returns stores the value under "result").
using SyncFunction = std::function<velk::Value(const std::vector<velk::Value>& args)>;
using AsyncFunction =
    std::function<velk::Awaitable<void>(std::shared_ptr<velk::Map> mailbox, std::vector<velk::Value> args)>;
// Starts a job in the background without waiting for it; returns a handle
// that counts as true.
using Scheduler = std::function<velk::Value(velk::Awaitable<void> job)>;

struct DataFunction : Resolvable {
  DataFunction(std::string name, std::vector<ResolvablePtr> a) : Resolvable(NodeKind::Function), args(std::move(a)) {
    datafield = std::move(name);
  }
  velk::Value resolve() override;
  void reprTo(std::string& out) const override;
  bool hasImplementation() const { return static_cast<bool>(sync) || static_cast<bool>(async); }

  std::vector<ResolvablePtr> args;
  SyncFunction sync;    // the datafetcher, when synchronous
  AsyncFunction async;  // the datafetcher, when asynchronous
  std::shared_ptr<velk::Map> mailbox = std::make_shared<velk::Map>();
  Scheduler scheduler;
  velk::Value scheduled;
};

struct DataCondition : Resolvable {
  DataCondition(Condition c, ResolvablePtr l, ResolvablePtr r = nullptr)
      : Resolvable(NodeKind::Condition), condition(c), lval(std::move(l)), rval(std::move(r)) {}
  velk::Value resolve() override;
  void reprTo(std::string& out) const override;
  Condition condition;
  ResolvablePtr lval, rval;
  std::optional<bool> passing;
};

// An arithmetic or percent operation, or a duration trigger.
struct Operation : Resolvable {
  Operation(NodeKind k, ResolvablePtr l, ResolvablePtr r) : Resolvable(k), lval(std::move(l)), rval(std::move(r)) {}
  velk::Value resolve() override;
  void reprTo(std::string& out) const override;
  ResolvablePtr lval, rval;
};

// Holds once its inner value has counted as true for `duration` seconds in
// an unbroken run of checks; the first success only starts the run.
struct DurationTrigger : Operation {
  DurationTrigger(ResolvablePtr l, double d) : Operation(NodeKind::Duration, std::move(l), nullptr), duration(d) {}
  velk::Value resolve() override;
  void reprTo(std::string& out) const override;
  bool success();  // writes current = continuing - activated
  double duration = 0.0;
  double activated = 0.0;
  double continuing = 0.0;
  std::optional<double> remaining;
};

struct LogicBinding : Resolvable {
  LogicBinding(NodeKind k, std::vector<ResolvablePtr> c) : Resolvable(k), conds(std::move(c)) {}
  velk::Value resolve() override;
  void reprTo(std::string& out) const override;
  std::vector<ResolvablePtr> conds;
};

// Constructors for the kinds without a struct of their own.
ResolvablePtr makeOperation(NodeKind kind, ResolvablePtr l, ResolvablePtr r);
ResolvablePtr makeAnd(std::vector<ResolvablePtr> conds);
ResolvablePtr makeOr(std::vector<ResolvablePtr> conds);

// Every extractor below `start` (itself included), depth first, left sides
// before right sides, arguments and members in order.
std::vector<std::shared_ptr<DataExtractor>> extract_dataextractor(const ResolvablePtr& start);
// Every function below `start`, a function before those in its arguments.
std::vector<std::shared_ptr<DataFunction>> extract_datafunction(const ResolvablePtr& start);

// The text of a resolved value as a command substitutes it: Python's str()
// (floats by repr, booleans "True"/"False", no value "None").
std::string valueText(const velk::Value& v);

}  // namespace orvalis
