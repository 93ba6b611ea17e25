// Option chains: the expiration dates of an instrument's options with the
// strikes of each, from the options-data service for stocks when it is
// configured, else from the broker's contract details one date at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/contracts/contracts_broker.h"
#include "app/services/tradier.h"
#include "tws/contract.h"
#include "velk/loop.h"

namespace app {

// Expiration date -> strikes, in the order the dates were first met.
using StrikeChain = std::vector<std::pair<std::string, std::vector<double>>>;

// The options-data source: every expiration of a symbol with its strikes.
using ExpirationSource = std::function<velk::Awaitable<std::optional<ExpirationChain>>(std::string symbol)>;
ExpirationSource tradierExpirations();

// `contract` is the request template: on the broker path its expiry field is
// set to each requested date in turn (it holds the last one afterwards).
// The broker path needs dates (YYYYMMDD or YYYYMM); velk::AssertionError
// without them, before any request.
velk::Awaitable<StrikeChain> fetchContractExpirations(ContractsBroker& ib, tws::Contract& contract,
                                                      std::optional<std::vector<std::string>> fetchDates = std::nullopt,
                                                      ExpirationSource source = tradierExpirations());

}  // namespace app
