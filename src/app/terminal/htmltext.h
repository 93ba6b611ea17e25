// Plain log text from the broker's HTML message fragments.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Drops markup, decodes character references, and turns every run of white
// space that begins with a line feed into one line feed. Malformed markup is
// tolerated; nothing is trimmed.
std::string readableHTML(std::string_view html);

}  // namespace app
