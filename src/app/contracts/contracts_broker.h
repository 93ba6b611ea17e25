// The broker requests that contract resolution and the instrument database
// make, as one narrow interface: the session hands over its broker client
// through IBContractsBroker, tests hand over a scripted one.
#pragma once

#include <vector>

#include "tws/contract.h"
#include "tws/ib.h"
#include "velk/loop.h"

namespace app {

class ContractsBroker {
 public:
  virtual ~ContractsBroker() = default;
  // Each waits in `lane` behind the broker's pacing: the instrument lookups
  // of an order's prices go in the orders lane.
  virtual velk::Awaitable<std::vector<tws::ContractDetails>> reqContractDetailsAsync(tws::Contract contract,
                                                                                     tws::Lane lane) = 0;
  virtual velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsAsync(std::vector<tws::Contract> contracts,
                                                                             bool returnAll, tws::Lane lane) = 0;
  virtual velk::Awaitable<std::vector<tws::PriceIncrement>> reqMarketRuleAsync(int marketRuleId, tws::Lane lane) = 0;
  // The same within `limit` seconds (a time-out error past it). A broker
  // with a pacing queue counts them from when the requests left the queue:
  // a set waiting behind a start-up's burst has not been asked yet.
  virtual velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsWithin(std::vector<tws::Contract> contracts,
                                                                              bool returnAll, tws::Lane lane,
                                                                              double limit) {
    auto work = qualifyContractsAsync(std::move(contracts), returnAll, lane);
    co_return co_await velk::withTimeout(std::move(work), limit);
  }
};

// The session's broker client behind the interface.
class IBContractsBroker : public ContractsBroker {
 public:
  explicit IBContractsBroker(tws::IB& ib) : ib_(ib) {}

  velk::Awaitable<std::vector<tws::ContractDetails>> reqContractDetailsAsync(tws::Contract contract,
                                                                             tws::Lane lane) override {
    co_return co_await ib_.reqContractDetailsAsync(std::move(contract), lane);
  }
  velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsAsync(std::vector<tws::Contract> contracts,
                                                                     bool returnAll, tws::Lane lane) override {
    co_return co_await ib_.qualifyContractsAsync(std::move(contracts), returnAll, lane);
  }
  velk::Awaitable<std::vector<tws::PriceIncrement>> reqMarketRuleAsync(int marketRuleId, tws::Lane lane) override {
    co_return co_await ib_.reqMarketRuleAsync(marketRuleId, lane);
  }
  velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsWithin(std::vector<tws::Contract> contracts,
                                                                      bool returnAll, tws::Lane lane,
                                                                      double limit) override {
    co_return co_await ib_.qualifyContractsAsync(std::move(contracts), returnAll, lane, limit);
  }

 private:
  tws::IB& ib_;
};

}  // namespace app
