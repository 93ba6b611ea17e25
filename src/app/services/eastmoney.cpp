#include "app/services/eastmoney.h"

#include <cstdlib>
#include <stdexcept>

#include <boost/asio/this_coro.hpp>

#include "velk/httpclient.h"
#include "velk/ourjson.h"
#include "velk/value.h"

namespace app::eastmoney {

namespace {

constexpr std::string_view kProfileReport = "RPT_USF10_INFO_ORGPROFILE";

velk::Value parsed(std::string_view body) {
  try {
    return velk::ourjson::loads(body);
  } catch (const velk::ValueTypeError& e) {
    throw std::runtime_error(std::string("East Money answer is not JSON: ") + e.what());
  }
}

const velk::Map& asObject(const velk::Value& v, std::string_view what) {
  if (v.kind() != velk::Value::Kind::Map)
    throw std::runtime_error("East Money answer has no object for " + std::string(what));
  return v.asMap();
}

// The "data" rows of an answer; empty when its "result" is null (the data
// center's "nothing found").
const velk::List* dataRows(const velk::Value& doc) {
  const velk::Map& top = asObject(doc, "the answer");
  const velk::Value* result = top.findText("result");
  if (!result || result->isNone()) return nullptr;
  const velk::Value* data = asObject(*result, "result").findText("data");
  if (!data || data->isNone()) return nullptr;
  if (data->kind() != velk::Value::Kind::List) throw std::runtime_error("East Money answer's data is not a list");
  return &data->asList();
}

std::string textField(const velk::Map& row, std::string_view key) {
  const velk::Value* v = row.findText(key);
  if (!v) throw std::runtime_error("East Money row has no " + std::string(key));
  if (v->kind() != velk::Value::Kind::Text) throw std::runtime_error("East Money row's " + std::string(key) + " is not text");
  return v->asText();
}

std::optional<double> amountField(const velk::Map& row) {
  const velk::Value* v = row.findText("AMOUNT");
  if (!v) throw std::runtime_error("East Money row has no AMOUNT");
  switch (v->kind()) {
    case velk::Value::Kind::Int: return static_cast<double>(v->asInt());
    case velk::Value::Kind::Float: return v->asFloat();
    case velk::Value::Kind::Decimal: return v->asFloat();
    default: return std::nullopt;  // null or empty: a missing amount
  }
}

boost::asio::awaitable<std::string> fetchReport(const Settings& settings, std::string_view reportName,
                                                std::string filter) {
  auto ex = co_await boost::asio::this_coro::executor;
  velk::http::ClientOptions opts;
  opts.caFile = settings.caFile;
  opts.keepAlive = false;
  velk::http::Client client(ex, opts);
  velk::http::Request req;
  req.url = settings.baseUrl;
  req.query = {{"reportName", std::string(reportName)}, {"columns", "ALL"},       {"filter", std::move(filter)},
               {"pageNumber", "1"},                      {"pageSize", "500"},      {"sortColumns", "REPORT_DATE"},
               {"sortTypes", "-1"},                      {"source", "SECURITIES"}, {"client", "PC"}};
  velk::http::Response res = co_await client.fetch(std::move(req));
  if (res.status != 200) throw std::runtime_error("East Money answered HTTP " + std::to_string(res.status));
  co_return std::move(res.body);
}

}  // namespace

Settings Settings::fromEnv() {
  Settings s;
  if (const char* v = std::getenv("KORVANE_EASTMONEY_URL"); v && *v) s.baseUrl = v;
  if (const char* v = std::getenv("KORVANE_EASTMONEY_CA_FILE"); v && *v) s.caFile = v;
  return s;
}

std::optional<std::string_view> reportNameOf(std::string_view statement) {
  if (statement == "综合损益表") return "RPT_USF10_FN_INCOME";
  if (statement == "资产负债表") return "RPT_USF10_FN_BALANCE";
  if (statement == "现金流量表") return "RPT_USSK_FN_CASHFLOW";
  return std::nullopt;
}

bool safeSymbol(std::string_view symbol) {
  if (symbol.empty()) return false;
  for (char c : symbol) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '^' || c == '=' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> readSecucode(std::string_view body) {
  const velk::Value doc = parsed(body);
  const velk::List* rows = dataRows(doc);
  if (!rows || rows->empty()) return std::nullopt;
  return textField(asObject(rows->front(), "a row"), "SECUCODE");
}

std::vector<StatementRow> readStatementRows(std::string_view body) {
  const velk::Value doc = parsed(body);
  std::vector<StatementRow> out;
  const velk::List* rows = dataRows(doc);
  if (!rows) return out;
  out.reserve(rows->size());
  for (const velk::Value& r : *rows) {
    const velk::Map& row = asObject(r, "a row");
    out.push_back({textField(row, "REPORT"), textField(row, "REPORT_DATE"), textField(row, "ITEM_NAME"),
                   amountField(row)});
  }
  return out;
}

bool inReportKind(const StatementRow& row, std::string_view indicator) {
  const std::string_view report = row.report;
  if (indicator == "年报") return report.ends_with("/FY");
  if (report.size() < 3) return false;
  const std::string_view tail = report.substr(report.size() - 3);
  return tail == "/Q1" || tail == "/Q2" || tail == "/Q3" || tail == "/Q4";
}

boost::asio::awaitable<std::vector<StatementRow>> fetchStatement(std::string symbol, std::string statement,
                                                                 std::string indicator, Settings settings) {
  if (!safeSymbol(symbol)) throw std::runtime_error("Invalid symbol: " + symbol);
  const std::optional<std::string_view> reportName = reportNameOf(statement);
  if (!reportName) throw std::runtime_error("Unknown statement: " + statement);

  std::string profile = co_await fetchReport(settings, kProfileReport, "(SECURITY_CODE=\"" + symbol + "\")");
  const std::optional<std::string> secucode = readSecucode(profile);
  if (!secucode) co_return std::vector<StatementRow>{};
  // The code comes from the answer: it goes into the next filter only when
  // it is as plain as a symbol.
  if (!safeSymbol(*secucode)) throw std::runtime_error("East Money answered an unusable code: " + *secucode);

  std::string body = co_await fetchReport(settings, *reportName, "(SECUCODE=\"" + *secucode + "\")");
  std::vector<StatementRow> rows = readStatementRows(body);
  std::vector<StatementRow> kept;
  for (auto& r : rows)
    if (inReportKind(r, indicator)) kept.push_back(std::move(r));
  co_return kept;
}

}  // namespace app::eastmoney
