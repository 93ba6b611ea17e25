// A scale run whose purchases end without a fill, end to end: the korvane
// program against the fake gateway program, the run started over HTTP, the
// trader's cancels and the broker's faults as commands and control lines.
// Each such purchase is tried again after the run's pause, never at once; the
// third in a row ends the run, saying why; and a purchase whose placement the
// broker never received counts as one.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::placements;
using korvane::testing::orders_http::startedWithFillsHeld;
using Clock = std::chrono::steady_clock;

constexpr int kAapl = 265598;  // demo.json

ServiceHarness::Options scenario(const char* name) {
  ServiceHarness::Options o;
  o.scenario = name;
  return o;
}

// The first order the gateway reads after `before` placements whose id is
// not `previous`, and when the test saw it; -1 when none came in `seconds`.
std::pair<int, Clock::time_point> nextOrder(ServiceHarness& svc, size_t before, int previous, double seconds) {
  int id = -1;
  e2e::eventually([&] {
    const auto got = placements(svc);
    for (size_t i = before; i < got.size(); ++i)
      if (const int seen = got[i].at("orderId").to_number<int>(); seen != previous) {
        id = seen;
        return true;
      }
    return false;
  }, seconds);
  return {id, Clock::now()};
}

bool scaleTaskListed(ServiceHarness& svc, const std::string& symbol) {
  const e2e::Answer a = svc.execute("tasklist");
  return a.body.find("[" + symbol + "] Scale-In Automation") != std::string::npos;
}

// Fills held: the trader cancels each purchase of the run. The next purchase
// comes 5 s after the cancelled one ended, not at once; the third cancelled
// in a row ends the run, its log line carrying the broker's last word, and
// its task leaves `tasklist`. Nothing more is placed.
TEST(ScaleRetryOverHttp, PurchasesCancelledThreeTimesInARowEndTheRun) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(scenario("wide.json"));
  ASSERT_TRUE(startedWithFillsHeld(svc));
  const e2e::Answer scaled = svc.execute("scale WIDE 10 AF");
  ASSERT_EQ(scaled.status, 200) << scaled.body;
  ASSERT_TRUE(scaleTaskListed(svc, "WIDE"));
  auto [id, seen] = nextOrder(svc, 0, -1, 30);
  ASSERT_GT(id, 0) << svc.report();
  for (int purchase = 1; purchase <= 3; ++purchase) {
    SCOPED_TRACE(purchase);
    const size_t before = placements(svc).size();
    const auto cancelledAt = Clock::now();
    const e2e::Answer cancelled = svc.execute("cancel " + std::to_string(id));
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    if (purchase == 3) break;
    const auto [next, at] = nextOrder(svc, before, id, 30);
    ASSERT_GT(next, 0) << svc.report();
    EXPECT_GE(std::chrono::duration<double>(at - cancelledAt).count(), 4.8) << "placed again too soon";
    id = next;
  }
  const std::string said = "[WIDE] Scale-In Automation stopped: 3 purchases in a row ended without a fill; "
                           "the broker's last word on order " + std::to_string(id) + ": ";
  EXPECT_TRUE(e2e::eventually([&] { return svc.runLogs().find(said) != std::string::npos; }, 10)) << said;
  EXPECT_TRUE(e2e::eventually([&] { return !scaleTaskListed(svc, "WIDE"); }, 5));
  const size_t placed = placements(svc).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));  // past the pause a fourth would follow
  EXPECT_EQ(placements(svc).size(), placed) << svc.report();
  svc.stopService();
}

// The opening purchase's placement never reaches the broker (it stopped
// reading, then the connection dropped): its walk answers that the broker
// holds no such order, and 5 s later the run places the purchase again.
TEST(ScaleRetryOverHttp, APurchaseLostInADropIsPlacedAgain) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(scenario("demo.json"));
  ASSERT_TRUE(startedWithFillsHeld(svc));
  // The instrument's details are known before the broker stops reading.
  const e2e::Answer resting = svc.execute("buy AAPL 1 LMT @ 150.00");
  ASSERT_EQ(resting.status, 200) << resting.body;
  const int restingId = resting.json.at("result").at("order").at("orderId").to_number<int>();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t before = placements(svc).size();
  ASSERT_TRUE(svc.broker().say("stall on"));
  const e2e::Answer scaled = svc.execute("scale AAPL 10 AF");
  ASSERT_EQ(scaled.status, 200) << scaled.body;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(svc.broker().say("drop"));
  ASSERT_TRUE(svc.broker().say("stall off"));
  ASSERT_TRUE(e2e::eventually([&] { return svc.runLogs().find("ended without a fill") != std::string::npos; }, 30))
      << svc.runLogs().substr(0, 4000);
  const auto [id, at] = nextOrder(svc, before, restingId, 30);
  ASSERT_GT(id, 0) << svc.report();
  const json::value again = placements(svc).at(before);
  EXPECT_EQ(again.at("conId").to_number<int>(), kAapl);
  EXPECT_EQ(again.at("totalQuantity").to_number<double>(), 2);
  EXPECT_TRUE(scaleTaskListed(svc, "AAPL"));
  svc.stopService();
}

}  // namespace
