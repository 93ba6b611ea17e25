#include "cmds/indicators/open_interest.h"

#include "velk/dispatch.h"

namespace cmds {

// The open interest is ordered by strike first, so each side comes out in
// ascending strike order and a strike's rows on one side are adjacent.
OpenInterestBook splitOpenInterest(const app::OpenInterest& oi) {
  OpenInterestBook book;
  for (const auto& [key, n] : oi) {
    const bool call = key.second == "call";
    auto& side = call ? book.calls : book.puts;
    if (!side.empty() && side.back().first == key.first)
      side.back().second += n;
    else
      side.emplace_back(key.first, n);
    (call ? book.callOI : book.putOI) += n;
  }
  // Both sides' strikes merged, each once.
  const auto& c = book.calls;
  const auto& p = book.puts;
  book.strikes.reserve(c.size() + p.size());
  size_t i = 0, j = 0;
  while (i < c.size() || j < p.size()) {
    if (j == p.size() || (i < c.size() && c[i].first < p[j].first)) {
      book.strikes.push_back(c[i++].first);
    } else if (i == c.size() || p[j].first < c[i].first) {
      book.strikes.push_back(p[j++].first);
    } else {
      book.strikes.push_back(c[i++].first);
      ++j;
    }
  }
  return book;
}

velk::Awaitable<FetchedOpenInterest> fetchOpenInterest(std::string symbol, std::string serviceDate) {
  const std::string failed =
      "Could not fetch OI data for " + velk::echoedWord(symbol) + " " + velk::echoedWord(serviceDate) + " from Tradier";
  std::optional<std::string> refusal;
  FetchedOpenInterest out;
  try {
    auto fetching = app::getOptionChainOIFromTradier(symbol, serviceDate);
    out.oi = co_await std::move(fetching);
  } catch (const app::TradierStatusError& e) {
    refusal = e.what();
  }
  if (refusal) out.refused = failed + ": " + *refusal;
  else if (!out.oi || out.oi->empty()) out.refused = failed;
  co_return out;
}

}  // namespace cmds
