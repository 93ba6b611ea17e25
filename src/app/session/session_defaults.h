// The quotes a client starts with when it has no saved snapshot.
#pragma once

#include <string>
#include <vector>

#include "tws/contract.h"

namespace app {

// "QQQ", "SPY", "AAPL" on SMART in USD, then the start-up futures (CME: ES,
// RTY, MNQ, GBP; CBOT: YM) at the next roll month, then the indexes.
std::vector<tws::Contract> startupContracts();

}  // namespace app
