#include "velk/ourjson.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/unicode.h"

namespace velk::ourjson {

std::string dumps(const Value& v) { return toJson(v); }

bool Path::is(std::initializer_list<std::string_view> pattern) const {
  if (pattern.size() != size_) return false;
  size_t i = 0;
  for (std::string_view want : pattern) {
    const size_t at = names_[i++];
    if (want == "*") continue;
    if (want == "[]" ? at != kItem : at == kItem || keys_[at] != want) return false;
  }
  return true;
}

namespace {

namespace json = boost::json;
using boost::system::error_code;

constexpr size_t kMaxDepth = 1024;

// Python refuses integer text of more digits than this: turning it into a
// number and back costs the square of its length.
constexpr size_t kMaxIntegerDigits = 4300;

enum class Fault { NumberRange = 1, LoneSurrogate, IntegerDigits };

// Builds the value bottom-up: finished values wait on a stack until their
// array or object ends.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::optional<Fault> fault;
  size_t longDigits = 0;  // the digits of an integer refused as too long

  // Hands each object to `shape` as it ends.
  void shapeWith(const Shaper* shape) { shape_ = shape && *shape ? shape : nullptr; }

  Value take() { return std::move(values_.back()); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    if (shape_) enter(false);
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    if (shape_) leave();
    List items(std::make_move_iterator(values_.end() - static_cast<std::ptrdiff_t>(n)),
               std::make_move_iterator(values_.end()));
    values_.resize(values_.size() - n);
    values_.emplace_back(std::move(items));
    return true;
  }
  bool on_object_begin(error_code&) {
    if (shape_) enter(true);
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    Map m;
    m.reserve(n);
    size_t firstValue = values_.size() - n, firstKey = keys_.size() - n;
    for (size_t i = 0; i < n; ++i) m.set(Value(std::move(keys_[firstKey + i])), std::move(values_[firstValue + i]));
    values_.resize(firstValue);
    keys_.resize(firstKey);
    values_.emplace_back(std::move(m));
    if (shape_) {
      (*shape_)(Path(names_.data() + 1, names_.size() - 1, keys_), values_.back());
      leave();
    }
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, error_code& ec) {
    text_.append(s.data(), s.size());
    if (!checkSurrogates(ec)) return false;
    values_.emplace_back(std::move(text_));
    text_.clear();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, error_code& ec) {
    text_.append(s.data(), s.size());
    if (!checkSurrogates(ec)) return false;
    keys_.push_back(std::move(text_));
    text_.clear();
    return true;
  }
  bool on_number_part(json::string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, json::string_view, error_code&) {
    number_.clear();
    values_.emplace_back(i);
    return true;
  }
  bool on_uint64(uint64_t, json::string_view s, error_code&) {
    number_.append(s.data(), s.size());
    values_.emplace_back(Decimal::fromString(number_));
    number_.clear();
    return true;
  }
  bool on_double(double, json::string_view s, error_code& ec) {
    number_.append(s.data(), s.size());
    bool integral = number_.find_first_of(".eE") == std::string::npos;
    if (integral) {
      const size_t digits = number_.size() - (number_.front() == '-' ? 1 : 0);
      if (digits > kMaxIntegerDigits) {
        longDigits = digits;
        return fail(ec, Fault::IntegerDigits);
      }
      values_.emplace_back(Decimal::fromString(number_));
      number_.clear();
      return true;
    }
    double d = 0.0;
    auto [end, err] = std::from_chars(number_.data(), number_.data() + number_.size(), d);
    (void)end;
    if (err == std::errc::result_out_of_range) {
      // Below the smallest float the number is a zero; above the largest it
      // has no float, and no JSON writer of ours could write it back.
      auto e = number_.find_first_of("eE");
      bool tiny = e != std::string::npos && number_.compare(e + 1, 1, "-") == 0;
      if (!tiny) return fail(ec, Fault::NumberRange);
      d = number_.front() == '-' ? -0.0 : 0.0;
    }
    number_.clear();
    values_.emplace_back(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    values_.emplace_back(b);
    return true;
  }
  bool on_null(error_code&) {
    values_.emplace_back(Value());
    return true;
  }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  bool fail(error_code& ec, Fault f) {
    fault = f;
    ec = json::error::syntax;
    return false;
  }
  // The parser writes an unpaired surrogate escape as the three bytes of its
  // code point (ED A0..BF xx), which is no valid UTF-8 text.
  bool checkSurrogates(error_code& ec) {
    for (size_t i = 0; i + 1 < text_.size(); ++i)
      if (static_cast<unsigned char>(text_[i]) == 0xED && static_cast<unsigned char>(text_[i + 1]) >= 0xA0)
        return fail(ec, Fault::LoneSurrogate);
    return true;
  }

  // The containers being read, outermost first: whether each is an object,
  // and the index in keys_ of the key it is read under (npos for an item
  // of an array, and for the document's own).
  void enter(bool object) {
    const bool underKey = !objects_.empty() && objects_.back();
    names_.push_back(underKey ? keys_.size() - 1 : Path::kItem);
    objects_.push_back(object);
  }
  void leave() {
    names_.pop_back();
    objects_.pop_back();
  }
  const Shaper* shape_ = nullptr;
  std::vector<size_t> names_;
  std::vector<bool> objects_;
  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string number_;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void refuse(std::string_view text, size_t pos, const std::string& why) {
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < pos && i < text.size(); ++i)
    if (text[i] == '\n') ++line, lineStart = i + 1;
  throw JSONDecodeError(why + ": line " + std::to_string(line) + " column " + std::to_string(pos - lineStart + 1) +
                            " (char " + std::to_string(pos) + ")",
                        pos);
}

}  // namespace

Value loads(std::string_view text) { return loads(text, Shaper()); }

Value loads(std::string_view text, const Shaper& shape) {
  json::parse_options opt;
  opt.max_depth = kMaxDepth;
  // Well-formed UTF-8, checked in one quick pass, leaves the parser's own
  // check (a slow one, byte by byte in every string) nothing to find;
  // otherwise the parser checks and reports it.
  opt.allow_invalid_utf8 = utf8Valid(text);
  json::basic_parser<Builder> parser(opt);
  parser.handler().shapeWith(&shape);
  error_code ec;
  size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    std::string why = ec.message();
    if (parser.handler().fault == Fault::NumberRange) why = "number out of range";
    if (parser.handler().fault == Fault::LoneSurrogate) why = "unpaired surrogate escape";
    if (parser.handler().fault == Fault::IntegerDigits)
      why = "an integer of " + std::to_string(parser.handler().longDigits) + " digits, more than the limit of " +
            std::to_string(kMaxIntegerDigits);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) why = "no JSON document";
    refuse(text, used, why);
  }
  for (size_t i = used; i < text.size(); ++i)
    if (!isBlank(text[i])) refuse(text, i, "extra data after the document");
  return parser.handler().take();
}

}  // namespace velk::ourjson
