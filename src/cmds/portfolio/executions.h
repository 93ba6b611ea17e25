// Command: executions
//
// Category: Portfolio
//
// The session's fills with commissions and realized profit: one row per fill
// with summary rows, profit per half hour of each trading day, profit per
// trading day (18:00 to 18:00 US/Eastern) and the fills grouped by order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "cmds/base.h"
#include "tws/objects.h"
#include "velk/frame.h"

namespace cmds {

class IOpExecutions : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpExecutions";
  static constexpr std::string_view kModule = "korvane.cmds.portfolio.executions";
  static constexpr std::string_view kHelp =
      "Display all executions (fills) for the current day with commissions and PnL.\n"
      "\n"
      "    Usage:\n"
      "        executions [symbol...]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.\n"
      "\n"
      "    Returns:\n"
      "        Executions displayed in table format.\n"
      "\n"
      "    Examples:\n"
      "        # Show all executions\n"
      "        executions\n"
      "\n"
      "        # Show executions for symbol\n"
      "        executions AAPL\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The trading day of a moment: its US/Eastern date, the next date from 18:00 on.
date::year_month_day assign_trading_day(tws::Time t);

// Every table of one run, built from fills already filtered and in any order.
struct ExecutionTables {
  velk::Frame executions;  // fill rows then "sum" .. "mean", as printed
  velk::List rows;         // the same rows as column-name-to-value mappings
  // One half-hour table per trading day, ascending, with the day as "%Y-%m-%d".
  std::vector<std::pair<std::string, velk::Frame>> halfHours;
  velk::Frame days;    // "Profit by Trading Day"
  velk::Frame orders;  // "Execution Summary by Complete Order", sorted
};

// `fills` pairs each fill with its position in the broker client's list (the
// row label). `zone` names the display zone of dates, times and half hours.
ExecutionTables buildExecutionTables(const std::vector<std::pair<int64_t, std::shared_ptr<tws::Fill>>>& fills,
                                     const std::string& zone);

}  // namespace cmds
