// Open interest of one expiration split by side, with the strikes either side
// lists: what the exposure and max-pain commands walk.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "app/services/tradier.h"

namespace cmds {

struct OpenInterestBook {
  // (strike, contracts), ascending strike, each strike once.
  std::vector<std::pair<double, int64_t>> calls, puts;
  int64_t callOI = 0;
  int64_t putOI = 0;
  std::vector<double> strikes;  // ascending, each once
};

// Rows whose side is "call" count as calls, every other row as puts.
OpenInterestBook splitOpenInterest(const app::OpenInterest& oi);

}  // namespace cmds
