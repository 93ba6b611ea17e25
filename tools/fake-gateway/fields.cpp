/*
 * Reads typed values out of one JSON object and finds the text line that a path refers to. Fields
 * getters all go through get, and a bad value ends in fail, which throws a ScenarioError that
 * names the path. lineOf takes such a path, splits it into steps and walks the raw text with a
 * Locator, since the parsed values carry no positions. The two halves share nothing but the path
 * format, so a change to how paths are written must be made in both.
 */
#include "fake-gateway/fields.h"

#include <cstdint>
#include <cstdlib>

#include "fake-gateway/scenario.h"

namespace json = boost::json;

namespace fakegw {

// path_ is set before the check because fail prints it. obj_ points into v, so the parsed JSON
// must outlive this reader.
Fields::Fields(const json::value& v, std::string path) : path_(std::move(path)) {
  obj_ = v.if_object();
  if (!obj_) fail("", "expected an object");
}

// Path "contracts[2]" and key "conId" give "contracts[2].conId: ...". With both empty the place is
// called "scenario", a name lineOf maps back to the root.
void Fields::fail(std::string_view key, std::string_view what) const {
  std::string where = path_;
  if (!key.empty()) where += (where.empty() ? "" : ".") + std::string(key);
  throw ScenarioError((where.empty() ? std::string("scenario") : where) + ": " + std::string(what));
}

// An explicit null counts as absent, so it leaves a default in place just as a left-out field
// does.
const json::value* Fields::get(std::string_view key) const {
  auto it = obj_->find(key);
  return it == obj_->end() || it->value().is_null() ? nullptr : &it->value();
}

std::string Fields::path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// Numbers become their JSON text; the rest goes to text, which refuses booleans, lists and
// objects.
void Fields::str(std::string_view key, std::string& out) const {
  auto* v = get(key);
  if (v && (v->is_int64() || v->is_uint64() || v->is_double())) {
    out = json::serialize(*v);
    return;
  }
  text(key, out);
}

void Fields::text(std::string_view key, std::string& out) const {
  auto* v = get(key);
  if (!v) return;
  if (!v->is_string()) fail(key, "expected text");
  out = std::string(v->get_string());
}

void Fields::num(std::string_view key, double& out) const {
  auto* v = get(key);
  if (!v) return;
  if (!v->is_number()) fail(key, "expected a number");
  out = v->to_number<double>();
}

void Fields::num(std::string_view key, std::optional<double>& out) const {
  // Presence is tested first because the plain overload leaves d at 0 for an absent field, which
  // would then look like a real zero.
  if (!get(key)) return;
  double d = 0;
  num(key, d);
  out = d;
}

void Fields::integer(std::string_view key, int& out) const {
  if (!get(key)) return;
  long long n = wholeNumber(key);
  if (n < INT32_MIN || n > INT32_MAX) fail(key, "expected a whole number");
  out = static_cast<int>(n);
}

std::string Fields::text(std::string_view key, bool required) const {
  std::string s;
  text(key, s);
  // A field that is present but empty fails as well.
  if (required && s.empty()) fail(key, "required");
  return s;
}

long long Fields::wholeNumber(std::string_view key, long long fallback) const {
  auto* v = get(key);
  if (!v) return fallback;
  std::error_code ec;
  // The conversion reports an error for a fraction or a value beyond 64 bits: 3.0 passes as 3, 2.5
  // is refused.
  auto n = v->is_number() ? v->to_number<std::int64_t>(ec) : 0;
  if (!v->is_number() || ec) fail(key, "expected a whole number");
  return n;
}

const json::array* Fields::array(std::string_view key) const {
  auto* v = get(key);
  if (!v) return nullptr;
  if (!v->is_array()) fail(key, "expected a list");
  return &v->get_array();
}

// The getters ignore keys they are not asked for, so without this check a misspelt field would
// silently leave its default.
void Fields::rejectUnknown(std::initializer_list<std::string_view> known) const {
  for (auto& kv : *obj_) {
    bool ok = false;
    for (auto k : known) ok = ok || kv.key() == k;
    if (!ok) fail(kv.key(), "unknown field");
  }
}

}  // namespace fakegw

// ---- where a path stands in the text -------------------------------------------

namespace fakegw {
namespace {

// One step of a path: a list position in `at` when index is true, else an object key.
struct Step {
  bool index = false;
  std::string key;
  std::size_t at = 0;
};

// "contracts[2].conId" becomes the key contracts, the index 2 and the key conId. An unclosed
// bracket ends the parse and keeps the steps found so far.
std::vector<Step> parsePath(std::string_view path) {
  std::vector<Step> steps;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;
    } else if (path[i] == '[') {
      auto close = path.find(']', i);
      if (close == std::string_view::npos) break;
      Step s;
      s.index = true;
      s.at = static_cast<std::size_t>(std::strtoull(std::string(path.substr(i + 1, close - i - 1)).c_str(), nullptr, 10));
      steps.push_back(s);
      i = close + 1;
    } else {
      auto end = path.find_first_of(".[", i);
      if (end == std::string_view::npos) end = path.size();
      steps.push_back({false, std::string(path.substr(i, end - i)), 0});
      i = end;
    }
  }
  return steps;
}

// A lenient walk over JSON text that has already parsed: it follows the path
// and remembers the line of the deepest part of it found.
class Locator {
 public:
  Locator(std::string_view text, std::vector<Step> want) : t_(text), want_(std::move(want)) {}
  int run() {
    value(0, true);
    return best_;
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) {
      if (t_[i_] == '\n') ++line_;
      ++i_;
    }
  }
  std::string string() {
    std::string out;
    ++i_;  // opening quote
    while (i_ < t_.size() && t_[i_] != '"') {
      // Skips the backslash and keeps the next character as it stands, so an escaped quote does
      // not end the string. Escapes are not decoded.
      if (t_[i_] == '\\' && i_ + 1 < t_.size()) ++i_;
      out += t_[i_++];
    }
    ++i_;  // closing quote
    return out;
  }
  // depth is the number of path steps used to get here, and onPath says that they all matched.
  // Values off the path are walked too, because i_ and line_ must move past them.
  void value(std::size_t depth, bool onPath) {
    ws();
    if (done_ || i_ >= t_.size()) return;
    if (onPath) {
      best_ = line_;
      if (depth == want_.size()) {
        // done_ makes the enclosing calls return as well, so best_ keeps this line.
        done_ = true;
        return;
      }
    }
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      for (;;) {
        ws();
        if (done_ || i_ >= t_.size()) return;
        if (t_[i_] == '}') {
          ++i_;
          return;
        }
        if (t_[i_] == ',') {
          ++i_;
          continue;
        }
        int keyLine = line_;
        std::string key = string();
        ws();
        if (i_ < t_.size() && t_[i_] == ':') ++i_;
        bool next = onPath && depth < want_.size() && !want_[depth].index && want_[depth].key == key;
        if (next) best_ = keyLine;
        value(depth + 1, next);
      }
    } else if (c == '[') {
      ++i_;
      std::size_t n = 0;
      for (;;) {
        ws();
        if (done_ || i_ >= t_.size()) return;
        if (t_[i_] == ']') {
          ++i_;
          return;
        }
        if (t_[i_] == ',') {
          ++i_;
          continue;
        }
        // n counts elements, not commas, so for "[2]" the third element is followed.
        bool next = onPath && depth < want_.size() && want_[depth].index && want_[depth].at == n;
        value(depth + 1, next);
        ++n;
      }
    } else if (c == '"') {
      string();
    } else {
      // A number, true, false or null runs up to the next delimiter.
      while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']' && t_[i_] != ' ' && t_[i_] != '\n' &&
             t_[i_] != '\r' && t_[i_] != '\t')
        ++i_;
    }
  }

  std::string_view t_;
  std::vector<Step> want_;
  std::size_t i_ = 0;
  int line_ = 1;
  int best_ = 1;
  bool done_ = false;
};

}  // namespace

int lineOf(std::string_view text, std::string_view path) {
  // fail names the root "scenario"; left as it is, it would be taken for a key. An empty path has
  // no steps, so the walk stops at the first value.
  if (path == "scenario") path = "";
  return Locator(text, parsePath(path)).run();
}

int lineAt(std::string_view text, std::size_t offset) {
  int line = 1;
  // Counts the newlines before the offset; an offset past the end gives the last line.
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

}  // namespace fakegw
