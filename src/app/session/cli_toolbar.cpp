// The status toolbar under the session's prompts: its style.
#include <stdexcept>
#include <string>
#include <utility>

#include "app/session/cli.h"
#include "app/terminal/text_style.h"
#include "velk/log.h"

namespace app {

namespace {

// Named toolbar colour schemes.
const std::pair<const char*, const char*> kToolbarSchemes[] = {
    {"default", "fg:default bg:default"},
    {"solar1", "fg:#002B36 bg:#839496"},
};

}  // namespace

void DEREVerizadUvo::updateToolbarStyle(const velk::Value& val) {
  if (val.kind() != velk::Value::Kind::Text)
    throw velk::ValueTypeError("TypeError", std::string("toolbar style must be text, not ") + val.typeName());
  std::string style = val.asText();
  bool scheme = false;
  for (const auto& [name, text] : kToolbarSchemes) {
    if (style == name) {
      velk::log::info("Setting toolbar style ({}): {}", name, text);
      style = text;
      scheme = true;
      break;
    }
  }
  if (!scheme) velk::log::info("Setting toolbar style: {}", style);
  auto read = parseStyleText(style);
  if (!read.style) throw std::invalid_argument(read.error);
  toolbarStyle = {{"bottom-toolbar", style}};
}

}  // namespace app
