// Trigger set-up: the quotes a trigger entry reads are resolved and
// subscribed before the entry is checked on live data.
#include <optional>
#include <stdexcept>

#include "app/session/cli.h"
#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "velk/log.h"

namespace app {

velk::Awaitable<void> DEREVerizadUvo::predicateSetup(std::shared_ptr<orvalis::CheckableRuntime> prepredicate) {
  const orvalis::PredicateId pid = prepredicate->id();
  for (const auto& symbol : prepredicate->actuals()) {
    // A row reference (":2") names the quote in that row; any other text is
    // a symbol to qualify. Text that names no instrument fails the set-up.
    std::optional<tws::Contract> contract;
    if (!symbol.empty() && symbol.front() == ':') {
      contract = quoteResolve(symbol, quotesPositional).second;
    } else {
      std::vector<tws::Contract> one{contractForName(symbol)};
      auto found = co_await qualify(std::move(one));
      if (found.size() == 1 && found.front().conId != 0) contract = found.front();
    }
    const std::string shown = contract ? contract->repr() : "None";
    velk::log::info("[{}] Tracking contract: {}", pid, shown);
    try {
      if (!contract) throw std::invalid_argument("no contract");
      addQuoteFromContract(*contract);
    } catch (const std::exception&) {
      velk::log::warning("[{}] Live contract not found?", shown);
    }
  }
}

}  // namespace app
