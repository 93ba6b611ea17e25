// The buy, cancel and evict commands end to end: the daemon against the fake
// gateway program, requests over HTTP, and what the gateway received. Waits
// are on conditions (the gateway's report, the service's own quote), never on
// time.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::gatewayReport;
using korvane::testing::orders_http::liveQuote;
using korvane::testing::orders_http::evictedIds;
using korvane::testing::orders_http::placedIds;
using korvane::testing::orders_http::placements;

json::array cancels(ServiceHarness& svc) {
  json::value r = gatewayReport(svc);
  return r.is_object() ? r.at("cancels").as_array() : json::array{};
}

int orderIdOf(const e2e::Answer& a) { return a.json.at("result").at("order").at("orderId").to_number<int>(); }

// A typed limit is placed as written and answered at once with the
// placement's keys; a market order too; a preview places nothing; a refused
// buy answers its error and sends nothing.
TEST(BuyOverHttp, PlacedPreviewedAndRefusedBuys) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));

  auto typed = svc.execute("buy AAPL 100 AF @ 150.00");
  ASSERT_EQ(typed.status, 200) << typed.body;
  const json::object& result = typed.json.at("result").as_object();
  for (const char* key : {"order", "status", "contract"}) EXPECT_TRUE(result.contains(key)) << key;
  EXPECT_FALSE(result.contains("profit"));
  EXPECT_GT(orderIdOf(typed), 0) << typed.body;  // the order as placed, with its id
  auto got = placements(svc);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("lmtPrice").to_number<double>(), 150.0);
  EXPECT_EQ(got[0].at("action").as_string(), "BUY");

  auto market = svc.execute("buy MSFT 100 MKT");
  ASSERT_EQ(market.status, 200) << market.body;
  got = placements(svc);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].at("orderType").as_string(), "MKT");

  auto preview = svc.execute("buy AAPL 100 AF @ 150.00 preview");
  EXPECT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(placements(svc).size(), 2u);

  auto refused = svc.execute("buy ZZNOTREAL 100 AF @ 1.50");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("Contract not found for: ZZNOTREAL"), std::string::npos) << refused.body;
  auto unsafe = svc.execute("buy AAPL 100 AF");  // above 110 % of the held position's cost
  EXPECT_EQ(unsafe.status, 400) << unsafe.body;
  EXPECT_EQ(placements(svc).size(), 2u);
  svc.stopService();
}

// A typed limit the broker rejects at once answers 400 with the broker's
// code and text; a bracket whose take-profit alone is refused answers 200,
// each order with its status and the refused one with the broker's text.
TEST(BuyOverHttp, ATypedLimitTheBrokerRejectsAnswersTheRejection) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  const std::string why = "Error 201: Order rejected - reason:The limit price of a stock order must be positive.";

  auto rejected = svc.execute("buy AAPL 10 AF @ -5");
  EXPECT_EQ(rejected.status, 400) << rejected.body;
  EXPECT_NE(rejected.body.find("The broker refused the order"), std::string::npos) << rejected.body;
  EXPECT_NE(rejected.body.find(why), std::string::npos) << rejected.body;
  ASSERT_EQ(placements(svc).size(), 1u);

  // A short entry at 1.00 whose take-profit would buy back at -0.50.
  auto bracket = svc.execute("buy AAPL -10 AF @ 1.00 \xC2\xB1 1.50");
  ASSERT_EQ(bracket.status, 200) << bracket.body;
  const json::object& result = bracket.json.at("result").as_object();
  EXPECT_NE(result.at("status").at("status").as_string(), "Cancelled") << bracket.body;
  EXPECT_FALSE(result.contains("refused")) << bracket.body;
  EXPECT_EQ(result.at("profit").at("status").at("status").as_string(), "Cancelled") << bracket.body;
  ASSERT_TRUE(result.at("profit").as_object().contains("refused")) << bracket.body;
  EXPECT_EQ(result.at("profit").at("refused").as_string(), why);
  EXPECT_NE(result.at("loss").at("status").at("status").as_string(), "Cancelled") << bracket.body;
  EXPECT_FALSE(result.at("loss").as_object().contains("refused")) << bracket.body;
  svc.stopService();
}

// Cancel by order id and by pattern takes this client's orders.
TEST(CancelOverHttp, ByIdAndByPattern) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService({"--client-id", "3"})) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  auto aapl = svc.execute("buy AAPL 100 AF @ 150.00");
  auto msft = svc.execute("buy MSFT 10 AF @ 300.00");
  ASSERT_EQ(aapl.status, 200) << aapl.body;
  ASSERT_EQ(msft.status, 200) << msft.body;

  // Each answer lists the ids the gateway was asked to cancel.
  auto byId = svc.execute("cancel " + std::to_string(orderIdOf(aapl)));
  EXPECT_EQ(byId.status, 200) << byId.body;
  ASSERT_TRUE(e2e::eventually([&] { return cancels(svc).size() == 1; }, 20)) << byId.body;
  EXPECT_EQ(cancels(svc)[0].at("orderId").to_number<int>(), orderIdOf(aapl));
  EXPECT_EQ(byId.json.at("result").at("cancelled"), json::value(json::array{orderIdOf(aapl)})) << byId.body;

  auto byPattern = svc.execute("cancel MS*");
  EXPECT_EQ(byPattern.status, 200) << byPattern.body;
  ASSERT_TRUE(e2e::eventually([&] { return cancels(svc).size() == 2; }, 20)) << svc.report();
  EXPECT_EQ(cancels(svc)[1].at("orderId").to_number<int>(), orderIdOf(msft));
  EXPECT_EQ(byPattern.json.at("result").at("cancelled"), json::value(json::array{orderIdOf(msft)})) << byPattern.body;
  svc.stopService();
}

// Another client's working order is not this service's to cancel.
TEST(CancelOverHttp, AnotherClientsOrderIsUntouched) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "futures.json";  // order 41 belongs to client 1
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService({"--client-id", "3"})) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  // Nothing of this client's matched: the run is refused with its reason.
  auto other = svc.execute("cancel 41");
  EXPECT_EQ(other.status, 400) << other.body;
  EXPECT_NE(other.body.find("No match for orders cancel!"), std::string::npos) << other.body;
  EXPECT_TRUE(cancels(svc).empty()) << svc.report();
  svc.stopService();
}

// "e *" names no one command while several share the prefix: nothing runs.
TEST(BuyOverHttp, AnAmbiguousPrefixRunsNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  auto e = svc.execute("e *");
  if (e.status != 404) {
    svc.stopService();
    GTEST_SKIP() << "\"e\" names one command in this catalogue: " << e.body;
  }
  EXPECT_TRUE(placements(svc).empty());
  EXPECT_TRUE(cancels(svc).empty());
  svc.stopService();
}

// A live-priced buy walks its limit toward the market while the gateway holds
// fills, and answers only once the order fills. (buy.json: MSFT without a
// position, so the position bound does not stop it.)
TEST(BuyOverHttp, AWalkedBuyAnswersAfterItsFill) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  // The entry, then at least one modification of its limit.
  const bool moved = e2e::eventually([&] { return placements(svc).size() >= 2; }, 20);
  ASSERT_TRUE(svc.broker().say("fills release"));
  buyer.join();
  ASSERT_TRUE(moved) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  // The gateway filled the walked order (the answer is the placement's own record).
  json::value r = gatewayReport(svc);
  ASSERT_TRUE(r.is_object()) << svc.report();
  bool filled = false;
  for (const auto& held : r.at("orders").as_array())
    if (held.at("status").as_string() == "Filled") filled = true;
  EXPECT_TRUE(filled) << svc.report();
  auto got = placements(svc);
  const int id = got[0].at("orderId").to_number<int>();
  for (const auto& p : got) EXPECT_EQ(p.at("orderId").to_number<int>(), id) << "one order, modified in place";
  EXPECT_GE(got.back().at("lmtPrice").to_number<double>(), got.front().at("lmtPrice").to_number<double>());
  svc.stopService();
}

// A walked bracket over HTTP: every exit the walk re-sends names the entry
// as its parent, the gateway keeps both exits waiting for the entry, and
// after the entry's fill the first exit to fill cancels the other.
TEST(BuyOverHttp, AWalkedBracketKeepsItsExitsAttached) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF @ live +10% -10%"); });
  // The three placed, then one step's three.
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 6; }, 20);
  auto got = placements(svc);
  json::value held = gatewayReport(svc);
  ASSERT_TRUE(svc.broker().say("fills release"));
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  const int entry = got[0].at("orderId").to_number<int>();
  for (size_t i = 3; i < got.size(); ++i) {
    if (got[i].at("orderId").to_number<int>() == entry) continue;
    EXPECT_EQ(got[i].at("parentId").to_number<int>(), entry) << json::serialize(got[i]);
  }
  ASSERT_TRUE(held.is_object());
  int children = 0;
  for (const auto& x : held.at("orders").as_array())
    if (x.at("parentId").to_number<int>() == entry) {
      ++children;
      EXPECT_EQ(x.at("whyHeld").as_string(), "child") << json::serialize(x);
    }
  EXPECT_EQ(children, 2);

  // Filled: both exits work; a bid above the take-profit fills it and
  // cancels the stop.
  auto statusOf = [&](const std::string& kind) {
    json::value r = gatewayReport(svc);
    std::string out;
    if (!r.is_object()) return out;
    for (const auto& x : r.at("orders").as_array())
      if (x.at("parentId").to_number<int>() == entry && x.at("orderType").as_string() == kind)
        out = std::string(x.at("status").as_string());
    return out;
  };
  ASSERT_TRUE(e2e::eventually([&] { return statusOf("LMT") == "Submitted" && statusOf("STP") == "Submitted"; }, 20))
      << svc.report();
  ASSERT_TRUE(svc.broker().say("tick 272093 2 450.1"));
  ASSERT_TRUE(svc.broker().say("tick 272093 1 450"));
  EXPECT_TRUE(e2e::eventually([&] { return statusOf("LMT") == "Filled"; }, 20)) << svc.report();
  EXPECT_EQ(statusOf("STP"), "Cancelled") << svc.report();
  svc.stopService();
}

constexpr const char* kStopWithoutAux = "A STP order takes its stop price from the setting aux";

// Bad input answers 400 with a message saying what is wrong and what is
// accepted; nothing reaches the broker.
TEST(BuyOverHttp, BadInputIsRefusedWithItsReason) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"buy MSFT 0 LMT @ 1.5", "Quantity 0 can't be ordered"},
      {"buy MSFT all LMT @ 1.5", "Quantity 'all' can't be ordered"},
      {"buy MSFT 100 MKT preview", "A preview needs a limit price, and a MKT order has none"},
      {"buy MSFT 100 LMT @ 1.5 c outsiderth", "Setting 'outsiderth' needs a number but was given no value"},
      // A plain stop and a stop-limit take their stop from `aux` alone.
      {"buy AAPL 10 STP @ 200",
       "A STP order takes its stop price from the setting aux, not from the price after @: for example `buy AAPL 10 "
       "STP conf aux=200`, or `buy AAPL -10 STPLMT @ 179.50 conf aux=180` (the limit after @, the stop in aux)"},
      {"buy AAPL -10 STOP @ 180", kStopWithoutAux},
      {"buy AAPL -10 STPLMT @ 180", kStopWithoutAux},
      {"buy AAPL -10 STP_LMT @ 180 conf aux=0", kStopWithoutAux},
      {"buy AAPL -10 STP @ 180 conf aux=0.001", kStopWithoutAux},  // zero on the cent grid
      {"buy AAPL 10 LMT @ 150 + 5 stp", kStopWithoutAux},            // the take-profit exit
      // The entry's aux does not reach a bracket's exits.
      {"buy AAPL -10 LMT @ 190 + 5 stp conf aux=185", "A STP take-profit exit would go out with a stop price of 0"},
  };
  for (const Case& c : cases) {
    auto a = svc.execute(c.line);
    EXPECT_EQ(a.status, 400) << c.line << " -> " << a.body;
    EXPECT_NE(a.body.find("COMMAND_ERROR"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(c.message), std::string::npos) << c.line << " -> " << a.body;
  }
  json::value r = gatewayReport(svc);
  ASSERT_TRUE(r.is_object()) << svc.report();
  EXPECT_TRUE(r.at("placements").as_array().empty()) << svc.report();
  svc.stopService();
}

// Stop orders that bring their stop price go out with it: in `aux`, as a
// bracket's stop-loss exit (its stop from "-"), or as a protected stop (its
// stop falls back to the price after @).
TEST(BuyOverHttp, StopOrdersGoOutWithTheirStopPrice) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  struct Case {
    const char* line;
    size_t leg;  // which of the placements the line sends is the stop
    const char* orderType;
    double aux;
    double lmt;  // 0: none checked
  } cases[] = {
      {"buy MSFT 10 STP conf aux=380", 0, "STP", 380, 0},
      {"buy AAPL -10 STPLMT @ 179.50 conf aux=180", 0, "STP LMT", 180, 179.50},
      {"buy AAPL 10 LMT @ 150 - 5", 1, "STP", 145, 0},
      {"buy AAPL -10 PRTSTP @ 180", 0, "STP PRT", 180, 0},
  };
  for (const Case& c : cases) {
    const size_t before = placements(svc).size();
    auto a = svc.execute(c.line);
    ASSERT_EQ(a.status, 200) << c.line << " -> " << a.body;
    auto got = placements(svc);
    ASSERT_GT(got.size(), before + c.leg) << c.line;
    const json::value& stop = got[before + c.leg];
    EXPECT_EQ(stop.at("orderType").as_string(), c.orderType) << c.line;
    EXPECT_EQ(stop.at("auxPrice").to_number<double>(), c.aux) << c.line;
    if (c.lmt) {
      EXPECT_EQ(stop.at("lmtPrice").to_number<double>(), c.lmt) << c.line;
    }
  }
  svc.stopService();
}

// `korvane stop` during a walk: the service ends without being killed, the
// order stays at the broker, and nothing is modified after the stop.
TEST(BuyOverHttp, StopDuringAWalkLeavesTheOrder) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  std::thread buyer([&] { svc.execute("buy MSFT 100 AF"); });
  const bool placed = e2e::eventually([&] { return placements(svc).size() >= 1; }, 20);
  const bool stopped = svc.stopService();
  const std::string stopText = svc.last().out + svc.last().err;
  buyer.join();
  ASSERT_TRUE(placed) << svc.report();
  EXPECT_TRUE(stopped) << stopText;
  EXPECT_EQ(stopText.find("SIGKILL"), std::string::npos) << stopText;
  const size_t atStop = placements(svc).size();
  EXPECT_TRUE(cancels(svc).empty()) << svc.report();
  // The gateway keeps running: a modification sent late would show here.
  ASSERT_TRUE(svc.broker().say("fills hold"));
  EXPECT_EQ(placements(svc).size(), atStop) << svc.report();
}

// The evict scenario: AAPL stock, an AAPL call, two ESH4 futures and two
// short ESH4 calls.
ServiceHarness::Options evictScenario() {
  ServiceHarness::Options o;
  o.scenario = "evict.json";
  return o;
}

// Starts the service and holds the gateway's fills, so closing orders stay working.
::testing::AssertionResult startWithFillsHeld(ServiceHarness& svc) {
  if (!svc.startService()) return ::testing::AssertionFailure() << svc.last().err;
  if (!svc.waitHealthy()) return ::testing::AssertionFailure() << "the service did not connect";
  if (!svc.broker().say("fills hold")) return ::testing::AssertionFailure() << "the gateway took no control line";
  return ::testing::AssertionSuccess();
}

// evict over HTTP on a stock, a future and options: a position whose delta
// never comes ends the run with nothing sent; without the delta filter every
// position is closed by its own opposite order.
TEST(EvictOverHttp, WithoutADeltaNothingIsSentThenEveryPositionCloses) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(evictScenario());
  ASSERT_TRUE(startWithFillsHeld(svc));

  auto noDelta = svc.execute("evict * -1 0.3 MKT");  // the AAPL call's greeks never come
  EXPECT_NE(noDelta.status, 200) << noDelta.body;
  EXPECT_NE(noDelta.body.find("No model delta"), std::string::npos) << noDelta.body;
  EXPECT_TRUE(placements(svc).empty()) << svc.report();

  auto all = svc.execute("evict * -1 0 MKT");
  EXPECT_EQ(all.status, 200) << all.body;
  ASSERT_TRUE(e2e::eventually([&] { return placements(svc).size() >= 4; }, 20)) << svc.report();
  const json::array got = placements(svc);
  EXPECT_EQ(got.size(), 4u) << svc.report();
  std::map<int, std::pair<std::string, double>> sent;
  for (const auto& p : got)
    sent[p.at("conId").to_number<int>()] = {std::string(p.at("action").as_string()),
                                            p.at("totalQuantity").to_number<double>()};
  // The answer holds each position's buy result: the orders the gateway got.
  ASSERT_TRUE(all.json.at("result").is_object()) << all.body;
  EXPECT_EQ(evictedIds(all.json), placedIds(svc)) << all.body;
  const std::map<int, std::pair<std::string, double>> want{{265598, {"SELL", 100}},
                                                           {495512563, {"SELL", 2}},
                                                           {682004041, {"BUY", 2}},
                                                           {676393112, {"SELL", 1}}};
  EXPECT_EQ(sent, want) << svc.report();
  svc.stopService();
}

// A zero bid on one position stops the whole evict before anything is sent:
// the stock and the future, examined before the call, are not closed either.
// (Positions are examined by contract id: AAPL, ESH4, the AAPL call, the ESH4
// call.) Once the bid is back, the same evict closes every position.
TEST(EvictOverHttp, AZeroBidSendsNothingForAnyPosition) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(evictScenario());
  ASSERT_TRUE(startWithFillsHeld(svc));
  const std::string call = "AAPL240119C00190000";
  auto bidShown = [&](bool shown) {
    const json::value q = liveQuote(svc, call);
    return q.is_object() && q.as_object().contains("ask") && q.as_object().contains("bid") == shown;
  };
  ASSERT_TRUE(e2e::eventually([&] { return bidShown(true); }, 20)) << json::serialize(liveQuote(svc, call));

  ASSERT_TRUE(svc.broker().say("tick 676393112 1 0 12"));  // a bid of 0 with a size
  ASSERT_TRUE(e2e::eventually([&] { return bidShown(false); }, 20)) << json::serialize(liveQuote(svc, call));
  auto refused = svc.execute("evict *");
  EXPECT_EQ(refused.status, 500) << refused.body;
  EXPECT_NE(refused.body.find("[" + call + "] No bid and ask to close against"), std::string::npos) << refused.body;
  const std::string logs = svc.runLogs();
  EXPECT_NE(logs.find("[*] [('AAPL', 100.0, "), std::string::npos) << "the stock was examined first";
  EXPECT_NE(logs.find("[*] [('ESH4', 2.0, "), std::string::npos) << "the future was examined first";
  EXPECT_TRUE(placements(svc).empty()) << svc.report();

  ASSERT_TRUE(svc.broker().say("tick 676393112 1 2.45 12"));
  ASSERT_TRUE(e2e::eventually([&] { return bidShown(true); }, 20)) << json::serialize(liveQuote(svc, call));
  auto closed = svc.execute("evict * -1 0 MKT");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_TRUE(e2e::eventually([&] { return placements(svc).size() == 4; }, 20)) << svc.report();
  svc.stopService();
}

// The broker never answers the future's lookup, so the buy closing it fails.
// evict answers 200 with the other positions' orders (the very ids the
// gateway got) and the future's error; evicting the future alone places
// nothing and answers 400 with why.
TEST(EvictOverHttp, AFailingBuyKeepsTheOtherPositionsOrderIds) {
  constexpr int kEs = 495512563;  // long 2 ESH4
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(evictScenario());
  ASSERT_TRUE(startWithFillsHeld(svc));
  ASSERT_TRUE(svc.broker().say("withhold details " + std::to_string(kEs) + " on"));

  auto all = svc.execute("evict * -1 0 MKT");
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_TRUE(e2e::eventually([&] { return placements(svc).size() >= 3; }, 20)) << svc.report();
  const std::map<int, int> placed = placedIds(svc);  // contract id -> order id
  EXPECT_EQ(placed.size(), 3u) << svc.report();
  EXPECT_EQ(placed.count(kEs), 0u) << svc.report();
  EXPECT_EQ(evictedIds(all.json), placed) << all.body;
  std::string futureError;
  for (const auto& row : all.json.at("result").at("positions").as_array())
    if (const json::value* error = row.as_object().if_contains("error")) {
      EXPECT_EQ(row.at("symbol"), json::value("/ESH4")) << all.body;
      futureError = json::serialize(*error);
    }
  EXPECT_FALSE(futureError.empty()) << all.body;

  auto alone = svc.execute("evict ESH4 -1 0 MKT");
  EXPECT_EQ(alone.status, 400) << alone.body;
  EXPECT_NE(alone.body.find("No order was placed: /ESH4: "), std::string::npos) << alone.body;
  EXPECT_EQ(placements(svc).size(), 3u) << svc.report();
  svc.stopService();
}

}  // namespace
