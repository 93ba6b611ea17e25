/*
 * Turns style text such as "bold bg:#333" into a TextStyle, and a TextStyle into the terminal
 * escape sequence that shows it. Words are read one by one as attributes, ignored words or
 * colours; colours are tried as hex, ANSI names and then named RGB colours. Attributes and colours
 * can each be unset, so one style can be merged over another without disturbing what it leaves
 * open. Bad colours are returned as an error text in the reading rather than thrown. Merging
 * belongs before sgrOf, whose output no longer tells unset from off.
 */
#include "app/terminal/text_style.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "velk/dispatch.h"

namespace app {
namespace {

// The ANSI names in colour-code order: codes 30..37 and 90..97.
constexpr std::array<std::string_view, 16> kAnsiNames = {
    "ansiblack",       "ansired",         "ansigreen",        "ansiyellow",       "ansiblue",
    "ansimagenta",     "ansicyan",        "ansigray",         "ansibrightblack",  "ansibrightred",
    "ansibrightgreen", "ansibrightyellow", "ansibrightblue",  "ansibrightmagenta", "ansibrightcyan",
    "ansiwhite"};

// Each alias maps straight to a name in kAnsiNames, and no target is itself an alias, which lets
// ansiColor resolve a word in one pass.
constexpr std::pair<std::string_view, std::string_view> kAnsiAliases[] = {
    {"ansidarkgray", "ansibrightblack"}, {"ansiteal", "ansicyan"},       {"ansiturquoise", "ansibrightcyan"},
    {"ansibrown", "ansiyellow"},         {"ansipurple", "ansimagenta"},  {"ansifuchsia", "ansibrightmagenta"},
    {"ansilightgray", "ansigray"},       {"ansidarkred", "ansired"},     {"ansidarkgreen", "ansigreen"},
    {"ansidarkblue", "ansiblue"}};

// rgb holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: coral, 0xff7f50, is 255,
// 127, 80.
struct Named {
  std::string_view name;  // lower case, sorted
  uint32_t rgb;
};
// namedColor searches this by halving, so a new entry must go in at its byte-order place; out of
// order, it or its neighbours could be missed.
constexpr Named kNamed[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
    {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
    {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1}, {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0}, {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff}, {"gold", 0xffd700},
    {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xadff2f},
    {"grey", 0x808080}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082}, {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5}, {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90}, {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa}, {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc}, {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1}, {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead}, {"navy", 0x000080}, {"oldlace", 0xfdf5e6}, {"olive", 0x808000},
    {"olivedrab", 0x6b8e23}, {"orange", 0xffa500}, {"orangered", 0xff4500}, {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee}, {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f}, {"pink", 0xffc0cb},
    {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399},
    {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57}, {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb}, {"slateblue", 0x6a5acd},
    {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa}, {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080}, {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee}, {"wheat", 0xf5deb3},
    {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32},
};

// Matches exactly, case included. The result is the index in kAnsiNames, which appendColor turns
// into a code, so the order of that table matters: "ansidarkgray" becomes "ansibrightblack", index
// 8.
std::optional<StyleColor> ansiColor(std::string_view word) {
  if (word == "ansidefault") return StyleColor{StyleColor::Kind::Default};
  for (const auto& [alias, name] : kAnsiAliases)
    if (word == alias) word = name;
  for (size_t i = 0; i < kAnsiNames.size(); ++i)
    if (word == kAnsiNames[i]) return StyleColor{StyleColor::Kind::Ansi, static_cast<int>(i)};
  return std::nullopt;
}

// Ignores case, unlike ansiColor: "Coral" is looked up as "coral".
std::optional<StyleColor> namedColor(std::string_view word) {
  std::string lower(word);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), lower,
                             [](const Named& n, const std::string& w) { return n.name < w; });
  if (it == std::end(kNamed) || it->name != lower) return std::nullopt;
  return StyleColor{StyleColor::Kind::Rgb, 0, it->rgb};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rrggbb" or "rgb" (each digit doubled); anything else, non-hex digits
// included, is no colour.
std::optional<uint32_t> hexColor(std::string_view digits) {
  if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
    // Doubles the digit of the short form: "f80" grows as 0xff, 0xff88, 0xff8800.
    if (digits.size() == 3) v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

std::string quoted(std::string_view word) {
  // Python's repr of a plain text: single quotes unless the text holds one.
  char q = word.find('\'') != std::string_view::npos && word.find('"') == std::string_view::npos ? '"' : '\'';
  std::string out(1, q);
  for (char c : word) {
    // Only the chosen quote and backslashes are escaped: it's comes out as "it's", while a text
    // holding both kinds is put in single quotes with its single quotes escaped.
    if (c == '\\' || c == q) out += '\\';
    out += c;
  }
  return out + q;
}

void setAttr(TextStyle& s, std::string_view word, bool& known) {
  struct Attr {
    std::string_view name;
    std::optional<bool> TextStyle::*field;
  };
  static constexpr Attr kAttrs[] = {{"bold", &TextStyle::bold},       {"italic", &TextStyle::italic},
                                    {"underline", &TextStyle::underline}, {"strike", &TextStyle::strike},
                                    {"blink", &TextStyle::blink},     {"reverse", &TextStyle::reverse},
                                    {"hidden", &TextStyle::hidden},   {"dim", &TextStyle::dim}};
  for (const auto& a : kAttrs) {
    if (word == a.name) {
      s.*a.field = true;
      known = true;
      return;
    }
    // The length test rules out longer words: "nobold" is 6 = 4 + 2. It stores false rather than
    // unset, so it can switch off a bold of the base style in mergeStyles.
    if (word.size() == a.name.size() + 2 && word.substr(0, 2) == "no" && word.substr(2) == a.name) {
      s.*a.field = false;
      known = true;
      return;
    }
  }
  known = false;
}

// Each piece starts with ';' because sgrOf has already written the leading 0. An unset colour adds
// nothing, whereas Default writes an explicit 39 or 49.
void appendColor(std::string& out, const StyleColor& c, bool background) {
  switch (c.kind) {
    case StyleColor::Kind::Unset:
      return;
    case StyleColor::Kind::Default:
      out += background ? ";49" : ";39";
      return;
    case StyleColor::Kind::Ansi: {
      // Indexes 0 to 7 map to 30 to 37 and 8 to 15 to 90 to 97; a background is 10 higher, so
      // index 9 gives 91 or 101.
      int base = c.ansi < 8 ? 30 + c.ansi : 90 + (c.ansi - 8);
      out += ';' + std::to_string(background ? base + 10 : base);
      return;
    }
    case StyleColor::Kind::Rgb:
      out += background ? ";48;2;" : ";38;2;";
      out += std::to_string((c.rgb >> 16) & 0xff) + ';' + std::to_string((c.rgb >> 8) & 0xff) + ';' +
             std::to_string(c.rgb & 0xff);
      return;
  }
}

}  // namespace

ColorReading parseStyleColor(std::string_view word) {
  // No name starts with "#": a hex colour is known at once (the common case
  // of the toolbar's elements).
  if (!word.empty() && word[0] == '#') {
    // Not an error yet when it fails: "#ansired" goes on to the lookup below that drops the '#'.
    if (auto v = hexColor(word.substr(1))) return {StyleColor{StyleColor::Kind::Rgb, 0, *v}, {}};
  }
  if (auto c = ansiColor(word)) return {c, {}};
  if (auto c = namedColor(word)) return {c, {}};
  if (!word.empty() && word[0] == '#') {
    std::string_view rest = word.substr(1);
    if (auto c = ansiColor(rest)) return {c, {}};
    if (auto v = hexColor(rest)) return {StyleColor{StyleColor::Kind::Rgb, 0, *v}, {}};
  } else if (word.empty() || word == "default") {
    // Reached by a bare "bg:" or "fg:" too, since parseStyleText passes on the empty rest; the
    // result is the terminal's default colour, not unset.
    return {StyleColor{StyleColor::Kind::Default}, {}};
  }
  return {std::nullopt, "Wrong color format " + quoted(velk::echoedWord(word))};
}

// Later words win over earlier ones for the same field: "bold nobold" ends as false. The first
// unreadable colour ends the reading with no style, discarding what was set before it.
StyleReading parseStyleText(std::string_view text) {
  TextStyle s;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !blank(text[j])) ++j;
    if (j == i) break;
    std::string_view word = text.substr(i, j - i);
    i = j;
    bool known = false;
    setAttr(s, word, known);
    if (known) continue;
    // These words are accepted but change nothing; falling through, they would be rejected as
    // colours.
    if (word == "noinherit" || word == "roman" || word == "sans" || word == "mono") continue;
    if (word.substr(0, 7) == "border:") continue;
    if (word.size() >= 2 && word.front() == '[' && word.back() == ']') continue;
    bool background = word.substr(0, 3) == "bg:";
    // "bg:#333" leaves "#333" for the background; "fg:#333" and a plain "#333" both set the
    // foreground.
    std::string_view colour = background || word.substr(0, 3) == "fg:" ? word.substr(3) : word;
    auto c = parseStyleColor(colour);
    if (!c.color) return {std::nullopt, c.error};
    (background ? s.bg : s.fg) = *c.color;
  }
  return {s, {}};
}

// Takes from over just what it sets. Default counts as set and replaces a base colour, and false
// counts as set too: bold in base with nobold in over gives false, while an unset bold keeps the
// base's.
TextStyle mergeStyles(const TextStyle& base, const TextStyle& over) {
  TextStyle out = base;
  if (over.fg.kind != StyleColor::Kind::Unset) out.fg = over.fg;
  if (over.bg.kind != StyleColor::Kind::Unset) out.bg = over.bg;
  // The list holds pointers to members; an attribute added to TextStyle needs an entry here, in
  // kAttrs and in sgrOf.
  for (auto field : {&TextStyle::bold, &TextStyle::italic, &TextStyle::underline, &TextStyle::strike,
                     &TextStyle::blink, &TextStyle::reverse, &TextStyle::hidden, &TextStyle::dim})
    if (over.*field) out.*field = over.*field;
  return out;
}

// Starts with 0, which resets everything, so the result does not depend on the style active before
// it. Bold with ansired gives ESC[0;1;31m and an empty style gives ESC[0m.
std::string sgrOf(const TextStyle& s) {
  std::string out = "\x1b[0";
  if (s.bold.value_or(false)) out += ";1";
  if (s.dim.value_or(false)) out += ";2";
  if (s.italic.value_or(false)) out += ";3";
  if (s.underline.value_or(false)) out += ";4";
  if (s.blink.value_or(false)) out += ";5";
  if (s.reverse.value_or(false)) out += ";7";
  if (s.hidden.value_or(false)) out += ";8";
  if (s.strike.value_or(false)) out += ";9";
  appendColor(out, s.fg, false);
  appendColor(out, s.bg, true);
  return out + 'm';
}

}  // namespace app
