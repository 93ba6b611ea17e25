// Command: filing
//
// Category: Live Market Quotes
//
// News and company filings of one stock from the broker: the headlines of
// every news provider of the account, one article, or a fundamental report.
#pragma once

#include <string>
#include <string_view>

#include "cmds/base.h"

namespace tws {
struct Contract;
}

namespace cmds {

class IOpFiling : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpFiling";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.filing";
  static constexpr std::string_view kHelp =
      "Get news and filings for a stock.\n"
      "\n"
      "    Usage:\n"
      "        filing <symbol> [type] [id]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: Stock symbol\n"
      "        * type: \"news\" for news list (default), or report type for fundamental data\n"
      "        * id: Article ID (for fetching article content)\n"
      "\n"
      "    Examples:\n"
      "        filing AAPL\n"
      "        filing AAPL news\n"
      "        filing AAPL ReportsFinSummary\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // Each returns its result; none lets an ordinary failure out.
  velk::Awaitable<velk::Value> _fetch_fundamental(tws::Contract contract, std::string report_type);
  velk::Awaitable<velk::Value> _fetch_news(tws::Contract contract);
  velk::Awaitable<velk::Value> _fetch_article(tws::Contract contract, std::string provider_code,
                                              std::string article_id);
};

}  // namespace cmds
