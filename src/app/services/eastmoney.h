// Company statements (income, balance sheet, cash flow) of US-listed stocks
// from East Money's keyless data-center API: the company's security code,
// then the statement's rows, kept for one report kind (annual or single
// quarter).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace app::eastmoney {

// Where the data center is reached. The defaults read KORVANE_EASTMONEY_URL
// (the public endpoint when unset) and KORVANE_EASTMONEY_CA_FILE (the system
// CA store when unset) at every call.
struct Settings {
  std::string baseUrl = "https://datacenter.eastmoney.com/securities/api/data/v1/get";
  std::string caFile;
  static Settings fromEnv();
};

// One row of a statement answer.
struct StatementRow {
  std::string report;      // "2024/FY", "2024/Q3"
  std::string reportDate;  // "2024-06-30 00:00:00"
  std::string itemName;    // the item's Chinese name
  std::optional<double> amount;  // none when empty or not a number
};

// The three statements by the names the earnings command passes, and the
// data-center report each is read from; none for any other name.
std::optional<std::string_view> reportNameOf(std::string_view statement);

// Whether a (upper-cased) symbol may go into the data center's filter: only
// A-Z, 0-9 and . ^ = - characters, and not empty.
bool safeSymbol(std::string_view symbol);

// ---- answer readers (no I/O) ----------------------------------------------
// Each throws std::runtime_error naming what is wrong with a malformed
// answer (not JSON, too deep, a missing key, a wrong type); an answer that
// says it found nothing gives an empty result.

// The SECUCODE ("MSFT.O") of the company profile answer; none when the
// answer holds no company.
std::optional<std::string> readSecucode(std::string_view body);
// The rows of a statement answer, in the answer's order.
std::vector<StatementRow> readStatementRows(std::string_view body);
// Whether a row belongs to the report kind: "年报" keeps full-year reports
// ("/FY"), "单季报" single quarters ("/Q1" to "/Q4").
bool inReportKind(const StatementRow& row, std::string_view indicator);

// ---- fetching -------------------------------------------------------------
// The rows of one statement ("综合损益表", "资产负债表", "现金流量表") of
// `symbol` for one report kind ("年报" or "单季报"): empty when the data
// center knows no such company or has no rows. Throws std::runtime_error for
// an unsafe symbol, an unknown statement, an HTTP error status or a
// malformed answer, velk::http::HttpError for transport failures.
boost::asio::awaitable<std::vector<StatementRow>> fetchStatement(std::string symbol, std::string statement,
                                                                 std::string indicator,
                                                                 Settings settings = Settings::fromEnv());

}  // namespace app::eastmoney
