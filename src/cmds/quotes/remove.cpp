// Command: remove (alias rm)
//
// Category: Live Market Quotes
#include "cmds/quotes/remove.h"

#include <exception>
#include <string>

#include "app/contracts/contracts_lookup.h"
#include "app/session/cli.h"
#include "app/session/quote_removal.h"
#include "cmds/utils.h"
#include "tws/ib.h"
#include "velk/dispatch.h"
#include "velk/glob.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/unicode.h"

namespace cmds {

velk::Value lookupKeyValue(const app::LookupKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return velk::Value(*text);
  velk::Tuple legs;
  for (const auto& [ratio, action, conId] : std::get<std::vector<app::LegKey>>(key))
    legs.items.emplace_back(velk::Tuple{{velk::Value(ratio), velk::Value(action), velk::Value(conId)}});
  return velk::Value(std::move(legs));
}

std::vector<velk::DArg> IOpQuotesRemove::argmap() const { return {velk::DArg("*symbols")}; }

namespace {

bool isPattern(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

std::vector<std::string> words(const velk::Value& v) {
  std::vector<std::string> out;
  if (v.kind() == velk::Value::Kind::List)
    for (const auto& w : v.asList()) out.push_back(w.asText());
  return out;
}

}  // namespace

void IOpQuotesRemove::unsubscribe(const tws::Contract& contract) {
  if (!session().ib->cancelMktData(contract)) velk::log::error("Failed to unsubscribe for: {}", contract.repr());
}

void IOpQuotesRemove::removeResolved(const tws::Contract& contract) {
  const app::LookupKey* symkey = app::lookupKey(contract);
  if (!symkey) return;
  try {
    if (!app::dropLiveQuote(session(), *symkey)) return;
    removed_.push_back(lookupKeyValue(*symkey));
    velk::log::info("[{}] Removed: {}", app::keyText(*symkey), app::nameForContract(contract));
  } catch (...) {
    if (velk::isCancellation(std::current_exception())) throw;
  }
}

// Each distinct text, in ascending order, by row reference, pattern over the
// live text keys, live key, or resolution to a contract; then the spreads
// are re-linked and the snapshot saved.
velk::Awaitable<velk::Value> IOpQuotesRemove::run() {
  app::DEREVerizadUvo& s = session();
  removed_.clear();
  for (const std::string& text : expand_symbols(words(get("symbols")))) {
    const std::string upper = velk::pyUpper(text);
    if (upper.starts_with(":")) {
      const app::QuoteRef ref = app::quoteResolve(upper, s.quotesPositional);
      if (!ref.second) continue;
      unsubscribe(*ref.second);
      removeResolved(*ref.second);
      continue;
    }
    if (isPattern(upper)) {
      const velk::Glob glob(upper, true);
      std::vector<std::string> keys;
      for (const auto& [key, quote] : s.quoteState)
        if (const auto* k = std::get_if<std::string>(&key)) keys.push_back(*k);
      for (const std::string& key : keys) {
        if (!glob.matches(key)) continue;
        auto found = s.quoteState.find(key);
        if (found == s.quoteState.end()) continue;
        if (found->second && found->second->ticker && found->second->ticker->contract)
          unsubscribe(*found->second->ticker->contract);
        app::dropLiveQuote(s, app::LookupKey(key));
        removed_.push_back(velk::Value(key));
        velk::log::info("[{}] Removed (glob)", key);
      }
      continue;
    }
    if (auto found = s.quoteState.find(upper); found != s.quoteState.end()) {
      if (found->second && found->second->ticker && found->second->ticker->contract)
        unsubscribe(*found->second->ticker->contract);
      app::dropLiveQuote(s, app::LookupKey(upper));
      removed_.push_back(velk::Value(upper));
      velk::log::info("[{}] Removed", upper);
      continue;
    }
    app::QuoteRef ref = co_await s.positionalQuoteRepopulate(upper);
    if (!ref.second) continue;
    unsubscribe(*ref.second);
    removeResolved(*ref.second);
  }

  s.complyITickersSharedState();
  velk::RunResult saved = co_await runoplive("qsnapshot");
  (void)saved;

  if (removed_.empty()) refuse("No quote found to remove for: {}", velk::echoedList(get("symbols").asList()));
  velk::Map result;
  result.set(velk::Value("removed"), velk::Value(std::move(removed_)));
  result.set(velk::Value("failed"), velk::Value(velk::List{}));
  co_return velk::Value(velk::Map{{"result", velk::Value(std::move(result))}});
}

}  // namespace cmds
