// Yahoo's readings that keep their part as it is read (info's pairs, the
// statements' points, the news items) read what the whole document read
// into values and then taken apart reads, faults included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/yahoo_read.h"
#include "cmds/quotes/financial.h"
#include "velk/ourjson.h"

namespace {

namespace yahoo = app::yahoo;

std::string json(const velk::Value& v) { return velk::ourjson::dumps(v); }

std::string tableText(const yahoo::Table& t) {
  velk::List rows;
  for (size_t r = 0; r < t.index.size(); ++r) rows.push_back(velk::Value(velk::List{t.index[r], velk::Value(t.cells[r])}));
  return json(velk::Value(velk::List{velk::Value(t.columns), velk::Value(std::move(rows))}));
}

// What a reading gives, or the words it is refused with.
template <class F>
std::string outcome(F read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return std::string("refused: ") + e.what();
  }
}

TEST(YahooReadings, ReadAsTheirPartIsReadTheyGiveWhatTheWholeDocumentGives) {
  const std::vector<std::string> summaries = {
      R"({"quoteSummary":{"result":[{"price":{"maxAge":1,"regularMarketPrice":{"raw":189.5,"fmt":"189.50"},)"
      R"("empty":{},"fmtOnly":{"fmt":"1.2M"},"rawNull":{"raw":null,"fmt":"x"},"fmtNull":{"fmt":null},)"
      R"("nested":{"raw":{"raw":3}},"other":{"a":1},"plain":"text","none":null,"list":[{"raw":1}]},)"
      R"("summaryDetail":{"regularMarketPrice":{"raw":190}},"quoteType":[{"raw":1}]},)"
      R"({"price":{"second":{"raw":2}}}],"error":null}})",
      R"({"quoteSummary":{"result":[],"error":null}})",
      R"({"quoteSummary":{"error":{"description":"Not Found","code":{"a":{"b":{"raw":1}}}}}})",
      R"({"quoteSummary":{"result":["not a mapping"]}})",
      R"({"quoteSummary":{"result":[{"price":{"x":{"raw":1}}}]}} trailing)",
  };
  for (const std::string& body : summaries) {
    EXPECT_EQ(outcome([&] { return json(velk::Value(yahoo::readInfo(body))); }),
              outcome([&] { return json(velk::Value(yahoo::flattenInfo(yahoo::readQuoteSummary(body)))); }))
        << body;
  }

  const std::vector<std::string> types = {"annualTotalRevenue", "annualNetIncome"};
  const std::vector<std::string> series = {
      R"({"timeseries":{"result":[{"meta":{"symbol":["AAPL"],"type":["annualTotalRevenue"]},"annualTotalRevenue":[)"
      R"({"asOfDate":"2023-09-30","periodType":"12M","reportedValue":{"raw":383285000000.0,"fmt":"383B"}},null,)"
      R"({"asOfDate":"2024-09-30","reportedValue":{"fmt":"391B"}},{"asOfDate":"2022-09-30"}]},)"
      R"({"meta":{"type":["annualGrossProfit"]},"annualGrossProfit":[{"asOfDate":"2021-09-30","reportedValue":{"raw":1}}]},)"
      R"({"meta":{"type":["annualNetIncome"]},"annualNetIncome":[{"asOfDate":"2024-09-30","reportedValue":7}]}],"error":null}})",
      // A bad day in a measure not asked for is still refused.
      R"({"timeseries":{"result":[{"meta":{"type":["annualGrossProfit"]},"annualGrossProfit":[{"asOfDate":"2021-13-30"}]}]}})",
      R"({"timeseries":{"result":[{"meta":{"type":["annualTotalRevenue"]},"annualTotalRevenue":[{"reportedValue":{"raw":1}}]}]}})",
      R"({"timeseries":{"result":[{"meta":{"type":["annualTotalRevenue"]},"annualTotalRevenue":[{"asOfDate":null}]}]}})",
      R"({"timeseries":{"result":[{"meta":{"type":["annualTotalRevenue"]},"annualTotalRevenue":[{"asOfDate":20240930}]}]}})",
      R"({"timeseries":{"result":[{"meta":{"type":["annualTotalRevenue"]},"annualTotalRevenue":["a point"]}]}})",
      R"({"timeseries":{"error":"bad request"}})",
  };
  for (const std::string& body : series) {
    EXPECT_EQ(outcome([&] { return tableText(yahoo::takeTimeseries(body, types)); }),
              outcome([&] { return tableText(yahoo::readTimeseries(std::string_view(body), types)); }))
        << body;
  }

  const std::vector<std::string> news = {
      R"({"data":{"tickerStream":{"stream":[{"id":"n1","content":{"title":"Story","summary":"",)"
      R"("description":"What happened","provider":{"displayName":"Wire"},"pubDate":"2026-12-01T10:00:00Z",)"
      R"("clickThroughUrl":{"url":"https://example.com/n1"}}},{"id":"n2"},)"
      R"({"id":"n3","content":{"provider":"Wire","clickThroughUrl":"https://example.com/n3"}}],)"
      R"("pagination":{"uuids":{"a":{"b":1}}}}}})",
      R"({"data":{"tickerStream":{"stream":null}}})",
      R"({"data":{"tickerStream":"not a mapping"}})",
      R"({"data":{"tickerStream":{"stream":["not a mapping"]}}})",
      R"({"data":{"tickerStream":{"stream":[{"content":"not a mapping"}]}}})",
  };
  for (const std::string& body : news) {
    EXPECT_EQ(outcome([&] {
                return json(velk::Value(
                    yahoo::readNews(body, [](velk::Value item) { return cmds::YFinanceData::_flatten_news_item(item); })));
              }),
              outcome([&] { return json(cmds::YFinanceData::_flatten_news(yahoo::readNews(std::string_view(body)))); }))
        << body;
  }
}

}  // namespace
