// The trigger runtime: the store of trigger entries (single predicates, trees,
// peer groups) under their ids, the symbol index and the active set. One
// pass of `check(symbol)` checks the active entries indexed under the
// symbol and returns the command lines to run and the failures met; the
// runtime runs nothing itself.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvalis/ifthen_intent.h"
#include "orvalis/ifthen_lang.h"
#include "orvalis/ifthen_values.h"

namespace orvalis {

// What a successful check of one entry asks of the runtime.
struct IfThenRuntimeResultInternal {
  PredicateSuccessCmd cmd;
  std::set<PredicateId> activate;
  bool deactivate = false;
  friend bool operator==(const IfThenRuntimeResultInternal&, const IfThenRuntimeResultInternal&) = default;
};

// A failed structural check of an entry (a result of the wrong kind).
struct InternalConsistencyError : std::logic_error {
  using std::logic_error::logic_error;
};

class IfThenIntent;

// One stored entry: a single predicate, a tree or a peer group.
class CheckableRuntime {
 public:
  enum class Kind { Single, Tree, Peers, Other };
  CheckableRuntime();
  virtual ~CheckableRuntime() = default;
  CheckableRuntime(const CheckableRuntime&) = delete;
  CheckableRuntime& operator=(const CheckableRuntime&) = delete;

  // The command to report and what follows from it, or none.
  virtual std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol) = 0;
  // The symbols the entry is indexed under.
  virtual std::set<Symbol> symbols() const = 0;
  // Unique among all entries of the process, for the entry's whole life.
  PredicateId id() const { return id_; }
  // The symbols the entry's live data actually arrives under.
  virtual std::set<Symbol> actuals() const = 0;
  virtual Kind kind() const { return Kind::Other; }
  virtual std::string repr() const { return "CheckableRuntime()"; }

  // Every extractor (function) of every intent inside, in member order.
  std::vector<std::shared_ptr<DataExtractor>> extractors() const;
  std::vector<std::shared_ptr<DataFunction>> functions() const;
  // Every intent inside: a tree's active entry only, a group's members in
  // order, depth first.
  std::vector<std::shared_ptr<IfThenIntent>> actives() const;

 private:
  PredicateId id_;
};
using EntryPtr = std::shared_ptr<CheckableRuntime>;

class IfThenSingle : public CheckableRuntime {
 public:
  explicit IfThenSingle(std::shared_ptr<IfThenIntent> intent) : active(std::move(intent)) {}
  std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol) override;
  std::set<Symbol> symbols() const override;
  std::set<Symbol> actuals() const override;
  Kind kind() const override { return Kind::Single; }
  std::string repr() const override;
  const std::shared_ptr<IfThenIntent> active;
};

class IfThenTree : public CheckableRuntime {
 public:
  IfThenTree(EntryPtr parent, std::set<PredicateId> children) : active(std::move(parent)), waiting(std::move(children)) {}
  std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol) override;
  std::set<Symbol> symbols() const override { return active->symbols(); }
  std::set<Symbol> actuals() const override { return active->actuals(); }
  Kind kind() const override { return Kind::Tree; }
  std::string repr() const override;
  const EntryPtr active;
  // The children: ids, or (from a YAML file) names that no entry bears.
  std::set<PredicateId> waiting;
  std::set<std::string> waitingNames;
};

class IfThenPeers : public CheckableRuntime {
 public:
  explicit IfThenPeers(std::vector<EntryPtr> members);
  std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol) override;
  std::set<Symbol> symbols() const override;
  std::set<Symbol> actuals() const override;
  Kind kind() const override { return Kind::Peers; }
  std::string repr() const override;
  // Files every member under the key of each of its symbols as they stand
  // now: texts lose "/" and blanks, other keys stay as they are.
  void rebuildCheckmap();
  const std::vector<EntryPtr> active;
  std::map<Symbol, std::vector<EntryPtr>> checkmap;
};

// The key a peer group files a member's symbol under: texts lose "/" and
// blanks; a spread's key stays as it is.
Symbol peerKey(const Symbol& s);

// Entries by id, walked in insertion order; assigning to a stored id keeps
// its place.
class PredicateMap {
 public:
  using Entry = std::pair<PredicateId, std::shared_ptr<CheckableRuntime>>;
  using const_iterator = std::list<Entry>::const_iterator;

  void insert_or_assign(PredicateId id, std::shared_ptr<CheckableRuntime> entry);
  // The entry stored under `id`, or null.
  std::shared_ptr<CheckableRuntime> find(PredicateId id) const;
  bool contains(PredicateId id) const { return index_.count(id) != 0; }
  // Takes the entry out; null when none was stored.
  std::shared_ptr<CheckableRuntime> erase(PredicateId id);
  void clear();
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const_iterator begin() const { return order_.begin(); }
  const_iterator end() const { return order_.end(); }

 private:
  std::list<Entry> order_;
  std::unordered_map<PredicateId, std::list<Entry>::iterator> index_;
};

// A completed entry, for the caller to run `cmd`.
struct IfThenRuntimeSuccess {
  PredicateId pid;
  PredicateSuccessCmd cmd;
  EntryPtr predicate;  // the tree or group itself, maybe no longer stored
};

// A check that failed; the entry stays active.
struct IfThenRuntimeError {
  PredicateId pid;
  std::exception_ptr err;
  std::string message;  // the error's text
};

using IfThenRuntimeResult = std::variant<IfThenRuntimeSuccess, IfThenRuntimeError>;

// "Why didn't the predicate exist?"
struct MissingPredicateError : std::logic_error {
  MissingPredicateError() : std::logic_error("Why didn't the predicate exist?") {}
};

// The session's one trigger runtime.
class IfThenRuntime {
 public:
  IfThenRuntime() = default;
  IfThenRuntime(const IfThenRuntime&) = delete;
  IfThenRuntime& operator=(const IfThenRuntime&) = delete;

  // Parses a predicate and stores it as a single entry, not active.
  PredicateId parse(std::string_view text);
  // Stores a predicate read before (maybe on another thread) the same way;
  // it counts as created now.
  PredicateId adopt(std::shared_ptr<IfThenIntent> intent);
  void clearActive();
  void clear();
  EntryPtr remove(PredicateId pid);
  // Indexes the entry under its symbols and makes it active; `once` marks it
  // for deletion at its next completion. Rebuilds the symbol index of every
  // peer group inside from the members' symbols as they stand now. Throws
  // MissingPredicateError for an id that is not stored.
  bool activate(PredicateId pid, bool once = false);
  bool deactivate(PredicateId pid);
  std::pair<const PredicateMap&, const std::set<PredicateId>&> report() const { return {predicates, active}; }
  std::optional<PredicateId> tree(PredicateId parent, const std::vector<PredicateId>& children);
  // False for an unknown tree or child; throws InternalConsistencyError for
  // an entry that is not a tree.
  bool treeReplaceChildren(PredicateId treeId, const std::vector<PredicateId>& children);
  std::optional<PredicateId> peers(const std::vector<PredicateId>& members);
  struct External {
    bool stored = false;
    std::optional<IfThenRuntimeResultInternal> result;
  };
  External checkExternal(PredicateId pid, const Symbol& symbol);
  // One pass for one update of `symbol`. Ids handed on for activation that
  // are no longer stored are skipped with a warning; the results are always
  // returned. A completion with an empty command is applied but reported to
  // nobody: there is nothing to run.
  std::vector<IfThenRuntimeResult> check(const Symbol& symbol);
  std::vector<Symbol> symbolsFor(PredicateId pid) const;
  std::vector<std::shared_ptr<DataExtractor>> extractors() const;
  std::vector<std::shared_ptr<DataFunction>> functions() const;
  EntryPtr operator[](PredicateId pid) const { return predicates.find(pid); }

  // Called after entries leave the store or the active set other than by
  // their own completion (remove, clear, clearActive, deactivate), so whoever
  // waits on a trigger firing learns that it never will.
  std::function<void()> stopped;

  IfThen ifthen;
  PredicateMap predicates;
  std::map<Symbol, std::set<PredicateId>> symbolPredicates;
  std::set<PredicateId> active;
  // Ids whose entries are deleted when they next complete.
  std::set<PredicateId> once;

 private:
  void store(const EntryPtr& e) { predicates.insert_or_assign(e->id(), e); }
};

}  // namespace orvalis
