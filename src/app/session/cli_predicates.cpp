// Trigger set-up: the quotes a trigger entry reads are resolved and
// subscribed before the entry is checked on live data.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <functional>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "app/session/cli.h"
#include "app/session/trigger_fetcher.h"
#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "velk/log.h"

namespace app {

velk::Awaitable<std::vector<std::string>> DEREVerizadUvo::predicateSetup(
    std::shared_ptr<orvalis::CheckableRuntime> prepredicate, bool quiet) {
  const orvalis::PredicateId pid = prepredicate->id();
  std::map<orvalis::Symbol, std::shared_ptr<ITicker>> symbolToTickerMap;
  std::vector<std::string> unresolved;
  // A function the predicates cannot call fails the set-up before anything
  // is subscribed.
  for (const auto& function : prepredicate->functions()) {
    const std::string name = function->datafield.value_or("");
    if (!isPredicateFunctionName(name)) unknownPredicateFunction(pid, name);
  }

  // Named, not temporaries: the loops wait inside.
  const std::vector<std::shared_ptr<orvalis::IfThenIntent>> intents = prepredicate->actives();
  for (const auto& intent : intents) {
    std::set<orvalis::Symbol> resolved;
    const std::set<orvalis::Symbol> actuals = intent->actuals();
    for (const auto& symbol : actuals) {
      // Row references (":2"), spread texts and plain symbols all resolve
      // through the positional quote list's resolver.
      auto pending = positionalQuoteRepopulate(symbol);
      QuoteRef found = co_await std::move(pending);
      const std::optional<tws::Contract>& contract = found.second;
      const std::string shown = contract ? contract->repr() : "None";
      // A file of thousands of entries logs the set-up of its first ones only.
      if (!quiet) velk::log::info("[{}] Tracking contract: {}", pid, shown);
      LookupKey key;
      try {
        if (!contract) throw velk::AssertionError();
        key = addQuoteFromContract(*contract);
      } catch (const std::exception&) {
        velk::log::warning("[{}] Live contract not found?", shown);
        if (std::find(unresolved.begin(), unresolved.end(), symbol) == unresolved.end()) unresolved.push_back(symbol);
        continue;
      }
      resolved.insert(keyText(key));
      auto quote = quoteState.find(key);
      if (quote == quoteState.end() || !quote->second) throw velk::AssertionError();
      symbolToTickerMap[symbol] = quote->second;
    }
    intent->symbols = std::move(resolved);

    // A trigger of hundreds of terms on one field logs its assignment once.
    std::set<std::string> logged;
    // A set-up trigger's lookups are shared by their occurrences: each is
    // bound once.
    std::set<const orvalis::DataExtractor*> wired;
    for (const auto& extractor : intent->extractors()) {
      if (!wired.insert(extractor.get()).second) continue;
      const std::optional<orvalis::Symbol>& written = extractor->actual ? extractor->actual : extractor->symbol;
      if (!written) continue;
      auto bound = symbolToTickerMap.find(*written);
      if (bound == symbolToTickerMap.end()) continue;
      const std::shared_ptr<ITicker> iticker = bound->second;
      const std::string field = extractor->datafield.value_or("");
      const int64_t timeframe = extractor->timeframe.value_or(0);
      extractor->actual = nameForContract(iticker->contract());
      const std::string assigned = fmt::format("{} ({}) @ {} {}", extractor->symbol.value_or(""), *extractor->actual,
                                               field, timeframe ? std::to_string(timeframe) : std::string());
      if (!quiet && logged.insert(assigned).second) velk::log::info("[{}] Assigning field extractor: {}", pid, assigned);
      if (field.empty()) throw velk::AssertionError("A trigger's data reference names no field");
      extractor->datafetcher = triggerFetcher(*this, iticker, field, timeframe);
    }

    for (const auto& function : intent->functions()) bindPredicateFunction(*function, pid);
    // Bound, it rests packed: a trigger of hundreds of terms held its text
    // some 80 times over as node objects.
    intent->pack();
  }
  co_return unresolved;
}

}  // namespace app
