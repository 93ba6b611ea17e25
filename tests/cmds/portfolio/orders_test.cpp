// The orders command over working orders placed in the session's broker
// client, spread legs resolved through the fake gateway.
#include "cmds/portfolio/orders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "tws/ib.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/ourjson.h"

namespace {

using korvane::testing::CommandSession;
using V = std::vector<std::string>;

constexpr int kCall190 = 676393112;  // AAPL  240119C00190000 in the test scenario
constexpr int kCall195 = 676393200;  // AAPL  240119C00195000
constexpr int kAapl = 265598;

tws::Contract stock(const std::string& sym, int conId = kAapl) {
  tws::Contract c;
  c.kind = tws::ContractKind::Stock;
  c.secType = "STK";
  c.conId = conId;
  c.symbol = sym;
  c.localSymbol = sym;
  c.exchange = "SMART";
  return c;
}

tws::Contract option(const std::string& local, const std::string& expiry, double strike, int conId) {
  tws::Contract c;
  c.kind = tws::ContractKind::Option;
  c.secType = "OPT";
  c.conId = conId;
  c.symbol = local.substr(0, local.find(' '));
  c.localSymbol = local;
  c.lastTradeDateOrContractMonth = expiry;
  c.strike = strike;
  c.right = "C";
  c.multiplier = "100";
  c.exchange = "SMART";
  return c;
}

tws::Contract bag(std::vector<std::pair<int, std::string>> legs) {
  tws::Contract c;
  c.kind = tws::ContractKind::Bag;
  c.secType = "BAG";
  c.symbol = "AAPL";
  c.exchange = "SMART";
  for (const auto& [conId, action] : legs) {
    tws::ComboLeg l;
    l.conId = conId;
    l.ratio = 1;
    l.action = action;
    c.comboLegs.push_back(l);
  }
  return c;
}

struct OrderSpec {
  int orderId;
  tws::Contract contract;
  std::string action = "BUY";
  double qty = 1;
  std::string type = "LMT";
  double lmt = tws::UNSET_DOUBLE;
  double aux = tws::UNSET_DOUBLE;
  std::vector<std::string> log = {"Submitted"};
  int clientId = 0;
  int parentId = 0;
};

class Orders : public ::testing::Test {
 protected:
  CommandSession s;

  void SetUp() override { s.session().ib->wrapper.trades.clear(); }

  void add(const OrderSpec& o) {
    auto t = std::make_shared<tws::Trade>();
    t->contract = o.contract;
    t->order.orderId = o.orderId;
    t->order.action = o.action;
    t->order.totalQuantity = o.qty;
    t->order.orderType = o.type;
    t->order.lmtPrice = o.lmt;
    t->order.auxPrice = o.aux;
    t->order.tif = "GTC";
    t->orderStatus.orderId = o.orderId;
    t->orderStatus.status = "Submitted";
    t->orderStatus.remaining = o.qty;
    t->orderStatus.clientId = o.clientId;
    t->orderStatus.parentId = o.parentId;
    for (const std::string& st : o.log) {
      tws::TradeLogEntry e;
      e.time = tws::Time(std::chrono::seconds(1704208500));  // 2024-01-02 15:15:00 UTC
      e.status = st;
      e.message = st == "Submitted" ? "" : "why";
      t->log.push_back(e);
    }
    s.session().ib->wrapper.trades[{o.clientId, o.orderId, 1000 + o.orderId}] = t;
  }

  velk::List rows(const std::string& line) {
    const velk::RunResult r = s.run(line);
    EXPECT_TRUE(r.ran()) << line;
    if (r.value.kind() != velk::Value::Kind::List) return {};
    return r.value.asList();
  }
};

std::string cell(const velk::Value& row, const char* col) {
  const velk::Value& v = row.asMap().at(velk::Value(col));
  return v.kind() == velk::Value::Kind::Text ? v.asText() : v.repr();
}

std::vector<std::string> column(const velk::List& rows, const char* col) {
  std::vector<std::string> out;
  for (const velk::Value& r : rows) out.push_back(cell(r, col));
  return out;
}

TEST_F(Orders, OrderValuesTotalsAndSortClasses) {
  add({.orderId = 11, .contract = stock("AAPL"), .qty = 100, .type = "STP LMT", .lmt = 10.5, .aux = 10});
  add({.orderId = 12, .contract = bag({{kCall190, "BUY"}, {kCall195, "SELL"}}), .qty = 2, .lmt = -1.2});
  add({.orderId = 13, .contract = option("AAPL  240119C00190000", "20240119", 190, kCall190), .action = "SELL",
       .qty = 3, .lmt = 2.5, .aux = 0, .parentId = 12345});
  const velk::List got = rows("orders");
  ASSERT_EQ(got.size(), 4u);
  // The single option's date first, then the spread's date text, then the stock.
  EXPECT_EQ(column(got, "id"), (V{"13", "12", "11", "Total"}));
  EXPECT_EQ(column(got, "lreturn"), (V{"750.00", "240.00", "0.00", "990.00"}));
  EXPECT_EQ(column(got, "lcost"), (V{"0.00", "0.00", "1,000.00", "1,000.00"}));
  EXPECT_EQ(column(got, "PC"), (V{"C", "C", "", ""}));
  EXPECT_EQ(column(got, "date"), (V{"2024-01-19", "2024-01-19", "", ""}));
  EXPECT_EQ(column(got, "strike"), (V{"190.0", "", "", ""}));  // the legs' strikes differ
  EXPECT_EQ(column(got, "occ"), (V{"AAPL240119C00190000", "", "", ""}));
  EXPECT_EQ(column(got, "parentId"), (V{"12,345", "", "", ""}));
  EXPECT_EQ(column(got, "qty"), (V{"3", "2", "100", ""}));
  EXPECT_EQ(column(got, "filled"), (V{"", "", "", ""}));
  EXPECT_EQ(column(got, "aux"), (V{"0.00", "", "10.00", ""}));
  EXPECT_EQ(column(got, "lmt"), (V{"2.50", "-1.20", "10.50", ""}));
  EXPECT_EQ(column(got, "trail"), (V{"", "", "", ""}));
  const std::string legs = cell(got[1], "legs");
  EXPECT_TRUE(legs.starts_with("BUY 1 ")) << legs;
  EXPECT_NE(legs.find(" SELL 1 "), std::string::npos) << legs;
  // Every record: "id" first, then the 25 columns.
  for (const velk::Value& r : got) {
    ASSERT_EQ(r.asMap().size(), 26u);
    EXPECT_EQ(r.asMap().entries().front().first, velk::Value("id"));
    EXPECT_EQ(r.asMap().entries().back().first, velk::Value("legs"));
  }
}

TEST_F(Orders, AStockAndOptionSpreadAveragesTheLegMultipliers) {
  add({.orderId = 21, .contract = bag({{kAapl, "BUY"}, {kCall190, "SELL"}}), .qty = 1, .lmt = 2});
  const velk::List got = rows("orders");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(cell(got[0], "lcost"), "101.00");  // 2 x 1 x (1 + 100) / 2
  EXPECT_EQ(cell(got[0], "PC"), "");
  EXPECT_EQ(cell(got[0], "date"), "");
}

// Orders this system places itself: evict's market-protect sell, a market on
// close and a credit spread sold at a negative limit. None fails the view.
TEST_F(Orders, SellsWithoutAPositivePriceCountZeroOrAsACost) {
  add({.orderId = 31, .contract = stock("AAPL"), .action = "SELL", .qty = 100, .type = "MKT PRT"});
  add({.orderId = 32, .contract = stock("MSFT", 272093), .action = "SELL", .qty = 10, .type = "MOC", .lmt = 0});
  add({.orderId = 33, .contract = bag({{kCall190, "SELL"}, {kCall195, "BUY"}}), .action = "SELL", .qty = 1,
       .lmt = -0.8});
  velk::log::Capture cap;
  const velk::List got = rows("orders");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(column(got, "id"), (V{"33", "31", "32", "Total"}));
  EXPECT_EQ(column(got, "lreturn"), (V{"0.00", "0.00", "0.00", "0.00"}));
  EXPECT_EQ(column(got, "lcost"), (V{"80.00", "0.00", "0.00", "80.00"}));
  EXPECT_EQ(column(got, "lmt"), (V{"-0.80", "", "0.00", ""}));
  int warnings = 0;
  for (const auto& r : cap.records()) warnings += r.level == "WARNING" && r.message.starts_with("Order 3");
  EXPECT_EQ(warnings, 3);
}

TEST_F(Orders, AnActionNeitherBuyNorSellFailsTheView) {
  add({.orderId = 41, .contract = stock("AAPL"), .action = "SSHORT", .lmt = 5});
  try {
    s.run("orders");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("How did you get a non-BUY AND non-SELL order action? Got: "))
        << e.what();
  }
}

TEST_F(Orders, FiltersShowSwitchAndNothingToShow) {
  const std::string id = std::to_string(s.session().clientId);
  struct Case {
    const char* line;
    V ids;
    const char* message;  // the INFO line when nothing is listed
  } empty[] = {
      {"orders", {}, ""},
      {"orders AAPL MSFT", {}, "[AAPL, MSFT] "},
      {"orders MSFT AAPL", {}, "[AAPL, MSFT] "},
  };
  for (const auto& c : empty) {
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran());
    EXPECT_TRUE(r.value.isNone()) << c.line;
    bool said = false;
    for (const auto& rec : cap.records())
      said |= rec.message == std::string(c.message) + "No open orders exist for client id " + id + "!";
    EXPECT_TRUE(said) << c.line;
  }

  add({.orderId = 51, .contract = stock("AAPL"), .lmt = 1});
  add({.orderId = 52, .contract = stock("MSFT", 272093), .lmt = 1, .log = {"Submitted", "Inactive"}});
  const struct {
    const char* line;
    V ids;
  } cases[] = {
      {"orders", {"51", "Total"}},
      {"orders show", {"51", "52", "Total"}},
      {"orders aapl", {}},  // case-sensitive
      {"orders SHOW", {}},  // a symbol, not the switch
      {"orders show MSFT", {"52", "Total"}},
  };
  for (const auto& c : cases) EXPECT_EQ(column(rows(c.line), "id"), c.ids) << c.line;
}

// An order placed through the gateway whose answer has not come: before the
// broker's first status nothing is filled and the whole quantity remains;
// each status then shows what it says.
TEST_F(Orders, BeforeTheFirstStatusNothingIsFilled) {
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);
  tws::Order o;
  o.action = "BUY";
  o.totalQuantity = 100;
  o.orderType = "LMT";
  o.lmtPrice = 170;
  o.tif = "DAY";
  std::shared_ptr<tws::Trade> t = s.session().ib->placeOrder(stock("AAPL"), o);
  const struct {
    const char* name;
    const char* status;  // none: no status yet
    double filled, remaining;
    const char* shownFilled;
    const char* shownRem;
  } cases[] = {
      {"no status yet", nullptr, 0, 0, "", "100"},
      {"submitted", "Submitted", 0, 100, "", "100"},
      {"partly filled", "Submitted", 40, 60, "40", "60"},
  };
  for (const auto& c : cases) {
    if (c.status)
      s.session().ib->wrapper.orderStatus(t->order.orderId, c.status, c.filled, c.remaining, 0, 0, 0, 0,
                                          t->order.clientId, "", 0);
    const velk::List got = rows("orders");
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_EQ(cell(got[0], "filled"), c.shownFilled) << c.name;
    EXPECT_EQ(cell(got[0], "rem"), c.shownRem) << c.name;
  }
}

// A notice the broker sent again and again is one entry and one line with
// its count; the status after it is a line of its own. Of an order with a
// long log only the last 20 entries are written, after the count of the
// earlier ones; notices taking turns stay entries of their own. `orders
// show` cuts the record it writes the same way.
TEST_F(Orders, EventLogsInTheBrokerClientsOrder) {
  add({.orderId = 61, .contract = stock("MSFT", 272093), .lmt = 1});
  add({.orderId = 62, .contract = option("AAPL  240119C00190000", "20240119", 190, kCall190), .lmt = 1,
       .log = {"Submitted", "Cancelled"}});
  add({.orderId = 63, .contract = stock("IBM", 8314), .lmt = 1});
  add({.orderId = 64, .contract = stock("INTC", 270639), .lmt = 1});
  tws::Trade& flooded = *s.session().ib->wrapper.trades.at({0, 63, 1063});
  for (int k = 1; k <= 250; ++k)
    flooded.addEntry({tws::Time(std::chrono::seconds(1704208500 + k)), "ValidationError",
                      "Warning 2109, reqId 63: Outside hours", 2109});
  flooded.addEntry({tws::Time(std::chrono::seconds(1704208751)), "Submitted", "", 0});
  tws::Trade& turns = *s.session().ib->wrapper.trades.at({0, 64, 1064});
  for (int k = 1; k <= 30; ++k)
    turns.addEntry({tws::Time(std::chrono::seconds(1704208500 + k)), "ValidationError",
                    k % 2 ? "Warning 2109, reqId 64: Outside hours" : "Warning 10349, reqId 64: TIF set to DAY",
                    k % 2 ? 2109 : 10349});
  ASSERT_EQ(flooded.log.size(), 3u);
  ASSERT_EQ(turns.log.size(), 31u);
  velk::log::Capture cap;
  rows("orders");
  V lines;
  for (const auto& r : cap.records())
    if (r.message.starts_with("[6")) lines.push_back(r.message);
  V expected = {"[61 :: MSFT :: ] EVENT LOG", "[61 :: MSFT :: ] 2024-01-02 15:15:00+00:00: Submitted \u2014\u00a0",
                "[62 :: AAPL :: AAPL240119C00190000] EVENT LOG",
                "[62 :: AAPL :: AAPL240119C00190000] 2024-01-02 15:15:00+00:00: Submitted \u2014\u00a0",
                "[62 :: AAPL :: AAPL240119C00190000] 2024-01-02 15:15:00+00:00: Cancelled \u2014\u00a0why",
                "[63 :: IBM :: ] EVENT LOG", "[63 :: IBM :: ] 2024-01-02 15:15:00+00:00: Submitted \u2014\u00a0",
                "[63 :: IBM :: ] 2024-01-02 15:15:01+00:00: ValidationError \u2014\u00a0Warning 2109, reqId 63: "
                "Outside hours (repeated 250 times, the last at 2024-01-02 15:19:10+00:00)",
                "[63 :: IBM :: ] 2024-01-02 15:19:11+00:00: Submitted \u2014\u00a0",
                "[64 :: INTC :: ] EVENT LOG", "[64 :: INTC :: ] (11 earlier entries)"};
  for (int k = 11; k <= 30; ++k)
    expected.push_back(fmt::format("[64 :: INTC :: ] 2024-01-02 15:15:{:02d}+00:00: ValidationError \u2014\u00a0{}", k,
                                   k % 2 ? "Warning 2109, reqId 64: Outside hours"
                                         : "Warning 10349, reqId 64: TIF set to DAY"));
  EXPECT_EQ(lines, expected);

  cap.clear();
  rows("orders show INTC");
  std::string record;
  for (const auto& r : cap.records())
    if (r.message.starts_with("Trade(")) record = r.message;
  EXPECT_NE(record.find("(11 earlier log entries)"), std::string::npos) << record;
  EXPECT_EQ(record.find("15:15:10"), std::string::npos) << record;  // the 10th entry is cut
  EXPECT_NE(record.find("2024-01-02 15:15:11+00:00"), std::string::npos) << record;
}

TEST(OccLeg, DecodesOnlyWellFormedCodes) {
  struct Case {
    const char* local;
    bool ok;
    const char* right;
    const char* date;
    double strike;
  } cases[] = {
      {"AAPL  240119C00190000", true, "C", "2024-01-19", 190},
      {"SPX   240621P04712500", true, "P", "2024-06-21", 4712.5},
      {"AAPL", false, "", "", 0},
      {"BRK B", false, "", "", 0},  // a share class, no option code
      {"AAPL  2401", false, "", "", 0},
      {"AAPL  241319C00190000", false, "", "", 0},  // month 13
      {"AAPL  24011XC00190000", false, "", "", 0},
      {"AAPL  240119X00190000", false, "", "", 0},
      {"AAPL  ", false, "", "", 0},
  };
  for (const auto& c : cases) {
    const auto got = cmds::decodeOccLeg(c.local);
    ASSERT_EQ(got.has_value(), c.ok) << c.local;
    if (!got) continue;
    EXPECT_EQ(got->right, c.right) << c.local;
    EXPECT_EQ(got->date, c.date) << c.local;
    EXPECT_DOUBLE_EQ(got->strike, c.strike) << c.local;
  }
}

}  // namespace
