// A predicate's condition tree in the form it rests in once it is set up.
//
// The tree makes an object per node: a term such as "AAPL bid > 2" is four
// of them (the comparison, two extractors and the "or" that joins it to the
// next), some 1.3 KB for 16 bytes of text. Packed, the comparisons, the
// and/or bindings and the constants are records of a flat table, each
// distinct data lookup is one extractor that all its occurrences share, and
// each occurrence keeps only the value it last read. Every other kind of
// node (functions, arithmetic, durations, texts) stays the object it is,
// named from the table.
//
// A check resolves the table node for node as the tree resolves: the same
// order, the same short cuts, the same values and failures. The tree is made
// again, with every node's state, for the text form and the command's values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orvalis/ifthen_values.h"
#include "velk/value.h"

namespace orvalis {

struct PackIndex;

class PackedConditions {
 public:
  // The packed form of `root` (not null), which is left as it is apart from
  // its lookups, whose first occurrences become the shared ones.
  static std::shared_ptr<PackedConditions> pack(const ResolvablePtr& root);

  // What resolving the tree would give.
  velk::Value resolve();
  // A tree with the same text form and state; its lookups are copies of the
  // shared ones holding each occurrence's value, its other objects the very
  // ones packed.
  ResolvablePtr unpack() const;
  // Every extractor in extract_dataextractor's order. All occurrences of a
  // lookup name its one shared extractor, so a change to it (a fetcher, the
  // contract it reads) reaches each of them; a constant is a copy.
  std::vector<std::shared_ptr<DataExtractor>> extractors() const;
  // Every function, in extract_datafunction's order.
  std::vector<std::shared_ptr<DataFunction>> functions() const;

 private:
  enum class Rec : uint8_t { And, Or, Condition, Constant, Lookup, Object };
  // A condition's result as its `passing`: none yet, false, true. A
  // constant's: whether it has been resolved (its current is then its value).
  enum State : uint8_t { kUnset = 0, kFalse = 1, kTrue = 2 };
  static constexpr uint32_t kNone = UINT32_MAX;
  // And/Or: a = the first of its members in kids_, b = how many.
  // Condition: a = its left side, b = its right side or kNone.
  // Constant: a = its value in slots_. Lookup: a = its extractor in
  // lookups_, b = its occurrence's current in slots_. Object: a = objects_.
  struct Node {
    Rec kind;
    Operator op;
    uint8_t state;
    uint32_t a, b;
  };

  // A value as the table keeps it: no value, a float, an int or a bool in
  // place (what quotes and constants are); any other kind in others_.
  struct Slot {
    enum Tag : uint8_t { None, Float, Int, Bool, Other } tag = None;
    union {
      double f;
      int64_t i;
      bool b;
      uint32_t other;
    } u{};
  };

  uint32_t addSlot(const velk::Value& v);
  velk::Value load(uint32_t slot) const;
  void store(uint32_t slot, const velk::Value& v);
  uint32_t packNode(const ResolvablePtr& n, PackIndex& index);
  velk::Value resolveAt(uint32_t i);
  ResolvablePtr unpackAt(uint32_t i) const;
  // Visits (index, record) depth first, a record before its members.
  template <class F>
  void walk(uint32_t i, F&& visit) const;

  std::vector<Node> nodes_;
  std::vector<uint32_t> kids_;
  std::vector<Slot> slots_;
  std::vector<velk::Value> others_;
  std::vector<uint32_t> freeOthers_;
  std::vector<std::shared_ptr<DataExtractor>> lookups_;
  std::vector<ResolvablePtr> objects_;
  uint32_t root_ = kNone;
};

}  // namespace orvalis
