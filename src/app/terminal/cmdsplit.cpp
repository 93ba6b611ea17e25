#include "app/terminal/cmdsplit.h"

#include <cstdint>

namespace app {
namespace {

// Decodes one UTF-8 code point; malformed bytes count as one byte each and
// are never white space.
char32_t decode(std::string_view s, size_t& len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || s.size() <= static_cast<size_t>(extra)) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  len = extra + 1;
  return cp;
}

bool isSpace(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return cp >= 0x2000 && cp <= 0x200A;
}

// Removes every white-space run that is directly followed by "#", together
// with the rest of that line (the line break stays).
std::string stripComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t run = 0;
    while (i + run < text.size()) {
      size_t n = whitespaceLength(text.substr(i + run));
      if (n == 0) break;
      run += n;
    }
    if (run == 0) {
      out += text[i++];
      continue;
    }
    size_t after = i + run;
    if (after < text.size() && text[after] == '#') {
      size_t eol = text.find('\n', after);
      i = eol == std::string_view::npos ? text.size() : eol;
      continue;
    }
    out.append(text.substr(i, run));
    i = after;
  }
  return out;
}

}  // namespace

size_t whitespaceLength(std::string_view s) {
  if (s.empty()) return 0;
  size_t len = 0;
  char32_t cp = decode(s, len);
  return isSpace(cp) ? len : 0;
}

std::string_view trimWhitespace(std::string_view s) {
  while (size_t n = whitespaceLength(s)) s.remove_prefix(n);
  // Walk back to the start of the last code point and test it.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4)
      --start;
    size_t n = whitespaceLength(s.substr(start));
    if (n == 0 || start + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string> split_commands(std::string_view text) {
  std::string cleaned = stripComments(text);
  std::string_view body = trimWhitespace(cleaned);

  std::vector<std::string> commands;
  std::string current;
  bool inQuotes = false;
  bool escapeNext = false;
  for (char c : body) {
    if (escapeNext) {
      current += c;
      escapeNext = false;
    } else if (c == '\\') {
      current += c;
      escapeNext = true;
    } else if (c == '"') {
      current += c;
      inQuotes = !inQuotes;
    } else if (c == ';' && !inQuotes) {
      commands.emplace_back(trimWhitespace(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) commands.emplace_back(trimWhitespace(current));
  return commands;
}

}  // namespace app
