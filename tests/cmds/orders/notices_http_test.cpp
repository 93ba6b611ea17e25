// The broker's notices on orders, end to end: the korvane program against the
// fake gateway program on the wide scenario, commands over HTTP, the notices
// as the gateway's `error` control lines. A notice on an order that has ended
// brings nothing back; a message before the acknowledgement of an order the
// broker works (a notice, or a code the session does not know, which it reads
// as a rejection until the broker says otherwise) refuses nothing.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::gatewayOrder;
using korvane::testing::orders_http::placements;

constexpr int kWide = 910001;  // wide.json: WIDE 100.00 / 101.00
constexpr int kWidb = 910002;  // WIDB 50.00 / 51.00
constexpr int kHalves = 910003;  // PART at 20.00 / 21.00, filled in halves
constexpr const char* kOutsideHours =
    "2109 Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based on the order type and "
    "destination. PlaceOrder is now processed.";

ServiceHarness::Options wideScenario() {
  ServiceHarness::Options o;
  o.scenario = "wide.json";
  return o;
}

::testing::AssertionResult started(ServiceHarness& svc) {
  if (!svc.startService()) return ::testing::AssertionFailure() << svc.last().err;
  if (!svc.waitHealthy()) return ::testing::AssertionFailure() << "the service is not healthy";
  return ::testing::AssertionSuccess();
}

std::string priceText(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", p);
  return buf;
}

// Sends one control line and waits until the gateway has taken it (its
// report comes after it) and the service has had a moment to read what it sent.
void sayAndSettle(ServiceHarness& svc, const std::string& line) {
  ASSERT_TRUE(svc.broker().say(line));
  svc.report();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Whether `orders` lists the order.
bool listed(ServiceHarness& svc, int id) {
  const e2e::Answer a = svc.execute("orders");
  return a.body.find("\"id\":" + std::to_string(id)) != std::string::npos;
}

// The order's status at the gateway, once it is `status`.
bool gatewaySays(ServiceHarness& svc, int client, int id, const std::string& status) {
  return e2e::eventually([&] {
    const json::value o = gatewayOrder(svc, client, id);
    return o.is_object() && o.at("status").as_string() == status;
  }, 20);
}

// A notice on a filled order and on a cancelled one: neither is listed
// again, a modification of the filled one is refused before anything is sent
// (the broker receives nothing more), and a cancel of the cancelled one
// matches nothing.
TEST(NoticesOverHttp, ANoticeOnAnEndedOrderBringsNothingBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));

  const e2e::Answer bought = svc.execute("buy WIDE 1 LMT @ 101.00");  // at the ask: fills at once
  ASSERT_EQ(bought.status, 200) << bought.body;
  const int filled = bought.json.at("result").at("order").at("orderId").to_number<int>();
  const int client = bought.json.at("result").at("order").at("clientId").to_number<int>();
  ASSERT_TRUE(gatewaySays(svc, client, filled, "Filled")) << svc.report();
  ASSERT_NO_FATAL_FAILURE(sayAndSettle(svc, "error " + std::to_string(filled) + " " + kOutsideHours));
  EXPECT_FALSE(listed(svc, filled));
  const e2e::Answer modified = svc.execute("modify " + std::to_string(filled) + " @ 100.50");
  EXPECT_EQ(modified.status, 400) << modified.body;
  EXPECT_NE(modified.body.find("Order " + std::to_string(filled) + " not found"), std::string::npos) << modified.body;

  const e2e::Answer resting = svc.execute("buy WIDE 1 LMT @ 99.00");  // below the bid: it rests
  ASSERT_EQ(resting.status, 200) << resting.body;
  const int cancelled = resting.json.at("result").at("order").at("orderId").to_number<int>();
  const e2e::Answer first = svc.execute("cancel " + std::to_string(cancelled));
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_TRUE(gatewaySays(svc, client, cancelled, "Cancelled")) << svc.report();
  ASSERT_NO_FATAL_FAILURE(sayAndSettle(
      svc, "error " + std::to_string(cancelled) + " 404 Shares for this order are not immediately available for "
                                                  "short sale. The order will be held while we attempt to locate "
                                                  "the shares."));
  EXPECT_FALSE(listed(svc, cancelled));
  const e2e::Answer again = svc.execute("cancel " + std::to_string(cancelled));
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_EQ(again.body.find("\"cancelled\""), std::string::npos) << again.body;

  size_t sentForFilled = 0, cancels = 0;
  for (const auto& p : placements(svc)) sentForFilled += p.at("orderId").to_number<int>() == filled;
  const json::value report = korvane::testing::orders_http::gatewayReport(svc);
  for (const auto& c : report.at("cancels").as_array()) cancels += c.at("orderId").to_number<int>() == cancelled;
  EXPECT_EQ(sentForFilled, 1u) << "no change goes out for the filled order";
  EXPECT_EQ(cancels, 1u) << "one cancel of the cancelled order";
  svc.stopService();
}

// The scale run's opening order fills and a notice on it follow in one
// burst: the run takes the fill and arms its next slice.
TEST(NoticesOverHttp, AScaleRunWhoseOpeningFillComesWithANoticeArmsItsNextSlice) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));
  const e2e::Answer scaled = svc.execute("scale WIDE 10 AF");
  ASSERT_EQ(scaled.status, 200) << scaled.body;
  ASSERT_TRUE(e2e::eventually([&] { return !placements(svc).empty(); }, 30)) << svc.report();
  const json::value first = placements(svc).at(0);
  const int id = first.at("orderId").to_number<int>(), client = first.at("clientId").to_number<int>();
  ASSERT_TRUE(svc.broker().say("stall on"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const json::value held = gatewayOrder(svc, client, id);
  ASSERT_TRUE(held.is_object()) << svc.report();
  ASSERT_TRUE(svc.broker().say("tick " + std::to_string(kWide) + " 2 " +
                               priceText(held.at("lmtPrice").to_number<double>()) + " 10"));
  ASSERT_TRUE(gatewaySays(svc, client, id, "Filled")) << svc.report();
  ASSERT_TRUE(svc.broker().say("error " + std::to_string(id) + " " + kOutsideHours));
  ASSERT_TRUE(svc.broker().say("stall off"));
  e2e::Answer triggers;
  const bool armed = e2e::eventually([&] {
    triggers = svc.execute("iflist");
    return triggers.body.find("cmd='buy WIDE") != std::string::npos;
  }, 30);
  EXPECT_TRUE(armed) << triggers.body;
  svc.stopService();
}

// A message on an order before the broker acknowledges it: the direct
// routing notice, and a code the session does not know. The gateway answers
// the placement 0.9 s late, the message comes first.
struct EarlyMessage {
  int code;
  const char* text;
};
constexpr EarlyMessage kEarlyMessages[] = {
    {10311, "This order will be directly routed to NASDAQ. Direct routed orders may result in higher trade fees."},
    {10999, "A message on the order the session has no word for."},
};

std::string messageLine(int id, const EarlyMessage& m) {
  return "error " + std::to_string(id) + " " + std::to_string(m.code) + " " + m.text;
}
std::string brokersText(const EarlyMessage& m) { return "Error " + std::to_string(m.code) + ": " + m.text; }

// The id of the next order the gateway reads after `before` placements.
int nextPlacement(ServiceHarness& svc, size_t before) {
  int id = -1;
  e2e::eventually([&] {
    const auto got = placements(svc);
    if (got.size() <= before) return false;
    id = got[before].at("orderId").to_number<int>();
    return true;
  }, 30);
  return id;
}

// The placements of one order the gateway read.
size_t sentFor(ServiceHarness& svc, int id) {
  size_t n = 0;
  for (const auto& p : placements(svc)) n += p.at("orderId").to_number<int>() == id;
  return n;
}

// The order's limit as the gateway holds it, as the ask a tick moves to.
std::string askAt(ServiceHarness& svc, int client, int id) {
  const json::value held = gatewayOrder(svc, client, id);
  return held.is_object() ? priceText(held.at("lmtPrice").to_number<double>()) : std::string("0");
}

// A typed limit the broker works after the message answers 200, the order
// working and the broker's text as its notice.
TEST(NoticesOverHttp, AMessageBeforeATypedLimitsAcknowledgementRefusesNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));
  const e2e::Answer first = svc.execute("buy WIDE 1 LMT @ 99.00");  // the instrument's details are known
  ASSERT_EQ(first.status, 200) << first.body;
  const int client = first.json.at("result").at("order").at("clientId").to_number<int>();
  for (const EarlyMessage& m : kEarlyMessages) {
    SCOPED_TRACE(m.code);
    ASSERT_TRUE(svc.broker().say("delay 3 600"));  // within the 1 s its answer waits
    const size_t before = placements(svc).size();
    e2e::Answer placed;
    std::thread buyer([&] { placed = svc.execute("buy WIDE 1 LMT @ 99.05"); });
    const int id = nextPlacement(svc, before);
    EXPECT_TRUE(svc.broker().say(messageLine(id, m)));
    buyer.join();
    ASSERT_TRUE(svc.broker().say("delay 3 0"));
    ASSERT_EQ(placed.status, 200) << placed.body;
    const json::value& result = placed.json.at("result");
    EXPECT_EQ(result.at("order").at("orderId").to_number<int>(), id) << placed.body;
    // The status the broker sent after its message, not the one the message left.
    EXPECT_EQ(result.at("status").at("status").as_string(), "Submitted") << placed.body;
    const json::value* notice = result.as_object().if_contains("notice");
    EXPECT_TRUE(notice && *notice == brokersText(m).c_str()) << placed.body;
    EXPECT_TRUE(gatewaySays(svc, client, id, "Submitted")) << svc.report();
    EXPECT_TRUE(listed(svc, id));
  }
  svc.stopService();
}

// A walk whose entry the broker works after the message walks on to the
// fill and answers the broker's text as a notice.
TEST(NoticesOverHttp, AMessageBeforeAWalksAcknowledgementStopsNoWalking) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));
  const std::pair<const char*, int> symbols[] = {{"WIDE", kWide}, {"WIDB", kWidb}};
  for (size_t row = 0; row < std::size(kEarlyMessages); ++row) {
    const EarlyMessage& m = kEarlyMessages[row];
    const auto [symbol, conId] = symbols[row];
    SCOPED_TRACE(m.code);
    ASSERT_TRUE(svc.broker().say("delay 3 900"));
    const size_t before = placements(svc).size();
    e2e::Answer walked;
    std::thread buyer([&, symbol = symbol] { walked = svc.execute(std::string("buy ") + symbol + " 10 AF"); });
    const int id = nextPlacement(svc, before);
    EXPECT_TRUE(svc.broker().say(messageLine(id, m)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the placement's answer came
    ASSERT_TRUE(svc.broker().say("delay 3 0"));
    const bool stepped = e2e::eventually([&] { return sentFor(svc, id) >= 2; }, 20);
    const int client = placements(svc).at(before).at("clientId").to_number<int>();
    EXPECT_TRUE(svc.broker().say("tick " + std::to_string(conId) + " 2 " + askAt(svc, client, id) + " 10"));
    buyer.join();
    EXPECT_TRUE(stepped) << svc.report();
    ASSERT_EQ(walked.status, 200) << walked.body;
    const json::value& result = walked.json.at("result");
    EXPECT_EQ(result.at("status").at("status").as_string(), "Filled") << walked.body;
    const json::value* notice = result.as_object().if_contains("notice");
    EXPECT_TRUE(notice && *notice == brokersText(m).c_str()) << walked.body;
  }
  svc.stopService();
}

// A scale run whose opening purchase the broker works after the message
// places nothing more for it, and once it fills arms its next slice. So does
// one whose walk gave up on the order (the broker's word came 2.5 s late):
// before it places again, the run looks at the order once more and follows it.
TEST(NoticesOverHttp, AMessageBeforeAScalePurchasesAcknowledgementPlacesNoSecondOrder) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));
  const struct {
    EarlyMessage message;
    int answerMs;  // how late the broker answers the placement
    const char* symbol;
    int conId;
  } rows[] = {
      {kEarlyMessages[0], 900, "WIDE", kWide},
      {kEarlyMessages[1], 900, "WIDB", kWidb},
      {kEarlyMessages[1], 2500, "PART", kHalves},
  };
  for (const auto& row : rows) {
    const EarlyMessage& m = row.message;
    const char* symbol = row.symbol;
    const int conId = row.conId;
    SCOPED_TRACE(std::to_string(m.code) + " answered after " + std::to_string(row.answerMs) + " ms");
    ASSERT_TRUE(svc.broker().say("delay 3 " + std::to_string(row.answerMs)));
    const size_t before = placements(svc).size();
    const e2e::Answer scaled = svc.execute(std::string("scale ") + symbol + " 10 AF");
    ASSERT_EQ(scaled.status, 200) << scaled.body;
    const int id = nextPlacement(svc, before);
    EXPECT_TRUE(svc.broker().say(messageLine(id, m)));
    std::this_thread::sleep_for(std::chrono::milliseconds(row.answerMs + 300));  // the placement's answer came
    ASSERT_TRUE(svc.broker().say("delay 3 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // time a second order would take
    const int client = placements(svc).at(before).at("clientId").to_number<int>();
    EXPECT_TRUE(svc.broker().say("tick " + std::to_string(conId) + " 2 " + askAt(svc, client, id) + " 10"));
    e2e::Answer triggers;
    const bool armed = e2e::eventually([&] {
      triggers = svc.execute("iflist");
      return triggers.body.find(std::string("cmd='buy ") + symbol) != std::string::npos;
    }, 30);
    EXPECT_TRUE(armed) << triggers.body;
    // The opening purchase is of 2; the slices after it of 1.
    const auto got = placements(svc);
    for (size_t i = before; i < got.size(); ++i)
      if (got[i].at("conId").to_number<int>() == conId && got[i].at("totalQuantity").to_number<double>() == 2) {
        EXPECT_EQ(got[i].at("orderId").to_number<int>(), id) << "one opening order: " << svc.report();
      }
  }
  svc.stopService();
}

// The first placement of an instrument's order, once the gateway read it: its
// client and order ids.
std::pair<int, int> firstPlacementOf(ServiceHarness& svc, int conId) {
  std::pair<int, int> ids{-1, -1};
  e2e::eventually([&] {
    for (const auto& p : placements(svc))
      if (p.at("conId").to_number<int>() == conId) {
        ids = {p.at("clientId").to_number<int>(), p.at("orderId").to_number<int>()};
        return true;
      }
    return false;
  }, 30);
  return ids;
}

// Notices at 10 a second on a walk's order (a broker sends one on each
// placement or change of some orders) leave its pace alone: in the same
// seconds it places as many changes as the walk beside it without notices,
// within one, a step about every 1.25 s.
TEST(NoticesOverHttp, NoticesOnAWalksOrderLeaveItsPaceAlone) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(started(svc));
  ASSERT_TRUE(svc.broker().say("fills hold"));
  e2e::Answer noticed, control;
  std::thread first([&] { noticed = svc.execute("buy WIDE 10 AF"); });
  const auto [client, id] = firstPlacementOf(svc, kWide);
  ASSERT_GT(id, 0) << svc.report();
  ASSERT_TRUE(svc.broker().say("repeat 100 100 error " + std::to_string(id) + " " + kOutsideHours));
  std::thread second([&] { control = svc.execute("buy WIDB 10 AF"); });
  const auto [controlClient, controlId] = firstPlacementOf(svc, kWidb);
  EXPECT_GT(controlId, 0) << svc.report();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const size_t withNotices = sentFor(svc, id), without = sentFor(svc, controlId);
  EXPECT_TRUE(svc.broker().say("repeat stop"));
  EXPECT_GE(without, 4u) << svc.report();
  EXPECT_LE(withNotices, without + 1) << svc.report();
  EXPECT_GE(withNotices + 1, without) << svc.report();

  // Both fill at their limits and answer the fill.
  EXPECT_TRUE(svc.broker().say("fills release"));
  EXPECT_TRUE(svc.broker().say("tick " + std::to_string(kWide) + " 2 " + askAt(svc, client, id) + " 10"));
  EXPECT_TRUE(svc.broker().say("tick " + std::to_string(kWidb) + " 2 " + askAt(svc, controlClient, controlId) + " 10"));
  first.join();
  second.join();
  for (const e2e::Answer* a : {&noticed, &control}) {
    ASSERT_EQ(a->status, 200) << a->body;
    EXPECT_EQ(a->json.at("result").at("status").at("status").as_string(), "Filled") << a->body;
  }
  svc.stopService();
}

}  // namespace
