#include "orvalis/ifthen_packed.h"

#include <string>
#include <unordered_map>

namespace orvalis {

// What packing one tree remembers: the record made for each node object
// (a node met twice is one record, as it is one object), and the shared
// extractor of each distinct lookup.
struct PackIndex {
  std::unordered_map<const Resolvable*, uint32_t> made;
  std::unordered_map<std::string, uint32_t> lookups;
};

namespace {

bool hasAttributes(const Resolvable& n) { return n.datafield || n.symbol || n.alias || !n.current.isNone(); }

bool hasBounds(const Condition& c) { return c.before || c.after || c.notbefore || c.notafter; }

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

}  // namespace

std::shared_ptr<PackedConditions> PackedConditions::pack(const ResolvablePtr& root) {
  auto out = std::make_shared<PackedConditions>();
  PackIndex index;
  out->root_ = out->packNode(root, index);
  out->nodes_.shrink_to_fit();
  out->kids_.shrink_to_fit();
  out->slots_.shrink_to_fit();
  out->others_.shrink_to_fit();
  out->lookups_.shrink_to_fit();
  out->objects_.shrink_to_fit();
  return out;
}

uint32_t PackedConditions::packNode(const ResolvablePtr& n, PackIndex& index) {
  if (auto seen = index.made.find(n.get()); seen != index.made.end()) return seen->second;
  Node rec{Rec::Object, Operator::NONE, kUnset, kNone, kNone};
  switch (n->kind) {
    case NodeKind::And:
    case NodeKind::Or: {
      const auto& b = static_cast<const LogicBinding&>(*n);
      bool packable = !hasAttributes(b);
      for (const auto& c : b.conds) packable = packable && c;
      if (!packable) break;
      std::vector<uint32_t> members;
      members.reserve(b.conds.size());
      for (const auto& c : b.conds) members.push_back(packNode(c, index));
      rec.kind = n->kind == NodeKind::And ? Rec::And : Rec::Or;
      rec.a = static_cast<uint32_t>(kids_.size());
      rec.b = static_cast<uint32_t>(members.size());
      kids_.insert(kids_.end(), members.begin(), members.end());
      break;
    }
    case NodeKind::Condition: {
      const auto& c = static_cast<const DataCondition&>(*n);
      if (hasAttributes(c) || hasBounds(c.condition) || c.condition.checked != 0 || !c.lval) break;
      rec.kind = Rec::Condition;
      rec.op = c.condition.op;
      rec.state = !c.passing ? kUnset : *c.passing ? kTrue : kFalse;
      rec.a = packNode(c.lval, index);
      rec.b = c.rval ? packNode(c.rval, index) : kNone;
      break;
    }
    case NodeKind::Extractor: {
      auto e = std::static_pointer_cast<DataExtractor>(n);
      if (isPlainConstant(*e)) {
        rec.kind = Rec::Constant;
        rec.state = e->current.isNone() ? kUnset : kTrue;
        rec.a = addSlot(e->value);
      } else if (e->value.isNone()) {
        rec.kind = Rec::Lookup;
        auto [shared, added] = index.lookups.try_emplace(lookupKey(*e), static_cast<uint32_t>(lookups_.size()));
        if (added) lookups_.push_back(e);
        rec.a = shared->second;
        rec.b = addSlot(e->current);
      }
      break;
    }
    default:
      break;
  }
  if (rec.kind == Rec::Object) {
    rec.a = static_cast<uint32_t>(objects_.size());
    objects_.push_back(n);
  }
  const auto at = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(rec);
  index.made.emplace(n.get(), at);
  return at;
}

uint32_t PackedConditions::addSlot(const velk::Value& v) {
  slots_.emplace_back();
  store(static_cast<uint32_t>(slots_.size() - 1), v);
  return static_cast<uint32_t>(slots_.size() - 1);
}

velk::Value PackedConditions::load(uint32_t slot) const {
  const Slot& s = slots_[slot];
  switch (s.tag) {
    case Slot::Float: return s.u.f;
    case Slot::Int: return s.u.i;
    case Slot::Bool: return s.u.b;
    case Slot::Other: return others_[s.u.other];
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
        s.u.other = static_cast<uint32_t>(others_.size());
        others_.emplace_back();
      } else {
        s.u.other = freeOthers_.back();
        freeOthers_.pop_back();
      }
    }
    others_[s.u.other] = v;
    return;
  }
  if (s.tag == Slot::Other) {
    others_[s.u.other] = velk::Value();
    freeOthers_.push_back(s.u.other);
  }
  switch (kind) {
    case velk::Value::Kind::Float: s.tag = Slot::Float; s.u.f = v.asFloat(); break;
    case velk::Value::Kind::Int: s.tag = Slot::Int; s.u.i = v.asInt(); break;
    case velk::Value::Kind::Bool: s.tag = Slot::Bool; s.u.b = v.asBool(); break;
    default: s.tag = Slot::None; break;
  }
}

velk::Value PackedConditions::resolve() { return resolveAt(root_); }

velk::Value PackedConditions::resolveAt(uint32_t i) {
  switch (nodes_[i].kind) {
    case Rec::And:
    case Rec::Or: {
      const bool isAnd = nodes_[i].kind == Rec::And;
      const uint32_t first = nodes_[i].a, count = nodes_[i].b;
      for (uint32_t k = 0; k < count; ++k) {
        const bool t = resolveAt(kids_[first + k]).truthy();
        if (isAnd && !t) return false;
        if (!isAnd && t) return true;
      }
      return isAnd;
    }
    case Rec::Condition: {
      const velk::Value l = resolveAt(nodes_[i].a);
      const velk::Value r = nodes_[i].b == kNone ? velk::Value() : resolveAt(nodes_[i].b);
      const bool passing = Condition(nodes_[i].op).execute(l, r);
      nodes_[i].state = passing ? kTrue : kFalse;
      return passing;
    }
    case Rec::Constant:
      nodes_[i].state = kTrue;
      return load(nodes_[i].a);
    case Rec::Lookup: {
      velk::Value current = lookups_[nodes_[i].a]->resolve();
      store(nodes_[i].b, current);
      return current;
    }
    case Rec::Object:
      return objects_[nodes_[i].a]->resolve();
  }
  return velk::Value();
}

ResolvablePtr PackedConditions::unpack() const { return unpackAt(root_); }

ResolvablePtr PackedConditions::unpackAt(uint32_t i) const {
  const Node& n = nodes_[i];
  switch (n.kind) {
    case Rec::And:
    case Rec::Or: {
      std::vector<ResolvablePtr> members;
      members.reserve(n.b);
      for (uint32_t k = 0; k < n.b; ++k) members.push_back(unpackAt(kids_[n.a + k]));
      return n.kind == Rec::And ? makeAnd(std::move(members)) : makeOr(std::move(members));
    }
    case Rec::Condition: {
      auto c = std::make_shared<DataCondition>(Condition(n.op), unpackAt(n.a), n.b == kNone ? nullptr : unpackAt(n.b));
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
    case Rec::Object:
      return objects_[n.a];
  }
  return nullptr;
}

template <class F>
void PackedConditions::walk(uint32_t i, F&& visit) const {
  const Node& n = nodes_[i];
  visit(i, n);
  switch (n.kind) {
    case Rec::And:
    case Rec::Or:
      for (uint32_t k = 0; k < n.b; ++k) walk(kids_[n.a + k], visit);
      break;
    case Rec::Condition:
      walk(n.a, visit);
      if (n.b != kNone) walk(n.b, visit);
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
    if (n.kind != Rec::Object) return;
    auto inner = extract_datafunction(objects_[n.a]);
    out.insert(out.end(), inner.begin(), inner.end());
  });
  return out;
}

}  // namespace orvalis
