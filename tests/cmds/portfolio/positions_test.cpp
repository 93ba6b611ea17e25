// The positions command over a portfolio placed in the session's broker
// client, and its totals row on hand-made tables.
#include "cmds/portfolio/positions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "tws/ib.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/ourjson.h"

namespace {

using korvane::testing::CommandSession;
using V = std::vector<std::string>;

std::string show(const velk::Value& v) {
  if (velk::Frame::isMissing(v)) return "-";
  return v.kind() == velk::Value::Kind::Text ? v.asText() : v.repr();
}

V column(const velk::Frame& f, const char* col) {
  V out;
  for (const velk::Value& v : f.column(col)) out.push_back(show(v));
  return out;
}

// Two position rows with every summed column set; `gamma` for both rows.
velk::Frame twoRows(double gamma, double daily2 = 5.0) {
  velk::Frame f;
  for (const std::string& col : cmds::positionColumns()) f.addColumn(col, {});
  auto row = [&](int64_t conId, double pos, double mv, double tc, double pct, velk::Value daily) {
    velk::Frame::Record r = {{"type", velk::Value("STK")}, {"sym", velk::Value("X")},
                             {"conId", velk::Value(conId)}, {"position", velk::Value(pos)},
                             {"averageCost", velk::Value(10.0)}, {"marketPrice", velk::Value(11.0)},
                             {"strike", velk::Value(0.0)},
                             {"marketValue", velk::Value(mv)},    {"totalCost", velk::Value(tc)},
                             {"unrealizedPNLPer", velk::Value(-0.004)},
                             {"unrealizedPNL", velk::Value(mv - tc)}, {"dailyPNL", daily},
                             {"%", velk::Value(pct)},            {"delta", velk::Value(pos)},
                             {"gamma", velk::Value(gamma)},      {"theta", velk::Value(-1.0)},
                             {"vega", velk::Value(2.0)},         {"dollarValue", velk::Value(mv)}};
    f.addRecord(r, velk::Value(static_cast<int64_t>(f.rows())));
  };
  row(265598, 1500, 1100, 1000, 10, velk::Value(3.0));
  row(0, -3, 2850, 3000, -5, velk::Value(daily2));
  return f;
}

TEST(TotalFrame, TotalsWeightedPercentAndTextForms) {
  // Stock-only portfolios have gamma 0: the portfolio percentage still holds.
  for (double gamma : {0.5, 0.0}) {
    velk::Frame f = twoRows(gamma);
    ASSERT_TRUE(cmds::IOpPositions::totalFrame(f)) << gamma;
    EXPECT_EQ(f.columnNames().back(), "w%");
    EXPECT_EQ(f.rows(), 3u);
    EXPECT_EQ(show(f.index().back()), "Total");
    EXPECT_EQ(column(f, "marketValue"), (V{"1,100.00", "2,850.00", "3,950.00"})) << gamma;
    EXPECT_EQ(column(f, "totalCost"), (V{"1,000.00", "3,000.00", "4,000.00"})) << gamma;
    EXPECT_EQ(column(f, "%"), (V{"10.00", "-5.00", "-1.26"})) << gamma;
    EXPECT_EQ(column(f, "w%"), (V{"2.50", "-3.75", "-1.25"})) << gamma;
    EXPECT_EQ(column(f, "conId"), (V{"265598", "", ""}));
    EXPECT_EQ(column(f, "position"), (V{"1,500", "-3", ""}));
    EXPECT_EQ(column(f, "unrealizedPNLPer"), (V{"-0.00", "-0.00", ""}));
    EXPECT_EQ(column(f, "dailyPNL"), (V{"3.00", "5.00", "8.00"}));
    // Greeks stay numbers; price details stay numbers and are not summed.
    EXPECT_EQ(column(f, "delta"), (V{"1500.0", "-3.0", "1497.0"}));
    EXPECT_EQ(column(f, "averageCost"), (V{"10.0", "10.0", "-"}));
    EXPECT_EQ(column(f, "strike"), (V{"0.0", "0.0", "-"}));
  }
}

TEST(TotalFrame, EdgeCases) {
  velk::Frame empty;
  for (const std::string& col : cmds::positionColumns()) empty.addColumn(col, {});
  EXPECT_FALSE(cmds::IOpPositions::totalFrame(empty));
  EXPECT_EQ(empty.rows(), 0u);

  // An unset daily figure keeps its -1 marker in its row, not in the total.
  velk::Frame marker = twoRows(0.5, 0);
  marker.at(1, "dailyPNL") = velk::Value(int64_t{-1});
  ASSERT_TRUE(cmds::IOpPositions::totalFrame(marker));
  EXPECT_EQ(column(marker, "dailyPNL"), (V{"3.00", "-1.00", "3.00"}));

  // A total cost of 0 gives w% 0 everywhere; MV + TC = 0 keeps the plain sum.
  velk::Frame zero = twoRows(0.5);
  zero.at(0, "totalCost") = velk::Value(-3000.0);
  zero.at(0, "marketValue") = velk::Value(-2850.0);
  ASSERT_TRUE(cmds::IOpPositions::totalFrame(zero));
  EXPECT_EQ(column(zero, "w%"), (V{"0.00", "0.00", "0.00"}));
  EXPECT_EQ(column(zero, "%"), (V{"10.00", "-5.00", "5.00"}));

  // A missing percentage: empty texts, nothing added to the weighted total.
  velk::Frame missing = twoRows(0.5);
  missing.at(1, "%") = velk::Frame::missing();
  ASSERT_TRUE(cmds::IOpPositions::totalFrame(missing));
  EXPECT_EQ(column(missing, "w%"), (V{"2.50", "", "2.50"}));

  // With cost prices the two price columns are summed too.
  velk::Frame cost = twoRows(0.5);
  ASSERT_TRUE(cmds::IOpPositions::totalFrame(cost, true));
  EXPECT_EQ(column(cost, "averageCost"), (V{"10.0", "10.0", "20.0"}));
  EXPECT_EQ(column(cost, "marketPrice"), (V{"11.0", "11.0", "22.0"}));
}

// ---- the command ----

constexpr int kAapl = 265598, kMsft = 272093, kCall190 = 676393112, kCall195 = 676393200;

class Positions : public ::testing::Test {
 protected:
  CommandSession s;

  void SetUp() override {
    auto& w = s.session().ib->wrapper;
    w.portfolio.clear();
    w.trades.clear();
    s.session().pnlSingle.clear();
  }

  tws::Contract contract(int conId) {
    tws::Contract c;
    c.conId = conId;
    c.exchange = "SMART";
    c.primaryExchange = "NASDAQ";
    if (conId == kAapl || conId == kMsft) {
      c.kind = tws::ContractKind::Stock;
      c.secType = "STK";
      c.symbol = c.localSymbol = c.tradingClass = conId == kAapl ? "AAPL" : "MSFT";
    } else {
      c.kind = tws::ContractKind::Option;
      c.secType = "OPT";
      c.symbol = "AAPL";
      c.tradingClass = "AAPL";
      c.strike = conId == kCall190 ? 190 : 195;
      c.right = "C";
      c.lastTradeDateOrContractMonth = "20240119";
      c.multiplier = "100";
      c.localSymbol = conId == kCall190 ? "AAPL  240119C00190000" : "AAPL  240119C00195000";
    }
    return c;
  }

  void hold(int conId, double pos, double avgCost, double price) {
    tws::PortfolioItem p;
    p.contract = contract(conId);
    p.position = pos;
    p.averageCost = avgCost;
    p.marketPrice = price;
    const double mult = p.contract.multiplier.empty() ? 1 : 100;
    p.marketValue = pos * price * mult;
    p.unrealizedPNL = p.marketValue - pos * avgCost;
    p.account = "DU1234567";
    s.session().ib->wrapper.portfolio["DU1234567"][conId] = p;
  }

  void working(int orderId, int conId, const std::string& action, double qty, double lmt) {
    auto t = std::make_shared<tws::Trade>();
    t->contract = contract(conId);
    t->order.orderId = orderId;
    t->order.action = action;
    t->order.totalQuantity = qty;
    t->order.orderType = "LMT";
    t->order.lmtPrice = lmt;
    t->orderStatus.orderId = orderId;
    t->orderStatus.status = "Submitted";
    t->orderStatus.remaining = qty;
    s.session().ib->wrapper.trades[{0, orderId, 2000 + orderId}] = t;
  }

  velk::List run(const std::string& line) {
    const velk::RunResult r = s.run(line);
    EXPECT_TRUE(r.ran()) << line;
    if (r.value.kind() != velk::Value::Kind::List) return {};
    return r.value.asList();
  }
};

std::string cell(const velk::Value& row, const char* col) { return show(row.asMap().at(velk::Value(col))); }

V col(const velk::List& rows, const char* c) {
  V out;
  for (const velk::Value& r : rows) out.push_back(cell(r, c));
  return out;
}

TEST_F(Positions, RowsClosingOrdersAndTotals) {
  hold(kAapl, 100, 150.25, 189.51);
  hold(kMsft, -10, 400, 380);
  hold(kCall190, 2, 250, 3.5);
  hold(kCall195, -2, 250, 1.2);
  working(71, kCall190, "SELL", 2, 3.0);
  working(72, kCall195, "BUY", 2, 1.0);
  velk::log::Capture cap;
  const velk::List rows = run("positions");
  ASSERT_EQ(rows.size(), 5u);
  // Dated rows first, then the stocks by symbol.
  EXPECT_EQ(col(rows, "conId"), (V{"676393112", "676393200", "265598", "272093", ""}));
  EXPECT_EQ(cell(rows[0], "closeOrder"), "-3.0");
  EXPECT_EQ(cell(rows[0], "closeOrderValue"), "-600.00");
  EXPECT_EQ(cell(rows[0], "closeOrderProfit"), "100.00");
  EXPECT_EQ(cell(rows[1], "closeOrderValue"), "-200.00");
  EXPECT_EQ(cell(rows[1], "closeOrderProfit"), "300.00");
  EXPECT_EQ(cell(rows[2], "closeOrder"), "");  // no closing order
  EXPECT_EQ(col(rows, "position"), (V{"2", "-2", "100", "-10", ""}));
  EXPECT_EQ(col(rows, "date"), (V{"2024-01-19", "2024-01-19", "-", "-", "-"}));
  // Short rows flip their cost, price and percentage.
  EXPECT_EQ(cell(rows[3], "averageCost"), "-400.0");
  EXPECT_EQ(cell(rows[3], "marketPrice"), "-380.0");
  EXPECT_EQ(cell(rows[3], "%"), "5.00");
  EXPECT_EQ(cell(rows[0], "averageCost"), "2.5");
  // A stock's delta is its position and its dollar value position x price.
  EXPECT_EQ(cell(rows[2], "delta"), "100.0");
  EXPECT_EQ(cell(rows[2], "dollarValue"), "18951.0");
  EXPECT_EQ(cell(rows[3], "delta"), "-10.0");
  // A new option quote has no greeks yet in this run.
  EXPECT_EQ(cell(rows[0], "delta"), "0.0");
  EXPECT_EQ(cell(rows[4], "delta"), "90.0");
  // No P&L subscriptions yet: each position gets one and an empty cell.
  EXPECT_EQ(col(rows, "dailyPNL"), (V{"", "", "", "", "0.00"}));
  int subscribed = 0;
  bool spread = false, side = false;
  for (const auto& r : cap.records()) {
    subscribed += r.level == "WARNING" && r.message.starts_with("Subscribing to live PNL updates for: ");
    spread |= r.message == "[AAPL] Potential Spread Identified :: Row count: 3";
    side |= r.message.starts_with("Potential Closing Side: ");
  }
  EXPECT_EQ(subscribed, 4);
  EXPECT_TRUE(spread);
  EXPECT_TRUE(side);
  EXPECT_EQ(s.session().pnlSingle.size(), 4u);

  // The next run reads the subscriptions: a figure, or -1 while it is unset.
  s.session().pnlSingle[kAapl]->dailyPnL = 12.5;
  s.session().pnlSingle[kMsft]->dailyPnL = tws::UNSET_DOUBLE;
  s.session().pnlSingle[kCall190]->dailyPnL = 1.0;
  s.session().pnlSingle[kCall195]->dailyPnL = 2.0;
  const velk::List again = run("ls");
  EXPECT_EQ(col(again, "dailyPNL"), (V{"1.00", "2.00", "12.50", "-1.00", "15.50"}));
}

TEST_F(Positions, FiltersAndNothingToShow) {
  velk::log::Capture cap;
  EXPECT_TRUE(run("positions").empty());
  hold(kAapl, 100, 150.25, 189.51);
  hold(kCall190, 1, 250, 3.5);
  const struct {
    const char* line;
    size_t rows;
  } cases[] = {
      {"positions aapl", 3},
      {"positions AAPL240119C00190000", 2},
      {"positions MSFT", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line).size(), c.rows) << c.line;
  int none = 0;
  for (const auto& r : cap.records()) none += r.message == "No current positions found!";
  EXPECT_EQ(none, 2);
}

// An option whose expiry does not read loses its date only: the strike and
// the right stay, and the error names the portfolio item.
TEST_F(Positions, AnOptionWithoutAGoodDateKeepsItsStrikeAndRight) {
  hold(kAapl, 100, 150.25, 189.51);
  hold(kCall190, 2, 250, 3.5);
  for (const char* expiry : {"2024011", "", "2024-13-40"}) {
    s.session().ib->wrapper.portfolio["DU1234567"][kCall190].contract.lastTradeDateOrContractMonth = expiry;
    velk::log::Capture cap;
    const velk::List rows = run("positions");
    const velk::Value* option = nullptr;
    for (const velk::Value& r : rows)
      if (cell(r, "conId") == "676393112") option = &r;
    ASSERT_TRUE(option) << expiry;
    EXPECT_EQ(cell(*option, "strike"), "190.0") << expiry;
    EXPECT_EQ(cell(*option, "PC"), "C") << expiry;
    EXPECT_EQ(cell(*option, "date"), "-") << expiry;
    size_t itemLines = 0, contractLines = 0;
    for (const auto& r : cap.records()) {
      itemLines += r.level == "ERROR" && r.message.starts_with("Row didn't have a good date? PortfolioItem(contract=");
      contractLines += r.message.starts_with("Row didn't have a good date? Option(");
    }
    EXPECT_EQ(itemLines, 1u) << expiry << "\n" << cap.joined();
    EXPECT_EQ(contractLines, 0u) << expiry;
  }
}

}  // namespace
