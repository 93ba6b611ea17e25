// Style texts: the words and colours that read, the ones refused, and the
// escapes they draw with.
#include "app/terminal/text_style.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using app::StyleColor;
using Kind = StyleColor::Kind;

TEST(StyleColor, Readings) {
  struct Case {
    const char* word;
    // Fields in order: the kind, the palette index for Ansi, and the 24-bit value for Rgb. A
    // three-digit colour doubles each digit, so #abc becomes 0xAABBCC.
    StyleColor want;
  } cases[] = {
      {"default", {Kind::Default}},
      {"", {Kind::Default}},
      {"ansidefault", {Kind::Default}},
      {"ansiblack", {Kind::Ansi, 0}},
      {"ansigray", {Kind::Ansi, 7}},
      {"ansibrightblue", {Kind::Ansi, 12}},
      {"ansiwhite", {Kind::Ansi, 15}},
      {"ansidarkgray", {Kind::Ansi, 8}},     // an alias
      {"ansiturquoise", {Kind::Ansi, 14}},   // an alias
      {"#ansired", {Kind::Ansi, 1}},         // the old "#" form of the names
      {"#ansipurple", {Kind::Ansi, 5}},
      {"#002B36", {Kind::Rgb, 0, 0x002B36}},
      {"#839496", {Kind::Rgb, 0, 0x839496}},
      {"#abc", {Kind::Rgb, 0, 0xAABBCC}},
      {"DarkSlateGray", {Kind::Rgb, 0, 0x2F4F4F}},
      {"darkslategray", {Kind::Rgb, 0, 0x2F4F4F}},
      {"RED", {Kind::Rgb, 0, 0xFF0000}},
      {"aliceblue", {Kind::Rgb, 0, 0xF0F8FF}},
      {"yellowgreen", {Kind::Rgb, 0, 0x9ACD32}},
  };
  for (const auto& c : cases) {
    auto got = app::parseStyleColor(c.word);
    // Must stop the test on failure, since the next line dereferences the colour.
    ASSERT_TRUE(got.color) << c.word << ": " << got.error;
    EXPECT_EQ(*got.color, c.want) << c.word;
  }
}

// The message quotes the word exactly as given, in single quotes, or in double quotes when the
// word itself holds an apostrophe. Colour names such as RED read in any case, but the ansi names
// do not.
TEST(StyleColor, RefusedWordsNameThemselves) {
  struct Case {
    const char* word;
    const char* error;
  } cases[] = {
      {"dark", "Wrong color format 'dark'"},
      {"#12345", "Wrong color format '#12345'"},
      {"#1234567", "Wrong color format '#1234567'"},
      {"#zzzzzz", "Wrong color format '#zzzzzz'"},  // six characters that are no colour
      {"#", "Wrong color format '#'"},
      {"ANSIRED", "Wrong color format 'ANSIRED'"},  // the terminal names are lower case
      {"#default", "Wrong color format '#default'"},
      {"it's", "Wrong color format \"it's\""},
  };
  for (const auto& c : cases) {
    auto got = app::parseStyleColor(c.word);
    EXPECT_FALSE(got.color) << c.word;
    EXPECT_EQ(got.error, c.error) << c.word;
  }
}

TEST(StyleText, WordsOfAStyle) {
  app::TextStyle solar;
  solar.fg = {Kind::Rgb, 0, 0x002B36};
  solar.bg = {Kind::Rgb, 0, 0x839496};
  app::TextStyle boldRed;
  boldRed.fg = {Kind::Ansi, 1};
  boldRed.bold = true;
  // An explicit false, as "nounderline" gives, is a setting of its own and can override an outer
  // style.
  boldRed.underline = false;
  app::TextStyle defaults;
  // Default asks for the terminal's own colour and is drawn as 39 or 49; a colour left unset adds
  // no code at all.
  defaults.fg = {Kind::Default};
  defaults.bg = {Kind::Default};
  // Of that row's words only bg:blue leaves a mark; the others are accepted without effect.
  app::TextStyle ignored;
  ignored.bg = {Kind::Rgb, 0, 0x0000FF};
  struct Case {
    const char* text;
    app::TextStyle want;
  } cases[] = {
      {"fg:#002B36 bg:#839496", solar},
      {"  fg:#002b36\tbg:#839496  ", solar},
      {"fg:default bg:default", defaults},
      {"ansired bold nounderline", boldRed},
      {"noinherit roman sans mono border:#fff [transparent] bg:blue", ignored},
      {"", app::TextStyle{}},
  };
  for (const auto& c : cases) {
    auto got = app::parseStyleText(c.text);
    ASSERT_TRUE(got.style) << c.text << ": " << got.error;
    EXPECT_EQ(*got.style, c.want) << c.text;
  }
  // One bad word refuses the whole text, even after words that read. A bare unknown word such as
  // "bogus" is tried as a colour, hence the same error.
  for (const char* bad : {"fg:dark", "bg:#12", "bold bogus", "fg:default bg:dark"}) {
    auto got = app::parseStyleText(bad);
    EXPECT_FALSE(got.style) << bad;
    EXPECT_NE(got.error.find("Wrong color format"), std::string::npos) << bad;
  }
}

// Each sequence starts with 0, so nothing carries over from the style drawn before. Foreground
// index 1 gives 30 + 1 = 31; background index 12 is in the bright half and gives 100 + 4 = 104.
// #002B36 is written in decimal as 0;43;54.
TEST(StyleText, Escapes) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "\x1b[0m"},
      {"fg:#002B36 bg:#839496", "\x1b[0;38;2;0;43;54;48;2;131;148;150m"},
      {"fg:default bg:default", "\x1b[0;39;49m"},
      {"ansired bg:ansibrightblue", "\x1b[0;31;104m"},
      {"bold italic underline reverse", "\x1b[0;1;3;4;7m"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::sgrOf(*app::parseStyleText(c.text).style), c.want) << c.text;
}

// The inner style replaces the background and its nobold cancels the outer bold, so no 1 appears.
// The foreground it leaves unset comes from outer: index 15 gives 90 + 7 = 97.
TEST(StyleText, InnerStylesWinOverOuterOnes) {
  auto outer = *app::parseStyleText("fg:ansiwhite bg:ansiblack bold").style;
  auto inner = *app::parseStyleText("bg:#00FF99 nobold").style;
  EXPECT_EQ(app::sgrOf(app::mergeStyles(outer, inner)), "\x1b[0;97;48;2;0;255;153m");
}

}  // namespace
