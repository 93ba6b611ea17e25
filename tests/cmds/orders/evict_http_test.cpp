// evict end to end when one position's buy fails: the daemon against the
// fake gateway program, requests over HTTP, and what the gateway received.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <string>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::placements;

constexpr int kEs = 495512563;  // long 2 ESH4

// The broker never answers the future's lookup, so the buy closing it fails.
// evict answers 200 with the other positions' orders (the very ids the
// gateway got) and the future's error; evicting the future alone places
// nothing and answers 400 with why.
TEST(EvictOverHttp, AFailingBuyKeepsTheOtherPositionsOrderIds) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "evict.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));
  ASSERT_TRUE(svc.broker().say("withhold details " + std::to_string(kEs) + " on"));

  auto all = svc.execute("evict * -1 0 MKT");
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_TRUE(e2e::eventually([&] { return placements(svc).size() >= 3; }, 20)) << svc.report();
  std::map<int, int> placedIds;  // contract id -> order id
  for (const auto& p : placements(svc)) placedIds[p.at("conId").to_number<int>()] = p.at("orderId").to_number<int>();
  EXPECT_EQ(placedIds.size(), 3u) << svc.report();
  EXPECT_EQ(placedIds.count(kEs), 0u) << svc.report();

  std::map<int, int> answeredIds;
  std::string futureError;
  for (const auto& row : all.json.at("result").at("positions").as_array()) {
    if (const json::value* error = row.as_object().if_contains("error")) {
      EXPECT_EQ(row.at("symbol"), json::value("/ESH4")) << all.body;
      futureError = json::serialize(*error);
      continue;
    }
    const json::value& r = row.at("result");
    answeredIds[r.at("contract").at("conId").to_number<int>()] = r.at("order").at("orderId").to_number<int>();
  }
  EXPECT_EQ(answeredIds, placedIds) << all.body;
  EXPECT_FALSE(futureError.empty()) << all.body;

  auto alone = svc.execute("evict ESH4 -1 0 MKT");
  EXPECT_EQ(alone.status, 400) << alone.body;
  EXPECT_NE(alone.body.find("No order was placed: /ESH4: "), std::string::npos) << alone.body;
  EXPECT_EQ(placements(svc).size(), 3u) << svc.report();
  svc.stopService();
}

}  // namespace
