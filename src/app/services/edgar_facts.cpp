/*
 * Turns a company-facts JSON document into one income-statement table with a column per fiscal
 * quarter. readCompanyFacts collects the usable entries of each line in the fixed table through
 * entriesOf, and takes the fiscal year's end from the latest annual entry among them. Only then
 * can it place entries in fiscal quarters, so collecting and placing are separate passes. For each
 * line the preferred concepts fill the quarters first, and a fourth quarter without its own figure
 * is worked out from the annual total. The newest quarters found across the lines become the
 * columns.
 */
#include "app/services/edgar_facts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <boost/json.hpp>

#include "app/services/edgar_dates.h"

namespace app::edgar {

namespace json = boost::json;

namespace {

// One row of the statement: the XBRL concepts that may supply it, the unit whose figures are read,
// and the is_total flag. A concept's figures in another unit are ignored.
struct Line {
  const char* fallbackLabel;
  std::vector<const char*> concepts;  // in order of preference
  const char* unit;
  bool total;
};

const std::vector<Line>& lines() {
  static const std::vector<Line> table = {
      {"Revenue",
       {"RevenueFromContractWithCustomerExcludingAssessedTax", "Revenues", "SalesRevenueNet",
        "RevenueFromContractWithCustomerIncludingAssessedTax"},
       "USD",
       false},
      {"Cost of Revenue", {"CostOfRevenue", "CostOfGoodsAndServicesSold", "CostOfGoodsSold", "CostOfServices"}, "USD",
       false},
      {"Gross Profit", {"GrossProfit"}, "USD", true},
      {"Operating Income", {"OperatingIncomeLoss"}, "USD", true},
      {"Net Income", {"NetIncomeLoss", "ProfitLoss", "NetIncomeLossAvailableToCommonStockholdersBasic"}, "USD", true},
      {"Earnings Per Share, Diluted", {"EarningsPerShareDiluted", "EarningsPerShareBasic"}, "USD/shares", false},
  };
  return table;
}

// Yields null both when `v` is not an object and when the key is absent, so lookups can be chained
// with one null test per step. The pointer goes into the document and lives only as long as it
// does.
const json::value* member(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->value();
}

std::string_view text(const json::value* v) {
  if (!v || !v->is_string()) return {};
  return v->get_string();
}

std::optional<double> number(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

struct Entry {
  Ymd start, end;
  // End minus start, so one less than the days covered: 2023-01-01 to 2023-03-31 gives 89.
  int64_t days = 0;
  double value = 0;
  std::string filed;
};

// The 10-Q and 10-K entries of one conceptName's unit with a quarter or a year span.
std::vector<Entry> entriesOf(const json::value& conceptName, std::string_view unit) {
  std::vector<Entry> out;
  const json::value* units = member(conceptName, "units");
  const json::value* list = units ? member(*units, unit) : nullptr;
  if (!list || !list->is_array()) return out;
  for (const json::value& e : list->get_array()) {
    std::string_view form = text(member(e, "form"));
    if (form != "10-Q" && form != "10-K" && form != "10-Q/A" && form != "10-K/A") continue;
    auto s = readDate(text(member(e, "start")));
    auto t = readDate(text(member(e, "end")));
    auto v = number(member(e, "val"));
    if (!s || !t || !v || !std::isfinite(*v)) continue;
    const int64_t days = dayNumber(*t) - dayNumber(*s);
    // Wide enough for quarters of 12 to 14 weeks (83 to 97 days by this count) and years of 52 or
    // 53 weeks (363 or 370). Six- and nine-month spans fall between the two ranges and are
    // dropped.
    const bool quarter = days >= 80 && days <= 100;
    const bool year = days >= 340 && days <= 380;
    if (!quarter && !year) continue;
    out.push_back({*s, *t, days, *v, std::string(text(member(e, "filed")))});
  }
  return out;
}

using Key = std::pair<int, int>;  // (fiscal year, quarter)

struct LineFigures {
  std::string label;
  std::map<Key, double> quarters;
  std::map<int, double> years;
};

}  // namespace

const std::vector<std::string>& factsColumns() {
  static const std::vector<std::string> names = {"label", "depth", "is_abstract", "is_total", "section", "confidence"};
  return names;
}

Facts readCompanyFacts(std::string_view text_, size_t periods) {
  json::parse_options opts;
  opts.max_depth = 64;
  boost::system::error_code ec;
  // Declared before `doc`, because the document's values live in this memory and must be destroyed
  // first.
  json::monotonic_resource mr(text_.size() * 2 + 4096);  // one block for the whole document
  json::value doc = json::parse(text_, ec, &mr, opts);
  if (ec) throw FactsError("company facts are not JSON: " + ec.message());
  if (!doc.is_object()) throw FactsError("company facts are not a JSON object");
  Facts facts;
  facts.entityName = std::string(text(member(doc, "entityName")));
  const json::value* all = member(doc, "facts");
  const json::value* gaap = all ? member(*all, "us-gaap") : nullptr;
  if (!gaap || !gaap->is_object()) return facts;

  // Every line's entries, and the fiscal year's end from the latest annual one.
  std::vector<std::vector<std::pair<std::string, std::vector<Entry>>>> found(lines().size());
  // Stays at 31 December when no line has an annual entry.
  Ymd fye{0, 12, 31};
  int64_t latestYearEnd = -1;
  for (size_t i = 0; i < lines().size(); ++i) {
    for (const char* name : lines()[i].concepts) {
      const json::value* conceptName = member(*gaap, name);
      if (!conceptName) continue;
      std::vector<Entry> entries = entriesOf(*conceptName, lines()[i].unit);
      if (entries.empty()) continue;
      for (const Entry& e : entries)
        if (e.days >= 340 && dayNumber(e.end) > latestYearEnd) {
          latestYearEnd = dayNumber(e.end);
          fye = e.end;
        }
      std::string label(text(member(*conceptName, "label")));
      found[i].emplace_back(label.empty() ? std::string(lines()[i].fallbackLabel) : label, std::move(entries));
    }
  }

  // Figures per fiscal quarter: the preferred conceptName first; within one, the
  // latest filing's figure.
  std::vector<LineFigures> figures(lines().size());
  for (size_t i = 0; i < lines().size(); ++i) {
    LineFigures& f = figures[i];
    for (auto& [label, entries] : found[i]) {
      // The first of the inner pair is the filing date of the figure held so far; an empty one
      // marks a slot not yet filled.
      std::map<Key, std::pair<std::string, double>> q;
      std::map<int, std::pair<std::string, double>> y;
      for (const Entry& e : entries) {
        FiscalQuarter fq = fiscalQuarterOf(e.end, fye.month, fye.day);
        if (e.days >= 340) {
          // A year-long span that does not end in the fiscal year's last quarter, such as a
          // trailing twelve months, is no annual total.
          if (fq.quarter != 4) continue;
          auto& slot = y[fq.year];
          // Dates as YYYY-MM-DD order as text, so a later filing replaces an earlier one and, on a
          // tie, the entry further down wins. An entry without a date is stored as a blank, which
          // is not empty yet sorts below any digit, so a dated entry replaces it.
          if (slot.first.empty() || e.filed >= slot.first) slot = {e.filed.empty() ? " " : e.filed, e.value};
        } else {
          auto& slot = q[{fq.year, fq.quarter}];
          if (slot.first.empty() || e.filed >= slot.first) slot = {e.filed.empty() ? " " : e.filed, e.value};
        }
      }
      bool used = false;
      // emplace leaves an existing key alone, so a less preferred concept only fills the gaps.
      for (auto& [k, v] : q)
        if (f.quarters.emplace(k, v.second).second) used = true;
      for (auto& [k, v] : y)
        if (f.years.emplace(k, v.second).second) used = true;
      if (used && f.label.empty()) f.label = label;
    }
    // A fourth quarter nobody filed: the year less its first three quarters.
    for (const auto& [year, total] : f.years) {
      if (f.quarters.count({year, 4})) continue;
      double sum = 0;
      bool complete = true;
      for (int q = 1; q <= 3 && complete; ++q) {
        auto it = f.quarters.find({year, q});
        if (it == f.quarters.end())
          complete = false;
        else
          sum += it->second;
      }
      // With a year of 100 and quarters of 20, 25 and 25, the fourth is 30. If one of the three is
      // missing, the fourth is left out, as the difference would contain both.
      if (complete) f.quarters[{year, 4}] = total - sum;
    }
  }

  // The latest quarters, newest first.
  std::vector<Key> keys;
  for (const LineFigures& f : figures)
    for (const auto& [k, v] : f.quarters) keys.push_back(k);
  // Pairs compare by year, then quarter, so descending order puts Q1 2024 before Q4 2023, and
  // unique then finds the duplicates side by side.
  std::sort(keys.begin(), keys.end(), std::greater<Key>());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.size() > periods) keys.resize(periods);
  if (keys.empty()) return facts;

  velk::Frame table;
  std::vector<size_t> kept;
  for (size_t i = 0; i < figures.size(); ++i) {
    // A line whose figures are all older than the kept quarters gets no row.
    bool any = std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return figures[i].quarters.count(k) > 0; });
    if (any) kept.push_back(i);
  }
  if (kept.empty()) return facts;
  std::vector<velk::Value> label, depth, abstract, total, section, confidence;
  for (size_t i : kept) {
    label.push_back(velk::Value(figures[i].label));
    depth.push_back(velk::Value(0));
    abstract.push_back(velk::Value(false));
    total.push_back(velk::Value(lines()[i].total));
    section.push_back(velk::Value("Income Statement"));
    confidence.push_back(velk::Value(1.0));
  }
  table.addColumn("label", std::move(label))
      .addColumn("depth", std::move(depth))
      .addColumn("is_abstract", std::move(abstract))
      .addColumn("is_total", std::move(total))
      .addColumn("section", std::move(section))
      .addColumn("confidence", std::move(confidence));
  for (const Key& k : keys) {
    std::vector<velk::Value> cells;
    for (size_t i : kept) {
      auto it = figures[i].quarters.find(k);
      cells.push_back(it == figures[i].quarters.end() ? velk::Frame::missing() : velk::Value(it->second));
    }
    table.addColumn("Q" + std::to_string(k.second) + " " + std::to_string(k.first), std::move(cells));
  }
  facts.income = std::move(table);
  return facts;
}

}  // namespace app::edgar
