// The instrument database: market rules and instrument records learnt from
// the broker once and kept in memory and on disk, and the rounding of prices
// to the tick an instrument's market rule allows on an exchange.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "app/contracts/contracts_broker.h"
#include "tws/contract.h"
#include "velk/decimal.h"
#include "velk/dualcache.h"
#include "velk/loop.h"
#include "velk/numeric.h"
#include "velk/value.h"

namespace app {

class ContractQualifier;
class IInstrumentDatabase;

// The cache directory prefix in the data directory: $KORVANE_DATA_DIR/cache-.
// velk::KeyError naming the variable when it is not set.
std::string dataCachePrefix();

// One market rule: price bands by low edge, each with its increment.
struct MarketRuleId {
  int ruleId = 0;
  std::vector<double> minTick;           // low edges, ascending
  std::vector<velk::Decimal> increment;  // normalised, one per band
  int decimals = 0;                      // may be negative (an increment of 10 gives -1)

  // The increment of the band holding |size|: a price on a low edge belongs
  // to the band below it; at or below the first edge the last band applies.
  velk::Decimal incrementForSize(const velk::DecimalArg& size) const;
  velk::Decimal incrementForSizeWithMagnifier(const velk::DecimalArg& size, int priceMagnifier) const;
  static int decimalsForIncrement(const velk::Decimal& increment);
  velk::Decimal round(const velk::DecimalArg& price, velk::ROUND direction = velk::ROUND::NEAR,
                      int priceMagnifier = 1) const;

  // Decimal places of a list of increments: the largest negated exponent.
  static int decimalsOf(const std::vector<velk::Decimal>& increments);

  velk::Value toValue() const;
  static MarketRuleId fromValue(const velk::Value& v);  // velk::ValueError on a foreign shape
};

// Market rules by rule id, fetched from the broker at most once per id.
class MarketRuleIdCache : public velk::DualCache {
 public:
  explicit MarketRuleIdCache(std::string cacheName = "market-rule-id-cache", std::string cachePrefix = "");
  // Releases the fetches still waiting on a key; they find the cache gone.
  ~MarketRuleIdCache() override;
  // Nothing when the cache is destroyed while the request is under way.
  // The broker is asked in `lane` (an order's prices: the orders lane).
  velk::Awaitable<std::optional<MarketRuleId>> fetch(ContractsBroker& broker, int ruleId,
                                                     tws::Lane lane = tws::Lane::Requests);

  velk::Liveness liveness;
};

// What the broker's contract details say about one instrument (every strike
// and expiry of an option class shares one record).
struct IInstrument {
  std::string secType;
  std::string tradingClass;
  std::set<std::string> orderTypes;
  velk::Decimal minTick;
  double minSize = 0;
  double sizeIncrement = 0;
  double suggestedSizeIncrement = 0;
  int priceMagnifier = 1;
  std::map<std::string, MarketRuleId> exchanges;
  std::map<std::string, int> decimalmemo;

  // velk::KeyError naming the exchange when the record does not list it.
  velk::Decimal round(const std::string& exchange, const velk::DecimalArg& price,
                      velk::ROUND direction = velk::ROUND::NEAR) const;
  int decimals(const std::string& exchange);

  // Nothing when the details cannot be had or a market rule is empty, and
  // when `db` is destroyed while the broker is asked.
  static velk::Awaitable<std::optional<IInstrument>> create(IInstrumentDatabase& db, tws::Contract contract,
                                                            tws::Lane lane = tws::Lane::Requests);
  // The exchange map of a details record; nothing when a rule is empty.
  static velk::Awaitable<std::optional<std::map<std::string, MarketRuleId>>> buildExchangeToTickMapping(
      IInstrumentDatabase& db, tws::ContractDetails details, tws::Lane lane = tws::Lane::Requests);

  velk::Value toValue() const;
  static IInstrument fromValue(const velk::Value& v);
};

// (secType, first non-empty of tradingClass, symbol, localSymbol, else conId).
velk::Value instrumentKey(const tws::Contract& contract);

// Instrument records by instrument key; a bag never has one.
class IInstrumentCache : public velk::DualCache {
 public:
  explicit IInstrumentCache(std::string cacheName = "iinstrument-cache", std::string cachePrefix = "");
  // Releases the fetches still waiting on a key; they find the cache gone.
  ~IInstrumentCache() override;
  std::optional<IInstrument> lookup(const tws::Contract& contract);
  IInstrument* lookupRef(const tws::Contract& contract);  // the memory record, for its decimals memo
  // Nothing when the cache or `db` is destroyed while the fetch is under way.
  // The broker's lookups wait in `lane`.
  velk::Awaitable<std::optional<IInstrument>> fetch(IInstrumentDatabase& db, tws::Contract contract,
                                                    tws::Lane lane = tws::Lane::Requests);

  velk::Liveness liveness;

 private:
  // Decoded records (with their decimals memo) by key, mirroring memory.
  std::unordered_map<velk::Value, IInstrument, velk::ValueHash> live_;
  IInstrument* remember(const velk::Value& key, IInstrument rec);
};

// The single interface for price compliance of instruments.
class IInstrumentDatabase {
 public:
  // `contracts` gives the broker client, the contract cache and qualify.
  explicit IInstrumentDatabase(ContractQualifier& contracts);

  ContractQualifier& state;
  ContractsBroker& ib;
  MarketRuleIdCache ridCache;
  IInstrumentCache iiCache;

  // A price on the instrument's grid. Rounding serves an order's price: a
  // record not held yet is looked up in the orders lane.
  velk::Awaitable<std::optional<velk::Decimal>> round(tws::Contract contract, velk::DecimalArg price,
                                                      velk::ROUND direction = velk::ROUND::NEAR);
  std::optional<double> roundOrNothing(const tws::Contract& contract, const velk::DecimalArg& price);
  std::optional<int> decimals(const tws::Contract& contract);
  std::set<std::string> exchanges(const tws::Contract& contract);
  std::set<std::string> orderTypes(const tws::Contract& contract);
  int exchangesCount(const tws::Contract& contract);
  // Fetches, in the background and in `lane`, the records not held yet.
  void load(const std::vector<std::optional<tws::Contract>>& contracts, tws::Lane lane = tws::Lane::Requests);

  // The background fetches started here (which nobody awaits) stop at their
  // next step once the database is gone.
  velk::Liveness liveness;

 private:
  void fetchInBackground(const tws::Contract& contract, tws::Lane lane = tws::Lane::Requests);
};

// Tick compliance of order prices, over the database's round.
velk::Awaitable<std::optional<velk::Decimal>> comply(IInstrumentDatabase& idb, tws::Contract contract,
                                                     velk::DecimalArg price, velk::ROUND direction);
velk::Awaitable<std::optional<velk::Decimal>> complyNear(IInstrumentDatabase& idb, tws::Contract contract,
                                                         velk::DecimalArg price);
velk::Awaitable<std::optional<velk::Decimal>> complyUp(IInstrumentDatabase& idb, tws::Contract contract,
                                                       velk::DecimalArg price);
velk::Awaitable<std::optional<velk::Decimal>> complyDown(IInstrumentDatabase& idb, tws::Contract contract,
                                                         velk::DecimalArg price);
// The smallest valid price above zero on the contract's exchange.
velk::Awaitable<std::optional<velk::Decimal>> tickIncrement(IInstrumentDatabase& idb, tws::Contract contract);
// Display places: 2 when unknown or 1.
int complyDecimals(IInstrumentDatabase& idb, const tws::Contract& contract);

}  // namespace app
