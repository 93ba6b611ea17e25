// Spread contracts from symbol requests, the guarantee rule and the leg order
// per order side, against a scripted broker.
#include "app/contracts/contracts_spread.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "support/scratch.h"
#include "velk/log.h"

namespace {

using orvalis::Side;
using tws::ComboLeg;
using tws::Contract;

// Qualifies a request built from a symbol by its descriptor, a bare id by id.
struct ScriptedBroker : app::ContractsBroker {
  std::map<std::string, Contract> bySymbol;  // descriptor of the built request -> answer
  std::map<int, Contract> byId;
  // Counts requests, not contracts: a request for several legs adds one.
  int calls = 0;

  // Builds the request with the same function that turns symbols into contracts, so its descriptor
  // equals that of a later request for the symbol. The answer is filed under its id too, for
  // lookups that know only a leg's id.
  void add(const std::string& symbol, int conId, const std::string& exchange) {
    Contract req = app::contractForName(symbol);
    Contract answer = req;
    answer.conId = conId;
    answer.exchange = exchange;
    // Answers for futures and their options get the plain symbol, from which the tests expect
    // combination names such as AAPL,ES. The key below is taken from the unchanged request, so
    // this does not affect the lookup.
    if (answer.kind == tws::ContractKind::Future || answer.kind == tws::ContractKind::FuturesOption)
      answer.symbol = "ES";
    bySymbol[app::contractToSymbolDescriptor(req)] = answer;
    byId[conId] = answer;
  }

  velk::Awaitable<std::vector<tws::ContractDetails>> reqContractDetailsAsync(Contract, tws::Lane) override {
    co_return std::vector<tws::ContractDetails>{};
  }
  velk::Awaitable<std::vector<tws::PriceIncrement>> reqMarketRuleAsync(int, tws::Lane) override {
    co_return std::vector<tws::PriceIncrement>{};
  }
  velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsAsync(std::vector<Contract> cs, bool,
                                                                       tws::Lane) override {
    ++calls;
    std::vector<tws::Qualified> out;
    for (const auto& c : cs) {
      if (c.conId != 0) {
        auto it = byId.find(c.conId);
        // An unknown id or descriptor gives an empty answer, which qualification treats as
        // unresolved.
        out.push_back(it == byId.end() ? tws::Qualified{} : tws::Qualified{it->second});
        continue;
      }
      auto it = bySymbol.find(app::contractToSymbolDescriptor(c));
      out.push_back(it == bySymbol.end() ? tws::Qualified{} : tws::Qualified{it->second});
    }
    co_return out;
  }
};

// Every leg gets the same ratio, and the legs keep the order given, so tests control the input
// order that sorting has to undo.
orvalis::OrderRequest request(std::vector<std::pair<Side, std::string>> legs, int64_t ratio = 1) {
  orvalis::OrderRequest r;
  for (auto& [side, sym] : legs) r.orders.emplace_back(side, ratio, sym);
  return r;
}

std::vector<int> legIds(const Contract& bag) {
  std::vector<int> out;
  for (const auto& l : bag.comboLegs) out.push_back(l.conId);
  return out;
}

tws::Order action(const std::string& a) {
  tws::Order o;
  o.action = a;
  return o;
}

// Ids are chosen to make the leg order visible: the call has 200, the put 100, and the stocks and
// futures have higher ones. The two AAPL options trade on different exchanges, so the exchange of
// a combination tells which leg it came from.
class SpreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = korvane::testing::freshTempDir("spread");
    // Has to come before the cache is opened, which takes its directory from this variable.
    setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
    cache = app::openContractCache();
    q = std::make_unique<app::ContractQualifier>(*cache, broker);
    broker.add("AAPL250117C00150000", 200, "CBOE");
    broker.add("AAPL250117P00140000", 100, "AMEX");
    broker.add("AAPL", 300, "SMART");
    broker.add("MSFT", 400, "SMART");
    broker.add("/ES", 500, "CME");
    broker.add("/ES251219C06000000", 600, "CME");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::optional<Contract> bag(orvalis::OrderRequest r) {
    return velk::runUntilComplete(app::bagForSpread(*q, std::move(r)));
  }

  std::string dir;
  ScriptedBroker broker;
  std::unique_ptr<velk::DiskCache> cache;
  std::unique_ptr<app::ContractQualifier> q;
};

TEST_F(SpreadTest, CombinationsFromRequests) {
  // Options come first with the larger id leading, then the other legs by rising id, whatever
  // order they were given in: a stock 300, a put 100 and a call 200 become 200, 100, 300. Symbols
  // are listed once each in alphabetical order, so MSFT and AAPL give AAPL,MSFT.
  struct Case {
    const char* name;
    std::vector<std::pair<Side, std::string>> legs;
    const char* symbol;
    std::vector<int> ids;
    const char* exchange;
  } cases[] = {
      {"two options, one underlying",
       {{Side::BUY, "AAPL250117P00140000"}, {Side::SELL, "AAPL250117C00150000"}},
       "AAPL", {200, 100}, "AMEX"},  // guaranteed: the exchange of the leg that sorts last
      {"two underlyings", {{Side::BUY, "MSFT"}, {Side::SELL, "AAPL"}}, "AAPL,MSFT", {300, 400}, "SMART"},
      {"stock and option: the option first",
       {{Side::BUY, "AAPL"}, {Side::BUY, "AAPL250117C00150000"}}, "AAPL", {200, 300}, "SMART"},
      {"options and a stock",
       {{Side::BUY, "AAPL"}, {Side::BUY, "AAPL250117P00140000"}, {Side::SELL, "AAPL250117C00150000"}},
       "AAPL", {200, 100, 300}, "SMART"},
      {"future and futures option: not guaranteed",
       {{Side::BUY, "/ES251219C06000000"}, {Side::SELL, "/ES"}}, "ES", {600, 500}, "SMART"},
      {"stock, option and future: guaranteed",
       {{Side::BUY, "/ES"}, {Side::BUY, "AAPL"}, {Side::BUY, "AAPL250117C00150000"}}, "AAPL,ES",
       {200, 300, 500}, "CME"},
  };
  for (const auto& c : cases) {
    auto got = bag(request(c.legs));
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(got) << c.name;
    EXPECT_TRUE(got->isBag()) << c.name;
    EXPECT_EQ(got->symbol, c.symbol) << c.name;
    EXPECT_EQ(legIds(*got), c.ids) << c.name;
    // A guaranteed spread takes the exchange of its last sorted leg, such as CME when the future
    // 500 ends the list. One that is not guaranteed goes to SMART, even if both legs trade on CME.
    EXPECT_EQ(got->exchange, c.exchange) << c.name;
    EXPECT_EQ(got->currency, "USD") << c.name;
  }
}

TEST_F(SpreadTest, LegsCarryRatioActionAndOwnExchange) {
  auto got = bag(request({{Side::BUY, "/ES251219C06000000"}, {Side::SELL, "/ES"}}, 3));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->comboLegs.size(), 2u);
  const ComboLeg fop = got->comboLegs[0];
  EXPECT_EQ(fop.ratio, 3);
  EXPECT_EQ(fop.action, "BUY");
  // The leg keeps the exchange of its own contract, while the combination around it is routed to
  // SMART.
  EXPECT_EQ(fop.exchange, "CME");
  EXPECT_EQ(got->comboLegs[1].action, "SELL");
  EXPECT_EQ(got->exchange, "SMART");
}

// All legs go to the broker in one request; the guarantee check then finds
// them in the contract cache by id.
TEST_F(SpreadTest, OneBrokerRequestForAllLegs) {
  ASSERT_TRUE(bag(request({{Side::BUY, "AAPL"}, {Side::BUY, "MSFT"}})));
  EXPECT_EQ(broker.calls, 1);
}

TEST_F(SpreadTest, UnresolvedLegLogsAndYieldsNothing) {
  velk::log::Capture logs(velk::log::ERROR);
  // A single unresolved leg is enough to give up the whole combination, although the other leg did
  // qualify.
  EXPECT_FALSE(bag(request({{Side::BUY, "AAPL"}, {Side::BUY, "NOPE"}})));
  EXPECT_NE(logs.joined().find("Not all contracts qualified! Got: "), std::string::npos);
}

TEST_F(SpreadTest, SingleRequests) {
  // bagForSpread hands one leg back as qualification left it, resolved or not.
  auto one = bag(request({{Side::BUY, "NOPE"}}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->conId, 0);
  EXPECT_EQ(bag(request({{Side::BUY, "MSFT"}}))->conId, 400);

  auto single = velk::runUntilComplete(app::contractForOrderRequest(*q, request({{Side::BUY, "MSFT"}})));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->conId, 400);
  // Unlike bagForSpread, this function returns nothing for a contract left without an id, so its
  // callers do not receive an unresolved contract.
  EXPECT_FALSE(velk::runUntilComplete(app::contractForOrderRequest(*q, request({{Side::BUY, "NOPE"}}))));
  EXPECT_FALSE(velk::runUntilComplete(app::contractForOrderRequest(*q, orvalis::OrderRequest{})));
  auto spread = velk::runUntilComplete(
      app::contractForOrderRequest(*q, request({{Side::BUY, "AAPL"}, {Side::BUY, "MSFT"}})));
  ASSERT_TRUE(spread);
  EXPECT_TRUE(spread->isBag());
}

TEST_F(SpreadTest, LegOrderPerOrderSide) {
  // Comes back in buying order 200, 100, 300; selling must turn that into 300, 100, 200.
  auto purchase = bag(request({{Side::BUY, "AAPL"}, {Side::BUY, "AAPL250117P00140000"},
                               {Side::SELL, "AAPL250117C00150000"}}));
  ASSERT_TRUE(purchase);
  const Contract original = *purchase;
  // HOLD stands for an action that is neither side: it gets the same order as BUY.
  struct Case {
    const char* action;
    std::vector<int> ids;
  } cases[] = {{"SELL", {300, 100, 200}}, {"BUY", {200, 100, 300}}, {"HOLD", {200, 100, 300}}};
  for (const auto& c : cases) {
    Contract got = velk::runUntilComplete(app::contractForOrderSide(*q, action(c.action), *purchase));
    EXPECT_EQ(legIds(got), c.ids) << c.action;
    EXPECT_TRUE(got.isBag());
  }
  EXPECT_TRUE(purchase->sameFields(original));  // the given combination is never changed

  Contract stock = tws::Stock("AAPL", "SMART", "USD");
  // A contract that is not a combination has no legs to sort and comes back unchanged, even for a
  // sell order.
  EXPECT_TRUE(velk::runUntilComplete(app::contractForOrderSide(*q, action("SELL"), stock)).sameFields(stock));
}

TEST_F(SpreadTest, SameLegTwiceKeepsItsOrder) {
  // Contract 300 appears twice and the ratio tells the two legs apart.
  std::vector<ComboLeg> legs = {{300, 1, "BUY", "SMART"}, {200, 1, "BUY", "CBOE"}, {300, 2, "SELL", "SMART"}};
  // The equal legs must keep their order in both directions. Reversing a finished list for -1
  // would give ratios 2, 1 and fail here.
  for (int mult : {1, -1}) {
    auto got = velk::runUntilComplete(app::sortLegsDirection(*q, legs, mult));
    std::vector<int> ratiosOf300;
    for (const auto& l : got)
      if (l.conId == 300) ratiosOf300.push_back(l.ratio);
    EXPECT_EQ(ratiosOf300, (std::vector<int>{1, 2})) << mult;
  }
}

TEST_F(SpreadTest, GuaranteeRule) {
  // A combination without legs counts as guaranteed.
  EXPECT_TRUE(velk::runUntilComplete(app::isGuaranteedSpread(*q, tws::Bag())));
  // A future paired with just a stock or just an option is not guaranteed, and neither is a future
  // with its own option. Stock, option and future together are, so the rule depends on the whole
  // set of types and cannot be decided pair by pair.
  struct Case {
    std::vector<int> ids;
    bool want;
  } cases[] = {
      {{200, 100}, true},       {{300, 400}, true},  {{300, 200}, true},
      {{300, 200, 500}, true},  {{500, 600}, false}, {{200, 500}, false},
      {{300, 500}, false},
  };
  for (const auto& c : cases) {
    std::vector<ComboLeg> legs;
    // The legs differ only in their id, so the types that decide the outcome have to come from the
    // contracts looked up by id.
    for (int id : c.ids) legs.push_back({id, 1, "BUY", "SMART"});
    EXPECT_EQ(velk::runUntilComplete(app::isGuaranteedSpread(*q, tws::Bag(legs))), c.want) << c.ids.size();
  }
}

TEST(OptionScoreTest, OptionsSortFirst) {
  // Options get the negative of their id, so a rising sort puts them before other contracts and
  // the larger id first: -200 comes before -100, and both before 300.
  EXPECT_EQ(app::optionScoreFirst(200, "OPT"), -200);
  EXPECT_EQ(app::optionScoreFirst(200, "FOP"), -200);
  EXPECT_EQ(app::optionScoreFirst(200, "STK"), 200);
  EXPECT_EQ(app::optionScoreFirst(200, "FUT"), 200);
}

}  // namespace
