// The built-in aliases end to end over POST /api/v1/execute: buy-spx with
// and without its tokens sends no order, sell-spx and clear-quotes run their
// commands (evict, qremove) on what matches, nothing here, and say so.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;

ServiceHarness::Options scenario(const std::string& name) {
  ServiceHarness::Options o;
  o.scenario = name;
  return o;
}

bool placed(ServiceHarness& svc) { return svc.report().find("\"placements\":[{") != std::string::npos; }

TEST(AliasOverHttp, BuySpxSellSpxAndClearQuotesSendNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(scenario("quotes.json"));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_EQ(svc.execute("qadd blahblah NVDA").status, 200);

  // Each alias stands for one line, and that line does nothing here: the
  // alias answers 400 with the line's own reason.
  struct Case {
    std::string line, reason;
  } cases[] = {
      // The tokens are not filled in: the line cannot run.
      {"alias buy-spx", "[alias buy-spx] fast spx c :1 0 :2*: "},
      {"alias buy-spx 5000 0 0 0", "[alias buy-spx] fast spx c :1 0 :2*: "},
      {"alias buy-spx 5000 0 0 0 x", "[alias buy-spx] fast spx c :1 0 :2*: "},
      // No SPXW position to close, no SPXW member in the group.
      {"alias sell-spx", "[alias sell-spx] evict SPXW* -1 0: "},
      {"alias clear-quotes", "[alias clear-quotes] qremove blahblah SPXW*: "},
  };
  for (const Case& c : cases) {
    auto a = svc.execute(c.line);
    ASSERT_EQ(a.status, 400) << c.line << ": " << a.body;
    const json::value& message = a.json.at("error").at("message");
    EXPECT_EQ(std::string(message.as_string()).rfind(c.reason, 0), 0u) << a.body;
    EXPECT_FALSE(placed(svc)) << c.line << " sent an order";
  }
  auto listed = svc.execute("qlist blahblah");
  EXPECT_NE(listed.body.find("\"symbols\":[\"NVDA\"]"), std::string::npos) << listed.body;
  ASSERT_TRUE(svc.stopService());
  EXPECT_FALSE(placed(svc));
}

}  // namespace
