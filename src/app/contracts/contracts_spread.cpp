#include "app/contracts/contracts_spread.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "app/contracts/helpers.h"
#include "velk/log.h"

namespace app {

using tws::ComboLeg;
using tws::Contract;

namespace {

bool isOptionType(const std::string& secType) { return secType == "OPT" || secType == "FOP"; }

Contract byConId(int conId) {
  Contract c;
  c.conId = conId;
  return c;
}

std::vector<Contract> legRequests(const std::vector<ComboLeg>& legs) {
  std::vector<Contract> out;
  for (const auto& l : legs) out.push_back(byConId(l.conId));
  return out;
}

std::string listText(const std::vector<Contract>& cs) {
  std::string out = "[";
  for (std::size_t i = 0; i < cs.size(); ++i) out += (i ? ", " : "") + cs[i].repr();
  return out + "]";
}

void logUnqualified(const std::vector<Contract>& got) {
  velk::log::error("Not all contracts qualified! Got: {}", listText(got));
}

// Positions 0..n-1 sorted stably by key(i).
template <class Key>
std::vector<std::size_t> stableOrder(std::size_t n, Key key) {
  std::vector<std::size_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return idx;
}

}  // namespace

int64_t optionScoreFirst(int conId, const std::string& secType) {
  return isOptionType(secType) ? -static_cast<int64_t>(conId) : static_cast<int64_t>(conId);
}

velk::Awaitable<std::optional<Contract>> contractForOrderRequest(ContractQualifier& q, orvalis::OrderRequest oreq,
                                                                 tws::Lane lane) {
  if (oreq.isSpread()) co_return co_await bagForSpread(q, std::move(oreq), lane);
  if (!oreq.isSingle()) co_return std::nullopt;
  std::vector<Contract> one{contractForName(oreq.orders.front().symbol)};
  auto got = co_await q.qualify(std::move(one), false, lane);
  if (got.size() == 1 && got.front().conId != 0) co_return got.front();
  co_return std::nullopt;
}

velk::Awaitable<std::optional<Contract>> bagForSpread(ContractQualifier& q, orvalis::OrderRequest oreq,
                                                      tws::Lane lane) {
  std::vector<Contract> built;
  for (const auto& o : oreq.orders) built.push_back(contractForName(o.symbol));
  auto got = co_await q.qualify(std::move(built), false, lane);
  if (got.size() == 1) co_return got.front();
  for (const auto& c : got)
    if (c.conId == 0) {
      logUnqualified(got);
      co_return std::nullopt;
    }

  std::set<std::string> symbols;
  for (const auto& c : got) symbols.insert(c.symbol);
  std::string underlyings;
  for (const auto& s : symbols) underlyings += (underlyings.empty() ? "" : ",") + s;

  auto order = stableOrder(got.size(), [&](std::size_t i) { return optionScoreFirst(got[i].conId, got[i].secType); });
  std::vector<ComboLeg> legs;
  std::string useExchange;
  for (std::size_t i : order) {
    useExchange = got[i].exchange;
    ComboLeg leg;
    leg.conId = got[i].conId;
    leg.ratio = static_cast<int>(oreq.orders[i].multiplier);
    leg.action = oreq.orders[i].isBuy() ? "BUY" : "SELL";
    leg.exchange = got[i].exchange;
    legs.push_back(std::move(leg));
  }

  Contract bag = tws::Bag(std::move(legs));
  bag.symbol = underlyings;
  bag.currency = "USD";
  const bool guaranteed = co_await isGuaranteedSpread(q, bag, lane);
  bag.exchange = guaranteed ? useExchange : "SMART";
  co_return bag;
}

velk::Awaitable<bool> isGuaranteedSpread(ContractQualifier& q, Contract bag, tws::Lane lane) {
  auto got = co_await q.qualify(legRequests(bag.comboLegs), false, lane);
  std::set<std::string> secTypes;
  for (const auto& c : got) secTypes.insert(c.secType);
  if (secTypes.empty()) co_return true;
  const bool stockWithOptions = secTypes.count("OPT") && secTypes.count("STK");
  co_return secTypes.size() == 1 || stockWithOptions;
}

velk::Awaitable<std::vector<ComboLeg>> sortLegsDirection(ContractQualifier& q, std::vector<ComboLeg> legs,
                                                         int optionsFirstMultiplier) {
  auto got = co_await q.qualify(legRequests(legs));
  auto order = stableOrder(legs.size(), [&](std::size_t i) {
    const std::string& secType = i < got.size() ? got[i].secType : std::string();
    return optionsFirstMultiplier * optionScoreFirst(legs[i].conId, secType);
  });
  std::vector<ComboLeg> out;
  for (std::size_t i : order) out.push_back(legs[i]);
  co_return out;
}

velk::Awaitable<Contract> contractForOrderSide(ContractQualifier& q, tws::Order order, Contract contract) {
  if (!contract.isBag()) co_return contract;
  Contract copy = contract;
  if (order.action == "BUY")
    copy.comboLegs = co_await sortLegsDirection(q, copy.comboLegs, 1);
  else if (order.action == "SELL")
    copy.comboLegs = co_await sortLegsDirection(q, copy.comboLegs, -1);
  co_return copy;
}

}  // namespace app
