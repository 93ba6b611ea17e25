// The session's side of order placement: its broker client, instrument
// database, contract cache, quote subscriptions and quotes, lent to the
// order operations.
#include "app/session/cli.h"
#include "velk/dispatch.h"

namespace app {

tws::IB& DEREVerizadUvo::hostBroker() {
  if (!ib) throw velk::AssertionError("no broker client");
  return *ib;
}

IInstrumentDatabase& DEREVerizadUvo::hostInstruments() {
  if (!idb) throw velk::AssertionError("no instrument database");
  return *idb;
}

ContractQualifier& DEREVerizadUvo::hostContracts() {
  if (!contracts) throw velk::AssertionError("no contract cache");
  return *contracts;
}

LookupKey DEREVerizadUvo::hostSubscribe(const tws::Contract& contract) { return addQuoteFromContract(contract); }

std::pair<std::optional<double>, std::optional<double>> DEREVerizadUvo::hostQuote(const LookupKey& key, bool show) {
  return currentQuote(key, show);
}

const ITicker* DEREVerizadUvo::hostTicker(const LookupKey& key) const {
  auto found = quoteState.find(key);
  if (found == quoteState.end()) return nullptr;
  return found->second.get();
}

}  // namespace app
