// Command: oadd
//
// Category: Live Market Quotes
#include "cmds/quotes/oadd.h"

#include <memory>
#include <vector>

#include "app/session/cli.h"
#include "cmds/utils.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace cmds {

namespace {

velk::Value orderIdWords(const velk::Value& words) {
  velk::List ids;
  for (const velk::Value& w : words.asList()) {
    std::optional<int64_t> id = readWholeNumber(w.asText());
    if (!id) throw velk::ValueError("invalid literal for int() with base 10: " + w.repr());
    ids.emplace_back(*id);
  }
  return ids;
}

// Caches the contract with this id through the session's resolution.
velk::Awaitable<void> cacheContract(app::DEREVerizadUvo& s, int conId) {
  if (s.conIdCache->contains(velk::Value(static_cast<int64_t>(conId)))) co_return;
  tws::Contract bare;
  bare.conId = conId;
  auto qualifying = s.qualify({bare});
  std::vector<tws::Contract> ignored = co_await std::move(qualifying);
  (void)ignored;
}

}  // namespace

std::vector<velk::DArg> IOpQuotesAddFromOrderId::argmap() const {
  return {velk::DArg("*orderIds", {.convert = orderIdWords})};
}

// Quotes the instruments of the open orders (all, or those with the given
// ids): each contract or spread leg cached first, then the order's own
// contract (a spread's bag as one quote) subscribed, then the client's
// quote list saved.
velk::Awaitable<velk::Value> IOpQuotesAddFromOrderId::run() {
  app::DEREVerizadUvo& s = session();
  const std::vector<std::shared_ptr<tws::Trade>> open = s.ib->openTrades();
  std::vector<std::shared_ptr<tws::Trade>> chosen;
  const velk::List& ids = get("orderIds").asList();
  if (ids.empty()) {
    chosen = open;
  } else {
    for (const velk::Value& id : ids) {
      std::shared_ptr<tws::Trade> found;
      for (const auto& t : open)
        if (t && t->order.orderId == id.asInt()) {
          found = t;
          break;
        }
      if (found)
        chosen.push_back(found);
      else
        velk::log::error("No order found for id {}", id.asInt());
    }
  }
  // Ids named and none of them an open order: nothing to quote.
  if (chosen.empty() && !ids.empty()) co_return fail("No open order found for: " + velk::Value(ids).str());
  if (chosen.empty()) co_return velk::Value();

  for (const auto& trade : chosen) {
    const tws::Contract contract = trade->contract;
    if (!contract.comboLegs.empty()) {
      for (const tws::ComboLeg& leg : contract.comboLegs) co_await cacheContract(s, leg.conId);
    } else {
      co_await cacheContract(s, contract.conId);
    }
    s.addQuoteFromContract(contract);
  }
  velk::RunResult snapshot = co_await runoplive("qsnapshot", "");
  (void)snapshot;
  co_return velk::Value();
}

}  // namespace cmds
