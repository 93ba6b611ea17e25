// The toolbar's markup: text with elements whose `fg` and `bg` attributes
// colour their content ("<aaa bg='#00FF99'> 0.12%</aaa>") and the XML
// entities. A strict reader (a stray "<" or "&", an unclosed element, a
// control character or a colour it does not know fails it all) and its
// drawing in ANSI colours.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/text_style.h"

namespace app {

// A run of text and the style its elements give it.
struct StyledText {
  TextStyle style;
  std::string text;
};

struct MarkupReading {
  std::optional<std::vector<StyledText>> fragments;
  std::string error;  // with the byte offset where reading stopped
};
MarkupReading parseToolbarMarkup(std::string_view markup);

// The rows of the toolbar as the terminal draws them: in `style` (a style
// text; one that does not read draws in the terminal's colours), each row
// cut to `width` - 1 drawn characters so none wraps, filled with blanks to
// that width, and reset at its end. Markup that does not read is drawn as
// its plain text, control characters dropped.
std::vector<std::string> drawToolbar(std::string_view markup, std::string_view style, size_t width);

}  // namespace app
