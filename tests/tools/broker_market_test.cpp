// Option greeks, volatility and shortable ticks, open orders and books given
// by the scenario, and the future and VIX scenarios, through our broker client.
#include <gtest/gtest.h>

#include <memory>

#include "fake-gateway/gateway.h"
#include "tools/broker_fixture.h"
#include "tools/ib_session.h"
#include "tws/encoder.h"

namespace {

using namespace std::chrono_literals;
using testing_tws::connectClient;
using testing_tws::pumpUntil;
using testing_tws::runAsync;

// The tests name contracts by these ids alone, so each must match a contract in the scenario file
// its test loads.
constexpr int ES = 495512563, ES_C4800 = 682004041, ES_P4700 = 682004055;
constexpr int VIX = 13455763, VXF4 = 657106355, VIX_C15 = 660100015;
constexpr int AAPL = 265598;

// Loads the file afresh and returns it by value, so a test can change the fields of its own copy
// before handing it to start(). The path begins at the source directory the build defines.
fakegw::Scenario scenario(const std::string& name) {
  return fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/" + name);
}

// Sets the id and the exchange only; symbol, type and currency stay at their defaults, so the
// gateway has to know the contract by its id.
tws::Contract byId(int conId, const std::string& exchange = "SMART") {
  tws::Contract c;
  c.conId = conId;
  c.exchange = exchange;
  return c;
}

// Unlike a fixture that starts its gateway in SetUp, this one leaves it to the test, since the
// scenarios differ. Call start() before client(), which reads the gateway's port.
class BrokerMarket : public BrokerTest {};

TEST_F(BrokerMarket, AnOptionSubscriptionGetsItsGreeks) {
  start(scenario("futures.json"));
  auto& ib = client(1);
  auto call = ib.reqMktData(byId(ES_C4800, "CME"));
  auto put = ib.reqMktData(byId(ES_P4700, "CME"));
  // All three must be there before the checks go on, because they are dereferenced below.
  ASSERT_TRUE(pumpUntil(io, [&] { return call->modelGreeks && put->modelGreeks && call->bidGreeks; }));
  // A reference into the ticker, not a copy. Every figure expected of it is nonzero, so
  // value_or(0) turns a missing one into a failed comparison.
  const auto& g = *call->modelGreeks;
  EXPECT_DOUBLE_EQ(g.delta.value_or(0), 0.4612);
  EXPECT_DOUBLE_EQ(g.gamma.value_or(0), 0.0021);
  EXPECT_DOUBLE_EQ(g.vega.value_or(0), 8.114);
  EXPECT_DOUBLE_EQ(g.theta.value_or(0), -1.327);
  EXPECT_DOUBLE_EQ(g.impliedVol.value_or(0), 0.1241);
  EXPECT_DOUBLE_EQ(g.undPrice.value_or(0), 4780.5);
  EXPECT_DOUBLE_EQ(g.optPrice.value_or(0), 82.5);  // the last price
  // The bid's and ask's computations are at those prices.
  EXPECT_DOUBLE_EQ(call->bidGreeks->optPrice.value_or(0), 82.25);
  // The wait above does not cover the ask's computation, so it is asserted before it is
  // dereferenced.
  ASSERT_TRUE(call->askGreeks);
  EXPECT_DOUBLE_EQ(call->askGreeks->optPrice.value_or(0), 83.0);
  // No underlying price in the scenario: the underlying future's last.
  EXPECT_DOUBLE_EQ(put->modelGreeks->undPrice.value_or(0), 4780.5);
  EXPECT_DOUBLE_EQ(put->modelGreeks->delta.value_or(0), -0.3187);
  // ... and follows it; the call's fixed underlying price stays.
  gw->injectTick(ES, fakegw::tick::LAST, 4790.25, 1);
  // Once the put shows the new price the tick has reached the client, which gives the check that
  // the call kept 4780.5 its meaning. The exact comparison holds because 4790.25 has an exact
  // binary form.
  ASSERT_TRUE(pumpUntil(io, [&] { return put->modelGreeks->undPrice.value_or(0) == 4790.25; }));
  EXPECT_DOUBLE_EQ(call->modelGreeks->undPrice.value_or(0), 4780.5);
  // A future has none.
  auto future = ib.reqMktData(byId(ES, "CME"));
  // An absence cannot be waited for. The bid proves that the subscription is live, and the short
  // settling time then gives any greeks a chance to turn up.
  ASSERT_TRUE(pumpUntil(io, [&] { return future->bid.has_value(); }));
  testing_tws::settle(io, 10ms);
  EXPECT_FALSE(future->modelGreeks);
}

TEST_F(BrokerMarket, GenericTicksComeWhenAskedFor) {
  auto s = scenario("test.json");
  // The first instrument has to be AAPL, the one subscribed to below. The values are set before
  // start(), which moves the scenario into the gateway.
  s.instruments[0].shortable = 3.0;
  s.instruments[0].shortableShares = 50000;
  s.instruments[0].impliedVolatility = 0.2231;
  s.instruments[0].historicalVolatility = 0.1874;
  start(std::move(s));
  auto& ib = client(1);
  auto plain = ib.reqMktData(byId(AAPL));
  ASSERT_TRUE(pumpUntil(io, [&] { return plain->bid.has_value(); }));
  testing_tws::settle(io, 10ms);
  EXPECT_FALSE(plain->shortable);
  EXPECT_FALSE(plain->impliedVolatility);
  // Ends the plain subscription first, so that what arrives next belongs to the request with the
  // tick list.
  ib.cancelMktData(byId(AAPL));

  auto asked = ib.reqMktData(byId(AAPL), "236,104,106");
  // Waits for the three values dereferenced below; shortable is not among them and is therefore
  // read with value_or(0).
  ASSERT_TRUE(pumpUntil(io, [&] { return asked->shortableShares && asked->impliedVolatility && asked->histVolatility; }));
  EXPECT_DOUBLE_EQ(asked->shortable.value_or(0), 3.0);
  EXPECT_DOUBLE_EQ(*asked->shortableShares, 50000);
  EXPECT_DOUBLE_EQ(*asked->impliedVolatility, 0.2231);
  EXPECT_DOUBLE_EQ(*asked->histVolatility, 0.1874);
}

TEST_F(BrokerMarket, TheScenariosOpenOrdersComeAtConnectAndOnRequest) {
  start(scenario("futures.json"));
  auto& ib = client(1);
  // At connect: the client's own two.
  auto open = ib.openTrades();
  ASSERT_EQ(open.size(), 2u);
  // Picks the trades by order id, so the test does not depend on the order in which openTrades()
  // lists them. With 41 in second place, for example, profit is open[1] and stop is open[0].
  auto profit = open[0]->order.orderId == 41 ? open[0] : open[1];
  auto stop = open[0]->order.orderId == 42 ? open[0] : open[1];
  EXPECT_EQ(profit->order.orderRef, "es-take-profit");
  EXPECT_DOUBLE_EQ(profit->order.lmtPrice, 4825.0);
  EXPECT_EQ(profit->order.tif, "GTC");
  EXPECT_EQ(profit->order.permId, 1934560011);
  EXPECT_EQ(profit->contract.localSymbol, "ESH4");
  EXPECT_DOUBLE_EQ(stop->order.auxPrice, 4740.0);
  EXPECT_EQ(stop->orderStatus.status, "Submitted");
  // On request; client 0 sees the order entered by hand as well.
  EXPECT_EQ(runAsync(io, ib.reqOpenOrdersAsync()).size(), 2u);
  // A second connection beside the first. The reference `ib` stays valid while the fixture's list
  // grows, because the list holds pointers to the clients.
  auto& master = client(0);
  auto all = runAsync(io, master.reqOpenOrdersAsync());
  EXPECT_EQ(all.size(), 3u);
  // They work like any order: the stop triggers and its OCA sibling is cancelled.
  gw->injectTick(ES, fakegw::tick::BID, 4739.75, 10);
  // The bid of 4739.75 is a quarter point below the stop's 4740.0. Both trades were fetched before
  // the tick and are updated in place, so their statuses can be polled here.
  ASSERT_TRUE(pumpUntil(io, [&] { return stop->orderStatus.status == "Filled"; }));
  ASSERT_TRUE(pumpUntil(io, [&] { return profit->orderStatus.status == "Cancelled"; }));
  // New orders take ids above the scenario's.
  EXPECT_GE(ib.client.getReqId(), 100);
}

TEST_F(BrokerMarket, ABookGivenLevelByLevelWithASideEmptyAtFirst) {
  start(scenario("futures.json"));
  auto& ib = client(1);
  auto ticker = ib.reqMktDepth(byId(ES, "CME"), 5);
  // The asks come last, so three of them mean the bids are in as well. Five levels were asked for,
  // but the book has three a side.
  ASSERT_TRUE(pumpUntil(io, [&] { return ticker->domAsks.size() == 3; }));
  EXPECT_EQ(ticker->domBids, (std::vector<tws::DOMLevel>{{4780.25, 25, ""}, {4780.0, 48, ""}, {4779.75, 61, ""}}));
  EXPECT_EQ(ticker->domAsks, (std::vector<tws::DOMLevel>{{4780.5, 31, ""}, {4780.75, 52, ""}, {4781.0, 70, ""}}));

  // On the wire: the bids as the book's answer, the asks only later.
  testing_tws::RawClient raw(io, gw->port());
  ASSERT_TRUE(raw.logOn(7));
  // Two levels a side make four rows, the number waited for next; the third levels, 4779.75 and
  // 4781.0, are left out.
  raw.send(tws::encode::reqMktDepth(178, 3, byId(ES, "CME"), 2, false));
  ASSERT_TRUE(raw.waitFor(tws::in::MARKET_DEPTH, 4));
  // The checks rely on arrival order: rows 0 and 1 are the bids, rows 2 and 3 the asks. Fields are
  // compared as the text sent, counted from 0, which puts the side at 5 and the price at 6.
  auto rows = raw.of(tws::in::MARKET_DEPTH);
  // Fields: id, version, reqId, position, operation, side (1 bid, 0 ask), price, size.
  EXPECT_EQ(rows[0][5], "1");
  EXPECT_EQ(rows[1][5], "1");
  EXPECT_EQ(rows[2][5], "0");
  EXPECT_EQ(rows[2][6], "4780.5");
  EXPECT_EQ(rows[3][6], "4780.75");
}

TEST_F(BrokerMarket, TheVixScenarioHasTheIndexItsFutureAndOptions) {
  start(scenario("vix.json"));
  auto& ib = client(1);
  // Has no contract id: the gateway must find the index from its description.
  tws::Contract index;
  index.symbol = "VIX";
  index.secType = "IND";
  index.exchange = "CBOE";
  index.currency = "USD";
  auto details = runAsync(io, ib.reqContractDetailsAsync(index));
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].contract->conId, VIX);
  EXPECT_EQ(details[0].longName, "CBOE Volatility Index");

  // Without a strike the description fits every January call in the scenario, hence two results.
  tws::Contract chain;
  chain.symbol = "VIX";
  chain.secType = "OPT";
  chain.lastTradeDateOrContractMonth = "20240117";
  chain.right = "C";
  EXPECT_EQ(runAsync(io, ib.reqContractDetailsAsync(chain)).size(), 2u);

  auto future = ib.reqMktData(byId(VXF4, "CFE"));
  auto call = ib.reqMktData(byId(VIX_C15));
  ASSERT_TRUE(pumpUntil(io, [&] { return future->bid && call->modelGreeks; }));
  EXPECT_DOUBLE_EQ(*future->bid, 14.15);
  EXPECT_DOUBLE_EQ(call->modelGreeks->delta.value_or(0), 0.3521);
  // The option's underlying is the index, at its last price.
  EXPECT_DOUBLE_EQ(call->modelGreeks->undPrice.value_or(0), 13.45);

  auto quote = ib.reqMktData(byId(VIX, "CBOE"), "104");
  // The historical volatility comes only because "104" was asked for; without it this wait would
  // run out.
  ASSERT_TRUE(pumpUntil(io, [&] { return quote->last && quote->close && quote->histVolatility; }));
  EXPECT_DOUBLE_EQ(*quote->close, 12.45);
  EXPECT_DOUBLE_EQ(*quote->histVolatility, 0.8731);
  EXPECT_FALSE(quote->bid);  // an index has no bid or ask
  // Its scripted lasts follow.
  ASSERT_TRUE(pumpUntil(io, [&] { return quote->last == 13.48; }));
}

// A malformed scenario is refused with the field and the line it stands on.
TEST(ScenarioLines, ErrorsNameTheFieldAndTheLine) {
  // One malformed scenario and what its error must say; `name` only labels a failure.
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  } cases[] = {
      {"bad contract id", "{\"accounts\": [\"DU1\"],\n \"contracts\": [\n  {\"conId\": 1, \"symbol\": \"A\"},\n"
                          "  {\"symbol\": \"B\",\n   \"conId\": -4}]}",
       "contracts[1].conId: a positive contract id is required (line 5)"},
      {"unknown quote field", "{\"accounts\": [\"DU1\"],\n \"contracts\": [{\"conId\": 1, \"symbol\": \"A\",\n"
                              "   \"quote\": {\"bid\": 1,\n     \"bidd\": 2}}]}",
       "contracts[0].quote.bidd: unknown field (line 4)"},
      {"missing symbol: the contract's line", "{\"accounts\": [\"DU1\"],\n \"contracts\": [\n  {\"conId\": 3}]}",
       "contracts[0].symbol: required (line 3)"},
      {"greeks on a stock", "{\"accounts\": [\"DU1\"], \"contracts\": [{\"conId\": 3, \"symbol\": \"A\",\n"
                            "  \"greeks\": {\"delta\": 0.5}}]}",
       "contracts[0].greeks: only an option (OPT or FOP) has greeks (line 2)"},
      {"open order of an unknown contract", "{\"accounts\": [\"DU1\"],\n \"openOrders\": [\n"
                                            "  {\"conId\": 9, \"totalQuantity\": 1, \"lmtPrice\": 1}]}",
       "openOrders[0].conId: no contract with id 9 (line 3)"},
      {"depth side", "{\"accounts\": [\"DU1\"], \"contracts\": [{\"conId\": 3, \"symbol\": \"A\",\n"
                     "  \"depth\": {\"emptySide\": \"middle\"}}]}",
       "contracts[0].depth.emptySide: must be bid or ask (line 2)"},
      {"not JSON", "{\"accounts\": [\"DU1\"],\n\n \"contracts\": [,]}", "not valid JSON"},
      {"not JSON: its line", "{\"accounts\": [\"DU1\"],\n\n \"contracts\": [,]}", "(line 3)"},
  };
  for (const auto& c : cases) {
    try {
      fakegw::parseScenario(c.json);
      // Reached only if parsing did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const fakegw::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": got \"" << e.what() << "\"";
    }
  }
}

}  // namespace
