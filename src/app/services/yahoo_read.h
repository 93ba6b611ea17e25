// The answers of Yahoo Finance's JSON endpoints read into values and tables,
// without any I/O (what the fetching side and the fuzz target share).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/yahoo_table.h"
#include "velk/value.h"

namespace app::yahoo {

enum class Statement { Income, Balance, CashFlow };

// ---- answer readers (no I/O) ----------------------------------------------
// Each throws std::runtime_error naming the fault of a malformed answer (not
// JSON, nested too deep, a missing key, a wrong type, an error the service
// reports).

// The crumb text of /v1/test/getcrumb.
std::string readCrumb(std::string_view body);
// The modules of a quoteSummary answer, by module name.
velk::Map readQuoteSummary(std::string_view body);
// The company information: every module's fields in one flat mapping, the
// raw value of a {"raw", "fmt"} pair in place of the pair.
velk::Map flattenInfo(const velk::Map& modules);
velk::Map flattenInfo(velk::Map&& modules);
// The same read from a quoteSummary answer whose text is let go of once it
// is read, each pair made its raw value as it is read: the whole document
// is never held in values.
velk::Map readInfo(std::string body);
// A fundamentals time-series answer as one table: the measures (their type
// less the leading period word, "annualTotalRevenue" -> "TotalRevenue") as
// rows in the order asked, the report dates as timestamp columns, latest
// first.
Table readTimeseries(std::string_view body, const std::vector<std::string>& types);
// The same answer read once into the table of each type list.
// The same, the text let go of once it is read, and only the points of
// `types` kept.
Table takeTimeseries(std::string body, const std::vector<std::string>& types);
std::vector<Table> readTimeseriesTables(std::string_view body, const std::vector<std::vector<std::string>>& typeLists);
// Dividends and splits of a chart answer: one row per event date (timestamp
// labels, in date order), the columns "Dividends" and "Stock Splits" (0.0
// where a date has only the other event); none when there are no events.
std::optional<Table> readChartActions(std::string_view body);
// The items of a news-stream answer ("id" and "content" mappings).
velk::List readNews(std::string_view body);
// The same, each item made `eachItem(item)` (a mapping) as it is read and
// the text let go of once it is read: the stream as it came is never held
// whole.
using NewsItemShape = std::function<velk::Value(velk::Value item)>;
velk::List readNews(std::string body, const NewsItemShape& eachItem);

// Tables and mappings made from quoteSummary modules; none when the module
// is absent or holds nothing.
std::optional<Table> recommendationTable(const velk::Map& modules);
std::optional<velk::Map> priceTargets(const velk::Map& modules);
std::optional<Table> majorHoldersTable(const velk::Map& modules);
std::optional<Table> institutionalHoldersTable(const velk::Map& modules);
std::optional<Table> insiderTransactionsTable(const velk::Map& modules);
// earningsTrend as the four estimate tables: 0 earnings, 1 revenue, 2 EPS
// trend, 3 growth.
std::optional<Table> estimateTable(const velk::Map& modules, int which);

// The measures of one statement, without their period word.
const std::vector<std::string>& statementMeasures(Statement which);
const std::vector<std::string>& valuationMeasures();

// Whether a symbol may go into a request path: A-Z, a-z, 0-9 and . ^ = -.
bool safeSymbol(std::string_view symbol);

}  // namespace app::yahoo
