// The conversion of results to plain JSON values; see jsonable.h.
#include "gateway/jsonable.h"

#include <algorithm>
#include <string>

#include "velk/ourjson.h"
#include "velk/record.h"
#include "velk/workers.h"

namespace gateway {
namespace {

using velk::Value;

std::string typeText(const velk::Object& o) { return o.type ? velk::recordName(*o.type) : std::string("object"); }

Value decimalNumber(const velk::Decimal& d) {
  if (!d.isFinite()) return Value();
  if (d.exponent() >= 0) {
    std::optional<int64_t> whole = d.toInt64();
    if (!whole) throw EncodeError("Integer exceeds 64-bit range: " + d.toString());
    return *whole;
  }
  return d.toDouble();
}

Value convert(const Value& v, int depth);

Value convertKey(const Value& k, int depth) {
  switch (k.kind()) {
    case Value::Kind::Tuple:
    case Value::Kind::Object:
      throw EncodeError("cannot encode a dict key of type " +
                        (k.kind() == Value::Kind::Object ? typeText(k.asObject()) : std::string("tuple")) +
                        " as JSON: unhashable once converted");
    default: return convert(k, depth);
  }
}

Value convertItems(const std::vector<Value>& items, int depth) {
  velk::List out;
  out.reserve(items.size());
  for (const Value& item : items) out.push_back(convert(item, depth + 1));
  return out;
}

Value convert(const Value& v, int depth) {
  if (depth > kMaxJsonDepth)
    throw EncodeError("cannot encode the result as JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
                      " levels (a record that holds itself?)");
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::Text: return v;
    case Value::Kind::Decimal: return decimalNumber(v.asDecimal());
    case Value::Kind::DateTime: return velk::isoText(v.asDateTime());
    case Value::Kind::Duration: return velk::totalSeconds(v.asDuration());
    case Value::Kind::List: return convertItems(v.asList(), depth);
    case Value::Kind::Tuple: return convertItems(v.asTuple().items, depth);
    case Value::Kind::Set: return convertItems(v.asSet().items(), depth);
    case Value::Kind::Map: {
      velk::Map out;
      for (const auto& [k, item] : v.asMap()) out.set(convertKey(k, depth + 1), convert(item, depth + 1));
      return out;
    }
    case Value::Kind::Object: {
      const velk::Object& o = v.asObject();
      if (!o.fields || !o.ptr)
        throw EncodeError("cannot encode a value of type " + typeText(o) + " as JSON: it has no field list");
      // The field map stands for the record: it takes the record's level.
      Value fields = o.fields(o.ptr);
      if (fields.kind() == Value::Kind::Object)
        throw EncodeError("cannot encode a value of type " + typeText(o) + " as JSON: its field list is a handle");
      return convert(fields, depth);
    }
  }
  return v;
}

std::string nestingText() {
  return "cannot encode the result as JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
         " levels (a record that holds itself?)";
}

// A kept line's answer: its text, written once.
struct KeptAnswer {
  std::string json;
};

KeptAnswer* keptOf(const Value& v) {
  if (v.kind() != Value::Kind::Object) return nullptr;
  const velk::Object& o = v.asObject();
  return o.type && *o.type == typeid(KeptAnswer) ? static_cast<KeptAnswer*>(o.ptr.get()) : nullptr;
}

bool isRecord(const Value& v) { return v.kind() == Value::Kind::Object && !keptOf(v); }


}  // namespace

Value jsonable(const Value& v) { return convert(v, 0); }

Value keptAnswer(std::string json) {
  velk::Object o;
  o.ptr = std::make_shared<KeptAnswer>(KeptAnswer{std::move(json)});
  o.type = &typeid(KeptAnswer);
  o.plainData = true;  // its text alone
  o.repr = [](const void* p) { return velk::ourjson::loads(static_cast<const KeptAnswer*>(p)->json).repr(); };
  o.fields = [](const std::shared_ptr<void>& p) {
    return velk::ourjson::loads(static_cast<const KeptAnswer*>(p.get())->json);
  };
  return Value(std::move(o));
}

// One container being written: its items (or entries, in the order and with
// the keys they are written), the next to write, and what it owns.
struct JsonableWriter::Frame {
  const Value* items = nullptr;
  const velk::Map::Entry* entries = nullptr;
  size_t count = 0, next = 0;
  int depth = 0;  // the items'
  char close = 0;
  // A map whose keys are not all texts is written as jsonable() converts it:
  // each converted key once, in its first place, with its last value.
  std::vector<std::pair<Value, size_t>> converted;
  std::unique_ptr<Value> owned;  // a record's fields
};

JsonableWriter::JsonableWriter(Value result, std::string head, size_t bound)
    : root_(std::move(result)), out_(std::move(head)), headBytes_(out_.size()), bound_(bound) {
  Frame top;
  top.items = &root_;
  top.count = 1;
  frames_.push_back(std::move(top));
}

JsonableWriter::~JsonableWriter() {
  // What a large result holds is let go of off the loop (freeing it here held
  // the loop for a good part of a second), records and all, wherever the
  // writer ends.
  if (!large_ || (root_.isNone() && frames_.empty())) return;
  velk::List held;
  held.push_back(std::move(root_));
  for (Frame& f : frames_)
    if (f.owned) held.push_back(std::move(*f.owned));
  frames_.clear();
  velk::releaseOffLoop(std::move(held));
}

Value JsonableWriter::takeResult() {
  frames_.clear();
  return std::move(root_);
}

bool JsonableWriter::held() {
  const size_t size = out_.size();
  if (hold_.holdFor(size)) return true;
  if (!mayPass_) return false;
  hold_.growPast(size - velk::kInFlightFreeBytes - hold_.bytes() + velk::kInFlightHoldStep);
  return true;
}

void JsonableWriter::enter(const Value& v, int depth, std::unique_ptr<Value> owned) {
  Frame f;
  f.depth = depth + 1;
  f.owned = std::move(owned);
  if (v.kind() == Value::Kind::Map) {
    const std::vector<velk::Map::Entry>& entries = v.asMap().entries();
    f.entries = entries.data();
    f.count = entries.size();
    f.close = '}';
    out_ += '{';
    const bool allText = std::all_of(entries.begin(), entries.end(),
                                     [](const velk::Map::Entry& e) { return e.first.kind() == Value::Kind::Text; });
    if (!allText) {
      velk::Map order;  // converted key -> the entry of its last value
      for (size_t i = 0; i < entries.size(); ++i) order.set(convertKey(entries[i].first, depth + 1), Value(int64_t(i)));
      for (auto& [k, i] : order.takeEntries()) f.converted.emplace_back(std::move(k), static_cast<size_t>(i.asInt()));
      f.count = f.converted.size();
    }
  } else {
    const std::vector<Value>& items = v.kind() == Value::Kind::List    ? v.asList()
                                      : v.kind() == Value::Kind::Tuple ? v.asTuple().items
                                                                       : v.asSet().items();
    f.items = items.data();
    f.count = items.size();
    f.close = ']';
    out_ += '[';
  }
  frames_.push_back(std::move(f));
}

void JsonableWriter::emit(const Value& v, int depth) {
  if (depth > kMaxJsonDepth) throw EncodeError(nestingText());
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::Text: velk::appendJson(out_, v); return;
    case Value::Kind::Decimal:
    case Value::Kind::DateTime:
    case Value::Kind::Duration: velk::appendJson(out_, convert(v, depth)); return;
    case Value::Kind::List:
    case Value::Kind::Tuple:
    case Value::Kind::Set:
    case Value::Kind::Map: enter(v, depth, nullptr); return;
    case Value::Kind::Object: break;
  }
  if (KeptAnswer* kept = keptOf(v)) {
    out_ += kept->json;
    ++kept_;
    // Written once: the text is let go of as it is copied, unless the
    // answer is shared with another value.
    if (v.asObject().ptr.use_count() == 1) std::string().swap(kept->json);
    return;
  }
  const velk::Object& o = v.asObject();
  if (!o.fields || !o.ptr)
    throw EncodeError("cannot encode a value of type " + typeText(o) + " as JSON: it has no field list");
  // The field map stands for the record: it takes the record's level.
  auto fields = std::make_unique<Value>(o.fields(o.ptr));
  const Value::Kind kind = fields->kind();
  if (kind == Value::Kind::Object)
    throw EncodeError("cannot encode a value of type " + typeText(o) + " as JSON: its field list is a handle");
  if (kind == Value::Kind::List || kind == Value::Kind::Tuple || kind == Value::Kind::Set ||
      kind == Value::Kind::Map) {
    if (depth > kMaxJsonDepth) throw EncodeError(nestingText());
    const Value& walked = *fields;
    enter(walked, depth, std::move(fields));
    return;
  }
  emit(*fields, depth);
}

JsonableWriter::Stop JsonableWriter::write(size_t mostValues, size_t mostBytes, bool onLoop) {
  const size_t startBytes = out_.size();
  size_t values = 0;
  while (!frames_.empty()) {
    Frame& f = frames_.back();
    if (f.next == f.count) {
      if (f.close) out_ += f.close;
      frames_.pop_back();
      continue;
    }
    const size_t at = f.converted.empty() ? f.next : f.converted[f.next].second;
    const Value& v = f.entries ? f.entries[at].second : f.items[at];
    if (!onLoop && isRecord(v)) return Stop::AtRecord;
    // A long text is left to a stretch that may take it whole.
    if (values >= mostValues || out_.size() - startBytes >= mostBytes ||
        (v.kind() == Value::Kind::Text && v.asText().size() > mostBytes)) {
      large_ = true;
      return Stop::Spent;
    }
    if (f.next > 0 && f.close) out_ += ',';
    if (f.entries) {
      if (f.converted.empty())
        velk::appendJsonKey(out_, f.entries[at].first);
      else
        velk::appendJsonKey(out_, f.converted[f.next].first);
      out_ += ':';
    }
    const int depth = f.depth;
    ++f.next;
    emit(v, depth);  // may add a frame: `f` is not used after it
    ++values;
    if (out_.size() - headBytes_ > bound_) return Stop::PastBound;
    if (!held()) return Stop::Refused;
  }
  return Stop::Done;
}

}  // namespace gateway
