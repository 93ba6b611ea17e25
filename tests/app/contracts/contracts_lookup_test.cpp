// Row references, positions by wildcard, quantities, costs and multipliers.
#include "app/contracts/contracts_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "velk/dispatch.h"

namespace {

using tws::Contract;

struct Host : app::QuoteHost {
  std::string nameForContract(const Contract& c) override { return c.symbol; }
  void announce(const std::string&, app::Announcement) override {}
};

std::shared_ptr<app::ITicker> quote(Host& host, std::optional<Contract> c) {
  auto t = std::make_shared<tws::Ticker>();
  t->contract = c ? c : Contract{};
  auto q = std::make_shared<app::ITicker>(t, host);
  if (!c) t->contract.reset();
  return q;
}

Contract withLocal(Contract c, const std::string& local, int conId = 0) {
  c.localSymbol = local;
  c.conId = conId;
  return c;
}

TEST(QuoteResolveTest, RowReferences) {
  Host host;
  app::QuoteRows rows = {
      {"AAPL", quote(host, withLocal(tws::Stock("AAPL", "SMART", "USD"), "AAPL", 1))},
      {"AAPL  240119C00150000", quote(host, withLocal(tws::Option("AAPL"), "AAPL  240119C00150000", 2))},
  };
  struct Case {
    const char* ref;
    const char* symbol;  // nullptr: no row
  } cases[] = {
      {":0", "AAPL"},  {":1", "AAPL240119C00150000"}, {":-1", "AAPL240119C00150000"}, {":-2", "AAPL"},
      {":2", nullptr}, {":-3", nullptr},   {":", nullptr},   {":a", nullptr},  {":1.0", nullptr},
      {":1 1", nullptr}, {":1 ", "AAPL240119C00150000"},  {": 1", "AAPL240119C00150000"},
      {":+1", "AAPL240119C00150000"}, {"", nullptr},
  };
  for (const auto& c : cases) {
    auto [sym, contract] = app::quoteResolve(c.ref, rows);
    if (!c.symbol) {
      EXPECT_FALSE(sym) << c.ref;
      EXPECT_FALSE(contract) << c.ref;
      continue;
    }
    ASSERT_TRUE(sym && contract) << c.ref;
    EXPECT_EQ(*sym, c.symbol) << c.ref;
  }
  EXPECT_EQ(app::quoteResolve(":1", rows).second->conId, 2);
  EXPECT_FALSE(app::quoteResolve(":0", {}).first);

  app::QuoteRows bySymbol = {{"X", quote(host, tws::Stock("XYZ"))}};
  EXPECT_EQ(*app::quoteResolve(":0", bySymbol).first, "XYZ");  // empty local symbol: the symbol
  app::QuoteRows broken = {{"X", quote(host, std::nullopt)}};
  EXPECT_THROW(app::quoteResolve(":0", broken), velk::AssertionError);
}

TEST(WildcardTest, ShellPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"AAPL", "AAPL", true},        {"AAPL", "AAPL240119C00150000", false}, {"AAPL*", "AAPL240119C00150000", true},
      {"AAPL*", "AAPL", true},       {"aapl", "AAPL", false},                {"ESZ?", "ESZ4", true},
      {"ESZ?", "ESZ44", false},      {"ES[HZ]4", "ESZ4", true},              {"ES[!HZ]4", "ESZ4", false},
      {"ES[!HZ]4", "ESM4", true},    {"ES[A-J]4", "ESH4", true},             {"[", "[", true},
      {"*C0015*", "AAPL240119C00150000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(app::wildcardMatch(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

tws::PortfolioItem item(const std::string& local, double position, double price = 1.5) {
  tws::PortfolioItem p;
  p.contract.localSymbol = local;
  p.position = position;
  p.marketPrice = price;
  return p;
}

TEST(PositionsTest, MatchingAndCapping) {
  std::vector<tws::PortfolioItem> book = {item("AAPL", 100), item("AAPL  240119C00150000", 2),
                                          item("AAPL  240119P00140000", -1), item("ESZ4", 3), item("MSFT", -100),
                                          item("ZERO", 0)};
  EXPECT_EQ(app::contractsForPosition(book, "AAPL").size(), 1u);
  auto all = app::contractsForPosition(book, "AAPL*");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::get<1>(all[2]), -1);
  EXPECT_EQ(app::contractsForPosition(book, "/ESZ4").size(), 1u);
  EXPECT_TRUE(app::contractsForPosition(book, "/esz4").empty());
  EXPECT_TRUE(app::contractsForPosition({}, "*").empty());

  struct Case {
    const char* sym;
    std::optional<double> qty;
    double want;
  } cases[] = {
      {"AAPL", 30, 30},  {"AAPL", -30, 30},  {"AAPL", 150, 100}, {"AAPL", std::nullopt, 100},
      {"MSFT", 30, -30}, {"MSFT", 100, -100}, {"AAPL", 0, 0},    {"ZERO", 5, 0},
  };
  for (const auto& c : cases) {
    auto got = app::contractsForPosition(book, c.sym, c.qty);
    ASSERT_EQ(got.size(), 1u) << c.sym;
    EXPECT_EQ(std::get<1>(got[0]), c.want) << c.sym << " " << (c.qty ? *c.qty : -1);
    EXPECT_EQ(std::get<2>(got[0]), 1.5);
  }
}

TEST(PositionsTest, QuantitiesAndCosts) {
  std::map<int, tws::Position> held;
  held[10] = tws::Position{"DU1", {}, -3, 520.0};
  held[11] = tws::Position{"DU1", {}, 3, 310.0};
  Contract shortOpt;
  shortOpt.conId = 10;
  Contract none;
  none.conId = 99;
  EXPECT_EQ(app::quantityForContract(held, shortOpt), -3);
  EXPECT_EQ(app::quantityForContract(held, none), 0);
  EXPECT_EQ(app::averagePriceForContract(held, shortOpt), 520.0);
  EXPECT_EQ(app::averagePriceForContract(held, tws::Bag({{10, 2, "SELL", "SMART"}, {11, 1, "BUY", "SMART"}})), 830.0);
  EXPECT_EQ(app::averagePriceForContract(held, tws::Bag({{10, 1, "BUY", "SMART"}, {99, 1, "BUY", "SMART"}})), 0.0);

  boost::asio::io_context io;
  tws::IB ib(io);
  EXPECT_TRUE(app::positionsDB(ib, "DU1").empty());
  ib.wrapper.positions["DU1"] = held;
  EXPECT_EQ(&app::positionsDB(ib, "DU1"), &ib.wrapper.positions["DU1"]);  // the client's own map
}

class MultiplierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = korvane::testing::freshTempDir("mult");
    cache = std::make_unique<velk::DiskCache>(dir + "/cache-contracts");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  struct NoBroker : app::ContractsBroker {
    velk::Awaitable<std::vector<tws::ContractDetails>> reqContractDetailsAsync(Contract, tws::Lane) override {
      co_return std::vector<tws::ContractDetails>{};
    }
    velk::Awaitable<std::vector<tws::Qualified>> qualifyContractsAsync(std::vector<Contract>, bool,
                                                                         tws::Lane) override {
      co_return std::vector<tws::Qualified>{};
    }
    velk::Awaitable<std::vector<tws::PriceIncrement>> reqMarketRuleAsync(int, tws::Lane) override {
      co_return std::vector<tws::PriceIncrement>{};
    }
  };
  std::string dir;
  NoBroker broker;
  std::unique_ptr<velk::DiskCache> cache;
};

TEST_F(MultiplierTest, Multipliers) {
  app::ContractQualifier q(*cache, broker);
  Contract opt = tws::Option("SPY", "20240119", 470, "C", "SMART", "100");
  opt.conId = 5;
  cache->set(velk::Value(5), app::contractToValue(opt));
  Contract odd = tws::Option("X", "", 0, "", "", "12.5");
  struct Case {
    Contract c;
    velk::Value want;
  } cases[] = {
      {tws::Stock("AAPL"), velk::Value(1)},
      {opt, velk::Value(100)},
      {tws::Bag({{5, 1, "BUY", "SMART"}}), velk::Value(100)},
      {odd, velk::Value(12.5)},
  };
  for (const auto& c : cases) {
    velk::Value got = app::multiplier(q, c.c);
    EXPECT_EQ(got.kind(), c.want.kind()) << c.c.repr();
    EXPECT_EQ(got, c.want) << c.c.repr();
  }
  EXPECT_THROW(app::multiplier(q, tws::Bag()), velk::KeyError);
  EXPECT_THROW(app::multiplier(q, tws::Bag({{6, 1, "BUY", "SMART"}})), velk::KeyError);
  EXPECT_THROW(app::multiplier(q, tws::Option("X", "", 0, "", "", "abc")), velk::ValueError);

  // Spread names come from the cached legs.
  Contract spread = tws::Bag({{5, 1, "BUY", "SMART"}});
  EXPECT_EQ(app::nameForContract(q, spread), app::nameForContract(spread, &q));
}

}  // namespace
