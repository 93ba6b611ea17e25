// The flow loader's building half: the dependency table, the creation order
// in waves, the creation of names in the trigger runtime, the rewiring of
// "@" and the activation of the start names.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_dsl.h"
#include "orvalis/parse_error.h"
#include "velk/pytext.h"

namespace orvalis {

namespace {

// The text copies the shape of a Python exception's argument tuple. A cycle x, y, x becomes
// ('nodes are in a cycle', [...]) with the three names inside the brackets, each passed through
// reprText.
std::string cycleText(const std::vector<std::string>& cycle) {
  std::string text = "('nodes are in a cycle', [";
  for (size_t i = 0; i < cycle.size(); ++i) text += (i ? ", " : "") + velk::reprText(cycle[i]);
  return text + "])";
}

// Appends each name once, at its first mention reading left to right, so (a -> [b | a]) gives a,
// b. That order matters: creationOrder numbers its nodes by first mention, and so it decides the
// order within the first wave.
void collectDeps(const FlowAST& e, std::vector<std::string>& out) {
  switch (e.kind) {
    case FlowAST::Kind::Identifier: {
      const auto& name = static_cast<const IdentifierRef&>(e).name;
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
      return;
    }
    // "@" adds no dependency. A flow that waits on itself through "@" is therefore no cycle, while
    // a flow that mentions its own name is one.
    case FlowAST::Kind::Self: return;
    case FlowAST::Kind::Tree: {
      const auto& t = static_cast<const TreeExpr&>(e);
      collectDeps(*t.active, out);
      collectDeps(*t.waiting, out);
      return;
    }
    case FlowAST::Kind::Peer:
      for (const auto& m : static_cast<const PeerExpr&>(e).peers) collectDeps(*m, out);
      return;
  }
}

bool hasSelfRef(const FlowAST& e) {
  switch (e.kind) {
    case FlowAST::Kind::Identifier: return false;
    case FlowAST::Kind::Self: return true;
    case FlowAST::Kind::Tree: {
      const auto& t = static_cast<const TreeExpr&>(e);
      return hasSelfRef(*t.active) || hasSelfRef(*t.waiting);
    }
    case FlowAST::Kind::Peer: {
      const auto& peers = static_cast<const PeerExpr&>(e).peers;
      return std::any_of(peers.begin(), peers.end(), [](const FlowPtr& m) { return hasSelfRef(*m); });
    }
  }
  return false;
}

// A resolved expression: nothing, the flow itself ("@"), or an entry's id.
struct Resolved {
  // The id means something only with Kind::Id; the 0 carried by the other two kinds must not reach
  // the runtime. A default-constructed value is Nothing.
  enum class Kind { Nothing, Self, Id } kind = Kind::Nothing;
  PredicateId id = 0;
  static Resolved nothing() { return {}; }
  static Resolved self() { return {Kind::Self, 0}; }
  static Resolved of(std::optional<PredicateId> id) { return id ? Resolved{Kind::Id, *id} : Resolved{}; }
};

// Builds one flow's expression in the runtime, noting every id it makes and
// the trees whose right side is "@".
struct FlowBuilder {
  IfThenRuntime& rt;
  // Holds the names bound so far. Because flows are built in creation order, the names an
  // expression needs have already had their turn, and one still absent here produced no entry.
  const std::map<std::string, PredicateId>& nameToId;
  std::vector<PredicateId>& placeholders;
  std::set<PredicateId>& created;

  // Passes the runtime's answer through unchanged and records it on the way, so inner trees and
  // groups that no name reaches still end up in created_ids.
  std::optional<PredicateId> made(std::optional<PredicateId> id) {
    if (id) created.insert(*id);
    return id;
  }

  Resolved resolve(const FlowAST& e) {
    switch (e.kind) {
      case FlowAST::Kind::Identifier: {
        auto it = nameToId.find(static_cast<const IdentifierRef&>(e).name);
        return it == nameToId.end() ? Resolved::nothing() : Resolved::of(it->second);
      }
      case FlowAST::Kind::Self: return Resolved::self();
      case FlowAST::Kind::Tree: return resolveTree(static_cast<const TreeExpr&>(e));
      case FlowAST::Kind::Peer: return resolvePeers(static_cast<const PeerExpr&>(e));
    }
    return Resolved::nothing();
  }

  Resolved resolveTree(const TreeExpr& t) {
    // Both sides are resolved before either is checked, so entries made for one side exist and are
    // recorded even when the other side yields nothing and no tree follows.
    Resolved active = resolve(*t.active);
    Resolved waiting = resolve(*t.waiting);
    if (active.kind == Resolved::Kind::Nothing || waiting.kind == Resolved::Kind::Nothing) return Resolved::nothing();
    // "@" on the active side names no entry, so no tree can be made.
    if (active.kind == Resolved::Kind::Self) return Resolved::nothing();
    if (waiting.kind == Resolved::Kind::Self) {
      // The flow's own id is not known until its whole expression is built, so the tree
      // temporarily waits on its active entry. build later replaces that child with the flow's id,
      // which is why the tree is noted in placeholders.
      auto id = made(rt.tree(active.id, {active.id}));
      if (id) placeholders.push_back(*id);
      return Resolved::of(id);
    }
    return Resolved::of(made(rt.tree(active.id, {waiting.id})));
  }

  Resolved resolvePeers(const PeerExpr& p) {
    std::vector<PredicateId> kept;
    for (const auto& m : p.peers) {
      Resolved r = resolve(*m);
      // Members that resolve to nothing, and a bare "@", are left out of the group.
      if (r.kind == Resolved::Kind::Id) kept.push_back(r.id);
    }
    if (kept.empty()) return Resolved::nothing();
    // A group of one is just that member: [a | b] with b unresolved gives a's id, and no group
    // entry is created.
    if (kept.size() == 1) return Resolved::of(kept.front());
    return Resolved::of(made(rt.peers(kept)));
  }
};

}  // namespace

// The base class is initialised before the member, so cycleText reads the names before they are
// moved away.
FlowCycleError::FlowCycleError(std::vector<std::string> cycle_)
    : velk::ValueTypeError("CycleError", cycleText(cycle_)), cycle(std::move(cycle_)) {}

IfThenDSLLoader::IfThenDSLLoader() : own_(std::make_shared<IfThenRuntime>()) { ifthenRuntime = own_.get(); }

IfThenDSLLoader::IfThenDSLLoader(IfThenRuntime& runtime) : ifthenRuntime(&runtime) {}

FlowDependencies IfThenDSLLoader::_build_dependencies(
    const std::vector<std::pair<std::string, std::string>>& predicates,
    const std::vector<std::pair<std::string, const FlowAST*>>& flows) {
  FlowDependencies deps;
  for (const auto& p : predicates) deps.emplace_back(p.first, std::vector<std::string>{});
  for (const auto& [name, expr] : flows) {
    std::vector<std::string> names;
    collectDeps(*expr, names);
    deps.emplace_back(name, std::move(names));
  }
  return deps;
}

std::vector<std::string> IfThenDSLLoader::creationOrder(const FlowDependencies& deps) {
  // Names in order of first mention, each with the names that need it and
  // the count of names it still waits for.
  struct Node {
    std::string name;
    std::vector<size_t> successors;
    size_t waiting = 0;
  };
  std::vector<Node> nodes;
  std::unordered_map<std::string, size_t> index;
  // Gives back the index of a name, adding its node at first sight. Indices are used rather than
  // references because nodes grows and may move its elements.
  auto node = [&](const std::string& name) {
    auto [it, fresh] = index.emplace(name, nodes.size());
    if (fresh) nodes.push_back({name, {}, 0});
    return it->second;
  };
  // Edges run from a needed name to those that need it. With a and b free, f needing both and g
  // needing f, f starts with waiting 2 and g with 1, and the waves are a b, then f, then g.
  for (const auto& [name, needs] : deps) {
    size_t k = node(name);
    for (const auto& d : needs) {
      size_t di = node(d);
      nodes[di].successors.push_back(k);
      ++nodes[k].waiting;
    }
  }

  std::vector<std::string> order;
  std::vector<size_t> wave;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].waiting == 0) wave.push_back(i);
  while (!wave.empty()) {
    std::vector<size_t> next;
    for (size_t i : wave) order.push_back(nodes[i].name);
    for (size_t i : wave)
      for (size_t s : nodes[i].successors)
        if (--nodes[s].waiting == 0) next.push_back(s);
    wave = std::move(next);
  }
  // Names on a cycle, and those that depend on them, never reach a waiting count of 0, so a short
  // order proves that a cycle exists.
  if (order.size() == nodes.size()) return order;

  // A cycle: walk successors depth first from each name in order until a
  // name on the current path comes back.
  std::vector<char> seen(nodes.size(), 0);
  for (size_t root = 0; root < nodes.size(); ++root) {
    if (seen[root]) continue;
    std::vector<size_t> path;
    // Runs parallel to path: for each name on it, the position of the successor to try next.
    // Keeping this explicitly avoids recursion on long dependency chains.
    std::vector<size_t> nextChild;
    std::unordered_map<size_t, size_t> onPath;
    size_t cur = root;
    for (;;) {
      if (seen[cur]) {
        // A name seen before but no longer on the path was already fully explored, so the walk
        // just moves to the next successor. One still on the path closes a cycle. If a needs b, b
        // needs c and c needs a, the result is a, c, b, a: each name is followed by one that needs
        // it.
        auto it = onPath.find(cur);
        if (it != onPath.end()) {
          std::vector<std::string> cycle;
          for (size_t i = it->second; i < path.size(); ++i) cycle.push_back(nodes[path[i]].name);
          cycle.push_back(nodes[cur].name);
          throw FlowCycleError(std::move(cycle));
        }
      } else {
        seen[cur] = 1;
        onPath[cur] = path.size();
        path.push_back(cur);
        nextChild.push_back(0);
      }
      bool advanced = false;
      while (!path.empty()) {
        auto& succ = nodes[path.back()].successors;
        if (nextChild.back() < succ.size()) {
          cur = succ[nextChild.back()++];
          advanced = true;
          break;
        }
        onPath.erase(path.back());
        path.pop_back();
        nextChild.pop_back();
      }
      if (!advanced) break;
    }
  }
  throw FlowCycleError({});  // not reached: names left over always hold a cycle
}

PreparedFlow IfThenDSLLoader::prepare(const std::string& dsl_text, const IfThen& reader) {
  PreparedFlow out;
  ParseNode tree;
  try {
    tree = parseFlowTree(dsl_text);
  } catch (const ParseError& e) {
    throw DSLValidationError(syntaxErrorMessage(dsl_text, e.line, e.column, e.what()));
  }
  // Conversion stands outside the try block so that the decoding error of a malformed escape
  // leaves unchanged.
  out.program = IfThenDSLTransformer().transform(tree);
  // The validation reads every predicate, in statement order: those
  // readings are the entries built later, not read a second time.
  std::vector<std::shared_ptr<IfThenIntent>> read;
  _validate_dsl(out.program.statements, out.program.start_names,
                [&](const std::string& text) { read.push_back(reader.parse(text)); });
  // Pairs the nth predicate assignment with the nth reading. This holds only while _validate_dsl
  // calls its check once per assignment in statement order; a change there must be matched here.
  size_t next = 0;
  for (const auto& st : out.program.statements)
    if (const auto* p = std::get_if<PredicateAssignment>(&st)) out.intents[p->name] = read.at(next++);
  return out;
}

FlowLoadResult IfThenDSLLoader::load(const std::string& dsl_text, bool activate) const {
  return build(prepare(dsl_text, ifthenRuntime->ifthen), activate);
}

FlowLoadResult IfThenDSLLoader::build(PreparedFlow prepared, bool activate) const {
  IfThenRuntime& rt = *ifthenRuntime;
  const FlowProgram& program = prepared.program;

  std::vector<std::pair<std::string, std::string>> predicates;
  std::vector<std::pair<std::string, const FlowAST*>> flows;
  std::map<std::string, const std::string*> predicateText;
  std::map<std::string, const FlowAST*> flowExpr;
  for (const auto& st : program.statements) {
    if (const auto* p = std::get_if<PredicateAssignment>(&st)) {
      predicates.emplace_back(p->name, p->predicate);
    } else {
      const auto& f = std::get<FlowDefinition>(st);
      flows.emplace_back(f.name, f.expr.get());
    }
  }
  // Filled only after the loop above is done, because these pointers refer to strings inside the
  // predicates vector, and further growth would invalidate them.
  for (const auto& [name, text] : predicates) predicateText[name] = &text;
  for (const auto& [name, expr] : flows) flowExpr[name] = expr;

  // A cycle throws here, before the first entry is adopted, so the runtime is still untouched.
  const std::vector<std::string> order = creationOrder(_build_dependencies(predicates, flows));

  FlowLoadResult result;
  std::map<std::string, PredicateId> nameToId;
  std::map<std::string, std::vector<PredicateId>> placeholders;
  for (const auto& name : order) {
    if (auto p = predicateText.find(name); p != predicateText.end()) {
      PredicateId pid = rt.adopt(prepared.intents.at(name));
      result.created_ids.insert(pid);
      nameToId[name] = pid;
      ++result.created_count;
      continue;
    }
    FlowBuilder builder{rt, nameToId, placeholders[name], result.created_ids};
    Resolved r = builder.resolve(*flowExpr.at(name));
    // A flow without an entry stays unbound and uncounted, and later flows that mention it see
    // nothing in its place.
    if (r.kind != Resolved::Kind::Id) continue;
    nameToId[name] = r.id;
    // Counts bound names, not entries. If f is merely another name for predicate a, the count is 2
    // while all_ids holds one id.
    ++result.created_count;
  }

  // Every tree whose right side is "@" waits on the entry of the flow the
  // "@" is written in.
  for (const auto& [name, expr] : flows) {
    auto id = nameToId.find(name);
    if (id == nameToId.end() || !hasSelfRef(*expr)) continue;
    // For f defined as a -> (b -> @), the inner tree first waits on b; here its child becomes f's
    // id, the outer tree, which closes the loop.
    for (PredicateId ph : placeholders[name]) rt.treeReplaceChildren(ph, {id->second});
  }

  // Activation comes last so that no start entry runs before its "@" trees are rewired. The ids
  // are reported even when activate is false, and names without an entry are passed over.
  for (const auto& name : program.start_names) {
    auto id = nameToId.find(name);
    if (id == nameToId.end()) continue;
    result.start_ids.insert(id->second);
    if (activate) rt.activate(id->second);
  }
  for (const auto& entry : nameToId) result.all_ids.insert(entry.second);
  return result;
}

}  // namespace orvalis
