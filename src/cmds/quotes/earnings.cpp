// Command: earnings
//
// Category: Live Market Quotes
#include "cmds/quotes/earnings.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "app/services/eastmoney.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pytext.h"

namespace cmds {

// Turns the statement rows fetched from the eastmoney service into flat dictionaries of English
// keys and answers the earnings command with them. IOpEarnings::run checks its arguments, builds
// an AkshareEarnings for the symbol and awaits the method for the statement asked for; each leads
// to statement(), which fetches the rows and hands them to statementFromRows. That function picks
// one report date, translates the item names through this table and then adds derived figures,
// which read the translated keys and so must come last. Ordinary failures travel as dictionaries
// with an "error" key, which success() reads to set the count, while cancellations are rethrown.
const std::array<std::pair<std::string_view, std::string_view>, 44> ITEM_NAME_MAP = {{
    {"主营收入", "revenue"},
    {"营业收入", "operating_revenue"},
    {"主营成本", "cost_of_revenue"},
    {"营业成本", "operating_costs"},
    {"毛利", "gross_profit"},
    {"研发费用", "rd_expenses"},
    {"营销费用", "selling_expenses"},
    {"一般及行政费用", "g_and_a_expenses"},
    {"营业费用", "operating_expenses"},
    {"营业利润", "operating_income"},
    {"其他收入(支出)", "other_income_expense"},
    {"持续经营税前利润", "pretax_income"},
    {"所得税", "income_tax"},
    {"持续经营净利润", "net_income_continuing"},
    {"净利润", "net_income"},
    {"归属于普通股股东净利润", "net_income_to_common"},
    {"归属于母公司股东净利润", "net_income_to_parent"},
    {"基本每股收益-普通股", "eps_basic"},
    {"摊薄每股收益-普通股", "eps_diluted"},
    {"基本加权平均股数-普通股", "shares_basic"},
    {"摊薄加权平均股数-普通股", "shares_diluted"},
    {"全面收益总额", "total_comprehensive_income"},
    {"现金及现金等价物", "cash_and_equivalents"},
    {"应收账款", "accounts_receivable"},
    {"短期投资", "short_term_investments"},
    {"存货", "inventory"},
    {"流动资产合计", "total_current_assets"},
    {"物业、厂房及设备", "property_plant_equipment"},
    {"无形资产", "intangible_assets"},
    {"商誉", "goodwill"},
    {"总资产", "total_assets"},
    {"应付账款", "accounts_payable"},
    {"流动负债合计", "total_current_liabilities"},
    {"长期负债", "long_term_debt"},
    {"总负债", "total_liabilities"},
    {"股东权益合计", "total_equity"},
    {"留存收益", "retained_earnings"},
    {"股本溢价", "additional_paid_in_capital"},
    {"负债及股东权益合计", "total_liabilities_and_equity"},
    {"经营活动产生的现金流量净额", "operating_cash_flow"},
    {"投资活动产生的现金流量净额", "investing_cash_flow"},
    {"筹资活动产生的现金流量净额", "financing_cash_flow"},
    {"购买固定资产", "capital_expenditures"},
    {"期末现金及现金等价物", "ending_cash"},
}};

namespace {

std::optional<std::string_view> itemKey(std::string_view name) {
  // Built once, on the first call, and shared by later ones. A name outside the table gives
  // nullopt, and statementFromRows then drops that row.
  static const std::unordered_map<std::string_view, std::string_view> byName(ITEM_NAME_MAP.begin(), ITEM_NAME_MAP.end());
  auto it = byName.find(name);
  if (it == byName.end()) return std::nullopt;
  return it->second;
}

// The month and day that end a calendar quarter, as they appear inside a report date: "Q2" gives
// "-06-30". "latest" and "annual" give nullopt, which leaves the caller on the newest date.
std::optional<std::string_view> quarterSuffix(std::string_view period) {
  if (period == "Q1") return "-03-31";
  if (period == "Q2") return "-06-30";
  if (period == "Q3") return "-09-30";
  if (period == "Q4") return "-12-31";
  return std::nullopt;
}

std::string_view statementName(StatementKind kind) {
  switch (kind) {
    case StatementKind::Income: return "综合损益表";
    case StatementKind::Balance: return "资产负债表";
    case StatementKind::CashFlow: return "现金流量表";
  }
  // Reached only by a value outside the enumeration, so a new StatementKind needs its own case
  // here and in errorTemplate.
  return "";
}

// statement() fills the two placeholders, the symbol first and the failure text second, so each
// template must keep that order.
std::string_view errorTemplate(StatementKind kind) {
  switch (kind) {
    case StatementKind::Income: return "Error getting income statement for {}: {}";
    case StatementKind::Balance: return "Error getting balance sheet for {}: {}";
    case StatementKind::CashFlow: return "Error getting cash flow for {}: {}";
  }
  return "";
}

// nullopt means that the rows held no such item, which is distinct from an amount of zero.
std::optional<double> number(const velk::Map& m, std::string_view key) {
  const velk::Value* v = m.findText(key);
  if (!v) return std::nullopt;
  return v->asFloat();
}

// Each margin is a percentage of revenue with one decimal: a gross_profit of 50 on a revenue of
// 200 gives 50 / 200 * 100 = 25.0. Without revenue, or with a revenue of zero, no margin is
// written, which also keeps the division defined. A part that is absent or zero leaves out just
// its own margin, and a loss gives a negative one.
void addMargins(velk::Map& result) {
  const std::optional<double> revenue = number(result, "revenue");
  if (!revenue || *revenue == 0) return;
  const std::pair<std::string_view, std::string_view> margins[] = {
      {"gross_profit", "gross_margin"}, {"operating_income", "operating_margin"}, {"net_income", "net_margin"}};
  for (const auto& [item, margin] : margins) {
    const std::optional<double> part = number(result, item);
    if (part && *part != 0) result.set(velk::Value(margin), velk::Value(velk::pyRound(*part / *revenue * 100, 1)));
  }
}

// Needs both amounts; when either is absent the key is left out. An operating cash flow of 100
// with expenditures of -30 gives 70.
void addFreeCashFlow(velk::Map& result) {
  const std::optional<double> operating = number(result, "operating_cash_flow");
  const std::optional<double> capex = number(result, "capital_expenditures");
  // Capital expenditures come as a negative amount: the sum is the free cash flow.
  if (operating && capex) result.set(velk::Value("free_cash_flow"), velk::Value(*operating + *capex));
}

velk::Value errorOnly(std::string text) {
  velk::Map m;
  m.set(velk::Value("error"), velk::Value(std::move(text)));
  return velk::Value(std::move(m));
}

std::string joined(const auto& names) {
  std::string out;
  // The slash goes in front of each name but the first, so STATEMENTS becomes
  // "income/balance/cashflow/all".
  for (std::string_view n : names) out += (out.empty() ? "" : "/") + std::string(n);
  return out;
}

velk::Value nameList(const auto& names) {
  velk::List out;
  for (std::string_view n : names) out.emplace_back(n);
  return velk::Value(std::move(out));
}

bool isOneOf(const auto& names, std::string_view word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

}  // namespace

velk::Value statementFromRows(const std::vector<app::eastmoney::StatementRow>& rows, StatementKind kind,
                              std::string_view period) {
  if (rows.empty()) return errorOnly("No data available");
  // A statement holds a few dozen report dates over thousands of rows.
  std::vector<std::string> dates;
  // Collects each date once. Looking at the last date first spares the search through the list
  // while neighbouring rows share a date.
  for (const auto& r : rows)
    if (dates.empty() || (dates.back() != r.reportDate &&
                          std::find(dates.begin(), dates.end(), r.reportDate) == dates.end()))
      dates.push_back(r.reportDate);
  // The dates are compared as text, which agrees with time order as long as year, month and day
  // come in that order at fixed widths.
  std::sort(dates.begin(), dates.end(), std::greater<>());  // latest first
  if (dates.empty()) return errorOnly("No dates available");

  std::string chosen = dates.front();
  if (kind == StatementKind::Income) {
    if (const auto suffix = quarterSuffix(period)) {
      // With the newest date first, the first hit is the latest year that has this quarter: Q1
      // among 2024-06-30, 2024-03-31 and 2023-03-31 picks 2024-03-31. Without a hit the newest
      // date stays chosen.
      auto hit = std::find_if(dates.begin(), dates.end(),
                              [&](const std::string& d) { return d.find(*suffix) != std::string::npos; });
      if (hit != dates.end()) chosen = *hit;
    }
  }

  velk::Map result;
  // Only the first ten characters, the day, are shown; the rows below are still matched by the
  // full text of the date.
  result.set(velk::Value("report_date"), velk::Value(chosen.substr(0, 10)));
  result.set(velk::Value("currency"), velk::Value("USD"));
  for (const auto& r : rows) {
    // Rows of other dates and rows without an amount are skipped, so an item that has no figure
    // gets no key at all.
    if (r.reportDate != chosen || !r.amount) continue;
    const auto key = itemKey(r.itemName);
    if (key) result.set(velk::Value(*key), velk::Value(*r.amount));
  }
  if (kind == StatementKind::Income) addMargins(result);
  if (kind == StatementKind::CashFlow) addFreeCashFlow(result);
  return velk::Value(std::move(result));
}

AkshareEarnings::AkshareEarnings(std::string_view s) : symbol(s) {
  // The cast to unsigned char is needed because toupper is undefined for the negative values that
  // a plain char may hold.
  for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string AkshareEarnings::_get_indicator(std::string_view period) { return period == "annual" ? "年报" : "单季报"; }

// The coroutine reads symbol through the object after it has been suspended, so the
// AkshareEarnings must outlive the await. The period is taken by value and lives in the
// coroutine's own frame.
velk::Awaitable<velk::Value> AkshareEarnings::statement(StatementKind kind, std::string period) const {
  try {
    std::vector<app::eastmoney::StatementRow> rows = co_await app::eastmoney::fetchStatement(
        symbol, std::string(statementName(kind)), _get_indicator(period));
    co_return statementFromRows(rows, kind, period);
  } catch (const std::exception& e) {
    // Rethrown so that a cancelled command stops instead of reporting its cancellation as an error
    // result.
    if (velk::isCancellation(std::current_exception())) throw;
    velk::log::error(errorTemplate(kind), symbol, std::string(e.what()));
    co_return errorOnly(e.what());
  }
}

velk::Awaitable<velk::Value> AkshareEarnings::get_income_statement(std::string period) const {
  return statement(StatementKind::Income, std::move(period));
}
velk::Awaitable<velk::Value> AkshareEarnings::get_balance_sheet(std::string period) const {
  return statement(StatementKind::Balance, std::move(period));
}
velk::Awaitable<velk::Value> AkshareEarnings::get_cash_flow(std::string period) const {
  return statement(StatementKind::CashFlow, std::move(period));
}

// The three are awaited one after another, each with its own copy of the period. One that fails
// comes back as its own {"error": ...}, and the other two are kept.
velk::Awaitable<velk::Value> AkshareEarnings::get_all_statements(std::string period) const {
  velk::Value income = co_await get_income_statement(period);
  velk::Value balance = co_await get_balance_sheet(period);
  velk::Value cash = co_await get_cash_flow(period);
  velk::Map all;
  all.set(velk::Value("income_statement"), std::move(income));
  all.set(velk::Value("balance_sheet"), std::move(balance));
  all.set(velk::Value("cash_flow"), std::move(cash));
  co_return velk::Value(std::move(all));
}

std::vector<velk::DArg> IOpEarnings::argmap() const {
  return {
      velk::DArg("symbol", {.desc = "Stock symbol (e.g., MSFT, GOOGL, META, AMZN)"}),
      velk::DArg("statement",
                 {.desc = "Statement type (" + joined(STATEMENTS) + ")", .default_ = velk::Value("income")}),
      velk::DArg("period", {.desc = "Time period (" + joined(PERIODS) + ")", .default_ = velk::Value("latest")}),
  };
}

namespace {

// The result for a rejected argument. A None for valid leaves the list of choices out; the key is
// "valid_types" for periods as well.
velk::Value checkFailure(std::string text, velk::Value valid) {
  velk::Map m;
  m.set(velk::Value("error"), velk::Value(std::move(text)));
  if (!valid.isNone()) m.set(velk::Value("valid_types"), std::move(valid));
  m.set(velk::Value("count"), velk::Value(0));
  return velk::Value(std::move(m));
}

velk::Value success(const AkshareEarnings& w, std::string statement, std::string period, velk::Value data) {
  // Worked out before data is moved into the map below. An empty dictionary, or one with "error"
  // at its top level, counts 0; for "all" the top level holds the three statement names, and
  // errors nested under them are not looked at.
  const bool delivered =
      data.kind() == velk::Value::Kind::Map && !data.asMap().empty() && !data.asMap().findText("error");
  velk::Map m;
  // The symbol appears here in the upper case the wrapper holds, whereas runFailure gives it back
  // as it was typed.
  m.set(velk::Value("symbol"), velk::Value(w.symbol));
  m.set(velk::Value("statement"), velk::Value(std::move(statement)));
  m.set(velk::Value("period"), velk::Value(std::move(period)));
  m.set(velk::Value("data"), std::move(data));
  m.set(velk::Value("count"), velk::Value(delivered ? 1 : 0));
  return velk::Value(std::move(m));
}

velk::Value runFailure(std::string text, std::string symbol, std::string statement, std::string period) {
  velk::Map m;
  m.set(velk::Value("error"), velk::Value(std::move(text)));
  m.set(velk::Value("symbol"), velk::Value(std::move(symbol)));
  m.set(velk::Value("statement"), velk::Value(std::move(statement)));
  m.set(velk::Value("period"), velk::Value(std::move(period)));
  m.set(velk::Value("count"), velk::Value(0));
  return velk::Value(std::move(m));
}

}  // namespace

velk::Awaitable<velk::Value> IOpEarnings::run() {
  const std::string symbol = get("symbol").str();
  const std::string statement = get("statement").str();
  const std::string period = get("period").str();
  if (symbol.empty()) {
    velk::log::error("No symbol provided");
    co_return checkFailure("No symbol provided", velk::Value());
  }
  // Both word checks come before any request, and the branches below rely on this one: after
  // income, balance and cashflow only "all" is left for the final else.
  if (!isOneOf(STATEMENTS, statement)) {
    velk::log::error("Unknown statement type: {}", statement);
    co_return checkFailure("Unknown statement type: " + velk::echoedWord(statement), nameList(STATEMENTS));
  }
  if (!isOneOf(PERIODS, period)) {
    velk::log::error("Unknown period: {}", period);
    co_return checkFailure("Unknown period: " + period, nameList(PERIODS));
  }
  try {
    // Held in this coroutine's frame, so it stays alive through the awaits below, which use its
    // address.
    const AkshareEarnings wrapper(symbol);
    velk::Value data;
    if (statement == "income") {
      data = co_await wrapper.get_income_statement(period);
    } else if (statement == "balance") {
      data = co_await wrapper.get_balance_sheet(period);
    } else if (statement == "cashflow") {
      data = co_await wrapper.get_cash_flow(period);
    } else {
      data = co_await wrapper.get_all_statements(period);
    }
    co_return success(wrapper, statement, period, std::move(data));
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    velk::log::error("Error fetching earnings data: {}", std::string(e.what()));
    co_return runFailure(e.what(), symbol, statement, period);
  }
}

}  // namespace cmds
