#include "app/contracts/contracts_qualify.h"

#include <algorithm>
#include <exception>
#include <variant>

#include "app/contracts/helpers.h"
#include "app/contracts/instrumentdb.h"
#include "app/contracts/reference_store.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/record.h"

namespace app {

using tws::Contract;
using tws::ContractKind;
using velk::Value;

namespace {

constexpr ContractKind kAllKinds[] = {
    ContractKind::Contract,  ContractKind::Stock,   ContractKind::Option,     ContractKind::Future,
    ContractKind::FuturesOption, ContractKind::ContFuture, ContractKind::Index, ContractKind::Forex,
    ContractKind::Crypto,    ContractKind::CFD,     ContractKind::Bond,       ContractKind::Warrant,
    ContractKind::Commodity, ContractKind::MutualFund, ContractKind::Bag,
};

ContractKind kindFromName(const std::string& name) {
  for (ContractKind k : kAllKinds)
    if (name == tws::kindName(k)) return k;
  throw velk::ValueError("stored contract of unknown kind " + tws::pyRepr(name));
}

const Value& need(const velk::Map& m, const char* name) {
  const Value* v = m.findText(name);
  if (!v) throw velk::ValueError(std::string("stored contract lacks ") + name);
  return *v;
}

std::string text(const velk::Map& m, const char* name) { return need(m, name).asText(); }

// A plain field of a stored record: the name it is stored under and its member.
template <class Record>
struct StoredField {
  const char* name;
  std::variant<std::string Record::*, int Record::*, double Record::*, bool Record::*> member;
};

// In the order they are stored: a contract's kind comes before them, its legs
// after them.
const StoredField<Contract> kContractFields[] = {
    {"secType", &Contract::secType},
    {"conId", &Contract::conId},
    {"symbol", &Contract::symbol},
    {"lastTradeDateOrContractMonth", &Contract::lastTradeDateOrContractMonth},
    {"strike", &Contract::strike},
    {"right", &Contract::right},
    {"multiplier", &Contract::multiplier},
    {"exchange", &Contract::exchange},
    {"primaryExchange", &Contract::primaryExchange},
    {"currency", &Contract::currency},
    {"localSymbol", &Contract::localSymbol},
    {"tradingClass", &Contract::tradingClass},
    {"includeExpired", &Contract::includeExpired},
    {"secIdType", &Contract::secIdType},
    {"secId", &Contract::secId},
    {"description", &Contract::description},
    {"issuerId", &Contract::issuerId},
    {"comboLegsDescrip", &Contract::comboLegsDescrip},
};

const StoredField<tws::ComboLeg> kLegFields[] = {
    {"conId", &tws::ComboLeg::conId},
    {"ratio", &tws::ComboLeg::ratio},
    {"action", &tws::ComboLeg::action},
    {"exchange", &tws::ComboLeg::exchange},
    {"openClose", &tws::ComboLeg::openClose},
    {"shortSaleSlot", &tws::ComboLeg::shortSaleSlot},
    {"designatedLocation", &tws::ComboLeg::designatedLocation},
    {"exemptCode", &tws::ComboLeg::exemptCode},
};

template <class Record, std::size_t N>
void storeFields(velk::Map& m, const Record& r, const StoredField<Record> (&fields)[N]) {
  for (const auto& f : fields) std::visit([&](auto member) { m.set(Value(f.name), Value(r.*member)); }, f.member);
}

void readField(const Value& v, std::string& out) { out = v.asText(); }
void readField(const Value& v, int& out) { out = static_cast<int>(v.asInt()); }
void readField(const Value& v, double& out) { out = v.asFloat(); }
void readField(const Value& v, bool& out) { out = v.asBool(); }

// Every field must be there; the first one missing is named.
template <class Record, std::size_t N>
void loadFields(const velk::Map& m, Record& r, const StoredField<Record> (&fields)[N]) {
  for (const auto& f : fields) std::visit([&](auto member) { readField(need(m, f.name), r.*member); }, f.member);
}

// The readable listing of the matches, rendered only when the line is written.
velk::PrettyText candidatesText(const std::vector<Contract>& all) {
  return velk::PrettyText([&all] {
    velk::List out;
    for (const auto& c : all) out.push_back(velk::record(c));
    return Value(std::move(out));
  });
}

}  // namespace

Value contractToValue(const Contract& c) {
  velk::List legs;
  for (const auto& l : c.comboLegs) {
    velk::Map leg;
    storeFields(leg, l, kLegFields);
    legs.emplace_back(std::move(leg));
  }
  velk::Map m{{"kind", Value(std::string(tws::kindName(c.kind)))}};
  storeFields(m, c, kContractFields);
  m.set(Value("comboLegs"), Value(std::move(legs)));
  if (c.deltaNeutralContract)
    m.set(Value("deltaNeutralContract"), Value(velk::List{Value(c.deltaNeutralContract->conId),
                                                          Value(c.deltaNeutralContract->delta),
                                                          Value(c.deltaNeutralContract->price)}));
  return Value(std::move(m));
}

Contract contractFromValue(const Value& v) {
  if (v.kind() != Value::Kind::Map) throw velk::ValueError("stored contract is not a record");
  const auto& m = v.asMap();
  Contract c;
  c.kind = kindFromName(text(m, "kind"));
  loadFields(m, c, kContractFields);
  for (const auto& lv : need(m, "comboLegs").asList()) {
    tws::ComboLeg leg;
    loadFields(lv.asMap(), leg, kLegFields);
    c.comboLegs.push_back(std::move(leg));
  }
  if (const Value* dn = m.findText("deltaNeutralContract")) {
    const auto& l = dn->asList();
    if (l.size() != 3) throw velk::ValueError("stored delta-neutral contract is malformed");
    c.deltaNeutralContract = tws::DeltaNeutralContract{static_cast<int>(l[0].asInt()), l[1].asFloat(), l[2].asFloat()};
  }
  return c;
}

std::unique_ptr<velk::DiskCache> openContractCache() {
  return std::make_unique<velk::DiskCache>(dataCachePrefix() + "contracts");
}

std::string requestKey(const Contract& request) {
  return contractToSymbolDescriptor(request) + "-" + request.exchange + "-" + request.currency;
}

double contractExpirySeconds(const Contract& c) {
  const double days = c.kind == ContractKind::Future ? 5 : 90;
  return days * 86400;
}

bool ContractQualifier::cachedContractCorrupt(const Contract* cand, const Contract& req) {
  if (!cand) return false;
  if (cand->conId == 0) {
    velk::log::warning("BUG: Why doesn't cached contract have an ID? Looking up again. Request: {} vs Found: {}",
                       req.repr(), cand->repr());
    return true;
  }
  const bool strikeDiffers = req.strike != 0 && req.strike != cand->strike;
  const bool typeDiffers = !req.secType.empty() && req.secType != cand->secType;
  const bool localDiffers = !req.localSymbol.empty() && req.localSymbol != cand->localSymbol;
  if (strikeDiffers || typeDiffers || localDiffers) {
    velk::log::warning(
        "BUG: Cached contract doesn't match requested contract? Rejecting cache and looking up again. "
        "Request: {} vs. Found: {}",
        req.repr(), cand->repr());
    return true;
  }
  if (cand->kind == ContractKind::Contract) {
    velk::log::warning(
        "BUG: Cached contract is just 'Contract' which doesn't work. Rejecting cache and looking up again. "
        "Request: {} vs Found: {}",
        req.repr(), cand->repr());
    return true;
  }
  return false;
}

bool ContractQualifier::cachedContractMismatch(const Contract& cand, const Contract& req) {
  const bool exchangeDiffers = !req.exchange.empty() && req.exchange != cand.exchange;
  const bool currencyDiffers = !req.currency.empty() && req.currency != cand.currency;
  const bool multiplierDiffers = !req.multiplier.empty() && req.multiplier != cand.multiplier;
  if (!(exchangeDiffers || currencyDiffers || multiplierDiffers)) return false;
  velk::log::warning(
      "BUG: Cached contract doesn't match requested contract? Rejecting cache and looking up again. "
      "Request: {} vs. Found: {}",
      req.repr(), cand.repr());
  return true;
}

std::optional<Contract> ContractQualifier::get(int conId) const {
  try {
    auto v = conIdCache.get(Value(conId));
    if (!v) return std::nullopt;
    return contractFromValue(*v);
  } catch (const velk::ValueTypeError&) {
    return std::nullopt;
  }
}

std::optional<Contract> ContractQualifier::lookup(const Contract& request, const std::string& key) {
  const Value where = request.conId != 0 ? Value(request.conId) : Value(key);
  try {
    auto v = conIdCache.get(where);
    if (!v) return std::nullopt;
    return contractFromValue(*v);
  } catch (const velk::DiskCacheError&) {
    throw;
  } catch (const velk::ValueTypeError&) {
    // A stored form this program can no longer restore: forget it and ask again.
    if (request.conId != 0) conIdCache.del(Value(request.conId));
    conIdCache.del(Value(key.empty() ? requestKey(request) : key));
    return std::nullopt;
  }
}

void ContractQualifier::store(const std::string& key, const Contract& answer) {
  const Value stored = contractToValue(answer);
  const double expire = contractExpirySeconds(answer);
  std::vector<Value> keys{Value(answer.conId)};
  if (!key.empty()) keys.emplace_back(key);
  keys.emplace_back(velk::Tuple{{Value(answer.localSymbol), Value(answer.symbol)}});
  storeReferenceData("contract " + answer.repr(), [&] {
    // Every key is written though the disk refuse one: the cache answers the
    // new contract under each of them for the session, never an older one.
    std::exception_ptr refused;
    for (const Value& k : keys) {
      try {
        conIdCache.set(k, stored, expire);
      } catch (const velk::DiskCacheError&) {
        if (!refused) refused = std::current_exception();
      }
    }
    if (refused) std::rethrow_exception(refused);
  });
}

velk::Awaitable<std::vector<Contract>> ContractQualifier::qualify(std::vector<Contract> contracts, bool overwrite,
                                                                  tws::Lane lane) {
  std::vector<Contract> result = contracts;
  struct Pending {
    std::size_t pos;
    std::string key;  // empty when the request carried a contract id
  };
  std::vector<Pending> uncached;

  for (std::size_t i = 0; i < contracts.size(); ++i) {
    const Contract& req = contracts[i];
    std::string key = req.conId != 0 ? std::string() : requestKey(req);
    auto hit = lookup(req, key);
    if (overwrite) hit.reset();
    if (hit && (cachedContractCorrupt(&*hit, req) || cachedContractMismatch(*hit, req))) hit.reset();
    if (hit && hit->conId != 0) {
      result[i] = std::move(*hit);
      continue;
    }
    if (!req.isBag()) uncached.push_back({i, std::move(key)});
  }
  if (uncached.empty()) co_return result;

  std::vector<tws::Qualified> got;
  try {
    for (std::size_t start = 0; start < uncached.size(); start += CHUNK) {
      const std::size_t end = std::min(uncached.size(), start + CHUNK);
      velk::log::info("Qualifying {} contracts from {} to {}...", static_cast<int64_t>(uncached.size()),
                      static_cast<int64_t>(start), static_cast<int64_t>(start + CHUNK));
      std::vector<Contract> chunk;
      for (std::size_t k = start; k < end; ++k) chunk.push_back(contracts[uncached[k].pos]);
      const double limit = std::min(6.0, 2.0 * static_cast<double>(chunk.size()));
      // The limit counts from when the chunk left the broker's pacing queue:
      // a lookup queued behind a start-up's quotes is not given up unasked.
      auto answers = co_await ib.qualifyContractsWithin(std::move(chunk), true, lane, limit);
      for (auto& a : answers) got.push_back(std::move(a));
    }
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    velk::log::error(
        "Timeout while trying to qualify {} contracts (sometimes IBKR is slow or the API is offline during "
        "nightly restarts) :: {}",
        static_cast<int64_t>(uncached.size()), std::string(e.what()));
  }
  if (got.size() != uncached.size())
    throw velk::AssertionError("We can't continue caching if we didn't lookup all the contracts! len(got)=" +
                               std::to_string(got.size()) +
                               " vs len(uncached_contracts)=" + std::to_string(uncached.size()));

  for (std::size_t k = 0; k < uncached.size(); ++k) {
    const Contract& req = contracts[uncached[k].pos];
    auto& answer = got[k];
    if (auto* many = std::get_if<std::vector<Contract>>(&answer)) {
      velk::log::error("[{}] contract request returned multiple matches! Can't determine which one of {} to cache: {}",
                       req.repr(), static_cast<int64_t>(many->size()), candidatesText(*many));
      continue;
    }
    if (std::holds_alternative<std::monostate>(answer)) {
      velk::log::error("No contract ID resolved for: {}", req.repr());
      continue;
    }
    Contract a = std::get<Contract>(answer);
    if (a.conId == 0) {
      velk::log::error("No contract ID resolved for: {}", a.repr());
      continue;
    }
    if (a.kind == ContractKind::Contract) a = Contract::recreate(a);
    if (cachedContractCorrupt(&a, req)) {
      velk::log::error("Failed to qualify _actual_ Contract type?");
      continue;
    }
    result[uncached[k].pos] = a;
    store(uncached[k].key, a);
  }
  co_return result;
}

}  // namespace app
