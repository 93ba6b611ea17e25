// paper: trades recorded per symbol text at the given or the live price, the
// report in the log, and the refusals that record nothing.
#include <gtest/gtest.h>

#include <optional>
#include <memory>
#include <string>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

class Paper : public ::testing::Test {
 protected:
  // AAPL held in the quote state at the given prices.
  void holdAapl(std::optional<double> bid, std::optional<double> ask, std::optional<double> last = std::nullopt) {
    tws::Contract c = s.live.qualified(app::contractForName("AAPL"));
    auto t = std::make_shared<tws::Ticker>();
    t->contract = c;
    t->bid = bid;
    t->ask = ask;
    t->last = last;
    s.session().quoteState[*app::lookupKey(c)] = std::make_shared<app::ITicker>(t, s.session());
  }
  // (size, price) of every trade of a symbol's log.
  std::vector<std::pair<double, double>> trades(const std::string& symbol) {
    std::vector<std::pair<double, double>> out;
    auto it = s.session().paperLog.find(symbol);
    if (it == s.session().paperLog.end()) return out;
    for (const auto& t : it->second._trades) out.emplace_back(t.size.asFloat(), t.price.asFloat());
    return out;
  }
  CommandSession s;
};

using Trades = std::vector<std::pair<double, double>>;

TEST_F(Paper, PricesGivenOrLive) {
  holdAapl(10.00, 10.20);
  struct Case {
    const char* line;
    Trades after;  // AAPL's whole log after the line
  };
  const Case cases[] = {
      {"paper AAPL 100", {{100, 10.1}}},
      {"paper AAPL 100 150.00", {{100, 10.1}, {100, 150.0}}},
      {"paper AAPL 0", {{100, 10.1}, {100, 150.0}}},
      {"paper AAPL 0 99", {{100, 10.1}, {100, 150.0}}},
      {"paper AAPL -50 0", {{100, 10.1}, {100, 150.0}, {-50, 10.1}}},
      {"paper AAPL 10 150 200", {{100, 10.1}, {100, 150.0}, {-50, 10.1}, {10, 150.0}}},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    // The answer is the report the log shows: the log's report at the midpoint.
    EXPECT_EQ(r.value, velk::Value(s.session().paperLog["AAPL"].report(velk::Value(10.1)))) << c.line;
    double size = 0;
    for (const auto& t : trades("AAPL")) size += t.first;
    ASSERT_EQ(r.value.kind(), velk::Value::Kind::Map) << c.line;
    EXPECT_EQ(r.value.asMap().findText("total_size")->asFloat(), size) << c.line;
    const Trades got = trades("AAPL");
    ASSERT_EQ(got.size(), c.after.size()) << c.line;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.after[i].first) << c.line;
      EXPECT_NEAR(got[i].second, c.after[i].second, 1e-9) << c.line;
    }
    EXPECT_NE(cap.joined().find("INFO|[AAPL] Profit Report: {"), std::string::npos) << c.line << cap.joined();
  }
  // The other spelling is its own log.
  ASSERT_TRUE(s.run("paper aapl 5").ran());
  EXPECT_EQ(trades("aapl"), (Trades{{5, 10.1}}));
  EXPECT_EQ(trades("AAPL").size(), 4u);
}

TEST_F(Paper, TheReportValuesTheOpenTradeAtTheMidpoint) {
  holdAapl(10.00, 10.20);
  velk::log::Capture cap(velk::log::INFO);
  ASSERT_TRUE(s.run("paper AAPL 100").ran());
  const std::string text = cap.joined();
  // Open at its break-even price: nothing gained or lost yet.
  for (const char* part : {"'total_size': 100.0,", "'average_price': 10.1,", "'total_cost': 1010.0,", "'total_pl': 0.0"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST_F(Paper, TheLastPriceWhenNoSideIsQuoted) {
  holdAapl(std::nullopt, std::nullopt, 12.5);
  ASSERT_TRUE(s.run("paper AAPL 3").ran());
  EXPECT_EQ(trades("AAPL"), (Trades{{3, 12.5}}));
}

TEST_F(Paper, RefusalsRecordNothing) {
  holdAapl(10.00, std::nullopt);  // one side only: no live price
  struct Case {
    const char* line;
    const char* error;  // nullptr: the argument check refuses it
  };
  const Case cases[] = {
      {"paper AAPL 100", "Invalid trade parameters"},
      {"paper AAPL 100 -5", "Invalid trade parameters"},
      {"paper AAPL nan 10", "Invalid trade parameters"},
      {"paper AAPL 100 inf", "Invalid trade parameters"},
      {"paper AAPL -inf 10", "Invalid trade parameters"},
      {"paper MSFT 100 10", "Why doesn't MSFT exist in the quote state?"},
      {"paper AAPL", nullptr},
      {"paper AAPL ten", nullptr},
      {"paper AAPL 1 ten", nullptr},
  };
  for (const auto& c : cases) {
    if (c.error) {
      try {
        s.run(c.line);
        ADD_FAILURE() << c.line << " ran";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.line;
      }
    } else {
      EXPECT_FALSE(s.run(c.line).ran()) << c.line;
    }
  }
  EXPECT_TRUE(trades("AAPL").empty());
  EXPECT_TRUE(trades("MSFT").empty());
  EXPECT_TRUE(s.gateway().report().placements.empty());
}

TEST_F(Paper, AnUnknownSymbolTradesOnlyAtAGivenPrice) {
  ASSERT_TRUE(s.run("paper ZZZQX 10 4.5").ran());
  EXPECT_EQ(trades("ZZZQX"), (Trades{{10, 4.5}}));
  EXPECT_ANY_THROW(s.run("paper ZZZQX 10"));
  EXPECT_EQ(trades("ZZZQX").size(), 1u);
}

}  // namespace
