// Taking one quote off the live quote state.
#include "app/session/quote_removal.h"

#include "app/session/cli.h"

namespace app {

std::shared_ptr<ITicker> dropLiveQuote(DEREVerizadUvo& session, const LookupKey& key) {
  auto found = session.quoteState.find(key);
  if (found == session.quoteState.end()) return nullptr;
  std::shared_ptr<ITicker> quote = found->second;
  session.quoteState.erase(key);
  if (!quote) return quote;
  for (ITicker* bag : quote->bags)
    for (auto& [ratio, leg] : bag->legs)
      if (leg == quote.get()) leg = nullptr;
  for (auto& [ratio, leg] : quote->legs)
    if (leg) leg->bags.erase(quote.get());
  quote->bags.clear();
  quote->legs.clear();
  return quote;
}

}  // namespace app
