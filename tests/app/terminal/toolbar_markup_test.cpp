// The toolbar markup: what reads, what fails it all, and how it is drawn.
#include "app/terminal/toolbar_markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Needs a reading that succeeded: the fragments are dereferenced without a check.
std::string plainText(const app::MarkupReading& r) {
  std::string out;
  for (const auto& f : *r.fragments) out += f.text;
  return out;
}

TEST(ToolbarMarkup, Readings) {
  struct Case {
    const char* markup;
    const char* text;
    // Counts runs of text, not tags: entities join the text around them, and an element without
    // text adds no fragment.
    size_t fragments;
  } cases[] = {
      {"plain text", "plain text", 1},
      {"", "", 0},
      {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;", "a <b> & \"c\" 'd'", 1},
      {"&#60;&#x3C;&#x3c;&#233;", "<<<\xc3\xa9", 1},
      {"x <aaa bg='#00FF99'>1.0%</aaa> y", "x 1.0% y", 3},
      {"<aaa bg=\"ansibrightblue\">v</aaa>", "v", 1},
      {"<aaa  bg = '#8B0000'  fg='white' >v</aaa >", "v", 1},
      {"<a><b fg='red'>x</b></a>", "x", 1},
      {"<br/>after", "after", 1},
      {"line one\nline two", "line one\nline two", 1},
      {"\xc2\xb1 price", "\xc2\xb1 price", 1},
      {"a > b", "a > b", 1},
  };
  for (const auto& c : cases) {
    auto r = app::parseToolbarMarkup(c.markup);
    ASSERT_TRUE(r.fragments) << c.markup << ": " << r.error;
    EXPECT_EQ(plainText(r), c.text) << c.markup;
    EXPECT_EQ(r.fragments->size(), c.fragments) << c.markup;
  }
  // The inner element takes the outer background and adds its own foreground. "out" keeps its
  // foreground Unset, which leaves room for the toolbar's base style.
  auto r = app::parseToolbarMarkup("<aaa bg='#00FF99'><b fg='#ff0000'>in</b>out</aaa>");
  ASSERT_TRUE(r.fragments);
  ASSERT_EQ(r.fragments->size(), 2u);
  EXPECT_EQ((*r.fragments)[0].style.fg, (app::StyleColor{app::StyleColor::Kind::Rgb, 0, 0xFF0000}));
  EXPECT_EQ((*r.fragments)[0].style.bg, (app::StyleColor{app::StyleColor::Kind::Rgb, 0, 0x00FF99}));
  EXPECT_EQ((*r.fragments)[1].style.fg.kind, app::StyleColor::Kind::Unset);
}

TEST(ToolbarMarkup, OneBadPieceFailsItAll) {
  // The numeric references cover control characters, a surrogate (D800) and the first value past
  // Unicode's last code point, 10FFFF. "\xc3" is a two-byte character cut short.
  for (const char* bad : {
           "A&B", "A<B", "1 < 2", "&", "<", "&unknown;", "&#;", "&#x;", "&#0;", "&#1;", "&#xD800;", "&#x110000;",
           "&lt", "<aaa>open", "</aaa>", "<aaa></bbb>", "<aaa bg='#00FF99'>x</aaa></aaa>", "<aaa bg=#00FF99>x</aaa>",
           "<aaa bg='#00FF99>x</aaa>", "<aaa bg='dark'>x</aaa>", "<aaa bg='a<b'>x</aaa>", "<aaa bg='x' bg='y'>x</aaa>",
           "<aaa bg='#000'fg='#fff'>x</aaa>", "<1a>x</1a>", "<!-- note -->", "esc \x1b[2J", "bell \x07", "\xff\xfe",
           "\xc3", "<aaa bg>x</aaa>",
       }) {
    auto r = app::parseToolbarMarkup(bad);
    EXPECT_FALSE(r.fragments) << bad;
    EXPECT_NE(r.error.find("toolbar markup"), std::string::npos) << bad;
  }
}

// A row fills one column less than the width: at 8, "abcde" gets two spaces and "xyz" four, seven
// columns each.
TEST(ToolbarMarkup, DrawsStyledRowsCutAndFilledToTheWidth) {
  // Row 1: base style, a background element, base again; row 2 alone.
  auto rows = app::drawToolbar("ab<aaa bg='#00FF99'>cd</aaa>e\nxyz", "fg:#002B36 bg:#839496", 8);
  const std::string base = "\x1b[0;38;2;0;43;54;48;2;131;148;150m";
  // The element sets only a background, so the base foreground 0;43;54 is repeated after the
  // reset.
  const std::string green = "\x1b[0;38;2;0;43;54;48;2;0;255;153m";
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], base + "ab" + green + "cd" + base + "e  \x1b[0m");
  EXPECT_EQ(rows[1], base + "xyz    \x1b[0m");
  // Cut by drawn characters: entities and multi-byte characters count once.
  rows = app::drawToolbar("&lt;\xc2\xb1&amp;123456789", "", 6);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "\x1b[0m<\xc2\xb1&12\x1b[0m");
  // The terminal's default colours and a named ansi colour.
  rows = app::drawToolbar("<aaa bg='ansibrightblue'>u</aaa>", "fg:default bg:default", 3);
  EXPECT_EQ(rows[0], "\x1b[0;39;49m\x1b[0;39;104mu\x1b[0;39;49m \x1b[0m");
}

TEST(ToolbarMarkup, TextThatDoesNotReadIsDrawnPlainWithoutControls) {
  auto rows = app::drawToolbar("a<b \x1b[2Jc", "", 20);
  ASSERT_EQ(rows.size(), 1u);
  // Only the escape byte is dropped; "[2J" stays as ordinary text. These 8 characters and 11
  // spaces make 19, one less than the width.
  EXPECT_EQ(rows[0], "\x1b[0ma<b [2Jc" + std::string(11, ' ') + "\x1b[0m");
  // A style text that does not read draws in the terminal's colours.
  EXPECT_EQ(app::drawToolbar("x", "fg:dark", 3)[0], "\x1b[0mx \x1b[0m");
}

}  // namespace
