// The executions tables from hand-made fills, and the command over the fake
// gateway's execution history.
#include "cmds/portfolio/executions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <date/tz.h>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "tws/ib.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/ourjson.h"

namespace {

using korvane::testing::CommandSession;
using Fills = std::vector<std::pair<int64_t, std::shared_ptr<tws::Fill>>>;

// "2024-01-02 10:15:00" on the wall clock of `zone`.
tws::Time at(const std::string& wall, const char* zone = "US/Eastern") {
  // Text that does not give six numbers fails the expectation, but the function goes on with zeros
  // for the missing parts.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  EXPECT_EQ(std::sscanf(wall.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec), 6) << wall;
  const date::local_seconds local =
      date::local_days(date::year(y) / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(sec);
  // The zone's offset on that date is applied here: 10:15 Eastern in January is 15:15 UTC. The
  // date library throws for a wall time that a clock change skips or repeats, so test times must
  // avoid those hours.
  return date::zoned_time<std::chrono::seconds>(zone, local).get_sys_time();
}

// One fill in short form. Tests set the members by position or by designated initializer, and both
// depend on the declaration order, so a new member belongs at the end. The default realized figure
// of 0 makes a fill an opening one.
struct F {
  std::string when;
  std::string side = "BOT";
  double shares = 100;
  double price = 10;
  int orderId = 1;
  double commission = 1;
  double realized = 0;
  double avgPrice = -1;  // -1: the price
  std::string local = "AAPL";
  std::string multiplier = "";
  int clientId = 1;
};

// Builds the fills in the given order, with the position in the list as the key of each.
Fills fills(const std::vector<F>& fs) {
  Fills out;
  for (size_t i = 0; i < fs.size(); ++i) {
    auto f = std::make_shared<tws::Fill>();
    const F& c = fs[i];
    f->contract.secType = "STK";
    f->contract.conId = 265598;
    // The symbol is the local symbol up to its first space. Without a space find gives npos and
    // the whole text is taken.
    f->contract.symbol = c.local.substr(0, c.local.find(' '));
    f->contract.localSymbol = c.local;
    f->contract.multiplier = c.multiplier;
    f->execution.time = at(c.when);
    f->execution.side = c.side;
    f->execution.shares = c.shares;
    f->execution.cumQty = c.shares;
    f->execution.price = c.price;
    // A negative average stands for "same as the price", so a test has to set it only where the
    // two should differ.
    f->execution.avgPrice = c.avgPrice < 0 ? c.price : c.avgPrice;
    f->execution.orderId = c.orderId;
    f->execution.clientId = c.clientId;
    f->commissionReport.commission = c.commission;
    f->commissionReport.realizedPNL = c.realized;
    out.emplace_back(static_cast<int64_t>(i), f);
  }
  return out;
}

// Reads one cell of a result row, which is a map keyed by column name. Text comes back without
// quotes, so a blank cell compares equal to "".
std::string cell(const velk::Value& row, const char* col) {
  const velk::Value& v = row.asMap().at(velk::Value(col));
  return v.kind() == velk::Value::Kind::Text ? v.asText() : v.repr();
}

std::vector<std::string> column(const velk::List& rows, const char* col) {
  std::vector<std::string> out;
  for (const velk::Value& r : rows) out.push_back(cell(r, col));
  return out;
}

// A frame cell as text: a missing one is "-", numbers by repr.
std::string fcell(const velk::Frame& f, size_t row, const char* top, const char* sub) {
  const velk::Value& v = f.column(top, sub).at(row);
  if (velk::Frame::isMissing(v)) return "-";
  return v.kind() == velk::Value::Kind::Text ? v.asText() : v.repr();
}

// One text per row from top to bottom, including a closing "sum" row where the table has one.
std::vector<std::string> fcolumn(const velk::Frame& f, const char* top, const char* sub) {
  std::vector<std::string> out;
  for (size_t i = 0; i < f.rows(); ++i) out.push_back(fcell(f, i, top, sub));
  return out;
}

// Fill rows are labelled by number and summary rows by text; both become text here, so one list
// can hold "0" beside "sum".
std::vector<std::string> labels(const velk::Frame& f) {
  std::vector<std::string> out;
  for (const velk::Value& v : f.index()) out.push_back(v.kind() == velk::Value::Kind::Text ? v.asText() : v.repr());
  return out;
}

using V = std::vector<std::string>;

// Three buys of 10, 20 and 30 shares at 1, 2 and 3 give figures that can be checked by hand.
TEST(ExecutionTables, SummaryRowsOverTheFillRowsOnly) {
  const auto t = cmds::buildExecutionTables(fills({{"2024-01-02 10:00:00", "BOT", 10, 1},
                                                   {"2024-01-02 10:01:00", "BOT", 20, 2},
                                                   {"2024-01-02 10:02:00", "BOT", 30, 3}}),
                                            "US/Eastern");
  // Three fill rows and six summary rows. The count is asserted first because the slice below
  // starts at the fourth row.
  ASSERT_EQ(t.rows.size(), 9u);
  EXPECT_EQ(labels(t.executions), (V{"0", "1", "2", "sum", "sum-buy", "sum-sell", "profit", "med", "mean"}));
  const velk::List summary(t.rows.begin() + 3, t.rows.end());
  // Sum 60, median 20 and mean 20 come from the fills alone. With the three sum rows counted in,
  // the mean of 10, 20, 30, 60, 60 and 0 would be 30.
  EXPECT_EQ(column(summary, "shares"), (V{"60.00", "60.00", "0.00", "", "20.00", "20.00"}));
  // The price sum is plain addition, 1 + 2 + 3, with no weighting by shares. The profit row is
  // sells minus buys: 0 - 6 = -6.
  EXPECT_EQ(column(summary, "price"), (V{"6.00", "6.00", "0.00", "-6.00", "2.00", "2.00"}));
  // 10 x 1 + 20 x 2 + 30 x 3 = 140, all of it bought, so the profit row shows -140. Median and
  // mean stay blank for totals.
  EXPECT_EQ(column(summary, "total"), (V{"140.00", "140.00", "0.00", "-140.00", "", ""}));
  EXPECT_EQ(column(summary, "conId"), (V{"-1", "-1", "-1", "-1", "-1", "-1"}));
  EXPECT_EQ(column(summary, "side"), (V{"", "", "", "", "", ""}));
  EXPECT_EQ(column(summary, "strike"), (V{"", "", "", "", "", ""}));
  // Every row carries the 25 columns, in their order.
  for (const velk::Value& r : t.rows) {
    ASSERT_EQ(r.asMap().size(), 25u);
    EXPECT_EQ(r.asMap().entries().front().first, velk::Value("clientId"));
    EXPECT_EQ(r.asMap().entries().back().first, velk::Value("dayProfit"));
  }
}

// Four fills of three orders, followed through the fill rows and then the order, half-hour and day
// tables.
TEST(ExecutionTables, FillFigures) {
  const auto t = cmds::buildExecutionTables(
      fills({
          // An order filled in two parts: each part costs what it was filled at,
          // not the order's running average (10 then 10.6).
          {.when = "2024-01-02 09:30:05", .shares = 40, .price = 10, .orderId = 5, .avgPrice = 10},
          {.when = "2024-01-02 09:31:15", .shares = 60, .price = 11, .orderId = 5, .avgPrice = 10.6},
          // An opening fill: the broker leaves its realized P&L unset.
          {.when = "2024-01-02 09:40:00", .orderId = 0, .realized = tws::UNSET_DOUBLE},
          // A closing fill with a contract multiplier; its c_pct_RPNL denominator is zero.
          {.when = "2024-01-02 11:10:00", .side = "SLD", .shares = 2, .price = 3.5, .orderId = 7,
           .commission = 1.5, .realized = -3, .multiplier = "100"},
      }),
      "US/Eastern");
  const velk::List fillRows(t.rows.begin(), t.rows.begin() + 4);
  // Shares x price x multiplier, where an empty multiplier counts as 1: 40 x 10, 60 x 11, 100 x 10
  // and 2 x 3.5 x 100. Taking the running average of 10.6 for the second part would give 636
  // instead of 660.
  EXPECT_EQ(column(fillRows, "total"), (V{"400.00", "660.00", "1,000.00", "700.00"}));
  EXPECT_EQ(column(fillRows, "realizedPNL"), (V{"0.00", "0.00", "", "-3.00"}));
  // The running profit is blank on the row whose realized figure is unset, yet the total carries
  // on past it to -3.
  EXPECT_EQ(column(fillRows, "dayProfit"), (V{"0.00", "0.00", "", "-3.00"}));
  // Order id 0 is shown as a blank.
  EXPECT_EQ(column(fillRows, "orderId"), (V{"5", "5", "", "7"}));
  EXPECT_EQ(column(fillRows, "clientId"), (V{"1", "1", "1", "1"}));
  // Commission per share: 1/40, 1/60, 1/100 and 1.5/2.
  EXPECT_EQ(column(fillRows, "c_each"), (V{"0.025", "0.0167", "0.01", "0.75"}));
  EXPECT_EQ(column(fillRows, "c_pct_RPNL"), (V{"1.00", "1.00", "", ""}));
  EXPECT_EQ(column(fillRows, "RPNL_each"), (V{"0.00", "0.00", "", "-1.50"}));
  EXPECT_EQ(column(fillRows, "time"), (V{"09:30:05", "09:31:15", "09:40:00", "11:10:00"}));
  EXPECT_EQ(column(fillRows, "date"), (V{"2024-01-02", "2024-01-02", "2024-01-02", "2024-01-02"}));

  // The order table: one row per (order id, side, local symbol), with the
  // duration between the first and the last fill.
  const velk::Frame& o = t.orders;
  // Rows come in order of first fill, and the blank id forms a group of its own.
  EXPECT_EQ(fcolumn(o, "orderId", ""), (V{"5", "", "7"}));
  // In seconds: 09:30:05 to 09:31:15 is 70. An order with a single fill has 0.
  EXPECT_EQ(fcolumn(o, "duration", ""), (V{"70", "0", "0"}));
  EXPECT_EQ(fcolumn(o, "time", "start"), (V{"09:30:05", "09:40:00", "11:10:00"}));
  EXPECT_EQ(fcolumn(o, "time", "finish"), (V{"09:31:15", "09:40:00", "11:10:00"}));
  EXPECT_EQ(fcolumn(o, "shares", "sum"), (V{"100.00", "100.00", "2.00"}));
  EXPECT_EQ(fcolumn(o, "total", "sum"), (V{"1,060.00", "1,000.00", "700.00"}));
  // The mean price is the plain average of the fills, (10 + 11) / 2 = 10.5. Weighted by shares it
  // would be 10.6.
  EXPECT_EQ(fcolumn(o, "price", "mean"), (V{"10.50", "10.00", "3.50"}));

  // The half-hour table: 09:30 to 11:00, the two empty buckets between.
  ASSERT_EQ(t.halfHours.size(), 1u);
  EXPECT_EQ(t.halfHours[0].first, "2024-01-02");
  const velk::Frame& h = t.halfHours[0].second;
  // Buckets run from the one holding the first fill to the one holding the last, and the labels
  // carry the display zone's offset.
  EXPECT_EQ(labels(h), (V{"2024-01-02 09:30:00-05:00", "2024-01-02 10:00:00-05:00",
                          "2024-01-02 10:30:00-05:00", "2024-01-02 11:00:00-05:00", "sum"}));
  // The first bucket holds three fills but two orders, because order 5 was filled twice and the
  // blank id counts as an order.
  EXPECT_EQ(fcolumn(h, "orderId", "executions"), (V{"3", "0", "0", "1", "4"}));
  EXPECT_EQ(fcolumn(h, "orderId", "orders"), (V{"2", "0", "0", "1", "3"}));
  // The "sum" row adds up the counts but leaves both money columns missing, which fcell shows as
  // "-".
  EXPECT_EQ(fcolumn(h, "realizedPNL", "sum"), (V{"0.00", "0.00", "0.00", "-3.00", "-"}));
  EXPECT_EQ(fcolumn(h, "dayProfit", ""), (V{"0.00", "0.00", "0.00", "-3.00", "-"}));
  // The unset realized P&L is an opening fill, never a closing one.
  EXPECT_EQ(fcolumn(h, "opening", "nunique"), (V{"2", "0", "0", "0", "2"}));
  // Order 7 is the one closing order, since its realized figure is set and not zero.
  EXPECT_EQ(fcolumn(h, "closing", "nunique"), (V{"0", "0", "0", "1", "1"}));
  EXPECT_EQ(fcolumn(h, "loss", "count"), (V{"0", "0", "0", "1", "1"}));

  // The day table has no "sum" row, unlike the half-hour one.
  EXPECT_EQ(labels(t.days), (V{"2024-01-02"}));
  EXPECT_EQ(fcolumn(t.days, "realizedPNL", "sum"), (V{"-3.00"}));
  EXPECT_EQ(fcolumn(t.days, "totalProfit", ""), (V{"-3.00"}));
}

// The instant decides the day, whatever zone it was written in. The July cases turn at 22:00 UTC
// because of daylight time; a fixed five-hour offset would turn at 23:00. Weekends are not
// skipped, so Friday evening belongs to Saturday.
TEST(ExecutionTables, TradingDaysStartAtSixInTheEveningEastern) {
  struct Case {
    const char* when;
    const char* zone;
    const char* day;
  } cases[] = {
      {"2024-01-02 17:59:59", "US/Eastern", "2024-01-02"},
      {"2024-01-02 18:00:00", "US/Eastern", "2024-01-03"},
      {"2024-01-05 18:30:00", "US/Eastern", "2024-01-06"},  // a Friday evening: Saturday
      {"2024-01-05 17:59:59", "US/Eastern", "2024-01-05"},
      {"2024-07-01 21:59:59", "UTC", "2024-07-01"},  // 17:59:59 EDT
      {"2024-07-01 22:00:00", "UTC", "2024-07-02"},
      {"2024-01-02 15:00:00", "US/Pacific", "2024-01-03"},  // 18:00 EST
  };
  for (const auto& c : cases) {
    const auto d = cmds::assign_trading_day(at(c.when, c.zone));
    EXPECT_EQ(date::format("%Y-%m-%d", date::sys_days(d)), c.day) << c.when << " " << c.zone;
  }
}

TEST(ExecutionTables, DayProfitRunsAcrossDaysWhileHalfHourTablesStartAgain) {
  const auto t = cmds::buildExecutionTables(fills({
                                                {.when = "2024-01-02 10:00:00", .orderId = 1, .realized = 5},
                                                {.when = "2024-01-02 18:10:00", .orderId = 2, .realized = 7},
                                                {.when = "2024-01-03 09:45:00", .orderId = 3, .realized = -2},
                                            }),
                                            "US/Eastern");
  // Running total over the whole history: 5, then 5 + 7 = 12, then 12 - 2 = 10.
  EXPECT_EQ(column(velk::List(t.rows.begin(), t.rows.begin() + 3), "dayProfit"), (V{"5.00", "12.00", "10.00"}));
  ASSERT_EQ(t.halfHours.size(), 2u);
  EXPECT_EQ(t.halfHours[1].first, "2024-01-03");
  // The evening fill opens the next trading day, whose buckets run on to the morning.
  const velk::Frame& h = t.halfHours[1].second;
  // 18:00 to 09:30 is 15.5 hours, which gives 32 buckets, and "sum" makes 33. Row 31 is therefore
  // the 09:30 bucket.
  EXPECT_EQ(h.rows(), 33u);  // 18:00 to 09:30, then "sum"
  // 7 and not 12: the first day's 5 is not carried into this table. The last bucket then shows 7 -
  // 2 = 5.
  EXPECT_EQ(fcell(h, 0, "dayProfit", ""), "7.00");
  EXPECT_EQ(fcell(h, 31, "dayProfit", ""), "5.00");
  // The totals are per day, 5 and 7 - 2 = 5; a total running across days would end at 10.
  EXPECT_EQ(fcolumn(t.days, "totalProfit", ""), (V{"5.00", "5.00"}));
  EXPECT_EQ(fcolumn(t.days, "orderId", "orders"), (V{"1", "2"}));
}

// 17:45 Eastern is 22:45 UTC. Judged on the displayed clock the fill would be past 18:00 and
// belong to January 3, so the expected January 2 shows that the day change stays on Eastern time.
TEST(ExecutionTables, DisplayZoneMovesDatesTimesAndBucketsButNotTradingDays) {
  const auto t = cmds::buildExecutionTables(fills({{.when = "2024-01-02 17:45:00"}}), "UTC");
  EXPECT_EQ(cell(t.rows[0], "time"), "22:45:00");
  ASSERT_EQ(t.halfHours.size(), 1u);
  EXPECT_EQ(t.halfHours[0].first, "2024-01-02");
  EXPECT_EQ(labels(t.halfHours[0].second).front(), "2024-01-02 22:30:00+00:00");
}

TEST(ExecutionTables, OddFiguresGiveEmptyCells) {
  // The capture must exist before the tables are built, as the warning is logged during the build.
  velk::log::Capture cap;
  // Zero shares leave nothing to divide the commission by, and "abc" is not a number, so the
  // derived cells are blank instead of zero.
  const auto t = cmds::buildExecutionTables(
      fills({{.when = "2024-01-02 10:00:00", .shares = 0, .commission = 0, .multiplier = "abc"}}), "US/Eastern");
  EXPECT_EQ(cell(t.rows[0], "total"), "");
  EXPECT_EQ(cell(t.rows[0], "c_each"), "");
  EXPECT_EQ(cell(t.rows[0], "c_pct"), "");
  bool warned = false;
  // One warning that quotes the bad multiplier is enough; other records are ignored.
  for (const auto& r : cap.records()) warned |= r.level == "WARNING" && r.message.find("abc") != std::string::npos;
  EXPECT_TRUE(warned);
}

// ---- the command over the fake gateway ----

std::vector<std::string> infoLines(const velk::log::Capture& cap) {
  // Keeps the command's own INFO lines, picked by their wording, so the tables themselves and
  // other session output do not enter the comparisons. A new kind of message has to be added here
  // before a test can see it.
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.level == "INFO" && (r.message.starts_with("No ") || r.message.find("Row count") != std::string::npos ||
                              r.message.find("execution history") != std::string::npos))
      out.push_back(r.message);
  return out;
}

// Covers three outcomes: a broker without executions answers None, a filter that matches gives the
// rows, and a filter that matches nothing answers false.
TEST(Executions, ReloadFilterAndEmptyAnswers) {
  // The sessions connect without fetching the fills. One whose executions
  // the broker has not answered yet asks for them before it answers: the
  // broker holds none here, and the run answers the empty texts.
  {
    auto o = CommandSession::commandOptions();
    o.scenario = "quotes.json";  // no executions
    CommandSession empty(o);
    velk::log::Capture cap;
    // With fills already present the command would have no reason to fetch, and the expected log
    // lines would not show the reload.
    ASSERT_TRUE(empty.session().ib->fills().empty()) << "the session must start without fills";
    const velk::RunResult r = empty.run("executions");
    ASSERT_TRUE(r.ran());
    EXPECT_TRUE(r.value.isNone());
    V lines = infoLines(cap);
    // Asserted before the lines are indexed. The fetch messages must come ahead of the empty
    // texts, and the duration varies from run to run, so that line is checked by its prefix.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Fetching full execution history...");
    EXPECT_TRUE(lines[1].starts_with("[Fetched execution history] Duration: ")) << lines[1];
    EXPECT_EQ(V(lines.begin() + 2, lines.end()), (V{"No Contracts", "No Executions", "No Commissions"}));
  }
  CommandSession s;
  velk::log::Capture cap;
  // The symbol is given in lower case and the titles below show it as AAPL. Words that start with
  // a colon are not listed among the symbols there.
  const velk::RunResult r = s.run("executions :ref aapl");
  ASSERT_TRUE(r.ran());
  ASSERT_EQ(r.value.kind(), velk::Value::Kind::List);
  const velk::List& rows = r.value.asList();
  ASSERT_EQ(rows.size(), 7u);  // the scenario's one fill and the six summary rows
  EXPECT_EQ(cell(rows[0], "symbol"), "AAPL");
  EXPECT_EQ(cell(rows[0], "total"), "15,025.00");
  // The broker client reads an opening fill's unset realized P&L as 0.
  EXPECT_EQ(cell(rows[0], "realizedPNL"), "0.00");
  EXPECT_EQ(cell(rows[0], "commission"), "1.00");
  EXPECT_EQ(cell(rows[0], "date"), "2024-01-02");
  EXPECT_EQ(cell(rows[0], "time"), "10:15:00");
  EXPECT_EQ(cell(rows[0], "orderId"), "3");
  V counts;
  for (const std::string& l : infoLines(cap))
    if (l.find("Row count") != std::string::npos) counts.push_back(l);
  // The half-hour table counts 2 rows for a single fill: its one bucket and the "sum" row. The
  // execution summary's 7 likewise includes its six summary rows.
  EXPECT_EQ(counts, (V{"Execution Summary Filtered for: AAPL :: Row count: 7",
                       "Profit by Half Hour for Trading Day 2024-01-02 Filtered for: AAPL :: Row count: 2",
                       "Profit by Trading Day Filtered for: AAPL :: Row count: 1",
                       "Execution Summary by Complete Order Filtered for: AAPL :: Row count: 1"}));

  // The brackets list the symbols asked for, so they are empty when the line has just a colon
  // word.
  for (auto [line, logged] : {std::pair{"executions MSFT", "[MSFT] No execution history found!"},
                              std::pair{"executions :SELF", "[] No execution history found!"}}) {
    // A new capture for each line, so that the messages of the previous run are not counted again.
    velk::log::Capture c2;
    const velk::RunResult none = s.run(line);
    ASSERT_TRUE(none.ran()) << line;
    EXPECT_EQ(velk::toJson(none.value), "false") << line;
    EXPECT_EQ(infoLines(c2), V{logged}) << line;
  }
}

}  // namespace
