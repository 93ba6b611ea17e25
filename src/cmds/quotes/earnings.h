// Command: earnings
//
// Category: Live Market Quotes
//
// A company's income statement, balance sheet, cash-flow statement or all
// three, for the latest single quarter, a named quarter or the latest year,
// as flat dictionaries of English item keys.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmds/base.h"

namespace app::eastmoney {
struct StatementRow;
}

namespace cmds {

inline constexpr std::array<std::string_view, 4> STATEMENTS = {"income", "balance", "cashflow", "all"};
inline constexpr std::array<std::string_view, 6> PERIODS = {"latest", "annual", "Q1", "Q2", "Q3", "Q4"};

// The statement items by their Chinese names, one table for all three statements.
extern const std::array<std::pair<std::string_view, std::string_view>, 44> ITEM_NAME_MAP;

enum class StatementKind { Income, Balance, CashFlow };

// The flat dictionary of one statement from its rows (already of one report
// kind): the chosen report date, "USD", the recognised items and the derived
// figures; {"error": ...} when there are no rows.
velk::Value statementFromRows(const std::vector<app::eastmoney::StatementRow>& rows, StatementKind kind,
                              std::string_view period);

// The statement wrapper over one symbol (held upper-cased). Its methods never
// fail: a failure is logged and comes back as {"error": text}.
class AkshareEarnings {
 public:
  explicit AkshareEarnings(std::string_view symbol);
  std::string symbol;

  // "annual" -> "年报", every other period -> "单季报".
  static std::string _get_indicator(std::string_view period);

  velk::Awaitable<velk::Value> get_income_statement(std::string period = "latest") const;
  velk::Awaitable<velk::Value> get_balance_sheet(std::string period = "latest") const;
  velk::Awaitable<velk::Value> get_cash_flow(std::string period = "latest") const;
  velk::Awaitable<velk::Value> get_all_statements(std::string period = "latest") const;

 private:
  velk::Awaitable<velk::Value> statement(StatementKind kind, std::string period) const;
};

class IOpEarnings : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpEarnings";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.earnings";
  static constexpr std::string_view kHelp =
      "Get financial data using akshare.\n"
      "\n"
      "    Usage:\n"
      "        earnings <symbol> [statement] [period]\n"
      "\n"
      "    Arguments:\n"
      "        * symbol: Stock symbol (e.g., MSFT, GOOGL, META, AMZN)\n"
      "        * statement: Type of statement (income, balance, cashflow, all)\n"
      "        * period: Time period (latest, annual, Q1, Q2, Q3, Q4)\n"
      "\n"
      "    Returns:\n"
      "        Dictionary with financial data.\n"
      "\n"
      "    Examples:\n"
      "        earnings MSFT\n"
      "        earnings GOOGL income\n"
      "        earnings META balance latest\n"
      "        earnings AMZN cashflow annual\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

}  // namespace cmds
