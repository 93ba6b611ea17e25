// Option chains from the options-data service or the broker's details.
#include "app/contracts/contracts_chains.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "velk/dispatch.h"
#include "velk/log.h"

namespace {

using tws::Contract;

// Details by requested date: (expiry, strike) pairs.
struct ChainBroker : app::ContractsBroker {
  std::map<std::string, std::vector<std::pair<std::string, double>>> answers;
  std::vector<std::string> requested;

  velk::Awaitable<std::vector<tws::ContractDetails>> reqContractDetailsAsync(Contract c, tws::Lane) override {
    requested.push_back(c.lastTradeDateOrContractMonth);
    std::vector<tws::ContractDetails> out;
    for (const auto& [expiry, strike] : answers[c.lastTradeDateOrContractMonth]) {
      tws::ContractDetails d;
      Contract k = c;
      k.lastTradeDateOrContractMonth = expiry;
      k.strike = strike;
      d.contract = k;
      out.push_back(d);
    }
    co_return out;
  }
  velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsAsync(std::vector<Contract>, bool,
                                                                       tws::Lane) override {
    co_return std::vector<tws::Qualified>{};
  }
  velk::Awaitable<std::vector<tws::PriceIncrement>> reqMarketRuleAsync(int, tws::Lane) override {
    co_return std::vector<tws::PriceIncrement>{};
  }
};

struct ServiceCalls {
  int count = 0;
  app::ExpirationChain answer;
};

app::ExpirationSource scripted(ServiceCalls* calls) {
  return [calls](std::string) -> velk::Awaitable<std::optional<app::ExpirationChain>> {
    ++calls->count;
    return [](app::ExpirationChain a) -> velk::Awaitable<std::optional<app::ExpirationChain>> {
      co_return a;
    }(calls->answer);
  };
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TRADIER_KEY");
    broker.answers["20240119"] = {{"20240119", 150}, {"20240119", 140}, {"20240119", 150}};
    broker.answers["20240216"] = {{"20240216", 160}};
    broker.answers["202403"] = {{"20240322", 5}, {"20240308", 7}, {"20240315", 6}, {"20240308", 6}};
  }
  void TearDown() override { unsetenv("TRADIER_KEY"); }
  app::StrikeChain run(Contract& c, std::optional<std::vector<std::string>> dates) {
    return velk::runUntilComplete(app::fetchContractExpirations(broker, c, std::move(dates), scripted(&service)));
  }

  ChainBroker broker;
  ServiceCalls service;
};

TEST_F(ChainTest, BrokerPathSortsDatesAndCollapsesStrikes) {
  Contract opt = tws::Option("AAPL", "", 0, "C", "SMART");
  opt.localSymbol = "AAPL";
  velk::log::Capture logs(velk::log::INFO);
  auto got = run(opt, std::vector<std::string>{"20240216", "20240119", "20240216"});
  EXPECT_EQ(broker.requested, (std::vector<std::string>{"20240119", "20240216"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "20240119");
  EXPECT_EQ(got[0].second, (std::vector<double>{140, 150}));
  EXPECT_EQ(got[1].second, (std::vector<double>{160}));
  EXPECT_EQ(opt.lastTradeDateOrContractMonth, "20240216");  // the template holds the last date
  EXPECT_NE(logs.joined().find("] Requested dates: ['20240119', '20240216']"), std::string::npos);
  EXPECT_NE(logs.joined().find("[AAPL20240119] Populating strikes..."), std::string::npos);
}

TEST_F(ChainTest, MonthRequestGivesEveryExpiration) {
  Contract opt = tws::Option("AAPL");
  auto got = run(opt, std::vector<std::string>{"202403"});
  EXPECT_EQ(broker.requested.size(), 1u);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, "20240308");
  EXPECT_EQ(got[0].second, (std::vector<double>{6, 7}));
  EXPECT_EQ(got[2].first, "20240322");
}

TEST_F(ChainTest, DatesAreNeededOnTheBrokerPath) {
  Contract opt = tws::Option("AAPL");
  EXPECT_THROW(run(opt, std::nullopt), velk::AssertionError);
  EXPECT_THROW(run(opt, std::vector<std::string>{}), velk::AssertionError);
  EXPECT_TRUE(broker.requested.empty());
}

TEST_F(ChainTest, WhoAsksTheService) {
  service.answer = {{"20240119", {1, 2, 3, 4, 5}}};
  struct Case {
    const char* key;
    bool stock;
    bool serviceEmpty;
    int serviceCalls;
    bool fromService;
  } cases[] = {
      {nullptr, true, false, 0, false},  // no key: the broker, stocks included
      {"", true, false, 0, false},
      {"k", false, false, 0, false},  // an option template: the broker
      {"k", true, false, 1, true},
      {"k", true, true, 1, false},  // the service lists nothing: the broker
  };
  for (const auto& c : cases) {
    if (c.key)
      setenv("TRADIER_KEY", c.key, 1);
    else
      unsetenv("TRADIER_KEY");
    service.count = 0;
    app::ExpirationChain saved = service.answer;
    if (c.serviceEmpty) service.answer.clear();
    Contract k = c.stock ? tws::Stock("AAPL", "SMART") : tws::Option("AAPL");
    auto got = run(k, std::vector<std::string>{"20240216"});
    service.answer = saved;
    EXPECT_EQ(service.count, c.serviceCalls);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, c.fromService ? "20240119" : "20240216");
  }
}

}  // namespace
