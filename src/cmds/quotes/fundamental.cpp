// Command: fundamental
//
// Category: Live Market Quotes
#include "cmds/quotes/fundamental.h"

#include <algorithm>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "tws/ib.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace cmds {

// The match is exact and case-sensitive: "RESC" passes, while "resc" and an empty text do not.
bool isReportType(std::string_view name) {
  return std::find(VALID_REPORT_TYPES.begin(), VALID_REPORT_TYPES.end(), name) != VALID_REPORT_TYPES.end();
}

velk::Value reportTypeList() {
  velk::List out;
  for (std::string_view t : VALID_REPORT_TYPES) out.emplace_back(t);
  return velk::Value(std::move(out));
}

velk::Value errorResult(std::string text) { return velk::Map{{"error", std::move(text)}, {"count", 0}}; }

velk::Value reportResult(std::string symbol, std::string reportType, std::string data) {
  return velk::Map{{"symbol", std::move(symbol)}, {"report_type", std::move(reportType)}, {"data", std::move(data)},
                   {"count", 1}};
}

velk::Value reportFailure(std::string text, std::string symbol, std::string reportType) {
  return velk::Map{{"error", std::move(text)}, {"symbol", std::move(symbol)}, {"report_type", std::move(reportType)},
                   {"count", 0}};
}

velk::Value invalidTypeResult(std::string text, velk::Value validTypes) {
  return velk::Map{{"error", std::move(text)}, {"valid_types", std::move(validTypes)}, {"count", 0}};
}

std::vector<velk::DArg> IOpFundamental::argmap() const {
  std::string joined;
  // The slash goes in front of each name but the first, so the help text reads
  // "ReportsFinSummary/ReportsOwnership/..." with no slash at either end.
  for (std::string_view t : VALID_REPORT_TYPES) joined += (joined.empty() ? "" : "/") + std::string(t);
  return {
      velk::DArg("symbol", {.desc = "Stock symbol to fetch fundamental data for"}),
      velk::DArg("report_type", {.desc = "Report type (" + joined + ")", .default_ = velk::Value("ReportSnapshot")}),
  };
}

// Both arguments are checked before anything is asked of the session, the symbol first: with an
// empty symbol and a bad type, only the missing symbol is reported.
velk::Awaitable<velk::Value> IOpFundamental::run() {
  const std::string symbol = get("symbol").str();
  const std::string reportType = get("report_type").str();
  if (symbol.empty()) {
    velk::log::error("No symbol provided");
    co_return errorResult("No symbol provided");
  }
  if (!isReportType(reportType)) {
    velk::log::error("Invalid report type: {}. Valid types: {}", reportType, reportTypeList());
    co_return invalidTypeResult("Invalid report type: " + velk::echoedWord(reportType), reportTypeList());
  }

  // A bad symbol form or a failing qualification is the command's failure,
  // not a result: only the request below is guarded.
  std::vector<tws::Contract> asked;
  asked.push_back(app::contractForName(symbol));
  std::vector<tws::Contract> qualified = co_await session().qualify(std::move(asked));
  // This test has to come before front() below, which is undefined on an empty vector.
  if (qualified.empty()) {
    velk::log::error("Could not qualify contract for symbol: {}", symbol);
    co_return errorResult("Could not qualify contract for " + symbol);
  }
  // Only the first match is used. It is a copy held by the coroutine, so it stays valid across the
  // wait for the report.
  const tws::Contract contract = qualified.front();
  // An entry can be in the list and still have conId 0, which counts here as unresolved, so the
  // emptiness test alone is not enough.
  if (contract.conId == 0) {
    velk::log::error("Contract has no conId: {}", contract.repr());
    co_return errorResult("Contract has no conId");
  }

  try {
    velk::log::info("[{}] Requesting fundamental data: {}", symbol, reportType);
    std::string data = co_await session().ib->reqFundamentalDataAsync(contract, reportType);
    // The size is read before the text is moved into the result on the next line.
    velk::log::info("[{}] Received {} bytes of fundamental data", symbol, static_cast<int64_t>(data.size()));
    co_return reportResult(symbol, reportType, std::move(data));
  } catch (const std::exception& e) {
    // A cancellation is passed on instead of becoming an error result; otherwise a cancelled
    // command would look like one that finished with a failed report.
    if (velk::isCancellation(std::current_exception())) throw;
    velk::log::error("Error fetching fundamental data: {}", std::string(e.what()));
    co_return reportFailure(e.what(), symbol, reportType);
  }
}

}  // namespace cmds
