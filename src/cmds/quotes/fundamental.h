// Command: fundamental
//
// Category: Live Market Quotes
//
// One of the broker's fundamental-data reports on one instrument, passed on
// as the broker's XML document without parsing it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "cmds/base.h"

namespace tws {
struct Contract;
}

namespace cmds {

// The broker's fundamental report types, in the order they are listed
// everywhere (help, errors, the filing command's choices).
inline constexpr std::array<std::string_view, 6> VALID_REPORT_TYPES = {
    "ReportsFinSummary", "ReportsOwnership", "ReportSnapshot", "ReportsFinStatements", "RESC", "CalendarReport"};

bool isReportType(std::string_view name);
// The report types as a list of texts.
velk::Value reportTypeList();

// Results shared by the fundamental and filing commands, keys in their order.
// {"error": text, "count": 0}
velk::Value errorResult(std::string text);
// {"symbol", "report_type", "data", "count": 1}
velk::Value reportResult(std::string symbol, std::string reportType, std::string data);
// {"error", "symbol", "report_type", "count": 0}
velk::Value reportFailure(std::string text, std::string symbol, std::string reportType);
// {"error", "valid_types", "count": 0}
velk::Value invalidTypeResult(std::string text, velk::Value validTypes);

class IOpFundamental : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpFundamental";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.fundamental";
  static constexpr std::string_view kHelp =
      "Fetch fundamental data for a stock from IBKR.\n"
      "\n"
      "    Usage:\n"
      "        fundamental <symbol> [report_type]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: Stock symbol to fetch fundamental data for\n"
      "        * report_type: Type of fundamental report (default: ReportSnapshot)\n"
      "\n"
      "    Report Types:\n"
      "        - ReportsFinSummary: Financial summary\n"
      "        - ReportsOwnership: Company's ownership structure\n"
      "        - ReportSnapshot: Company's financial overview\n"
      "        - ReportsFinStatements: Financial statements\n"
      "        - RESC: Analyst estimates\n"
      "        - CalendarReport: Company's calendar\n"
      "\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - symbol: The symbol requested\n"
      "            - report_type: The type of report fetched\n"
      "            - data: XML fundamental data (raw)\n"
      "            - count: Number of contracts processed (1)\n"
      "\n"
      "    Examples:\n"
      "        # Get fundamental overview for AAPL\n"
      "        fundamental AAPL\n"
      "\n"
      "        # Get financial summary\n"
      "        fundamental AAPL ReportsFinSummary\n"
      "\n"
      "        # Get analyst estimates\n"
      "        fundamental AAPL RESC\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
