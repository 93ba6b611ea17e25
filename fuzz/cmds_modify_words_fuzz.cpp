// The modify command's word reader takes any words: it either refuses one
// with a ValueError or reads finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmds/orders/modify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Words split on blanks, as the dispatcher hands them over.
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  try {
    auto w = cmds::parseModifyWords(words);
    if (!std::isfinite(w.price) || !std::isfinite(w.stop) || !std::isfinite(w.quantity)) std::abort();
    if (words.empty() && w.order_id != 0) std::abort();
  } catch (const velk::ValueError&) {
  }
  return 0;
}
