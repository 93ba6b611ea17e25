/*
 * Rounds prices to the tick grid that an exchange accepts for a contract, and caches the broker
 * data this takes: price rules by rule id, and instrument records by security type and class. A
 * request to round goes to the instrument cache, which tries memory, then disk, then the broker;
 * building a new record fetches its price rules through the rule cache in the same way. The
 * coroutines can wait for the broker, while the plain methods answer at once from memory, and some
 * start a background fetch on a miss. A database or cache may be destroyed while a coroutine is
 * suspended, so a liveness token is taken before the first wait and tested before the object is
 * touched again.
 */
#include "app/contracts/instrumentdb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "app/contracts/contracts_qualify.h"
#include "app/contracts/reference_store.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/datadir.h"

namespace app {

using velk::Decimal;
using velk::DecimalArg;
using velk::ROUND;
using velk::Value;

namespace {

// Empty pieces are kept, because exchanges and price rules are later paired by position: "a,,b"
// gives three pieces, and an empty text gives one empty piece, not an empty list.
std::vector<std::string> splitAll(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  while (true) {
    auto at = text.find(sep, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

int parseRuleId(const std::string& part) {
  std::size_t used = 0;
  int id = 0;
  try {
    id = std::stoi(part, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole piece must be a number: "26x" stops after 2 of its 3 characters and is refused, as
  // are an empty piece and a value too large for int, which both arrive here with used at 0.
  if (used == 0 || used != part.size())
    throw velk::ValueError("invalid literal for int() with base 10: " + tws::pyRepr(part));
  return id;
}

std::string incrementsText(const std::vector<tws::PriceIncrement>& incs) {
  std::string out = "[";
  for (std::size_t i = 0; i < incs.size(); ++i) {
    if (i) out += ", ";
    out += "PriceIncrement(lowEdge=" + velk::floatRepr(incs[i].lowEdge) +
           ", increment=" + velk::floatRepr(incs[i].increment) + ")";
  }
  return out + "]";
}

// The reference points into the map, so it is good only while the map lives. A missing name is an
// error, not a default, so a stored record is either read in full or refused.
const Value& field(const velk::Map& m, const char* name) {
  const Value* v = m.findText(name);
  if (!v) throw velk::ValueError(std::string("stored record lacks ") + name);
  return *v;
}

// Wakes every fetch waiting on a key of a cache that is going away; each one
// finds its liveness token expired and ends without touching the cache.
void releaseWaiters(velk::DualCache& cache) {
  for (auto& [key, event] : cache.events) event->set();
}

}  // namespace

// Both cache constructors fall back to this when they are given no prefix, so building one that
// way fails with KeyError if the data directory is not set. A directory "/data" gives
// "/data/cache-".
std::string dataCachePrefix() {
  const std::optional<std::string> dir = velk::dataDirEnv();
  if (!dir) throw velk::KeyError("'KORVANE_DATA_DIR'");
  std::string prefix = *dir;
  if (prefix.back() != '/') prefix += '/';
  return prefix + "cache-";
}

// ---- market rules ----------------------------------------------------------

Decimal MarketRuleId::incrementForSize(const DecimalArg& size) const {
  // A rule with a single band applies to all prices, so the edges are not looked at, not even for
  // a price at or below the first one.
  if (increment.size() == 1) return increment.front();
  double x = std::fabs(size.value.toDouble());
  // Finds the last edge strictly below the price, ignoring its sign. With edges 0 and 3 and
  // increments 0.05 and 0.10, a price of 3.01 gives k = 2 and so 0.10, while exactly 3 gives k = 1
  // and still 0.05. The edges must be ascending for the search to work.
  auto k = std::lower_bound(minTick.begin(), minTick.end(), x) - minTick.begin();
  // k == 0 (at or below the first edge) wraps to the last band.
  return k == 0 ? increment.back() : increment[k - 1];
}

Decimal MarketRuleId::incrementForSizeWithMagnifier(const DecimalArg& size, int priceMagnifier) const {
  Decimal inc = incrementForSize(size);
  if (priceMagnifier == 1) return inc;
  // Normalizing drops trailing zeros, so that the exponent tells how many decimals are really
  // needed: 0.01 with magnifier 100 is 1.00, which becomes 1 and needs none.
  return (inc * Decimal(priceMagnifier)).normalize();
}

int MarketRuleId::decimalsForIncrement(const Decimal& inc) {
  if (!inc.isFinite()) throw velk::AssertionError();
  // A normalized increment of 10 is 1E+1 with exponent 1, which would give -1 decimals; the floor
  // of 0 prevents that.
  return static_cast<int>(std::max<int64_t>(0, -inc.exponent()));
}

// Takes the decimals of the finest band: 0.01 and 0.05 need 2, and adding 0.005 makes it 3. The
// first increment sets the start value, so unlike decimalsForIncrement the result is not held at 0
// or above; an empty list gives 0.
int MarketRuleId::decimalsOf(const std::vector<Decimal>& increments) {
  int best = 0;
  bool first = true;
  for (const auto& inc : increments) {
    int d = static_cast<int>(-inc.exponent());
    best = first ? d : std::max(best, d);
    first = false;
  }
  return best;
}

// Without a magnifier the result carries the rule's own decimals, those of its finest band. With
// one, the increment of the price's band is scaled first and the decimals are counted anew from
// it, since the stored count belongs to the unscaled increments.
Decimal MarketRuleId::round(const DecimalArg& price, ROUND direction, int priceMagnifier) const {
  if (priceMagnifier == 1) return velk::roundnear(incrementForSize(price), price, direction, decimals);
  Decimal inc = incrementForSizeWithMagnifier(price, priceMagnifier);
  return velk::roundnear(inc, price, direction, decimalsForIncrement(inc));
}

// The names written here are the ones fromValue asks for, and a record lacking one is refused, so
// change both together. Increments are stored as decimals, not doubles, and so keep their exact
// digits.
Value MarketRuleId::toValue() const {
  velk::List edges, incs;
  for (double e : minTick) edges.emplace_back(e);
  for (const auto& i : increment) incs.emplace_back(i);
  return Value(velk::Map{{"ruleId", Value(ruleId)},
                         {"minTick", Value(std::move(edges))},
                         {"increment", Value(std::move(incs))},
                         {"decimals", Value(decimals)}});
}

MarketRuleId MarketRuleId::fromValue(const Value& v) {
  const auto& m = v.asMap();
  MarketRuleId r;
  r.ruleId = static_cast<int>(field(m, "ruleId").asInt());
  for (const auto& e : field(m, "minTick").asList()) r.minTick.push_back(e.asFloat());
  for (const auto& i : field(m, "increment").asList()) r.increment.push_back(i.asDecimal());
  r.decimals = static_cast<int>(field(m, "decimals").asInt());
  // incrementForSize uses a position found among the edges to index the increments, so lists of
  // different length could read past the end, and an empty one has no last band to return.
  if (r.increment.empty() || r.increment.size() != r.minTick.size())
    throw velk::ValueError("stored market rule without bands");
  return r;
}

MarketRuleIdCache::MarketRuleIdCache(std::string cacheName, std::string cachePrefix)
    : velk::DualCache(cacheName, cachePrefix.empty() ? dataCachePrefix() : cachePrefix) {}

MarketRuleIdCache::~MarketRuleIdCache() { releaseWaiters(*this); }

// Gives the rule from memory, disk or the broker, in that order, and stores what the broker sent.
// The result is absent when the broker lists no bands or when the cache is destroyed during a
// wait; a broker error is passed on to the caller.
velk::Awaitable<std::optional<MarketRuleId>> MarketRuleIdCache::fetch(ContractsBroker& broker, int ruleId,
                                                                      tws::Lane lane) {
  if (ruleId <= 0) throw velk::AssertionError();
  const std::weak_ptr<const bool> alive = liveness.token();
  Value key(ruleId);
  // Waiting on the key before looking in the cache lets this call use what another fetch of the
  // same rule has just stored, without a second broker request.
  co_await locked(key);
  if (alive.expired()) co_return std::nullopt;
  if (const Value* v = find(key)) co_return MarketRuleId::fromValue(*v);
  if (auto v = checkDisk(key)) co_return MarketRuleId::fromValue(*v);

  co_await lock(key);
  if (alive.expired()) co_return std::nullopt;
  std::vector<tws::PriceIncrement> incs;
  try {
    incs = co_await broker.reqMarketRuleAsync(ruleId, lane);
  } catch (...) {
    // The key must be released before the error leaves, or later fetches of this rule would wait
    // on it. If the cache is gone there is nothing to unlock, as its destructor has already woken
    // the waiters.
    if (!alive.expired()) unlock(key);
    throw;
  }
  if (alive.expired()) co_return std::nullopt;
  unlock(key);

  velk::log::info("[{}] Found market price rule: {}", ruleId, incrementsText(incs));
  // An empty answer is not stored, so the next fetch of this rule asks the broker again.
  if (incs.empty()) co_return std::nullopt;

  MarketRuleId rule;
  rule.ruleId = ruleId;
  for (const auto& pi : incs) {
    rule.minTick.push_back(pi.lowEdge);
    // Going through the double's printed form gives 0.1 as exactly 0.1 and not its long binary
    // expansion. Trailing zeros are then dropped, so that decimalsOf counts only digits that
    // matter.
    rule.increment.push_back(Decimal::fromDoubleRepr(pi.increment).normalize());
  }
  rule.decimals = MarketRuleId::decimalsOf(rule.increment);
  storeReferenceData("price rule " + std::to_string(ruleId), [&] { set(key, rule.toValue()); });
  co_return rule;
}

// ---- instrument records ----------------------------------------------------

Decimal IInstrument::round(const std::string& exchange, const DecimalArg& price, ROUND direction) const {
  auto it = exchanges.find(exchange);
  if (it == exchanges.end()) throw velk::KeyError(tws::pyRepr(exchange));
  return it->second.round(price, direction, priceMagnifier);
}

int IInstrument::decimals(const std::string& exchange) {
  auto memo = decimalmemo.find(exchange);
  // A remembered 0 counts as not remembered and is worked out again, with the same result.
  if (memo != decimalmemo.end() && memo->second != 0) return memo->second;
  auto it = exchanges.find(exchange);
  if (it == exchanges.end()) throw velk::KeyError(tws::pyRepr(exchange));
  int digits = it->second.decimals;
  if (priceMagnifier != 1) {
    Decimal mag(priceMagnifier);
    if (mag.exponent() != 0) throw velk::AssertionError();
    // A magnifier of 100 has three digits, so it moves the decimal point by two places: a rule
    // with 4 decimals leaves 2. The exponent check above makes sure that the coefficient holds all
    // the digits of the magnifier.
    digits -= static_cast<int>(mag.coefficientLength() - 1);
  }
  decimalmemo[exchange] = digits;
  return digits;
}

// Pairs the two comma lists of the contract details by position: exchanges "A,B" with rules
// "26,32" put A on rule 26 and B on rule 32. The details are taken by value because the coroutine
// reads them across waits.
velk::Awaitable<std::optional<std::map<std::string, MarketRuleId>>> IInstrument::buildExchangeToTickMapping(
    IInstrumentDatabase& db, tws::ContractDetails details, tws::Lane lane) {
  const std::weak_ptr<const bool> alive = db.liveness.token();
  std::vector<int> ruleIds;
  for (const auto& part : splitAll(details.marketRuleIds, ',')) ruleIds.push_back(parseRuleId(part));
  std::vector<std::string> names = splitAll(details.validExchanges, ',');

  std::vector<std::optional<MarketRuleId>> rules;
  for (int id : ruleIds) {
    auto rule = co_await db.ridCache.fetch(db.ib, id, lane);
    // The next turn of the loop uses the rule cache inside db, so it must not run once db is gone.
    if (alive.expired()) co_return std::nullopt;
    rules.push_back(std::move(rule));
  }
  // One missing rule voids the whole mapping, so no record is ever built that knows only some of
  // its exchanges. This is tested before the counts are compared.
  for (const auto& r : rules)
    if (!r) co_return std::nullopt;
  if (names.size() != rules.size())
    throw velk::AssertionError("the broker's contract details list " + std::to_string(names.size()) +
                               " exchanges but " + std::to_string(rules.size()) + " price rules");

  std::map<std::string, MarketRuleId> out;
  for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = *rules[i];
  co_return out;
}

// Builds a record from the broker's contract details and price rules without storing it; the
// instrument cache does that. Absent means that the contract did not match exactly one instrument,
// a price rule was missing, or the database went away.
velk::Awaitable<std::optional<IInstrument>> IInstrument::create(IInstrumentDatabase& db, tws::Contract contract,
                                                                tws::Lane lane) {
  const std::weak_ptr<const bool> alive = db.liveness.token();
  std::vector<tws::ContractDetails> found;
  try {
    found = co_await velk::withTimeout(db.ib.reqContractDetailsAsync(contract, lane), 5.0);
  } catch (...) {
    // Cancellation has to pass through so that a cancelled task really ends. A timeout or any
    // other failure is treated as no match, and is logged and answered as absent below.
    if (velk::isCancellation(std::current_exception())) throw;
    found.clear();
  }
  if (alive.expired()) co_return std::nullopt;
  if (found.size() != 1) {
    velk::log::error("[{}] Failed to find contract details?", contract.repr());
    co_return std::nullopt;
  }
  const tws::ContractDetails& d = found.front();

  IInstrument rec;
  rec.secType = contract.secType;
  rec.tradingClass = contract.tradingClass;
  for (auto& part : splitAll(d.orderTypes, ',')) rec.orderTypes.insert(std::move(part));
  rec.priceMagnifier = d.priceMagnifier;
  rec.minTick = Decimal::fromDoubleRepr(d.minTick);
  rec.minSize = d.minSize;
  rec.sizeIncrement = d.sizeIncrement;
  rec.suggestedSizeIncrement = d.suggestedSizeIncrement;

  auto mapping = co_await buildExchangeToTickMapping(db, d, lane);
  if (!mapping || mapping->empty()) co_return std::nullopt;
  rec.exchanges = std::move(*mapping);
  co_return rec;
}

Value IInstrument::toValue() const {
  velk::List types;
  for (const auto& t : orderTypes) types.emplace_back(t);
  velk::Map exch;
  for (const auto& [name, rule] : exchanges) exch.set(Value(name), rule.toValue());
  return Value(velk::Map{{"secType", Value(secType)},
                         {"tradingClass", Value(tradingClass)},
                         {"orderTypes", Value(std::move(types))},
                         {"minTick", Value(minTick)},
                         {"minSize", Value(minSize)},
                         {"sizeIncrement", Value(sizeIncrement)},
                         {"suggestedSizeIncrement", Value(suggestedSizeIncrement)},
                         {"priceMagnifier", Value(priceMagnifier)},
                         {"exchanges", Value(std::move(exch))}});
}

// The memo of decimals is not part of the stored form, so a record read back starts without one
// and refills it on demand.
IInstrument IInstrument::fromValue(const Value& v) {
  const auto& m = v.asMap();
  IInstrument r;
  r.secType = field(m, "secType").asText();
  r.tradingClass = field(m, "tradingClass").asText();
  for (const auto& t : field(m, "orderTypes").asList()) r.orderTypes.insert(t.asText());
  r.minTick = field(m, "minTick").asDecimal();
  r.minSize = field(m, "minSize").asFloat();
  r.sizeIncrement = field(m, "sizeIncrement").asFloat();
  r.suggestedSizeIncrement = field(m, "suggestedSizeIncrement").asFloat();
  r.priceMagnifier = static_cast<int>(field(m, "priceMagnifier").asInt());
  for (const auto& [name, rule] : field(m, "exchanges").asMap()) r.exchanges[name.asText()] = MarketRuleId::fromValue(rule);
  return r;
}

// Contracts of the same security type and trading class share one record, so options that differ
// only in strike or expiry need a single broker request. Symbol, local symbol and contract id
// stand in, in that order, when the fields before them are empty.
Value instrumentKey(const tws::Contract& c) {
  Value second;
  if (!c.tradingClass.empty())
    second = Value(c.tradingClass);
  else if (!c.symbol.empty())
    second = Value(c.symbol);
  else if (!c.localSymbol.empty())
    second = Value(c.localSymbol);
  else
    second = Value(c.conId);
  return Value(velk::Tuple{{Value(c.secType), std::move(second)}});
}

IInstrumentCache::IInstrumentCache(std::string cacheName, std::string cachePrefix)
    : velk::DualCache(cacheName, cachePrefix.empty() ? dataCachePrefix() : cachePrefix) {}

IInstrumentCache::~IInstrumentCache() { releaseWaiters(*this); }

// Replaces any record already held under the key. The pointer leads into live_, so it must not be
// kept across a wait, during which a fetch may erase or overwrite the entry.
IInstrument* IInstrumentCache::remember(const Value& key, IInstrument rec) {
  auto [it, fresh] = live_.insert_or_assign(key, std::move(rec));
  (void)fresh;
  return &it->second;
}

// The stored value decides whether a record is known, and live_ only saves decoding it again: an
// entry in live_ whose stored value is gone is not returned. The caller gets the shared record
// itself, so that the memo kept by decimals lasts between calls.
IInstrument* IInstrumentCache::lookupRef(const tws::Contract& contract) {
  Value key = instrumentKey(contract);
  const Value* stored = find(key);
  if (!stored) return nullptr;
  auto it = live_.find(key);
  if (it != live_.end()) return &it->second;
  try {
    return remember(key, IInstrument::fromValue(*stored));
  } catch (const velk::ValueTypeError&) {
    return nullptr;  // a stored form this program cannot read: fetched again on demand
  }
}

std::optional<IInstrument> IInstrumentCache::lookup(const tws::Contract& contract) {
  if (IInstrument* r = lookupRef(contract)) return *r;
  return std::nullopt;
}

// Tries memory, then disk, then the broker, and returns a copy that stays usable even if the cache
// or the database is destroyed afterwards. The contract is taken by value because it is needed
// again after the waits.
velk::Awaitable<std::optional<IInstrument>> IInstrumentCache::fetch(IInstrumentDatabase& db, tws::Contract contract,
                                                                    tws::Lane lane) {
  // The cache is usually a part of `db`, but either may go first.
  const std::weak_ptr<const bool> alive = liveness.token();
  const std::weak_ptr<const bool> dbAlive = db.liveness.token();
  Value key = instrumentKey(contract);
  co_await locked(key);
  if (alive.expired() || dbAlive.expired()) co_return std::nullopt;
  if (IInstrument* r = lookupRef(contract)) co_return *r;
  // A combination has no record of its own to ask the broker for; callers that need a tick for one
  // use its first leg.
  if (contract.isBag()) co_return std::nullopt;
  if (auto v = checkDisk(key)) {
    // Any older decoded record is dropped first, since lookupRef would return it in place of the
    // one just read from disk. If the disk form cannot be decoded, control goes on to the broker.
    live_.erase(key);
    if (IInstrument* r = lookupRef(contract)) co_return *r;
  }

  co_await lock(key);
  if (alive.expired()) co_return std::nullopt;
  if (dbAlive.expired()) {
    // Here the cache still exists and this call holds the key, so it must be released for the
    // others waiting on it, even though nothing can be fetched without the database.
    unlock(key);
    co_return std::nullopt;
  }
  std::optional<IInstrument> rec;
  try {
    rec = co_await IInstrument::create(db, contract, lane);
    if (alive.expired()) co_return std::nullopt;
    if (rec) {
      storeReferenceData("instrument " + contract.repr(), [&] { set(key, rec->toValue()); });
      // Done after the store so that live_ matches the new stored value; otherwise lookupRef could
      // go on returning an older decoded record.
      remember(key, *rec);
    }
  } catch (...) {
    if (!alive.expired()) unlock(key);
    throw;
  }
  // Also reached when no record could be built. Nothing has been stored then, so the next fetch
  // tries again.
  unlock(key);
  co_return rec;
}

// ---- the database -----------------------------------------------------------

IInstrumentDatabase::IInstrumentDatabase(ContractQualifier& contracts)
    : state(contracts), ib(contracts.ib), ridCache(), iiCache() {}

namespace {
// Holds the database by address: the task begins on a later turn of the
// loop, so it first makes sure the database still exists; the fetch itself
// checks again after each of its waits.
velk::Awaitable<void> fetchQuietly(IInstrumentDatabase* db, std::weak_ptr<const bool> alive,
                                   tws::Contract contract, tws::Lane lane) {
  if (alive.expired()) co_return;
  try {
    co_await db->iiCache.fetch(*db, contract, lane);
  } catch (...) {
    // nobody waits for a background fetch; the next miss tries again
  }
}

bool isVixCombination(const tws::Contract& c) { return c.isBag() && c.symbol == "VIX" && c.exchange == "CFE"; }

Decimal roundCent(const DecimalArg& price, ROUND direction) {
  return velk::roundnear(Decimal::fromString("0.01"), price, direction, 2);
}

// The request carries only the contract id, and the qualifier fills in the rest. A combination
// without legs fails here, before any broker request.
tws::Contract firstLegRequest(const tws::Contract& bag) {
  if (bag.comboLegs.empty()) throw velk::AssertionError("combination without legs");
  tws::Contract leg;
  leg.conId = bag.comboLegs.front().conId;
  return leg;
}

void logNoInstrument(const tws::Contract& c) {
  velk::log::error("Failed to find or create instrument? Asked for: {} :: {}", c.exchange, c.repr());
}

}  // namespace

void IInstrumentDatabase::fetchInBackground(const tws::Contract& contract, tws::Lane lane) {
  velk::spawn("instrument fetch", fetchQuietly(this, liveness.token(), contract, lane));
}

// Rounds a combination on the grid of its first leg, except a VIX combination on CFE, which goes
// to whole cents without any lookup. Absent means that no record could be had, or that the
// database went away during a wait.
velk::Awaitable<std::optional<Decimal>> IInstrumentDatabase::round(tws::Contract contract, DecimalArg price,
                                                                   ROUND direction) {
  const std::weak_ptr<const bool> alive = liveness.token();
  if (contract.isBag()) {
    if (isVixCombination(contract)) co_return roundCent(price, direction);
    std::vector<tws::Contract> firstLeg{firstLegRequest(contract)};
    auto got = co_await state.qualify(std::move(firstLeg), false, tws::Lane::Orders);
    if (alive.expired()) co_return std::nullopt;
    // A leg the cache and the broker left unresolved comes back as the bare request.
    if (got.size() != 1 || got.front().conId == 0 || got.front().kind == tws::ContractKind::Contract)
      throw velk::AssertionError();
    // From here on the leg stands for the combination, so its exchange, not the combination's,
    // selects the price rule.
    contract = std::move(got.front());
  }
  auto rec = co_await iiCache.fetch(*this, contract, tws::Lane::Orders);
  // The record is this coroutine's own copy, so it can be used before asking whether the database
  // still exists.
  if (rec) co_return rec->round(contract.exchange, price, direction);
  if (alive.expired()) co_return std::nullopt;  // the database went away meanwhile: nothing was missing
  logNoInstrument(contract);
  co_return std::nullopt;
}

// The form for callers that cannot wait: it rounds only with what is in memory. A miss on a single
// contract starts a fetch and gives nothing, so a later call may succeed.
std::optional<double> IInstrumentDatabase::roundOrNothing(const tws::Contract& contract, const DecimalArg& price) {
  if (IInstrument* rec = iiCache.lookupRef(contract)) return rec->round(contract.exchange, price).toDouble();
  if (contract.isBag()) {
    if (contract.comboLegs.empty()) return std::nullopt;
    auto leg = state.get(contract.comboLegs.front().conId);
    if (!leg) return std::nullopt;
    // The leg goes through the same steps, so a leg without a record starts its own background
    // fetch. A leg the qualifier does not know ends above without one.
    return roundOrNothing(*leg, price);
  }
  fetchInBackground(contract);
  return std::nullopt;
}

std::optional<int> IInstrumentDatabase::decimals(const tws::Contract& contract) {
  if (IInstrument* rec = iiCache.lookupRef(contract)) return rec->decimals(contract.exchange);
  fetchInBackground(contract);
  return std::nullopt;
}

// Without a record the contract's own exchange is the only answer, and no fetch is started.
// exchangesCount gives 1 in that case to agree with this.
std::set<std::string> IInstrumentDatabase::exchanges(const tws::Contract& contract) {
  IInstrument* rec = iiCache.lookupRef(contract);
  if (!rec) return {contract.exchange};
  std::set<std::string> out;
  for (const auto& [name, rule] : rec->exchanges) out.insert(name);
  return out;
}

// An empty set means that no record is in memory, not that the instrument takes no orders.
std::set<std::string> IInstrumentDatabase::orderTypes(const tws::Contract& contract) {
  IInstrument* rec = iiCache.lookupRef(contract);
  return rec ? rec->orderTypes : std::set<std::string>{};
}

int IInstrumentDatabase::exchangesCount(const tws::Contract& contract) {
  IInstrument* rec = iiCache.lookupRef(contract);
  return rec ? static_cast<int>(rec->exchanges.size()) : 1;
}

// Warms the cache and returns without waiting. Absent entries and contracts already in memory are
// skipped.
void IInstrumentDatabase::load(const std::vector<std::optional<tws::Contract>>& contracts, tws::Lane lane) {
  for (const auto& c : contracts)
    if (c && !iiCache.lookupRef(*c)) fetchInBackground(*c, lane);
}

// ---- tick compliance ----------------------------------------------------------

velk::Awaitable<std::optional<Decimal>> comply(IInstrumentDatabase& idb, tws::Contract contract, DecimalArg price,
                                               ROUND direction) {
  // Contract and price are held by value, so the caller's own may go away during the wait.
  co_return co_await idb.round(std::move(contract), std::move(price), direction);
}

velk::Awaitable<std::optional<Decimal>> complyNear(IInstrumentDatabase& idb, tws::Contract contract,
                                                   DecimalArg price) {
  co_return co_await idb.round(std::move(contract), std::move(price), ROUND::NEAR);
}

velk::Awaitable<std::optional<Decimal>> complyUp(IInstrumentDatabase& idb, tws::Contract contract, DecimalArg price) {
  co_return co_await idb.round(std::move(contract), std::move(price), ROUND::UP);
}

velk::Awaitable<std::optional<Decimal>> complyDown(IInstrumentDatabase& idb, tws::Contract contract,
                                                   DecimalArg price) {
  co_return co_await idb.round(std::move(contract), std::move(price), ROUND::DOWN);
}

velk::Awaitable<std::optional<Decimal>> tickIncrement(IInstrumentDatabase& idb, tws::Contract contract) {
  // Rounding a tiny price up lands on the first step of the grid: with an increment of 0.05 the
  // result is 0.05. The price must not be zero, which would select the last band of a rule with
  // several bands instead of the lowest.
  co_return co_await complyUp(idb, std::move(contract), DecimalArg(Decimal::fromString("0.00001")));
}

int complyDecimals(IInstrumentDatabase& idb, const tws::Contract& contract) {
  auto digits = idb.decimals(contract);
  // One decimal is widened to two, so a tick of 0.5 shows as 12.50; 0, 3 or 4 decimals stay as
  // they are. An unknown instrument also gives 2 while its record is fetched in the background.
  if (!digits || *digits == 1) return 2;
  return *digits;
}

}  // namespace app
