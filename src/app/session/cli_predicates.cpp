// Trigger set-up: the quotes a trigger entry reads are resolved and
// subscribed before the entry is checked on live data.
#include <cctype>
#include <functional>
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

namespace app {

// The least reader set: quote prices, the symbol and the volume-weighted
// average; indicator fields follow with the trigger commands.
std::optional<std::function<velk::Value()>> DEREVerizadUvo::dataExtractorForTicker(std::shared_ptr<ITicker> iticker,
                                                                                   std::string field,
                                                                                   int64_t timeframe) {
  (void)timeframe;
  for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto opt = [](std::optional<double> v) { return v ? velk::Value(*v) : velk::Value(); };
  using Reader = std::function<velk::Value()>;
  if (field == "bid") return Reader([iticker, opt] { return opt(iticker->quote().bid); });
  if (field == "ask") return Reader([iticker, opt] { return opt(iticker->quote().ask); });
  if (field == "mid" || field == "midpoint" || field == "live")
    return Reader([iticker, opt] { return opt(iticker->current()); });
  if (field == "last") return Reader([iticker, opt] { return opt(iticker->quote().last); });
  if (field == "high") return Reader([iticker, opt] { return opt(iticker->ticker->high); });
  if (field == "low") return Reader([iticker, opt] { return opt(iticker->ticker->low); });
  if (field == "open") return Reader([iticker, opt] { return opt(iticker->ticker->open); });
  if (field == "close") return Reader([iticker, opt] { return opt(iticker->ticker->close); });
  if (field == "vwap") return Reader([iticker] { return velk::Value(iticker->vwap()); });
  if (field == "sym" || field == "symbol")
    return Reader([this, iticker] { return velk::Value(nameForContract(iticker->contract())); });
  velk::log::warning("Unexpected field requested? This won't work: {}", field);
  return std::nullopt;
}

}  // namespace app
