// Spread (combination) contracts from parsed symbol requests: legs qualified
// in one call, listed option-first, the guarantee rule, and the leg order an
// order's side needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "orvalis/buylang.h"
#include "tws/contract.h"
#include "tws/objects.h"
#include "velk/loop.h"

namespace app {

// Sort key of a leg: options (OPT, FOP) get their negated contract id, every
// other type its contract id, so an ascending sort lists options first.
int64_t optionScoreFirst(int conId, const std::string& secType);

// The qualified single contract or the combination; nothing when a symbol
// does not resolve or the request holds no order.
// The broker lookups wait in `lane` (an order path's first).
velk::Awaitable<std::optional<tws::Contract>> contractForOrderRequest(ContractQualifier& q, orvalis::OrderRequest oreq,
                                                                      tws::Lane lane = tws::Lane::Requests);

// The combination with option-first legs (a one-leg request gives the leg as
// qualification returned it); nothing when a leg does not resolve. The legs
// are looked up together in `lane`.
velk::Awaitable<std::optional<tws::Contract>> bagForSpread(ContractQualifier& q, orvalis::OrderRequest oreq,
                                                           tws::Lane lane = tws::Lane::Requests);

// True unless the legs mix types other than stock with options.
velk::Awaitable<bool> isGuaranteedSpread(ContractQualifier& q, tws::Contract bag,
                                         tws::Lane lane = tws::Lane::Requests);

// A combination's copy with legs ordered for the order's action (BUY: options
// first, SELL: options last); any other contract unchanged.
velk::Awaitable<tws::Contract> contractForOrderSide(ContractQualifier& q, tws::Order order, tws::Contract contract);

// The legs sorted stably by optionsFirstMultiplier x optionScoreFirst.
velk::Awaitable<std::vector<tws::ComboLeg>> sortLegsDirection(ContractQualifier& q, std::vector<tws::ComboLeg> legs,
                                                              int optionsFirstMultiplier = 1);

}  // namespace app
