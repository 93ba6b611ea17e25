// Command: sec
//
// Category: Live Market Quotes
#include "cmds/quotes/sec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <boost/asio/this_coro.hpp>

#include "app/services/edgar.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"

namespace cmds {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A whole decimal integer with an optional sign; beyond 64 bits it keeps its
// sign and saturates.
std::optional<int64_t> readInteger(std::string_view s) {
  bool negative = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t value = 0;
  bool saturated = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int digit = s[i] - '0';
    if (saturated) continue;
    // Accumulate as a negative number: its range is the larger one.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  if (!negative) return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -value;
  return value;
}

std::string trimmed(std::string_view s) {
  const char* blanks = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

std::string cellText(const velk::Frame& df, size_t row, std::string_view col) {
  if (!df.hasColumn(col)) return "";
  return df.at(row, col).str();
}

velk::Value key(std::string_view s) { return velk::Value(s); }

struct KeyMetric {
  std::string_view name;
  std::vector<std::string_view> keywords;
};

const std::vector<KeyMetric>& keyMetrics() {
  static const std::vector<KeyMetric> table = {
      {"Revenue", {"revenue", "net sales", "total revenue"}},
      {"Operating Income", {"operating income", "income from operations", "operating income (loss)"}},
      {"Net Income", {"net income", "net income (loss)", "net income attributable to"}},
      {"EPS",
       {"earnings per share", "earningspershare", "eps", "basic earnings per share", "diluted earnings per share"}},
  };
  return table;
}

constexpr std::string_view kPerShareWords[] = {"per share", "eps", "earnings per share", "earningspershare"};
constexpr double kMillion = 1000000.0;

bool isSegmentAxis(const velk::Value& cell) {
  if (cell.kind() != velk::Value::Kind::Text) return false;
  const std::string& axis = cell.asText();
  return contains(axis, "BusinessSegments") || contains(axis, "ProductOrService") ||
         contains(axis, "ConsolidationItems");
}

std::optional<double> cellNumber(const velk::Frame& df, size_t row, std::string_view col) {
  if (!df.hasColumn(col)) return std::nullopt;
  return IOpSec::_safe_parse(df.at(row, col));
}

}  // namespace

// ---- arguments -----------------------------------------------------------

std::vector<velk::DArg> IOpSec::argmap() const {
  return {
      velk::DArg("symbol", {.desc = "Stock symbol", .default_ = velk::Value("")}),
      velk::DArg("year_input",
                 {.desc = "Year (YYYY), quarter (q1-q4), or periods (p1/p4/p8/all)", .default_ = velk::Value("")}),
      velk::DArg("quarter_input", {.desc = "Quarter (q1-q4) or periods (p4/p8/all)", .default_ = velk::Value("")}),
      velk::DArg("periods_input", {.desc = "Periods: p1 (single, default), p4, p8, all", .default_ = velk::Value("")}),
  };
}

namespace {
std::string field(const IOpSec& op, std::string_view name) {
  if (!op.has(name)) return "";
  const velk::Value& v = op.get(name);
  return v.kind() == velk::Value::Kind::Text ? v.asText() : v.str();
}
}  // namespace

std::string IOpSec::symbol() const { return field(*this, "symbol"); }
std::string IOpSec::year_input() const { return field(*this, "year_input"); }
std::string IOpSec::quarter_input() const { return field(*this, "quarter_input"); }
std::string IOpSec::periods_input() const { return field(*this, "periods_input"); }

std::optional<int64_t> IOpSec::_parse_year(std::string_view y_str) {
  if (y_str.empty()) return std::nullopt;
  if (lower(y_str).starts_with("q")) return std::nullopt;
  auto year = readInteger(y_str);
  if (!year || *year < 1900 || *year > 2100) return std::nullopt;
  return year;
}

std::vector<int64_t> IOpSec::_parse_quarter(std::string_view q_str) {
  std::vector<int64_t> quarters;
  for (char c : lower(q_str)) {
    if (c >= '1' && c <= '4') quarters.push_back(c - '0');
  }
  return quarters;
}

std::optional<int64_t> IOpSec::_parse_periods(std::string_view p_str) {
  if (p_str.empty()) return 1;
  const std::string p = lower(p_str);
  if (p == "all" || p == "p0") return std::nullopt;
  if (p.starts_with("p")) return readInteger(std::string_view(p).substr(1)).value_or(4);
  return readInteger(p).value_or(4);
}

velk::Awaitable<velk::Value> IOpSec::run() {
  const std::string sym = symbol();
  if (sym.empty()) {
    velk::Map err;
    err.set(key("error"), velk::Value("Symbol is required. Usage: sec <symbol> [year] [quarter] [periods]"));
    co_return velk::Value(std::move(err));
  }
  const std::string upperSymbol = upper(sym);
  const std::string yearWord = year_input();
  std::optional<int64_t> year = _parse_year(yearWord);
  std::vector<int64_t> quarters = _parse_quarter(quarter_input());
  std::optional<int64_t> periods = _parse_periods(periods_input());

  const std::string yearLower = lower(yearWord);
  if (!yearWord.empty() && yearLower.starts_with("q")) {
    std::vector<int64_t> extra = _parse_quarter(yearWord);
    if (!extra.empty()) {
      std::set<int64_t> merged(quarters.begin(), quarters.end());
      merged.insert(extra.begin(), extra.end());
      quarters.assign(merged.begin(), merged.end());
    }
    year.reset();
  }
  if (!yearWord.empty() && yearLower.starts_with("p")) periods = _parse_periods(yearWord);

  velk::List quarterList(quarters.begin(), quarters.end());
  velk::log::info("[sec] earnings {} year={} quarters={} periods={}", upperSymbol,
                  year ? velk::Value(*year) : velk::Value(), velk::Value(std::move(quarterList)),
                  periods ? velk::Value(*periods) : velk::Value());
  velk::Value result = co_await _earnings(upperSymbol, year, std::move(quarters), periods);
  co_return result;
}

// ---- statement tables ----------------------------------------------------

std::optional<double> IOpSec::_safe_parse(const velk::Value& v) {
  using K = velk::Value::Kind;
  switch (v.kind()) {
    case K::None: return std::nullopt;
    case K::Bool:
    case K::Int:
    case K::Float: {
      const double d = v.asFloat();
      if (std::isnan(d)) return std::nullopt;
      return d;
    }
    default: break;
  }
  std::string text;
  try {
    text = v.str();
  } catch (...) {
    return std::nullopt;
  }
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (c != '%') cleaned += c;
  text.clear();
  for (char c : cleaned)
    if (c != ',') text += c;
  text = trimmed(text);
  if (text.empty() || text == "-" || text == "N/A" || text == "nan") return std::nullopt;
  return velk::readPyFloat(text);
}

std::optional<double> IOpSec::_calculate_yoy(std::optional<double> curr, std::optional<double> prev) {
  if (!curr || !prev || *prev == 0) return std::nullopt;
  return (*curr - *prev) / *prev;
}

velk::Map IOpSec::_extract_metrics(const velk::Frame* df, const std::vector<std::string>& period_cols) {
  velk::Map metrics;
  if (!df || df->rows() == 0 || period_cols.size() < 2) return metrics;
  const bool hasLabel = df->hasColumn("label");
  const bool hasConcept = df->hasColumn("concept");
  for (size_t row = 0; row < df->rows(); ++row) {
    std::string label;
    if (hasLabel) {
      for (char c : lower(df->at(row, "label").str())) {
        if (c == '\n')
          label += ' ';
        else if (c != ',')
          label += c;
      }
    } else {
      label = lower(df->index()[row].str());
    }
    const std::string conceptName = hasConcept ? lower(df->at(row, "concept").str()) : std::string();
    for (const KeyMetric& metric : keyMetrics()) {
      if (metrics.findText(metric.name)) continue;
      const bool match = std::any_of(metric.keywords.begin(), metric.keywords.end(), [&](std::string_view k) {
        return contains(label, k) || contains(conceptName, k);
      });
      if (!match) continue;
      std::vector<std::pair<std::string, double>> kept;
      for (const std::string& col : period_cols)
        if (auto v = cellNumber(*df, row, col)) kept.emplace_back(col, *v);
      if (kept.empty()) continue;
      const bool perShare = std::any_of(std::begin(kPerShareWords), std::end(kPerShareWords), [&](std::string_view w) {
        return contains(label, w) || contains(conceptName, w);
      });
      velk::Map values;
      for (auto& [col, v] : kept) values.set(key(col), velk::Value(perShare ? v : v / kMillion));
      velk::Map record;
      record.set(key("values"), velk::Value(std::move(values)));
      metrics.set(key(metric.name), velk::Value(std::move(record)));
    }
  }

  auto valuesOf = [&](std::string_view name) -> const velk::Map* {
    const velk::Value* rec = metrics.findText(name);
    if (!rec) return nullptr;
    const velk::Value* values = rec->asMap().findText("values");
    return values ? &values->asMap() : nullptr;
  };
  const velk::Map* op = valuesOf("Operating Income");
  const velk::Map* rev = valuesOf("Revenue");
  if (op && rev && !op->empty() && !rev->empty()) {
    velk::Map margins;
    for (const std::string& col : period_cols) {
      const velk::Value* o = op->findText(col);
      const velk::Value* r = rev->findText(col);
      if (!o || !r || r->asFloat() == 0) continue;
      margins.set(key(col), velk::Value(o->asFloat() / r->asFloat()));
    }
    if (!margins.empty()) {
      velk::Map record;
      record.set(key("values"), velk::Value(std::move(margins)));
      record.set(key("is_ratio"), velk::Value(true));
      metrics.set(key("Operating Margin"), velk::Value(std::move(record)));
    }
  }
  return metrics;
}

velk::Map& IOpSec::_calculate_comparisons(velk::Map& metrics, const std::vector<std::string>& period_cols) {
  if (period_cols.size() < 2) return metrics;
  for (const auto& entry : metrics.entries()) {
    velk::Value& recordValue = *metrics.find(entry.first);
    if (recordValue.kind() != velk::Value::Kind::Map) continue;
    velk::Map& record = recordValue.asMap();
    const velk::Value* valuesValue = record.findText("values");
    if (!valuesValue || valuesValue->kind() != velk::Value::Kind::Map) continue;
    const velk::Map& values = valuesValue->asMap();
    const velk::Value* ratioFlag = record.findText("is_ratio");
    const bool isRatio = ratioFlag && ratioFlag->truthy();
    velk::Map yoy, qoq;
    auto compare = [&](size_t i, size_t offset, velk::Map& into) {
      if (i + offset >= period_cols.size()) return;
      const std::string& label = period_cols[i];
      const std::string& priorLabel = period_cols[i + offset];
      const velk::Value* prior = values.findText(priorLabel);
      if (!prior || prior->asFloat() == 0) return;
      const double current = values.findText(label)->asFloat();
      const double priorValue = prior->asFloat();
      const double change = isRatio ? current - priorValue : *_calculate_yoy(current, priorValue);
      velk::Map cmp;
      cmp.set(key("value"), velk::Value(change));
      cmp.set(key("prior_period"), velk::Value(priorLabel));
      cmp.set(key("current"), velk::Value(current));
      cmp.set(key("prior"), velk::Value(priorValue));
      into.set(key(label), velk::Value(std::move(cmp)));
    };
    for (size_t i = 0; i < period_cols.size(); ++i) {
      if (!values.findText(period_cols[i])) continue;
      compare(i, 1, qoq);
      compare(i, 4, yoy);
    }
    if (!yoy.empty()) record.set(key("yoy"), velk::Value(std::move(yoy)));
    if (!qoq.empty()) record.set(key("qoq"), velk::Value(std::move(qoq)));
  }
  return metrics;
}

velk::Map IOpSec::_extract_segments(const velk::Frame& df, const std::vector<std::string>& period_cols,
                                    const std::optional<std::string>& seg_col) {
  velk::Map segments;
  if (!df.hasColumn("dimension_axis")) return segments;
  std::vector<size_t> rows;
  for (size_t row = 0; row < df.rows(); ++row)
    if (isSegmentAxis(df.at(row, "dimension_axis"))) rows.push_back(row);
  if (rows.empty()) return segments;

  auto labelOf = [&](size_t row) -> std::string {
    if (!df.hasColumn("label")) return "";
    const velk::Value& cell = df.at(row, "label");
    if (velk::Frame::isMissing(cell)) return "";
    return cell.kind() == velk::Value::Kind::Text ? cell.asText() : cell.str();
  };
  std::set<std::string> seen;

  if (seg_col && !seg_col->empty()) {
    for (size_t row : rows) {
      const std::string label = labelOf(row);
      if (label.empty() || seen.count(label)) continue;
      const std::string conceptName = lower(cellText(df, row, "concept"));
      if (!contains(conceptName, "revenue") && !contains(conceptName, "cost") && !contains(conceptName, "operating")) continue;
      seen.insert(label);
      if (auto v = cellNumber(df, row, *seg_col)) segments.set(key(label), velk::Value(*v / kMillion));
    }
    return segments;
  }

  for (size_t row : rows) {
    const std::string label = labelOf(row);
    if (label.empty() || seen.count(label)) continue;
    seen.insert(label);
    velk::Map values;
    for (const std::string& col : period_cols)
      if (auto v = cellNumber(df, row, col)) values.set(key(col), velk::Value(*v / kMillion));
    if (values.empty()) continue;
    const std::string conceptName = cellText(df, row, "concept");
    const std::string lowerLabel = lower(label);
    std::string_view category = "other";
    if (contains(conceptName, "Revenue") || contains(lowerLabel, "revenue"))
      category = "revenue";
    else if (contains(conceptName, "Cost") || contains(lowerLabel, "cost"))
      category = "cost";
    else if (contains(conceptName, "Operating") || contains(lowerLabel, "operating"))
      category = "operating_income";
    velk::Map record;
    record.set(key("values"), velk::Value(std::move(values)));
    velk::Value* group = segments.findText(category);
    if (!group) {
      segments.set(key(category), velk::Value(velk::Map{}));
      group = segments.findText(category);
    }
    group->asMap().set(key(label), velk::Value(std::move(record)));
  }
  return segments;
}

// ---- multi-period periods ------------------------------------------------

std::vector<std::string> IOpSec::_filter_periods(const std::vector<std::string>& period_cols,
                                                 std::optional<int64_t> year, const std::vector<int64_t>& quarters) {
  std::vector<std::string> kept;
  const bool yearInForce = year && *year != 0;
  // Each quarter once: a quarter word may repeat a quarter thousands of
  // times, and every label would be searched once per repetition.
  std::vector<std::string> marks;
  for (int64_t q : quarters) {
    std::string mark = "q" + std::to_string(q);
    if (std::find(marks.begin(), marks.end(), mark) == marks.end()) marks.push_back(std::move(mark));
  }
  for (const std::string& label : period_cols) {
    if (yearInForce && !contains(label, std::to_string(*year))) continue;
    if (!marks.empty()) {
      const std::string low = lower(label);
      const bool any =
          std::any_of(marks.begin(), marks.end(), [&](const std::string& mark) { return contains(low, mark); });
      if (!any) continue;
    }
    kept.push_back(label);
  }
  return kept;
}

std::vector<std::string> IOpSec::_extract_display_periods(const std::vector<std::string>& all_period_cols,
                                                          std::optional<int64_t> year,
                                                          const std::optional<std::vector<int64_t>>& quarters,
                                                          std::optional<int64_t> periods) {
  const bool yearInForce = year && *year != 0;
  const bool quartersInForce = quarters && !quarters->empty();
  std::vector<std::string> list;
  if (yearInForce && quartersInForce)
    list = _filter_periods(all_period_cols, year, *quarters);
  else if (yearInForce)
    list = _filter_periods(all_period_cols, year, {});
  else if (quartersInForce)
    list = _filter_periods(all_period_cols, std::nullopt, *quarters);
  else
    list = all_period_cols;
  if (periods && *periods != 0) {
    const int64_t n = *periods;
    const auto size = static_cast<int64_t>(list.size());
    if (n > 0) {
      if (n < size) list.resize(static_cast<size_t>(n));
    } else {
      // Python's list[:-k]: drops k entries from the end (k may exceed the size).
      const int64_t drop = n == std::numeric_limits<int64_t>::min() ? size : std::min<int64_t>(-n, size);
      list.resize(static_cast<size_t>(size - drop));
    }
  }
  return list;
}

// ---- the two reading modes --------------------------------------------------

namespace {

using app::edgar::Company;
using app::edgar::Filing;
using app::edgar::Session;
using app::edgar::Xbrl;

velk::Value errorForm(std::string message) {
  velk::Map m;
  m.set(key("error"), velk::Value(std::move(message)));
  return velk::Value(std::move(m));
}

velk::Value optionalInt(std::optional<int64_t> v) { return v ? velk::Value(*v) : velk::Value(); }

velk::Value intList(const std::vector<int64_t>& v) { return velk::Value(velk::List(v.begin(), v.end())); }

velk::Value textList(const std::vector<std::string>& v) {
  velk::List out;
  out.reserve(v.size());
  for (const auto& s : v) out.emplace_back(s);
  return velk::Value(std::move(out));
}

std::string yearText(std::optional<int64_t> year) { return year ? std::to_string(*year) : "None"; }

bool isDescriptive(const std::string& name) {
  const auto& names = app::edgar::statementColumns();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> periodColumns(const velk::Frame& df) {
  std::vector<std::string> cols;
  for (const std::string& name : df.columnNames())
    if (!isDescriptive(name)) cols.push_back(name);
  return cols;
}

// Rethrows a cancellation (a time-out ending the request); any other failure
// gives its message.
std::string failureText(const std::exception_ptr& e) {
  if (velk::isCancellation(e)) std::rethrow_exception(e);
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The statement table of a filing's XBRL, refusing what is not there.
const velk::Frame& statementOf(const std::shared_ptr<const Xbrl>& x, const Filing& f) {
  if (!x) throw std::runtime_error("filing " + f.accession + " has no XBRL data");
  if (!x->hasIncomeStatement) throw std::runtime_error("filing " + f.accession + " has no income statement");
  return x->income;
}

velk::Awaitable<std::optional<int64_t>> filingQuarter(Session* edgar, Filing filing) {
  std::optional<int64_t> quarter;
  try {
    std::shared_ptr<const Xbrl> x = co_await edgar->xbrl(filing);
    if (!x || !x->hasIncomeStatement) co_return std::nullopt;
    for (const std::string& label : x->income.columnNames()) {
      if (!contains(label, "(Q") && !contains(label, "(FY")) continue;
      if (contains(label, "(FY")) co_return 4;
      const size_t at = label.rfind("(Q") + 2;
      const size_t close = label.find(')', at);
      const std::string digits = label.substr(at, close == std::string::npos ? std::string::npos : close - at);
      co_return readInteger(digits);
    }
  } catch (...) {
    failureText(std::current_exception());
  }
  co_return quarter;
}

velk::Value singlePeriodResult(const std::string& symbol, const Xbrl* x, const std::optional<velk::Map>& segments,
                               const std::optional<std::vector<std::string>>& periodsOverride) {
  try {
    if (!x) throw std::runtime_error("no XBRL document to read the income statement from");
    if (!x->hasIncomeStatement) return errorForm("No income statement found for " + symbol);
    const velk::Frame& df = x->income;
    if (df.empty()) return errorForm("Could not convert income statement to DataFrame for " + symbol);
    const std::vector<std::string> cols = periodColumns(df);
    if (cols.empty()) return errorForm("No period columns found for " + symbol);
    velk::Map consolidated = IOpSec::_extract_metrics(&df, cols);
    if (cols.size() >= 2) IOpSec::_calculate_comparisons(consolidated, cols);
    velk::Map segs = segments ? *segments : IOpSec::_extract_segments(df, cols);
    velk::Map result;
    result.set(key("symbol"), velk::Value(symbol));
    result.set(key("periods"), textList(periodsOverride && !periodsOverride->empty() ? *periodsOverride : cols));
    result.set(key("consolidated"), velk::Value(std::move(consolidated)));
    result.set(key("segments"), velk::Value(std::move(segs)));
    return velk::Value(std::move(result));
  } catch (const std::exception& e) {
    velk::log::error("[sec] Error in single period fetch for {}: {}", symbol, e.what());
    return errorForm(std::string("Failed to fetch single period data: ") + e.what());
  }
}

// One quarter's flat segments from the first filing of `form` that has its column.
velk::Awaitable<velk::Map> segmentsForFiling(Session* edgar, Company company, std::string form,
                                             std::optional<int64_t> year, int64_t quarter) {
  std::string failure;
  try {
    std::shared_ptr<app::edgar::FilingList> list = co_await edgar->getFilings(company, form);
    const std::string yearStr = yearText(year);
    for (size_t i = 0;; ++i) {
      std::optional<Filing> f = co_await list->at(i);
      if (!f) break;
      std::optional<int64_t> q = co_await filingQuarter(edgar, *f);
      if (q != quarter) continue;
      std::shared_ptr<const Xbrl> x = co_await edgar->xbrl(*f);
      const velk::Frame& df = statementOf(x, *f);
      for (const std::string& col : periodColumns(df)) {
        const bool match = quarter == 4 ? contains(col, "(FY)") && contains(col, yearStr)
                                        : contains(col, "(Q" + std::to_string(quarter) + ")") &&
                                              !contains(col, "YTD") && contains(col, yearStr);
        if (match) co_return IOpSec::_extract_segments(df, {}, col);
      }
    }
    co_return velk::Map{};
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  velk::log::warning("[sec] Failed to get Q{} segments for {}: {}", quarter, company.text(), failure);
  co_return velk::Map{};
}

velk::Awaitable<velk::Map> q4Segments(Session* edgar, Company company, std::optional<int64_t> year) {
  velk::Map sums;
  for (int64_t q = 1; q <= 3; ++q) {
    velk::Map segs = co_await segmentsForFiling(edgar, company, "10-Q", year, q);
    for (const auto& [label, value] : segs) {
      const velk::Value* seen = sums.find(label);
      const double before = seen ? seen->asFloat() : 0.0;
      sums.set(label, velk::Value(before + value.asFloat()));
    }
  }
  velk::Map fy;
  std::string failure;
  bool failed = false;
  try {
    std::shared_ptr<app::edgar::FilingList> list = co_await edgar->getFilings(company, "10-K", false);
    for (size_t i = 0;; ++i) {
      std::optional<Filing> f = co_await list->at(i);
      if (!f) break;
      std::optional<int64_t> q = co_await filingQuarter(edgar, *f);
      if (q != 4) continue;
      fy = co_await segmentsForFiling(edgar, company, "10-K", year, 4);
      if (!fy.empty()) break;
    }
  } catch (...) {
    failure = failureText(std::current_exception());
    failed = true;
  }
  if (failed) velk::log::warning("[sec] Failed to get FY segments: {}", failure);
  if (fy.empty() || sums.empty()) co_return velk::Map{};

  velk::Map revenue, cost, operating;
  for (const auto& [label, value] : fy) {
    const velk::Value* s = sums.find(label);
    const double sum = s ? s->asFloat() : 0.0;
    if (sum == 0) continue;
    const double q4 = velk::pyRound(value.asFloat() - sum, 3);
    const std::string text = label.str();
    velk::Map& into = contains(text, "Cost") || contains(text, "cost")             ? cost
                      : contains(text, "Operating") || contains(text, "operating") ? operating
                                                                                   : revenue;
    velk::Map values;
    values.set(key("Q4"), velk::Value(q4));
    velk::Map record;
    record.set(key("values"), velk::Value(std::move(values)));
    into.set(label, velk::Value(std::move(record)));
  }
  velk::Map out;
  if (!revenue.empty()) out.set(key("revenue"), velk::Value(std::move(revenue)));
  if (!cost.empty()) out.set(key("cost"), velk::Value(std::move(cost)));
  if (!operating.empty()) out.set(key("operating_income"), velk::Value(std::move(operating)));
  co_return out;
}

// The period a filing reports on: its listed report date, else its XBRL's.
velk::Awaitable<std::string> periodEnd(Session* edgar, Filing f) {
  if (!f.reportDate.empty()) co_return f.reportDate;
  std::shared_ptr<const Xbrl> x = co_await edgar->xbrl(f);
  co_return x ? x->periodEnd : std::string();
}

velk::Awaitable<velk::Value> singlePeriodSteps(Session* edgar, std::string symbol, std::optional<int64_t> year,
                                               std::vector<int64_t> quarters) {
  Company company = co_await edgar->company(symbol);
  std::optional<Filing> filing, filing10k;

  if (!quarters.empty()) {
    const bool isQ4 = std::find(quarters.begin(), quarters.end(), 4) != quarters.end();
    std::shared_ptr<app::edgar::FilingList> list =
        co_await edgar->getFilings(company, isQ4 ? "10-K" : "10-Q", !isQ4);
    const std::string yearStr = yearText(year);
    for (size_t i = 0; !filing; ++i) {
      std::optional<Filing> f = co_await list->at(i);
      if (!f) break;
      std::optional<int64_t> q = co_await filingQuarter(edgar, *f);
      if (!q || std::find(quarters.begin(), quarters.end(), *q) == quarters.end()) continue;
      std::shared_ptr<const Xbrl> x = co_await edgar->xbrl(*f);
      const velk::Frame& df = statementOf(x, *f);
      for (const std::string& label : df.columnNames()) {
        if (!contains(label, "20")) continue;
        if (contains(label, yearStr) && contains(label, "(Q" + std::to_string(*q) + ")") && !contains(label, "YTD")) {
          filing = f;
          break;
        }
        if (isQ4 && contains(label, yearStr) && contains(label, "(FY)")) {
          filing = f;
          filing10k = f;
          break;
        }
      }
    }
  }

  if (!filing) {
    std::shared_ptr<app::edgar::FilingList> tenQ = co_await edgar->getFilings(company, "10-Q");
    std::shared_ptr<app::edgar::FilingList> tenK = co_await edgar->getFilings(company, "10-K", false);
    std::optional<Filing> latestQ = co_await tenQ->at(0);
    std::optional<Filing> latestK = co_await tenK->at(0);
    if (latestQ && latestK) {
      filing = latestQ;
      std::optional<int64_t> q = co_await filingQuarter(edgar, *latestQ);
      if (q == 3) {
        // Only an annual report that closes the year after this third quarter
        // stands for a fourth quarter; an older one would answer last year's.
        const std::string qEnd = co_await periodEnd(edgar, *latestQ);
        const std::string kEnd = co_await periodEnd(edgar, *latestK);
        if (kEnd > qEnd) filing10k = latestK;
      }
    } else if (latestQ) {
      filing = latestQ;
    } else if (latestK) {
      filing = latestK;
      filing10k = latestK;
    }
  }

  if (!filing) co_return errorForm("No filings found for " + symbol);
  std::shared_ptr<const Xbrl> xbrl = co_await edgar->xbrl(*filing);
  if (!xbrl) co_return errorForm("No XBRL data for " + symbol);

  const bool wantsQ4 = quarters.empty() || std::find(quarters.begin(), quarters.end(), 4) != quarters.end();
  if (filing10k && wantsQ4) {
    std::optional<int64_t> fyYear = year;
    if (!year) {
      try {
        std::shared_ptr<const Xbrl> annual = co_await edgar->xbrl(*filing10k);
        const velk::Frame& df = statementOf(annual, *filing10k);
        for (const std::string& label : df.columnNames()) {
          if (!contains(label, "(FY)")) continue;
          fyYear = readInteger(label.substr(0, label.find('-')));
          break;
        }
      } catch (...) {
        failureText(std::current_exception());
        fyYear = year;
      }
    }
    velk::Map q4 = co_await q4Segments(edgar, company, fyYear);
    if (!q4.empty()) {
      std::shared_ptr<const Xbrl> annual = co_await edgar->xbrl(*filing10k);
      const std::vector<std::string> label = {"Q4 " + yearText(fyYear)};
      velk::Value result = singlePeriodResult(symbol, annual.get(), q4, label);
      result.asMap().set(key("periods"), textList(label));
      co_return result;
    }
  }
  co_return singlePeriodResult(symbol, xbrl.get(), std::nullopt, std::nullopt);
}

velk::Awaitable<velk::Value> singlePeriodGuarded(Session* edgar, std::string symbol, std::optional<int64_t> year,
                                                 std::vector<int64_t> quarters) {
  std::string failure;
  try {
    velk::Value result = co_await singlePeriodSteps(edgar, symbol, year, std::move(quarters));
    co_return result;
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  velk::log::error("[sec] Error in XBRL fetch for {}: {}", symbol, failure);
  co_return errorForm("Failed to fetch XBRL data: " + failure);
}

velk::Awaitable<velk::Value> multiPeriod(Session* edgar, std::string symbol, std::optional<int64_t> year,
                                         std::optional<std::vector<int64_t>> quarters, std::optional<int64_t> periods) {
  std::optional<Company> company;
  std::string failure;
  try {
    Company c = co_await edgar->company(symbol);
    company = std::move(c);
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!company) co_return errorForm("Failed to get company " + symbol + ": " + failure);

  try {
    std::shared_ptr<const app::edgar::Facts> facts = co_await edgar->facts(*company);
    if (!facts) co_return errorForm("No facts found for " + symbol);
    if (!facts->income) co_return errorForm("No income statement found for " + symbol);
    const velk::Frame& df = *facts->income;
    const auto& descriptive = app::edgar::factsColumns();
    std::vector<std::string> all;
    for (const std::string& name : df.columnNames())
      if (std::find(descriptive.begin(), descriptive.end(), name) == descriptive.end()) all.push_back(name);
    if (all.empty()) co_return errorForm("No period columns found for " + symbol);
    std::vector<std::string> display = IOpSec::_extract_display_periods(all, year, quarters, periods);
    if (display.empty())
      co_return errorForm("No data found for specified filters (year=" + yearText(year) +
                          ", quarters=" + (quarters ? intList(*quarters).repr() : std::string("None")) + ")");
    velk::Map consolidated = IOpSec::_extract_metrics(&df, all);
    IOpSec::_calculate_comparisons(consolidated, all);
    velk::Map filter;
    filter.set(key("year"), optionalInt(year));
    filter.set(key("quarters"), quarters ? intList(*quarters) : velk::Value());
    filter.set(key("periods"), optionalInt(periods));
    velk::Map result;
    result.set(key("symbol"), velk::Value(symbol));
    result.set(key("filter"), velk::Value(std::move(filter)));
    result.set(key("periods"), textList(display));
    result.set(key("consolidated"), velk::Value(std::move(consolidated)));
    co_return velk::Value(std::move(result));
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  velk::log::error("[sec] Error fetching multi-period data for {}: {}", symbol, failure);
  co_return errorForm("Failed to fetch multi-period data: " + failure);
}

}  // namespace

velk::Awaitable<velk::Value> IOpSec::_earnings(std::string symbol, std::optional<int64_t> year,
                                               std::vector<int64_t> quarters, std::optional<int64_t> periods) {
  app::edgar::Settings settings = app::edgar::Settings::fromEnv();
  if (!settings.identityUsable())
    co_return errorForm("KORVANE_SEC_IDENTITY is not set (SEC requires a name and e-mail)");
  symbol = upper(symbol);
  velk::log::info("[sec] Fetching earnings for {} year={} quarters={} periods={}", symbol, optionalInt(year),
                  intList(quarters), optionalInt(periods));
  auto ex = co_await boost::asio::this_coro::executor;
  const double limit = settings.timeoutSeconds;
  Session edgar(ex, std::move(settings));
  const bool single = _is_single_period(periods);
  bool timedOut = false;
  try {
    if (single) {
      velk::Value result = co_await velk::withTimeout(singlePeriodGuarded(&edgar, symbol, year, quarters), limit);
      co_return result;
    }
    velk::Value result = co_await velk::withTimeout(multiPeriod(&edgar, symbol, year, quarters, periods), limit);
    co_return result;
  } catch (const velk::TimeoutError&) {
    timedOut = true;
  }
  (void)timedOut;
  if (single) {
    velk::log::error("[sec] Error in XBRL fetch for {}: timed out", symbol);
    co_return errorForm("Failed to fetch XBRL data: timed out");
  }
  velk::log::error("[sec] Error fetching multi-period data for {}: timed out", symbol);
  co_return errorForm("Failed to fetch multi-period data: timed out");
}

}  // namespace cmds
