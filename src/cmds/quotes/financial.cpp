// Command: financial
//
// Category: Live Market Quotes
#include "cmds/quotes/financial.h"

#include <algorithm>
#include <cmath>

#include "app/services/yahoo.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pytext.h"
#include "velk/workers.h"

namespace cmds {

namespace {

using app::yahoo::Table;
using K = velk::Value::Kind;

velk::Value key(std::string_view s) { return velk::Value(s); }

// The "error" key at the top level is what reportCount looks for to count a report as 0.
velk::Value errorOnly(std::string text) {
  velk::Map m;
  m.set(key("error"), velk::Value(std::move(text)));
  return velk::Value(std::move(m));
}

// int() of a cell: a real number truncated toward zero; a missing or other cell fails.
int64_t integer(const velk::Value& v) {
  switch (v.kind()) {
    case K::Bool:
    case K::Int: return v.asInt();
    case K::Float: {
      const double d = v.asFloat();
      // These three checks must come before the cast, since converting a NaN, an infinity or a
      // value beyond the range of int64_t is undefined. The bound of 9.2e18 lies just below 2^63,
      // about 9.223e18. Within it 3.9 gives 3 and -3.9 gives -3.
      if (std::isnan(d)) throw std::runtime_error("cannot convert float NaN to integer");
      if (std::isinf(d)) throw std::runtime_error("cannot convert float infinity to integer");
      if (std::fabs(d) >= 9.2e18) throw std::runtime_error("integer out of range");
      return static_cast<int64_t>(std::trunc(d));
    }
    default:
      // Text cells end here too, even those that spell a number; they are named 'object', a None
      // cell 'NoneType'.
      throw std::runtime_error("int() argument must be a string, a bytes-like object or a real number, not '" +
                               std::string(v.isNone() ? "NoneType" : "object") + "'");
  }
}

// A Bool is not a number here, although integer() accepts one.
bool isNumber(const velk::Value& v) { return v.kind() == K::Int || v.kind() == K::Float; }

// The event date of an actions row: a timestamp, or a text that starts with a date.
std::string actionDate(const velk::Value& label) {
  if (auto d = app::yahoo::dateText(label)) return *d;
  // The length is checked first, so the fixed positions 4 and 7 exist. A text such as "2024-02-09
  // 16:00" gives "2024-02-09"; the ten characters may hold only digits and hyphens.
  if (label.kind() == K::Text && label.asText().size() >= 10) {
    const std::string day = label.asText().substr(0, 10);
    if (day[4] == '-' && day[7] == '-' && std::all_of(day.begin(), day.end(), [](char c) {
          return (c >= '0' && c <= '9') || c == '-';
        }))
      return day;
  }
  throw std::runtime_error("Unable to parse a date from " + label.repr());
}

const velk::Value* mapEntry(const velk::Map& m, std::string_view k) { return m.findText(k); }

// A key that is absent and a key that holds None look the same to the caller.
velk::Value entryOrNone(const velk::Map& m, std::string_view k) {
  const velk::Value* v = m.findText(k);
  return v ? *v : velk::Value();
}

std::string_view methodText(std::string_view report) { return report; }

void logFailure(std::string_view what, const std::string& symbol, const std::exception& e) {
  velk::log::error("Error getting {} for {}: {}", std::string(methodText(what)), symbol, std::string(e.what()));
}

// A table that was not delivered and one without content are treated alike: the reports leave out
// their key.
bool present(const std::optional<Table>& t) { return t && !t->empty(); }

// Cells of the reports past this many are converted on a worker: a long
// answer's tables hold the loop for a good part of a second.
constexpr size_t kWorkerCells = 16384;

// The extra column stands for the row labels, which are converted as well: 4 rows of 5 columns
// count as 4 * (5 + 1) = 24. An absent table counts 0.
size_t cellsOf(const std::optional<Table>& t) { return t ? t->index.size() * (t->columns.size() + 1) : 0; }

// Takes the tables by value, so a worker can run it on data that nothing else holds. Tables that
// are not present leave no key, and with none present the result is an empty dictionary.
velk::Value statementsReport(std::vector<std::pair<std::string_view, std::optional<Table>>> tables) {
  velk::Map out;
  for (const auto& [name, table] : tables)
    if (present(table)) out.set(key(name), YFinanceData::_dataframe_to_dict(*table));
  return velk::Value(std::move(out));
}

velk::Value estimatesReport(const velk::Map& modules) {
  // The number is the one estimateTable takes to select its table, so each name must stay paired
  // with its own.
  const std::pair<std::string_view, int> parts[] = {{"earnings", 0}, {"revenue", 1}, {"eps_trend", 2}, {"growth", 3}};
  std::vector<std::pair<std::string_view, std::optional<Table>>> tables;
  for (const auto& [name, which] : parts) tables.emplace_back(name, app::yahoo::estimateTable(modules, which));
  velk::Map out;
  for (const auto& [name, table] : tables)
    if (present(table)) out.set(key(name), table->toDict());
  return velk::Value(std::move(out));
}

// The major holders become a list of category and value pairs, while the other two tables keep the
// form toDict gives them.
velk::Value ownershipReport(const velk::Map& modules) {
  velk::Map out;
  if (auto major = app::yahoo::majorHoldersTable(modules); present(major))
    out.set(key("major_holders"), YFinanceData::_format_holders(*major));
  if (auto inst = app::yahoo::institutionalHoldersTable(modules); present(inst))
    out.set(key("institutional_holders"), inst->toDict());
  if (auto insider = app::yahoo::insiderTransactionsTable(modules); present(insider))
    out.set(key("insider_transactions"), insider->toDict());
  return velk::Value(std::move(out));
}

}  // namespace

// Tells whether a report has content, not how many entries it has: a list of ten news items gives
// 1. Empty data gives 0, and so does a dictionary with an "error" key or a list with the bare text
// "error" among its elements.
int reportCount(const velk::Value& data) {
  if (data.kind() == K::Map) return !data.asMap().empty() && !data.asMap().findText("error") ? 1 : 0;
  if (data.kind() == K::List) {
    const velk::List& l = data.asList();
    return !l.empty() && std::find(l.begin(), l.end(), velk::Value("error")) == l.end() ? 1 : 0;
  }
  return data.truthy() ? 1 : 0;
}

// The ticker is built from the member symbol, because s has already been moved from. Members are
// initialised in the order of their declaration, so symbol must be declared before ticker.
YFinanceData::YFinanceData(std::string s) : symbol(std::move(s)), ticker(std::make_unique<app::yahoo::Ticker>(symbol)) {}
// Defined in this file, where Ticker is a complete type, as the deleter of the unique_ptr
// requires.
YFinanceData::~YFinanceData() = default;

// ---- conversions -----------------------------------------------------------

velk::Value YFinanceData::_dataframe_to_dict(const Table& df) {
  // Builds one dictionary for each column, keyed by row label, although the cells are stored by
  // row. Every row must therefore have a cell for each column.
  velk::Map out;
  for (size_t c = 0; c < df.columns.size(); ++c) {
    const velk::Value& label = df.columns[c];
    // A column label that is a date is written as its date text, any other label as plain text.
    const std::string name = app::yahoo::dateText(label).value_or(app::yahoo::labelText(label));
    velk::Map inner;
    for (size_t r = 0; r < df.index.size(); ++r) {
      const velk::Value& cell = df.cells[r][c];
      // Missing cells stay in the result as None, so each column has the same row keys.
      inner.set(velk::Value(app::yahoo::labelText(df.index[r])), app::yahoo::isMissing(cell) ? velk::Value() : cell);
    }
    out.set(velk::Value(name), velk::Value(std::move(inner)));
  }
  return velk::Value(std::move(out));
}

velk::Value YFinanceData::_format_recommendations(const Table& df) {
  const std::optional<size_t> period = df.column("period");
  const std::string_view counts[] = {"strongBuy", "buy", "hold", "sell", "strongSell"};
  velk::List out;
  for (size_t r = 0; r < df.index.size(); ++r) {
    velk::Map e;
    // A missing period column gives None for each row, where a missing count column gives 0 below.
    e.set(key("period"), period ? df.cells[r][*period] : velk::Value());
    for (std::string_view name : counts) {
      const std::optional<size_t> c = df.column(name);
      // The 0 covers only an absent column. If the column exists but a cell in it is missing,
      // integer() throws, and get_recommendations then returns an error for the whole report.
      e.set(key(name), velk::Value(c ? integer(df.cells[r][*c]) : int64_t{0}));
    }
    out.emplace_back(std::move(e));
  }
  return velk::Value(std::move(out));
}

velk::Value YFinanceData::_format_holders(const Table& df) {
  velk::List out;
  for (size_t r = 0; r < df.index.size(); ++r) {
    const std::string category = app::yahoo::labelText(df.index[r]);
    // Only the first column is read; a table without columns still gives one entry for each row,
    // with None as its value.
    velk::Value value = df.columns.empty() ? velk::Value() : df.cells[r][0];
    // Rows whose label contains "Count" hold whole numbers, so 5012.0 becomes 5012; the values of
    // other rows pass unchanged. None is kept out because integer() would throw on it.
    if (category.find("Count") != std::string::npos && !value.isNone()) value = velk::Value(integer(value));
    velk::Map e;
    e.set(key("category"), velk::Value(category));
    e.set(key("value"), std::move(value));
    out.emplace_back(std::move(e));
  }
  return velk::Value(std::move(out));
}

// Splits one table of events into two lists. A row may add to both, to one or to neither, and each
// list keeps the order of the rows.
velk::Value YFinanceData::_filter_zero_actions(const Table& df) {
  const std::optional<size_t> divCol = df.column("Dividends");
  const std::optional<size_t> splitCol = df.column("Stock Splits");
  // Both columns are required even when there are no rows; the message is the quoted name of the
  // missing one.
  if (!divCol) throw std::runtime_error("'Dividends'");
  if (!splitCol) throw std::runtime_error("'Stock Splits'");
  velk::List dividends, splits;
  // Missing cells, cells that are not numbers, zeros and negative amounts are all left out.
  auto positive = [](const velk::Value& v) { return !app::yahoo::isMissing(v) && isNumber(v) && v.asFloat() > 0; };
  for (size_t r = 0; r < df.index.size(); ++r) {
    // The date is read before the amounts are looked at, so a label that is no date fails the
    // report even if both amounts are zero.
    const std::string date = actionDate(df.index[r]);
    const velk::Value& dividend = df.cells[r][*divCol];
    if (positive(dividend)) {
      velk::Map e;
      e.set(key("date"), velk::Value(date));
      e.set(key("dividend"), velk::Value(dividend.asFloat()));
      dividends.emplace_back(std::move(e));
    }
    const velk::Value& split = df.cells[r][*splitCol];
    if (positive(split)) {
      velk::Map e;
      e.set(key("date"), velk::Value(date));
      // The split is given as text, made according to the kind of the cell, while the dividend
      // above stays a number.
      e.set(key("stockSplit"),
            velk::Value(split.kind() == K::Float ? velk::floatRepr(split.asFloat()) : velk::intText(split.asInt())));
      splits.emplace_back(std::move(e));
    }
  }
  velk::Map out;
  out.set(key("dividends"), velk::Value(std::move(dividends)));
  out.set(key("splits"), velk::Value(std::move(splits)));
  return velk::Value(std::move(out));
}

velk::Value YFinanceData::_flatten_news(const velk::List& news_list) {
  velk::List out;
  out.reserve(news_list.size());
  // One item that cannot be flattened throws and ends the whole conversion.
  for (const velk::Value& item : news_list) out.push_back(_flatten_news_item(item));
  return velk::Value(std::move(out));
}

velk::Value YFinanceData::_flatten_news_item(const velk::Value& item) {
  // Stands in for the content of an item that has none. The reference content may point at it, so
  // it has to live as long as that reference does.
  const velk::Map none;
  {
    if (item.kind() != K::Map) throw std::runtime_error("'" + std::string("news item") + "' is not a mapping");
    const velk::Map& it = item.asMap();
    const velk::Value* contentValue = mapEntry(it, "content");
    if (contentValue && contentValue->kind() != K::Map) throw std::runtime_error("a news item's content is not a mapping");
    // With no content the title, provider, date and link come out as None and the description as
    // an empty text. Both sides of the choice are existing maps, so nothing is copied.
    const velk::Map& content = contentValue ? contentValue->asMap() : none;

    // The provider may be a dictionary, whose displayName is taken, or a plain value, which is
    // turned into text. An empty plain value or an absent one gives None. The link below follows
    // the same rule with "url".
    const velk::Value provider = entryOrNone(content, "provider");
    velk::Value providerName;
    if (provider.kind() == K::Map)
      providerName = entryOrNone(provider.asMap(), "displayName");
    else if (provider.truthy())
      providerName = velk::Value(app::yahoo::labelText(provider));

    const velk::Value click = entryOrNone(content, "clickThroughUrl");
    velk::Value link;
    if (click.kind() == K::Map)
      link = entryOrNone(click.asMap(), "url");
    else if (click.truthy())
      link = velk::Value(app::yahoo::labelText(click));

    const velk::Value summary = entryOrNone(content, "summary");
    const velk::Value* description = mapEntry(content, "description");

    velk::Map e;
    e.set(key("id"), entryOrNone(it, "id"));
    e.set(key("title"), entryOrNone(content, "title"));
    // A summary with content comes first, then the description as it stands, even if that is None,
    // and the empty text only when the description key is absent.
    e.set(key("description"), summary.truthy() ? summary : (description ? *description : velk::Value("")));
    e.set(key("provider"), std::move(providerName));
    e.set(key("published"), entryOrNone(content, "pubDate"));
    e.set(key("link"), std::move(link));
    return velk::Value(std::move(e));
  }
}

// ---- reports ---------------------------------------------------------------

velk::Awaitable<velk::Value> YFinanceData::get_info() {
  // Handlers are tried in the order they are written, so TooLargeAnswer must stay above the
  // general one to leave the method; the other reports keep the same order. An ordinary failure is
  // logged and becomes an error dictionary.
  try {
    velk::Map info = co_await ticker->info();
    co_return velk::Value(std::move(info));
  } catch (const app::yahoo::TooLargeAnswer&) {
    throw;  // the run's refusal, not a report without its part
  } catch (const std::exception& e) {
    // A cancellation must reach the caller; turned into an error dictionary, it would let the
    // cancelled command carry on.
    if (velk::isCancellation(std::current_exception())) throw;
    logFailure("info", symbol, e);
    co_return errorOnly(e.what());
  }
}

// Reads six tables, three yearly and three quarterly, one after another. They share one try block,
// so a failure of any of them turns the whole report into an error, while a table that is merely
// absent only leaves out its key.
velk::Awaitable<velk::Value> YFinanceData::get_statements() {
  using S = app::yahoo::Statement;
  try {
    // Every table is read before any is converted.
    std::optional<Table> income = co_await ticker->statement(S::Income, false);
    std::optional<Table> balance = co_await ticker->statement(S::Balance, false);
    std::optional<Table> cashflow = co_await ticker->statement(S::CashFlow, false);
    std::optional<Table> incomeQ = co_await ticker->statement(S::Income, true);
    std::optional<Table> balanceQ = co_await ticker->statement(S::Balance, true);
    std::optional<Table> cashflowQ = co_await ticker->statement(S::CashFlow, true);
    std::vector<std::pair<std::string_view, std::optional<Table>>> tables;
    tables.emplace_back("income", std::move(income));
    tables.emplace_back("balance", std::move(balance));
    tables.emplace_back("cashflow", std::move(cashflow));
    tables.emplace_back("income_quarterly", std::move(incomeQ));
    tables.emplace_back("balance_quarterly", std::move(balanceQ));
    tables.emplace_back("cashflow_quarterly", std::move(cashflowQ));
    size_t cells = 0;
    // Added up before the tables are moved into the lambda below. The total decides, so six tables
    // of 3000 cells, 18000 together, pass the limit of 16384 although none does alone.
    for (const auto& [name, table] : tables) cells += cellsOf(table);
    // The lambda owns the tables, so the conversion does not depend on this coroutine's locals. It
    // is mutable because it moves them on into statementsReport.
    auto converting = velk::runOnWorkerWhenLarge(
        cells, [tables = std::move(tables)]() mutable { return statementsReport(std::move(tables)); }, kWorkerCells);
    velk::Value out = co_await std::move(converting);
    co_return out;
  } catch (const app::yahoo::TooLargeAnswer&) {
    throw;  // the run's refusal, not a report without its part
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    logFailure("statements", symbol, e);
    co_return errorOnly(e.what());
  }
}

velk::Awaitable<velk::Value> YFinanceData::get_actions() {
  try {
    std::optional<Table> actions = co_await ticker->actions();
    // No actions is an empty dictionary and not an error; it counts 0 in the result.
    if (!present(actions)) co_return velk::Value(velk::Map());
    // Must be read before the table is moved into the lambda.
    const size_t cells = cellsOf(actions);
    auto converting = velk::runOnWorkerWhenLarge(
        cells, [actions = std::move(*actions)] { return _filter_zero_actions(actions); }, kWorkerCells);
    velk::Value out = co_await std::move(converting);
    co_return out;
  } catch (const app::yahoo::TooLargeAnswer&) {
    throw;  // the run's refusal, not a report without its part
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    logFailure("actions", symbol, e);
    co_return errorOnly(e.what());
  }
}

namespace {
std::vector<std::string> moduleNames(std::initializer_list<const char*> names) {
  return std::vector<std::string>(names.begin(), names.end());
}
std::vector<std::string> estimateModules() { return moduleNames({"earningsTrend"}); }
std::vector<std::string> recommendationModules() { return moduleNames({"recommendationTrend", "financialData"}); }
std::vector<std::string> ownershipModules() {
  return moduleNames({"majorHoldersBreakdown", "institutionOwnership", "insiderTransactions"});
}

// Builds the two parts that come from the module answer; either is left out when it is absent or
// empty.
velk::Map recommendationsPart(const velk::Map& modules) {
  velk::Map out;
  if (auto rec = app::yahoo::recommendationTable(modules); present(rec))
    out.set(key("recommendations"), YFinanceData::_format_recommendations(*rec));
  if (auto targets = app::yahoo::priceTargets(modules); targets && !targets->empty())
    out.set(key("price_targets"), velk::Value(std::move(*targets)));
  return out;
}
}  // namespace

velk::Awaitable<velk::Value> YFinanceData::get_estimates() {
  try {
    velk::Map modules = co_await ticker->modules(estimateModules());
    // Converted directly, without the worker that the statements and actions reports may use.
    co_return estimatesReport(modules);
  } catch (const app::yahoo::TooLargeAnswer&) {
    throw;  // the run's refusal, not a report without its part
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    logFailure("estimates", symbol, e);
    co_return errorOnly(e.what());
  }
}

velk::Awaitable<velk::Value> YFinanceData::get_recommendations() {
  try {
    velk::Map modules = co_await ticker->modules(recommendationModules());
    velk::Map out = recommendationsPart(modules);
    // A second request, made after the first parts are built. Both share the try block, so if it
    // fails the report is an error without those parts; an absent valuation only leaves out its
    // key.
    std::optional<Table> valuation = co_await ticker->valuation();
    if (present(valuation)) out.set(key("valuation"), _dataframe_to_dict(*valuation));
    co_return velk::Value(std::move(out));
  } catch (const app::yahoo::TooLargeAnswer&) {
    throw;  // the run's refusal, not a report without its part
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    logFailure("recommendations", symbol, e);
    co_return errorOnly(e.what());
  }
}

velk::Awaitable<velk::Value> YFinanceData::get_ownership() {
  try {
    // One request brings the modules for all three holder tables.
    velk::Map modules = co_await ticker->modules(ownershipModules());
    co_return ownershipReport(modules);
  } catch (const app::yahoo::TooLargeAnswer&) {
    throw;  // the run's refusal, not a report without its part
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    logFailure("ownership", symbol, e);
    co_return errorOnly(e.what());
  }
}

velk::Awaitable<velk::Value> YFinanceData::get_news() {
  try {
    // Each item is flattened as it is read: the stream as it came is never
    // held whole beside its flattened copy.
    velk::List items = co_await ticker->news([](velk::Value item) { return _flatten_news_item(item); });
    co_return velk::Value(std::move(items));
  } catch (const app::yahoo::TooLargeAnswer&) {
    throw;  // the run's refusal, not a report without its part
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    logFailure("news", symbol, e);
    // Unlike the other reports, a failure here gives an empty list rather than an error
    // dictionary: the result has count 0, and the reason is found only in the log.
    co_return velk::Value(velk::List());
  }
}

// ---- the command -----------------------------------------------------------

std::vector<velk::DArg> IOpFinancial::argmap() const {
  // The choices in the help text are built from REPORT_TYPES, the same list run() checks against,
  // so the two cannot drift apart.
  std::string joined;
  for (std::string_view t : REPORT_TYPES) joined += (joined.empty() ? "" : "/") + std::string(t);
  return {
      velk::DArg("symbol", {.desc = "Stock symbol"}),
      velk::DArg("reportType", {.desc = "Report type (" + joined + ")", .default_ = velk::Value("info")}),
  };
}

namespace {

velk::Value typeList() {
  velk::List out;
  for (std::string_view t : REPORT_TYPES) out.emplace_back(t);
  return velk::Value(std::move(out));
}

// A None for valid leaves "valid_types" out, as for a missing symbol, where there are no choices
// to offer.
velk::Value checkFailure(std::string text, velk::Value valid) {
  velk::Map m;
  m.set(key("error"), velk::Value(std::move(text)));
  if (!valid.isNone()) m.set(key("valid_types"), std::move(valid));
  m.set(key("count"), velk::Value(0));
  return velk::Value(std::move(m));
}

velk::Value reportResult(std::string symbol, std::string type, velk::Value data) {
  // Counted before data is moved into the map below.
  const int count = reportCount(data);
  velk::Map m;
  m.set(key("symbol"), velk::Value(std::move(symbol)));
  m.set(key("report_type"), velk::Value(std::move(type)));
  m.set(key("data"), std::move(data));
  m.set(key("count"), velk::Value(count));
  return velk::Value(std::move(m));
}

// Has the same keys as an ordinary result, except that "error" takes the place of "data".
velk::Value runFailure(std::string text, std::string symbol, std::string type) {
  velk::Map m;
  m.set(key("error"), velk::Value(std::move(text)));
  m.set(key("symbol"), velk::Value(std::move(symbol)));
  m.set(key("report_type"), velk::Value(std::move(type)));
  m.set(key("count"), velk::Value(0));
  return velk::Value(std::move(m));
}

// The report method of the type; `data` outlives the await (the caller holds it).
velk::Awaitable<velk::Value> report(YFinanceData* data, std::string type) {
  if (type == "info") co_return co_await data->get_info();
  if (type == "statements") co_return co_await data->get_statements();
  if (type == "actions") co_return co_await data->get_actions();
  if (type == "estimates") co_return co_await data->get_estimates();
  if (type == "recommendations") co_return co_await data->get_recommendations();
  if (type == "ownership") co_return co_await data->get_ownership();
  // Any type not named above ends here, so a type added to REPORT_TYPES needs its own line or it
  // would return the news.
  co_return co_await data->get_news();
}

}  // namespace

velk::Awaitable<velk::Value> IOpFinancial::run() {
  const std::string symbol = get("symbol").str();
  const std::string type = get("reportType").str();
  if (symbol.empty()) {
    velk::log::error("No symbol provided");
    co_return checkFailure("No symbol provided", velk::Value());
  }
  // Checked before any request is made, since report() itself does not reject an unknown type.
  if (std::find(REPORT_TYPES.begin(), REPORT_TYPES.end(), type) == REPORT_TYPES.end()) {
    velk::log::error("Unknown report type: {}. Valid types: {}", type, typeList());
    co_return checkFailure("Unknown report type: " + velk::echoedWord(type), typeList());
  }
  try {
    // Lives in this coroutine's frame until the report is complete, which lets report() work with
    // a bare pointer to it.
    YFinanceData data(symbol);
    velk::Value got = co_await report(&data, type);
    co_return reportResult(symbol, type, std::move(got));
  } catch (const std::exception& e) {
    // Failures that the report methods turned into data do not come here; those they let through
    // do, and of these only a cancellation is passed on.
    if (velk::isCancellation(std::current_exception())) throw;
    velk::log::error("Error fetching financial data: {}", std::string(e.what()));
    co_return runFailure(e.what(), symbol, type);
  }
}

}  // namespace cmds
