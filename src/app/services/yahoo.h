// Company data of one stock from Yahoo Finance's JSON endpoints: the company
// information and analyst modules (quoteSummary), the statements and
// valuation measures (fundamentals time series), dividends and splits (chart
// events) and the news stream. The endpoints want a session cookie and a
// crumb, fetched once per Ticker before its first request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/services/yahoo_table.h"
#include "velk/value.h"

namespace velk::http {
class Client;
class CookieJar;
}  // namespace velk::http

namespace app::yahoo {

// Where the service is reached; every address can be pointed at a local
// stand-in. The defaults read KORVANE_YAHOO_COOKIE_URL, KORVANE_YAHOO_QUERY_URL,
// KORVANE_YAHOO_NEWS_URL (the public hosts when unset) and
// KORVANE_YAHOO_CA_FILE (the system CA store when unset) at every call.
struct Settings {
  std::string cookieUrl = "https://fc.yahoo.com";
  std::string queryUrl = "https://query2.finance.yahoo.com";
  std::string newsUrl = "https://finance.yahoo.com";
  std::string caFile;
  static Settings fromEnv();
};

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
// A fundamentals time-series answer as one table: the measures (their type
// less the leading period word, "annualTotalRevenue" -> "TotalRevenue") as
// rows in the order asked, the report dates as timestamp columns, latest
// first.
Table readTimeseries(std::string_view body, const std::vector<std::string>& types);
// The same answer read once into the table of each type list.
std::vector<Table> readTimeseriesTables(std::string_view body, const std::vector<std::vector<std::string>>& typeLists);
// Dividends and splits of a chart answer: one row per event date (timestamp
// labels, in date order), the columns "Dividends" and "Stock Splits" (0.0
// where a date has only the other event); none when there are no events.
std::optional<Table> readChartActions(std::string_view body);
// The items of a news-stream answer ("id" and "content" mappings).
velk::List readNews(std::string_view body);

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

// The per-symbol data object of one command run. Its requests share one
// cookie jar and crumb; it must outlive each awaited call.
class Ticker {
 public:
  explicit Ticker(std::string symbol, Settings settings = Settings::fromEnv());
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  const std::string symbol;

  boost::asio::awaitable<velk::Map> info();
  boost::asio::awaitable<std::optional<Table>> statement(Statement which, bool quarterly);
  boost::asio::awaitable<std::optional<Table>> actions();
  boost::asio::awaitable<velk::Map> modules(std::vector<std::string> names);
  boost::asio::awaitable<std::optional<Table>> valuation();
  boost::asio::awaitable<velk::List> news();

 private:
  boost::asio::awaitable<void> handshake();
  boost::asio::awaitable<std::string> get(std::string url, std::vector<std::pair<std::string, std::string>> query);
  boost::asio::awaitable<std::string> post(std::string url, std::vector<std::pair<std::string, std::string>> query,
                                           std::string body);
  std::string path(std::string_view prefix) const;

  Settings settings_;
  std::unique_ptr<velk::http::Client> client_;
  std::unique_ptr<velk::http::CookieJar> jar_;
  std::optional<std::string> crumb_;
};

}  // namespace app::yahoo
