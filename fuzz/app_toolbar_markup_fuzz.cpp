// Toolbar markup never crashes its reader or its drawing: what reads comes
// back the same after escaping its text (control characters as "?"), and a drawing holds no control
// character but the colour escapes it makes, each row within its width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/quotes/quote_rows.h"
#include "app/terminal/toolbar_markup.h"

namespace {

void checkRow(const std::string& row, size_t room) {
  size_t drawn = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(row[i]);
    if (c == 0x1b) {
      if (i + 1 >= row.size() || row[i + 1] != '[') std::abort();
      size_t j = i + 2;
      while (j < row.size() && ((row[j] >= '0' && row[j] <= '9') || row[j] == ';')) ++j;
      if (j >= row.size() || row[j] != 'm') std::abort();
      i = j;
      continue;
    }
    if (c < 0x20 || c == 0x7f) std::abort();
    if ((c & 0xC0) != 0x80) ++drawn;
  }
  if (drawn > room) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = app::parseToolbarMarkup(text);
  if (read.fragments) {
    std::string plain, again;
    for (const auto& f : *read.fragments) plain += f.text;
    auto escaped = app::parseToolbarMarkup(app::markupEscape(plain));
    if (!escaped.fragments) std::abort();
    for (const auto& f : *escaped.fragments) again += f.text;
    // Escaping shows each control character (line breaks too) as one "?".
    for (auto& ch : plain)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    if (again != plain) std::abort();
  }
  for (size_t width : {1u, 7u, 80u}) {
    for (const auto& row : app::drawToolbar(text, "fg:#002B36 bg:#839496", width)) checkRow(row, width > 1 ? width - 1 : 1);
  }
  return 0;
}
