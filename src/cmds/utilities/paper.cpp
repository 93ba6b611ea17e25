// Command: paper
//
// Category: Utilities
#include "cmds/utilities/paper.h"

#include <optional>
#include <string>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pyfloat.h"

namespace cmds {

namespace {

velk::Value floatWord(const velk::Value& word) { return velk::Value(velk::pyFloat(word.asText())); }

// The first remaining word as a price; none when no word remains.
velk::Value firstFloatWord(const velk::Value& words) {
  const velk::List& list = words.asList();
  if (list.empty()) return velk::Value();
  return velk::Value(velk::pyFloat(list.front().asText()));
}

bool present(const std::optional<double>& v) { return v && *v != 0; }

}  // namespace

std::vector<velk::DArg> IOpPaper::argmap() const {
  return {
      velk::DArg("symbol", {.desc = "Symbol to trade"}),
      velk::DArg("qty", {.convert = floatWord, .desc = "Quantity to trade"}),
      velk::DArg("*price", {.convert = firstFloatWord,
                            .desc = "Price to trade (optional; will be looked up live if not provided)"}),
  };
}

// Records a simulated trade; nothing reaches the broker. The live midpoint
// prices the trade when no price is given and values what is left open.
velk::Awaitable<velk::Value> IOpPaper::run() {
  app::DEREVerizadUvo& s = session();
  const std::string symbol = get("symbol").asText();
  const double qty = get("qty").asFloat();
  const velk::Value price = get("price");

  // Created at once, even when the run fails later; the map's nodes never
  // move, so the reference survives the wait below.
  app::PaperLog& paper = s.paperLog[symbol];
  app::QuoteRef found = co_await s.positionalQuoteRepopulate(symbol);

  velk::Value current;
  if (found.second) {
    const app::LookupKey* key = app::lookupKey(*found.second);
    if (!key) throw velk::AssertionError("The contract of " + symbol + " has no quote key");
    const auto [bid, ask] = s.currentQuote(*key, false);
    if (present(bid) && present(ask)) current = velk::Value((*bid + *ask) / 2);
  }

  if (qty != 0) {
    const bool given = !price.isNone() && price.asFloat() != 0;
    paper.log(velk::Value(qty), given ? price : current);
  }
  const velk::Map report = paper.report(current);
  velk::log::info("[{}] Profit Report: {}", symbol, velk::pformat(velk::Value(report)));
  co_return velk::Value(report);
}

}  // namespace cmds
