// Position tracking: trades, positions and the order manager's store.
#include "orvalis/ordermgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "velk/diskcache.h"

namespace fs = std::filesystem;
using orvalis::OrderId;
using orvalis::OrderMgr;
using orvalis::Position;
using orvalis::Trade;

namespace {

orvalis::Timestamp at(int64_t seconds, std::string zone = "UTC") {
  return orvalis::Timestamp{std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(seconds)),
                            std::move(zone)};
}

Trade fill(int64_t order, double price, double qty, double commission, int64_t when, std::string execId = "") {
  std::vector<std::string> ids;
  if (!execId.empty()) ids.push_back(execId);
  return Trade(OrderId{7, order}, price, qty, commission, at(when), ids);
}

TEST(TradeTest, NegativePriceRefusedZeroAccepted) {
  EXPECT_NO_THROW(Trade(OrderId{1, 1}, 0.0, 5));
  try {
    Trade(OrderId{1, 1}, -0.01, 5);
    FAIL() << "negative price accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Negative prices are not allowed. Use negative quantities to indicate a short sale.");
  }
}

TEST(TradeTest, AveragePriceSpreadsCommission) {
  EXPECT_DOUBLE_EQ(Trade(OrderId{1, 1}, 50, 2, 1).average_price(), 50.5);
  EXPECT_DOUBLE_EQ(Trade(OrderId{1, 1}, 50, -2, 1).average_price(), 50.5);
  EXPECT_DOUBLE_EQ(Trade(OrderId{1, 1}, 50, 0, 1).average_price(), 0.0);
}

TEST(PositionTest, EmptyPosition) {
  Position p(1);
  EXPECT_EQ(p.qty(), 0);
  EXPECT_TRUE(p.empty());
  EXPECT_FALSE(p.is_long());
  EXPECT_EQ(p.average_price(), 0.0);
  EXPECT_EQ(p.total_commission(), 0);
  EXPECT_TRUE(p.orderids().empty());
  try {
    p.started();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot get start time for position with no trades");
  }
}

TEST(PositionTest, AveragePriceWorkedValues) {
  struct Case {
    std::vector<Trade> trades;
    double average;
  } cases[] = {
      {{fill(1, 50, 2, 1, 0)}, 50.5},
      {{fill(1, 50, -2, 1, 0)}, 50.5},
      {{fill(1, 10, 4, 1, 0), fill(2, 12, -2, 1, 1)}, 8.0},
      {{fill(1, 10, 10, 0, 0), fill(2, 25, -9, 0, 1)}, -125.0},
      {{fill(1, 100, -10, 0, 0)}, 100.0},
  };
  for (auto& c : cases) {
    Position p(1);
    for (auto& t : c.trades) p.add_trade(t);
    EXPECT_DOUBLE_EQ(p.average_price(), c.average);
  }
}

TEST(PositionTest, DuplicateOrderIdWithoutExecutionsKeepsFirst) {
  Position p(1);
  EXPECT_TRUE(p.add_trade(Trade(OrderId{7, 1}, 10, 5)));
  EXPECT_FALSE(p.add_trade(Trade(OrderId{7, 1}, 99, 50)));
  ASSERT_EQ(p.trades.size(), 1u);
  EXPECT_EQ(p.trades[0].price, 10);
  EXPECT_EQ(p.qty(), 5);
}

TEST(PositionTest, FlatPositionDropsItsHistory) {
  Position p(1);
  EXPECT_TRUE(p.add_trade(fill(1, 10, 10, 1, 0)));
  EXPECT_FALSE(p.add_trade(fill(2, 12, -10, 1, 1)));
  EXPECT_TRUE(p.trades.empty());
  EXPECT_TRUE(p.add_trade(fill(3, 20, 5, 0, 2)));
  EXPECT_DOUBLE_EQ(p.average_price(), 20.0);

  Position zero(2);
  EXPECT_FALSE(zero.add_trade(fill(1, 10, 0, 0, 0)));
  EXPECT_TRUE(zero.trades.empty());
}

// Later partial fills of one order merge into its trade instead of being
// dropped as duplicates of the order id.
TEST(PositionTest, PartialFillsOfOneOrderMerge) {
  Position p(1);
  EXPECT_TRUE(p.add_trade(fill(4, 10.0, 40, 1.0, 100, "e1")));
  EXPECT_TRUE(p.add_trade(fill(4, 11.0, 60, 1.5, 50, "e2")));
  ASSERT_EQ(p.trades.size(), 1u);
  const Trade& t = p.trades[0];
  EXPECT_EQ(t.qty, 100);
  EXPECT_DOUBLE_EQ(t.price, (10.0 * 40 + 11.0 * 60) / 100);
  EXPECT_DOUBLE_EQ(t.commission, 2.5);
  EXPECT_EQ(t.timestamp.utc, at(50).utc);  // the earliest fill's time
  EXPECT_EQ(t.execIds, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(p.qty(), 100);

  // A replayed execution counts nothing.
  EXPECT_FALSE(p.add_trade(fill(4, 11.0, 60, 1.5, 50, "e2")));
  EXPECT_EQ(p.qty(), 100);
  EXPECT_DOUBLE_EQ(p.total_commission(), 2.5);

  // Sales of one order merge the same way.
  Position s(2);
  s.add_trade(fill(9, 5.0, -1, 0.5, 0, "s1"));
  s.add_trade(fill(9, 6.0, -3, 0.5, 1, "s2"));
  EXPECT_EQ(s.qty(), -4);
  EXPECT_DOUBLE_EQ(s.trades[0].price, (5.0 + 18.0) / 4);
}

TEST(PositionTest, AddCommissionReplacesOrFails) {
  Position p(42);
  p.add_trade(fill(1, 10, 5, 1, 0));
  p.add_commission(OrderId{7, 1}, 2.0);
  p.add_commission(OrderId{7, 1}, 3.0);
  EXPECT_EQ(p.trades[0].commission, 3.0);
  try {
    p.add_commission(OrderId{7, 2}, 1.0);
    FAIL();
  } catch (const velk::KeyError& e) {
    EXPECT_STREQ(e.what(), "Cannot add commission for orderid (7, 2) - no such trade exists in position 42");
  }
}

TEST(NamespaceTest, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"executed positions", "Executed-Positions"},
      {"Executed Positions", "Executed-Positions"},
      {"my  book", "My--Book"},
      {"ES 2x", "Es-2X"},
      {"o'neil book", "O'Neil-Book"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(orvalis::normaliseNamespace(c.in), c.out) << c.in;
}

class OrderMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvane-ordermgr-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(OrderMgrTest, StoreDirectoryFromDataDir) {
  OrderMgr a("executed positions");
  EXPECT_EQ(a.namespace_, "Executed-Positions");
  EXPECT_TRUE(fs::is_directory(dir / "positions-Executed-Positions"));
  ::setenv("KORVANE_DATA_DIR", (dir.string() + "/").c_str(), 1);
  OrderMgr b("Executed Positions");
  EXPECT_EQ(fs::path(b.positions->directory()), dir / "positions-Executed-Positions");
  // Unset, or set but empty: no store at all, never one at the filesystem root.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value)
      ::setenv("KORVANE_DATA_DIR", value, 1);
    else
      ::unsetenv("KORVANE_DATA_DIR");
    EXPECT_THROW(OrderMgr("x"), std::out_of_range) << (value ? "empty" : "unset");
  }
  ::unsetenv("KORVANE_DATA_DIR");
}

TEST_F(OrderMgrTest, PositionsSurviveARestartWithEveryField) {
  {
    OrderMgr m("Executed Positions");
    m.add_trade(265598, fill(4, 10.0, 40, 1.0, 1000, "e1"));
    m.add_trade(265598, fill(4, 11.0, 60, 1.5, 1001, "e2"));
    m.add_trade(272093, Trade(OrderId{7, 5}, 3.5, -2, 0.25, at(2000, "US/Eastern")));
  }
  OrderMgr m("Executed Positions");
  EXPECT_EQ(m.keys(), (std::vector<orvalis::Key>{265598, 272093}));
  auto p = m.position(265598);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->trades[0], Trade(OrderId{7, 4}, (400.0 + 660.0) / 100, 100, 2.5, at(1000),
                                std::vector<std::string>{"e1", "e2"}));
  auto q = m.position(272093);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->trades[0].timestamp.zone, "US/Eastern");
  EXPECT_EQ(q->trades[0].qty, -2);
}

TEST_F(OrderMgrTest, AddTradeStoresDeletesAndIgnores) {
  OrderMgr m("Executed Positions");
  m.add_trade(1, fill(1, 10, 0, 0, 0));  // flat first trade: nothing stored
  EXPECT_EQ(m.size(), 0u);
  m.add_trade(1, fill(1, 10, 10, 0, 0));
  m.add_trade(1, fill(1, 99, 10, 0, 0));  // duplicate order id, no execution ids
  EXPECT_EQ(m.position(1)->qty(), 10);
  m.add_trade(1, fill(2, 12, -10, 0, 1));
  EXPECT_FALSE(m.position(1));
  EXPECT_FALSE(OrderMgr("Executed Positions").position(1));  // gone from disk too
  m.add_trade(1, fill(3, 5, 5, 0, 2));
  EXPECT_EQ(m.position(1)->trades.size(), 1u);
}

// Crypto and fractional-share fills keep their fractions through merging,
// the store and a restart; only an exact zero counts as flat.
TEST_F(OrderMgrTest, FractionalQuantitiesAreKept) {
  {
    OrderMgr m("crypto");
    m.add_trade(479624278, fill(1, 42000.0, 0.0015, 0.1, 0, "c1"));
    m.add_trade(479624278, fill(1, 42010.0, 0.00025, 0.05, 1, "c2"));  // a later partial fill
    m.add_trade(76792991, fill(2, 180.0, 0.5, 0, 2));
    m.add_trade(76792991, fill(3, 181.0, -0.25, 0, 3));
  }
  OrderMgr m("crypto");
  auto btc = m.position(479624278);
  ASSERT_TRUE(btc);
  EXPECT_DOUBLE_EQ(btc->qty(), 0.00175);
  EXPECT_FALSE(btc->empty());
  auto shares = m.position(76792991);
  ASSERT_TRUE(shares);
  EXPECT_EQ(shares->qty(), 0.25);
  m.add_trade(76792991, fill(4, 182.0, -0.25, 0, 4));
  EXPECT_FALSE(m.position(76792991));  // exactly flat: gone
}

TEST_F(OrderMgrTest, UpdateCommissionAndClear) {
  OrderMgr m("book");
  m.add_trade(1, fill(1, 10, 10, 0, 0));
  m.update_commission(1, OrderId{7, 1}, 4.0);
  EXPECT_EQ(OrderMgr("book").position(1)->total_commission(), 4.0);
  EXPECT_THROW(m.update_commission(2, OrderId{7, 1}, 1.0), velk::KeyError);
  EXPECT_THROW(m.update_commission(1, OrderId{7, 9}, 1.0), velk::KeyError);
  EXPECT_EQ(m.position(1)->total_commission(), 4.0);
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(OrderMgr("book").size(), 0u);
}

}  // namespace

namespace {

// ---- quantities keep their kind --------------------------------------------------------

TEST(QtyTest, PythonPromotionAndText) {
  struct Case {
    orvalis::Qty q;
    const char* text;
  } cases[] = {
      {orvalis::Qty(3), "3"},
      {orvalis::Qty(3) + orvalis::Qty(2), "5"},
      {orvalis::Qty(3) + orvalis::Qty(2.0), "5.0"},
      {-orvalis::Qty(2), "-2"},
      {orvalis::abs(orvalis::Qty(-2.5)), "2.5"},
      {orvalis::Qty(0.00001), "1e-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.q.str(), c.text);
  Position ints(1);
  ints.add_trade(Trade(OrderId{7, 1}, 10, 3));
  EXPECT_EQ(ints.qty().str(), "3");
  Position none(2);
  EXPECT_EQ(none.qty().str(), "0");
  Position mixed(3);
  mixed.add_trade(Trade(OrderId{7, 1}, 10, 3));
  mixed.add_trade(Trade(OrderId{7, 2}, 10, 2.0));
  EXPECT_EQ(mixed.qty().str(), "5.0");
}

class LiveStoreTest : public OrderMgrTest {};

// Every field comes back after a restart: the quantity's kind, the zone of
// each time, the merged executions.
TEST_F(LiveStoreTest, RestartRestoresEveryField) {
  std::vector<Trade> before;
  {
    OrderMgr m("Executed Positions");
    m.add_trade(1, Trade(OrderId{7, 1}, 10.0, 3, 0.5, at(100, "US/Eastern")));
    m.add_trade(1, Trade(OrderId{7, 2}, 11.0, 2.5, 0.25, at(200, "Europe/London"), {"x.1"}));
    m.add_trade(1, Trade(OrderId{7, 2}, 12.0, 1.5, 0.25, at(150, "Europe/London"), {"x.2"}));
    before = m.livePosition(1)->trades;
  }
  OrderMgr m("Executed Positions");
  auto p = m.livePosition(1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->trades, before);
  EXPECT_EQ(p->trades[0].qty.str(), "3");
  EXPECT_EQ(p->trades[1].qty.str(), "4.0");
  EXPECT_EQ(p->trades[1].timestamp.zone, "Europe/London");
  EXPECT_EQ(p->trades[1].timestamp.utc, at(150).utc);
  EXPECT_EQ(p->trades[1].execIds, (std::vector<std::string>{"x.1", "x.2"}));
}

// A later partial fill of an order reaches the disk through the live
// position, and a replay of either execution after the restart counts nothing.
TEST_F(LiveStoreTest, PartialFillsSurviveARestartAndReplaysAreRefused) {
  {
    OrderMgr m("Executed Positions");
    m.add_trade(265598, fill(4, 10.0, 40, 1.0, 100, "e1"));
    EXPECT_EQ(m.livePosition(265598), m.livePosition(265598));  // one live object per key
    m.add_trade(265598, fill(4, 11.0, 60, 1.5, 101, "e2"));
  }
  OrderMgr m("Executed Positions");
  auto p = m.livePosition(265598);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->qty(), 100);
  EXPECT_EQ(p->trades[0].execIds, (std::vector<std::string>{"e1", "e2"}));
  m.add_trade(265598, fill(4, 11.0, 60, 1.5, 101, "e2"));
  m.add_trade(265598, fill(4, 10.0, 40, 1.0, 100, "e1"));
  EXPECT_EQ(m.livePosition(265598)->qty(), 100);
  EXPECT_EQ(OrderMgr("Executed Positions").livePosition(265598)->qty(), 100);
}

TEST_F(LiveStoreTest, LiveObjectsFollowTheStoreOrder) {
  OrderMgr m("book");
  m.add_trade(30, fill(1, 1, 1, 0, 0));
  m.add_trade(10, fill(2, 1, 1, 0, 0));
  m.add_trade(20, fill(3, 1, 1, 0, 0));
  m.add_trade(10, fill(4, 1, -1, 0, 0));  // flat: gone
  m.add_trade(10, fill(5, 1, 1, 0, 0));   // back, at the end
  EXPECT_EQ(m.keys(), (std::vector<orvalis::Key>{30, 20, 10}));
  std::vector<orvalis::Key> stored;
  for (const auto& [k, v] : m.positions->items()) stored.push_back(k.asInt());
  EXPECT_EQ(stored, m.keys());
  OrderMgr again("book");
  EXPECT_EQ(again.keys(), (std::vector<orvalis::Key>{30, 20, 10}));
  // A change made on a live position directly stays in memory until stored.
  m.livePosition(30)->add_commission(OrderId{7, 1}, 9.0);
  EXPECT_EQ(OrderMgr("book").livePosition(30)->total_commission(), 0.0);
  m.store(30);
  EXPECT_EQ(OrderMgr("book").livePosition(30)->total_commission(), 9.0);
}

TEST_F(LiveStoreTest, PositionSummaries) {
  OrderMgr m("book");
  m.add_trade(1, fill(1, 100, 10, 0, 5));
  m.add_trade(2, fill(2, 100, -10, 0, 6));
  auto l = m.get_position_summary(1);
  EXPECT_EQ(l.qty, 10);
  EXPECT_EQ(l.average_price, 100);
  EXPECT_EQ(l.stop, 90);
  EXPECT_TRUE(l.is_long());
  auto s = m.get_position_summary(2);
  EXPECT_EQ(s.qty, 10);
  EXPECT_EQ(s.average_price, -100);
  EXPECT_EQ(s.stop, 110.0);
  EXPECT_EQ(s.started.utc, at(6).utc);
  EXPECT_THROW(m.get_position_summary(3), velk::KeyError);
  auto all = m.get_portfolio_summary(0.2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at(1).stop, 80);
  EXPECT_EQ(all.begin()->first, 1);
}

// ---- entries that no longer read ------------------------------------------------------

TEST_F(LiveStoreTest, UnreadableEntriesAreQuarantinedAndTheRestLoad) {
  const std::string store = (dir / "positions-Executed-Positions").string();
  {
    OrderMgr m("Executed Positions");
    m.add_trade(1, fill(1, 10, 5, 0, 0));
    m.add_trade(2, fill(2, 10, 5, 0, 0));
    m.add_trade(3, fill(3, 10, 5, 0, 0));
  }
  std::string badBytes = "\xff\x01garbage";
  std::string wrongShape = velk::encodeValue(velk::Value(velk::Map{{"key", velk::Value(2)}}));
  {
    velk::DiskCache disk(store);
    disk.setRaw(velk::encodeValue(velk::Value(1)), badBytes);
    disk.setRaw(velk::encodeValue(velk::Value(2)), wrongShape);
  }
  OrderMgr m("Executed Positions");
  EXPECT_EQ(m.keys(), (std::vector<orvalis::Key>{3}));
  ASSERT_EQ(m.quarantined().size(), 2u);
  auto health = m.health_check();
  EXPECT_EQ(health.status, "warnings");
  ASSERT_EQ(health.warnings.size(), 2u);
  EXPECT_NE(health.warnings[0].find("key 1"), std::string::npos) << health.warnings[0];
  EXPECT_NE(health.warnings[1].find("key 2"), std::string::npos) << health.warnings[1];
  EXPECT_NE(health.warnings[0].find(m.quarantineDirectory()), std::string::npos);

  // The bytes are kept as they were, beside the store.
  velk::DiskCache aside(m.quarantineDirectory());
  EXPECT_EQ(aside.getRaw(velk::encodeValue(velk::Value(1))), badBytes);
  EXPECT_EQ(aside.getRaw(velk::encodeValue(velk::Value(2))), wrongShape);

  // A new fill on a quarantined key starts a fresh position.
  m.add_trade(1, fill(9, 20, 2, 0, 5));
  EXPECT_EQ(m.livePosition(1)->trades.size(), 1u);
  OrderMgr again("Executed Positions");
  EXPECT_EQ(again.keys(), (std::vector<orvalis::Key>{3, 1}));
  EXPECT_TRUE(again.quarantined().empty());
}

// ---- temporary managers ------------------------------------------------------------------

TEST_F(LiveStoreTest, TempStores) {
  std::string path;
  {
    auto t = OrderMgr::temp();
    EXPECT_EQ((*t)->namespace_.rfind("Test-Instance-", 0), 0u);
    path = (*t)->positions->directory();
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_FALSE(fs::exists(path));
  {
    auto t = OrderMgr::temp("kept one", true);
    (*t)->add_trade(1, fill(1, 1, 1, 0, 0));
  }
  EXPECT_TRUE(fs::is_directory(dir / "positions-Kept-One"));
  {
    auto t = OrderMgr::temp("kept one");  // a given name opens that store
    EXPECT_EQ((*t)->size(), 1u);
  }
  EXPECT_FALSE(fs::exists(dir / "positions-Kept-One"));
  try {
    auto t = OrderMgr::temp("failing");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(fs::is_directory(dir / "positions-Failing"));
}

}  // namespace

namespace {

// Positions written before quantities kept their kind (one map per trade,
// the quantity a float) still read, as fractions.
TEST(StoredFormTest, EarlierEntriesRead) {
  velk::Value trade(velk::Map{
      {"orderid", velk::Value(velk::Tuple{{velk::Value(7), velk::Value(4)}})},
      {"price", 10.5},
      {"qty", 3.0},
      {"commission", 0.25},
      {"timestamp", at(100, "US/Eastern")},
  });
  velk::Value stored(velk::Map{{"key", velk::Value(265598)}, {"trades", velk::Value(velk::List{trade})}});
  Position p = orvalis::positionFromValue(stored);
  ASSERT_EQ(p.trades.size(), 1u);
  EXPECT_EQ(p.trades[0], Trade(OrderId{7, 4}, 10.5, 3.0, 0.25, at(100, "US/Eastern")));
  EXPECT_EQ(p.qty().str(), "3.0");
  // And the current form round-trips both kinds.
  Position q(1);
  q.add_trade(Trade(OrderId{7, 1}, 1, 3, 0, at(1)));
  q.add_trade(Trade(OrderId{7, 2}, 1, 2.5, 0, at(2), {"e.1"}));
  Position back = orvalis::positionFromValue(velk::decodeValue(velk::encodeValue(orvalis::toValue(q))));
  EXPECT_EQ(back, q);
  EXPECT_EQ(back.trades[0].qty.str(), "3");
  EXPECT_EQ(back.trades[1].qty.str(), "2.5");
}

}  // namespace
