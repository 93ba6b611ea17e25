#include "app/terminal/toolbar_markup.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include "velk/unicode.h"

namespace app {
namespace {

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes of printable ASCII: `plain` also leaves out "<" and "&" (the bytes
// markup text is read up to), `drawn` keeps them (the drawing's plain runs).
// `nameStart` and `nameChar` are the bytes that start and continue a name.
struct ByteClasses {
  bool plain[256] = {};
  bool drawn[256] = {};
  bool nameStart[256] = {};
  bool nameChar[256] = {};
  ByteClasses() {
    for (int c = 0x20; c < 0x7f; ++c) drawn[c] = plain[c] = true;
    plain[static_cast<unsigned char>('<')] = plain[static_cast<unsigned char>('&')] = false;
    for (int c = 0; c < 256; ++c) {
      nameStart[c] = isNameStart(static_cast<char>(c));
      nameChar[c] = isNameChar(static_cast<char>(c));
    }
  }
};
const ByteClasses kBytes;

// The characters XML allows in a document.
bool xmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// One well-formed UTF-8 sequence at i (advanced past it), or none.
std::optional<uint32_t> decodeAt(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
  if (n == 0 || c > 0xF4 || i + n >= s.size()) return std::nullopt;
  uint32_t cp = c & (0x3F >> n);
  for (size_t k = 1; k <= n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += n + 1;
  return cp;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  MarkupReading read() {
    std::vector<TextStyle> stack{TextStyle{}};
    std::vector<std::string_view> open;
    // The attribute names of the tag being read, and its value's text.
    std::vector<std::string_view> seen;
    std::string value;
    std::vector<StyledText> out;
    out.reserve(s_.size() / 32 + 1);
    std::string text;
    auto flush = [&] {
      if (text.empty()) return;
      if (!out.empty() && out.back().style == stack.back()) {
        out.back().text += text;
      } else {
        out.push_back({stack.back(), std::move(text)});
      }
      text.clear();
    };
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '&') {
        if (!entity(text)) return fail("a \"&\" that starts no entity");
      } else if (c == '<') {
        flush();
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
          i_ += 2;
          std::string_view name = readName();
          while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
          if (name.empty() || i_ >= s_.size() || s_[i_] != '>') return fail("a malformed closing tag");
          if (open.empty() || open.back() != name) return fail("a closing tag that matches no open element");
          ++i_;
          open.pop_back();
          stack.pop_back();
          continue;
        }
        ++i_;
        std::string_view name = readName();
        if (name.empty()) return fail("a \"<\" that starts no element");
        TextStyle style = stack.back();
        seen.clear();
        bool selfClosing = false;
        for (;;) {
          size_t before = i_;
          while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
          if (i_ >= s_.size()) return fail("an unfinished tag");
          if (s_[i_] == '>') {
            ++i_;
            break;
          }
          if (s_[i_] == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') {
            i_ += 2;
            selfClosing = true;
            break;
          }
          if (i_ == before) return fail("an attribute without a blank before it");
          std::string_view attr = readName();
          if (attr.empty()) return fail("a malformed attribute");
          for (const auto& a : seen)
            if (a == attr) return fail("a repeated attribute");
          seen.push_back(attr);
          while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
          if (i_ >= s_.size() || s_[i_] != '=') return fail("an attribute without a value");
          ++i_;
          while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
          if (i_ >= s_.size() || (s_[i_] != '\'' && s_[i_] != '"')) return fail("an unquoted attribute value");
          char quote = s_[i_++];
          value.clear();
          while (i_ < s_.size() && s_[i_] != quote) {
            if (size_t run = plainRun(quote); run > 0) {
              value.append(s_.substr(i_, run));
              i_ += run;
              continue;
            }
            if (s_[i_] == '<') return fail("a \"<\" inside an attribute value");
            if (s_[i_] == '&') {
              if (!entity(value)) return fail("a \"&\" that starts no entity");
            } else if (!character(value)) {
              return fail("a character that is not allowed");
            }
          }
          if (i_ >= s_.size()) return fail("an unfinished attribute value");
          ++i_;
          if (attr == "fg" || attr == "bg") {
            const StyleColor* colour = colourOf(value);
            if (!colour) return fail(parseStyleColor(value).error);
            (attr == "fg" ? style.fg : style.bg) = *colour;
          }
        }
        if (!selfClosing) {
          open.push_back(name);
          stack.push_back(style);
        }
      } else if (size_t run = plainRun(); run > 0) {
        text.append(s_.substr(i_, run));
        i_ += run;
      } else if (!character(text)) {
        return fail("a character that is not allowed");
      }
    }
    if (!open.empty()) return fail("an element that is never closed: " + std::string(open.back()));
    flush();
    return {std::move(out), {}};
  }

 private:
  MarkupReading fail(const std::string& what) {
    return {std::nullopt, "toolbar markup: " + what + " at offset " + std::to_string(i_)};
  }

  std::string_view readName() {
    size_t start = i_;
    if (i_ >= s_.size() || !kBytes.nameStart[static_cast<unsigned char>(s_[i_])]) return {};
    const char* const b = s_.data();
    size_t j = i_ + 1;
    while (j < s_.size() && kBytes.nameChar[static_cast<unsigned char>(b[j])]) ++j;
    i_ = j;
    return s_.substr(start, i_ - start);
  }

  // The length of the run of printable ASCII at i_ that holds no "<" or "&"
  // (copied in one piece), nor `stop` when one is given.
  size_t plainRun(char stop = 0) const {
    const char* const b = s_.data();
    const size_t n = s_.size();
    size_t j = i_;
    while (j < n && kBytes.plain[static_cast<unsigned char>(b[j])] && b[j] != stop) ++j;
    return j - i_;
  }

  // The colour of an attribute value, or none when it names none. A toolbar
  // repeats a few colours over and over: each word is read once.
  const StyleColor* colourOf(const std::string& word) {
    for (const auto& [known, colour] : colours_)
      if (known == word) return &colour;
    auto reading = parseStyleColor(word);
    if (!reading.color) return nullptr;
    colours_.emplace_back(word, *reading.color);
    return &colours_.back().second;
  }

  // One allowed character copied to out.
  bool character(std::string& out) {
    size_t at = i_;
    auto cp = decodeAt(s_, i_);
    if (!cp || !xmlChar(*cp)) {
      i_ = at;
      return false;
    }
    out.append(s_.substr(at, i_ - at));
    return true;
  }

  // "&name;" or "&#N;" / "&#xH;" at i_, decoded into out.
  bool entity(std::string& out) {
    size_t end = s_.find(';', i_);
    if (end == std::string_view::npos || end - i_ > 12) return false;
    std::string_view body = s_.substr(i_ + 1, end - i_ - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, ch] : kNamed) {
      if (body == name) {
        out += ch;
        i_ = end + 1;
        return true;
      }
    }
    if (body.size() < 2 || body[0] != '#') return false;
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t cp = 0;
    for (char d : digits) {
      int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
      if (v < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      if (cp > 0x10FFFF) return false;
    }
    if (!xmlChar(cp)) return false;
    velk::utf8Append(out, static_cast<char32_t>(cp));
    i_ = end + 1;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<std::pair<std::string, StyleColor>> colours_;
};

// Rows of drawn text: SGR switches where the style changes, each row cut
// and filled to `room` characters.
std::vector<std::string> drawRows(const std::vector<StyledText>& fragments, const TextStyle& base, size_t room) {
  std::vector<std::string> rows;
  const std::string baseSgr = sgrOf(base);
  static constexpr std::string_view kReset = "\x1b[0m";
  std::string row;
  // The escape in force at the row's end; the escapes are compared by text.
  std::string_view current;
  size_t drawn = 0;
  auto startRow = [&] {
    row.clear();
    row.reserve(room + 256);
    row += baseSgr;
    current = baseSgr;
    drawn = 0;
  };
  auto endRow = [&] {
    if (current != baseSgr) row += baseSgr;
    if (drawn < room) row.append(room - drawn, ' ');
    row += kReset;
    rows.push_back(std::move(row));
    startRow();
  };
  startRow();
  // The few styles of a toolbar, each escape made once (a deque keeps them in place).
  std::deque<std::pair<TextStyle, std::string>> escapes;
  auto escapeOf = [&](const TextStyle& st) -> const std::string& {
    for (const auto& [known, sgr] : escapes)
      if (known == st) return sgr;
    escapes.emplace_back(st, sgrOf(mergeStyles(base, st)));
    return escapes.back().second;
  };
  const TextStyle* lastStyle = nullptr;
  const std::string* lastSgr = nullptr;
  for (const auto& f : fragments) {
    if (!lastStyle || !(*lastStyle == f.style)) {
      lastStyle = &f.style;
      lastSgr = &escapeOf(f.style);
    }
    const std::string& sgr = *lastSgr;
    for (size_t i = 0; i < f.text.size();) {
      if (f.text[i] == '\n') {
        endRow();
        ++i;
        continue;
      }
      // A run of printable ASCII goes in one piece, cut at the row's room.
      size_t j = i;
      while (j < f.text.size() && kBytes.drawn[static_cast<unsigned char>(f.text[j])]) ++j;
      if (j > i) {
        size_t take = std::min(j - i, room > drawn ? room - drawn : 0);
        if (take > 0) {
          if (sgr != current) {
            row += sgr;
            current = sgr;
          }
          row.append(f.text, i, take);
          drawn += take;
        }
        i = j;
        continue;
      }
      size_t at = i;
      auto cp = decodeAt(f.text, i);
      if (!cp) {
        ++i;
        continue;
      }
      if (*cp < 0x20 || *cp == 0x7F) continue;  // no control character reaches the terminal
      if (drawn >= room) continue;
      if (sgr != current) {
        row += sgr;
        current = sgr;
      }
      row.append(f.text, at, i - at);
      ++drawn;
    }
  }
  endRow();
  return rows;
}

}  // namespace

MarkupReading parseToolbarMarkup(std::string_view markup) { return Reader(markup).read(); }

std::vector<std::string> drawToolbar(std::string_view markup, std::string_view style, size_t width) {
  auto base = parseStyleText(style);
  const TextStyle baseStyle = base.style ? *base.style : TextStyle{};
  const size_t room = width > 1 ? width - 1 : 1;
  auto read = parseToolbarMarkup(markup);
  if (read.fragments) return drawRows(*read.fragments, baseStyle, room);
  return drawRows({StyledText{TextStyle{}, std::string(markup)}}, baseStyle, room);
}

}  // namespace app
