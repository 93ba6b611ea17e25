// Open interest of one expiration split by side, with the strikes either side
// lists: what the exposure and max-pain commands walk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/tradier.h"
#include "velk/loop.h"

namespace cmds {

struct OpenInterestBook {
  // (strike, contracts), ascending strike, each strike once.
  std::vector<std::pair<double, int64_t>> calls, puts;
  int64_t callOI = 0;
  int64_t putOI = 0;
  std::vector<double> strikes;  // ascending, each once
};

// An open interest of more rows than this is worked on a worker: over a long
// chain the book and its sums would hold the loop.
inline constexpr size_t kWorkerStrikes = 4096;

// Rows whose side is "call" count as calls, every other row as puts.
OpenInterestBook splitOpenInterest(const app::OpenInterest& oi);

// The open interest of one expiration ("YYYY-MM-DD") from the options-data
// service, or why there is none to use: "Could not fetch OI data for SYM
// DATE from Tradier", with the service's refusal after a colon when it
// refused (its status said). Transport failures and undecodable answers
// are raised.
struct FetchedOpenInterest {
  std::shared_ptr<const app::OpenInterest> oi;
  std::optional<std::string> refused;
};
velk::Awaitable<FetchedOpenInterest> fetchOpenInterest(std::string symbol, std::string serviceDate);

}  // namespace cmds
