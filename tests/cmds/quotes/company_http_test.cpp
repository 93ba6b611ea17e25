// The company-data commands end to end: the daemon against the fake gateway
// program's demo scenario, the outside sources on local stand-ins reached
// through the settings, requests over HTTP.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json.hpp>

#include "support/fake_http.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;

// East Money and Yahoo in one local server, on a thread of its own.
struct Sources {
  // Dispatch goes by path prefix, and the order matters. The /em and /cookie paths are matched
  // before the cookie check, so they answer without a cookie, while a request that falls through
  // to that check gets 401 unless it carries the cookie.
  static fake::Reply answer(const fake::Seen& s) {
    const std::string& t = s.target;
    if (t.starts_with("/em") && t.find("ORGPROFILE") != std::string::npos)
      return {200, R"({"result":{"data":[{"SECUCODE":"MSFT.O"}]},"success":true})"};
    if (t.starts_with("/em") && t.find("FN_INCOME") != std::string::npos)
      return {200, R"({"result":{"data":[{"REPORT":"2024/Q4","REPORT_DATE":"2024-12-31 00:00:00",)"
                   R"("ITEM_NAME":"主营收入","AMOUNT":400},{"REPORT":"2024/Q4","REPORT_DATE":"2024-12-31 00:00:00",)"
                   R"("ITEM_NAME":"毛利","AMOUNT":100}]},"success":true})"};
    // The cookie comes on a 404 with an empty body, so a client that reads headers of successful
    // answers alone would stay at 401. The check below wants exactly A3=d=1: the value itself
    // holds an equals sign, and the Path attribute must be dropped.
    if (t.starts_with("/cookie")) {
      fake::Reply r{404, "", "text/html"};
      r.headers = {{"Set-Cookie", "A3=d=1; Path=/"}};
      return r;
    }
    if (s.header("Cookie") != "A3=d=1") return {401, "{}"};
    if (t.starts_with("/v1/test/getcrumb")) return {200, "crumb1", "text/plain"};
    // The path is matched in lower case, as the test types it, while the answer names the symbol
    // AAPL.
    if (t.starts_with("/v10/finance/quoteSummary/aapl"))
      return {200, R"({"quoteSummary":{"result":[{"price":{"symbol":"AAPL","regularMarketPrice":{"raw":189.5}}}],)"
                   R"("error":null}})"};
    return {404, "{}"};
  }
  boost::asio::io_context io;
  fake::HttpServer server{io, &Sources::answer};
  // Keeps io.run() from returning at a moment when no handler is pending.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Declared last because members are built in order: the thread must not start before the
  // context, the server and the guard exist.
  std::thread runner{[this] { io.run(); }};
  // The thread is joined before any member goes away; destroying a std::thread that is still
  // joinable would end the program.
  ~Sources() {
    work.reset();
    io.stop();
    runner.join();
  }
};

// Follows the keys one object at a time and gives null as soon as a step is no object or lacks the
// key. The pointer leads into v, so v must outlive it. Arrays are not stepped into; the news list
// below is indexed by hand.
const json::value* at(const json::value& v, std::initializer_list<const char*> path) {
  const json::value* cur = &v;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->as_object().if_contains(key);
    if (!cur) return nullptr;
  }
  return cur;
}

// Compares as serialized JSON, so expected strings keep their quotes and doubles appear in
// Boost.JSON's exponent form. An absent path becomes a readable text instead of a null
// dereference.
std::string text(const json::value* v) { return v ? json::serialize(*v) : "<missing>"; }

TEST(CompanyDataOverHttp, BrokerAndOutsideSources) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  // Built before the service, since its addresses go into the service's environment, and therefore
  // destroyed after it.
  Sources sources;
  ServiceHarness::Options o;
  o.scenario = "demo.json";
  o.account = "DU7654321";
  o.env = {{"KORVANE_EASTMONEY_URL", sources.server.url() + "/em"},
           {"KORVANE_YAHOO_COOKIE_URL", sources.server.url() + "/cookie"},
           {"KORVANE_YAHOO_QUERY_URL", sources.server.url()},
           {"KORVANE_YAHOO_NEWS_URL", sources.server.url()}};
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  auto fund = svc.execute("fundamental AAPL ReportsFinSummary");
  ASSERT_EQ(fund.status, 200) << fund.body;
  EXPECT_EQ(text(at(fund.json, {"result", "count"})), "1") << fund.body;
  EXPECT_NE(text(at(fund.json, {"result", "data"})).find("<"), std::string::npos) << fund.body;

  auto news = svc.execute("filing AAPL");
  ASSERT_EQ(news.status, 200) << news.body;
  EXPECT_EQ(text(at(news.json, {"result", "count"})), "1") << news.body;
  const json::value* first = at(news.json, {"result", "news"});
  ASSERT_TRUE(first && first->is_array() && !first->as_array().empty()) << news.body;
  EXPECT_EQ(text(at(first->as_array()[0], {"id"})), R"("BRFG:BRFG$1c2d3e4f")");

  auto report = svc.execute("filings AAPL ReportSnapshot");
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_EQ(text(at(report.json, {"result", "report_type"})), R"("ReportSnapshot")");

  auto article = svc.execute("filing AAPL BRFG BRFG$1c2d3e4f");
  ASSERT_EQ(article.status, 200) << article.body;
  EXPECT_EQ(text(at(article.json, {"result", "count"})), "1") << article.body;
  EXPECT_EQ(text(at(article.json, {"result", "text"})).find("NewsArticle("), std::string::npos) << article.body;

  auto earn = svc.execute("earnings msft");
  ASSERT_EQ(earn.status, 200) << earn.body;
  // Gross profit 100 over revenue 400 is 25 percent, which Boost.JSON writes as 2.5E1.
  EXPECT_EQ(text(at(earn.json, {"result", "data", "gross_margin"})), "2.5E1") << earn.body;

  auto fin = svc.execute("financial aapl");
  ASSERT_EQ(fin.status, 200) << fin.body;
  // The nested raw value 189.5 comes out as a plain number under its own key.
  EXPECT_EQ(text(at(fin.json, {"result", "data", "regularMarketPrice"})), "1.895E2") << fin.body;

  // An error result is a command error with its text.
  auto unknown = svc.execute("filing AAPL bogus");
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_EQ(text(at(unknown.json, {"error", "code"})), R"("COMMAND_ERROR")") << unknown.body;
  EXPECT_NE(unknown.body.find("Unknown type: bogus"), std::string::npos) << unknown.body;

  svc.stopService();
}

}  // namespace
