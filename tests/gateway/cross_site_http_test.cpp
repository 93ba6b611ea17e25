// The service against the fake gateway program: a buy that another site's
// page sends (the no-cors POST a browser lets any page make) runs nothing,
// and the same buy from a script places its order.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
using korvane::testing::orders_http::placements;

TEST(CrossSiteOverHttp, APageCannotPlaceAnOrder) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(svc.broker().say("fills hold"));

  const std::string body = R"({"cmd":"buy AAPL 100 AF @ 150.00"})";
  const std::string forged = "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                             "Sec-Fetch-Site: cross-site\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  auto refused = svc.raw(forged);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.body, R"({"detail":"Cross-site requests are refused"})");
  EXPECT_TRUE(placements(svc).empty());
  EXPECT_NE(svc.runLogs().find("Refused a cross-site request to /api/v1/execute (origin http://evil.example)"),
            std::string::npos);

  auto placed = svc.execute("buy AAPL 100 AF @ 150.00");  // no Origin: a script
  EXPECT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(placements(svc).size(), 1u);
  svc.stopService();
}

}  // namespace
