#include <gtest/gtest.h>

#include <memory>

#include "fake-gateway/gateway.h"
#include "tools/raw_client.h"
#include "tws/encoder.h"

namespace {

using namespace std::chrono_literals;
using testing_tws::Fields;
using testing_tws::RawClient;

constexpr int kSv = 178;
constexpr int AAPL = 265598, MSFT = 272093, SPX = 416904, AAPL_C190 = 676393112;

namespace msg {
enum : int {
  TICK_PRICE = 1, TICK_SIZE = 2, ORDER_STATUS = 3, ERR = 4, OPEN_ORDER = 5, ACCT_VALUE = 6,
  PORTFOLIO = 7, ACCT_TIME = 8, NEXT_ID = 9, CONTRACT = 10, EXEC = 11, NEWS = 14, ACCOUNTS = 15,
  TICK_STRING = 46, CONTRACT_END = 52, OPEN_ORDER_END = 53, ACCT_END = 54, EXEC_END = 55,
  SNAPSHOT_END = 57, MD_TYPE = 58, COMMISSION = 59, POSITION = 61, POSITION_END = 62, SUMMARY = 63, SUMMARY_END = 64,
  TICK_REQ_PARAMS = 81, MARKET_RULE = 93, PNL = 94, PNL_SINGLE = 95,
};
}

fakegw::Scenario testScenario() {
  return fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/test.json");
}

tws::Contract stock(const std::string& symbol) {
  auto c = tws::Stock(symbol, "SMART", "USD");
  return c;
}

tws::Contract byId(int conId) {
  tws::Contract c;
  c.conId = conId;
  return c;
}

tws::Order order(const std::string& action, double qty, const std::string& type,
                 double lmt = tws::UNSET_DOUBLE, bool whatIf = false) {
  tws::Order o;
  o.action = action;
  o.totalQuantity = qty;
  o.orderType = type;
  o.lmtPrice = lmt;
  o.tif = "DAY";
  o.whatIf = whatIf;
  return o;
}

double num(const std::string& s) { return std::stod(s); }

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith(testScenario()); }

  void startWith(fakegw::Scenario s) {
    client.reset();
    gw = std::make_unique<fakegw::Gateway>(io, std::move(s));
    gw->start(0);
  }

  RawClient& connect(int clientId = 1) {
    client = std::make_unique<RawClient>(io, gw->port());
    EXPECT_TRUE(client->logOn(clientId));
    client->clear();
    return *client;
  }

  void place(int orderId, int conId, const tws::Order& o) {
    client->send(tws::encode::placeOrder(kSv, orderId, byId(conId), o));
  }

  // The order status frames of one order, in arrival order.
  std::vector<Fields> statuses(int orderId) {
    std::vector<Fields> out;
    for (auto& f : client->of(msg::ORDER_STATUS))
      if (f[1] == std::to_string(orderId)) out.push_back(f);
    return out;
  }

  boost::asio::io_context io;
  std::unique_ptr<fakegw::Gateway> gw;
  std::unique_ptr<RawClient> client;
};

TEST_F(GatewayTest, HandshakeAnswersVersionTimeAccountsAndNextId) {
  RawClient c(io, gw->port());
  c.writeBytes(tws::handshakeBytes());
  ASSERT_TRUE(testing_tws::pumpUntil(io, [&] { return !c.frames().empty(); }));
  ASSERT_EQ(c.frames()[0], (Fields{"178", "20240102 09:30:00 US/Eastern"}));
  // Nothing else comes before startApi.
  testing_tws::settle(io);
  EXPECT_EQ(c.frames().size(), 1u);
  c.send(tws::encode::startApi(3, ""));
  ASSERT_TRUE(c.waitFor(msg::NEXT_ID));
  ASSERT_TRUE(c.waitFor(msg::ACCOUNTS));
  EXPECT_EQ(c.of(msg::ACCOUNTS)[0], (Fields{"15", "1", "DU1234567"}));
  EXPECT_EQ(c.of(msg::NEXT_ID)[0], (Fields{"9", "1", "7"}));
}

TEST_F(GatewayTest, HandshakeCanAnswerWithAnUnsupportedVersion) {
  gw->setHandshakeVersion(100);
  RawClient c(io, gw->port());
  c.writeBytes(tws::handshakeBytes());
  ASSERT_TRUE(testing_tws::pumpUntil(io, [&] { return !c.frames().empty(); }));
  EXPECT_EQ(c.frames()[0][0], "100");
}

TEST_F(GatewayTest, ConnectionWithoutApiPrefixIsClosed) {
  RawClient c(io, gw->port());
  c.writeBytes("GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(testing_tws::pumpUntil(io, [&] { return c.closed(); }));
  EXPECT_TRUE(c.frames().empty());
}

TEST_F(GatewayTest, ContractDetailsCarryTheScenarioValues) {
  auto& c = connect();
  c.send(tws::encode::reqContractDetails(kSv, 5, stock("AAPL")));
  ASSERT_TRUE(c.waitFor(msg::CONTRACT_END));
  auto details = c.of(msg::CONTRACT);
  ASSERT_EQ(details.size(), 1u);
  const Fields& f = details[0];
  // id, reqId, symbol, secType, expiry, strike, right, exchange, currency, localSymbol,
  // marketName, tradingClass, conId, minTick, multiplier, orderTypes, validExchanges, ...
  EXPECT_EQ(f[1], "5");
  EXPECT_EQ(f[2], "AAPL");
  EXPECT_EQ(f[3], "STK");
  EXPECT_EQ(f[7], "SMART");
  EXPECT_EQ(f[10], "NMS");
  EXPECT_EQ(f[12], "265598");
  EXPECT_EQ(f[13], "0.01");
  EXPECT_EQ(f[16], "SMART,NASDAQ,ARCA");
  EXPECT_EQ(f[19], "APPLE INC");
  EXPECT_EQ(f[20], "NASDAQ");
  EXPECT_EQ(f[30], "1");  // one security id
  EXPECT_EQ(f[31], "ISIN");
  EXPECT_EQ(f[32], "US0378331005");
  EXPECT_EQ(f[36], "26,26,26");
  EXPECT_EQ(f[41], "100");  // suggested size increment, the last field
  EXPECT_EQ(f.size(), 42u);
}

TEST_F(GatewayTest, ContractDetailsMatchEveryFittingContract) {
  struct Case {
    const char* name;
    tws::Contract want;
    std::vector<std::string> conIds;  // empty: no security definition
  };
  auto optionsOf = [](double strike) {
    auto c = tws::Option("AAPL", "202401", strike, "C", "SMART");
    return c;
  };
  const Case cases[] = {
      {"by contract id", byId(AAPL_C190), {"676393112"}},
      {"option chain without a strike", optionsOf(0), {"676393112", "676393200"}},
      {"one strike", optionsOf(195), {"676393200"}},
      {"right spelled out", tws::Option("AAPL", "20240119", 190, "CALL", "SMART"), {"676393112"}},
      {"exchange among the valid ones", tws::Stock("AAPL", "ARCA", "USD"), {"265598"}},
      {"index", tws::Index("SPX", "CBOE", "USD"), {"416904"}},
      {"unknown symbol", stock("ZZZZ"), {}},
      {"wrong currency", tws::Stock("AAPL", "SMART", "EUR"), {}},
      {"unknown contract id", byId(1), {}},
  };
  int reqId = 100;
  for (auto& tc : cases) {
    connect();
    ++reqId;
    client->send(tws::encode::reqContractDetails(kSv, reqId, tc.want));
    if (tc.conIds.empty()) {
      ASSERT_TRUE(client->waitFor(msg::ERR)) << tc.name;
      auto e = client->of(msg::ERR)[0];
      EXPECT_EQ(e[2], std::to_string(reqId)) << tc.name;
      EXPECT_EQ(e[3], "200") << tc.name;
      EXPECT_EQ(client->count(msg::CONTRACT_END), 0u) << tc.name;
      continue;
    }
    ASSERT_TRUE(client->waitFor(msg::CONTRACT_END)) << tc.name;
    std::vector<std::string> got;
    for (auto& f : client->of(msg::CONTRACT)) got.push_back(f[12]);
    EXPECT_EQ(got, tc.conIds) << tc.name;
  }
}

TEST_F(GatewayTest, MarketRuleAnswersItsIncrements) {
  auto& c = connect();
  c.send(tws::encode::reqMarketRule(32));
  ASSERT_TRUE(c.waitFor(msg::MARKET_RULE));
  EXPECT_EQ(c.of(msg::MARKET_RULE)[0], (Fields{"93", "32", "2", "0", "0.01", "3", "0.05"}));
}

TEST_F(GatewayTest, MarketDataSendsTheQuoteThenInjectedTicks) {
  auto& c = connect();
  c.send(tws::encode::reqMarketDataType(2));
  c.send(tws::encode::reqMktData(kSv, 11, byId(AAPL), "", false, false));
  ASSERT_TRUE(c.waitFor(msg::TICK_SIZE));  // volume comes last
  EXPECT_EQ(c.of(msg::TICK_REQ_PARAMS)[0], (Fields{"81", "11", "0.01", "SMART", "3"}));
  EXPECT_EQ(c.of(msg::MD_TYPE)[0], (Fields{"58", "1", "11", "2"}));
  auto prices = c.of(msg::TICK_PRICE);
  ASSERT_EQ(prices.size(), 6u);
  // id, version, reqId, tickType, price, size, attributes
  EXPECT_EQ(prices[0], (Fields{"1", "6", "11", "1", "189.5", "300", "0"}));
  EXPECT_EQ(prices[1], (Fields{"1", "6", "11", "2", "189.52", "200", "0"}));
  EXPECT_EQ(prices[2], (Fields{"1", "6", "11", "4", "189.51", "100", "0"}));
  EXPECT_EQ(prices[5], (Fields{"1", "6", "11", "9", "188.1", "", "0"}));
  EXPECT_EQ(c.of(msg::TICK_SIZE)[0], (Fields{"2", "6", "11", "8", "51234"}));

  c.clear();
  gw->injectTick(AAPL, fakegw::tick::BID, 189.55, 700);
  gw->injectTick(AAPL, fakegw::tick::VOLUME, 52000);
  ASSERT_TRUE(c.waitFor(msg::TICK_SIZE));
  EXPECT_EQ(c.of(msg::TICK_PRICE)[0], (Fields{"1", "6", "11", "1", "189.55", "700", "0"}));
  EXPECT_EQ(c.of(msg::TICK_SIZE)[0], (Fields{"2", "6", "11", "8", "52000"}));

  // After the cancel nothing more arrives for that request.
  c.send(tws::encode::cancelMktData(11));
  testing_tws::settle(io);
  c.clear();
  gw->injectTick(AAPL, fakegw::tick::ASK, 189.6, 100);
  testing_tws::settle(io);
  EXPECT_EQ(c.count(msg::TICK_PRICE), 0u);
}

TEST_F(GatewayTest, SnapshotEndsWithItsMarkerAndDoesNotStream) {
  auto& c = connect();
  c.send(tws::encode::reqMktData(kSv, 13, byId(AAPL), "", true, false));
  ASSERT_TRUE(c.waitFor(msg::SNAPSHOT_END));
  EXPECT_EQ(c.of(msg::SNAPSHOT_END)[0], (Fields{"57", "1", "13"}));
  EXPECT_EQ(c.count(msg::TICK_PRICE), 6u);
  c.clear();
  gw->injectTick(AAPL, fakegw::tick::BID, 189.45, 10);
  testing_tws::settle(io);
  EXPECT_EQ(c.count(msg::TICK_PRICE), 0u);
}

TEST_F(GatewayTest, HeldFillsWaitUntilReleased) {
  auto& c = connect();
  gw->holdFills(true);
  place(45, AAPL, order("BUY", 10, "MKT"));
  ASSERT_TRUE(c.waitFor(msg::ORDER_STATUS));
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(c.count(msg::EXEC), 0u);
  EXPECT_EQ(statuses(45).back()[2], "Submitted");
  gw->holdFills(false);
  gw->injectTick(AAPL, fakegw::tick::ASK, 189.53, 100);
  ASSERT_TRUE(c.waitFor(msg::EXEC));
  EXPECT_EQ(c.of(msg::EXEC)[0][20], "189.53");
}

TEST_F(GatewayTest, ScriptedTicksFollowTheSubscription) {
  auto& c = connect();
  c.send(tws::encode::reqMktData(kSv, 12, tws::Index("SPX", "CBOE", "USD"), "", false, false));
  ASSERT_TRUE(c.waitFor(msg::TICK_PRICE, 4));
  ASSERT_TRUE(c.waitFor(msg::TICK_STRING));
  auto prices = c.of(msg::TICK_PRICE);
  // The quote (last, close), then the scripted lasts in order.
  EXPECT_EQ(prices[0][4], "4742.83");
  EXPECT_EQ(prices[2][4], "4743.5");
  EXPECT_EQ(prices[3][4], "4744.25");
  EXPECT_EQ(c.of(msg::TICK_STRING)[0], (Fields{"46", "6", "12", "45", "1704207600"}));
}

TEST(GatewayWalk, SameSeedWalksTheSameWay) {
  const char* json = R"({"accounts": ["DU1"], "contracts": [{"conId": 9, "symbol": "W",
      "details": {"minTick": 0.05},
      "quote": {"bid": 10.0, "ask": 10.1}, "walk": {"seed": 42, "intervalMs": 1, "step": 0.05}}]})";
  auto walk = [&] {
    boost::asio::io_context io;
    fakegw::Gateway gw(io, fakegw::parseScenario(json));
    gw.start(0);
    RawClient c(io, gw.port());
    EXPECT_TRUE(c.logOn());
    c.send(tws::encode::reqMktData(kSv, 1, byId(9), "", false, false));
    EXPECT_TRUE(c.waitFor(msg::TICK_PRICE, 2 + 3 * 20));
    std::vector<std::string> bids;
    for (auto& f : c.of(msg::TICK_PRICE))
      if (f[3] == "1") bids.push_back(f[4]);
    bids.resize(20);
    return bids;
  };
  // The walk advances only while someone watches, so two runs with the same
  // seed see the same prices; every price is on the 0.05 grid.
  auto first = walk();
  auto second = walk();
  EXPECT_EQ(first, second);
  std::size_t moves = 0;
  for (std::size_t i = 0; i + 1 < first.size(); ++i) {
    double p = num(first[i]);
    EXPECT_NEAR(p * 20, std::round(p * 20), 1e-9) << first[i];
    moves += first[i] != first[i + 1];
  }
  EXPECT_GT(moves, 0u) << "the walk never moved";
}

TEST_F(GatewayTest, MarketOrderFillsAtTheAskWithExecutionAndCommission) {
  auto& c = connect(1);
  place(7, AAPL, order("BUY", 10, "MKT"));
  ASSERT_TRUE(c.waitFor(msg::OPEN_ORDER, 2));
  auto st = statuses(7);
  ASSERT_EQ(st.size(), 2u);
  // id, orderId, status, filled, remaining, avgFillPrice, permId, parentId, lastFillPrice, clientId
  EXPECT_EQ(st[0][2], "Submitted");
  EXPECT_EQ(st[1][2], "Filled");
  EXPECT_EQ(st[1][3], "10");
  EXPECT_EQ(st[1][4], "0");
  EXPECT_EQ(st[1][5], "189.52");
  EXPECT_EQ(st[1][8], "189.52");
  EXPECT_EQ(st[1][9], "1");

  auto execs = c.of(msg::EXEC);
  ASSERT_EQ(execs.size(), 1u);
  const Fields& x = execs[0];
  EXPECT_EQ(x[1], "-1");  // a live execution
  EXPECT_EQ(x[2], "7");
  EXPECT_EQ(x[3], "265598");
  EXPECT_EQ(x[18], "BOT");
  EXPECT_EQ(x[19], "10");
  EXPECT_EQ(x[20], "189.52");
  auto comm = c.of(msg::COMMISSION);
  ASSERT_EQ(comm.size(), 1u);
  EXPECT_EQ(comm[0][2], x[14]) << "the commission report names the execution";
  EXPECT_EQ(comm[0][3], "1");  // the minimum commission
  EXPECT_EQ(comm[0][4], "USD");

  // The open order message ends in the Filled state.
  auto opens = c.of(msg::OPEN_ORDER);
  EXPECT_EQ(opens[0][1], "7");
  EXPECT_EQ(opens.back()[1], "7");

  // The position grew, and the execution is in the history.
  c.clear();
  c.send(tws::encode::reqPositions());
  ASSERT_TRUE(c.waitFor(msg::POSITION_END));
  ASSERT_EQ(c.count(msg::POSITION), 1u);
  EXPECT_EQ(c.of(msg::POSITION)[0][14], "110");
  c.send(tws::encode::reqExecutions(21, tws::ExecutionFilter{}));
  ASSERT_TRUE(c.waitFor(msg::EXEC_END));
  auto history = c.of(msg::EXEC);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0][1], "21");
  EXPECT_EQ(history[0][14], "0000e0d5.659a4f3c.01.01");
  EXPECT_EQ(history[1][14], x[14]);
  EXPECT_EQ(c.count(msg::COMMISSION), 2u);

  // The filter picks executions; empty fields match everything.
  struct Filtered {
    const char* name;
    tws::ExecutionFilter filter;
    std::size_t found;
  };
  auto filter = [](auto set) {
    tws::ExecutionFilter f;
    set(f);
    return f;
  };
  const Filtered rows[] = {
      {"everything", {}, 2},
      {"by account", filter([](auto& f) { f.acctCode = "DU1234567"; }), 2},
      {"other account", filter([](auto& f) { f.acctCode = "DU9"; }), 0},
      {"by symbol", filter([](auto& f) { f.symbol = "aapl"; }), 2},
      {"by side", filter([](auto& f) { f.side = "SELL"; }), 0},
      {"by exchange", filter([](auto& f) { f.exchange = "NASDAQ"; }), 2},
      {"by client", filter([](auto& f) { f.clientId = 2; }), 0},
      {"by security type", filter([](auto& f) { f.secType = "OPT"; }), 0},
  };
  int reqId = 200;
  for (auto& row : rows) {
    c.clear();
    c.send(tws::encode::reqExecutions(++reqId, row.filter));
    ASSERT_TRUE(c.waitFor(msg::EXEC_END)) << row.name;
    EXPECT_EQ(c.count(msg::EXEC), row.found) << row.name;
    EXPECT_EQ(c.count(msg::COMMISSION), row.found) << row.name;
  }
}

TEST_F(GatewayTest, FillsUpdatePositionAndPortfolioSubscribers) {
  auto& c = connect();
  c.send(tws::encode::reqPositions());
  c.send(tws::encode::reqAccountUpdates(true, "DU1234567"));
  ASSERT_TRUE(c.waitFor(msg::ACCT_END));
  c.clear();
  place(44, AAPL, order("SELL", 40, "MKT"));
  ASSERT_TRUE(c.waitFor(msg::PORTFOLIO));
  ASSERT_TRUE(c.waitFor(msg::POSITION));
  EXPECT_EQ(c.of(msg::POSITION)[0][14], "60");
  EXPECT_EQ(c.of(msg::PORTFOLIO)[0][13], "60");
  EXPECT_EQ(c.of(msg::PORTFOLIO)[0][14], "189.5");  // marked at the fill price

  // After the cancel, fills no longer report positions.
  c.send(tws::encode::cancelPositions());
  c.send(tws::encode::reqAccountUpdates(false, "DU1234567"));
  testing_tws::settle(io, 10ms);
  c.clear();
  place(46, AAPL, order("SELL", 10, "MKT"));
  ASSERT_TRUE(c.waitFor(msg::EXEC));
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(c.count(msg::POSITION), 0u);
  EXPECT_EQ(c.count(msg::PORTFOLIO), 0u);
}

TEST_F(GatewayTest, MarketabilityDecidesWhetherAnOrderFills) {
  struct Case {
    const char* name;
    const char* action;
    const char* type;
    double lmt;
    bool fills;
    const char* price;
  };
  const Case cases[] = {
      {"buy limit at the ask", "BUY", "LMT", 189.52, true, "189.52"},
      {"buy limit above the ask fills at the ask", "BUY", "LMT", 190.0, true, "189.52"},
      {"buy limit below the ask rests", "BUY", "LMT", 189.51, false, ""},
      {"sell limit at the bid", "SELL", "LMT", 189.50, true, "189.5"},
      {"sell limit above the bid rests", "SELL", "LMT", 189.51, false, ""},
      {"sell market fills at the bid", "SELL", "MKT", tws::UNSET_DOUBLE, true, "189.5"},
      {"buy stop above the ask rests", "BUY", "STP", tws::UNSET_DOUBLE, false, ""},
      {"buy stop at or below the ask triggers", "BUY", "STP", tws::UNSET_DOUBLE, true, "189.52"},
      {"sell stop below the bid rests", "SELL", "STP", tws::UNSET_DOUBLE, false, ""},
      {"triggered stop limit above the ask fills", "BUY", "STP LMT", 189.6, true, "189.52"},
      {"triggered stop limit below the ask rests", "BUY", "STP LMT", 189.4, false, ""},
  };
  // Stop prices per case, in the same order (unset where the case has none).
  const double stops[] = {0, 0, 0, 0, 0, 0, 200, 189.0, 180.0, 189.3, 189.3};
  int orderId = 30;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& tc = cases[k];
    startWith(testScenario());
    connect();
    auto o = order(tc.action, 5, tc.type, tc.lmt);
    if (stops[k] > 0) o.auxPrice = stops[k];
    place(++orderId, AAPL, o);
    ASSERT_TRUE(client->waitFor(msg::ORDER_STATUS)) << tc.name;
    testing_tws::settle(io, 10ms);
    auto st = statuses(orderId);
    EXPECT_EQ(st.back()[2], tc.fills ? "Filled" : "Submitted") << tc.name;
    EXPECT_EQ(client->count(msg::EXEC), tc.fills ? 1u : 0u) << tc.name;
    if (tc.fills) {
      EXPECT_EQ(client->of(msg::EXEC)[0][20], tc.price) << tc.name;
    }
  }
}

TEST_F(GatewayTest, RestingLimitFillsWhenTheQuoteReachesIt) {
  auto& c = connect();
  place(40, AAPL, order("BUY", 20, "LMT", 189.40));
  ASSERT_TRUE(c.waitFor(msg::ORDER_STATUS));
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(c.count(msg::EXEC), 0u);
  gw->injectTick(AAPL, fakegw::tick::ASK, 189.45, 100);
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(c.count(msg::EXEC), 0u) << "still above the limit";
  gw->injectTick(AAPL, fakegw::tick::ASK, 189.38, 100);
  ASSERT_TRUE(c.waitFor(msg::EXEC));
  EXPECT_EQ(c.of(msg::EXEC)[0][20], "189.38");
  EXPECT_EQ(statuses(40).back()[2], "Filled");
  EXPECT_EQ(gw->orders().at(40).status, "Filled");
}

TEST_F(GatewayTest, PartialFillsFollowTheScenarioParts) {
  struct Case {
    const char* name;
    std::vector<double> parts;
    std::vector<std::string> shares;
    std::vector<std::string> cumulative;
    const char* finalStatus;
  };
  const Case cases[] = {
      {"one fill", {}, {"100"}, {"100"}, "Filled"},
      {"two parts", {0.4, 0.6}, {"40", "60"}, {"40", "100"}, "Filled"},
      {"parts short of the whole leave the rest working", {0.25}, {"25"}, {"25"}, "Submitted"},
      {"rounding goes to the last part", {0.333, 0.667}, {"33", "67"}, {"33", "100"}, "Filled"},
  };
  int orderId = 50;
  for (auto& tc : cases) {
    auto s = testScenario();
    for (auto& in : s.instruments)
      if (in.contract.conId == MSFT) in.fillParts = tc.parts;
    startWith(std::move(s));
    connect();
    place(++orderId, MSFT, order("BUY", 100, "MKT"));
    ASSERT_TRUE(client->waitFor(msg::EXEC, tc.shares.size())) << tc.name;
    testing_tws::settle(io, 10ms);
    auto execs = client->of(msg::EXEC);
    ASSERT_EQ(execs.size(), tc.shares.size()) << tc.name;
    for (std::size_t i = 0; i < execs.size(); ++i) {
      EXPECT_EQ(execs[i][19], tc.shares[i]) << tc.name;
      EXPECT_EQ(execs[i][24], tc.cumulative[i]) << tc.name;  // cumulative quantity
      EXPECT_EQ(execs[i][20], "370.2") << tc.name;
    }
    auto st = statuses(orderId);
    EXPECT_EQ(st.back()[2], tc.finalStatus) << tc.name;
    EXPECT_EQ(num(st.back()[3]) + num(st.back()[4]), 100) << tc.name << ": filled + remaining";
    EXPECT_EQ(client->count(msg::COMMISSION), tc.shares.size()) << tc.name;
  }
}

TEST_F(GatewayTest, ModifyThenCancelARestingOrder) {
  auto& c = connect();
  place(60, AAPL, order("BUY", 10, "LMT", 180.0));
  ASSERT_TRUE(c.waitFor(msg::ORDER_STATUS));
  // A modification keeps the order id and its permanent id.
  auto permId = statuses(60)[0][6];
  place(60, AAPL, order("BUY", 15, "LMT", 181.0));
  ASSERT_TRUE(c.waitFor(msg::ORDER_STATUS, 2));
  auto st = statuses(60);
  EXPECT_EQ(st[1][6], permId);
  EXPECT_EQ(st[1][4], "15");
  EXPECT_EQ(gw->orders().at(60).lmtPrice.value_or(0), 181.0);

  c.clear();
  c.send(tws::encode::cancelOrder(kSv, 60));
  ASSERT_TRUE(c.waitFor(msg::ERR));
  EXPECT_EQ(statuses(60).back()[2], "Cancelled");
  auto e = c.of(msg::ERR)[0];
  EXPECT_EQ(e[2], "60");
  EXPECT_EQ(e[3], "202");

  // The gone order is neither cancellable nor among the open orders.
  c.clear();
  c.send(tws::encode::cancelOrder(kSv, 60));
  ASSERT_TRUE(c.waitFor(msg::ERR));
  EXPECT_EQ(c.of(msg::ERR)[0][3], "10148");
  c.send(tws::encode::cancelOrder(kSv, 999));
  ASSERT_TRUE(c.waitFor(msg::ERR, 2));
  EXPECT_EQ(c.of(msg::ERR)[1][3], "10147");
  c.send(tws::encode::reqAllOpenOrders());
  ASSERT_TRUE(c.waitFor(msg::OPEN_ORDER_END));
  EXPECT_EQ(c.count(msg::OPEN_ORDER), 0u);
}

TEST_F(GatewayTest, ModifyingIntoTheMarketFills) {
  auto& c = connect();
  place(61, AAPL, order("SELL", 10, "LMT", 195.0));
  ASSERT_TRUE(c.waitFor(msg::ORDER_STATUS));
  place(61, AAPL, order("SELL", 10, "LMT", 189.0));
  ASSERT_TRUE(c.waitFor(msg::EXEC));
  EXPECT_EQ(c.of(msg::EXEC)[0][20], "189.5");
  EXPECT_EQ(c.of(msg::EXEC)[0][18], "SLD");
}

TEST_F(GatewayTest, WhatIfAnswersMarginsAndPlacesNothing) {
  auto& c = connect();
  place(70, AAPL, order("BUY", 25, "MKT", tws::UNSET_DOUBLE, true));
  ASSERT_TRUE(c.waitFor(msg::OPEN_ORDER));
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(c.count(msg::ORDER_STATUS), 0u);
  EXPECT_EQ(c.count(msg::EXEC), 0u);
  EXPECT_TRUE(gw->orders().empty());
  const Fields f = c.of(msg::OPEN_ORDER)[0];
  // The what-if flag is followed by the status and the nine margin figures.
  auto it = std::find(f.begin(), f.end(), "4738");
  ASSERT_NE(it, f.end());
  auto whatIf = it - 5;  // whatIf, status, before x3, change (init)
  EXPECT_EQ(*whatIf, "1");
  EXPECT_EQ(*(whatIf + 1), "PreSubmitted");
  EXPECT_EQ(*(whatIf + 4), "100250.75");
  EXPECT_EQ(*(whatIf + 10), "100249.5");
}

TEST_F(GatewayTest, AccountPositionsSummaryPnlAndNews) {
  auto& c = connect();
  c.send(tws::encode::reqAccountUpdates(true, "DU1234567"));
  ASSERT_TRUE(c.waitFor(msg::ACCT_END));
  EXPECT_EQ(c.count(msg::ACCT_VALUE), 5u);
  EXPECT_EQ(c.of(msg::ACCT_VALUE)[0], (Fields{"6", "2", "NetLiquidation", "100250.75", "USD", "DU1234567"}));
  ASSERT_EQ(c.count(msg::PORTFOLIO), 1u);
  const Fields p = c.of(msg::PORTFOLIO)[0];
  EXPECT_EQ(p[2], "265598");
  EXPECT_EQ(p[13], "100");
  EXPECT_EQ(p[14], "189.51");
  EXPECT_EQ(p[16], "150.25");
  EXPECT_EQ(p[19], "DU1234567");
  EXPECT_EQ(c.of(msg::ACCT_TIME)[0], (Fields{"8", "1", "09:45"}));

  c.send(tws::encode::reqAccountSummary(8, "All", "NetLiquidation,BuyingPower"));
  ASSERT_TRUE(c.waitFor(msg::SUMMARY_END));
  auto summary = c.of(msg::SUMMARY);
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0], (Fields{"63", "1", "8", "DU1234567", "NetLiquidation", "100250.75", "USD"}));
  EXPECT_EQ(summary[1][4], "BuyingPower");

  c.send(tws::encode::reqPnL(9, "DU1234567", ""));
  c.send(tws::encode::reqPnLSingle(10, "DU1234567", "", AAPL));
  ASSERT_TRUE(c.waitFor(msg::PNL));
  ASSERT_TRUE(c.waitFor(msg::PNL_SINGLE));
  EXPECT_EQ(c.of(msg::PNL)[0], (Fields{"94", "9", "141.5", "3926", "12.25"}));
  EXPECT_EQ(c.of(msg::PNL_SINGLE)[0], (Fields{"95", "10", "100", "141", "3926", "0", "18951"}));

  c.send(tws::encode::reqNewsBulletins(true));
  ASSERT_TRUE(c.waitFor(msg::NEWS));
  EXPECT_EQ(c.of(msg::NEWS)[0], (Fields{"14", "1", "11", "1", "Trading in XYZ is halted", "NYSE"}));
}

TEST_F(GatewayTest, WithheldAndDelayedReplies) {
  auto& c = connect();
  gw->withholdReplies(tws::out::REQ_CONTRACT_DATA);
  c.send(tws::encode::reqContractDetails(kSv, 1, stock("AAPL")));
  testing_tws::settle(io, 30ms);
  EXPECT_EQ(c.count(msg::CONTRACT_END), 0u);
  // Other requests still get their answers.
  c.send(tws::encode::reqPositions());
  ASSERT_TRUE(c.waitFor(msg::POSITION_END));

  gw->withholdReplies(tws::out::REQ_CONTRACT_DATA, false);
  gw->delayReplies(tws::out::REQ_CONTRACT_DATA, 60ms);
  c.send(tws::encode::reqContractDetails(kSv, 2, stock("AAPL")));
  testing_tws::settle(io, 10ms);
  EXPECT_EQ(c.count(msg::CONTRACT_END), 0u) << "the delayed reply came at once";
  ASSERT_TRUE(c.waitFor(msg::CONTRACT_END));
  EXPECT_EQ(c.of(msg::CONTRACT_END)[0][2], "2");
}

TEST_F(GatewayTest, StallHoldsTrafficUntilReleased) {
  auto& c = connect();
  gw->stall(true);
  c.send(tws::encode::reqPositions());
  gw->injectTick(AAPL, fakegw::tick::LAST, 190.0, 5);
  testing_tws::settle(io, 30ms);
  EXPECT_TRUE(c.frames().empty());
  gw->stall(false);
  ASSERT_TRUE(c.waitFor(msg::POSITION_END));
  EXPECT_FALSE(c.closed());
}

TEST_F(GatewayTest, BrokerErrorsDropsAndBrokenFrames) {
  auto& c = connect();
  gw->sendError(-1, 1100, "Connectivity between IB and Trader Workstation has been lost.");
  ASSERT_TRUE(c.waitFor(msg::ERR));
  EXPECT_EQ(c.of(msg::ERR)[0],
            (Fields{"4", "2", "-1", "1100", "Connectivity between IB and Trader Workstation has been lost.", ""}));

  // A frame that promises more than it holds, then the end of the connection.
  std::string truncated = tws::encodeFrame(std::string("1\0" "6\0" "1\0", 6)).substr(0, 7);
  gw->sendAndClose(truncated);
  ASSERT_TRUE(testing_tws::pumpUntil(io, [&] { return c.closed(); }));
  EXPECT_EQ(c.rawBytes().substr(c.rawBytes().size() - truncated.size()), truncated);
  EXPECT_TRUE(testing_tws::pumpUntil(io, [&] { return gw->connectionCount() == 0; }));

  // A new client can connect after a drop.
  auto& d = connect();
  EXPECT_EQ(gw->connectionCount(), 1u);
  gw->dropConnections();
  EXPECT_TRUE(testing_tws::pumpUntil(io, [&] { return d.closed(); }));
}

TEST_F(GatewayTest, MalformedRequestIsAnErrorNotADisconnect) {
  auto& c = connect();
  // A contract details request cut short after the request id.
  tws::FieldWriter w;
  w.add(tws::out::REQ_CONTRACT_DATA).add(8).add(3);
  c.send(w.payload());
  ASSERT_TRUE(c.waitFor(msg::ERR));
  EXPECT_EQ(c.of(msg::ERR)[0][3], "320");
  c.send(tws::encode::reqPositions());
  ASSERT_TRUE(c.waitFor(msg::POSITION_END));
  // And an oversized length kills only that connection, never the gateway.
  c.writeBytes(std::string("\x7f\xff\xff\xff", 4));
  EXPECT_TRUE(testing_tws::pumpUntil(io, [&] { return c.closed(); }));
  auto& d = connect();
  d.send(tws::encode::reqPositions());
  EXPECT_TRUE(d.waitFor(msg::POSITION_END));
}

TEST_F(GatewayTest, RecordsEveryRequestItReceives) {
  auto& c = connect(4);
  c.send(tws::encode::reqIds(1));
  ASSERT_TRUE(c.waitFor(msg::NEXT_ID));
  ASSERT_GE(gw->received().size(), 2u);
  EXPECT_EQ(gw->received()[0].msgId, tws::out::START_API);
  EXPECT_EQ(gw->received()[0].fields[2], "4");
  EXPECT_EQ(gw->received().back().msgId, tws::out::REQ_IDS);
}

}  // namespace
