// The command framework's kit: argument declarations (DArg), the operation
// base that parses an argument text against them (Op), and the unique-prefix
// command table that turns a typed word into one run of one command (Dispatch).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velk/line_budget.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace velk {

// Python's AssertionError: a broken precondition; its text is usually empty.
struct AssertionError : ValueTypeError {
  explicit AssertionError(const std::string& what = "") : ValueTypeError("AssertionError", what) {}
};

// Python's ValueError.
struct ValueError : ValueTypeError {
  explicit ValueError(const std::string& what) : ValueTypeError("ValueError", what) {}
};

// A text a command could not read: a quote left open, a word that is no
// number, an order its language does not parse. The caller's to mend, not a
// fault of the service; the message says what and where. A ValueError, so
// code that catches those catches it too.
struct InputError : ValueError {
  using ValueError::ValueError;
};

// Python's NotImplementedError; the base Op::run raises it.
struct NotImplementedError : ValueTypeError {
  explicit NotImplementedError(const std::string& what) : ValueTypeError("NotImplementedError", what) {}
};

// Shell-like splitting of an argument text (POSIX quoting, no comments):
// blanks, tabs, CR and LF separate words; '...' is literal; "..." honours \"
// and \\; a backslash outside quotes escapes any character. Raises
// InputError "No closing quotation" or "No escaped character".
std::vector<std::string> shellSplit(std::string_view text);

// The most words one command's argument text may split into: above the
// symbol bound and the words around it, which no real command reaches. The
// words are counted as they are split, so a text of half a million words is
// refused after the first ones, never held whole.
inline constexpr size_t kMostCommandWords = 20'000;

// shellSplit that stops at word `mostWords + 1`: InputError naming the bound.
std::vector<std::string> shellSplit(std::string_view text, size_t mostWords);

// The most bytes of a trader's text a refusal echoes (in its answer and in
// the run log): enough to see which request it was.
inline constexpr size_t kRefusalEchoBytes = 256;

// One word of the trader's as a refusal quotes it: the word, or its first
// kRefusalEchoBytes bytes followed by "... (N more bytes)". A refusal that
// quoted a word of 900 KB whole answered 900 KB.
std::string echoedWord(std::string_view word);

// repr() of echoedWord(word): 'AAPL' for a short word.
std::string echoedRepr(std::string_view word);

// repr() of a list of the trader's words as a refusal quotes it: each text by
// echoedRepr, cut after kRefusalEchoBytes with the number of words left out.
std::string echoedList(const List& words);

// The declaration of one positional argument.
struct DArg {
  using Convert = std::function<Value(const Value&)>;
  using Verify = std::function<bool(const Value&)>;

  // Everything but the name, to be given by field name:
  //   DArg("limit", {.convert = toDecimal, .verify = positive, .desc = "price"})
  struct Opts {
    Convert convert;
    Verify verify;
    std::optional<std::string> errmsg;
    Value val;
    std::optional<std::string> desc;
    Value default_;  // None: the argument is required
  };

  // Refuses the name "state" with an AssertionError.
  explicit DArg(std::string name, Opts o = {});

  std::string name;  // "*rest" takes every word from its position on, as a list
  Convert convert;
  Verify verify;
  std::optional<std::string> errmsg;
  Value val;  // the value the last successful validate accepted
  std::optional<std::string> desc;
  Value default_;

  bool hasDefault() const { return !default_.isNone(); }
  bool isRest() const { return !name.empty() && name[0] == '*'; }
  std::string usename() const { return isRest() ? name.substr(1) : name; }
  // Accepts x (a word, a list of words, or None for a missing word) and sets val.
  bool validate(Value x);
};

// Whatever the command table hands to every operation it creates; the table
// never looks into it (the session object derives from this).
class OpState {
 public:
  virtual ~OpState() = default;
};

// One run of one command: the state, the argument text, the words split from
// it and the values setup() stored under the declarations' usable names.
class Op {
 public:
  Op(OpState* state, std::optional<std::string> oargs) : state(state), oargs(std::move(oargs)) {}
  virtual ~Op() = default;

  OpState* state = nullptr;
  std::optional<std::string> oargs;  // the argument text as given; never changed
  std::vector<std::string> args;     // the words split from it
  // The lines this run and the runs it started may still run: handed down by
  // the run of lines this one is a line of, none for a run of its own.
  std::shared_ptr<LineBudget> lineBudget;

  // The declarations in positional order; every call builds new ones.
  virtual std::vector<DArg> argmap() const;
  // Splits, matches, converts and verifies; true when every declaration was
  // accepted. Logs why not at ERROR and keeps that text (setupError()).
  // Raises the splitting InputError. `split` holds the words of `oargs` when
  // they were split already (a long text, split off the loop).
  bool setup(std::optional<std::vector<std::string>> split = std::nullopt);
  // The command's work; the base raises NotImplementedError.
  virtual Awaitable<Value> run();

  // Parsed values, by usable name.
  bool has(std::string_view name) const;
  const Value& get(std::string_view name) const;  // std::out_of_range naming it when absent
  void put(std::string name, Value v);
  const std::vector<std::pair<std::string, Value>>& values() const { return values_; }
  // The ERROR text of the last refused setup(), empty when none.
  const std::string& setupError() const { return setupError_; }

  // Marks this run as one that could not do what it was asked (nothing
  // matched, the thing named does not exist, the request was refused) for
  // `reason`; returns None, the result such a run gives. The table answers
  // the run as Failed with that reason (a later call replaces it).
  Value fail(std::string reason);
  const std::optional<std::string>& failedReason() const { return failure_; }

 private:
  bool refuse(std::string text);
  std::vector<std::pair<std::string, Value>> values_;
  std::string setupError_;
  std::optional<std::string> failure_;
};

// A command type: makes command objects and carries the command's help text.
struct OpType {
  std::function<std::unique_ptr<Op>(OpState*, std::optional<std::string>)> make;
  std::string doc;        // usage, arguments, examples
  std::string className;  // for messages ("IOpRID")
};
using OpTypePtr = std::shared_ptr<const OpType>;  // null: a name without implementation

// A command map: top-level entries in order, each either a single command
// (its key is the name) or a group of names in order.
struct OpGroup {
  std::vector<std::pair<std::string, OpTypePtr>> names;
};
struct CommandMapEntry {
  std::string key;
  std::variant<OpTypePtr, OpGroup> value;
  bool isGroup() const { return std::holds_alternative<OpGroup>(value); }
};
using CommandMap = std::vector<CommandMapEntry>;

// What runop gives back: whether the command ran and, when it did, its result.
struct RunResult {
  enum class Status {
    Ran,               // the command ran; value is its result (None when it returned nothing)
    Failed,            // the command ran and could not do what was asked; message says why
    Help,              // a "?" request printed the help; value is its text
    Unknown,           // no name or prefix matched (the listing was printed)
    Ambiguous,         // several names share the prefix (the choices were printed)
    NoImplementation,  // the name exists without a command type
    Invalid,           // the arguments were refused; message says why
  };
  Status status = Status::Unknown;
  Value value;
  std::string message;

  bool ran() const { return status == Status::Ran || status == Status::Failed; }
  // Ran or showed its help: a success for the caller.
  bool ok() const { return status == Status::Ran || status == Status::Help; }
};

// What a command runner offers: the kit's table and the session dispatcher.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual Awaitable<RunResult> runop(std::string cmd, std::optional<std::string> oargs = std::nullopt,
                                     OpState* state = nullptr) = 0;
};

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TransparentHash, std::equal_to<>>;

// The unique-prefix command table.
class Dispatch : public CommandRunner {
 public:
  explicit Dispatch(CommandMap opcodes);

  const CommandMap opcodes;
  TextMap<OpTypePtr> totalOps;  // unique prefix -> type
  TextMap<OpTypePtr> fullOps;   // full name -> type
  TextMap<std::vector<std::string>> cmdcompletion;  // prefix -> names beginning with it, in order met
  std::vector<std::string> cmds;                    // every full name, sorted
  // One item per top-level entry: a group's name with its names, or a plain name.
  struct ByGroup {
    std::string name;
    std::optional<std::vector<std::string>> group;  // sorted names of a group; none for a plain name
  };
  std::vector<ByGroup> cmdsByGroup;

  // Where the listings of unknown and ambiguous words go (standard output).
  std::ostream* out;

  Awaitable<RunResult> runop(std::string cmd, std::optional<std::string> oargs = std::nullopt,
                             OpState* state = nullptr) override;

 private:
  void minimizeOperationsTable();
  // Logs the help and gives its text (the log lines without their headers).
  std::string printhelp(const OpType& type, const std::vector<DArg>& args, const std::string& wholecmd,
                        bool longHelp) const;
  void printListing(std::string_view cmd, bool gethelp) const;
};

// "[name :: a b *rest]" (or "[name]" without declarations), the header of
// the command framework's log lines.
std::string commandHeader(const std::string& wholecmd, const std::vector<DArg>& args);

}  // namespace velk
