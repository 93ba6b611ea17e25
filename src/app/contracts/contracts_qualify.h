// Contract qualification through the persistent contract cache
// "cache-contracts" and the broker, and the cached contracts' stored form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contracts/contracts_broker.h"
#include "app/contracts/helpers.h"
#include "tws/contract.h"
#include "velk/diskcache.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace app {

// A contract's stored form and back; the restore raises velk::ValueError for
// a stored kind this program does not know.
velk::Value contractToValue(const tws::Contract& c);
tws::Contract contractFromValue(const velk::Value& v);

// Opens $KORVANE_DATA_DIR/cache-contracts.
std::unique_ptr<velk::DiskCache> openContractCache();

// The cache key of a request without contract id: its descriptor, exchange
// and currency (the same symbol on another exchange or currency is another
// instrument).
std::string requestKey(const tws::Contract& request);

// Seconds a qualified contract stays cached: 5 days for a future, else 90.
double contractExpirySeconds(const tws::Contract& c);

// The contract cache with its only writer, qualify; as a LegCache it names
// the legs of spreads.
class ContractQualifier : public LegCache {
 public:
  ContractQualifier(velk::DiskCache& cache, ContractsBroker& broker) : conIdCache(cache), ib(broker) {}

  velk::DiskCache& conIdCache;
  ContractsBroker& ib;
  static constexpr std::size_t CHUNK = 50;

  // The cached contract under its contract id, or nothing (missing, expired
  // or no longer restorable); never waits.
  std::optional<tws::Contract> get(int conId) const override;
  bool empty() const override { return conIdCache.empty(); }

  // One result per request, in order: the cached contract, the broker's
  // accepted answer, or the request itself when neither resolved it (no conId).
  // The broker lookups wait in `lane` (an order path's first, a bulk
  // command's last).
  velk::Awaitable<std::vector<tws::Contract>> qualify(std::vector<tws::Contract> contracts, bool overwrite = false,
                                                      tws::Lane lane = tws::Lane::Requests);

  // True when `candidate` must not answer `request`; logs why.
  static bool cachedContractCorrupt(const tws::Contract* candidate, const tws::Contract& request);
  // The extra checks of a cache hit: exchange, currency and multiplier where
  // the request gives them.
  static bool cachedContractMismatch(const tws::Contract& candidate, const tws::Contract& request);

 private:
  std::optional<tws::Contract> lookup(const tws::Contract& request, const std::string& key);
  void store(const std::string& key, const tws::Contract& answer);
};

}  // namespace app
