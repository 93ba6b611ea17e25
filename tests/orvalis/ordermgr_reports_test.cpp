// The order manager's checks (validation, health, analysis) and its text
// reports, verbatim.
#include <gtest/gtest.h>

#include "ordermgr_fixture.h"
#include "velk/clock.h"

using namespace ordermgr_test;
using orvalis::OrderId;
using orvalis::OrderMgr;
using orvalis::Trade;
namespace DV = orvalis::DataValidator;

namespace {

class ChecksTest : public DataDirTest {};

TEST_F(ChecksTest, EmptyManagerIsHealthy) {
  OrderMgr m("checks");
  EXPECT_TRUE(m.validate_consistency().empty());
  auto h = m.health_check();
  EXPECT_EQ(h.status, "healthy");
  EXPECT_EQ(h.total_positions, 0);
  EXPECT_EQ(h.total_trades, 0);
  EXPECT_TRUE(h.warnings.empty() && h.errors.empty() && h.violations.empty());
  EXPECT_FALSE(m.analyze_position(1));
}

TEST_F(ChecksTest, NegativeAverageAfterProfitableSale) {
  OrderMgr m("checks");
  m.add_trade(5, trade(1, 100, 10, 0, 0));
  m.add_trade(5, trade(2, 300, -5, 0, 1));
  auto h = m.health_check();
  EXPECT_EQ(h.status, "warnings");
  const std::vector<std::string> want = {"Position 5: average_price=-100.0 is negative (should always be positive)"};
  EXPECT_EQ(h.warnings, want);
  EXPECT_EQ(h.violations, want);
  EXPECT_EQ(h.total_trades, 2);
  auto v = m.validate_consistency();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].position_key, "5");
  EXPECT_FALSE(v[0].is_valid);
  EXPECT_EQ(v[0].errors, (std::vector<std::string>{
                             "Position average_price -100.0 is negative (should always be positive in Position class)"}));
}

TEST_F(ChecksTest, TradeFindings) {
  Trade t(OrderId{7, 1234}, 10, 5, -1.5);
  EXPECT_EQ(DV::validate_trade(t), (std::vector<std::string>{"Trade commission -1.5 is negative (unusual)"}));
  auto p = position(1, {t});
  EXPECT_EQ(DV::validate_position_consistency(*p),
            (std::vector<std::string>{"Trade (7, 1234): Trade commission -1.5 is negative (unusual)"}));
  Trade bad(OrderId{7, 1}, 1, 0, -1);
  bad.price = -2.5;
  EXPECT_EQ(DV::validate_trade(bad), (std::vector<std::string>{"Trade price -2.5 is negative (not allowed)",
                                                               "Trade commission -1.0 is negative (unusual)",
                                                               "Trade quantity is zero (may indicate data error)"}));
}

TEST_F(ChecksTest, SummaryFindings) {
  orvalis::PositionSummary s(0, 100, 0, 0, at(0));
  EXPECT_EQ(DV::validate_position_summary_consistency(s),
            (std::vector<std::string>{"PositionSummary qty 0 is not positive", "PositionSummary stop 0.0 is not positive"}));
}

TEST_F(ChecksTest, AnalysisRunningTotals) {
  OrderMgr m("checks");
  m.add_trade(1, trade(1, 100, 10, 1, 0));
  m.add_trade(1, trade(2, 110, 10, 1, 1));
  auto a = m.analyze_position(1);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->trade_flow.size(), 2u);
  EXPECT_EQ(a->trade_flow[0].running_qty, 10.0);
  EXPECT_EQ(a->trade_flow[0].running_cost, 1001.0);
  EXPECT_DOUBLE_EQ(a->trade_flow[0].running_avg, 100.1);
  EXPECT_EQ(a->trade_flow[1].running_cost, 2102.0);
  EXPECT_DOUBLE_EQ(a->calculations.final_avg_price, 105.1);
  EXPECT_TRUE(a->calculations.qty_matches && a->calculations.avg_price_matches);

  // Out of time order: the flow follows time and passes through zero.
  m.add_trade(2, trade(1, 10, 10, 0, 1));
  m.add_trade(2, trade(2, 10, 5, 0, 3));
  m.add_trade(2, trade(3, 12, -10, 0, 2));
  auto b = m.analyze_position(2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->trade_flow[1].orderid, (OrderId{7, 3}));
  EXPECT_EQ(b->trade_flow[1].running_qty, 0.0);
  EXPECT_EQ(b->trade_flow[1].running_avg, b->trade_flow[1].running_cost);
  EXPECT_EQ(b->trade_flow[2].running_qty, 5.0);

  m.add_trade(3, trade(1, 100, -10, 5, 0));
  auto c = m.analyze_position(3);
  EXPECT_EQ(c->trade_flow[0].running_cost, -1005.0);
  EXPECT_DOUBLE_EQ(c->trade_flow[0].running_avg, 100.5);
}

// ---- reports -----------------------------------------------------------------------------

class ReportsTest : public DataDirTest {};

TEST_F(ReportsTest, EmptyDebugSummary) {
  OrderMgr m("reports");
  EXPECT_EQ(m.debug_summary(),
            "ORDERMGR DEBUG SUMMARY\n"
            "================================================================================\n"
            "\n"
            "SYSTEM HEALTH: HEALTHY\n"
            "Total Positions: 0\n"
            "Total Trades: 0\n"
            "\n"
            "POSITION TABLE:\n"
            "No positions found.\n"
            "\n"
            "No positions found.\n"
            "\n"
            "No position groups found.");
}

TEST_F(ReportsTest, PositionTable) {
  OrderMgr m("reports");
  m.add_trade(265598, Trade(OrderId{7, 1}, 150.25, 100.0, 0, at(1704209445)));  // 2024-01-02 15:30:45 UTC
  m.livePosition(265598)->trades[0].commission = 1.0;
  m.add_trade(8314, Trade(OrderId{7, 2}, 2.2, -1.0, 1.3, at(1704274262, "UTC")));
  m.add_trade(8314, Trade(OrderId{7, 3}, 2.2, -1.0, 1.3, at(1704274300, "US/Eastern")));
  EXPECT_EQ(m.position_table(),
            "+--------+-------+-----------+-----------+------------+--------+------------------+\n"
            "| Key    | Qty   | Avg Price | Direction | Commission | Trades | Started          |\n"
            "+--------+-------+-----------+-----------+------------+--------+------------------+\n"
            "| 265598 | 100.0 | $150.26   | LONG      | $1.00      | 1      | 2024-01-02 15:30 |\n"
            "| 8314   | -2.0  | $3.50     | SHORT     | $2.60      | 2      | 2024-01-03 09:31 |\n"
            "+--------+-------+-----------+-----------+------------+--------+------------------+");
}

TEST_F(ReportsTest, PortfolioSummary) {
  velk::TestClock clock(velk::WallTime(std::chrono::seconds(200000)));
  OrderMgr m("reports");
  // long 100 at 150 started 1 day 2:03:04.5 ago; short 10 at 400 started 0:05:07 ago
  m.add_trade(1, Trade(OrderId{7, 1}, 150, 100, 0,
                       orvalis::Timestamp{std::chrono::sys_time<std::chrono::microseconds>(
                                              std::chrono::microseconds(200000000000LL - 93784500000LL)),
                                          "UTC"}));
  m.add_trade(2, Trade(OrderId{7, 2}, 400, -10, 0, at(200000 - 307)));
  EXPECT_EQ(m.portfolio_report(),
            "PORTFOLIO SUMMARY\n"
            "==================================================\n"
            "\n"
            "Position: 1\n"
            "  Direction: LONG\n"
            "  Quantity: 100.0\n"
            "  Avg Price: $150.00\n"
            "  Stop Price: $135.00\n"
            "  Stop %: 10.0%\n"
            "  Position Value: $15,000.00\n"
            "  Risk Amount: $1,500.00\n"
            "  Age: 1 day, 2:03:04.500000\n"
            "\n"
            "Position: 2\n"
            "  Direction: SHORT\n"
            "  Quantity: 10.0\n"
            "  Avg Price: $400.00\n"
            "  Stop Price: $440.00\n"
            "  Stop %: 10.0%\n"
            "  Position Value: $4,000.00\n"
            "  Risk Amount: $400.00\n"
            "  Age: 0:05:07\n"
            "\n"
            "TOTALS:\n"
            "  Net Position Value: $11,000.00\n"
            "  Total Risk Amount: $1,900.00\n"
            "  Risk as % of Total: 17.3%");
}

TEST_F(ReportsTest, SpreadAnalysis) {
  OrderMgr m("reports");
  m.add_trade(111, Trade(OrderId{7, 1}, 5.1, 2.0, 0, at(0)));
  m.add_trade(222, Trade(OrderId{7, 1}, 2.35, -2.0, 0, at(0)));
  m.add_trade(333, Trade(OrderId{7, 2}, 1.0, 1.0, 0, at(0)));
  EXPECT_EQ(m.spread_report(),
            "SPREAD ANALYSIS\n"
            "==================================================\n"
            "\n"
            "SPREAD #1: 111, 222\n"
            "  Positions: 2\n"
            "  Group Qty: 2.0\n"
            "  Group Avg Price: $2.75\n"
            "  Direction: LONG\n"
            "    111: qty=2.0, price=$5.10\n"
            "    222: qty=-2.0, price=$2.35\n"
            "\n"
            "Summary: 1 spreads, 1 single positions");
}

TEST_F(ReportsTest, DebugSummaryWithWarnings) {
  OrderMgr m("reports");
  m.add_trade(5, trade(1, 100, 10, 0, 0));
  m.add_trade(5, trade(2, 300, -5, 0, 1));
  std::string text = m.debug_summary();
  EXPECT_NE(text.find("Total Trades: 2\n\nWARNINGS:\n  - Position 5: average_price=-100.0 is negative (should always be "
                      "positive)\n\nPOSITION TABLE:\n"),
            std::string::npos)
      << text;
}

}  // namespace
