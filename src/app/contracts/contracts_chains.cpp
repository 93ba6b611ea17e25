#include "app/contracts/contracts_chains.h"

#include <algorithm>
#include <cstdlib>

#include "velk/dispatch.h"
#include "velk/log.h"

namespace app {

namespace {

bool tradierConfigured() {
  const char* key = std::getenv("TRADIER_KEY");
  return key && *key;
}

std::string datesText(const std::vector<std::string>& dates) {
  std::string out = "[";
  for (std::size_t i = 0; i < dates.size(); ++i) out += (i ? ", " : "") + tws::pyRepr(dates[i]);
  return out + "]";
}

std::vector<double>& listFor(StrikeChain& chain, const std::string& date) {
  for (auto& [d, strikes] : chain)
    if (d == date) return strikes;
  chain.emplace_back(date, std::vector<double>{});
  return chain.back().second;
}

void logRequested(const tws::Contract& c, const std::vector<std::string>& dates) {
  velk::log::info("[{}] Requested dates: {}", c.repr(), datesText(dates));
}

void logPopulating(const tws::Contract& c) {
  velk::log::info("[{}{}] Populating strikes...", c.localSymbol, c.lastTradeDateOrContractMonth);
}

// Adds one answer's strikes and refreshes every date's distinct sorted list.
void collect(std::vector<tws::ContractDetails> details, StrikeChain& strikes, StrikeChain& allStrikes) {
  std::stable_sort(details.begin(), details.end(), [](const auto& a, const auto& b) {
    const std::string& da = a.contract ? a.contract->lastTradeDateOrContractMonth : std::string();
    const std::string& db = b.contract ? b.contract->lastTradeDateOrContractMonth : std::string();
    return da < db;
  });
  for (const auto& d : details) {
    if (!d.contract) throw velk::AssertionError("contract details without a contract");
    // An answer with no expiration is no option (an index answers its own
    // details for the index template): no entry of the chain.
    if (d.contract->lastTradeDateOrContractMonth.empty()) continue;
    listFor(strikes, d.contract->lastTradeDateOrContractMonth).push_back(d.contract->strike);
  }
  for (const auto& [date, list] : strikes) {
    std::vector<double> distinct = list;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    listFor(allStrikes, date) = std::move(distinct);
  }
}

}  // namespace

ExpirationSource tradierExpirations() {
  return [](std::string symbol) { return getExpirationsFromTradier(std::move(symbol)); };
}

velk::Awaitable<StrikeChain> fetchContractExpirations(ContractsBroker& ib, tws::Contract& contract,
                                                      std::optional<std::vector<std::string>> fetchDates,
                                                      ExpirationSource source) {
  if (tradierConfigured() && contract.kind == tws::ContractKind::Stock) {
    auto found = co_await source(contract.symbol);
    if (found && !found->empty()) co_return std::move(*found);
  }

  StrikeChain strikes;
  StrikeChain allStrikes;
  if (!fetchDates || fetchDates->empty()) throw velk::AssertionError("option chain dates needed");
  std::vector<std::string> dates = *fetchDates;
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  logRequested(contract, dates);

  for (const auto& date : dates) {
    contract.lastTradeDateOrContractMonth = date;
    auto chainsExact = co_await velk::withTimeout(ib.reqContractDetailsAsync(contract, tws::Lane::Requests), 180.0);
    logPopulating(contract);
    collect(std::move(chainsExact), strikes, allStrikes);
  }
  co_return allStrikes;
}

}  // namespace app
