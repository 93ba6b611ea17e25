// The toolbar order of quotes and of a spread's legs, and the memos behind it.
#include "app/quotes/quote_order.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/quotes/iticker.h"
#include "tws/contract.h"

namespace {

struct Host : app::QuoteHost {
  std::string nameForContract(const tws::Contract& c) override { return c.symbol; }
  void announce(const std::string&, app::Announcement) override {}
  double now() const override { return 1'700'000'000; }
};

struct Contracts : app::ContractsById {
  std::map<int64_t, tws::Contract> byId;
  mutable int reads = 0;
  std::optional<tws::Contract> get(int64_t conId) const override {
    ++reads;
    auto it = byId.find(conId);
    if (it == byId.end()) return std::nullopt;
    return it->second;
  }
  bool empty() const override { return byId.empty(); }
};

tws::Contract make(const char* secType, const char* symbol, const char* local = "") {
  tws::Contract c;
  c.kind = tws::kindForSecType(secType);
  c.secType = secType;
  c.symbol = symbol;
  c.localSymbol = local;
  return c;
}

tws::Contract leg(const char* symbol, const char* right, double strike, const char* expiry = "20260116") {
  tws::Contract c = make(right[0] ? "OPT" : "STK", symbol);
  c.right = right;
  c.strike = strike;
  c.lastTradeDateOrContractMonth = expiry;
  return c;
}

tws::Contract bag(const char* symbol, std::vector<std::pair<int, std::string>> legs) {
  tws::Contract c = make("BAG", symbol);
  for (auto& [id, action] : legs) c.comboLegs.push_back({id, 1, action});
  return c;
}

class QuoteOrderTest : public ::testing::Test {
 protected:
  std::shared_ptr<app::ITicker> quote(tws::Contract c) {
    auto t = std::make_shared<tws::Ticker>();
    t->contract = std::move(c);
    return std::make_shared<app::ITicker>(t, host);
  }
  // The symbols (local symbols where set) of `quotes` in sorted order.
  std::vector<std::string> sorted(const std::vector<std::shared_ptr<app::ITicker>>& quotes,
                                  const app::ContractsById* map = nullptr) {
    std::vector<const app::ITicker*> raw;
    for (const auto& q : quotes) raw.push_back(q.get());
    std::vector<std::string> out;
    for (size_t i : order.order(raw, map)) {
      const auto& c = quotes[i]->contract();
      out.push_back(c.localSymbol.empty() ? c.symbol : c.localSymbol);
    }
    return out;
  }
  Host host;
  app::QuoteOrder order;
};

TEST(SortKeys, RulesByKind) {
  Contracts map;
  map.byId[11] = leg("SPY", "C", 500);
  map.byId[12] = leg("SPY", "P", 480);
  auto fop = make("FOP", "ES", "ESH6 C6000");
  fop.lastTradeDateOrContractMonth = "20260320";
  struct Case {
    tws::Contract c;
    const app::ContractsById* map;
    const char* key;
  } cases[] = {
      {make("FUT", "ES", "ESZ6"), nullptr, "(0, -9, 'FUT', 'ES', 'ESZ6')"},
      {make("FUT", "CL", "CLF7"), nullptr, "(0, 0, 'FUT', 'CL', 'CLF7')"},
      {make("IND", "SPX", "SPX"), nullptr, "(0, -9, 'IND', 'SPX', 'SPX')"},
      {make("CONTFUT", "RTY"), nullptr, "(0, -10, 'CONTFUT', 'RTY', '')"},
      {make("STK", "SPY", "SPY"), nullptr, "(0, -6, 'STK', 'SPY', 'SPY')"},
      {make("STK", "TQQQ", "TQQQ"), nullptr, "(0, 0, 'STK', 'TQQQ', 'TQQQ')"},
      {make("STK", "SPY", "SPY.OLD"), nullptr, "(1, 0, 'STK', 'hkb.low')"},
      {make("CASH", "EUR", "EUR.USD"), nullptr, "(0, 0, 'CASH', 'EUR', 'EUR.USD')"},
      {make("CRYPTO", "BTC", "BTC.USD"), nullptr, "(0, 0, 'CRYPTO', 'BTC', 'BTC.USD')"},
      {make("STK", "AAPL", "AAPL"), nullptr, "(1, 0, 'STK', 'zzko')"},
      {make("STK", "BRK B"), nullptr, "(1, 0, 'STK', 'yip y')"},
      {make("OPT", "SPY", "SPY   260116C00500000"), nullptr, "(2, 0, 'OPT', 'SPY   260116C00500000', 'SPY')"},
      {fop, nullptr, "(2, -1, 'FOP', '20260320ESH6 C6000', 'ES')"},
      {bag("SPY", {{12, "SELL"}, {11, "BUY"}}), nullptr, "(3, 0, 'BAG', 'BUY-11:SELL-12', '')"},
      {bag("SPY", {{12, "SELL"}, {11, "BUY"}}), &map,
       "(3, 0, 'BAG', (('SPY', '20260116', 'B', 'C', 500), ('SPY', '20260116', 'S', 'P', 480)), 'SPY')"},
      // Collecting stops at the first leg the map does not know.
      {bag("SPY", {{99, "BUY"}, {11, "BUY"}}), &map, "(3, 0, 'BAG', (), 'SPY')"},
      {bag("SPY", {{11, "BUY"}, {99, "BUY"}}), &map, "(3, 0, 'BAG', (('SPY', '20260116', 'B', 'C', 500)), 'SPY')"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::keyRepr(app::sortQuotes(c.c, c.map)), c.key) << c.c.repr();
  EXPECT_EQ(app::invertstr("abc xyz ABC 123"), "zyx cba ABC 123");
  // A leg the map knows with no action cannot give its letter.
  EXPECT_THROW(app::sortQuotes(bag("SPY", {{11, ""}}), &map), std::out_of_range);
}

TEST(SortKeys, MixedFormsOrderNumbersTextsLists) {
  using app::SortKey;
  EXPECT_LT(app::compareKeys(SortKey{1}, SortKey{"a"}), 0);
  EXPECT_LT(app::compareKeys(SortKey{"z"}, SortKey{SortKey{}}), 0);
  EXPECT_LT(app::compareKeys(SortKey{3, 0, "BAG", "BUY-1", ""}, SortKey{3, 0, "BAG", SortKey{}, "A"}), 0);
  EXPECT_LT(app::compareKeys(SortKey{1, "a"}, SortKey{1, "a", 0}), 0);  // a prefix first
  EXPECT_EQ(app::compareKeys(SortKey{1.0, "a"}, SortKey{1, "a"}), 0);
}

TEST_F(QuoteOrderTest, GroupsAndWeights) {
  auto list = std::vector<std::shared_ptr<app::ITicker>>{
      quote(make("OPT", "AAPL", "AAPL  260116C00200000")),
      quote(make("STK", "AAPL", "AAPL")),
      quote(bag("SPY", {{1, "BUY"}, {2, "SELL"}})),
      quote(make("IND", "SPX", "SPX")),
      quote(make("STK", "MSFT", "MSFT")),
      quote(make("FUT", "ES", "ESZ6")),
      quote(make("FOP", "ES", "ESZ6 C6000")),
      quote(make("STK", "SPY", "SPY")),
      quote(make("FUT", "RTY", "RTYZ6")),
      quote(make("FUT", "CL", "CLF7")),
      quote(make("STK", "MS", "MS")),
  };
  EXPECT_EQ(sorted(list), (std::vector<std::string>{"RTYZ6", "ESZ6", "SPX", "SPY", "CLF7", "MS", "MSFT", "AAPL",
                                                    "ESZ6 C6000", "AAPL  260116C00200000", "SPY"}));
}

TEST_F(QuoteOrderTest, EqualKeysKeepTheirInsertionOrderAndTheMemoFollowsTheQuotes) {
  auto a = quote(make("STK", "AAPL", "AAPL"));
  auto b = quote(make("STK", "AAPL", "AAPL"));
  auto c = quote(make("STK", "AAPL", "AAPL"));
  std::vector<const app::ITicker*> raw{b.get(), a.get(), c.get()};
  EXPECT_EQ(order.order(raw, nullptr), (std::vector<size_t>{0, 1, 2}));

  // A quote's key is computed once; one added later under a reused slot is
  // keyed afresh (its serial is new).
  Contracts map;
  map.byId[5] = leg("QQQ", "C", 400);
  auto spread = quote(bag("QQQ", {{5, "BUY"}}));
  auto stock = quote(make("STK", "ZZZ", "ZZZ"));
  EXPECT_EQ(sorted({stock, spread}, &map), (std::vector<std::string>{"ZZZ", "QQQ"}));
  int reads = map.reads;
  sorted({stock, spread}, &map);
  EXPECT_EQ(map.reads, reads);  // the memo answered
  EXPECT_NE(spread->serial, quote(bag("QQQ", {{5, "BUY"}}))->serial);
}

TEST_F(QuoteOrderTest, BagsWithAndWithoutTheMapSortTogether) {
  Contracts map;
  map.byId[7] = leg("IWM", "C", 200);
  auto early = quote(bag("IWM", {{7, "BUY"}}));
  sorted({early}, nullptr);  // keyed while the map was empty: the leg text
  auto later = quote(bag("AAA", {{7, "BUY"}}));
  EXPECT_EQ(sorted({later, early}, &map), (std::vector<std::string>{"IWM", "AAA"}));
}

TEST(SortLegs, RightActionStrike) {
  Contracts map;
  map.byId[1] = leg("SPY", "C", 510);
  map.byId[2] = leg("SPY", "C", 500);
  map.byId[3] = leg("SPY", "P", 480);
  map.byId[4] = leg("SPY", "P", 490);
  map.byId[5] = leg("SPY", "", 0);
  std::vector<tws::ComboLeg> legs = {{99, 1, "BUY"}, {3, 1, "BUY"}, {1, 1, "SELL"}, {4, 1, "BUY"},
                                     {2, 1, "BUY"},  {5, 1, "BUY"}, {1, 1, "BUY"}};
  app::QuoteOrder order;
  auto got = order.sortedLegs(legs, map);
  std::vector<int> ids;
  for (const auto& l : got) ids.push_back(l.conId);
  // The first key made for contract 1 (a SELL) stands for the BUY leg too.
  EXPECT_EQ(ids, (std::vector<int>{5, 2, 1, 1, 4, 3, 99}));
  EXPECT_EQ(app::keyRepr(app::sortLeg({99, 1, "SELL"}, map)), "('Z', 'SELL', 0)");
  EXPECT_EQ(app::keyRepr(app::sortLeg({3, 1, "BUY"}, map)), "('P', 'BUY', -480)");
  // A fallback key stays after the contract becomes known.
  map.byId[99] = leg("SPY", "C", 1);
  EXPECT_EQ(app::keyRepr(order.legKey({99, 1, "BUY"}, map)), "('Z', 'BUY', 0)");
}

}  // namespace
