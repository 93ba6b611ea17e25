// The financial command's table conversions and its count rule, each as a
// table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/services/yahoo_table.h"
#include "cmds/quotes/financial.h"
#include "velk/ourjson.h"

namespace {

using app::yahoo::Table;
using app::yahoo::timestamp;
using cmds::YFinanceData;

// Stands for a missing cell in a table. It is distinct from a null Value, and some conversions
// below treat the two differently.
const double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kJun30 = 1719705600;  // 2024-06-30 00:00:00 UTC
constexpr int64_t kMar31 = 1711843200;  // 2024-03-31 00:00:00 UTC

// The arguments are the column labels, the row labels and then the cells row by row, so
// cells[1][0] belongs to the second row label and the first column label.
Table table(std::vector<velk::Value> columns, std::vector<velk::Value> index,
            std::vector<std::vector<velk::Value>> cells) {
  return Table{std::move(columns), std::move(index), std::move(cells)};
}

// Comparing as text makes number types and key order count: 7 and 7.0 differ here, and so do two
// mappings with the same entries in another order.
std::string json(const velk::Value& v) { return velk::toJson(v); }

// Columns become the outer keys and row labels the inner ones, so the table is turned on its side:
// 61.9e9 in row 0, column 1 ends up under "2024-03-31" as TotalRevenue. In the shared-day case
// kJun30 and kJun30 + 3600 both format as 2024-06-30, so 3 replaces 1 while the key keeps its
// place before "other".
TEST(FinancialConvert, DataframeToDict) {
  struct Case {
    const char* name;
    Table df;
    std::string want;
  } cases[] = {
      {"timestamp columns give dates, missing cells null",
       table({timestamp(kJun30), timestamp(kMar31)}, {"TotalRevenue", "NetIncome"},
             {{velk::Value(64.7e9), velk::Value(61.9e9)}, {velk::Value(22.0e9), velk::Value(NaN)}}),
       R"({"2024-06-30":{"TotalRevenue":64700000000.0,"NetIncome":22000000000.0},)"
       R"("2024-03-31":{"TotalRevenue":61900000000.0,"NetIncome":null}})"},
      {"a text column is used as it is, a number label as text",
       table({"ttm"}, {velk::Value(int64_t{7}), "PeRatio"}, {{velk::Value(1)}, {velk::Value("x")}}),
       R"({"ttm":{"7":1,"PeRatio":"x"}})"},
      {"two columns of one day: one key, the later values, the first place",
       table({timestamp(kJun30), "other", timestamp(kJun30 + 3600)}, {"a"},
             {{velk::Value(1), velk::Value(2), velk::Value(3)}}),
       R"({"2024-06-30":{"a":3},"other":{"a":2}})"},
      {"no columns", table({}, {"a"}, {{}}), "{}"},
  };
  // The "no columns" case still has a row, which shows that a row label alone produces nothing.
  for (const auto& c : cases) EXPECT_EQ(json(YFinanceData::_dataframe_to_dict(c.df)), c.want) << c.name;
}

TEST(FinancialConvert, Recommendations) {
  // This is also the order of the cells in each full row below, and the order of keys in the
  // output.
  const std::vector<velk::Value> all = {"period", "strongBuy", "buy", "hold", "sell", "strongSell"};
  struct Case {
    // Counts are cut toward zero, not rounded: 21.9 gives 21 and -0.5 gives 0. A column that is
    // absent counts as zero, but a column that is present with a null or NaN cell is an error.
    const char* name;
    Table df;
    std::string want;  // empty: the conversion fails
  } cases[] = {
      {"every column; reals truncate",
       table(all, {velk::Value(0), velk::Value(1)},
             {{velk::Value("0m"), velk::Value(7), velk::Value(21.9), velk::Value(-0.5), velk::Value(1), velk::Value(0)},
              {velk::Value("-1m"), velk::Value(8), velk::Value(20), velk::Value(6), velk::Value(1), velk::Value(1)}}),
       R"([{"period":"0m","strongBuy":7,"buy":21,"hold":0,"sell":1,"strongSell":0},)"
       R"({"period":"-1m","strongBuy":8,"buy":20,"hold":6,"sell":1,"strongSell":1}])"},
      {"absent columns: null period, zero counts",
       table({"buy"}, {velk::Value(0)}, {{velk::Value(3)}}),
       R"([{"period":null,"strongBuy":0,"buy":3,"hold":0,"sell":0,"strongSell":0}])"},
      {"a missing count fails the whole conversion", table({"buy"}, {velk::Value(0)}, {{velk::Value(NaN)}}), ""},
      {"a null count fails too", table({"buy"}, {velk::Value(0)}, {{velk::Value()}}), ""},
  };
  for (const auto& c : cases) {
    if (c.want.empty()) {
      // One bad count leaves no partial list behind: the exception replaces the result for every
      // row.
      EXPECT_THROW(YFinanceData::_format_recommendations(c.df), std::exception) << c.name;
    } else {
      EXPECT_EQ(json(YFinanceData::_format_recommendations(c.df)), c.want) << c.name;
    }
  }
}

TEST(FinancialConvert, Holders) {
  struct Case {
    const char* name;
    Table df;
    std::string want;
  } cases[] = {
      {"a Count row becomes an integer; others stay",
       table({"Value"}, {"insidersPercentHeld", "institutionsCount", "lowercount"},
             {{velk::Value(0.0172)}, {velk::Value(1234.0)}, {velk::Value(1234.0)}}),
       R"([{"category":"insidersPercentHeld","value":0.0172},{"category":"institutionsCount","value":1234},)"
       R"({"category":"lowercount","value":1234.0}])"},
      {"a row without cells", table({}, {"institutionsCount"}, {{}}),
       R"([{"category":"institutionsCount","value":null}])"},
      {"a null Count stays null", table({"Value"}, {"Count"}, {{velk::Value()}}), R"([{"category":"Count","value":null}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(YFinanceData::_format_holders(c.df)), c.want) << c.name;
  // NaN has no integer form, so under a Count label it throws, whereas a null in the same place
  // passes through as null.
  EXPECT_THROW(YFinanceData::_format_holders(table({"Value"}, {"institutionsCount"}, {{velk::Value(NaN)}})),
               std::exception);
}

// A cell makes an entry when it is a number above zero; 0, -0.2, NaN, null and the text "0.3" are
// dropped. Dividends come out as reals (1 gives 1.0), while splits come out as text that keeps the
// number's own form: 3 gives "3" and 2.0 gives "2.0".
TEST(FinancialConvert, ZeroActionsDropped) {
  // Both columns have to exist, even when one of them holds nothing but zeros.
  const std::vector<velk::Value> cols = {"Dividends", "Stock Splits"};
  struct Case {
    const char* name;
    Table df;
    std::string want;
  } cases[] = {
      {"one of each on one day",
       table(cols, {timestamp(kJun30)}, {{velk::Value(0.5), velk::Value(2.0)}}),
       R"({"dividends":[{"date":"2024-06-30","dividend":0.5}],"splits":[{"date":"2024-06-30","stockSplit":"2.0"}]})"},
      {"an integer split in digits, an integer dividend as a real",
       table(cols, {timestamp(kMar31)}, {{velk::Value(1), velk::Value(3)}}),
       R"({"dividends":[{"date":"2024-03-31","dividend":1.0}],"splits":[{"date":"2024-03-31","stockSplit":"3"}]})"},
      {"a fractional split keeps its digits",
       table(cols, {timestamp(kMar31)}, {{velk::Value(0), velk::Value(1.5)}}),
       R"({"dividends":[],"splits":[{"date":"2024-03-31","stockSplit":"1.5"}]})"},
      {"zero, negative, missing and text cells",
       table(cols, {timestamp(kMar31), timestamp(kJun30), timestamp(kJun30 + 86400)},
             {{velk::Value(0.0), velk::Value(0.0)},
              {velk::Value(-0.2), velk::Value(NaN)},
              {velk::Value("0.3"), velk::Value()}}),
       R"({"dividends":[],"splits":[]})"},
      {"row order kept",
       table(cols, {timestamp(kJun30), timestamp(kMar31)}, {{velk::Value(0.2), velk::Value(0)}, {velk::Value(0.1), velk::Value(0)}}),
       R"({"dividends":[{"date":"2024-06-30","dividend":0.2},{"date":"2024-03-31","dividend":0.1}],"splits":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(YFinanceData::_filter_zero_actions(c.df)), c.want) << c.name;
  // The date and the dividend are valid here, so the absent "Stock Splits" column is what makes
  // this throw.
  EXPECT_THROW(YFinanceData::_filter_zero_actions(table({"Dividends"}, {timestamp(kJun30)}, {{velk::Value(1)}})),
               std::exception);
  // The dividend of 1 passes the filter, so the row needs a date, and a text label can't supply
  // one.
  EXPECT_THROW(YFinanceData::_filter_zero_actions(table(cols, {"not a date"}, {{velk::Value(1), velk::Value(0)}})),
               std::exception);
}

// The summary is preferred to the description, an empty summary falls back to it, and with neither
// the text is "" and not null. Provider and link may be a mapping or a plain value; empty values
// such as "" or 0 become null.
TEST(FinancialConvert, FlattenNews) {
  struct Case {
    const char* name;
    std::string items;  // JSON list
    std::string want;
  } cases[] = {
      {"a full item",
       R"([{"id":"n1","content":{"title":"T","summary":"S","description":"D","provider":{"displayName":"Reuters"},)"
       R"("pubDate":"2024-06-30T12:00:00Z","clickThroughUrl":{"url":"https://x/1"}}}])",
       R"([{"id":"n1","title":"T","description":"S","provider":"Reuters","published":"2024-06-30T12:00:00Z",)"
       R"("link":"https://x/1"}])"},
      {"no content", R"([{"id":"n2"}])",
       R"([{"id":"n2","title":null,"description":"","provider":null,"published":null,"link":null}])"},
      {"an empty summary falls back; plain provider and link",
       R"([{"content":{"summary":"","description":"D","provider":"AP","clickThroughUrl":"https://x/2"}}])",
       R"([{"id":null,"title":null,"description":"D","provider":"AP","published":null,"link":"https://x/2"}])"},
      {"empty plain provider and link; a link mapping without url",
       R"([{"content":{"provider":"","clickThroughUrl":{}}},{"content":{"provider":0,"clickThroughUrl":""}}])",
       R"([{"id":null,"title":null,"description":"","provider":null,"published":null,"link":null},)"
       R"({"id":null,"title":null,"description":"","provider":null,"published":null,"link":null}])"},
  };
  for (const auto& c : cases) {
    const velk::Value items = velk::ourjson::loads(c.items);
    EXPECT_EQ(json(YFinanceData::_flatten_news(items.asList())), c.want) << c.name;
  }
  // An item that isn't a mapping, or a content that isn't one, throws. A missing content is
  // different: the "no content" case above fills in defaults.
  for (const char* bad : {R"([5])", R"([{"content":"text"}])"})
    EXPECT_THROW(YFinanceData::_flatten_news(velk::ourjson::loads(bad).asList()), std::exception) << bad;
}

// The result tells whether there is data, as 1 or 0. A mapping with an "error" key gives 0
// although it isn't empty, and so does a list holding the text "error".
TEST(FinancialConvert, CountRule) {
  struct Case {
    const char* data;
    int want;
  } cases[] = {
      {"{}", 0}, {R"({"error":"x"})", 0}, {R"({"a":1})", 1}, {"[]", 0}, {R"(["error"])", 0}, {R"([{"id":1}])", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::reportCount(velk::ourjson::loads(c.data)), c.want) << c.data;
}

}  // namespace
