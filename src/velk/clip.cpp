#include "velk/clip.h"

namespace velk {

size_t clipPoint(std::string_view text, size_t most) {
  if (text.size() <= most) return text.size();
  size_t at = most;
  // Step back over continuation bytes to the start of the character at the cut.
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string clipped(std::string_view text, size_t most) {
  if (text.size() <= most) return std::string(text);
  const size_t at = clipPoint(text, most);
  return std::string(text.substr(0, at)) + "... (" + std::to_string(text.size() - at) + " more bytes)";
}

}  // namespace velk
