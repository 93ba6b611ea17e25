// Read-only lookups that join typed symbols, the numbered quote rows and the
// account's positions: row references, positions by wildcard, quantities,
// average costs, multipliers and contract names.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "app/quotes/iticker.h"
#include "tws/contract.h"
#include "tws/ib.h"
#include "tws/objects.h"
#include "velk/value.h"

namespace app {

// The status toolbar's quote rows, in the order it numbers them.
using QuoteRows = std::vector<std::pair<std::string, std::shared_ptr<ITicker>>>;
// (symbol text, contract), or (nothing, nothing) when no row is named.
using QuoteRef = std::pair<std::optional<std::string>, std::optional<tws::Contract>>;

// The row `text` names in a list of `size` rows: a decimal whole number,
// blanks around it and one sign allowed; a negative one counts from the end.
std::optional<std::size_t> rowIndex(std::string_view text, std::size_t size);

// ":N" -> the row's symbol (local symbol, else symbol, without blanks) and
// contract. velk::AssertionError for a row whose quote has no contract.
QuoteRef quoteResolve(std::string_view lookup, const QuoteRows& rows);

// Shell-style wildcards over the whole name, letter case significant
// (velk::globMatch).
bool wildcardMatch(std::string_view pattern, std::string_view name);

// (contract, quantity, market price) of each portfolio item whose local
// symbol (without blanks) matches `sym` (without "/"); the quantity is the
// position, capped at |qty| with the position's sign.
std::vector<std::tuple<tws::Contract, double, double>> contractsForPosition(
    const std::vector<tws::PortfolioItem>& portfolio, std::string_view sym, std::optional<double> qty = std::nullopt);

// The account's live positions by contract id (an empty map when none).
const std::map<int, tws::Position>& positionsDB(const tws::IB& ib, const std::string& accountId);

double quantityForContract(const std::map<int, tws::Position>& positions, const tws::Contract& contract);
// The summed average cost of a combination's legs (or of the contract); 0
// when any of them is not held.
double averagePriceForContract(const std::map<int, tws::Position>& positions, const tws::Contract& contract);

// The contract multiplier (a combination's first leg's, from the contract
// cache): an int Value when integral, else a float; an empty text gives 1.
// velk::KeyError for a combination whose leg is unknown, velk::ValueError for
// a text that is no number.
velk::Value multiplier(const ContractQualifier& contracts, const tws::Contract& contract);

std::string nameForContract(const ContractQualifier& contracts, const tws::Contract& contract);

}  // namespace app
