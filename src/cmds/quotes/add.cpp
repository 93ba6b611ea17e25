// Command: add
//
// Category: Live Market Quotes
#include "cmds/quotes/add.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "velk/dispatch.h"
#include "velk/unicode.h"

namespace cmds {

std::vector<velk::DArg> IOpQuotesAdd::argmap() const {
  return {velk::DArg("*symbols", {.convert = expandSymbolsArg})};
}

// Subscribes the symbols' quotes, names what was added and lists the typed
// symbols that no added name starts with; saves the client's quote list
// when anything came back, so that the next start restores it.
velk::Awaitable<velk::Value> IOpQuotesAdd::run() {
  std::vector<std::string> symbols;
  for (const velk::Value& s : get("symbols").asSet()) symbols.push_back(s.asText());

  // A bulk command: a list of thousands waits behind the trader's other requests.
  std::vector<tws::Contract> contracts = co_await session().addQuotes(symbols, tws::Lane::Bulk);

  velk::List added;
  std::unordered_set<std::string> matched;
  for (const tws::Contract& c : contracts) {
    std::string name = app::nameForContract(c);
    matched.insert(velk::pyUpper(name.substr(0, name.find(' '))));
    added.emplace_back(std::move(name));
  }
  velk::List failed;
  std::unordered_set<std::string> requested;
  for (const std::string& s : symbols) {
    std::string up = velk::pyUpper(s);
    if (!matched.contains(up) && requested.insert(up).second) failed.emplace_back(std::move(up));
  }

  if (!contracts.empty()) {
    velk::RunResult snapshot = co_await runoplive("qsnapshot", "");
    (void)snapshot;
  }

  // Nothing found for any symbol: the run did not do what was asked.
  if (added.empty() && !failed.empty()) refuse("No contract found for: {}", velk::echoedList(failed));
  velk::Map result;
  result.set(velk::Value("added"), velk::Value(std::move(added)));
  result.set(velk::Value("failed"), velk::Value(std::move(failed)));
  co_return velk::Value(std::move(result));
}

}  // namespace cmds
