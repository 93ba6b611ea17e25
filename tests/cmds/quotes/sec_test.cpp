// The sec command's word readers, its cell reader, and the metrics,
// comparisons, segments and period filters it builds from a statement table.
#include "cmds/quotes/sec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "velk/frame.h"
#include "velk/value.h"

using cmds::IOpSec;

namespace {

const double kNaN = std::nan("");

// A statement table: descriptive columns first, then period columns.
velk::Frame table(const std::vector<std::string>& names, const std::vector<std::vector<velk::Value>>& rows) {
  velk::Frame f;
  for (size_t c = 0; c < names.size(); ++c) {
    std::vector<velk::Value> cells;
    for (const auto& r : rows) cells.push_back(r[c]);
    f.addColumn(names[c], std::move(cells));
  }
  return f;
}

std::string json(const velk::Map& m) { return velk::toJson(velk::Value(m)); }

}  // namespace

TEST(SecWords, YearQuarterAndPeriodReaders) {
  struct Year {
    std::string word;
    std::optional<int64_t> want;
  };
  const Year years[] = {{"", std::nullopt},     {"2025", 2025},          {"1900", 1900},
                        {"2100", 2100},         {"1899", std::nullopt},  {"2101", std::nullopt},
                        {"25", std::nullopt},   {"q1", std::nullopt},    {"Q2025", std::nullopt},
                        {"+2025", 2025},        {"-2025", std::nullopt}, {" 2025", std::nullopt},
                        {"2_025", std::nullopt}, {"p8", std::nullopt},   {"99999999999999999999999", std::nullopt},
                        {"all", std::nullopt}};
  for (const auto& c : years) EXPECT_EQ(IOpSec::_parse_year(c.word), c.want) << c.word;

  struct Quarter {
    std::string word;
    std::vector<int64_t> want;
  };
  const Quarter quarters[] = {{"q1", {1}},    {"Q1", {1}},          {"1", {1}},       {"q1q2", {1, 2}},
                              {"q1,q2", {1, 2}}, {"12", {1, 2}},    {"1-4", {1, 4}},  {"q21", {2, 1}},
                              {"q11", {1, 1}},  {"q5", {}},         {"q0", {}},       {"p8", {}},
                              {"all", {}},      {"2025", {2, 2}},   {"", {}}};
  for (const auto& c : quarters) EXPECT_EQ(IOpSec::_parse_quarter(c.word), c.want) << c.word;

  struct Periods {
    std::string word;
    std::optional<int64_t> want;
  };
  const Periods periods[] = {{"", 1},       {"p1", 1},   {"p4", 4},           {"P4", 4},
                             {"p8", 8},     {"12", 12},  {"p12", 12},         {"all", std::nullopt},
                             {"ALL", std::nullopt},      {"p0", std::nullopt}, {"p00", 0},
                             {"p", 4},      {"px", 4},   {"foo", 4},          {"p-3", -3},
                             {"-2", -2},    {"p+5", 5},  {"p 5", 4},
                             {"p99999999999999999999", INT64_MAX},
                             {"-99999999999999999999", INT64_MIN}};
  for (const auto& c : periods) EXPECT_EQ(IOpSec::_parse_periods(c.word), c.want) << c.word;
}

TEST(SecCells, SafeParse) {
  struct Case {
    velk::Value v;
    std::optional<double> want;
    bool nan = false;
  };
  const Case cases[] = {
      {velk::Value(), std::nullopt},
      {velk::Value("1,234.5"), 1234.5},
      {velk::Value("  12.5%  "), 12.5},
      {velk::Value("-"), std::nullopt},
      {velk::Value("N/A"), std::nullopt},
      {velk::Value("nan"), std::nullopt},
      {velk::Value(""), std::nullopt},
      {velk::Value("n/a"), std::nullopt},
      {velk::Value("(5)"), std::nullopt},
      {velk::Value("$5"), std::nullopt},
      {velk::Value("NaN"), std::nullopt, true},
      {velk::Value("-Infinity"), -INFINITY},
      {velk::Value("1e3"), 1000.0},
      {velk::Value("0x10"), std::nullopt},
      {velk::Value(kNaN), std::nullopt},
      {velk::Value(7), 7.0},
      {velk::Value(true), 1.0},
      {velk::Value(2.5), 2.5},
      {velk::Value(velk::Decimal::fromString("1.25")), 1.25},
      {velk::Value(velk::List{velk::Value(1)}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = IOpSec::_safe_parse(c.v);
    if (c.nan) {
      ASSERT_TRUE(got.has_value()) << c.v.repr();
      EXPECT_TRUE(std::isnan(*got)) << c.v.repr();
      continue;
    }
    EXPECT_EQ(got, c.want) << c.v.repr();
  }
  EXPECT_EQ(IOpSec::_calculate_yoy(110.0, 100.0), 0.1);
  EXPECT_EQ(IOpSec::_calculate_yoy(-50.0, -100.0), -0.5);  // the prior keeps its sign
  EXPECT_EQ(IOpSec::_calculate_yoy(1.0, 0.0), std::nullopt);
  EXPECT_EQ(IOpSec::_calculate_yoy(std::nullopt, 1.0), std::nullopt);
  EXPECT_EQ(IOpSec::_calculate_yoy(1.0, std::nullopt), std::nullopt);
}

TEST(SecMetrics, FirstMatchingRowFillsAMetric) {
  const std::vector<std::string> cols = {"label", "concept", "2025-03-31 (Q3)", "2024-03-31 (Q3)"};
  const velk::Frame df = table(cols, {
      {velk::Value("Revenue:"), velk::Value("us-gaap_RevenuesAbstract"), velk::Frame::missing(), velk::Frame::missing()},
      {velk::Value("Cost of revenue"), velk::Value("us-gaap_CostOfRevenue"), velk::Value(40e6), velk::Value(30e6)},
      {velk::Value("Total revenue"), velk::Value("us-gaap_Revenues"), velk::Value(100e6), velk::Value(80e6)},
      {velk::Value("Operating\nincome, total"), velk::Value("x_OpInc"), velk::Value(42e6), velk::Value("1,000,000")},
      {velk::Value("Net income per share"), velk::Value("x_Other"), velk::Value(1.5), velk::Value(1.25)},
      {velk::Value("Net income"), velk::Value("us-gaap_NetIncomeLoss"), velk::Value(30e6), velk::Value(20e6)},
  });
  const std::vector<std::string> periods = {"2025-03-31 (Q3)", "2024-03-31 (Q3)"};
  const velk::Map m = IOpSec::_extract_metrics(&df, periods);
  // "Cost of revenue" comes first and fills Revenue; "Net income per share"
  // fills Net Income and, being per share, stays undivided; no row says EPS.
  EXPECT_EQ(json(m),
            "{\"Revenue\":{\"values\":{\"2025-03-31 (Q3)\":40.0,\"2024-03-31 (Q3)\":30.0}},"
            "\"Operating Income\":{\"values\":{\"2025-03-31 (Q3)\":42.0,\"2024-03-31 (Q3)\":1.0}},"
            "\"Net Income\":{\"values\":{\"2025-03-31 (Q3)\":1.5,\"2024-03-31 (Q3)\":1.25}},"
            "\"Operating Margin\":{\"values\":{\"2025-03-31 (Q3)\":1.05,\"2024-03-31 (Q3)\":0.03333333333333333},"
            "\"is_ratio\":true}}");

  // One period column, no table, no rows: no metrics.
  EXPECT_TRUE(IOpSec::_extract_metrics(&df, {"2025-03-31 (Q3)"}).empty());
  EXPECT_TRUE(IOpSec::_extract_metrics(nullptr, periods).empty());
  const velk::Frame nothing;
  EXPECT_TRUE(IOpSec::_extract_metrics(&nothing, periods).empty());
}

TEST(SecMetrics, RowKeyStandsInForAMissingLabelAndOneRowFillsSeveral) {
  velk::Frame df = table({"concept", "c0", "c1"}, {
      {velk::Value("us-gaap_Revenues"), velk::Value(10e6), velk::Value(0.0)},
  });
  df.setIndex({velk::Value("Operating income")});
  const velk::Map m = IOpSec::_extract_metrics(&df, {"c0", "c1"});
  // One row fills Revenue (by its concept) and Operating Income (by its row
  // key); revenue is 0 in c1, so c1 has no margin.
  EXPECT_EQ(json(m),
            "{\"Revenue\":{\"values\":{\"c0\":10.0,\"c1\":0.0}},"
            "\"Operating Income\":{\"values\":{\"c0\":10.0,\"c1\":0.0}},"
            "\"Operating Margin\":{\"values\":{\"c0\":1.0},\"is_ratio\":true}}");

  // No revenue where operating income is present: no margin at all.
  velk::Frame noRevenue = table({"label", "c0", "c1"}, {
      {velk::Value("Operating income"), velk::Value(5e6), velk::Value(4e6)},
      {velk::Value("Revenue"), velk::Value(0), velk::Frame::missing()},
  });
  EXPECT_FALSE(IOpSec::_extract_metrics(&noRevenue, {"c0", "c1"}).contains(velk::Value("Operating Margin")));
}

TEST(SecComparisons, FiveColumnsQuarterAndYearPairs) {
  const std::vector<std::string> cols = {"c0", "c1", "c2", "c3", "c4"};
  velk::Frame df = table({"label", "c0", "c1", "c2", "c3", "c4"}, {
      {velk::Value("Revenue"), velk::Value(110e6), velk::Value(100e6), velk::Value(50e6), velk::Value(40e6),
       velk::Value(100e6)},
      {velk::Value("Operating income"), velk::Value(55e6), velk::Value(40e6), velk::Value(0.0), velk::Value(10e6),
       velk::Value(20e6)},
      {velk::Value("Net income"), velk::Value(5e6), velk::Frame::missing(), velk::Frame::missing(),
       velk::Frame::missing(), velk::Frame::missing()},
  });
  velk::Map m = IOpSec::_extract_metrics(&df, cols);
  IOpSec::_calculate_comparisons(m, cols);
  const velk::Map& rev = m.at(velk::Value("Revenue")).asMap();
  EXPECT_EQ(velk::toJson(rev.at(velk::Value("yoy"))),
            "{\"c0\":{\"value\":0.1,\"prior_period\":\"c4\",\"current\":110.0,\"prior\":100.0}}");
  EXPECT_EQ(velk::toJson(rev.at(velk::Value("qoq"))),
            "{\"c0\":{\"value\":0.1,\"prior_period\":\"c1\",\"current\":110.0,\"prior\":100.0},"
            "\"c1\":{\"value\":1.0,\"prior_period\":\"c2\",\"current\":100.0,\"prior\":50.0},"
            "\"c2\":{\"value\":0.25,\"prior_period\":\"c3\",\"current\":50.0,\"prior\":40.0},"
            "\"c3\":{\"value\":-0.6,\"prior_period\":\"c4\",\"current\":40.0,\"prior\":100.0}}");
  // "yoy" comes before "qoq"; a prior of 0 gives no record (c1 against c2).
  const velk::Map& op = m.at(velk::Value("Operating Income")).asMap();
  EXPECT_EQ(op.entries()[1].first.asText(), "yoy");
  EXPECT_EQ(op.entries()[2].first.asText(), "qoq");
  EXPECT_FALSE(op.at(velk::Value("qoq")).asMap().contains(velk::Value("c1")));
  // Margins compare as differences of fractions.
  const velk::Map& margin = m.at(velk::Value("Operating Margin")).asMap();
  EXPECT_DOUBLE_EQ(margin.at(velk::Value("qoq")).asMap().at(velk::Value("c0")).asMap().at(velk::Value("value")).asFloat(),
                   0.5 - 0.4);
  EXPECT_DOUBLE_EQ(margin.at(velk::Value("yoy")).asMap().at(velk::Value("c0")).asMap().at(velk::Value("value")).asFloat(),
                   0.5 - 0.2);
  // A metric without the columns a comparison needs keeps only its values.
  EXPECT_EQ(json(m.at(velk::Value("Net Income")).asMap()), "{\"values\":{\"c0\":5.0}}");

  // One period column: unchanged.
  velk::Map once = IOpSec::_extract_metrics(&df, cols);
  const std::string before = json(once);
  IOpSec::_calculate_comparisons(once, {"c0"});
  EXPECT_EQ(json(once), before);
}

TEST(SecSegments, NestedAndFlatForms) {
  const std::vector<std::string> names = {"label", "concept", "dimension_axis", "c0", "c1"};
  const velk::Value none = velk::Frame::missing();
  const velk::Frame df = table(names, {
      {velk::Value("Revenue"), velk::Value("us-gaap_Revenues"), none, velk::Value(100e6), velk::Value(90e6)},
      {velk::Value("Cloud"), velk::Value("us-gaap_Revenues"), velk::Value("us-gaap:StatementBusinessSegmentsAxis"),
       velk::Value(60e6), velk::Value(50e6)},
      {velk::Value("Hardware cost"), velk::Value("us-gaap_Revenues"), velk::Value("srt:ProductOrServiceAxis"),
       velk::Value(10e6), none},
      {velk::Value("Devices"), velk::Value("us-gaap_CostOfGoodsSold"), velk::Value("srt:ProductOrServiceAxis"),
       velk::Value(5e6), velk::Value(4e6)},
      {velk::Value("Corporate"), velk::Value("x_OperatingIncomeLoss"), velk::Value("srt:ConsolidationItemsAxis"),
       velk::Value(-2e6), velk::Value(-1e6)},
      {velk::Value("Eliminations"), velk::Value("x_Other"), velk::Value("srt:ConsolidationItemsAxis"),
       velk::Value(1e6), none},
      {velk::Value("Cloud"), velk::Value("us-gaap_Revenues"), velk::Value("us-gaap:StatementBusinessSegmentsAxis"),
       velk::Value(1.0), velk::Value(1.0)},
      {velk::Value("Empty"), velk::Value("us-gaap_Revenues"), velk::Value("srt:ProductOrServiceAxis"), none, none},
      {velk::Value("Geo"), velk::Value("us-gaap_Revenues"), velk::Value("srt:StatementGeographicalAxis"),
       velk::Value(7e6), none},
      {velk::Value(""), velk::Value("us-gaap_Revenues"), velk::Value("srt:ProductOrServiceAxis"), velk::Value(7e6), none},
  });
  EXPECT_EQ(json(IOpSec::_extract_segments(df, {"c0", "c1"})),
            "{\"revenue\":{\"Cloud\":{\"values\":{\"c0\":60.0,\"c1\":50.0}},"
            "\"Hardware cost\":{\"values\":{\"c0\":10.0}}},"
            "\"cost\":{\"Devices\":{\"values\":{\"c0\":5.0,\"c1\":4.0}}},"
            "\"operating_income\":{\"Corporate\":{\"values\":{\"c0\":-2.0,\"c1\":-1.0}}},"
            "\"other\":{\"Eliminations\":{\"values\":{\"c0\":1.0}}}}");
  // Flat: one column; a row whose concept names none of the words is skipped.
  EXPECT_EQ(json(IOpSec::_extract_segments(df, {}, std::string("c1"))),
            "{\"Cloud\":50.0,\"Devices\":4.0,\"Corporate\":-1.0}");

  // Flat: a skipped row does not block a later one of its label; a label's
  // first qualifying row marks it seen even without a value.
  const velk::Frame twice = table(names, {
      {velk::Value("A"), velk::Value("x_Other"), velk::Value("srt:ProductOrServiceAxis"), velk::Value(1e6), none},
      {velk::Value("A"), velk::Value("x_Revenue"), velk::Value("srt:ProductOrServiceAxis"), velk::Value(2e6), none},
      {velk::Value("B"), velk::Value("x_Revenue"), velk::Value("srt:ProductOrServiceAxis"), none, none},
      {velk::Value("B"), velk::Value("x_Revenue"), velk::Value("srt:ProductOrServiceAxis"), velk::Value(3e6), none},
  });
  EXPECT_EQ(json(IOpSec::_extract_segments(twice, {}, std::string("c0"))), "{\"A\":2.0}");
  // Nested: a label whose first row has no value is never filled later.
  EXPECT_EQ(json(IOpSec::_extract_segments(twice, {"c0", "c1"})), "{\"other\":{\"A\":{\"values\":{\"c0\":1.0}}}}");

  // No axis column: no segments.
  const velk::Frame plain = table({"label", "c0"}, {{velk::Value("Revenue"), velk::Value(1.0)}});
  EXPECT_TRUE(IOpSec::_extract_segments(plain, {"c0"}).empty());
}

TEST(SecPeriods, DisplayFiltersAndCuts) {
  std::vector<std::string> all;
  for (int y = 2025; y >= 2022; --y)
    for (int q = 4; q >= 1; --q) all.push_back("Q" + std::to_string(q) + " " + std::to_string(y));
  using Q = std::optional<std::vector<int64_t>>;
  struct Case {
    std::optional<int64_t> year;
    Q quarters;
    std::optional<int64_t> periods;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, all},
      {std::nullopt, Q{std::vector<int64_t>{}}, 4, {"Q4 2025", "Q3 2025", "Q2 2025", "Q1 2025"}},
      {2024, std::nullopt, 8, {"Q4 2024", "Q3 2024", "Q2 2024", "Q1 2024"}},
      {2024, Q{std::vector<int64_t>{}}, 2, {"Q4 2024", "Q3 2024"}},
      {std::nullopt, Q{std::vector<int64_t>{1}}, 4, {"Q1 2025", "Q1 2024", "Q1 2023", "Q1 2022"}},
      {2023, Q{std::vector<int64_t>{1, 3}}, std::nullopt, {"Q3 2023", "Q1 2023"}},
      {2023, Q{std::vector<int64_t>{3, 1, 3, 3, 1}}, std::nullopt, {"Q3 2023", "Q1 2023"}},  // repeats count once
      {0, Q{std::vector<int64_t>{2}}, 1, {"Q2 2025"}},
      {2019, Q{std::vector<int64_t>{1}}, 4, {}},
      {2024, std::nullopt, -2, {"Q4 2024", "Q3 2024"}},
      {2024, std::nullopt, -4, {}},
      {2024, std::nullopt, -40, {}},
      {2024, std::nullopt, INT64_MIN, {}},
      {std::nullopt, std::nullopt, 0, all},
      {std::nullopt, std::nullopt, 100, all},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IOpSec::_extract_display_periods(all, c.year, c.quarters, c.periods), c.want)
        << c.year.value_or(-1) << " " << c.periods.value_or(-1);
}
