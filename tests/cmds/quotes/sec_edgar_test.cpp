// The sec command end to end through the dispatcher, against a local EDGAR
// fake: the argument words, both reading modes, the filing walk with its
// older page, the fourth-quarter derivation, the error forms and time-outs.
#include "cmds/quotes/sec.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/services/edgar_fixture.h"
#include "cmds/fake_session.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

struct Env {
  std::vector<std::string> names;
  void set(const std::string& name, const std::string& value) {
    names.push_back(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Env() {
    for (const auto& n : names) ::unsetenv(n.c_str());
  }
};

struct SecRun {
  velk::RunResult result;
  std::vector<std::string> lines;
  std::string json() const { return velk::toJson(result.value); }
};

SecRun runSec(const std::string& args) {
  cmdstest::FakeSession s;
  velk::log::Capture cap;
  SecRun r;
  r.result = velk::runUntilComplete(s.dispatch().runop("sec", args, s.opstate()));
  for (const auto& rec : cap.records()) r.lines.push_back(rec.level + "|" + rec.message);
  return r;
}

const velk::Value& at(const velk::Value& v, std::initializer_list<std::string> path) {
  const velk::Value* cur = &v;
  for (const auto& k : path) cur = &cur->asMap().at(velk::Value(k));
  return *cur;
}

class SecEdgar : public ::testing::Test {
 protected:
  explicit SecEdgar(bool annual2025 = false) : edgar(annual2025) {}
  void SetUp() override {
    env.set("KORVANE_SEC_IDENTITY", "Korvane Tests tests@example.com");
    env.set("KORVANE_SEC_URL", server.url());
    env.set("KORVANE_SEC_DATA_URL", server.url() + "/");
    env.set("KORVANE_SEC_TIMEOUT", "30");
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : server.seen) out.push_back(s.target);
    return out;
  }
  bool fetched(const std::string& target) const {
    for (const auto& s : server.seen)
      if (s.target == target) return true;
    return false;
  }

  edgarfake::Edgar edgar;
  fake::HttpServer server{velk::ioContext(), [this](const fake::Seen& s) { return edgar.answer(s); }};
  Env env;
};

class SecEdgarAfterAnnual : public SecEdgar {
 protected:
  SecEdgarAfterAnnual() : SecEdgar(true) {}
};

const std::string kOlderPage = "/submissions/CIK0000001234-submissions-001.json";

}  // namespace

TEST(SecCommand, ArgumentWordsToRequestAndLogLine) {
  // Without an identity the request stops before any fetch, right after the
  // command's own log line, so this table needs no server.
  ::unsetenv("KORVANE_SEC_IDENTITY");
  struct Case {
    std::string args, line;
  };
  const Case cases[] = {
      {"msft", "[sec] earnings MSFT year=None quarters=[] periods=1"},
      {"MSFT 2025 q1", "[sec] earnings MSFT year=2025 quarters=[1] periods=1"},
      {"MSFT p8", "[sec] earnings MSFT year=None quarters=[] periods=8"},
      {"MSFT q2", "[sec] earnings MSFT year=None quarters=[2] periods=1"},
      {"MSFT 2025 q4", "[sec] earnings MSFT year=2025 quarters=[4] periods=1"},
      {"MSFT q1 q3", "[sec] earnings MSFT year=None quarters=[1, 3] periods=1"},
      {"MSFT q1 2025", "[sec] earnings MSFT year=None quarters=[1, 2] periods=1"},
      {"MSFT 2025 q12", "[sec] earnings MSFT year=2025 quarters=[1, 2] periods=1"},
      {"MSFT 2025 q21", "[sec] earnings MSFT year=2025 quarters=[2, 1] periods=1"},
      {"MSFT 2025 q5", "[sec] earnings MSFT year=2025 quarters=[] periods=1"},
      {"MSFT 1899", "[sec] earnings MSFT year=None quarters=[] periods=1"},
      {"MSFT 2101", "[sec] earnings MSFT year=None quarters=[] periods=1"},
      {"MSFT 25", "[sec] earnings MSFT year=None quarters=[] periods=1"},
      {"MSFT all", "[sec] earnings MSFT year=None quarters=[] periods=1"},
      {"MSFT 2025 q1 all", "[sec] earnings MSFT year=2025 quarters=[1] periods=None"},
      {"MSFT 2025 p8", "[sec] earnings MSFT year=2025 quarters=[] periods=1"},
      {"MSFT p4 q1 p8", "[sec] earnings MSFT year=None quarters=[1] periods=4"},
      {"MSFT 2025 q1 foo", "[sec] earnings MSFT year=2025 quarters=[1] periods=4"},
      {"MSFT 2025 q1 q2", "[sec] earnings MSFT year=2025 quarters=[1] periods=4"},
      {"MSFT 2025 q1 p00", "[sec] earnings MSFT year=2025 quarters=[1] periods=0"},
      {"MSFT 2025 q1 p-2 extra words", "[sec] earnings MSFT year=2025 quarters=[1] periods=-2"},
      {"2025", "[sec] earnings 2025 year=None quarters=[] periods=1"},
      {"MSFT 99999999999999999999", "[sec] earnings MSFT year=None quarters=[] periods=1"},
      {"MSFT p99999999999999999999", "[sec] earnings MSFT year=None quarters=[] periods=9223372036854775807"},
  };
  for (const auto& c : cases) {
    SecRun r = runSec(c.args);
    ASSERT_TRUE(r.result.ran()) << c.args;
    EXPECT_EQ(r.json(), "{\"error\":\"KORVANE_SEC_IDENTITY is not set (SEC requires a name and e-mail)\"}")
        << c.args;
    EXPECT_EQ(r.lines, std::vector<std::string>{"INFO|" + c.line}) << c.args;
  }
  // An identity without an e-mail address counts as none.
  ::setenv("KORVANE_SEC_IDENTITY", "Korvane Tests", 1);
  EXPECT_EQ(runSec("MSFT").json(), "{\"error\":\"KORVANE_SEC_IDENTITY is not set (SEC requires a name and e-mail)\"}");
  ::unsetenv("KORVANE_SEC_IDENTITY");

  // No words at all: the usage error, with nothing logged.
  SecRun none = runSec("");
  EXPECT_EQ(none.json(), "{\"error\":\"Symbol is required. Usage: sec <symbol> [year] [quarter] [periods]\"}");
  EXPECT_TRUE(none.lines.empty());
}

TEST(SecCommand, HelpAndArguments) {
  cmdstest::FakeSession s;
  cmds::IOpSec op(&s, "a b");
  const auto args = op.argmap();
  ASSERT_EQ(args.size(), 4u);
  const char* names[] = {"symbol", "year_input", "quarter_input", "periods_input"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(args[i].name, names[i]);
    EXPECT_TRUE(args[i].hasDefault());
    EXPECT_EQ(args[i].default_.asText(), "");
  }
  EXPECT_EQ(*args[1].desc, "Year (YYYY), quarter (q1-q4), or periods (p1/p4/p8/all)");
  ASSERT_TRUE(op.setup());
  EXPECT_EQ(op.symbol(), "a");
  EXPECT_EQ(op.year_input(), "b");
  EXPECT_EQ(op.quarter_input(), "");
  const std::string help(cmds::IOpSec::kHelp);
  EXPECT_TRUE(help.starts_with("SEC EDGAR financial data from SEC XBRL filings.\n\n    Fetches"));
  EXPECT_TRUE(help.ends_with("sec TSM               # TSM (foreign, 20-F filings)\n    "));
}

TEST_F(SecEdgar, LatestThirdQuarterWithAnOlderAnnualReportAnswersTheQuarter) {
  SecRun r = runSec("ACME");
  ASSERT_TRUE(r.result.ran());
  const velk::Value& v = r.result.value;
  ASSERT_FALSE(v.asMap().contains(velk::Value("error"))) << r.json();
  EXPECT_EQ(velk::toJson(at(v, {"periods"})),
            "[\"2025-09-30 (Q3)\",\"2025-09-30 YTD\",\"2024-09-30 (Q3)\",\"2024-09-30 YTD\"]");
  EXPECT_EQ(velk::toJson(at(v, {"consolidated", "Revenue", "values"})),
            "{\"2025-09-30 (Q3)\":1230.0,\"2025-09-30 YTD\":3660.0,\"2024-09-30 (Q3)\":1130.0,"
            "\"2024-09-30 YTD\":3360.0}");
  EXPECT_DOUBLE_EQ(at(v, {"consolidated", "EPS", "values", "2025-09-30 (Q3)"}).asFloat(), 1.23);
  EXPECT_DOUBLE_EQ(at(v, {"consolidated", "Operating Margin", "values", "2025-09-30 (Q3)"}).asFloat(), 0.3);
  EXPECT_EQ(velk::toJson(at(v, {"segments"})),
            "{\"revenue\":{\"Cloud\":{\"values\":{\"2025-09-30 (Q3)\":25.1234,\"2024-09-30 (Q3)\":20.0}},"
            "\"Devices\":{\"values\":{\"2025-09-30 (Q3)\":10.0,\"2024-09-30 (Q3)\":9.0}}}}");
  EXPECT_EQ(v.asMap().entries().front().first.asText(), "symbol");
  EXPECT_EQ(r.lines.front(), "INFO|[sec] earnings ACME year=None quarters=[] periods=1");
  EXPECT_EQ(r.lines[1], "INFO|[sec] Fetching earnings for ACME year=None quarters=[] periods=1");
  ASSERT_FALSE(server.seen.empty());
  EXPECT_EQ(server.seen.front().header("User-Agent"), "Korvane Tests tests@example.com");
  // The older page of filings was never needed.
  EXPECT_FALSE(fetched(kOlderPage));
}

TEST_F(SecEdgarAfterAnnual, LatestAnnualReportAfterTheThirdQuarterGivesTheDerivedFourthQuarter) {
  SecRun r = runSec("ACME");
  const velk::Value& v = r.result.value;
  ASSERT_FALSE(v.asMap().contains(velk::Value("error"))) << r.json();
  EXPECT_EQ(velk::toJson(at(v, {"periods"})), "[\"Q4 2025\"]");
  // 100 - (20.5 + 30.25 + 25.1234) and 50 - 3 * 10.
  EXPECT_EQ(velk::toJson(at(v, {"segments"})),
            "{\"revenue\":{\"Cloud\":{\"values\":{\"Q4\":24.127}},\"Devices\":{\"values\":{\"Q4\":20.0}}}}");
  // The consolidated figures are the annual report's own.
  EXPECT_TRUE(at(v, {"consolidated", "Revenue", "values"}).asMap().contains(velk::Value("2025-12-31 (FY)")));

  // Asked for by year and quarter, the same answer.
  SecRun asked = runSec("ACME 2025 q4");
  EXPECT_EQ(velk::toJson(at(asked.result.value, {"periods"})), "[\"Q4 2025\"]");
  EXPECT_EQ(velk::toJson(at(asked.result.value, {"segments"})), velk::toJson(at(v, {"segments"})));
}

TEST_F(SecEdgar, FourthQuarterOfAYearWithoutItsAnnualReportAnswersTheLatestQuarter) {
  // No 10-K carries 2025 yet, and the latest one closes before the third
  // quarter on file: the quarter is answered, not last year's fourth.
  SecRun r = runSec("ACME 2025 q4");
  EXPECT_EQ(velk::toJson(at(r.result.value, {"periods"})),
            "[\"2025-09-30 (Q3)\",\"2025-09-30 YTD\",\"2024-09-30 (Q3)\",\"2024-09-30 YTD\"]");
  EXPECT_TRUE(fetched(kOlderPage));  // every annual report was looked at
}

TEST_F(SecEdgar, RequestedQuartersAndYears) {
  struct Case {
    std::string args;
    std::string periods;   // JSON of "periods"
    std::string segments;  // JSON of "segments", "" to skip
  };
  const Case cases[] = {
      {"ACME 2025 q2", "[\"2025-06-30 (Q2)\",\"2025-06-30 YTD\",\"2024-06-30 (Q2)\",\"2024-06-30 YTD\"]", ""},
      {"ACME 2024 q1", "[\"2025-03-31 (Q1)\",\"2024-03-31 (Q1)\"]", ""},
      // The annual report for 2024, with the fourth quarter derived from
      // last year's columns of the 2025 quarterly reports.
      {"ACME 2024 q4", "[\"Q4 2024\"]",
       "{\"revenue\":{\"Cloud\":{\"values\":{\"Q4\":23.0}},\"Devices\":{\"values\":{\"Q4\":13.0}}}}"},
      // Quarters [1, 4] search annual reports only.
      {"ACME 2024 q14", "[\"Q4 2024\"]", ""},
      // Quarters without a year match nothing: the latest-filings rule.
      {"ACME q2", "[\"2025-09-30 (Q3)\",\"2025-09-30 YTD\",\"2024-09-30 (Q3)\",\"2024-09-30 YTD\"]", ""},
  };
  for (const auto& c : cases) {
    SecRun r = runSec(c.args);
    const velk::Value& v = r.result.value;
    ASSERT_FALSE(v.asMap().contains(velk::Value("error"))) << c.args << " " << r.json();
    EXPECT_EQ(velk::toJson(at(v, {"periods"})), c.periods) << c.args;
    if (!c.segments.empty()) {
      EXPECT_EQ(velk::toJson(at(v, {"segments"})), c.segments) << c.args;
    }
  }
}

TEST_F(SecEdgar, AnnualReportOnTheOlderPage) {
  SecRun r = runSec("ACME 2021 q4");
  const velk::Value& v = r.result.value;
  ASSERT_FALSE(v.asMap().contains(velk::Value("error"))) << r.json();
  // No quarterly segments for 2021: the annual report's own table.
  EXPECT_EQ(velk::toJson(at(v, {"periods"})), "[\"2023-12-31 (FY)\",\"2022-12-31 (FY)\",\"2021-12-31 (FY)\"]");
  EXPECT_TRUE(fetched(kOlderPage));
}

TEST_F(SecEdgar, MultiPeriodFromCompanyFacts) {
  SecRun r = runSec("ACME p8");
  const velk::Value& v = r.result.value;
  ASSERT_FALSE(v.asMap().contains(velk::Value("error"))) << r.json();
  EXPECT_EQ(velk::toJson(at(v, {"filter"})), "{\"year\":null,\"quarters\":[],\"periods\":8}");
  EXPECT_EQ(velk::toJson(at(v, {"periods"})),
            "[\"Q4 2025\",\"Q3 2025\",\"Q2 2025\",\"Q1 2025\",\"Q4 2024\",\"Q3 2024\",\"Q2 2024\",\"Q1 2024\"]");
  const velk::Map& revenue = at(v, {"consolidated", "Revenue", "values"}).asMap();
  EXPECT_EQ(revenue.size(), 16u);  // every column, displayed or not
  EXPECT_NEAR(revenue.at(velk::Value("Q4 2025")).asFloat(), 24.1266, 1e-9);
  EXPECT_EQ(revenue.entries().back().first.asText(), "Q1 2022");
  // The last column has no quarter comparison, the last four no year one.
  const velk::Map& qoq = at(v, {"consolidated", "Revenue", "qoq"}).asMap();
  const velk::Map& yoy = at(v, {"consolidated", "Revenue", "yoy"}).asMap();
  EXPECT_FALSE(qoq.contains(velk::Value("Q1 2022")));
  EXPECT_TRUE(qoq.contains(velk::Value("Q2 2022")));
  EXPECT_FALSE(yoy.contains(velk::Value("Q4 2022")));
  EXPECT_TRUE(yoy.contains(velk::Value("Q1 2023")));
  EXPECT_DOUBLE_EQ(at(v, {"consolidated", "EPS", "values", "Q1 2025"}).asFloat(), 0.51);
  EXPECT_DOUBLE_EQ(at(v, {"consolidated", "Net Income", "values", "Q1 2025"}).asFloat(), 51.0);

  SecRun year = runSec("ACME 2024 q1 all");
  EXPECT_EQ(velk::toJson(at(year.result.value, {"periods"})), "[\"Q1 2024\"]");
  SecRun none = runSec("ACME 2019 q1 p4");
  EXPECT_EQ(none.json(), "{\"error\":\"No data found for specified filters (year=2019, quarters=[1])\"}");
  SecRun cut = runSec("ACME 2025 q p-4");
  EXPECT_EQ(cut.json(), "{\"error\":\"No data found for specified filters (year=2025, quarters=[])\"}");
}

TEST_F(SecEdgar, ErrorForms) {
  // A company without filings, one whose filing has no XBRL, one without facts.
  edgar.docs["/files/company_tickers.json"] =
      "{\"0\":{\"cik_str\":1234,\"ticker\":\"ACME\",\"title\":\"ACME CORP\"},"
      "\"1\":{\"cik_str\":55,\"ticker\":\"NOFI\",\"title\":\"NO FILINGS INC\"},"
      "\"2\":{\"cik_str\":66,\"ticker\":\"NOXB\",\"title\":\"NO XBRL INC\"}}";
  edgar.docs["/submissions/CIK0000000055.json"] =
      "{\"filings\":{\"recent\":" + edgarfake::submissionsBlock({{"0000000055-25-000001", "8-K", "2025-01-01", "", ""}}) +
      ",\"files\":[]}}";
  edgar.docs["/submissions/CIK0000000066.json"] =
      "{\"filings\":{\"recent\":" +
      edgarfake::submissionsBlock({{"0000000066-25-000001", "10-Q", "2025-05-01", "2025-03-31", ""}}) + "}}";
  edgar.docs["/Archives/edgar/data/66/000000006625000001/index.json"] =
      "{\"directory\":{\"item\":[{\"name\":\"report.htm\"},{\"name\":\"../../../etc/passwd.xml\"}]}}";
  struct Case {
    std::string args, json;
  };
  const Case cases[] = {
      {"NOFI", "{\"error\":\"No filings found for NOFI\"}"},
      {"noxb", "{\"error\":\"No XBRL data for NOXB\"}"},
      {"NOPE", "{\"error\":\"Failed to fetch XBRL data: SEC lists no company with the ticker NOPE\"}"},
      {"NOPE p4", "{\"error\":\"Failed to get company NOPE: SEC lists no company with the ticker NOPE\"}"},
      {"NOFI p4", "{\"error\":\"No facts found for NOFI\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(runSec(c.args).json(), c.json) << c.args;

  SecRun failing = runSec("NOPE");
  EXPECT_EQ(failing.lines.back(), "ERROR|[sec] Error in XBRL fetch for NOPE: SEC lists no company with the ticker NOPE");

  // A broken facts document takes the guarded failure path.
  edgar.docs["/api/xbrl/companyfacts/CIK0000001234.json"] = "{\"facts\": [1, 2";
  SecRun broken = runSec("ACME p4");
  EXPECT_TRUE(broken.json().starts_with("{\"error\":\"Failed to fetch multi-period data: company facts are not JSON"))
      << broken.json();
  EXPECT_TRUE(broken.lines.back().starts_with("ERROR|[sec] Error fetching multi-period data for ACME: ")) << broken.lines.back();
}

TEST_F(SecEdgar, HangingServerGivesEachModesTimeOut) {
  env.set("KORVANE_SEC_TIMEOUT", "0.3");
  edgar.hang = {"/api/xbrl/companyfacts/CIK0000001234.json", "/submissions/CIK0000001234.json"};
  SecRun multi = runSec("ACME p4");
  EXPECT_EQ(multi.json(), "{\"error\":\"Failed to fetch multi-period data: timed out\"}");
  SecRun single = runSec("ACME");
  EXPECT_EQ(single.json(), "{\"error\":\"Failed to fetch XBRL data: timed out\"}");
  EXPECT_EQ(single.lines.back(), "ERROR|[sec] Error in XBRL fetch for ACME: timed out");
}
