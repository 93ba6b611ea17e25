// The conversion of results to plain JSON values; see jsonable.h.
#include "gateway/jsonable.h"

#include <string>

#include "velk/record.h"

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

}  // namespace

Value jsonable(const Value& v) { return convert(v, 0); }

}  // namespace gateway
