#include "orvalis/ifthen_packed.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvalis {

// What packing one tree remembers: the record made for each node object
// (a node met twice is one record, as it is one object), the shared
// extractor of each distinct lookup, the binding of each function name and
// the slot of each distinct constant.
struct PackIndex {
  std::unordered_map<const Resolvable*, uint32_t> made;
  std::unordered_map<std::string, uint32_t> lookups;
  std::unordered_map<std::string, uint32_t> functions;
  std::map<std::pair<int, uint64_t>, uint32_t> constants;
};

namespace {

bool hasAttributes(const Resolvable& n) { return n.datafield || n.symbol || n.alias || !n.current.isNone(); }

// Whether a node carries nothing its record would lose: no field name or
// symbol, and no value where its kind keeps none. An alias is kept aside.
bool keepsOnlyAlias(const Resolvable& n, bool keepsCurrent) {
  return !n.datafield && !n.symbol && (keepsCurrent || n.current.isNone());
}

bool hasBounds(const Condition& c) { return c.before || c.after || c.notbefore || c.notafter; }

bool isArithmetic(NodeKind k) {
  switch (k) {
    case NodeKind::Add: case NodeKind::Sub: case NodeKind::Mul: case NodeKind::Div:
    case NodeKind::AddPercent: case NodeKind::SubtractPercent:
      return true;
    default:
      return false;
  }
}

void keyPart(std::string& key, const std::optional<std::string>& part) {
  if (!part) {
    key += '-';
    return;
  }
  key += std::to_string(part->size());
  key += ':';
  key += *part;
}

// What makes two lookups one: every field but the value last read.
std::string lookupKey(const DataExtractor& e) {
  std::string key;
  keyPart(key, e.symbol);
  keyPart(key, e.actual);
  keyPart(key, e.alias);
  keyPart(key, e.datafield);
  key += e.timeframe ? std::to_string(*e.timeframe) : std::string("-");
  key += e.datafetcher ? "+f" : "-f";
  return key;
}

// What makes two calls share a binding: the name as written and what is
// attached (the set-up attaches by name).
std::string functionKey(const DataFunction& f) {
  std::string key;
  keyPart(key, f.datafield);
  key += f.sync ? "+s" : "-s";
  key += f.scheduler ? "+c" : "-c";
  return key;
}

// A constant the table can hold: a value and nothing else, resolved or not.
bool isPlainConstant(const DataExtractor& e) {
  if (e.symbol || e.actual || e.alias || e.datafield || e.timeframe || e.datafetcher) return false;
  return e.current.isNone() || e.current == e.value;
}

std::shared_ptr<DataExtractor> copyOf(const DataExtractor& e) {
  auto out = std::make_shared<DataExtractor>();
  out->datafield = e.datafield;
  out->symbol = e.symbol;
  out->alias = e.alias;
  out->actual = e.actual;
  out->timeframe = e.timeframe;
  out->value = e.value;
  out->datafetcher = e.datafetcher;
  out->current = e.current;
  return out;
}

// The bits of a value the table keeps in place, to find equal constants.
std::optional<std::pair<int, uint64_t>> placeKey(const velk::Value& v) {
  uint64_t bits = 0;
  switch (v.kind()) {
    case velk::Value::Kind::Float: {
      const double f = v.asFloat();
      std::memcpy(&bits, &f, sizeof bits);
      break;
    }
    case velk::Value::Kind::Int: bits = static_cast<uint64_t>(v.asInt()); break;
    case velk::Value::Kind::Bool: bits = v.asBool(); break;
    case velk::Value::Kind::None: break;
    default: return std::nullopt;
  }
  return std::pair{static_cast<int>(v.kind()), bits};
}

}  // namespace

std::shared_ptr<PackedConditions> PackedConditions::pack(const ResolvablePtr& root) {
  static_assert(sizeof(Node) == 12, "a record is three words: a trigger holds one for every node");
  static_assert(sizeof(Slot) == 9, "a slot is a tag and eight bytes");
  auto out = std::make_shared<PackedConditions>();
  PackIndex index;
  out->root_ = out->packNode(root, index);
  out->nodes_.shrink_to_fit();
  out->extra_.shrink_to_fit();
  out->slots_.shrink_to_fit();
  out->others_.shrink_to_fit();
  out->lookups_.shrink_to_fit();
  out->bindings_.shrink_to_fit();
  out->timers_.shrink_to_fit();
  out->objects_.shrink_to_fit();
  return out;
}

uint32_t PackedConditions::packNode(const ResolvablePtr& n, PackIndex& index) {
  if (auto seen = index.made.find(n.get()); seen != index.made.end()) return seen->second;
  Node rec{Rec::Object, 0, kUnset, kNone, kNone};
  bool packed = false;
  switch (n->kind) {
    case NodeKind::And:
    case NodeKind::Or: packed = packBinding(*n, rec, index); break;
    case NodeKind::Condition: packed = packCondition(*n, rec, index); break;
    case NodeKind::Extractor: packed = packExtractor(n, rec, index); break;
    case NodeKind::String:
      if (hasAttributes(*n)) break;
      rec.kind = Rec::Text;
      rec.a = addSlot(static_cast<const DataString&>(*n).content);
      packed = true;
      break;
    case NodeKind::Function: packed = packFunction(*n, rec, index); break;
    case NodeKind::Duration: packed = packTimer(*n, rec, index); break;
    default:
      if (isArithmetic(n->kind)) packed = packOperation(*n, rec, index);
      break;
  }
  if (!packed) {
    rec = Node{Rec::Object, 0, kUnset, static_cast<uint32_t>(objects_.size()), kNone};
    objects_.push_back(n);
  }
  const auto at = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(rec);
  // An extractor's alias is part of its lookup.
  if (packed && n->alias && n->kind != NodeKind::Extractor) aliases_.emplace(at, *n->alias);
  index.made.emplace(n.get(), at);
  return at;
}

bool PackedConditions::packBinding(const Resolvable& n, Node& rec, PackIndex& index) {
  const auto& b = static_cast<const LogicBinding&>(n);
  if (!keepsOnlyAlias(n, false)) return false;
  for (const auto& c : b.conds)
    if (!c) return false;
  std::vector<uint32_t> members;
  members.reserve(b.conds.size());
  for (const auto& c : b.conds) members.push_back(packNode(c, index));
  rec.kind = n.kind == NodeKind::And ? Rec::And : Rec::Or;
  rec.a = static_cast<uint32_t>(extra_.size());
  rec.b = static_cast<uint32_t>(members.size());
  extra_.insert(extra_.end(), members.begin(), members.end());
  return true;
}

bool PackedConditions::packCondition(const Resolvable& n, Node& rec, PackIndex& index) {
  const auto& c = static_cast<const DataCondition&>(n);
  if (!keepsOnlyAlias(n, false) || hasBounds(c.condition) || c.condition.checked != 0 || !c.lval) return false;
  rec.kind = Rec::Condition;
  rec.sub = static_cast<uint8_t>(c.condition.op);
  rec.state = !c.passing ? kUnset : *c.passing ? kTrue : kFalse;
  rec.a = packNode(c.lval, index);
  rec.b = c.rval ? packNode(c.rval, index) : kNone;
  return true;
}

bool PackedConditions::packExtractor(const ResolvablePtr& n, Node& rec, PackIndex& index) {
  auto e = std::static_pointer_cast<DataExtractor>(n);
  if (isPlainConstant(*e)) {
    rec.kind = Rec::Constant;
    rec.state = e->current.isNone() ? kUnset : kTrue;
    // A constant's slot is only read: equal constants share one.
    const auto key = placeKey(e->value);
    if (!key) {
      rec.a = addSlot(e->value);
      return true;
    }
    auto [slot, added] = index.constants.try_emplace(*key, static_cast<uint32_t>(slots_.size()));
    if (added) addSlot(e->value);
    rec.a = slot->second;
    return true;
  }
  if (!e->value.isNone()) return false;
  rec.kind = Rec::Lookup;
  auto [shared, added] = index.lookups.try_emplace(lookupKey(*e), static_cast<uint32_t>(lookups_.size()));
  if (added) lookups_.push_back(e);
  rec.a = shared->second;
  rec.b = addSlot(e->current);
  return true;
}

bool PackedConditions::packOperation(const Resolvable& n, Node& rec, PackIndex& index) {
  const auto& o = static_cast<const Operation&>(n);
  if (!keepsOnlyAlias(n, true) || !o.lval || !o.rval) return false;
  const uint32_t l = packNode(o.lval, index);
  const uint32_t r = packNode(o.rval, index);
  rec.kind = Rec::Operation;
  rec.sub = static_cast<uint8_t>(n.kind);
  rec.a = static_cast<uint32_t>(extra_.size());
  rec.b = addSlot(n.current);
  extra_.push_back(l);
  extra_.push_back(r);
  return true;
}

bool PackedConditions::packFunction(const Resolvable& n, Node& rec, PackIndex& index) {
  const auto& f = static_cast<const DataFunction&>(n);
  // A function that runs a job of its own keeps its object: its job fills
  // that object's mailbox, which the set-up and its caller read.
  if (f.symbol || f.async || !f.mailbox || !f.mailbox->empty() || !f.scheduled.isNone()) return false;
  for (const auto& a : f.args)
    if (!a) return false;
  auto [shared, added] = index.functions.try_emplace(functionKey(f), static_cast<uint32_t>(bindings_.size()));
  if (added) {
    auto binding = std::make_shared<DataFunction>(std::string(), std::vector<ResolvablePtr>{});
    binding->datafield = f.datafield;
    binding->sync = f.sync;
    binding->scheduler = f.scheduler;
    bindings_.push_back(std::move(binding));
  }
  std::vector<uint32_t> words{shared->second, addSlot(f.current)};
  words.reserve(2 + f.args.size());
  for (const auto& a : f.args) words.push_back(packNode(a, index));
  rec.kind = Rec::Function;
  rec.a = static_cast<uint32_t>(extra_.size());
  rec.b = static_cast<uint32_t>(f.args.size());
  extra_.insert(extra_.end(), words.begin(), words.end());
  return true;
}

bool PackedConditions::packTimer(const Resolvable& n, Node& rec, PackIndex& index) {
  const auto& d = static_cast<const DurationTrigger&>(n);
  if (!keepsOnlyAlias(n, true) || !d.lval || d.rval) return false;
  TimerState t;
  t.duration = d.duration;
  t.activated = d.activated;
  t.continuing = d.continuing;
  t.hasRemaining = d.remaining.has_value();
  t.remaining = d.remaining.value_or(0.0);
  if (!d.current.isNone()) {
    if (d.current.kind() != velk::Value::Kind::Float) return false;
    t.hasElapsed = true;
    t.elapsed = d.current.asFloat();
  }
  rec.kind = Rec::Timer;
  rec.a = packNode(d.lval, index);
  rec.b = static_cast<uint32_t>(timers_.size());
  timers_.push_back(t);
  return true;
}

uint32_t PackedConditions::addSlot(const velk::Value& v) {
  slots_.emplace_back();
  store(static_cast<uint32_t>(slots_.size() - 1), v);
  return static_cast<uint32_t>(slots_.size() - 1);
}

velk::Value PackedConditions::load(uint32_t slot) const {
  const Slot& s = slots_[slot];
  switch (s.tag) {
    case Slot::Float: return s.get<double>();
    case Slot::Int: return s.get<int64_t>();
    case Slot::Bool: return s.get<bool>();
    case Slot::Other: return others_[s.get<uint32_t>()];
    case Slot::None: break;
  }
  return velk::Value();
}

void PackedConditions::store(uint32_t slot, const velk::Value& v) {
  Slot& s = slots_[slot];
  const velk::Value::Kind kind = v.kind();
  if (kind != velk::Value::Kind::None && kind != velk::Value::Kind::Float && kind != velk::Value::Kind::Int &&
      kind != velk::Value::Kind::Bool) {
    if (s.tag != Slot::Other) {
      s.tag = Slot::Other;
      if (freeOthers_.empty()) {
        s.set(static_cast<uint32_t>(others_.size()));
        others_.emplace_back();
      } else {
        s.set(freeOthers_.back());
        freeOthers_.pop_back();
      }
    }
    others_[s.get<uint32_t>()] = v;
    return;
  }
  if (s.tag == Slot::Other) {
    others_[s.get<uint32_t>()] = velk::Value();
    freeOthers_.push_back(s.get<uint32_t>());
  }
  switch (kind) {
    case velk::Value::Kind::Float: s.tag = Slot::Float; s.set(v.asFloat()); break;
    case velk::Value::Kind::Int: s.tag = Slot::Int; s.set(v.asInt()); break;
    case velk::Value::Kind::Bool: s.tag = Slot::Bool; s.set(v.asBool()); break;
    default: s.tag = Slot::None; break;
  }
}

velk::Value PackedConditions::resolve() { return resolveAt(root_); }

velk::Value PackedConditions::resolveAt(uint32_t i) {
  switch (nodes_[i].kind) {
    case Rec::And:
    case Rec::Or:
      return junction(i);
    case Rec::Condition:
      return decide(i);
    case Rec::Constant:
      nodes_[i].state = kTrue;
      return load(nodes_[i].a);
    case Rec::Lookup: {
      velk::Value current = lookups_[nodes_[i].a]->resolve();
      store(nodes_[i].b, current);
      return current;
    }
    case Rec::Text:
      return load(nodes_[i].a);
    case Rec::Operation:
      return compute(i);
    case Rec::Function:
      return call(i);
    case Rec::Timer:
      return time(i);
    case Rec::Object:
      return objects_[nodes_[i].a]->resolve();
  }
  return velk::Value();
}

// Whether record i resolves truthy; a binding or comparison answers
// without making a value of its result.
bool PackedConditions::truthAt(uint32_t i) {
  switch (nodes_[i].kind) {
    case Rec::And:
    case Rec::Or: return junction(i);
    case Rec::Condition: return decide(i);
    default: return resolveAt(i).truthy();
  }
}

// As LogicBinding::resolve.
bool PackedConditions::junction(uint32_t i) {
  const bool isAnd = nodes_[i].kind == Rec::And;
  const uint32_t first = nodes_[i].a, count = nodes_[i].b;
  for (uint32_t k = 0; k < count; ++k) {
    const bool t = truthAt(extra_[first + k]);
    if (isAnd && !t) return false;
    if (!isAnd && t) return true;
  }
  return isAnd;
}

// As DataCondition::resolve.
bool PackedConditions::decide(uint32_t i) {
  const velk::Value l = resolveAt(nodes_[i].a);
  const velk::Value r = nodes_[i].b == kNone ? velk::Value() : resolveAt(nodes_[i].b);
  const bool passing = Condition(static_cast<Operator>(nodes_[i].sub)).execute(l, r);
  nodes_[i].state = passing ? kTrue : kFalse;
  return passing;
}

// As Operation::resolve.
velk::Value PackedConditions::compute(uint32_t i) {
  const uint32_t at = nodes_[i].a;
  const velk::Value l = resolveAt(extra_[at]);
  const velk::Value r = resolveAt(extra_[at + 1]);
  velk::Value current = operate(static_cast<NodeKind>(nodes_[i].sub), l, r);
  store(nodes_[i].b, current);
  return current;
}

// As DataFunction::resolve, with the binding's implementation.
velk::Value PackedConditions::call(uint32_t i) {
  const uint32_t at = nodes_[i].a, count = nodes_[i].b;
  // The arguments go in the buffer the last call left: a trigger of
  // hundreds of calls makes no vector for each of them on every check.
  std::vector<velk::Value> values = std::move(spareArgs_);
  values.clear();
  values.reserve(count);
  for (uint32_t k = 0; k < count; ++k) values.push_back(resolveAt(extra_[at + 2 + k]));
  const DataFunction& f = *bindings_[extra_[at]];
  const uint32_t slot = extra_[at + 1];
  if (f.sync) {
    velk::Value current = f.sync(values);
    store(slot, current);
    values.clear();
    spareArgs_ = std::move(values);
    return current;
  }
  if (!f.async) throw EvaluationError("no implementation is attached to the function " + f.datafield.value_or(""));
  if (!f.scheduler) throw EvaluationError("no scheduler is attached to the function " + f.datafield.value_or(""));
  AsyncCall& c = calls_[i];
  if (!c.mailbox->empty()) {
    velk::Value current = c.mailbox->at(velk::Value("result"));
    store(slot, current);
    return current;
  }
  if (c.scheduled.truthy()) return load(slot);
  c.scheduled = f.scheduler(f.async(c.mailbox, std::move(values)));
  return velk::Value();
}

// As DurationTrigger::resolve.
velk::Value PackedConditions::time(uint32_t i) {
  velk::Value found = resolveAt(nodes_[i].a);
  TimerState& t = timers_[nodes_[i].b];
  if (!found.truthy()) {
    t.continuing = 0.0;
    t.activated = 0.0;
    t.hasRemaining = false;
    return velk::Value();
  }
  const double now = wallNow();
  if (t.activated == 0.0) {
    t.activated = now;
    return velk::Value();
  }
  t.continuing = now;
  t.remaining = t.duration - (now - t.activated);
  t.hasRemaining = true;
  t.elapsed = t.continuing - t.activated;
  t.hasElapsed = true;
  if (t.elapsed >= t.duration) return found;
  return velk::Value();
}

ResolvablePtr PackedConditions::unpack() const { return unpackAt(root_); }

ResolvablePtr PackedConditions::unpackAt(uint32_t i) const {
  ResolvablePtr out = unpackRecord(i);
  if (auto alias = aliases_.find(i); alias != aliases_.end()) out->alias = alias->second;
  return out;
}

ResolvablePtr PackedConditions::unpackRecord(uint32_t i) const {
  const Node& n = nodes_[i];
  switch (n.kind) {
    case Rec::And:
    case Rec::Or: {
      std::vector<ResolvablePtr> members;
      members.reserve(n.b);
      for (uint32_t k = 0; k < n.b; ++k) members.push_back(unpackAt(extra_[n.a + k]));
      return n.kind == Rec::And ? makeAnd(std::move(members)) : makeOr(std::move(members));
    }
    case Rec::Condition: {
      auto c = std::make_shared<DataCondition>(Condition(static_cast<Operator>(n.sub)), unpackAt(n.a),
                                               n.b == kNone ? nullptr : unpackAt(n.b));
      if (n.state != kUnset) c->passing = n.state == kTrue;
      return c;
    }
    case Rec::Constant: {
      auto e = std::make_shared<DataExtractor>();
      e->value = load(n.a);
      if (n.state != kUnset) e->current = e->value;
      return e;
    }
    case Rec::Lookup: {
      auto e = copyOf(*lookups_[n.a]);
      e->current = load(n.b);
      return e;
    }
    case Rec::Text:
      return std::make_shared<DataString>(load(n.a).asText());
    case Rec::Operation: {
      auto o = makeOperation(static_cast<NodeKind>(n.sub), unpackAt(extra_[n.a]), unpackAt(extra_[n.a + 1]));
      o->current = load(n.b);
      return o;
    }
    case Rec::Function:
      return unpackCall(i);
    case Rec::Timer: {
      const TimerState& t = timers_[n.b];
      auto d = std::make_shared<DurationTrigger>(unpackAt(n.a), t.duration);
      d->activated = t.activated;
      d->continuing = t.continuing;
      if (t.hasRemaining) d->remaining = t.remaining;
      if (t.hasElapsed) d->current = t.elapsed;
      return d;
    }
    case Rec::Object:
      return objects_[n.a];
  }
  return nullptr;
}

ResolvablePtr PackedConditions::unpackCall(uint32_t i) const {
  const Node& n = nodes_[i];
  std::vector<ResolvablePtr> args;
  args.reserve(n.b);
  for (uint32_t k = 0; k < n.b; ++k) args.push_back(unpackAt(extra_[n.a + 2 + k]));
  const DataFunction& binding = *bindings_[extra_[n.a]];
  auto f = std::make_shared<DataFunction>(std::string(), std::move(args));
  f->datafield = binding.datafield;
  f->sync = binding.sync;
  f->async = binding.async;
  f->scheduler = binding.scheduler;
  if (auto c = calls_.find(i); c != calls_.end()) {
    f->mailbox = c->second.mailbox;
    f->scheduled = c->second.scheduled;
  }
  f->current = load(extra_[n.a + 1]);
  return f;
}

template <class F>
void PackedConditions::walk(uint32_t i, F&& visit) const {
  const Node& n = nodes_[i];
  visit(i, n);
  switch (n.kind) {
    case Rec::And:
    case Rec::Or:
      for (uint32_t k = 0; k < n.b; ++k) walk(extra_[n.a + k], visit);
      break;
    case Rec::Condition:
      walk(n.a, visit);
      if (n.b != kNone) walk(n.b, visit);
      break;
    case Rec::Operation:
      walk(extra_[n.a], visit);
      walk(extra_[n.a + 1], visit);
      break;
    case Rec::Function:
      for (uint32_t k = 0; k < n.b; ++k) walk(extra_[n.a + 2 + k], visit);
      break;
    case Rec::Timer:
      walk(n.a, visit);
      break;
    default:
      break;
  }
}

std::vector<std::shared_ptr<DataExtractor>> PackedConditions::extractors() const {
  std::vector<std::shared_ptr<DataExtractor>> out;
  walk(root_, [&](uint32_t i, const Node& n) {
    if (n.kind == Rec::Lookup) {
      out.push_back(lookups_[n.a]);
    } else if (n.kind == Rec::Constant) {
      out.push_back(std::static_pointer_cast<DataExtractor>(unpackAt(i)));
    } else if (n.kind == Rec::Object) {
      auto inner = extract_dataextractor(objects_[n.a]);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  });
  return out;
}

std::vector<std::shared_ptr<DataFunction>> PackedConditions::functions() const {
  std::vector<std::shared_ptr<DataFunction>> out;
  walk(root_, [&](uint32_t, const Node& n) {
    if (n.kind == Rec::Function) {
      out.push_back(bindings_[extra_[n.a]]);
    } else if (n.kind == Rec::Object) {
      auto inner = extract_datafunction(objects_[n.a]);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  });
  return out;
}

}  // namespace orvalis
