// A predicate's condition tree in the form it rests in once it is set up.
//
// The tree makes an object per node: a term such as "AAPL bid > 2" is four
// of them (the comparison, two extractors and the "or" that joins it to the
// next), some 1.3 KB for 16 bytes of text, and "abs(AAPL bid) > 2" or
// "AAPL bid + 1 > 2" more again. Packed, the comparisons, the and/or
// bindings, the constants and texts, the sums, products and percents, the
// function calls and the duration timers are records of a flat table; each
// distinct data lookup is one extractor that all its occurrences share
// (inside functions and arithmetic too), each distinct function name one
// binding that carries the implementation the set-up attaches, and each
// occurrence keeps only the value it last read or computed. What the table
// cannot hold (a function that runs a job of its own, a comparison with a
// time window) stays the object it is, named from the table.
//
// A check resolves the table node for node as the tree resolves: the same
// order, the same short cuts, the same values and failures. The tree is made
// again, with every node's state, for the text form.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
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
  // shared ones holding each occurrence's value, its functions copies of
  // their bindings holding each call's state, its other objects the very
  // ones packed.
  ResolvablePtr unpack() const;
  // Every extractor in extract_dataextractor's order. All occurrences of a
  // lookup name its one shared extractor, so a change to it (a fetcher, the
  // contract it reads) reaches each of them, and its value is the one last
  // read by any of them; a constant is a copy.
  std::vector<std::shared_ptr<DataExtractor>> extractors() const;
  // Every function, in extract_datafunction's order. A call the table holds
  // is named by the binding of its function name, shared by every call of
  // that name: an implementation (and scheduler) attached to it reaches each
  // of them. A binding has no arguments of its own and is not resolved; a
  // function kept as an object is itself.
  std::vector<std::shared_ptr<DataFunction>> functions() const;

 private:
  enum class Rec : uint8_t { And, Or, Condition, Constant, Lookup, Text, Operation, Function, Timer, Object };
  // A condition's result as its `passing`: none yet, false, true. A
  // constant's: whether it has been resolved (its current is then its value).
  enum State : uint8_t { kUnset = 0, kFalse = 1, kTrue = 2 };
  static constexpr uint32_t kNone = UINT32_MAX;
  // And/Or: a = the first of its members in extra_, b = how many.
  // Condition: sub = its Operator; a = its left side, b = its right side or
  // kNone. Constant: a = its value in slots_ (equal constants share one).
  // Lookup: a = its extractor in lookups_, b = its occurrence's current in
  // slots_. Text: a = its content in slots_. Operation: sub = its NodeKind;
  // a = extra_ [left, right], b = its current in slots_. Function: a =
  // extra_ [binding in bindings_, its current in slots_, arguments...], b =
  // how many arguments. Timer (a duration trigger): a = its inner value, b =
  // its state in timers_. Object: a = objects_.
  struct Node {
    Rec kind;
    uint8_t sub;
    uint8_t state;
    uint32_t a, b;
  };

  // A value as the table keeps it: no value, a float, an int or a bool in
  // place (what quotes and constants are); any other kind in others_. Its
  // bytes are unaligned: a slot is nine bytes.
  struct Slot {
    enum Tag : uint8_t { None, Float, Int, Bool, Other } tag = None;
    unsigned char bytes[8] = {};
    template <class T>
    T get() const {
      T v;
      std::memcpy(&v, bytes, sizeof v);
      return v;
    }
    template <class T>
    void set(T v) {
      std::memcpy(bytes, &v, sizeof v);
    }
  };

  // A duration trigger's fields but its inner value.
  struct TimerState {
    double duration = 0, activated = 0, continuing = 0, remaining = 0, elapsed = 0;
    bool hasRemaining = false, hasElapsed = false;
  };

  // What a call of an asynchronous implementation keeps: made when it is
  // first started (a binding given one after packing).
  struct AsyncCall {
    std::shared_ptr<velk::Map> mailbox = std::make_shared<velk::Map>();
    velk::Value scheduled;
  };

  uint32_t addSlot(const velk::Value& v);
  velk::Value load(uint32_t slot) const;
  void store(uint32_t slot, const velk::Value& v);
  uint32_t packNode(const ResolvablePtr& n, PackIndex& index);
  // Each fills `rec` and answers true, or leaves the node an object.
  bool packBinding(const Resolvable& n, Node& rec, PackIndex& index);
  bool packCondition(const Resolvable& n, Node& rec, PackIndex& index);
  bool packExtractor(const ResolvablePtr& n, Node& rec, PackIndex& index);
  bool packOperation(const Resolvable& n, Node& rec, PackIndex& index);
  bool packFunction(const Resolvable& n, Node& rec, PackIndex& index);
  bool packTimer(const Resolvable& n, Node& rec, PackIndex& index);
  velk::Value resolveAt(uint32_t i);
  bool truthAt(uint32_t i);
  bool junction(uint32_t i);
  bool decide(uint32_t i);
  velk::Value compute(uint32_t i);
  velk::Value call(uint32_t i);
  velk::Value time(uint32_t i);
  ResolvablePtr unpackAt(uint32_t i) const;
  ResolvablePtr unpackRecord(uint32_t i) const;
  ResolvablePtr unpackCall(uint32_t i) const;
  // Visits (index, record) depth first, a record before its members.
  template <class F>
  void walk(uint32_t i, F&& visit) const;

  // What every check reads comes first: a check of many small triggers
  // touches each one's table in as few cache lines as it can.
  uint32_t root_ = kNone;
  std::vector<Node> nodes_;
  std::vector<uint32_t> extra_;
  std::vector<Slot> slots_;
  std::vector<std::shared_ptr<DataExtractor>> lookups_;
  std::vector<std::shared_ptr<DataFunction>> bindings_;
  std::vector<velk::Value> others_;
  std::vector<uint32_t> freeOthers_;
  std::vector<TimerState> timers_;
  std::vector<ResolvablePtr> objects_;
  // The few records written with "as", by record.
  std::map<uint32_t, std::string> aliases_;
  std::map<uint32_t, AsyncCall> calls_;
  std::vector<velk::Value> spareArgs_;
};

}  // namespace orvalis
