// Style texts of the prompts ("fg:#002B36 bg:#839496 bold"): their reading
// into colours and attributes, and the ANSI escape that draws them. The words
// are those the interactive prompt library has always read, so that styles
// stored by earlier versions keep loading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// A colour as a terminal draws it.
struct StyleColor {
  enum class Kind { Unset, Default, Ansi, Rgb };
  Kind kind = Kind::Unset;
  int ansi = 0;       // 0..15 (black, red, ... white, then the bright ones) for Ansi
  uint32_t rgb = 0;   // 0xRRGGBB for Rgb
  bool operator==(const StyleColor&) const = default;
};

// What one style text sets; an attribute left unset keeps the outer one.
struct TextStyle {
  StyleColor fg;
  StyleColor bg;
  std::optional<bool> bold, italic, underline, strike, blink, reverse, hidden, dim;
  bool operator==(const TextStyle&) const = default;
};

// A colour word: "default" or "" (Default), an ANSI name or alias
// ("ansibrightblue", "ansidarkgray", also with a leading "#"), one of the
// named colours in any letter case ("DarkSlateGray"), "#rgb" or "#rrggbb".
// The error names the word: "Wrong color format 'dark'".
struct ColorReading {
  std::optional<StyleColor> color;
  std::string error;
};
ColorReading parseStyleColor(std::string_view word);

// A whole style text: blank-separated words ("bold", "nobold" and the other
// attribute words, "fg:" and "bg:" with a colour, a bare colour for the
// foreground; "noinherit", "roman", "sans", "mono", "border:..." and
// "[...]" are accepted and change nothing). The first bad word fails it all.
struct StyleReading {
  std::optional<TextStyle> style;
  std::string error;
};
StyleReading parseStyleText(std::string_view text);

// `over` laid on `base`: what `over` sets wins.
TextStyle mergeStyles(const TextStyle& base, const TextStyle& over);

// The escape that switches the terminal from its reset state to `s`
// ("\x1b[0;...m"); 24-bit colours for #rrggbb, the 16-colour codes otherwise.
std::string sgrOf(const TextStyle& s);

}  // namespace app
