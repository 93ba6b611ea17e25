// simulate: the word pairing, the synthetic option fill handed to the
// session's commission handler, and the trades it leaves in the executed
// positions.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "cmds/utilities/simulate.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;

constexpr int kFillConId = 691069999;

std::optional<orvalis::Position> simulated(CommandSession& s) { return s.session().ordermgr->position(kFillConId); }
size_t trades(CommandSession& s) {
  auto p = simulated(s);
  return p ? p->trades.size() : 0;
}

TEST(Simulate, WordsPairWithTheirSuccessors) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::vector<std::string> words;
    Map want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"qty"}, {}},
      {{"a", "b", "c", "d"}, {{"a", "b"}, {"b", "c"}, {"c", "d"}}},
      {{"3", "qty", "4"}, {{"3", "qty"}, {"qty", "4"}}},
      {{"qty", "1", "qty", "3"}, {{"qty", "3"}, {"1", "qty"}}},
      {{"qty", "5", "qty"}, {{"qty", "5"}, {"5", "qty"}}},
      {{"qty=5", "price=6"}, {{"qty=5", "price=6"}}},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& w : c.words) text += w + " ";
    EXPECT_EQ(cmds::pairWords(c.words), c.want) << text;
  }
}

// What each parameter text does to the fill: shares, price and side in the
// commission line; the cumulative quantity and the order's total stay fixed.
TEST(Simulate, ParametersSetTheFill) {
  CommandSession s;
  struct Case {
    std::string args;
    std::string line;  // the part of the commission line after the order id
    double qty;        // the recorded signed quantity
    double price;
  };
  const Case cases[] = {
      {"", "commission: SLD 2.0 SPXW  240816P05520000 at $6.47 (total 2.0 of 5.0)", -2, 6.47},
      {"qty 5 price 7.25 side BOT", "commission: BOT 5.0 SPXW  240816P05520000 at $7.25 (total 2.0 of 5.0)", 5, 7.25},
      {"qty=5 price=9", "commission: SLD 2.0 SPXW  240816P05520000 at $6.47", -2, 6.47},
      {"3 qty 4", "commission: SLD 4.0 ", -4, 6.47},
      {"qty 1 qty 3", "commission: SLD 3.0 ", -3, 6.47},
      {"qty 5 qty", "commission: SLD 5.0 ", -5, 6.47},
  };
  for (const auto& c : cases) {
    const size_t before = trades(s);
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run("simulate commission " + c.args);
    ASSERT_TRUE(r.ran()) << c.args;
    EXPECT_TRUE(r.value.isNone());
    EXPECT_EQ(countLines(cap, c.line), 1u) << c.args << "\n" << cap.joined();
    EXPECT_EQ(countLines(cap, ":: SIMULATED :: NVDA  240920P00100000] Order "), 1u) << cap.joined();
    auto p = simulated(s);
    ASSERT_TRUE(p) << c.args;
    ASSERT_EQ(p->trades.size(), before + 1) << c.args;
    const auto& t = p->trades.back();
    EXPECT_EQ(t.qty, c.qty) << c.args;
    EXPECT_EQ(t.price, c.price) << c.args;
    EXPECT_EQ(t.orderid.first, s.session().clientId);
    EXPECT_LE(t.orderid.second, 200000);
  }
}

// Every run is one more trade under the fill's contract, with its own order
// id and execution id, also on disk for the next start.
TEST(Simulate, EveryRunAddsATrade) {
  CommandSession s;
  cmds::simulateRandom().seed(29);
  for (const char* category : {"commission", "Commission", "COMMISSION"}) {
    ASSERT_TRUE(s.run(std::string("simulate ") + category).ran());
  }
  auto p = simulated(s);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->trades.size(), 3u);
  EXPECT_NE(p->trades[0].orderid, p->trades[1].orderid);
  EXPECT_NE(p->trades[0].execIds, p->trades[1].execIds);
  for (const auto& t : p->trades) {
    ASSERT_EQ(t.execIds.size(), 1u);
    EXPECT_EQ(t.execIds[0].rfind("0000f711.670b89f9.02.01.01.", 0), 0u) << t.execIds[0];
  }
  EXPECT_EQ(p->qty(), -6);
  EXPECT_EQ(orvalis::OrderMgr("Executed Positions").position(kFillConId)->trades.size(), 3u);

  // The trade's contract is never the fill's.
  EXPECT_FALSE(s.session().ordermgr->position(650581442));
}

TEST(Simulate, ExecutionIdsDifferPerRun) {
  EXPECT_EQ(cmds::simulatedExecId(0x5f3e2a1b0c, 1), "0000f711.670b89f9.02.01.01.5f3e2a1b0c.1");
  EXPECT_NE(cmds::simulatedExecId(1, 1), cmds::simulatedExecId(1, 2));
  EXPECT_NE(cmds::simulatedExecId(1, 1), cmds::simulatedExecId(2, 1));
}

TEST(Simulate, TheSyntheticRecords) {
  cmds::CommissionEvent ev;
  cmds::buildCommissionEvent(ev, 1234, 5, 7.25, "BOT", -0.5, "x.1");
  const auto& t = ev.trade;
  EXPECT_EQ(t.contract.repr(),
            "Option(conId=650581442, symbol='NVDA', lastTradeDateOrContractMonth='20240920', strike=100.0, "
            "right='P', multiplier='100', exchange='SMART', currency='USD', localSymbol='NVDA  240920P00100000', "
            "tradingClass='NVDA')");
  EXPECT_EQ(ev.fill.contract.repr(),
            "Option(conId=691069999, symbol='SPX', lastTradeDateOrContractMonth='20240816', strike=5520.0, "
            "right='P', multiplier='100', exchange='CBOE', currency='USD', localSymbol='SPXW  240816P05520000', "
            "tradingClass='SPXW')");
  EXPECT_EQ(t.order.orderId, 1234);
  EXPECT_EQ(t.orderStatus.orderId, 1234);
  EXPECT_EQ(ev.fill.execution.orderId, 1234);
  EXPECT_EQ(t.order.totalQuantity, 5.0);
  EXPECT_EQ(t.order.lmtPrice, 5.77);
  EXPECT_EQ(t.order.displaySize, 2147483647);
  EXPECT_EQ(t.order.openClose, "");
  EXPECT_EQ(t.order.deltaNeutralOrderType, "None");
  EXPECT_EQ(t.orderStatus.status, "SIMULATED");
  EXPECT_EQ(t.orderStatus.remaining, 5.0);
  ASSERT_EQ(t.log.size(), 2u);
  EXPECT_EQ(t.log[0].time.time_since_epoch(), std::chrono::microseconds(1722995247517468));
  EXPECT_EQ(t.log[1].time.time_since_epoch(), std::chrono::microseconds(1723004173396221));
  EXPECT_TRUE(t.fills.empty());
  const auto& x = ev.fill.execution;
  EXPECT_EQ(x.execId, "x.1");
  EXPECT_EQ(x.side, "BOT");
  EXPECT_EQ(x.shares, 5);
  EXPECT_EQ(x.price, 7.25);
  EXPECT_EQ(x.cumQty, 2.0);
  EXPECT_EQ(x.avgPrice, 6.47);
  EXPECT_EQ(x.clientId, 77);
  EXPECT_EQ(x.time.time_since_epoch(), std::chrono::seconds(1723802936));
  EXPECT_EQ(ev.fill.time.time_since_epoch(), std::chrono::microseconds(1723802936756793));
  EXPECT_EQ(ev.fill.commissionReport.commission, -0.5);
  EXPECT_EQ(ev.fill.commissionReport.execId, "");
  EXPECT_EQ(ev.fill.commissionReport.realizedPNL, 0.0);
  EXPECT_TRUE(ev.fill.live);
}

// Runs that fail or do nothing leave the executed positions as they were.
TEST(Simulate, RefusedRunsRecordNothing) {
  CommandSession s;
  struct Case {
    std::string line;
    std::string error;  // "" when the run ends quietly with no result
  };
  const Case cases[] = {
      {"simulate execution", ""},
      {"simulate commissions", ""},
      {"simulate commission qty 0", "float division by zero"},
      {"simulate commission qty -0.0", "float division by zero"},
      {"simulate commission qty abc", "could not convert string to float: 'abc'"},
      {"simulate commission qty nan", "could not convert string to a finite float: 'nan'"},
      {"simulate commission qty -inf", "could not convert string to a finite float: '-inf'"},
      {"simulate commission price inf", "could not convert string to a finite float: 'inf'"},
      {"simulate commission price NaN", "could not convert string to a finite float: 'NaN'"},
      {"simulate commission price 1e999", "could not convert string to a finite float: '1e999'"},
      {"simulate commission price -1", "Negative prices are not allowed. Use negative quantities to indicate a short sale."},
      {"simulate commission side BUY", ""},  // refused as a side: checked below
  };
  for (const auto& c : cases) {
    velk::log::Capture cap(velk::log::INFO);
    if (c.line.ends_with("side BUY")) {
      EXPECT_THROW(s.run(c.line), velk::AssertionError);
    } else if (c.error.empty()) {
      const velk::RunResult r = s.run(c.line);
      EXPECT_EQ(r.status, velk::RunResult::Status::Failed) << c.line;  // nothing by that name to simulate
      EXPECT_TRUE(r.value.isNone());
      EXPECT_EQ(countLines(cap, "commission: "), 0u) << c.line;
    } else {
      try {
        s.run(c.line);
        ADD_FAILURE() << c.line << " ran";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.line;
      }
    }
    EXPECT_EQ(trades(s), 0u) << c.line;
  }
  // No category: the dispatcher refuses before the run.
  EXPECT_FALSE(s.run("simulate").ran());
  EXPECT_EQ(trades(s), 0u);
  EXPECT_EQ(orvalis::OrderMgr("Executed Positions").position(kFillConId), std::nullopt);
}

}  // namespace
