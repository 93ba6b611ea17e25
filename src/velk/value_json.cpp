// The JSON writer over Value; see toJson() in value.h for the table of forms.
#include <charconv>
#include <cmath>

#include "velk/pytext.h"
#include "velk/value.h"

namespace velk {
namespace {

// Depth starts at 0 for the outermost value and grows by one per container, scalars included: a
// number inside 254 nested lists is written at depth 254 and passes, inside 255 it throws.
constexpr int kMaxDepth = 254;

// Each pass copies a run of plain bytes, handles one sequence from 0x80 up, or escapes a single
// byte, and moves i past what it took.
void writeString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of characters that need no care are copied whole.
    size_t run = i;
    while (run < s.size()) {
      // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
      // pass for control characters.
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      size_t start = i;
      // The decoder moves i past what it read; the loop relies on this for bad bytes too, since
      // nothing else here advances i.
      if (utf8DecodeStrict(s, i) == kBadUtf8) out += "\xEF\xBF\xBD";  // U+FFFD
      else out.append(s.substr(start, i - start));
      continue;
    }
    ++i;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += hex[b >> 4];
          out += hex[b & 15];
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  out += '"';
}

void writeFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += floatJson(v);
}

void writeDecimal(std::string& out, const Decimal& d) {
  if (!d.isFinite()) {
    out += "null";
    return;
  }
  out += d.toString();
}

// Returns bare text; quotes and escapes are added by writeString. Bool and None are spelled out
// because str() would give Python's True and None.
std::string keyText(const Value& k) {
  switch (k.kind()) {
    case Value::Kind::Text: return k.asText();
    case Value::Kind::Bool: return k.asBool() ? "true" : "false";
    case Value::Kind::None: return "null";
    // floatJson takes finite values only, so a NaN or infinite key falls back to str(), while as a
    // value it becomes null.
    case Value::Kind::Float: return std::isfinite(k.asFloat()) ? floatJson(k.asFloat()) : k.str();
    case Value::Kind::Duration: return floatJson(totalSeconds(k.asDuration()));
    default: return k.str();
  }
}

// Output is appended as the walk goes, so a throw from deep inside leaves the text written so far
// in `out`.
void write(std::string& out, const Value& v, int depth) {
  if (depth > kMaxDepth) throw ValueTypeError("TypeError", "Recursion limit reached");
  switch (v.kind()) {
    case Value::Kind::None: out += "null"; return;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::Int: {
      // The longest int64 takes 20 characters, sign included, so to_chars cannot run out of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Kind::Float: writeFloat(out, v.asFloat()); return;
    case Value::Kind::Decimal: writeDecimal(out, v.asDecimal()); return;
    case Value::Kind::Text: writeString(out, v.asText()); return;
    case Value::Kind::DateTime: writeString(out, isoText(v.asDateTime())); return;
    case Value::Kind::Duration: out += floatJson(totalSeconds(v.asDuration())); return;
    case Value::Kind::Object: writeString(out, v.repr()); return;
    case Value::Kind::List:
    case Value::Kind::Tuple:
    case Value::Kind::Set: {
      // All three branches are const lvalues of the same vector type, so the reference binds to
      // the container's own items without a copy.
      const std::vector<Value>& items = v.kind() == Value::Kind::List    ? v.asList()
                                        : v.kind() == Value::Kind::Tuple ? v.asTuple().items
                                                                         : v.asSet().items();
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        write(out, items[i], depth + 1);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.asMap()) {
        if (!first) out += ',';
        first = false;
        appendJsonKey(out, k);
        out += ':';
        write(out, item, depth + 1);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string toJson(const Value& v) {
  std::string out;
  out.reserve(64);
  write(out, v, 0);
  return out;
}

// Depth restarts at 0 on each call: levels the caller has already opened in `out` are not counted.
void appendJson(std::string& out, const Value& v) { write(out, v, 0); }

// Keys are not checked for clashes once turned into text: a dict holding both 1 and "1" yields two
// members named "1".
void appendJsonKey(std::string& out, const Value& k) {
  if (k.kind() == Value::Kind::Text)
    writeString(out, k.asText());
  else
    writeString(out, keyText(k));
}

}  // namespace velk
