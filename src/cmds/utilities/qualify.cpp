// Command: qualify
//
// Category: Utilities
#include "cmds/utilities/qualify.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "tws/contract.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/record.h"

namespace cmds {

std::vector<velk::DArg> IOpQualify::argmap() const {
  // Brace expansions of every word, each text once, in code-point order.
  return {velk::DArg("*symbols", {.convert = sortedSymbolsArg})};
}

// Fills the session's contract cache: contracts it holds come from there,
// the others from the broker, and each new one is stored for later lookups.
velk::Awaitable<velk::Value> IOpQualify::run() {
  app::DEREVerizadUvo& s = session();
  const velk::Value symbols = get("symbols");
  velk::log::info("Qualifying for names: {}", symbols);

  // Every contract is made before any is qualified, so one bad symbol stops
  // the run before the broker is asked anything.
  std::vector<tws::Contract> contracts;
  velk::List made;
  for (const velk::Value& sym : symbols.asList()) {
    contracts.push_back(app::contractForName(sym.asText()));
    made.push_back(velk::record(contracts.back()));
  }
  velk::log::info("Qualifying: {}", velk::Value(made));

  std::vector<tws::Contract> got = co_await s.qualify(std::move(contracts), tws::Lane::Bulk);
  if (std::none_of(got.begin(), got.end(), [](const tws::Contract& c) { return c.conId != 0; }))
    refuse("No contract found for: {}", velk::echoedList(symbols.asList()));
  velk::List result;
  for (auto& c : got) result.push_back(velk::record(std::move(c)));
  const velk::Value out(std::move(result));
  velk::log::info("Result: {}", out);
  co_return out;
}

}  // namespace cmds
