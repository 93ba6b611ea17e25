// Command: financial
//
// Category: Live Market Quotes
//
// Company data of one stock from Yahoo Finance: the company information, the
// financial statements, dividends and splits, analyst estimates and
// recommendations, ownership, or news; one report per run.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "app/services/yahoo_table.h"
#include "cmds/base.h"

namespace app::yahoo {
class Ticker;
}

namespace cmds {

inline constexpr std::array<std::string_view, 7> REPORT_TYPES = {"info",    "statements",      "actions",  "estimates",
                                                                 "recommendations", "ownership", "news"};

// The wrapper over one symbol's data object, one per run. The report methods
// never fail: a failure is logged and comes back as {"error": text} (news: an
// empty list).
class YFinanceData {
 public:
  explicit YFinanceData(std::string symbol);
  ~YFinanceData();
  std::string symbol;
  std::unique_ptr<app::yahoo::Ticker> ticker;

  velk::Awaitable<velk::Value> get_info();
  velk::Awaitable<velk::Value> get_statements();
  velk::Awaitable<velk::Value> get_actions();
  velk::Awaitable<velk::Value> get_estimates();
  velk::Awaitable<velk::Value> get_recommendations();
  velk::Awaitable<velk::Value> get_ownership();
  velk::Awaitable<velk::Value> get_news();

  // The conversions; each throws on input it cannot take (the report method's
  // guard turns that into the error form).
  // {date or label text: {row label text: cell, missing as null}}
  static velk::Value _dataframe_to_dict(const app::yahoo::Table& df);
  // [{"period", "strongBuy", "buy", "hold", "sell", "strongSell"}]
  static velk::Value _format_recommendations(const app::yahoo::Table& df);
  // [{"category", "value"}], a "Count" row's value as an integer.
  static velk::Value _format_holders(const app::yahoo::Table& df);
  // {"dividends": [{"date", "dividend"}], "splits": [{"date", "stockSplit"}]}
  // without the zero, missing and non-numeric cells.
  static velk::Value _filter_zero_actions(const app::yahoo::Table& df);
  // [{"id", "title", "description", "provider", "published", "link"}]
  static velk::Value _flatten_news(const velk::List& news_list);
  // One item of the stream as _flatten_news makes it.
  static velk::Value _flatten_news_item(const velk::Value& item);
};

// 1 when the report holds something and no "error", else 0.
int reportCount(const velk::Value& data);

class IOpFinancial : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpFinancial";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.financial";
  static constexpr std::string_view kHelp =
      "Get financial data using yfinance.\n"
      "\n"
      "    Usage:\n"
      "        financial <symbol> [report_type]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: Stock symbol\n"
      "        * report_type: Type of report (info, statements, actions, estimates, recommendations, ownership, "
      "news)\n"
      "\n"
      "    Returns:\n"
      "        Dictionary with financial data.\n"
      "\n"
      "    Examples:\n"
      "        financial AAPL\n"
      "        financial AAPL info\n"
      "        financial AAPL statements\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
