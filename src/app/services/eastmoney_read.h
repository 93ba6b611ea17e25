// The answers of East Money's data center read into rows, without any I/O
// (what the fetching side and the fuzz target share).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::eastmoney {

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

}  // namespace app::eastmoney
