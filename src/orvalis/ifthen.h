// The trigger runtime: the store of trigger entries (single predicates, trees,
// peer groups) under their ids, the symbol index and the active set.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvalis {

// The identity of a runtime entry.
using PredicateId = int64_t;
// The key of an instrument: as a predicate writes it, or the quote lookup key
// that the session's predicate set-up puts in its place.
using Symbol = std::string;
// One command line that a successful predicate hands back.
using PredicateSuccessCmd = std::string;

// What a successful check of one entry asks of the runtime.
struct IfThenRuntimeResultInternal {
  PredicateSuccessCmd cmd;
  std::set<PredicateId> activate;
  bool deactivate = false;
};

// One stored entry: a single predicate, a tree or a peer group.
class CheckableRuntime {
 public:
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

 private:
  PredicateId id_;
};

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

// The session's one trigger runtime. It starts empty; the predicate parser
// and the operations on the store come with the trigger language.
class IfThenRuntime {
 public:
  IfThenRuntime() = default;
  IfThenRuntime(const IfThenRuntime&) = delete;
  IfThenRuntime& operator=(const IfThenRuntime&) = delete;

  PredicateMap predicates;
  std::map<Symbol, std::set<PredicateId>> symbolPredicates;
  std::set<PredicateId> active;
  // Ids whose entries are deleted when they next complete.
  std::set<PredicateId> once;
};

}  // namespace orvalis
