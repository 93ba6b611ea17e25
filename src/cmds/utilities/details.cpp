// Command: details
//
// Category: Utilities
#include "cmds/utilities/details.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "app/contracts/futsexchanges.h"
#include "app/session/cli.h"
#include "cmds/symbol_bound.h"
#include "cmds/utils.h"
#include "tws/bars.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace cmds {

std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    out.emplace_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

std::vector<int> ruleIdsOf(std::string_view marketRuleIds) {
  std::vector<int> out;
  for (const std::string& piece : splitCommas(marketRuleIds)) {
    const std::optional<int64_t> id = readWholeNumber(piece);
    if (!id || *id < INT32_MIN || *id > INT32_MAX)
      throw std::invalid_argument("invalid literal for int() with base 10: " + velk::reprText(piece));
    out.push_back(static_cast<int>(*id));
  }
  return out;
}

LadderGroups groupExchangesByLadder(const std::vector<std::string>& exchanges, const std::vector<int>& ruleIds,
                                    const std::map<int, PriceLadder>& rules) {
  std::vector<std::pair<std::string, int>> ruleOfExchange;
  for (size_t i = 0; i < std::min(exchanges.size(), ruleIds.size()); ++i) {
    auto same = std::find_if(ruleOfExchange.begin(), ruleOfExchange.end(),
                             [&](const auto& p) { return p.first == exchanges[i]; });
    if (same == ruleOfExchange.end())
      ruleOfExchange.emplace_back(exchanges[i], ruleIds[i]);
    else
      same->second = ruleIds[i];
  }

  LadderGroups groups;
  for (const auto& [exchange, id] : ruleOfExchange) {
    const auto rule = rules.find(id);
    if (rule == rules.end() || rule->second.empty())
      throw std::invalid_argument("market rule " + std::to_string(id) + " did not arrive");
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == rule->second; });
    if (group == groups.end()) group = groups.insert(groups.end(), {rule->second, {}});
    group->second.push_back(exchange);
  }
  return groups;
}

std::string ladderText(const PriceLadder& ladder) {
  std::string out = "(";
  for (size_t i = 0; i < ladder.size(); ++i) {
    if (i) out += ", ";
    out += "PriceIncrement(lowEdge=" + velk::floatRepr(ladder[i].lowEdge) +
           ", increment=" + velk::floatRepr(ladder[i].increment) + ")";
  }
  if (ladder.size() == 1) out += ",";
  return out + ")";
}

namespace {

// What the broker tells of one contract: its one details record and its
// exchanges grouped by price ladder.
struct Facts {
  tws::ContractDetails details;
  std::vector<int> ruleIds;
  LadderGroups groups;
};

// Any failure here means the contract's details are not known; the rule
// requests of the contract run together.
velk::Awaitable<Facts> fetchFacts(tws::IB* ib, tws::Contract contract, std::map<int, PriceLadder>* ruleCache) {
  std::vector<tws::ContractDetails> found = co_await ib->reqContractDetailsAsync(contract);
  if (found.size() != 1)
    throw std::invalid_argument(std::to_string(found.size()) + " details records for " + contract.repr());
  Facts facts;
  facts.details = std::move(found.front());
  facts.ruleIds = ruleIdsOf(facts.details.marketRuleIds);

  std::vector<int> distinct;
  for (int id : facts.ruleIds)
    if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(id);
  std::vector<velk::Awaitable<PriceLadder>> asks;
  for (int id : distinct) asks.push_back(ib->reqMarketRuleAsync(id));
  std::vector<PriceLadder> rules = co_await velk::gather(std::move(asks));
  for (size_t i = 0; i < distinct.size(); ++i) (*ruleCache)[distinct[i]] = std::move(rules[i]);

  facts.groups = groupExchangesByLadder(splitCommas(facts.details.validExchanges), facts.ruleIds, *ruleCache);
  co_return facts;
}

velk::Value texts(const std::vector<std::string>& words) {
  velk::List out;
  for (const auto& w : words) out.emplace_back(w);
  return velk::Value(std::move(out));
}

velk::Value sessionsOf(const tws::ContractDetails& d) {
  velk::List out;
  for (const tws::TradingSession& s : d.tradingSessions()) out.push_back(velk::record(s));
  return velk::Value(std::move(out));
}

velk::Value contractPart(const tws::Contract& c) {
  velk::Map m;
  m.set(velk::Value("symbol"), velk::Value(c.symbol));
  m.set(velk::Value("localSymbol"), velk::Value(c.localSymbol));
  m.set(velk::Value("primaryExchange"), velk::Value(c.primaryExchange));
  m.set(velk::Value("currency"), velk::Value(c.currency));
  m.set(velk::Value("multiplier"), velk::Value(c.multiplier));
  m.set(velk::Value("strike"), velk::Value(c.strike));
  m.set(velk::Value("expiry"), velk::Value(c.lastTradeDateOrContractMonth));
  m.set(velk::Value("right"), velk::Value(c.right));
  return velk::Value(std::move(m));
}

velk::Value entryOf(const Facts& f, const tws::Contract& c) {
  velk::List ids;
  for (int id : f.ruleIds) ids.emplace_back(static_cast<int64_t>(id));
  velk::Map rules;
  for (const auto& [ladder, exchanges] : f.groups) rules.set(velk::Value(ladderText(ladder)), texts(exchanges));

  velk::Map m;
  m.set(velk::Value("symbol"), velk::Value(c.localSymbol));
  m.set(velk::Value("conId"), velk::Value(static_cast<int64_t>(c.conId)));
  m.set(velk::Value("secType"), velk::Value(c.secType));
  m.set(velk::Value("exchange"), velk::Value(c.exchange));
  m.set(velk::Value("validExchanges"), texts(splitCommas(f.details.validExchanges)));
  m.set(velk::Value("marketRuleIds"), velk::Value(std::move(ids)));
  m.set(velk::Value("contract"), contractPart(c));
  m.set(velk::Value("tradingSessions"), sessionsOf(f.details));
  m.set(velk::Value("exchangeRules"), velk::Value(std::move(rules)));
  const app::FutureDetail* tick = app::findTickDetail(c.symbol);
  const app::FutureSymbol* fut = app::FUTS_EXCHANGE().find(c.symbol);
  m.set(velk::Value("futTickDetail"), tick ? velk::record(*tick) : velk::Value());
  m.set(velk::Value("futExchange"), fut ? velk::record(*fut) : velk::Value());
  return velk::Value(std::move(m));
}

// The grouping as the log shows it: each ladder (its increments) to its exchanges.
velk::Value ladderPairs(const LadderGroups& groups) {
  velk::Map m;
  for (const auto& [ladder, exchanges] : groups) {
    velk::Tuple key;
    for (const auto& step : ladder) key.items.push_back(velk::record(step));
    m.set(velk::Value(std::move(key)), texts(exchanges));
  }
  return velk::Value(std::move(m));
}

void logFacts(const Facts& f, const tws::Contract& c) {
  const std::string& name = c.localSymbol;
  velk::log::info("[{}] Details: {}", name, velk::PrettyText([&] { return velk::record(f.details); }));
  // The reference rows, only when the contract has a specification row.
  if (const app::FutureDetail* tick = app::findTickDetail(c.symbol)) {
    velk::log::info("[{}] Extra: {}", name, velk::PrettyText([&] { return velk::record(*tick); }));
    if (const app::FutureSymbol* fut = app::FUTS_EXCHANGE().find(c.symbol))
      velk::log::info("[{}] Extra: {}", name, velk::PrettyText([&] { return velk::record(*fut); }));
  }
  velk::log::info("[{}] Trading Sessions: {}", name, velk::PrettyText([&] { return sessionsOf(f.details); }));
  velk::log::info("[{}] Exchange Rule Pairs:\n{}", name, velk::PrettyText([&] { return ladderPairs(f.groups); }));
}

velk::Value errorEntry(const std::string& symbol, const std::string& error) {
  velk::Map m;
  m.set(velk::Value("symbol"), velk::Value(symbol));
  m.set(velk::Value("error"), velk::Value(error));
  return velk::Value(std::move(m));
}

}  // namespace

std::vector<velk::DArg> IOpDetails::argmap() const {
  return {velk::DArg("*symbols", {.convert = boundedSymbolWordsArg, .desc = "Symbols to check for contract details"})};
}

// Asks the broker only: the session's quotes stay as they are; the contract
// cache fills as the symbols are qualified.
velk::Awaitable<velk::Value> IOpDetails::run() {
  app::DEREVerizadUvo& s = session();
  velk::List result;
  std::vector<tws::Contract> contracts;
  for (const velk::Value& word : get("symbols").asList()) {
    const std::string sym = word.asText();
    app::QuoteRef found = co_await s.positionalQuoteRepopulate(sym);
    if (!found.second || found.second->isBag()) {
      const std::string shown = found.second ? found.second->repr() : "None";
      velk::log::warning("[{}] Contract not usable for detail request: {}", sym, shown);
      velk::Value entry = errorEntry(sym, "Contract not usable for detail request");
      entry.asMap().set(velk::Value("contract"), velk::Value(shown));
      result.push_back(std::move(entry));
      continue;
    }
    contracts.push_back(std::move(*found.second));
  }

  std::vector<tws::Contract> qualified = co_await s.qualify(std::move(contracts));
  std::map<int, PriceLadder> ruleCache;
  for (const tws::Contract& c : qualified) {
    std::optional<Facts> facts;
    try {
      facts = co_await fetchFacts(s.ib.get(), c, &ruleCache);
    } catch (...) {
      if (velk::isCancellation(std::current_exception())) throw;
    }
    if (!facts) {
      velk::log::error("Contract details not found for: {}", c.repr());
      result.push_back(errorEntry(c.symbol, "Contract details not found"));
      continue;
    }
    if (!facts->details.contract) throw velk::AssertionError("Contract details without a contract: " + c.repr());
    const tws::Contract& dc = *facts->details.contract;
    result.push_back(entryOf(*facts, dc));
    logFacts(*facts, dc);
  }

  velk::Map out;
  const auto count = static_cast<int64_t>(result.size());
  out.set(velk::Value("details"), velk::Value(std::move(result)));
  out.set(velk::Value("count"), velk::Value(count));
  co_return velk::Value(std::move(out));
}

}  // namespace cmds
