// Request encoding, field by field, at server version 178 and where gated
// fields differ at 157.
#include "tws/encoder.h"

#include <gtest/gtest.h>

using namespace tws;

namespace {

using F = std::vector<std::string>;

F fields(const std::string& payload) {
  F out;
  for (auto f : splitFields(payload)) out.emplace_back(f);
  return out;
}

Contract aapl() {
  Contract c = Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  return c;
}

const F kAaplFields{"265598", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", ""};

F concat(std::initializer_list<F> parts) {
  F out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Encode, SimpleRequests) {
  ExecutionFilter ef;
  ef.clientId = 3;
  ef.symbol = "AAPL";
  struct Case {
    std::string payload;
    F want;
  } cases[] = {
      {encode::startApi(7, ""), {"71", "2", "7", ""}},
      {encode::reqIds(0), {"8", "1", "0"}},
      {encode::cancelMktData(12), {"2", "2", "12"}},
      {encode::reqOpenOrders(), {"5", "1"}},
      {encode::reqAllOpenOrders(), {"16", "1"}},
      {encode::reqAutoOpenOrders(true), {"15", "1", "1"}},
      {encode::reqAccountUpdates(true, "DU1"), {"6", "2", "1", "DU1"}},
      {encode::reqExecutions(4, ef), {"7", "3", "4", "3", "", "", "AAPL", "", "", ""}},
      {encode::reqNewsBulletins(true), {"12", "1", "1"}},
      {encode::cancelNewsBulletins(), {"13", "1"}},
      {encode::reqMarketDataType(2), {"59", "1", "2"}},
      {encode::reqPositions(), {"61", "1"}},
      {encode::reqAccountSummary(9, "All", "NetLiquidation"), {"62", "1", "9", "All", "NetLiquidation"}},
      {encode::cancelAccountSummary(9), {"63", "1", "9"}},
      {encode::reqMarketRule(26), {"91", "26"}},
      {encode::reqPnL(5, "DU1", ""), {"92", "5", "DU1", ""}},
      {encode::cancelPnL(5), {"93", "5"}},
      {encode::reqPnLSingle(6, "DU1", "", 265598), {"94", "6", "DU1", "", "265598"}},
      {encode::cancelPnLSingle(6), {"95", "6"}},
      {encode::reqCompletedOrders(false), {"99", "0"}},
      {encode::reqGlobalCancel(), {"58", "1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(c.payload), c.want) << c.want[0];
}

TEST(Encode, MarketDataForStockAndBag) {
  EXPECT_EQ(fields(encode::reqMktData(178, 3, aapl(), "233", false, false)),
            concat({{"1", "11", "3"}, kAaplFields, {"0", "233", "0", "0", ""}}));
  Contract bag = Bag({ComboLeg{11, 1, "BUY", "SMART"}, ComboLeg{12, 2, "SELL", "SMART"}});
  bag.symbol = "SPY";
  bag.currency = "USD";
  bag.exchange = "SMART";
  EXPECT_EQ(fields(encode::reqMktData(178, 4, bag, "", true, false)),
            concat({{"1", "11", "4", "0", "SPY", "BAG", "", "0", "", "", "SMART", "", "USD", "", ""},
                    {"2", "11", "1", "BUY", "SMART", "12", "2", "SELL", "SMART"},
                    {"0", "", "1", "0", ""}}));
}

TEST(Encode, ContractDetailsIssuerIdGate) {
  Contract c = aapl();
  c.issuerId = "e123";
  EXPECT_EQ(fields(encode::reqContractDetails(178, 9, c)),
            concat({{"9", "8", "9"}, kAaplFields, {"0", "", "", "e123"}}));
  EXPECT_EQ(fields(encode::reqContractDetails(157, 9, c)),
            concat({{"9", "8", "9"}, kAaplFields, {"0", "", ""}}));
}

TEST(Encode, CancelOrderManualTimeGate) {
  EXPECT_EQ(fields(encode::cancelOrder(178, 12, "")), (F{"4", "1", "12", ""}));
  EXPECT_EQ(fields(encode::cancelOrder(157, 12, "")), (F{"4", "1", "12"}));
}

F limitOrderFields(int sv) {
  F head = concat({{"3", "7"}, kAaplFields,
                   {"", "", "BUY", "10", "LMT", "150.5", "", "", "", "", "O", "0", "", "1", "0", "0",
                    "0", "0", "0", "0", "0", "", "0", "", "", "", "", ""}});
  if (sv < 177) head.push_back("");  // faProfile
  F body{"", "0", "", "-1", "0", "", "", "0", "", "", "0", "0", "", "0", "", "", "", "", "", "0",
         "", "", "", "",                // volatility, type, delta-neutral type and aux
         "0", "", "", "", "", "", "",  // continuousUpdate .. scale increment
         "", "", "", "",                // scale table, active start/stop, hedge type
         "0", "", "", "0", "0", "",     // optOut, clearing x2, notHeld, dnc, algo
         "", "0", "", "0", "0", "0",    // algoId, whatIf, misc options, solicited, randomize x2
         "0",                           // conditions
         "", "", "", "", "", "", "0", "", "", "", "", "", "", "", "", "0", "0", "0", "0"};
  F out = concat({head, body});
  if (sv >= 158) out.push_back("");   // duration
  if (sv >= 160) out.push_back("");   // postToAts
  if (sv >= 162) out.push_back("0");  // autoCancelParent
  if (sv >= 166) out.push_back("");   // advancedErrorOverride
  if (sv >= 169) out.push_back("");   // manualOrderTime
  return out;
}

TEST(Encode, PlaceLimitOrderAtBothVersions) {
  for (int sv : {157, 178}) {
    EXPECT_EQ(fields(encode::placeOrder(sv, 7, aapl(), LimitOrder("BUY", 10, 150.5))), limitOrderFields(sv))
        << sv;
  }
}

TEST(Encode, PlaceOrderOptionalParts) {
  Order o = LimitOrder("SELL", 1, 2.5);
  o.orderType = "LMT";
  o.algoStrategy = "Adaptive";
  o.algoParams = {{"adaptivePriority", "Normal"}};
  o.volatility = 0.3;  // not a volatility order: sent empty
  o.conditions = {OrderCondition{3, {"a", "1", "20250101 10:00:00"}}};
  o.conditionsCancelOrder = true;
  auto f = fields(encode::placeOrder(178, 8, aapl(), o));
  auto at = [&](const std::string& v) { return std::find(f.begin(), f.end(), v) - f.begin(); };
  auto algo = at("Adaptive");
  ASSERT_LT(algo + 3, static_cast<long>(f.size()));
  EXPECT_EQ(f[algo + 1], "1");
  EXPECT_EQ(f[algo + 2], "adaptivePriority");
  EXPECT_EQ(f[algo + 3], "Normal");
  EXPECT_EQ(std::count(f.begin(), f.end(), "0.3"), 0);
  auto cond = at("20250101 10:00:00");
  EXPECT_EQ(f[cond - 3], "3");
  EXPECT_EQ(f[cond - 4], "1");  // one condition
  EXPECT_EQ(f[cond + 1], "0");  // ignore RTH
  EXPECT_EQ(f[cond + 2], "1");  // cancel order
  EXPECT_EQ(f.size(), limitOrderFields(178).size() + 3 + 4 + 2);

  Order vol;
  vol.orderType = "VOL";
  vol.volatility = 0.3;
  auto fv = fields(encode::placeOrder(178, 9, aapl(), vol));
  EXPECT_EQ(std::count(fv.begin(), fv.end(), "0.3"), 1);
}

TEST(Encode, BagOrderLegs) {
  Contract bag = Bag({ComboLeg{11, 1, "BUY", "SMART"}});
  Order o = LimitOrder("BUY", 1, 1.05);
  o.orderComboLegs = {OrderComboLeg{}};
  o.smartComboRoutingParams = {{"NonGuaranteed", "1"}};
  auto f = fields(encode::placeOrder(178, 10, bag, o));
  // After hidden: legs (count + 8 fields), order legs (count + price), params (count + pair).
  F legs{"1", "11", "1", "BUY", "SMART", "0", "0", "", "-1", "1", "", "1", "NonGuaranteed", "1", ""};
  std::size_t start = 2 + 12 + 2 + 19;
  ASSERT_GT(f.size(), start + legs.size());
  EXPECT_EQ(F(f.begin() + start, f.begin() + start + legs.size()), legs);
}

}  // namespace
