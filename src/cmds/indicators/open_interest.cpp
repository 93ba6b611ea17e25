#include "cmds/indicators/open_interest.h"

#include <algorithm>

namespace cmds {

OpenInterestBook splitOpenInterest(const app::OpenInterest& oi) {
  OpenInterestBook book;
  for (const auto& [key, n] : oi) {
    if (key.second == "call") {
      book.calls[key.first] += n;
      book.callOI += n;
    } else {
      book.puts[key.first] += n;
      book.putOI += n;
    }
  }
  for (const auto& [k, n] : book.calls) book.strikes.push_back(k);
  for (const auto& [k, n] : book.puts) book.strikes.push_back(k);
  std::sort(book.strikes.begin(), book.strikes.end());
  book.strikes.erase(std::unique(book.strikes.begin(), book.strikes.end()), book.strikes.end());
  return book;
}

}  // namespace cmds
