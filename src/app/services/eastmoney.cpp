/*
 * Turns a ticker symbol into statement rows with two dependent requests: the profile report yields
 * a SECUCODE, and that code then filters the statement report. fetchStatement drives the sequence;
 * both requests go through fetchReport, which returns the raw body or throws. The profile answer
 * is parsed into a whole velk::Value document, while RowReader picks statement rows out as the
 * parser runs, so the two paths check an answer's shape in separate code. Symbol and code are
 * pasted into a quoted filter, so safeSymbol has to pass before either request is built.
 */
#include "app/services/eastmoney.h"

#include <cstdlib>
#include <stdexcept>

#include <boost/asio/this_coro.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "velk/httpclient.h"
#include "velk/ourjson.h"
#include "velk/value.h"
#include "velk/workers.h"

namespace app::eastmoney {

namespace {

constexpr std::string_view kProfileReport = "RPT_USF10_INFO_ORGPROFILE";

// Turns the parser's ValueTypeError into the std::runtime_error that callers are promised; any
// other exception passes through unchanged.
velk::Value parsed(std::string_view body) {
  try {
    return velk::ourjson::loads(body);
  } catch (const velk::ValueTypeError& e) {
    throw std::runtime_error(std::string("East Money answer is not JSON: ") + e.what());
  }
}

// The result is a reference into `v`, so `v` must outlive it; `what` only names the place in the
// error text.
const velk::Map& asObject(const velk::Value& v, std::string_view what) {
  if (v.kind() != velk::Value::Kind::Map)
    throw std::runtime_error("East Money answer has no object for " + std::string(what));
  return v.asMap();
}

// The "data" rows of an answer; empty when its "result" is null (the data
// center's "nothing found").
const velk::List* dataRows(const velk::Value& doc) {
  // The returned pointer leads into `doc`, which the caller must keep alive. A missing key counts
  // like null: {} and {"result":{"data":null}} both give nullptr, while {"result":[]} throws.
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

// `settings` and `reportName` are not copied into the coroutine, so both must stay valid until it
// finishes; fetchStatement awaits it at once, with its own parameter as `settings`.
boost::asio::awaitable<std::string> fetchReport(const Settings& settings, std::string_view reportName,
                                                std::string filter) {
  auto ex = co_await boost::asio::this_coro::executor;
  velk::http::ClientOptions opts;
  opts.caFile = settings.caFile;
  // The client lives for this one request, so a connection kept open would have no later user.
  opts.keepAlive = false;
  velk::http::Client client(ex, opts);
  velk::http::Request req;
  req.url = settings.baseUrl;
  // Only reportName and filter differ between calls; the profile and the statement request both
  // ask for page 1 with a pageSize of 500.
  req.query = {{"reportName", std::string(reportName)}, {"columns", "ALL"},       {"filter", std::move(filter)},
               {"pageNumber", "1"},                      {"pageSize", "500"},      {"sortColumns", "REPORT_DATE"},
               {"sortTypes", "-1"},                      {"source", "SECURITIES"}, {"client", "PC"}};
  velk::http::Response res = co_await client.fetch(std::move(req));
  // Checked before anyone parses the body, so an HTML error page is reported by its status and not
  // as bad JSON.
  if (res.status != 200) throw std::runtime_error("East Money answered HTTP " + std::to_string(res.status));
  co_return std::move(res.body);
}

}  // namespace

Settings Settings::fromEnv() {
  Settings s;
  // A variable that is set but empty counts as unset and leaves the default in place.
  if (const char* v = std::getenv("KORVANE_EASTMONEY_URL"); v && *v) s.baseUrl = v;
  if (const char* v = std::getenv("KORVANE_EASTMONEY_CA_FILE"); v && *v) s.caFile = v;
  return s;
}

std::optional<std::string_view> reportNameOf(std::string_view statement) {
  if (statement == "综合损益表") return "RPT_USF10_FN_INCOME";
  if (statement == "资产负债表") return "RPT_USF10_FN_BALANCE";
  // The prefix differs from the two above, so these names cannot be built from a common pattern.
  if (statement == "现金流量表") return "RPT_USSK_FN_CASHFLOW";
  return std::nullopt;
}

// Leaves out the quote, parenthesis and space that could end the quoted filter value: "BRK.B"
// passes, while "A\")" and lower-case "msft" are refused.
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
  // No rows means no such company, which is not an error; of several rows the first one decides.
  if (!rows || rows->empty()) return std::nullopt;
  return textField(asObject(rows->front(), "a row"), "SECUCODE");
}

namespace {

// What reading a statement answer's rows holds at its height, in times its
// text (velk/workers.h): measured at 3.2 on a 64 MB answer
// (bench/outside_readings.md).
constexpr velk::ReadingCost kRowsReadingCost{4};

// Reads the rows of a statement answer as the parser walks the text, without
// building the document: a statement answer is large and only four fields of
// each row are wanted.
class RowReader {
 public:
  // Boost.JSON's basic_parser requires these four limits of its handler. The largest size_t
  // switches them off in effect, leaving nesting depth as the limit set in readStatementRows.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::vector<StatementRow> rows;
  // Set together with the error code when the JSON is valid but has the wrong shape; still empty
  // when the parser itself found the error.
  std::string failure;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  // Every opened container pushes a role worked out from its parent's role and the last key. For
  // {"result":{"data":[{ the stack grows to Root, Result, Data, Row. An object nested inside a row
  // gets Other, so its keys cannot fill the row's fields.
  bool on_object_begin(boost::system::error_code& ec) {
    Role role = Role::Other;
    if (!stack_.empty() && top() == Role::Result && key_ == Key::Data)
      return fail(ec, "East Money answer's data is not a list");
    if (stack_.empty()) {
      role = Role::Root;
    } else if (top() == Role::Data) {
      role = Role::Row;
      // The previous row was moved out of row_, and its seen_ bits must not vouch for fields this
      // row lacks.
      row_ = StatementRow{};
      seen_ = 0;
    } else if (top() == Role::Root && key_ == Key::Result) {
      role = Role::Result;
    }
    stack_.push_back(role);
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) {
    const Role role = stack_.back();
    stack_.pop_back();
    if (role != Role::Row) return true;
    // Bits are 1 for REPORT, 2 for REPORT_DATE, 4 for ITEM_NAME and 8 for AMOUNT. A row without
    // REPORT_DATE ends at 1 + 4 + 8 = 13 instead of 15 and stops the reading.
    if (seen_ != 0b1111) return fail(ec, "East Money row lacks a field (REPORT, REPORT_DATE, ITEM_NAME, AMOUNT)");
    rows.push_back(std::move(row_));
    return true;
  }
  bool on_array_begin(boost::system::error_code& ec) {
    if (stack_.empty()) return fail(ec, "East Money answer has no object for the answer");
    if (top() == Role::Data) return fail(ec, "East Money answer has no object for a row");
    // Arrays elsewhere are pushed too, as Other, because on_array_end pops one entry for every
    // array.
    stack_.push_back(top() == Role::Result && key_ == Key::Data ? Role::Data : Role::Other);
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    stack_.pop_back();
    return true;
  }
  // The parser may deliver a key or string in pieces, for instance around an escape; the last
  // piece arrives in on_key or on_string. Both kinds share part_, so each final callback must
  // leave it empty.
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    if (part_.empty()) {
      key_ = keyOf(std::string_view(s.data(), s.size()));
    } else {
      part_.append(s.data(), s.size());
      key_ = keyOf(part_);
      part_.clear();
    }
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    if (!check(ec, Kind::Text)) return false;
    std::string* into = target();
    if (!into) {
      // Pieces of an unwanted string would otherwise be glued to the front of the next key or
      // value.
      part_.clear();
      return true;
    }
    if (part_.empty()) {
      into->assign(s.data(), s.size());
    } else {
      part_.append(s.data(), s.size());
      *into = std::move(part_);
      // A moved-from string has no guaranteed content, so it is emptied explicitly.
      part_.clear();
    }
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  // Integers become doubles as well, exact up to 2^53 and rounded to the nearest representable
  // value beyond.
  bool on_int64(int64_t v, boost::json::string_view, boost::system::error_code& ec) {
    return number(ec, static_cast<double>(v));
  }
  bool on_uint64(uint64_t v, boost::json::string_view, boost::system::error_code& ec) {
    return number(ec, static_cast<double>(v));
  }
  bool on_double(double v, boost::json::string_view, boost::system::error_code& ec) { return number(ec, v); }
  bool on_bool(bool, boost::system::error_code& ec) { return check(ec, Kind::Other); }
  bool on_null(boost::system::error_code& ec) { return check(ec, Kind::Null); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  enum class Kind { Text, Number, Null, Other };
  enum class Role : unsigned char { Root, Result, Data, Row, Other };
  enum class Key : unsigned char { Result, Data, Report, ReportDate, ItemName, Amount, Other };

  // Looks at the spelling alone: "data" inside a row also gives Key::Data, which is why users of
  // key_ test the container's role with it.
  static Key keyOf(std::string_view k) {
    if (k == "REPORT") return Key::Report;
    if (k == "REPORT_DATE") return Key::ReportDate;
    if (k == "ITEM_NAME") return Key::ItemName;
    if (k == "AMOUNT") return Key::Amount;
    if (k == "result") return Key::Result;
    if (k == "data") return Key::Data;
    return Key::Other;
  }
  Role top() const { return stack_.back(); }
  // Returning false lets a callback end with `return fail(...)`; the parser expects ec to be set
  // whenever a callback returns false.
  bool fail(boost::system::error_code& ec, std::string text) {
    failure = std::move(text);
    ec = boost::json::error::syntax;  // stops the parser; `failure` says why
    return false;
  }
  // The row field a text goes into, marking it seen; none for other places.
  std::string* target() {
    if (stack_.empty() || top() != Role::Row) return nullptr;
    switch (key_) {
      case Key::Report: seen_ |= 1; return &row_.report;
      case Key::ReportDate: seen_ |= 2; return &row_.reportDate;
      case Key::ItemName: seen_ |= 4; return &row_.itemName;
      default: return nullptr;
    }
  }
  // A scalar where it may stand.
  bool check(boost::system::error_code& ec, Kind kind) {
    // A bare scalar such as 5 is valid JSON, so the parser accepts it and the refusal has to come
    // from here.
    if (stack_.empty()) return fail(ec, "East Money answer has no object for the answer");
    const Role role = top();
    // Null is let through as "nothing found" and yields no rows, whereas "data":5 is an error.
    if (role == Role::Result && key_ == Key::Data && kind != Kind::Null)
      return fail(ec, "East Money answer's data is not a list");
    if (role == Role::Data) return fail(ec, "East Money answer has no object for a row");
    if (role != Role::Row) return true;
    const bool textKey = key_ == Key::Report || key_ == Key::ReportDate || key_ == Key::ItemName;
    if (textKey && kind != Kind::Text) return fail(ec, "East Money row has a field that is not text");
    // Only number() stores a value, so "AMOUNT":"12" keeps the row with an empty amount.
    if (key_ == Key::Amount) seen_ |= 8;  // null or another value: a missing amount
    return true;
  }
  bool number(boost::system::error_code& ec, double v) {
    if (!check(ec, Kind::Number)) return false;
    if (!stack_.empty() && top() == Role::Row && key_ == Key::Amount) row_.amount = v;
    return true;
  }

  // One entry per open container, innermost last; empty means the parser is outside the top-level
  // value.
  std::vector<Role> stack_;
  std::string part_;
  Key key_ = Key::Other;
  StatementRow row_;
  unsigned seen_ = 0;
};

}  // namespace

std::vector<StatementRow> readStatementRows(std::string_view body) {
  boost::json::parse_options opts;
  // Raises Boost.JSON's default depth of 32; deeper nesting than this ends in `ec` like any other
  // parse error.
  opts.max_depth = 1024;
  boost::json::basic_parser<RowReader> parser(opts);
  boost::system::error_code ec;
  // The false says no more text follows, so a body cut off in the middle is an error and not a
  // pause.
  parser.write_some(false, body.data(), body.size(), ec);
  if (ec) {
    // fail() reports a plain syntax error to the parser, so its own text is preferred over
    // ec.message() when there is one.
    const std::string why = parser.handler().failure;
    throw std::runtime_error(why.empty() ? "East Money answer is not JSON: " + ec.message() : why);
  }
  return std::move(parser.handler().rows);
}

// Any indicator other than "年报" selects single quarters: "2024/Q3" is then kept and "2024/FY"
// dropped.
bool inReportKind(const StatementRow& row, std::string_view indicator) {
  const std::string_view report = row.report;
  if (indicator == "年报") return report.ends_with("/FY");
  // With fewer than three characters, size() - 3 would wrap around and substr would throw.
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
  // Taken before the lambda below moves the string away; arguments of one call have no fixed
  // evaluation order, so size() inside the call could see the emptied string.
  const size_t profileBytes = profile.size();
  boost::asio::awaitable<std::optional<std::string>> readingCode =
      velk::runOnWorkerWhenLarge(profileBytes, [profile = std::move(profile)] { return readSecucode(profile); });
  const std::optional<std::string> secucode = co_await std::move(readingCode);
  if (!secucode) co_return std::vector<StatementRow>{};
  // The code comes from the answer: it goes into the next filter only when
  // it is as plain as a symbol.
  if (!safeSymbol(*secucode)) throw std::runtime_error("East Money answered an unusable code: " + *secucode);

  std::string body = co_await fetchReport(settings, *reportName, "(SECUCODE=\"" + *secucode + "\")");
  const size_t bytes = body.size();
  // The lambda owns the body, so the text stays alive wherever the reading runs.
  boost::asio::awaitable<std::vector<StatementRow>> reading =
      velk::runOnWorkerWhenLarge(bytes, [body = std::move(body)] { return readStatementRows(body); }, kRowsReadingCost);
  std::vector<StatementRow> rows = co_await std::move(reading);
  std::vector<StatementRow> kept;
  for (auto& r : rows)
    if (inReportKind(r, indicator)) kept.push_back(std::move(r));
  co_return kept;
}

}  // namespace app::eastmoney
