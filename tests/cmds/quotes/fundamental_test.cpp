// The fundamental command against a session on the fake gateway: what each
// argument line answers, and whether the broker was asked at all.
#include "cmds/quotes/fundamental.h"

#include <gtest/gtest.h>

#include "support/session_fixture.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;

constexpr int REQ_FUNDAMENTAL_DATA = 52;

std::string document(CommandSession& s, int conId, const std::string& type) {
  for (const auto& f : s.gateway().scenario().newsFeed.fundamentals)
    if (f.conId == conId && f.reportType == type) return f.document;
  throw std::runtime_error("no such document");
}

std::string reportJson(const std::string& symbol, const std::string& type, const std::string& data) {
  velk::Map m{{"symbol", symbol}, {"report_type", type}, {"data", data}, {"count", 1}};
  return velk::toJson(velk::Value(std::move(m)));
}

const std::string kValid =
    "[\"ReportsFinSummary\",\"ReportsOwnership\",\"ReportSnapshot\",\"ReportsFinStatements\",\"RESC\","
    "\"CalendarReport\"]";

TEST(Fundamental, ArgumentLinesToResults) {
  CommandSession s;
  const std::string snapshot = document(s, 265598, "ReportSnapshot");
  const std::string summary = document(s, 265598, "ReportsFinSummary");
  ASSERT_FALSE(snapshot.empty());
  struct Case {
    std::string line;
    std::string json;       // the whole result
    std::string requested;  // the report type sent to the broker, empty for none
    std::string conId;      // the contract it was sent for
  } cases[] = {
      {"fundamental AAPL", reportJson("AAPL", "ReportSnapshot", snapshot), "ReportSnapshot", "265598"},
      // Case of the symbol is kept in the result; the contract is upper-cased.
      {"fund aapl ReportsFinSummary words beyond", reportJson("aapl", "ReportsFinSummary", summary),
       "ReportsFinSummary", "265598"},
      // An empty answer is still a report.
      {"fundamental MSFT", reportJson("MSFT", "ReportSnapshot", ""), "ReportSnapshot", "272093"},
      {"fundamental aapl resc",
       "{\"error\":\"Invalid report type: resc\",\"valid_types\":" + kValid + ",\"count\":0}", ""},
      // The empty symbol is checked before the type.
      {"fundamental \"\" resc", "{\"error\":\"No symbol provided\",\"count\":0}", ""},
      {"fundamental ZZZZQ", "{\"error\":\"Contract has no conId\",\"count\":0}", ""},
      // The broker refuses: its error text comes back with the request's keys.
      {"fundamental AAPL RESC",
       "{\"error\":\"API error: 430: We are sorry, but fundamentals data for the security specified is not "
       "available.\",\"symbol\":\"AAPL\",\"report_type\":\"RESC\",\"count\":0}",
       "RESC", "265598"},
  };
  for (const auto& c : cases) {
    const size_t from = s.live.mark();
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line << ": " << r.message;
    EXPECT_EQ(velk::toJson(r.value), c.json) << c.line;
    const auto sent = s.live.frames(REQ_FUNDAMENTAL_DATA, from);
    if (c.requested.empty()) {
      EXPECT_TRUE(sent.empty()) << c.line;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.line;
      // msgId, version, reqId, then the qualified contract and the report type.
      ASSERT_GT(sent[0].size(), 10u) << c.line;
      EXPECT_EQ(sent[0][3], c.conId) << c.line;
      EXPECT_EQ(sent[0][10], c.requested) << c.line;
    }
  }
}

TEST(Fundamental, LogLinesNameTheSymbolAsTypedAndTheLength) {
  CommandSession s;
  const std::string snapshot = document(s, 265598, "ReportSnapshot");
  velk::log::Capture cap;
  ASSERT_TRUE(s.run("fundamental aapl").ran());
  EXPECT_EQ(countLines(cap, "INFO|[aapl] Requesting fundamental data: ReportSnapshot"), 1u);
  EXPECT_EQ(countLines(cap, "INFO|[aapl] Received " + std::to_string(snapshot.size()) + " bytes of fundamental data"),
            1u);
  cap.clear();
  ASSERT_TRUE(s.run("fundamental AAPL Bogus").ran());
  EXPECT_EQ(countLines(cap, "ERROR|Invalid report type: Bogus. Valid types: ['ReportsFinSummary', 'ReportsOwnership', "
                            "'ReportSnapshot', 'ReportsFinStatements', 'RESC', 'CalendarReport']"),
            1u);
  cap.clear();
  ASSERT_TRUE(s.run("fundamental ZZZZQ").ran());
  EXPECT_EQ(countLines(cap, "ERROR|Contract has no conId: Stock("), 1u);
}

TEST(Fundamental, WithoutWordsTheCommandIsNotRun) {
  CommandSession s;
  const size_t from = s.live.mark();
  velk::log::Capture cap;
  const velk::RunResult r = s.run("fundamental");
  EXPECT_FALSE(r.ran());
  EXPECT_EQ(countLines(cap, "Not enough arguments provided! Expected: symbol report_type"), 1u);
  EXPECT_TRUE(s.live.frames(REQ_FUNDAMENTAL_DATA, from).empty());
}

TEST(Fundamental, AnUnansweredRequestIsAnEmptyReport) {
  CommandSession s;
  s.session().ib->requestTimeout = 0.2;
  s.gateway().withholdReplies(REQ_FUNDAMENTAL_DATA);
  const velk::RunResult r = s.run("fundamental AAPL");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), reportJson("AAPL", "ReportSnapshot", ""));
}

TEST(Fundamental, ABadSymbolFormIsTheCommandsFailure) {
  CommandSession s;
  const size_t from = s.live.mark();
  EXPECT_ANY_THROW(s.run("fundamental XX:AAPL"));
  EXPECT_TRUE(s.live.frames(REQ_FUNDAMENTAL_DATA, from).empty());
}

}  // namespace
