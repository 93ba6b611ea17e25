#include "velk/unicode.h"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace velk {
namespace {

// The C library's case tables come from a UTF-8 locale; they give the simple
// mappings, and the few characters whose upper case is several characters
// are handled here the way Python does.
locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

bool appendSpecialUpper(std::string& out, char32_t cp) {
  switch (cp) {
    case 0x00DF: out += "SS"; return true;            // ß
    case 0xFB00: out += "FF"; return true;            // ﬀ
    case 0xFB01: out += "FI"; return true;            // ﬁ
    case 0xFB02: out += "FL"; return true;            // ﬂ
    case 0xFB03: out += "FFI"; return true;
    case 0xFB04: out += "FFL"; return true;
    case 0xFB05: case 0xFB06: out += "ST"; return true;
    case 0x0149: out += "\u02BCN"; return true;       // ŉ
    default: return false;
  }
}

}  // namespace

bool utf8Valid(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (p < end) {
    // Sixteen ASCII bytes at a time: most of any text is ASCII.
    while (end - p >= 16) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if ((a | b) & kHighBits) break;
      p += 16;
    }
    // The rest of a window that holds other bytes, one character at a time.
    const unsigned char* const stop = end - p > 16 ? p + 16 : end;
    while (p < stop) {
      const unsigned c = *p;
      if (c < 0x80) {
        ++p;
        continue;
      }
      // The lead byte gives the length and the range of the second byte.
      size_t len;
      unsigned lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong form
        if (c == 0xED) hi = 0x9F;  // no surrogate
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // no overlong form
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
      } else {
        return false;
      }
      if (static_cast<size_t>(end - p) < len) return false;
      if (p[1] < lo || p[1] > hi) return false;
      for (size_t k = 2; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80) return false;
      p += len;
    }
  }
  return true;
}

char32_t utf8Next(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

void utf8Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool pyIsSpace(char32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string pyUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = utf8Next(s, i);
    if (appendSpecialUpper(out, cp)) continue;
    utf8Append(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8Locale())));
  }
  return out;
}

std::string pyLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = utf8Next(s, i);
    utf8Append(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8Locale())));
  }
  return out;
}

std::string pyStrip(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    size_t j = begin;
    if (!pyIsSpace(utf8Next(s, j))) break;
    begin = j;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > begin && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t j = k;
    if (!pyIsSpace(utf8Next(s, j)) || j != end) break;
    end = k;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace velk
