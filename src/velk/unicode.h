// UTF-8 text helpers with Python's meaning of white space and letter case:
// str.upper(), str.lower(), str.strip() and str.isspace() on UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace velk {

// Decodes one code point at `i` and advances `i`; an invalid byte decodes as
// itself (U+0080..U+00FF range is not assumed) and advances by one.
char32_t utf8Next(std::string_view s, size_t& i);
void utf8Append(std::string& out, char32_t cp);
// Whether `s` is well-formed UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool utf8Valid(std::string_view s);

bool pyIsSpace(char32_t cp);          // str.isspace() of one character
std::string pyUpper(std::string_view s);  // str.upper(), including ß -> SS
std::string pyLower(std::string_view s);
std::string pyStrip(std::string_view s);  // str.strip(): Python white space at both ends

}  // namespace velk
