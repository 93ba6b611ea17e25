// The unset-number test, position-row text, sort keys of trades and
// portfolio rows, percent bounds and the nearest strike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/contracts/helpers.h"
#include "tws/wire.h"
#include "velk/dispatch.h"

namespace {

tws::PortfolioItem row(std::string localSymbol, std::string secType = "STK", std::string multiplier = "") {
  tws::PortfolioItem p;
  p.contract.localSymbol = std::move(localSymbol);
  p.contract.secType = std::move(secType);
  p.contract.multiplier = std::move(multiplier);
  return p;
}

TEST(Isset, MarkerAndAbsentAreUnset) {
  EXPECT_FALSE(app::isset(std::optional<double>{}));
  EXPECT_FALSE(app::isset(1.7976931348623157e308));
  EXPECT_FALSE(app::isset(velk::Decimal::fromDouble(tws::UNSET_DOUBLE)));
  EXPECT_FALSE(app::isset(std::optional<velk::Decimal>{}));
  EXPECT_TRUE(app::isset(0.0));
  EXPECT_TRUE(app::isset(-1.0));
  EXPECT_TRUE(app::isset(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(app::isset(velk::Decimal::fromString("1.7976931348623157E+308")));  // not the exact value
}

TEST(PositionRow, TextWithCostPerUnit) {
  auto option = row("IWM   250117C00500000", "OPT", "100");
  option.position = -2;
  option.marketPrice = 3.1;
  option.averageCost = 245;
  option.contract.conId = 12345;
  EXPECT_EQ(app::strFromPositionRow(option), "IWM   250117C00500000 :: OPT -2.00 MKT:3.10 CB:2.45 :: 12345");
  auto stock = row("AAPL");
  stock.position = 1234.5;
  stock.marketPrice = 1000;
  stock.averageCost = 1999.999;
  EXPECT_EQ(app::strFromPositionRow(stock), "AAPL :: STK 1,234.50 MKT:1,000.00 CB:2,000.00 :: 0");
  // The multiplier is read as Python reads a float: no hexadecimal form, and
  // "_" between digits.
  for (const char* bad : {"abc", "0x10", "1e"})
    EXPECT_THROW(app::strFromPositionRow(row("X", "OPT", bad)), velk::ValueError) << bad;
  option.contract.multiplier = "1_00";
  EXPECT_EQ(app::strFromPositionRow(option), "IWM   250117C00500000 :: OPT -2.00 MKT:3.10 CB:2.45 :: 12345");
  // A zero multiplier has no cost per unit: an error, never "CB:inf".
  for (const char* zero : {"0", "0.0", " -0 "}) {
    try {
      app::strFromPositionRow(row("X", "OPT", zero));
      ADD_FAILURE() << "no error for multiplier '" << zero << "'";
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "float division by zero") << zero;
    }
  }
}

TEST(PercentBounds, AroundTheMiddle) {
  auto [lo, hi] = app::boundsByPercentDifference(100, 0.05);
  EXPECT_DOUBLE_EQ(lo, 95.1219512195122);
  EXPECT_DOUBLE_EQ(hi, 105.12820512820511);
  EXPECT_EQ(app::boundsByPercentDifference(100, 0), (std::pair<double, double>{100, 100}));
  EXPECT_THROW(app::boundsByPercentDifference(100, 2), std::domain_error);
  EXPECT_THROW(app::boundsByPercentDifference(100, -2), std::domain_error);
}

TEST(SortKeys, TradesGroupByStatusThenDateSymbolName) {
  auto trade = [](std::string symbol, std::string local, std::string expiry, std::string status) {
    tws::Trade t;
    t.contract.symbol = std::move(symbol);
    t.contract.localSymbol = std::move(local);
    t.contract.lastTradeDateOrContractMonth = std::move(expiry);
    t.log.push_back(tws::TradeLogEntry{{}, "PendingSubmit", "", 0});
    t.log.push_back(tws::TradeLogEntry{{}, std::move(status), "", 0});
    return t;
  };
  using Key = std::vector<std::string>;
  EXPECT_EQ(app::tradeOrderCmp(trade("IWM", "IWM   250117C00500000", "20250117", "Submitted")),
            (Key{"Submitted", "250117C00500000", "IWM", "IWM"}));
  EXPECT_EQ(app::tradeOrderCmp(trade("ES", "ESZ4", "20241220", "Submitted")), (Key{"Submitted", "241220", "ES", "ESZ4"}));
  EXPECT_EQ(app::tradeOrderCmp(trade("AAPL", "AAPL", "", "Submitted")), (Key{"Submitted", "", "AAPL", "AAPL"}));
  EXPECT_EQ(app::tradeOrderCmp(trade("AAPL", "", "", "Filled")), (Key{"Filled", "-1", "AAPL", "AAPL"}));
  tws::Trade empty;
  EXPECT_THROW(app::tradeOrderCmp(empty), std::out_of_range);
}

TEST(SortKeys, PortfolioRowsOptionsByExpiryThenRootThenSingleWords) {
  std::vector<tws::PortfolioItem> rows{row("ESZ4"), row("AAPL"), row("IWM   250117C00500000"),
                                       row("QQQ   250110P00400000")};
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return app::portSort(a) < app::portSort(b); });
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.contract.localSymbol);
  EXPECT_EQ(order, (std::vector<std::string>{"QQQ   250110P00400000", "IWM   250117C00500000", "AAPL", "ESZ4"}));
  EXPECT_EQ(app::portSort(row("AAPL")), std::vector<std::string>{"AAPL"});
  EXPECT_EQ(app::portSort(row("IWM   250117C00500000")), (std::vector<std::string>{"250117", "IWM"}));
  EXPECT_EQ(app::portSort(row("A B CCCCCCCC")), (std::vector<std::string>{"CCCCCC", "B"}));
  EXPECT_THROW(app::portSort(row("   ")), std::out_of_range);
  EXPECT_THROW(app::sortLocalSymbol({"X"}), std::out_of_range);
}

TEST(FindNearest, IndexOfTheNearestValue) {
  const std::vector<double> strikes{100, 105, 110};
  const std::pair<double, long> rows[] = {{101, 0}, {102.5, 0}, {103, 1}, {105, 1}, {99, 0}, {111, 2}};
  for (auto [t, i] : rows) EXPECT_EQ(app::find_nearest(strikes, t), i) << t;
  EXPECT_EQ(app::find_nearest({5}, 9), 0);
  EXPECT_EQ(app::find_nearest({}, 5), -1);
  EXPECT_EQ(app::find_nearest({1, 2, 2, 3}, 2), 1);
}

}  // namespace
