/*
 * Evaluates trigger entries and keeps the store, the symbol index and the active set in step as
 * they complete. An entry is stored inactive; activating it files it under its symbols, and a
 * check of a symbol then asks the active entries filed there, retires those that completed and
 * last of all activates the entries they handed on. Trees and groups pass a check down to the
 * entries they hold, until a single entry asks its intent. The index may still list ids that are
 * no longer active or stored, so whoever walks it must filter them.
 */
#include "orvalis/ifthen.h"

#include <atomic>

#include "velk/log.h"
#include "velk/pytext.h"

namespace orvalis {

namespace {
// Ids are never reused in a process, so an id left behind in the index or
// the once marks can never name a newer entry.
std::atomic<PredicateId> nextId{1};

// The set is ordered, so ids come out ascending: 7 and 3 give "frozenset({3, 7})".
std::string idsRepr(const std::set<PredicateId>& ids) {
  if (ids.empty()) return "frozenset()";
  std::string out = "frozenset({";
  bool first = true;
  for (auto id : ids) {
    out += (first ? "" : ", ") + std::to_string(id);
    first = false;
  }
  return out + "})";
}
}  // namespace

// fetch_add returns the value before the addition, so the first entry gets 1, and entries built on
// several threads at once still get different ids.
CheckableRuntime::CheckableRuntime() : id_(nextId.fetch_add(1)) {}

std::vector<std::shared_ptr<IfThenIntent>> CheckableRuntime::actives() const {
  std::vector<std::shared_ptr<IfThenIntent>> out;
  auto visit = [&out](const CheckableRuntime& e, auto& self) -> void {
    switch (e.kind()) {
      // The casts trust kind() to match the real type; nothing else checks it.
      case Kind::Single: out.push_back(static_cast<const IfThenSingle&>(e).active); break;
      case Kind::Tree: self(*static_cast<const IfThenTree&>(e).active, self); break;
      case Kind::Peers:
        for (const auto& m : static_cast<const IfThenPeers&>(e).active) self(*m, self);
        break;
      // A subclass that does not override kind() ends up here, because the base class answers
      // Other.
      case Kind::Other: throw InternalConsistencyError("Got: root=" + e.repr() + "?");
    }
  };
  visit(*this, visit);
  return out;
}

std::vector<std::shared_ptr<DataExtractor>> CheckableRuntime::extractors() const {
  std::vector<std::shared_ptr<DataExtractor>> out;
  // Nothing is deduplicated: an intent that a group holds twice gives its extractors twice.
  for (const auto& i : actives()) {
    auto e = i->extractors();
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

std::vector<std::shared_ptr<DataFunction>> CheckableRuntime::functions() const {
  std::vector<std::shared_ptr<DataFunction>> out;
  for (const auto& i : actives()) {
    auto f = i->functions();
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// ---------------------------------------------------------------- entries
std::optional<IfThenRuntimeResultInternal> IfThenSingle::check(const Symbol&) {
  // The symbol is not used: the index and a group's checkmap have already chosen whom to ask.
  CheckOutcome o = active->check();
  if (o.kind != CheckOutcome::Fired) return std::nullopt;
  // A predicate written without a command succeeds too: its entry completes
  // like any other, there is just nothing to run.
  active->complete = false;
  // The empty set and the true mean that a single entry starts nothing else but asks to be
  // retired.
  return IfThenRuntimeResultInternal{std::move(o.cmd), {}, true};
}

std::set<Symbol> IfThenSingle::symbols() const { return active->symbols; }
std::set<Symbol> IfThenSingle::actuals() const { return active->actuals(); }
std::string IfThenSingle::repr() const { return "IfThenSingle(active=" + active->repr() + ")"; }

std::optional<IfThenRuntimeResultInternal> IfThenTree::check(const Symbol& symbol) {
  // The active entry may be a tree itself, and then both sets of children start together: if the
  // inner tree waits with 4 and this one with 5 and 6, the result activates 4, 5 and 6.
  auto r = active->check(symbol);
  if (!r) return std::nullopt;
  for (const auto& name : waitingNames)
    velk::log::warning("[{}] No entry is named {}: it is not activated", id(), velk::reprText(name));
  // Copied rather than moved, because the tree keeps its children for a later completion.
  std::set<PredicateId> next = waiting;
  next.insert(r->activate.begin(), r->activate.end());
  return IfThenRuntimeResultInternal{std::move(r->cmd), std::move(next), true};
}

std::string IfThenTree::repr() const {
  std::string w = idsRepr(waiting);
  for (const auto& n : waitingNames) w += " " + velk::reprText(n);
  return "IfThenTree(active=" + active->repr() + ", waiting=" + w + ")";
}

// "a b/c" becomes "abc". Different symbols can share a key, as "a/b" and "ab" do, and their
// members are then filed together.
Symbol peerKey(const Symbol& s) {
  if (isSpreadSymbol(s)) return s;
  std::string k;
  for (char c : s)
    if (c != '/' && c != ' ') k += c;
  return Symbol(std::move(k));
}

IfThenPeers::IfThenPeers(std::vector<EntryPtr> members) : active(std::move(members)) { rebuildCheckmap(); }

void IfThenPeers::rebuildCheckmap() {
  // Emptied first, so that keys the members no longer read disappear.
  checkmap.clear();
  for (const auto& m : active)
    for (const auto& s : m->symbols()) checkmap[peerKey(s)].push_back(m);
}

std::optional<IfThenRuntimeResultInternal> IfThenPeers::check(const Symbol& symbol) {
  // The symbol is looked up as it comes, without peerKey, so it has to be in key form already.
  auto it = checkmap.find(symbol);
  if (it == checkmap.end()) return std::nullopt;
  // A copy: a member's check must not see the list change under it.
  auto members = it->second;
  // The first member to complete decides for the group, and those filed after it are not asked.
  // The result retires the group's own id, not the member's.
  for (const auto& m : members) {
    auto r = m->check(symbol);
    if (r) return IfThenRuntimeResultInternal{std::move(r->cmd), std::move(r->activate), true};
  }
  return std::nullopt;
}

std::set<Symbol> IfThenPeers::symbols() const {
  std::set<Symbol> out;
  // The symbols are passed on as the members give them, not in peerKey form.
  for (const auto& m : active) {
    auto s = m->symbols();
    out.insert(s.begin(), s.end());
  }
  return out;
}

std::set<Symbol> IfThenPeers::actuals() const {
  std::set<Symbol> out;
  for (const auto& m : active) {
    auto s = m->actuals();
    out.insert(s.begin(), s.end());
  }
  return out;
}

std::string IfThenPeers::repr() const {
  std::string out = "IfThenPeers(active=(";
  for (size_t i = 0; i < active.size(); ++i) out += (i ? ", " : "") + active[i]->repr();
  // One member is written "(x,)", as Python writes a tuple of one.
  if (active.size() == 1) out += ",";
  return out + "))";
}

// ---------------------------------------------------------------- the store
void PredicateMap::insert_or_assign(PredicateId id, std::shared_ptr<CheckableRuntime> entry) {
  if (auto it = index_.find(id); it != index_.end()) {
    it->second->second = std::move(entry);
    return;
  }
  order_.emplace_back(id, std::move(entry));
  // List iterators stay valid while other entries come and go, which is what lets the index hold
  // them.
  index_[id] = std::prev(order_.end());
}

std::shared_ptr<CheckableRuntime> PredicateMap::find(PredicateId id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second->second;
}

std::shared_ptr<CheckableRuntime> PredicateMap::erase(PredicateId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return nullptr;
  auto entry = std::move(it->second->second);
  // The index is erased last, because `it` still supplies the list position here.
  order_.erase(it->second);
  index_.erase(it);
  return entry;
}

void PredicateMap::clear() {
  index_.clear();
  order_.clear();
}

// ---------------------------------------------------------------- runtime
PredicateId IfThenRuntime::parse(std::string_view text) {
  // If the text cannot be parsed and this throws, nothing has been stored yet.
  auto entry = std::make_shared<IfThenSingle>(ifthen.parse(text));
  store(entry);
  return entry->id();
}

PredicateId IfThenRuntime::adopt(std::shared_ptr<IfThenIntent> intent) {
  // The intent is used at once, so it must not be null.
  intent->createdAt = wallNow();
  auto entry = std::make_shared<IfThenSingle>(std::move(intent));
  store(entry);
  return entry->id();
}

void IfThenRuntime::clearActive() {
  // Entries, index and once marks stay; check() passes over the indexed ids because they are
  // missing from `active`.
  active.clear();
  if (stopped) stopped();
}

void IfThenRuntime::clear() {
  predicates.clear();
  symbolPredicates.clear();
  active.clear();
  if (stopped) stopped();
}

EntryPtr IfThenRuntime::remove(PredicateId pid) {
  EntryPtr e = predicates.erase(pid);
  if (!e) return nullptr;
  active.erase(pid);
  // Every symbol's set is searched, not just those of e->symbols(), since the entry's symbols may
  // have changed after it was filed. Trees and groups that hold the entry keep it alive.
  for (auto& [sym, ids] : symbolPredicates) ids.erase(pid);
  if (stopped) stopped();
  return e;
}

namespace {
// A group may sit at any depth, so this goes down through active sides and members. A tree's
// waiting entries are left alone: they get their turn when they are activated themselves.
void rebuildGroups(CheckableRuntime& e) {
  switch (e.kind()) {
    case CheckableRuntime::Kind::Tree: rebuildGroups(*static_cast<IfThenTree&>(e).active); break;
    case CheckableRuntime::Kind::Peers: {
      auto& g = static_cast<IfThenPeers&>(e);
      for (const auto& m : g.active) rebuildGroups(*m);
      g.rebuildCheckmap();
      break;
    }
    default: break;
  }
}
}  // namespace

bool IfThenRuntime::activate(PredicateId pid, bool onceFlag) {
  EntryPtr e = predicates.find(pid);
  if (!e) throw MissingPredicateError();
  // The predicate set-up rewrites symbols into lookup keys after the groups
  // were built: file their members under the keys they read now.
  rebuildGroups(*e);
  for (const auto& s : e->symbols()) symbolPredicates[s].insert(pid);
  active.insert(pid);
  // A call without the flag leaves an earlier mark in place.
  if (onceFlag) once.insert(pid);
  return true;
}

bool IfThenRuntime::deactivate(PredicateId pid) {
  EntryPtr e = predicates.find(pid);
  if (!e) return false;
  // A stored entry that was not active takes the same path: `stopped` is called and the answer is
  // true.
  for (const auto& s : e->symbols()) {
    auto it = symbolPredicates.find(s);
    if (it != symbolPredicates.end()) it->second.erase(pid);
  }
  active.erase(pid);
  if (stopped) stopped();
  return true;
}

std::optional<PredicateId> IfThenRuntime::tree(PredicateId parent, const std::vector<PredicateId>& children) {
  EntryPtr p = predicates.find(parent);
  if (!p) return std::nullopt;
  // Children are not looked up here, and an id that is not stored by the time the tree completes
  // is skipped then. The parent stays stored under its own id and is shared with the tree.
  auto t = std::make_shared<IfThenTree>(p, std::set<PredicateId>(children.begin(), children.end()));
  store(t);
  return t->id();
}

bool IfThenRuntime::treeReplaceChildren(PredicateId treeId, const std::vector<PredicateId>& children) {
  std::set<PredicateId> next(children.begin(), children.end());
  EntryPtr e = predicates.find(treeId);
  if (!e) return false;
  if (e->kind() != CheckableRuntime::Kind::Tree) throw InternalConsistencyError("");
  // All children are checked before the assignment, so a refusal leaves the old ones in place.
  for (auto c : next)
    if (!predicates.contains(c)) return false;
  static_cast<IfThenTree&>(*e).waiting = std::move(next);
  return true;
}

std::optional<PredicateId> IfThenRuntime::peers(const std::vector<PredicateId>& members) {
  std::vector<EntryPtr> entries;
  for (auto id : members) {
    EntryPtr e = predicates.find(id);
    // One unknown id refuses the whole group, and nothing is stored.
    if (!e) return std::nullopt;
    entries.push_back(std::move(e));
  }
  auto g = std::make_shared<IfThenPeers>(std::move(entries));
  store(g);
  return g->id();
}

IfThenRuntime::External IfThenRuntime::checkExternal(PredicateId pid, const Symbol& symbol) {
  EntryPtr e = predicates.find(pid);
  if (!e) return {};
  // Asks the entry even if it is not active and applies nothing: retiring it and starting what it
  // hands on is left to the caller.
  return {true, e->check(symbol)};
}

std::vector<IfThenRuntimeResult> IfThenRuntime::check(const Symbol& symbol) {
  std::vector<IfThenRuntimeResult> results;
  auto it = symbolPredicates.find(symbol);
  if (it == symbolPredicates.end()) return results;
  std::set<PredicateId> totalActivate;
  // Walked in id order. No step of the walk changes the index.
  for (PredicateId pid : it->second) {
    // Completed entries stay in the index, so the active set has the last word.
    if (!active.count(pid)) continue;
    EntryPtr e = predicates.find(pid);  // kept for the result, also when deleted below
    if (!e) continue;
    // The try covers one entry, so a failure becomes a result of its own and the walk goes on.
    try {
      auto r = e->check(symbol);
      if (!r) continue;
      if (!r->cmd.empty()) results.push_back(IfThenRuntimeSuccess{pid, r->cmd, e});
      if (r->deactivate) {
        active.erase(pid);
        // erase() returns 1 just for a marked id, so the mark and the stored entry go together.
        if (once.erase(pid)) predicates.erase(pid);
      }
      // Collected now and activated after the walk, because activate() inserts into the very sets
      // being walked. With a tree "a -> b" where both read this symbol, the update that completes
      // a does not test b; b waits for the next one.
      totalActivate.insert(r->activate.begin(), r->activate.end());
    } catch (const std::exception& ex) {
      results.push_back(IfThenRuntimeError{pid, std::current_exception(), ex.what()});
    } catch (...) {
      results.push_back(IfThenRuntimeError{pid, std::current_exception(), "unknown error"});
    }
  }
  for (PredicateId pid : totalActivate) {
    // A child may have been removed earlier, or deleted in this very pass as a completed once
    // entry.
    if (!predicates.contains(pid)) {
      velk::log::warning("[{}] The entry to start after an update of {} is no longer stored: skipped", pid, symbol);
      continue;
    }
    activate(pid);
  }
  return results;
}

std::vector<Symbol> IfThenRuntime::symbolsFor(PredicateId pid) const {
  EntryPtr e = predicates.find(pid);
  if (!e) return {};
  auto s = e->symbols();
  return {s.begin(), s.end()};
}

std::vector<std::shared_ptr<DataExtractor>> IfThenRuntime::extractors() const {
  std::vector<std::shared_ptr<DataExtractor>> out;
  // All stored entries count, active or not. A tree and its parent stored beside it both report
  // the same intent.
  for (const auto& [id, e] : predicates) {
    auto x = e->extractors();
    out.insert(out.end(), x.begin(), x.end());
  }
  return out;
}

std::vector<std::shared_ptr<DataFunction>> IfThenRuntime::functions() const {
  std::vector<std::shared_ptr<DataFunction>> out;
  for (const auto& [id, e] : predicates) {
    auto x = e->functions();
    out.insert(out.end(), x.begin(), x.end());
  }
  return out;
}

}  // namespace orvalis
