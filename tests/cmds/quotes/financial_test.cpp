// The financial command through a local stand-in for Yahoo Finance: the
// argument checks, the cookie and crumb handshake, each report over the
// service's answers, and the failures that stay inside "data".
#include "cmds/quotes/financial.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_http.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;

std::string json(const velk::Value& v) { return velk::toJson(v); }

// Without a "?" find returns npos, and substr then keeps the whole target, so plain paths come
// back unchanged.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }
// The leading "?" or "&" keeps the field from matching the tail of a longer name. The end isn't
// checked, so a value that merely starts with the wanted text matches too.
bool hasQuery(const std::string& target, const std::string& field) {
  return target.find("?" + field) != std::string::npos || target.find("&" + field) != std::string::npos;
}

// The quoteSummary modules the stand-in knows; an answer holds those asked for.
const std::vector<std::pair<std::string, std::string>> kModules = {
    {"price", R"({"maxAge":1,"symbol":"AAPL","regularMarketPrice":{"raw":189.5,"fmt":"189.50"}})"},
    {"assetProfile", R"({"sector":"Technology","fullTimeEmployees":161000,"companyOfficers":[{"name":"Tim"}]})"},
    {"recommendationTrend", R"({"trend":[{"period":"0m","strongBuy":7,"buy":21,"hold":6,"sell":1,"strongSell":0}]})"},
    {"financialData", R"({"currentPrice":{"raw":189.5},"targetHighPrice":{"raw":250.0},"targetLowPrice":{"raw":160.0},)"
                      R"("targetMeanPrice":{"raw":210.2},"targetMedianPrice":{"raw":212.0}})"},
    {"majorHoldersBreakdown", R"({"insidersPercentHeld":{"raw":0.0172},"institutionsCount":{"raw":6500}})"},
    {"earningsTrend", R"({"trend":[{"period":"0q","growth":{"raw":0.05},"earningsEstimate":{"avg":{"raw":1.5},)"
                      R"("low":{"raw":1.4},"high":{"raw":1.6},"yearAgoEps":{"raw":1.3},"numberOfAnalysts":{"raw":28},)"
                      R"("growth":{"raw":0.05}}}]})"},
};

// The modules are found by searching the whole target, and they are joined in the order of
// kModules, not in the order of the request. A requested module that kModules lacks is simply left
// out of the answer.
std::string summaryFor(const std::string& target) {
  std::string body;
  for (const auto& [name, text] : kModules)
    if (target.find(name) != std::string::npos) body += (body.empty() ? "" : ",") + ("\"" + name + "\":" + text);
  return R"({"quoteSummary":{"result":[{)" + body + R"(}],"error":null}})";
}

// Net income has a null where revenue has its 2023 entry, so the 2023 column must end up with a
// null NetIncome. The entries run oldest first here, while the report is expected to put 2024
// ahead of 2023.
const char* kSeries = R"({"timeseries":{"result":[
  {"meta":{"symbol":["AAPL"],"type":["annualTotalRevenue"]},"timestamp":[1,2],
   "annualTotalRevenue":[{"asOfDate":"2023-09-30","reportedValue":{"raw":383285000000}},
                         {"asOfDate":"2024-09-30","reportedValue":{"raw":391035000000}}]},
  {"meta":{"symbol":["AAPL"],"type":["annualNetIncome"]},"timestamp":[2],
   "annualNetIncome":[null,{"asOfDate":"2024-09-30","reportedValue":{"raw":93736000000}}]}
],"error":null}})";

// The dividend with amount 0.0 must be missing from the actions report. The split is expected as
// numerator over denominator, 4 / 1, written "4.0" and not "4:1".
const char* kChart = R"({"chart":{"result":[{"meta":{},"events":{
  "dividends":{"1723212000":{"amount":0.25,"date":1723212000},"1715349600":{"amount":0.0,"date":1715349600}},
  "splits":{"1598880600":{"date":1598880600,"numerator":4,"denominator":1,"splitRatio":"4:1"}}}}],"error":null}})";

// The items sit three levels down, under data, tickerStream and stream, and have the nested shape
// that the news report flattens.
const char* kNews = R"({"data":{"tickerStream":{"stream":[
  {"id":"n1","content":{"title":"Apple","summary":"S","provider":{"displayName":"Reuters"},"pubDate":"2024-06-30T12:00:00Z",
                        "clickThroughUrl":{"url":"https://x/1"}}}]}}})";

// Yahoo's hosts in one local server: the cookie host answers 404 with the
// session cookie; the crumb wants the cookie; data wants cookie and crumb.
struct FakeYahoo {
  // Changes just the status of the crumb answer. The body still holds a crumb, so the client has
  // to refuse it by the status.
  int crumbStatus = 200;
  std::string failing;  // a path prefix answered with HTTP 500
  // Declared after the two settings so that they exist before the handler can read them and
  // outlive the server. The handler keeps "this", so the object has to stay where it was built. It
  // runs on the same io context as velk's loop.
  fake::HttpServer server{velk::ioContext(), [this](const fake::Seen& s) { return reply(s); }};

  // Points the three service addresses at the local server, so it has to run before the command
  // does. The variables belong to the whole process, which means two of these objects alive at
  // once would overwrite each other's addresses.
  FakeYahoo() {
    ::setenv("KORVANE_YAHOO_COOKIE_URL", (server.url() + "/cookie").c_str(), 1);
    ::setenv("KORVANE_YAHOO_QUERY_URL", server.url().c_str(), 1);
    ::setenv("KORVANE_YAHOO_NEWS_URL", server.url().c_str(), 1);
  }
  // Clears the same three names the constructor set; otherwise later tests in this process would
  // be sent to a server that is gone.
  ~FakeYahoo() {
    for (const char* v : {"KORVANE_YAHOO_COOKIE_URL", "KORVANE_YAHOO_QUERY_URL", "KORVANE_YAHOO_NEWS_URL"})
      ::unsetenv(v);
  }

  // The order of the checks is the protocol: the cookie path is open, everything else needs the
  // cookies, and everything past the crumb path needs the crumb as well. A step the client skips
  // shows up as a 401.
  fake::Reply reply(const fake::Seen& s) {
    const std::string path = pathOf(s.target);
    if (path == "/cookie") {
      // The status is 404 on purpose of the handshake, so the client must take cookies from a
      // reply that isn't a success.
      fake::Reply r{404, "<html>gone</html>", "text/html"};
      r.headers = {{"Set-Cookie", "A3=d=AQAB; Path=/; HttpOnly"}, {"Set-Cookie", "B=t; Path=/"}};
      return r;
    }
    // Both cookies are expected back in the order they were set, without attributes such as Path,
    // and joined by "; ". The first value contains "=" itself, so a cookie has to be split at its
    // first "=".
    if (s.header("Cookie") != "A3=d=AQAB; B=t") return {401, R"({"error":"no cookie"})"};
    if (path == "/v1/test/getcrumb") return {crumbStatus, "Ab1.cRuMb", "text/plain"};
    if (!hasQuery(s.target, "crumb=Ab1.cRuMb")) return {401, R"({"error":"no crumb"})"};
    // Placed after the handshake checks, so a failing data path still sees a valid cookie and
    // crumb, and the error comes from the data request alone.
    if (!failing.empty() && path.starts_with(failing)) return {500, "{}"};
    if (path.starts_with("/v10/finance/quoteSummary/")) return {200, summaryFor(s.target)};
    if (path.starts_with("/ws/fundamentals-timeseries/")) {
      // Requests for other series get a valid but empty answer, which is why the statements report
      // ends up with "income" as its single table.
      if (s.target.find("annualTotalRevenue") != std::string::npos) return {200, kSeries};
      return {200, R"({"timeseries":{"result":[],"error":null}})"};
    }
    if (path.starts_with("/v8/finance/chart/")) return {200, kChart};
    // News needs a POST to this exact path; a GET to it falls through to the 404 below.
    if (path == "/xhr/ncp" && s.method == "POST") return {200, kNews};
    return {404, "{}"};
  }

  // Paths in the order the requests arrived, without their queries. Requests that were refused are
  // listed as well.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : server.seen) out.push_back(pathOf(s.target));
    return out;
  }
};

TEST(Financial, ChecksComeFirstAndAskNothing) {
  CommandSession s;
  FakeYahoo yahoo;
  const std::string valid = R"(["info","statements","actions","estimates","recommendations","ownership","news"])";
  struct Case {
    const char* line;
    std::string json;
  } cases[] = {
      {"financial \"\"", R"({"error":"No symbol provided","count":0})"},
      {"fin AAPL INFO", R"({"error":"Unknown report type: INFO","valid_types":)" + valid + R"(,"count":0})"},
  };
  for (const auto& c : cases) {
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(json(r.value), c.json) << c.line;
  }
  // Checked after the loop, so it covers both lines: neither an empty symbol nor a report name in
  // the wrong case reaches even the cookie step.
  EXPECT_TRUE(yahoo.server.seen.empty());
}

// The estimates case shows how gaps are handled: earningsTrend has no revenue or EPS trend
// figures, yet those tables keep their columns with a null for "0q". The count is 1 for a report
// with data, however many fields it has.
TEST(Financial, ReportsThroughTheHandshake) {
  CommandSession s;
  FakeYahoo yahoo;
  struct Case {
    const char* line;
    std::string data;
    int count;
  } cases[] = {
      {"financial AAPL",
       // Every module's fields in one mapping, in the answer's order, raw
       // numbers for the pairs, no maxAge.
       R"({"symbol":"AAPL","regularMarketPrice":189.5,"sector":"Technology","fullTimeEmployees":161000,)"
       R"("companyOfficers":[{"name":"Tim"}],"currentPrice":189.5,"targetHighPrice":250.0,"targetLowPrice":160.0,)"
       R"("targetMeanPrice":210.2,"targetMedianPrice":212.0})",
       1},
      // Only the annual income statement has data here; latest column first.
      {"yf AAPL statements",
       R"({"income":{"2024-09-30":{"TotalRevenue":391035000000,"NetIncome":93736000000},)"
       R"("2023-09-30":{"TotalRevenue":383285000000,"NetIncome":null}}})",
       1},
      {"financial AAPL actions",
       R"({"dividends":[{"date":"2024-08-09","dividend":0.25}],"splits":[{"date":"2020-08-31","stockSplit":"4.0"}]})", 1},
      {"financial AAPL recommendations",
       R"({"recommendations":[{"period":"0m","strongBuy":7,"buy":21,"hold":6,"sell":1,"strongSell":0}],)"
       R"("price_targets":{"current":189.5,"high":250.0,"low":160.0,"mean":210.2,"median":212.0}})",
       1},
      {"financial AAPL ownership",
       R"({"major_holders":[{"category":"insidersPercentHeld","value":0.0172},)"
       R"({"category":"institutionsCount","value":6500}]})",
       1},
      {"financial AAPL estimates",
       R"({"earnings":{"avg":{"0q":1.5},"low":{"0q":1.4},"high":{"0q":1.6},"yearAgoEps":{"0q":1.3},)"
       R"("numberOfAnalysts":{"0q":28},"growth":{"0q":0.05}},"revenue":{"avg":{"0q":null},"low":{"0q":null},)"
       R"("high":{"0q":null},"numberOfAnalysts":{"0q":null},"yearAgoRevenue":{"0q":null},"growth":{"0q":null}},)"
       R"("eps_trend":{"current":{"0q":null},"7daysAgo":{"0q":null},"30daysAgo":{"0q":null},"60daysAgo":{"0q":null},)"
       R"("90daysAgo":{"0q":null}},"growth":{"stockTrend":{"0q":0.05}}})",
       1},
      {"financial AAPL news",
       R"([{"id":"n1","title":"Apple","description":"S","provider":"Reuters","published":"2024-06-30T12:00:00Z",)"
       R"("link":"https://x/1"}])",
       1},
  };
  for (const auto& c : cases) {
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    const velk::Map& m = r.value.asMap();
    EXPECT_EQ(json(m.at("data")), c.data) << c.line;
    EXPECT_EQ(m.at("count"), velk::Value(c.count)) << c.line;
    EXPECT_EQ(m.at("symbol"), velk::Value("AAPL")) << c.line;
  }
  // Each run makes its own handshake: cookie, then crumb, then the data.
  const auto paths = yahoo.paths();
  // Guards the indexing below. Entries 0 and 1 come from the first case, so the order is checked
  // on that run.
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0], "/cookie");
  EXPECT_EQ(paths[1], "/v1/test/getcrumb");
}

TEST(Financial, TheSymbolGoesOutAsTyped) {
  CommandSession s;
  FakeYahoo yahoo;
  ASSERT_TRUE(s.run("financial aapl").ran());
  // back() is the data request, since the handshake comes before it. The lower-case symbol isn't
  // changed to AAPL on the way out.
  EXPECT_EQ(yahoo.paths().back(), "/v10/finance/quoteSummary/aapl");
  ASSERT_TRUE(s.run("financial BRK-B.X^Y actions").ran());
  // "-" and "." pass through as they are, while "^" is percent-encoded as %5E.
  EXPECT_EQ(yahoo.paths().back(), "/v8/finance/chart/BRK-B.X%5EY");
}

// A failed report still returns a normal result: the reason goes into "data" as an error mapping
// and into the log. News differs, because its "data" is an empty list and the log line is the one
// place that gives the reason.
TEST(Financial, FailuresStayInsideData) {
  struct Case {
    const char* name;
    int crumbStatus;
    std::string failing;
    const char* line;
    std::string data;
    std::string logged;
  } cases[] = {
      {"a refused crumb", 401, "", "financial AAPL", R"({"error":"Yahoo refused the crumb: HTTP 401"})",
       "ERROR|Error getting info for AAPL: Yahoo refused the crumb: HTTP 401"},
      {"a failing service", 200, "/v10/", "financial AAPL ownership", R"({"error":"Yahoo answered HTTP 500"})",
       "ERROR|Error getting ownership for AAPL: Yahoo answered HTTP 500"},
      {"one failing statement drops them all", 200, "/ws/", "financial AAPL statements",
       R"({"error":"Yahoo answered HTTP 500"})", "ERROR|Error getting statements for AAPL: Yahoo answered HTTP 500"},
      {"failing news is an empty list", 200, "/xhr/", "financial AAPL news", "[]",
       "ERROR|Error getting news for AAPL: Yahoo answered HTTP 500"},
  };
  for (const auto& c : cases) {
    CommandSession s;
    // Built anew for each case and destroyed at the end of the pass, so no status or failing path
    // carries over to the next one.
    FakeYahoo yahoo;
    yahoo.crumbStatus = c.crumbStatus;
    yahoo.failing = c.failing;
    // Opened before the run, because the error line is written while the command is working.
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.name;
    const velk::Map& m = r.value.asMap();
    // Callers can't detect these failures by a top-level "error" key; they have to look at the
    // count or inside "data".
    EXPECT_FALSE(m.findText("error")) << c.name;
    EXPECT_EQ(json(m.at("data")), c.data) << c.name;
    // Both forms of failure count as 0: the mapping because it has an "error" key, the news list
    // because it is empty.
    EXPECT_EQ(m.at("count"), velk::Value(0)) << c.name;
    EXPECT_EQ(countLines(cap, c.logged), 1u) << c.name;
  }
}

// The symbol becomes part of a request path, so one containing slashes is turned down before the
// handshake starts. The refusal is reported inside "data" like the other failures.
TEST(Financial, AnUnsafeSymbolIsRefusedUnsent) {
  CommandSession s;
  FakeYahoo yahoo;
  const velk::RunResult r = s.run("financial ../etc/passwd");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(json(r.value.asMap().at("data")), R"({"error":"Invalid symbol: ../etc/passwd"})");
  // Not even the cookie request was made, which shows that the symbol is checked ahead of any
  // traffic.
  EXPECT_TRUE(yahoo.server.seen.empty());
}

}  // namespace
