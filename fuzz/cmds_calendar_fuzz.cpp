// The calendar's readers take any text. The input's lines are the command's
// four words: the word reader must end with a known shape, every date it
// accepts must read back to the same zero-padded text, and the UTC time
// conversion never fails (it answers the text itself when it cannot read it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/utilities/calendar.h"

namespace {

void checkDate(std::string_view text) {
  const auto err = cmds::calendar::validateDate(text);
  const auto normal = cmds::calendar::normalDate(text);
  if (err.has_value() == normal.has_value()) std::abort();
  if (normal) {
    if (normal->size() != 10 || cmds::calendar::validateDate(*normal)) std::abort();
    if (cmds::calendar::normalDate(*normal) != normal) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  size_t b = 0;
  for (size_t i = 0; i <= text.size() && words.size() < 4; ++i) {
    if (i == text.size() || text[i] == '\n') {
      words.emplace_back(text.substr(b, i - b));
      b = i + 1;
    }
  }
  words.resize(4);
  for (const auto& w : words) checkDate(w);

  cmds::calendar::Words typed{words[0], words[1], words[2], words[3], std::nullopt};
  const cmds::calendar::Words w = cmds::calendar::readWords(typed);
  if (w.mode.empty()) std::abort();
  if (w.impact && !(*w.impact == "high" || *w.impact == "medium" || *w.impact == "low")) std::abort();
  const auto r = cmds::calendar::parseDates(w.from, w.to, "2026-12-19", "2026-12-26");
  if (r.error) {
    if (!r.from.empty() || !r.to.empty()) std::abort();
  } else if (cmds::calendar::validateDate(r.from) || cmds::calendar::validateDate(r.to)) {
    std::abort();
  }

  const std::string local = cmds::calendar::convertUtcToLocal(text);
  if (local.empty() && !text.empty()) std::abort();
  return 0;
}
