// The execute body read by the rules of the request framework the interface
// keeps its answers compatible with: Python's json module (with its encoding
// detection) for the text, the request model's validation for `cmd`.
#include "gateway/request_body.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "velk/clip.h"
#include "velk/unicode.h"
#include "velk/value.h"

namespace gateway {
namespace {

std::string jsonText(std::string_view s) { return velk::toJson(velk::Value(s)); }

Reply invalid(const std::string& error) { return Reply{422, "{\"detail\":[" + error + "]}"}; }

std::string fieldError(std::string_view loc, std::string_view msg, std::string_view type) {
  return "{\"loc\":" + std::string(loc) + ",\"msg\":" + jsonText(msg) + ",\"type\":" + jsonText(type) + "}";
}

Reply notADict() { return invalid(fieldError("[\"body\"]", "value is not a valid dict", "type_error.dict")); }

// The framework's answer when the body cannot even be read as text.
Reply unreadable() { return Reply{400, "{\"detail\":\"There was an error parsing the body\"}"}; }

// Whether the body is to be read as JSON: no type (or an empty one),
// application/json or application/<subtype>+json.
bool isJsonType(const std::optional<std::string>& type) {
  if (!type || type->empty()) return true;
  std::string t;
  for (char c : type->substr(0, type->find(';'))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t b = t.find_first_not_of(" \t");
  const size_t e = t.find_last_not_of(" \t");
  t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  if (!t.starts_with("application/") || std::count(t.begin(), t.end(), '/') != 1) return false;
  const std::string sub = t.substr(12);
  return sub == "json" || sub.ends_with("+json");
}

void putUtf8(std::string& out, uint32_t cp) { velk::utf8Append(out, static_cast<char32_t>(cp)); }

bool isSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// UTF-16 or UTF-32 text in the given byte order, as UTF-8; nothing when the
// bytes are no such text (a cut unit, a lone surrogate, past U+10FFFF).
std::optional<std::string> fromWide(std::string_view s, int width, bool bigEndian) {
  if (s.size() % static_cast<size_t>(width)) return std::nullopt;
  auto unit = [&](size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) {
      const auto b = static_cast<unsigned char>(s[at + static_cast<size_t>(bigEndian ? k : width - 1 - k)]);
      v = (v << 8) | b;
    }
    return v;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += static_cast<size_t>(width)) {
    uint32_t cp = unit(i);
    if (width == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 < s.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp > 0x10FFFF || isSurrogate(cp)) return std::nullopt;
    putUtf8(out, cp);
  }
  return out;
}

// The body as UTF-8 text, its encoding told by a byte order mark or by where
// its first zero bytes fall (JSON text begins with an ASCII character).
std::optional<std::string> bodyText(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.starts_with(p); };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv)) return fromWide(b.substr(4), 4, true);
  if (starts("\xFF\xFE\x00\x00"sv)) return fromWide(b.substr(4), 4, false);
  if (starts("\xFE\xFF"sv)) return fromWide(b.substr(2), 2, true);
  if (starts("\xFF\xFE"sv)) return fromWide(b.substr(2), 2, false);
  if (starts("\xEF\xBB\xBF"sv)) b.remove_prefix(3);
  else if (b.size() >= 4 && b[0] == 0) return fromWide(b, b[1] ? 2 : 4, true);
  else if (b.size() >= 4 && b[1] == 0) return fromWide(b, (b[2] || b[3]) ? 2 : 4, false);
  else if (b.size() == 2 && b[0] == 0) return fromWide(b, 2, true);
  else if (b.size() == 2 && b[1] == 0) return fromWide(b, 2, false);
  if (!velk::utf8Valid(b)) return std::nullopt;
  return std::string(b);
}

// Where and why Python's json module refuses a text. Offsets are bytes.
struct JsonFault {
  std::string msg;
  size_t pos = 0;
};
struct TooDeep {};

// Checks a text as Python's json module reads it and keeps the spans the
// request model looks at: the kind of the top value and, when it is an
// object, the last value of its "cmd" member.
class PyJsonReader {
 public:
  explicit PyJsonReader(std::string_view s) : s_(s) {}

  std::optional<JsonFault> run() {
    try {
      size_t end = value(ws(0));
      end = ws(end);
      if (end != s_.size()) fail("Extra data", end);
    } catch (const JsonFault& f) {
      return f;
    }
    return std::nullopt;
  }

  char top() const { return s_.empty() ? '\0' : s_[ws(0)]; }
  std::optional<std::string_view> cmd() const { return cmd_; }

  // A JSON string (its quotes included) as UTF-8; nothing when it holds a
  // lone surrogate escape, which has no UTF-8 form.
  static std::optional<std::string> decodeString(std::string_view q) {
    std::string out;
    for (size_t i = 1; i + 1 < q.size(); ++i) {
      if (q[i] != '\\') {
        out += q[i];
        continue;
      }
      const char e = q[++i];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4(q.substr(i + 1));
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && q.substr(i + 1).starts_with("\\u")) {
            const uint32_t low = hex4(q.substr(i + 3));
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          if (isSurrogate(cp)) return std::nullopt;
          putUtf8(out, cp);
          break;
        }
        default: out += e;  // '"', '\\', '/'
      }
    }
    return out;
  }

 private:
  static uint32_t hex4(std::string_view h) {
    return static_cast<uint32_t>(std::strtoul(std::string(h.substr(0, 4)).c_str(), nullptr, 16));
  }
  [[noreturn]] void fail(const char* msg, size_t pos) { throw JsonFault{msg, pos}; }
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool more(size_t i) const { return i < s_.size(); }
  size_t ws(size_t i) const {
    while (more(i) && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\n' || s_[i] == '\r')) ++i;
    return i;
  }
  bool word(size_t i, std::string_view w) const { return s_.substr(std::min(i, s_.size())).starts_with(w); }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void enter() {
    if (++depth_ > kMaxBodyNesting) throw TooDeep{};
  }

  size_t value(size_t i) {
    if (!more(i)) fail("Expecting value", i);
    const char c = s_[i];
    if (c == '"') return string(i);
    if (c == '{') return object(i);
    if (c == '[') return array(i);
    for (std::string_view w : {"null", "true", "false", "NaN", "Infinity", "-Infinity"})
      if (word(i, w)) return i + w.size();
    size_t j = i;
    if (at(j) == '-') ++j;
    if (at(j) == '0') {
      ++j;
    } else if (at(j) >= '1' && at(j) <= '9') {
      while (digit(at(j))) ++j;
    } else {
      fail("Expecting value", i);
    }
    if (at(j) == '.' && digit(at(j + 1))) {
      j += 2;
      while (digit(at(j))) ++j;
    }
    if (at(j) == 'e' || at(j) == 'E') {
      size_t k = j + 1;
      if (at(k) == '+' || at(k) == '-') ++k;
      if (digit(at(k))) {
        while (digit(at(k))) ++k;
        j = k;
      }
    }
    return j;
  }

  size_t string(size_t begin) {
    size_t i = begin + 1;
    for (;;) {
      if (!more(i)) fail("Unterminated string starting at", begin);
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') return i + 1;
      if (c < 0x20) fail("Invalid control character at", i);
      if (c != '\\') {
        ++i;
        continue;
      }
      if (!more(i + 1)) fail("Unterminated string starting at", begin);
      const char e = s_[i + 1];
      if (e == 'u') {
        for (size_t k = i + 2; k < i + 6; ++k)
          if (!std::isxdigit(static_cast<unsigned char>(at(k)))) fail("Invalid \\uXXXX escape", i + 1);
        i += 6;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) fail("Invalid \\escape", i);
      i += 2;
    }
  }

  size_t object(size_t i) {
    enter();
    const bool outermost = depth_ == 1;
    i = ws(i + 1);
    if (at(i) == '}' && more(i)) return leave(i + 1);
    for (;;) {
      if (at(i) != '"' || !more(i)) fail("Expecting property name enclosed in double quotes", i);
      const size_t keyBegin = i;
      i = string(i);
      const std::string_view key = s_.substr(keyBegin, i - keyBegin);
      i = ws(i);
      if (at(i) != ':' || !more(i)) fail("Expecting ':' delimiter", i);
      const size_t valueBegin = ws(i + 1);
      i = value(valueBegin);
      if (outermost && decodeString(key) == std::optional<std::string>("cmd"))
        cmd_ = s_.substr(valueBegin, i - valueBegin);  // a repeated key: the last one counts
      i = ws(i);
      if (more(i) && at(i) == '}') return leave(i + 1);
      if (!more(i) || at(i) != ',') fail("Expecting ',' delimiter", i);
      i = ws(i + 1);
    }
  }

  size_t array(size_t i) {
    enter();
    i = ws(i + 1);
    if (more(i) && at(i) == ']') return leave(i + 1);
    for (;;) {
      i = ws(value(i));
      if (more(i) && at(i) == ']') return leave(i + 1);
      if (!more(i) || at(i) != ',') fail("Expecting ',' delimiter", i);
      i = ws(i + 1);
    }
  }

  size_t leave(size_t end) {
    --depth_;
    return end;
  }

  std::string_view s_;
  int depth_ = 0;
  std::optional<std::string_view> cmd_;
};

// The character offset of a byte offset in UTF-8 text.
size_t charOffset(std::string_view doc, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes && i < doc.size(); ++i)
    if ((static_cast<unsigned char>(doc[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// The most bytes of the refused document its answer echoes: enough to see
// where it went wrong, never the whole body back again.
constexpr size_t kEchoedDocBytes = 200;

Reply jsonDecodeError(std::string_view doc, const JsonFault& fault) {
  const size_t pos = charOffset(doc, fault.pos);
  const auto upto = doc.begin() + static_cast<std::ptrdiff_t>(std::min(fault.pos, doc.size()));
  const size_t line = 1 + static_cast<size_t>(std::count(doc.begin(), upto, '\n'));
  const size_t nl = fault.pos == 0 ? std::string_view::npos : doc.rfind('\n', fault.pos - 1);
  const size_t col = nl == std::string_view::npos ? pos + 1 : pos - charOffset(doc, nl);
  const std::string full = fault.msg + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                           " (char " + std::to_string(pos) + ")";
  return invalid("{\"loc\":[\"body\"," + std::to_string(pos) + "],\"msg\":" + jsonText(full) +
                 ",\"type\":\"value_error.jsondecode\",\"ctx\":{\"msg\":" + jsonText(fault.msg) +
                 ",\"doc\":" + jsonText(velk::clipped(doc, kEchoedDocBytes)) + ",\"pos\":" + std::to_string(pos) +
                 ",\"lineno\":" + std::to_string(line) + ",\"colno\":" + std::to_string(col) + "}}");
}

}  // namespace

std::variant<std::string, Reply> readExecuteBody(std::string_view body, const std::optional<std::string>& contentType) {
  // An empty body, or JSON null, is no body at all.
  if (body.empty()) return invalid(fieldError("[\"body\"]", "field required", "value_error.missing"));
  if (!isJsonType(contentType)) return notADict();
  const std::optional<std::string> text = bodyText(body);
  if (!text) return unreadable();
  PyJsonReader reader(*text);
  std::optional<JsonFault> fault;
  try {
    fault = reader.run();
  } catch (const TooDeep&) {
    return unreadable();
  }
  if (fault) return jsonDecodeError(*text, *fault);
  if (reader.top() == 'n') return invalid(fieldError("[\"body\"]", "field required", "value_error.missing"));
  if (reader.top() != '{') return notADict();
  const std::string_view loc = "[\"body\",\"cmd\"]";
  const std::optional<std::string_view> cmd = reader.cmd();
  if (!cmd) return invalid(fieldError(loc, "field required", "value_error.missing"));
  const std::string_view v = *cmd;
  if (v[0] == 'n') return invalid(fieldError(loc, "none is not an allowed value", "type_error.none.not_allowed"));
  // Only a JSON string is a command line: a number or a truth value made
  // into text could name a command ({"cmd": 1e400} reads "inf", a prefix of
  // "info").
  if (v[0] != '"') return invalid(fieldError(loc, "str type expected", "type_error.str"));
  std::optional<std::string> s = PyJsonReader::decodeString(v);
  if (!s) return unreadable();
  return *s;
}

}  // namespace gateway
