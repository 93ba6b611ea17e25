#include "app/terminal/htmltext.h"

#include <cstdlib>

#include "velk/unicode.h"

namespace app {
namespace {

bool tagStart(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return false;
  char c = s[i + 1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?';
}

// The end of a tag that starts at `i` (just past its ">"), honouring quoted
// attribute values; npos for a tag that never closes, which stays as text.
size_t tagEnd(std::string_view s, size_t i) {
  if (s.substr(i, 4) == "<!--") {
    size_t e = s.find("-->", i + 4);
    return e == std::string_view::npos ? std::string_view::npos : e + 3;
  }
  char quote = 0;
  for (size_t j = i + 1; j < s.size(); ++j) {
    char c = s[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

struct Named {
  const char* name;
  char32_t cp;
};
constexpr Named kNamed[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122}, {"hellip", 0x2026},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bull", 0x2022},  {"middot", 0xB7},   {"deg", 0xB0},     {"euro", 0x20AC},
    {"pound", 0xA3},   {"yen", 0xA5},     {"cent", 0xA2},     {"sect", 0xA7},    {"para", 0xB6},
    {"times", 0xD7},   {"divide", 0xF7},  {"plusmn", 0xB1},   {"laquo", 0xAB},   {"raquo", 0xBB},
};

// Decodes a character reference at `i` ("&amp;", "&#39;", "&#x27;"); returns
// the length consumed, 0 when there is none.
size_t reference(std::string_view s, size_t i, std::string& out) {
  size_t semi = s.find(';', i + 1);
  if (semi == std::string_view::npos || semi - i > 12) return 0;
  std::string_view body = s.substr(i + 1, semi - i - 1);
  if (body.size() >= 2 && body[0] == '#') {
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string digits(body.substr(hex ? 2 : 1));
    if (digits.empty()) return 0;
    char* end = nullptr;
    unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0') return 0;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    velk::utf8Append(out, static_cast<char32_t>(cp));
    return semi - i + 1;
  }
  for (const auto& n : kNamed) {
    if (body == n.name) {
      velk::utf8Append(out, n.cp);
      return semi - i + 1;
    }
  }
  return 0;
}

}  // namespace

std::string readableHTML(std::string_view html) {
  // The document's text: character data outside tags, references decoded.
  std::string text;
  text.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<' && tagStart(html, i)) {
      size_t end = tagEnd(html, i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    if (html[i] == '&') {
      if (size_t n = reference(html, i, text)) {
        i += n;
        continue;
      }
    }
    text += html[i++];
  }
  // Every run of white space that begins with a line feed becomes one line feed.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\n') {
      out += text[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < text.size()) {
      size_t k = j;
      if (!velk::pyIsSpace(velk::utf8Next(text, k))) break;
      j = k;
    }
    out += '\n';
    i = j;
  }
  return out;
}

}  // namespace app
