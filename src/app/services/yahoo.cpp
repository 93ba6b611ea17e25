/*
 * Fetches quotes, statements, corporate actions and news for one symbol from Yahoo's web API and
 * turns the JSON answers into maps, lists and tables. A Ticker request first passes through
 * handshake, which obtains the cookie and the crumb that get and post then add to the query. The
 * body goes to a reader, run on a worker when it is large, and the reader checks the document's
 * structure and throws on an unexpected one. The table functions over modules make no request:
 * they work on the mapping that readQuoteSummary returns. Large answers are cut down while they
 * are parsed, by shapers that replace a value as soon as it is read.
 */
#include "app/services/yahoo.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#include <boost/asio/this_coro.hpp>

#include "velk/clock.h"
#include "velk/cookiejar.h"
#include "velk/httpclient.h"
#include "velk/ourjson.h"
#include "velk/workers.h"

namespace app::yahoo {

namespace {

using K = velk::Value::Kind;

// What each reading holds at its height, in times its answer's text
// (velk/workers.h): measured on 64 MB answers at 7.2, 7.1 and 3.7 times
// (bench/outside_readings.md).
constexpr velk::ReadingCost kInfoReadingCost{8};
constexpr velk::ReadingCost kNewsReadingCost{8};
constexpr velk::ReadingCost kStatementReadingCost{4};

// The shaper is handed values with their path while the text is being parsed, so it can shrink
// them before the whole document exists. A parse failure comes out as a runtime_error, like the
// readers' other refusals.
velk::Value parsed(std::string_view body, const velk::ourjson::Shaper& shape = {}) {
  try {
    return velk::ourjson::loads(body, shape);
  } catch (const velk::ValueTypeError& e) {
    throw std::runtime_error(std::string("Yahoo answer is not JSON: ") + e.what());
  }
}

// The answer read into values, its text let go of at once: a large answer's
// text is not held beside what is made of it.
velk::Value parsedAndLetGo(std::string& body, const velk::ourjson::Shaper& shape = {}) {
  // Swapping with an empty string gives the buffer back, where clear() may keep its capacity. If
  // the parse throws, the body is left as it was.
  velk::Value doc = parsed(body, shape);
  std::string().swap(body);
  return doc;
}

// The reference points into `v`, so it holds only as long as the document does. Some callers drop
// the result and use the call purely as a check.
const velk::Map& object(const velk::Value& v, std::string_view what) {
  if (v.kind() != K::Map) throw std::runtime_error("Yahoo answer has no object for " + std::string(what));
  return v.asMap();
}

const velk::List& list(const velk::Value& v, std::string_view what) {
  if (v.kind() != K::List) throw std::runtime_error("Yahoo answer has no list for " + std::string(what));
  return v.asList();
}

// The entry of a mapping, none when absent or null.
const velk::Value* entry(const velk::Map& m, std::string_view key) {
  const velk::Value* v = m.findText(key);
  return v && !v->isNone() ? v : nullptr;
}

// Null counts as missing here, because entry hides it: {"result": null} throws just as {} does.
const velk::Value& required(const velk::Map& m, std::string_view key) {
  const velk::Value* v = entry(m, key);
  if (!v) throw std::runtime_error("Yahoo answer has no " + std::string(key));
  return *v;
}

// The raw number of a {"raw", "fmt"} pair, the value itself otherwise; None
// for an absent or empty pair.
velk::Value rawOf(const velk::Value* v) {
  // Examples: {"raw": 1.5, "fmt": "1.50"} gives 1.5, {"fmt": "1.50"} gives "1.50", {} gives None,
  // and a mapping with neither key comes back whole. A "raw" that is present but null gives None,
  // without falling back to "fmt".
  if (!v) return velk::Value();
  if (v->kind() != K::Map) return *v;
  const velk::Map& m = v->asMap();
  if (const velk::Value* raw = m.findText("raw")) return *raw;
  if (m.empty()) return velk::Value();
  if (const velk::Value* fmt = m.findText("fmt")) return *fmt;
  return *v;
}

velk::Value field(const velk::Map& m, std::string_view key) { return rawOf(m.findText(key)); }

// A module that is absent, null or not a mapping gives nullptr, so the table functions answer with
// no result instead of throwing.
const velk::Map* module(const velk::Map& modules, std::string_view name) {
  const velk::Value* v = entry(modules, name);
  return v && v->kind() == K::Map ? &v->asMap() : nullptr;
}

// An epoch-seconds cell as a timestamp; other values as they are.
velk::Value epochCell(velk::Value v) {
  if (v.kind() == K::Int) return timestamp(v.asInt());
  // The fraction is cut off, not rounded: 86400.9 becomes the timestamp for 86400.
  if (v.kind() == K::Float) return timestamp(static_cast<int64_t>(v.asFloat()));
  return v;
}

// "2024-06-30" -> seconds since the epoch.
std::optional<int64_t> isoDay(std::string_view s) {
  // The fixed length and dashes are checked first, so the digit positions read below are in range.
  // "1970-01-02" gives 86400, midnight UTC of that day.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Digits alone do not make a date: "2024-02-30" gets this far and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::sys_days(ymd).time_since_epoch()).count();
}

// Removes one leading period word, so "quarterlyTotalRevenue" and "annualTotalRevenue" both become
// the row name "TotalRevenue". It undoes what prefixed adds for the request.
std::string withoutPeriodWord(const std::string& type) {
  for (std::string_view word : {"annual", "quarterly", "trailing"})
    if (type.starts_with(word)) return type.substr(word.size());
  return type;
}

// Each pair in `columns` is the table's heading and the key looked up in the row. `epochColumns`
// holds headings, not keys. Rows are numbered 0, 1, 2 in the order of the answer, and one row that
// is no mapping refuses the whole table.
Table tableOf(const velk::List& rows, const std::vector<std::pair<std::string, std::string>>& columns,
              const std::set<std::string>& epochColumns = {}) {
  Table t;
  for (const auto& [name, _] : columns) t.columns.emplace_back(name);
  for (const velk::Value& r : rows) {
    const velk::Map& row = object(r, "a row");
    const size_t at = t.addRow(velk::Value(static_cast<int64_t>(t.index.size())));
    for (const auto& [name, key] : columns) {
      velk::Value cell = field(row, key);
      t.set(at, name, epochColumns.count(name) ? epochCell(std::move(cell)) : std::move(cell));
    }
  }
  return t;
}

// Works on bytes, so a character of several UTF-8 bytes becomes several escapes; "^GSPC" becomes
// "%5EGSPC". The loop variable is unsigned because a negative char would give a negative index
// into the hex digits and is not a valid argument for isalnum.
std::string percentEncoded(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Accepts ASCII digits alone, so a sign or a space inside the date makes it no date. Four digits
  // at most keep the number far from overflowing an int.
  for (unsigned char c : s) {
    const bool plain = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : std::string(sep)) + w;
  return out;
}

}  // namespace

// A variable that is set but empty counts as unset, so the member's default stays.
Settings Settings::fromEnv() {
  Settings s;
  if (const char* v = std::getenv("KORVANE_YAHOO_COOKIE_URL"); v && *v) s.cookieUrl = v;
  if (const char* v = std::getenv("KORVANE_YAHOO_QUERY_URL"); v && *v) s.queryUrl = v;
  if (const char* v = std::getenv("KORVANE_YAHOO_NEWS_URL"); v && *v) s.newsUrl = v;
  if (const char* v = std::getenv("KORVANE_YAHOO_CA_FILE"); v && *v) s.caFile = v;
  return s;
}

// The symbol becomes part of a URL path, so characters such as "/", "?" and "%" are refused along
// with the empty symbol. "BRK-B", "^GSPC" and "EURUSD=X" pass. Upper-casing serves the comparison
// alone; the symbol is sent in the case it was given.
bool safeSymbol(std::string_view symbol) {
  if (symbol.empty()) return false;
  for (char c : symbol) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '^' || u == '=' || u == '-';
    if (!ok) return false;
  }
  return true;
}

// ---- readers ---------------------------------------------------------------

std::string readCrumb(std::string_view body) {
  std::string crumb(body);
  while (!crumb.empty() && std::isspace(static_cast<unsigned char>(crumb.back()))) crumb.pop_back();
  // Trailing whitespace has been trimmed by now; what is left must be 1 to 64 characters without
  // markup, quotes, spaces, ";" or "&". An HTML page or a sentence such as "Too Many Requests"
  // sent in place of a crumb is therefore refused.
  const bool plain = !crumb.empty() && crumb.size() <= 64 &&
                     crumb.find_first_of("<>{}\"' \t\r\n;&") == std::string::npos;
  if (!plain) throw std::runtime_error("Yahoo gave no crumb");
  return crumb;
}

namespace {
// The modules of a quoteSummary answer read, moved out of the document,
// which goes at once.
velk::Map takeQuoteSummary(velk::Value doc) {
  const velk::Map& summary = object(required(object(doc, "the answer"), "quoteSummary"), "quoteSummary");
  // The error is looked at before the result, so that Yahoo's own description reaches the caller
  // even when the result is null, which would otherwise be reported as merely missing.
  if (const velk::Value* error = entry(summary, "error")) {
    const velk::Value* text = error->kind() == K::Map ? entry(error->asMap(), "description") : nullptr;
    throw std::runtime_error("Yahoo: " + (text ? text->str() : error->str()));
  }
  const velk::List& result = list(required(summary, "result"), "result");
  if (result.empty()) throw std::runtime_error("Yahoo: no data for the symbol");
  // Checked before the move, since the asMap() in the return needs a mapping.
  object(result.front(), "the result");
  // The path is walked again through the non-const document because the references above are const
  // and could not be moved from. Those references dangle once `doc` is reset below.
  velk::Value modules = std::move(doc.asMap().findText("quoteSummary")->asMap().findText("result")->asList().front());
  doc = velk::Value();
  return std::move(modules.asMap());
}

// A module's field as flattenInfo keeps it, where the pair can be made so as
// it is read: its raw value, else its formatted text, when that is no
// mapping (a mapping would be read as a pair again). An empty pair, and one
// with neither, stay as they are.
void shapeInfoField(const velk::ourjson::Path& at, velk::Value& field) {
  // The path reads as any field of any module of any result entry. Pairs nested deeper are not
  // touched.
  if (!at.is({"quoteSummary", "result", "[]", "*", "*"})) return;
  velk::Map& m = field.asMap();
  velk::Value* kept = m.findText("raw");
  if (!kept && !m.empty()) kept = m.findText("fmt");
  if (!kept || kept->kind() == K::Map || kept->isNone()) return;
  // Goes through a local because `kept` lives inside `field`: assigning it directly could destroy
  // the mapping while its own entry is still being moved from.
  velk::Value v = std::move(*kept);
  field = std::move(v);
}
}  // namespace

// Parses without a shaper, so {"raw", "fmt"} pairs stay whole; the table functions take the raw
// value themselves through field.
velk::Map readQuoteSummary(std::string_view body) { return takeQuoteSummary(parsed(body)); }

// Two steps share the work: shapeInfoField reduces most pairs during the parse, and flattenInfo
// deals with those it left alone, such as empty ones. The result is what flattening the unshaped
// modules would give, with less held at the peak.
velk::Map readInfo(std::string body) {
  return flattenInfo(takeQuoteSummary(parsedAndLetGo(body, shapeInfoField)));
}

// Copies the modules first, because the other overload empties what it is given.
velk::Map flattenInfo(const velk::Map& modules) { return flattenInfo(velk::Map(modules)); }

velk::Map flattenInfo(velk::Map&& modules) {
  velk::Map out;
  size_t fields = 0;
  // An upper limit for the reserve: "maxAge" entries and empty pairs are counted here but dropped
  // below.
  for (const auto& [name, mod] : modules)
    if (mod.kind() == K::Map) fields += mod.asMap().size();
  out.reserve(fields);  // grown once: a doubling of a million fields held both
  for (auto& [name, mod] : modules.takeEntries()) {
    if (mod.kind() != K::Map) continue;
    for (auto& [key, value] : mod.asMap().takeEntries()) {
      // Bookkeeping that modules carry beside their data; it is left out of the flat result.
      if (key == velk::Value("maxAge")) continue;
      const bool pair = value.kind() == K::Map;
      velk::Value v = pair ? rawOf(&value) : std::move(value);
      // For {"beta": {"raw": 1.2}, "x": {}, "y": null} the result holds beta 1.2 and y None, but
      // no x. A plain null is kept as a value, while a pair that yields None is dropped.
      if (v.isNone() && pair) continue;  // an empty pair
      out.set(std::move(key), std::move(v));
    }
    mod = velk::Value();  // each module goes once it is read
  }
  return out;
}

namespace {

// Type -> (report day -> value), every report day of the answer.
struct Series {
  // The inner map is ordered by day, in seconds since the epoch, and holds one value per day.
  std::map<std::string, std::map<int64_t, velk::Value>> byType;
};

// A point of a series as parseTimeseries reads it, made so as it is read:
// its report day and the raw value it reported, the rest of it let go of.
// A point without a report day stays as it is, to be refused as it was.
void shapePoint(const velk::ourjson::Path& at, velk::Value& point) {
  // Makes {"asOfDate": "2024-06-30", "reportedValue": {"raw": 5}} into the tuple ("2024-06-30",
  // 5). The date remains text here; parseTimeseries checks and converts it.
  if (!at.is({"timeseries", "result", "[]", "*", "[]"})) return;
  velk::Map& m = point.asMap();
  velk::Value* day = m.findText("asOfDate");
  if (!day || day->isNone()) return;
  velk::Tuple kept;
  kept.items.reserve(2);
  kept.items.push_back(std::move(*day));
  kept.items.push_back(field(m, "reportedValue"));
  // Must come last: `m` and `day` point into `point`, so both values have to be in `kept` before
  // it is overwritten.
  point = velk::Value(std::move(kept));
}

// `wanted`: the only types whose points are kept (all when none), the
// others' still read and checked.
Series parseTimeseries(std::string_view body, const std::vector<std::string>* wanted = nullptr) {
  const velk::Value doc = parsed(body, shapePoint);
  const velk::Map& series = object(required(object(doc, "the answer"), "timeseries"), "timeseries");
  if (const velk::Value* error = entry(series, "error")) throw std::runtime_error("Yahoo: " + error->str());
  Series out;
  const velk::Value* result = entry(series, "result");
  // A missing or null result is an answer without data and gives an empty series, whereas a result
  // that is no list throws.
  if (!result) return out;
  for (const velk::Value& item : list(*result, "result")) {
    const velk::Map& m = object(item, "a series");
    const velk::List& typeNames = list(required(object(required(m, "meta"), "meta"), "type"), "type");
    if (typeNames.empty() || typeNames.front().kind() != K::Text) continue;
    const std::string type = typeNames.front().asText();
    // The points sit under a key named after the series' own type: a series whose meta says
    // "annualEBIT" holds them in "annualEBIT". Without that key the type gets no entry, and so no
    // row in the table.
    const velk::Value* points = entry(m, type);
    if (!points) continue;
    const bool keep = !wanted || std::find(wanted->begin(), wanted->end(), type) != wanted->end();
    std::map<int64_t, velk::Value> unkept;
    // The entry in `byType` is made only for a type that is kept, even if its list of points turns
    // out empty. An unwanted type binds to the scratch map, which stays empty because the loop
    // moves on before storing.
    auto& row = keep ? out.byType[type] : unkept;
    for (const velk::Value& p : list(*points, type)) {
      if (p.isNone()) continue;
      // Read as shapePoint made it, or as it came.
      const bool shaped = p.kind() == K::Tuple;
      const velk::Value& day = shaped ? p.asTuple().items[0] : required(object(p, "a point"), "asOfDate");
      const auto at = day.kind() == K::Text ? isoDay(day.asText()) : std::nullopt;
      // Stands before the test of `keep`, so a bad date refuses the answer even in a series nobody
      // asked for.
      if (!at) throw std::runtime_error("Yahoo answer has a bad asOfDate: " + day.str());
      if (!keep) continue;
      // If a day appears twice for a type, the later point replaces the earlier one.
      row[*at] = shaped ? p.asTuple().items[1] : field(p.asMap(), "reportedValue");
    }
  }
  return out;
}

// The rows of `types` found in the answer; the columns are their report
// days, latest first.
Table tableFor(const Series& s, const std::vector<std::string>& types) {
  // Collects the union of the days of all requested types, latest first. If TotalRevenue has
  // 2023-12-31 and 2022-12-31 and EBIT has only 2023-12-31, the table has two columns and EBIT's
  // second cell keeps what addRow put there.
  std::set<int64_t, std::greater<>> dates;
  for (const auto& type : types) {
    auto it = s.byType.find(type);
    if (it == s.byType.end()) continue;
    for (const auto& [d, _] : it->second) dates.insert(d);
  }
  Table t;
  // The columns are filled before the first addRow, since the cells are then written by position.
  for (int64_t d : dates) t.columns.push_back(timestamp(d));
  // Rows follow the order of `types`, not of the answer, and a type without an entry gets no row.
  for (const auto& type : types) {
    auto it = s.byType.find(type);
    if (it == s.byType.end()) continue;
    const size_t r = t.addRow(velk::Value(withoutPeriodWord(type)));
    size_t c = 0;
    for (int64_t d : dates) {
      auto cell = it->second.find(d);
      if (cell != it->second.end()) t.cells[r][c] = cell->second;
      ++c;
    }
  }
  return t;
}

}  // namespace

Table readTimeseries(std::string_view body, const std::vector<std::string>& types) {
  return tableFor(parseTimeseries(body, &types), types);
}

Table takeTimeseries(std::string body, const std::vector<std::string>& types) {
  Series series = parseTimeseries(body, &types);
  // The series holds its own values, so the text can go before the table is built.
  std::string().swap(body);
  return tableFor(series, types);
}

// Parses once and cuts several tables from the same series, one per list and in the same order. No
// type filter is passed, so points of types in none of the lists are held as well.
std::vector<Table> readTimeseriesTables(std::string_view body, const std::vector<std::vector<std::string>>& typeLists) {
  const Series s = parseTimeseries(body);
  std::vector<Table> out;
  out.reserve(typeLists.size());
  for (const auto& types : typeLists) out.push_back(tableFor(s, types));
  return out;
}

// No result means that there was nothing to report: no result entry, no events, or events without
// a dividend or split. An error in the answer throws instead.
std::optional<Table> readChartActions(std::string_view body) {
  const velk::Value doc = parsed(body);
  const velk::Map& chart = object(required(object(doc, "the answer"), "chart"), "chart");
  if (const velk::Value* error = entry(chart, "error")) throw std::runtime_error("Yahoo: " + error->str());
  const velk::List& result = list(required(chart, "result"), "result");
  if (result.empty()) return std::nullopt;
  const velk::Value* events = entry(object(result.front(), "the result"), "events");
  if (!events) return std::nullopt;
  const velk::Map& ev = object(*events, "events");
  // A dividend and a split with the same timestamp share one row. Indexing a new date starts the
  // pair at 0.0 and 0.0, so a date with a dividend alone shows a split of 0.0. The map also puts
  // the rows in ascending order of date.
  std::map<int64_t, std::pair<double, double>> byDate;  // dividend, split
  auto dateOf = [](const velk::Map& e) {
    const velk::Value& d = required(e, "date");
    if (d.kind() != K::Int) throw std::runtime_error("Yahoo answer has a bad event date");
    return d.asInt();
  };
  if (const velk::Value* divs = entry(ev, "dividends")) {
    // The entries' keys are ignored; the date comes from the "date" field inside each one.
    for (const auto& [_, e] : object(*divs, "dividends")) {
      const velk::Map& m = object(e, "a dividend");
      byDate[dateOf(m)].first = required(m, "amount").asFloat();
    }
  }
  if (const velk::Value* splits = entry(ev, "splits")) {
    for (const auto& [_, e] : object(*splits, "splits")) {
      const velk::Map& m = object(e, "a split");
      const double den = required(m, "denominator").asFloat();
      // A split with numerator 4 and denominator 1 gives 4.0, and 1 over 10 gives 0.1. A
      // denominator of zero gives 0.0, the same figure as no split.
      byDate[dateOf(m)].second = den == 0 ? 0.0 : required(m, "numerator").asFloat() / den;
    }
  }
  if (byDate.empty()) return std::nullopt;
  Table t;
  t.columns = {velk::Value("Dividends"), velk::Value("Stock Splits")};
  for (const auto& [date, values] : byDate) {
    const size_t r = t.addRow(timestamp(date));
    t.cells[r] = {velk::Value(values.first), velk::Value(values.second)};
  }
  return t;
}

namespace {
// An absent or null level gives an empty list, as for a symbol without news, but a level of the
// wrong kind throws.
velk::List takeNews(velk::Value doc) {
  const velk::Value* data = entry(object(doc, "the answer"), "data");
  if (!data) return {};
  const velk::Value* stream = entry(object(*data, "data"), "tickerStream");
  if (!stream) return {};
  object(*stream, "tickerStream");
  // Walks down again without const, as the list is about to be moved out. The checks above
  // guarantee that each step exists and is a mapping.
  velk::Value* items = doc.asMap().findText("data")->asMap().findText("tickerStream")->asMap().findText("stream");
  if (!items || items->isNone()) return {};
  list(*items, "stream");
  // Taken before `doc` is reset, because `items` points into it.
  velk::Value taken = std::move(*items);
  doc = velk::Value();
  return std::move(taken.asList());
}
}  // namespace

velk::List readNews(std::string_view body) { return takeNews(parsed(body)); }

// Applies `eachItem` to each item as soon as it is parsed, so the full items need not all be held
// at once. It should return a mapping for a mapping: the loop at the end takes anything else for
// an item not yet handled and would apply it again. With an empty `eachItem` the items come back
// as read.
velk::List readNews(std::string body, const NewsItemShape& eachItem) {
  velk::ourjson::Shaper shape;
  if (eachItem) {
    // Captures `eachItem` by reference, which holds because the shaper is used up within this
    // call.
    shape = [&eachItem](const velk::ourjson::Path& at, velk::Value& item) {
      if (at.is({"data", "tickerStream", "stream", "[]"})) item = eachItem(std::move(item));
    };
  }
  velk::List items = takeNews(parsedAndLetGo(body, shape));
  // An item that is no mapping was not read as one: made so now.
  if (eachItem)
    for (velk::Value& item : items)
      if (item.kind() != K::Map) item = eachItem(std::move(item));
  return items;
}

// ---- tables from modules ---------------------------------------------------

std::optional<Table> recommendationTable(const velk::Map& modules) {
  const velk::Map* m = module(modules, "recommendationTrend");
  const velk::Value* trend = m ? entry(*m, "trend") : nullptr;
  // No trend gives no result; an empty trend list gives a table with columns and no rows.
  if (!trend) return std::nullopt;
  return tableOf(list(*trend, "trend"), {{"period", "period"},
                                         {"strongBuy", "strongBuy"},
                                         {"buy", "buy"},
                                         {"hold", "hold"},
                                         {"sell", "sell"},
                                         {"strongSell", "strongSell"}});
}

// Figures that are absent or null are left out, so a module without any of them gives an empty
// mapping, while a missing module gives no result.
std::optional<velk::Map> priceTargets(const velk::Map& modules) {
  const velk::Map* m = module(modules, "financialData");
  if (!m) return std::nullopt;
  velk::Map out;
  const std::pair<const char*, const char*> keys[] = {{"current", "currentPrice"},
                                                      {"high", "targetHighPrice"},
                                                      {"low", "targetLowPrice"},
                                                      {"mean", "targetMeanPrice"},
                                                      {"median", "targetMedianPrice"}};
  for (const auto& [name, key] : keys) {
    velk::Value v = field(*m, key);
    if (!v.isNone()) out.set(velk::Value(name), std::move(v));
  }
  return out;
}

std::optional<Table> majorHoldersTable(const velk::Map& modules) {
  const velk::Map* m = module(modules, "majorHoldersBreakdown");
  if (!m) return std::nullopt;
  Table t;
  t.columns = {velk::Value("Value")};
  for (const char* key : {"insidersPercentHeld", "institutionsPercentHeld", "institutionsFloatPercentHeld",
                          "institutionsCount"}) {
    // Tests for presence alone: a key that is there but null still gets its row, with None in it.
    if (!m->findText(key)) continue;
    const size_t r = t.addRow(velk::Value(key));
    t.cells[r][0] = field(*m, key);
  }
  return t;
}

std::optional<Table> institutionalHoldersTable(const velk::Map& modules) {
  const velk::Map* m = module(modules, "institutionOwnership");
  const velk::Value* owners = m ? entry(*m, "ownershipList") : nullptr;
  if (!owners) return std::nullopt;
  // The last argument names the heading whose cells are converted from epoch seconds; giving the
  // key "reportDate" instead would match nothing and leave plain numbers.
  return tableOf(list(*owners, "ownershipList"),
                 {{"Date Reported", "reportDate"},
                  {"Holder", "organization"},
                  {"pctHeld", "pctHeld"},
                  {"Shares", "position"},
                  {"Value", "value"},
                  {"pctChange", "pctChange"}},
                 {"Date Reported"});
}

std::optional<Table> insiderTransactionsTable(const velk::Map& modules) {
  const velk::Map* m = module(modules, "insiderTransactions");
  const velk::Value* rows = m ? entry(*m, "transactions") : nullptr;
  if (!rows) return std::nullopt;
  // The start date is the one column converted from epoch seconds; the other cells hold the raw
  // value or the plain text of the answer.
  return tableOf(list(*rows, "transactions"),
                 {{"Shares", "shares"},
                  {"Value", "value"},
                  {"URL", "filerUrl"},
                  {"Text", "transactionText"},
                  {"Insider", "filerName"},
                  {"Position", "filerRelation"},
                  {"Transaction", "moneyText"},
                  {"Start Date", "startDate"},
                  {"Ownership", "ownership"}},
                 {"Start Date"});
}

// `which` selects the table: 0 earnings estimates, 1 revenue estimates, 2 the EPS trend, 3 growth.
// All four are cut from the same trend list, with one row per entry, labelled with its period.
std::optional<Table> estimateTable(const velk::Map& modules, int which) {
  const velk::Map* m = module(modules, "earningsTrend");
  const velk::Value* trend = m ? entry(*m, "trend") : nullptr;
  if (!trend) return std::nullopt;
  // Indexed by `which`, in step with `parts` below. For 0 to 2 the names serve both as headings
  // and as keys in the answer, so renaming a heading would also change what is read.
  static const std::vector<std::string> columns[] = {
      {"avg", "low", "high", "yearAgoEps", "numberOfAnalysts", "growth"},
      {"avg", "low", "high", "numberOfAnalysts", "yearAgoRevenue", "growth"},
      {"current", "7daysAgo", "30daysAgo", "60daysAgo", "90daysAgo"},
      {"stockTrend"}};
  static const char* parts[] = {"earningsEstimate", "revenueEstimate", "epsTrend", ""};
  // Guards the indexing of both arrays below.
  if (which < 0 || which > 3) return std::nullopt;
  Table t;
  for (const auto& c : columns[which]) t.columns.emplace_back(c);
  for (const velk::Value& item : list(*trend, "trend")) {
    const velk::Map& row = object(item, "a trend");
    const size_t r = t.addRow(field(row, "period"));
    if (which == 3) {
      // Growth stands on the trend entry itself and not in a nested part, so its heading differs
      // from the key it is read from.
      t.cells[r][0] = field(row, "growth");
      continue;
    }
    const velk::Value* part = entry(row, parts[which]);
    // The row is already added, so a period without this part still shows up, with its cells
    // unfilled.
    if (!part) continue;
    const velk::Map& p = object(*part, parts[which]);
    for (size_t c = 0; c < columns[which].size(); ++c) t.cells[r][c] = field(p, columns[which][c]);
  }
  return t;
}

// The names carry no period word; statement adds "annual" or "quarterly" through prefixed. Their
// order is the order of the rows. The reference is to a static list and stays good for the life of
// the program.
const std::vector<std::string>& statementMeasures(Statement which) {
  static const std::vector<std::string> income = {
      "TotalRevenue", "CostOfRevenue", "GrossProfit", "OperatingExpense", "ResearchAndDevelopment",
      "SellingGeneralAndAdministration", "OperatingIncome", "InterestExpense", "PretaxIncome", "TaxProvision",
      "NetIncome", "NetIncomeCommonStockholders", "BasicEPS", "DilutedEPS", "BasicAverageShares",
      "DilutedAverageShares", "EBIT", "EBITDA"};
  static const std::vector<std::string> balance = {
      "TotalAssets", "CurrentAssets", "CashAndCashEquivalents", "AccountsReceivable", "Inventory", "NetPPE",
      "Goodwill", "TotalLiabilitiesNetMinorityInterest", "CurrentLiabilities", "AccountsPayable", "LongTermDebt",
      "TotalDebt", "StockholdersEquity", "RetainedEarnings", "ShareIssued"};
  static const std::vector<std::string> cash = {
      "OperatingCashFlow", "InvestingCashFlow", "FinancingCashFlow", "CapitalExpenditure", "FreeCashFlow",
      "RepurchaseOfCapitalStock", "CashDividendsPaid", "EndCashPosition"};
  switch (which) {
    case Statement::Income: return income;
    case Statement::Balance: return balance;
    case Statement::CashFlow: return cash;
  }
  return income;
}

// These names go into the request and are compared exactly with the types in the answer, so their
// spelling has to stay as the service uses it.
const std::vector<std::string>& valuationMeasures() {
  static const std::vector<std::string> measures = {
      "MarketCap", "EnterpriseValue", "PeRatio", "ForwardPeRatio", "PegRatio", "PsRatio", "PbRatio",
      "EnterprisesValueRevenueRatio", "EnterprisesValueEBITDARatio"};
  return measures;
}

// ---- the per-symbol object -------------------------------------------------

Ticker::Ticker(std::string s, Settings settings) : symbol(std::move(s)), settings_(std::move(settings)) {}
// Defined here, where the client and the cookie jar are complete types, which destroying them
// through unique_ptr requires.
Ticker::~Ticker() = default;

// The prefix brings its own slashes: "/v8/finance/chart/" and "^GSPC" give the query host followed
// by "/v8/finance/chart/%5EGSPC".
std::string Ticker::path(std::string_view prefix) const { return settings_.queryUrl + std::string(prefix) + percentEncoded(symbol); }

// Runs at the start of each get and post, and returns early once a crumb is held. The symbol is
// checked before that, so a bad one is refused on every request and before anything is sent.
boost::asio::awaitable<void> Ticker::handshake() {
  if (!safeSymbol(symbol)) throw std::runtime_error("Invalid symbol: " + symbol);
  if (crumb_) co_return;
  if (!client_) {
    // The client is built on the executor of the first caller and then reused, together with the
    // jar, by later requests.
    auto ex = co_await boost::asio::this_coro::executor;
    velk::http::ClientOptions opts;
    opts.caFile = settings_.caFile;
    opts.maxBodyBytes = kYahooAnswerBytes;
    client_ = std::make_unique<velk::http::Client>(ex, opts);
    jar_ = std::make_unique<velk::http::CookieJar>();
  }
  // The order matters: this answer fills the jar, and the crumb request after it sends those
  // cookies along.
  velk::http::Request cookieReq;
  cookieReq.url = settings_.cookieUrl;
  // The cookie comes with whatever status the host answers.
  velk::http::Response cookieRes = co_await velk::http::fetchWithCookies(*client_, *jar_, std::move(cookieReq));
  (void)cookieRes;
  velk::http::Request crumbReq;
  crumbReq.url = settings_.queryUrl + "/v1/test/getcrumb";
  velk::http::Response res = co_await velk::http::fetchWithCookies(*client_, *jar_, std::move(crumbReq));
  if (res.status != 200) throw std::runtime_error("Yahoo refused the crumb: HTTP " + std::to_string(res.status));
  // Set only after the status and the text have passed, so a failed handshake leaves it empty and
  // the next request tries again with the same client and jar.
  crumb_ = readCrumb(res.body);
}

namespace {
// One request whose answer past the bound is refused with its size.
boost::asio::awaitable<velk::http::Response> fetchBounded(velk::http::Client& client, velk::http::CookieJar& jar,
                                                          velk::http::Request req) {
  std::optional<std::string> tooLarge;
  try {
    velk::http::Response res = co_await velk::http::fetchWithCookies(client, jar, std::move(req));
    co_return res;
  } catch (const velk::http::AnswerTooLarge& e) {
    // The message names the service and the size; it is kept outside the handler so that
    // TooLargeAnswer can be thrown after it. The bound is the one handshake sets in the client's
    // options.
    tooLarge = e.refusal("Yahoo");
  }
  throw TooLargeAnswer(*tooLarge);
}
}  // namespace

// The arguments are taken by value because the coroutine suspends in handshake before it uses
// them.
boost::asio::awaitable<std::string> Ticker::get(std::string url, std::vector<std::pair<std::string, std::string>> query) {
  co_await handshake();
  velk::http::Request req;
  req.url = std::move(url);
  req.query = std::move(query);
  // Read after handshake has returned, as the optional is empty until then.
  req.query.emplace_back("crumb", *crumb_);
  auto fetching = fetchBounded(*client_, *jar_, std::move(req));
  velk::http::Response res = co_await std::move(fetching);
  if (res.status != 200) throw std::runtime_error("Yahoo answered HTTP " + std::to_string(res.status));
  co_return std::move(res.body);
}

boost::asio::awaitable<std::string> Ticker::post(std::string url, std::vector<std::pair<std::string, std::string>> query,
                                                 std::string body) {
  co_await handshake();
  velk::http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.query = std::move(query);
  // The crumb travels in the query here as well, not in the JSON body.
  req.query.emplace_back("crumb", *crumb_);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  auto fetching = fetchBounded(*client_, *jar_, std::move(req));
  velk::http::Response res = co_await std::move(fetching);
  if (res.status != 200) throw std::runtime_error("Yahoo answered HTTP " + std::to_string(res.status));
  co_return std::move(res.body);
}

namespace {
using Query = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> prefixed(const std::vector<std::string>& measures, std::string_view word) {
  std::vector<std::string> out;
  for (const auto& m : measures) out.push_back(std::string(word) + m);
  return out;
}

Query summaryQuery(const std::vector<std::string>& names) {
  return {{"modules", joined(names, ",")}, {"corsDomain", "finance.yahoo.com"}};
}

Query seriesQuery(const std::string& symbol, const std::vector<std::string>& types) {
  // The symbol is sent here in addition to the path. The range ends at the current time in whole
  // seconds, so the query differs from one call to the next.
  return {{"symbol", symbol},
          {"type", joined(types, ",")},
          {"period1", "493590046"},
          {"period2", std::to_string(static_cast<int64_t>(velk::wallSeconds()))}};
}

// Asks for the dividend and split events that readChartActions picks out; the prices in the answer
// are not used.
Query chartQuery() { return {{"range", "max"}, {"interval", "1d"}, {"events", "div,splits"}}; }
Query newsQuery() { return {{"queryRef", "latestNews"}, {"serviceKey", "ncp_fin"}}; }

std::vector<std::string> infoModules() {
  return {"assetProfile", "summaryProfile", "summaryDetail", "quoteType", "defaultKeyStatistics", "financialData",
          "price"};
}

boost::asio::awaitable<Table> timeseriesTable(std::string body, std::vector<std::string> types) {
  // Taken before the body is moved into the lambda: inside the call below, the order in which
  // arguments are evaluated is not fixed, and the size could be read from an emptied string.
  const size_t bytes = body.size();
  boost::asio::awaitable<Table> reading = velk::runOnWorkerWhenLarge(
      bytes,
      [body = std::move(body), types = std::move(types)]() mutable { return takeTimeseries(std::move(body), types); },
      kStatementReadingCost);
  co_return co_await std::move(reading);
}

// The stream is asked for the symbol as typed, as every other request.
std::string newsBody(const std::string& symbol) {
  // For AAPL this builds {"serviceConfig": {"snippetCount": 10, "s": ["AAPL"]}}. Going through
  // dumps leaves the quoting of the symbol to the JSON writer.
  velk::Map config;
  config.set(velk::Value("snippetCount"), velk::Value(10));
  config.set(velk::Value("s"), velk::Value(velk::List{velk::Value(symbol)}));
  velk::Map request;
  request.set(velk::Value("serviceConfig"), velk::Value(std::move(config)));
  return velk::ourjson::dumps(velk::Value(std::move(request)));
}
}  // namespace

// Every answer is read on a worker when it is large (see velk/workers.h).
boost::asio::awaitable<velk::Map> Ticker::modules(std::vector<std::string> names) {
  // Returns the modules with their pairs intact, in the form the table functions expect.
  std::string body = co_await get(path("/v10/finance/quoteSummary/"), summaryQuery(names));
  const size_t bytes = body.size();
  boost::asio::awaitable<velk::Map> reading =
      velk::runOnWorkerWhenLarge(bytes, [body = std::move(body)] { return readQuoteSummary(body); });
  co_return co_await std::move(reading);
}

boost::asio::awaitable<velk::Map> Ticker::info() {
  // Uses the same address as modules but a fixed list of names, and returns one flat mapping in
  // place of one per module.
  std::string body = co_await get(path("/v10/finance/quoteSummary/"), summaryQuery(infoModules()));
  const size_t bytes = body.size();
  boost::asio::awaitable<velk::Map> reading = velk::runOnWorkerWhenLarge(
      bytes, [body = std::move(body)]() mutable { return readInfo(std::move(body)); }, kInfoReadingCost);
  co_return co_await std::move(reading);
}

boost::asio::awaitable<std::optional<Table>> Ticker::statement(Statement which, bool quarterly) {
  // The same list goes into the request and into the reading, so the table's rows are limited to
  // the types asked for. Income with `quarterly` set starts with "quarterlyTotalRevenue", which
  // ends up as the row "TotalRevenue".
  const std::vector<std::string> types = prefixed(statementMeasures(which), quarterly ? "quarterly" : "annual");
  std::string body = co_await get(path("/ws/fundamentals-timeseries/v1/finance/timeseries/"), seriesQuery(symbol, types));
  boost::asio::awaitable<Table> reading = timeseriesTable(std::move(body), types);
  Table t = co_await std::move(reading);
  // An empty table becomes no result, so callers need not tell the two apart.
  if (t.empty()) co_return std::nullopt;
  co_return t;
}

boost::asio::awaitable<std::optional<Table>> Ticker::valuation() {
  // Valuation figures are requested by quarter; otherwise this takes the same route as statement.
  const std::vector<std::string> types = prefixed(valuationMeasures(), "quarterly");
  std::string body = co_await get(path("/ws/fundamentals-timeseries/v1/finance/timeseries/"), seriesQuery(symbol, types));
  boost::asio::awaitable<Table> reading = timeseriesTable(std::move(body), types);
  Table t = co_await std::move(reading);
  if (t.empty()) co_return std::nullopt;
  co_return t;
}

boost::asio::awaitable<std::optional<Table>> Ticker::actions() {
  std::string body = co_await get(path("/v8/finance/chart/"), chartQuery());
  const size_t bytes = body.size();
  // The optional passes through unchanged: no result means no dividends or splits, while failures
  // arrive as exceptions.
  boost::asio::awaitable<std::optional<Table>> reading =
      velk::runOnWorkerWhenLarge(bytes, [body = std::move(body)] { return readChartActions(body); });
  co_return co_await std::move(reading);
}

// For a large answer `eachItem` runs on a worker thread, so it must not depend on the caller's
// thread or touch state that the caller uses without locking. It is moved into the lambda and
// lives as long as the reading does.
boost::asio::awaitable<velk::List> Ticker::news(NewsItemShape eachItem) {
  std::string body = co_await post(settings_.newsUrl + "/xhr/ncp", newsQuery(), newsBody(symbol));
  const size_t bytes = body.size();
  boost::asio::awaitable<velk::List> reading = velk::runOnWorkerWhenLarge(
      bytes,
      [body = std::move(body), eachItem = std::move(eachItem)]() mutable {
        return readNews(std::move(body), eachItem);
      },
      kNewsReadingCost);
  co_return co_await std::move(reading);
}

}  // namespace app::yahoo
