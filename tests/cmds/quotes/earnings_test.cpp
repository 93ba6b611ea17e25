// The earnings command: its argument checks, the statement built from the
// data center's rows (date choice, items, margins, free cash flow), and the
// whole road through a local stand-in for the data center.
#include "cmds/quotes/earnings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/services/eastmoney.h"
#include "support/fake_http.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/ourjson.h"

namespace {

using app::eastmoney::StatementRow;
using cmds::StatementKind;
using korvane::testing::CommandSession;
using korvane::testing::countLines;

// Comparing the JSON text checks the order of the keys as well as their values.
std::string json(const velk::Value& v) { return velk::toJson(v); }

// An empty amount stands for a row the data center sent without a number. The report name matters
// little here, as these tests choose rows by date.
StatementRow row(std::string date, std::string item, std::optional<double> amount, std::string report = "2024/Q3") {
  return {std::move(report), std::move(date), std::move(item), amount};
}

TEST(EarningsStatement, TheReportDateChosen) {
  const std::vector<StatementRow> quarters = {
      row("2024-12-31 00:00:00", "主营收入", 300), row("2024-09-30 00:00:00", "主营收入", 200),
      row("2023-09-30 00:00:00", "主营收入", 100)};
  // Quarter ends that miss the calendar ones by a day or two: Q3 is looked up as September 30,
  // finds no row on the 28th, and falls back to the latest date.
  const std::vector<StatementRow> fiscal = {row("2024-09-28 00:00:00", "主营收入", 200),
                                            row("2024-06-29 00:00:00", "主营收入", 100)};
  // Oldest row first, so Q2 has to be found by its date and cannot be met by taking the first row.
  const std::vector<StatementRow> midYear = {row("2024-06-30 00:00:00", "主营收入", 50),
                                             row("2024-09-30 00:00:00", "主营收入", 60)};
  struct Case {
    const char* name;
    const std::vector<StatementRow>* rows;
    StatementKind kind;
    const char* period;
    const char* date;
  } cases[] = {
      {"Q3 found", &quarters, StatementKind::Income, "Q3", "2024-09-30"},
      {"Q3 not found: the latest", &fiscal, StatementKind::Income, "Q3", "2024-09-28"},
      {"latest", &quarters, StatementKind::Income, "latest", "2024-12-31"},
      {"annual", &quarters, StatementKind::Income, "annual", "2024-12-31"},
      {"the balance sheet ignores the quarter", &quarters, StatementKind::Balance, "Q3", "2024-12-31"},
      {"the cash flow ignores the quarter", &quarters, StatementKind::CashFlow, "Q1", "2024-12-31"},
      {"a date with a time matches its quarter", &midYear, StatementKind::Income, "Q2", "2024-06-30"},
  };
  for (const auto& c : cases) {
    // In this function annual picks the latest date, just as latest does, even though no row here
    // is a full-year report. Limiting the rows to yearly reports happens before it, as the runs
    // through the data center show.
    const velk::Value got = cmds::statementFromRows(*c.rows, c.kind, c.period);
    // The rows carry a time after the date; the answer keeps the date alone.
    EXPECT_EQ(got.asMap().at("report_date"), velk::Value(c.date)) << c.name;
    EXPECT_EQ(got.asMap().at("currency"), velk::Value("USD")) << c.name;
  }
}

TEST(EarningsStatement, ItemsMarginsAndFreeCashFlow) {
  // One date for nearly all rows, matching the Q3 passed below. The single row dated June 30 shows
  // that items of another date stay out of the statement.
  const std::string d = "2024-09-30 00:00:00";
  struct Case {
    const char* name;
    StatementKind kind;
    // The order of the rows is the order of the items in the answer; a repeated item keeps its
    // first place and takes the later amount.
    std::vector<StatementRow> rows;
    // The date and the currency come first, then the items, then the derived values. Margins are
    // percentages of revenue, 50 / 200 giving 25.0 and -10 / 200 giving -5.0. Capital expenditures
    // come in negative, so free cash flow is a sum: 100 + -30 = 70.
    std::string want;
  } cases[] = {
      {"the margins",
       StatementKind::Income,
       {row(d, "主营收入", 200), row(d, "毛利", 50), row(d, "营业利润", 30), row(d, "净利润", -10)},
       R"({"report_date":"2024-09-30","currency":"USD","revenue":200.0,"gross_profit":50.0,"operating_income":30.0,)"
       R"("net_income":-10.0,"gross_margin":25.0,"operating_margin":15.0,"net_margin":-5.0})"},
      {"a zero numerator has no margin",
       StatementKind::Income,
       {row(d, "主营收入", 200), row(d, "毛利", 0), row(d, "营业利润", 30)},
       R"({"report_date":"2024-09-30","currency":"USD","revenue":200.0,"gross_profit":0.0,"operating_income":30.0,)"
       R"("operating_margin":15.0})"},
      {"no revenue, no margins",
       StatementKind::Income,
       {row(d, "主营收入", 0), row(d, "毛利", 50)},
       R"({"report_date":"2024-09-30","currency":"USD","revenue":0.0,"gross_profit":50.0})"},
      {"operating revenue is not revenue",
       StatementKind::Income,
       {row(d, "营业收入", 200), row(d, "毛利", 50)},
       R"({"report_date":"2024-09-30","currency":"USD","operating_revenue":200.0,"gross_profit":50.0})"},
      {"margins round half to even on one decimal",
       StatementKind::Income,
       {row(d, "主营收入", 3), row(d, "毛利", 1)},
       R"({"report_date":"2024-09-30","currency":"USD","revenue":3.0,"gross_profit":1.0,"gross_margin":33.3})"},
      {"free cash flow is the sum",
       StatementKind::CashFlow,
       {row(d, "经营活动产生的现金流量净额", 100), row(d, "购买固定资产", -30)},
       R"({"report_date":"2024-09-30","currency":"USD","operating_cash_flow":100.0,"capital_expenditures":-30.0,)"
       R"("free_cash_flow":70.0})"},
      {"zero operating cash flow still sums",
       StatementKind::CashFlow,
       {row(d, "经营活动产生的现金流量净额", 0), row(d, "购买固定资产", -30)},
       R"({"report_date":"2024-09-30","currency":"USD","operating_cash_flow":0.0,"capital_expenditures":-30.0,)"
       R"("free_cash_flow":-30.0})"},
      {"no capital expenditures, no free cash flow",
       StatementKind::CashFlow,
       {row(d, "经营活动产生的现金流量净额", 100)},
       R"({"report_date":"2024-09-30","currency":"USD","operating_cash_flow":100.0})"},
      {"the balance sheet derives nothing",
       StatementKind::Balance,
       {row(d, "总资产", 500), row(d, "主营收入", 200), row(d, "毛利", 50)},
       R"({"report_date":"2024-09-30","currency":"USD","total_assets":500.0,"revenue":200.0,"gross_profit":50.0})"},
      {"missing amounts and unknown items are left out",
       StatementKind::Balance,
       {row(d, "总资产", std::nullopt), row(d, "不知道", 5), row("2024-06-30", "商誉", 7)},
       R"({"report_date":"2024-09-30","currency":"USD"})"},
      {"a repeated item: the later amount, the first place",
       StatementKind::Balance,
       {row(d, "商誉", 1), row(d, "总资产", 2), row(d, "商誉", 3)},
       R"({"report_date":"2024-09-30","currency":"USD","goodwill":3.0,"total_assets":2.0})"},
      {"separators of the table's names",
       StatementKind::Income,
       {row(d, "其他收入(支出)", 1), row(d, "基本每股收益-普通股", 2), row(d, "物业、厂房及设备", 3)},
       R"({"report_date":"2024-09-30","currency":"USD","other_income_expense":1.0,"eps_basic":2.0,)"
       R"("property_plant_equipment":3.0})"},
      {"no rows", StatementKind::Income, {}, R"({"error":"No data available"})"},
  };
  // A value that cannot be derived is left out, not written as zero or null, so the exact text
  // also proves that no surplus key appears.
  for (const auto& c : cases) EXPECT_EQ(json(cmds::statementFromRows(c.rows, c.kind, "Q3")), c.want) << c.name;
}

// Two names sharing a key would overwrite each other in a statement, and a name listed twice would
// leave it unclear which key applies. Sets drop duplicates, so equal sizes mean there are none.
TEST(EarningsStatement, TheItemTableHasDistinctNamesAndKeys) {
  std::set<std::string_view> names, keys;
  for (const auto& [name, key] : cmds::ITEM_NAME_MAP) {
    names.insert(name);
    keys.insert(key);
  }
  EXPECT_EQ(names.size(), cmds::ITEM_NAME_MAP.size());
  EXPECT_EQ(keys.size(), cmds::ITEM_NAME_MAP.size());
}

// ---- through a local data center ------------------------------------------

// The value of one query field of a request target, percent-decoded.
std::string queryField(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::string rest = target.substr(q + 1);
  size_t at = 0;
  while (at <= rest.size()) {
    size_t amp = rest.find('&', at);
    // The last field has no separator after it and runs to the end.
    if (amp == std::string::npos) amp = rest.size();
    const std::string pair = rest.substr(at, amp - at);
    const size_t eq = pair.find('=');
    // A field without an equals sign compares as a whole, since substr then takes all of it, and a
    // match gives an empty value.
    if (pair.substr(0, eq) == name) {
      // Cuts at the first equals sign, so further ones stay in the value. This declares two
      // strings: v, the raw value, and out, the decoded one.
      std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1), out;
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size()) {
          // Two hex digits become one byte: %22 is 34, the double quote. An escape cut short at
          // the end of the value fails the length check above and is copied as it stands.
          out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
          // Skips the two digits; the loop's own step passes the percent sign.
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    // After the last field this lands one past the size, which ends the loop.
    at = amp + 1;
  }
  return "";
}

// Takes the rows as JSON objects joined by commas, without the brackets around them.
std::string answer(const std::string& rows) {
  return R"({"version":"x","result":{"pages":1,"data":[)" + rows + R"(],"count":1},"success":true,"message":"ok","code":0})";
}
// The answer for "nothing found" is HTTP 200 with a null result and success false. The reading
// functions take it as no rows, not as a failure.
const std::string kNothing = R"({"version":"x","result":null,"success":false,"message":"返回数据为空","code":9201})";

std::string statementRow(const std::string& report, const std::string& date, const std::string& item,
                         const std::string& amount) {
  // The amount is inserted without quotes, so a caller can pass a number or the word null.
  return R"({"SECUCODE":"MSFT.O","SECURITY_CODE":"MSFT","REPORT":")" + report + R"(","REPORT_DATE":")" + date +
         R"(","ITEM_NAME":")" + item + R"(","AMOUNT":)" + amount + "}";
}

// The data center with one company, MSFT: quarterly and yearly rows of the
// three statements; a report name in `failing` answers HTTP 500.
struct DataCenter {
  // Checked at each request, so a test can add a report name after the server has started.
  std::set<std::string> failing;
  // Runs on velk's own io_context with no thread of its own, so replies go out while that loop is
  // running. The handler holds this pointer, so the object must stay where it was made.
  fake::HttpServer server{velk::ioContext(), [this](const fake::Seen& s) { return reply(s); }};

  // Set in the constructor's body because the address is known once the server exists. The
  // environment belongs to the whole process, so one such object at a time makes sense.
  DataCenter() { ::setenv("KORVANE_EASTMONEY_URL", (server.url() + "/api/data/v1/get").c_str(), 1); }
  // Removes the address, or later tests in this process would ask a server that is gone.
  ~DataCenter() { ::unsetenv("KORVANE_EASTMONEY_URL"); }

  // Follows the two steps of the service: the company report turns the symbol MSFT into the code
  // MSFT.O, and the statement reports answer to that code. An unknown symbol ends at the first
  // step with no data.
  fake::Reply reply(const fake::Seen& s) {
    const std::string report = queryField(s.target, "reportName");
    const std::string filter = queryField(s.target, "filter");
    if (failing.count(report)) return {500, "{}"};
    if (report == "RPT_USF10_INFO_ORGPROFILE") {
      if (filter != R"((SECURITY_CODE="MSFT"))") return {200, kNothing};
      return {200, answer(R"({"SECUCODE":"MSFT.O","SECURITY_CODE":"MSFT","ORG_NAME":"Microsoft"})")};
    }
    // A filter still holding the plain symbol finds nothing, so a statement arrives only when the
    // code from the first step was used.
    if (filter != R"((SECUCODE="MSFT.O"))") return {200, kNothing};
    // The full-year row is older than the December quarter, which separates annual from latest.
    // The null gross profit of Q3 shows that a missing amount leaves out both the item and its
    // margin.
    if (report == "RPT_USF10_FN_INCOME")
      return {200, answer(statementRow("2024/Q4", "2024-12-31 00:00:00", "主营收入", "400") + "," +
                          statementRow("2024/Q4", "2024-12-31 00:00:00", "毛利", "100") + "," +
                          statementRow("2024/FY", "2024-06-30 00:00:00", "主营收入", "1000") + "," +
                          statementRow("2024/Q3", "2024-09-30 00:00:00", "主营收入", "300") + "," +
                          statementRow("2024/Q3", "2024-09-30 00:00:00", "毛利", "null"))};
    if (report == "RPT_USF10_FN_BALANCE")
      return {200, answer(statementRow("2024/Q4", "2024-12-31 00:00:00", "总资产", "5000"))};
    if (report == "RPT_USSK_FN_CASHFLOW")
      return {200, answer(statementRow("2024/Q4", "2024-12-31 00:00:00", "经营活动产生的现金流量净额", "90") + "," +
                          statementRow("2024/Q4", "2024-12-31 00:00:00", "购买固定资产", "-40"))};
    return {404, "{}"};
  }
};

// The first line has three faults and reports the symbol; the third has two and reports the
// statement. So the symbol is checked first, then the statement, then the period. Statement and
// period names are matched with their case: Income and q1 are refused.
TEST(Earnings, ChecksComeFirstAndAskNothing) {
  CommandSession s;
  DataCenter dc;
  const std::string statements = R"(["income","balance","cashflow","all"])";
  const std::string periods = R"(["latest","annual","Q1","Q2","Q3","Q4"])";
  struct Case {
    const char* line;
    std::string json;
  } cases[] = {
      {"earnings \"\" Income q1", R"({"error":"No symbol provided","count":0})"},
      {"earnings MSFT Income", R"({"error":"Unknown statement type: Income","valid_types":)" + statements +
                                   R"(,"count":0})"},
      {"earnings MSFT Income q1", R"({"error":"Unknown statement type: Income","valid_types":)" + statements +
                                      R"(,"count":0})"},
      {"earn MSFT income q1", R"({"error":"Unknown period: q1","valid_types":)" + periods + R"(,"count":0})"},
  };
  for (const auto& c : cases) {
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(json(r.value), c.json) << c.line;
  }
  // The server notes each request it gets, so an empty list means that the refusals were made
  // locally.
  EXPECT_TRUE(dc.server.seen.empty());
}

TEST(Earnings, StatementsThroughTheDataCenter) {
  CommandSession s;
  DataCenter dc;
  struct Case {
    const char* line;
    std::string json;
  } cases[] = {
      {"earnings msft",
       R"({"symbol":"MSFT","statement":"income","period":"latest","data":{"report_date":"2024-12-31","currency":"USD",)"
       R"("revenue":400.0,"gross_profit":100.0,"gross_margin":25.0},"count":1})"},
      {"earn MSFT income Q3",
       R"({"symbol":"MSFT","statement":"income","period":"Q3","data":{"report_date":"2024-09-30","currency":"USD",)"
       R"("revenue":300.0},"count":1})"},
      // Annual reports only: the full-year row of June.
      {"earnings MSFT income annual",
       R"({"symbol":"MSFT","statement":"income","period":"annual","data":{"report_date":"2024-06-30",)"
       R"("currency":"USD","revenue":1000.0},"count":1})"},
      {"earnings MSFT cashflow",
       R"({"symbol":"MSFT","statement":"cashflow","period":"latest","data":{"report_date":"2024-12-31",)"
       R"("currency":"USD","operating_cash_flow":90.0,"capital_expenditures":-40.0,"free_cash_flow":50.0},"count":1})"},
      // No full-year balance sheet.
      {"earnings MSFT balance annual",
       R"({"symbol":"MSFT","statement":"balance","period":"annual","data":{"error":"No data available"},"count":0})"},
      {"earnings ZZZZ", R"({"symbol":"ZZZZ","statement":"income","period":"latest","data":{"error":"No data available"},)"
                        R"("count":0})"},
  };
  for (const auto& c : cases) {
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(json(r.value), c.json) << c.line;
  }
}

TEST(Earnings, FailuresStayInsideData) {
  CommandSession s;
  DataCenter dc;
  // One of the three reports fails, so the run shows that the income statement and the cash flow
  // still come through beside the error.
  dc.failing.insert("RPT_USF10_FN_BALANCE");
  velk::log::Capture cap;
  velk::RunResult r = s.run("earnings MSFT all");
  ASSERT_TRUE(r.ran());
  const velk::Map& m = r.value.asMap();
  EXPECT_EQ(m.at("count"), velk::Value(1));  // the combined dictionary has no error of its own
  EXPECT_FALSE(m.findText("error"));
  const velk::Map& data = m.at("data").asMap();
  EXPECT_EQ(json(data.at("balance_sheet")), R"({"error":"East Money answered HTTP 500"})");
  EXPECT_EQ(data.at("income_statement").asMap().at("revenue"), velk::Value(400.0));
  // 90 + -40 = 50, derived although the balance sheet failed.
  EXPECT_EQ(data.at("cash_flow").asMap().at("free_cash_flow"), velk::Value(50.0));
  EXPECT_EQ(countLines(cap, "ERROR|Error getting balance sheet for MSFT: East Money answered HTTP 500"), 1u);

  // A symbol that cannot go into the data center's filter is refused unsent.
  const size_t asked = dc.server.seen.size();
  // Drops the balance sheet's line, so the count below sees the second command's log alone.
  cap.clear();
  // The symbol holds a quote and brackets, the characters that delimit a value in the filter;
  // placed there, it would change the filter's meaning. The error repeats it in upper case, as the
  // raising comes before the check.
  r = s.run("earnings 'MS\")(x'");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(json(r.value.asMap().at("data")), R"({"error":"Invalid symbol: MS\")(X"})");
  EXPECT_EQ(r.value.asMap().at("count"), velk::Value(0));
  // The number of requests has not moved, so not even the company lookup was sent.
  EXPECT_EQ(dc.server.seen.size(), asked);
  EXPECT_EQ(countLines(cap, "ERROR|Error getting income statement for MS\")(X: Invalid symbol"), 1u);
}

TEST(EarningsAnswers, MalformedAnswersFailWithAText) {
  // Each entry breaks one level of the expected shape: no JSON, a top level that is no object,
  // data that is no array, a row without item and amount, a report name that is a number, a row
  // that is no object.
  const char* bad[] = {
      "not json",
      "[]",
      R"({"result":{"data":{}}})",
      R"({"result":{"data":[{"REPORT":"2024/Q1","REPORT_DATE":"2024-03-31"}]}})",
      R"({"result":{"data":[{"REPORT":1,"REPORT_DATE":"2024-03-31","ITEM_NAME":"x","AMOUNT":1}]}})",
      R"({"result":{"data":[5]}})",
  };
  // Each failure has to arrive as a std::runtime_error or a type derived from it; another
  // exception type would fail here.
  for (const char* body : bad) EXPECT_THROW(app::eastmoney::readStatementRows(body), std::runtime_error) << body;
  EXPECT_TRUE(app::eastmoney::readStatementRows(kNothing).empty());
  // An unknown company is an empty optional, so callers can tell it from a malformed answer, which
  // throws.
  EXPECT_EQ(app::eastmoney::readSecucode(kNothing), std::nullopt);
  // Brackets nested 2000 deep must end in an ordinary exception, not in exhausted stack space.
  EXPECT_THROW(app::eastmoney::readSecucode(std::string(2000, '[') + std::string(2000, ']')), std::runtime_error);
}

}  // namespace
