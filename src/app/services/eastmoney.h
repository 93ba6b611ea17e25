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

#include "app/services/eastmoney_read.h"

namespace app::eastmoney {

// Where the data center is reached. The defaults read KORVANE_EASTMONEY_URL
// (the public endpoint when unset) and KORVANE_EASTMONEY_CA_FILE (the system
// CA store when unset) at every call.
struct Settings {
  std::string baseUrl = "https://datacenter.eastmoney.com/securities/api/data/v1/get";
  std::string caFile;
  static Settings fromEnv();
};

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
