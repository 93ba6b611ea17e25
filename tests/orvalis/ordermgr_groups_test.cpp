// Position summaries and position groups: the worked values, the texts and
// the grouping of positions by shared order ids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvalis/orderlang.h"
#include "ordermgr_fixture.h"
#include "velk/clock.h"

using namespace ordermgr_test;
using orvalis::GroupPtr;
using orvalis::OrderId;
using orvalis::OrderMgr;
using orvalis::PositionGroup;
using orvalis::PositionSummary;
using orvalis::Qty;

namespace {

const char* const GOLDEN_AB = "bMeI";
const char* const GOLDEN_A = "VVr9";

PositionGroup group(std::vector<orvalis::PositionPtr> members) {
  PositionGroup g;
  for (auto& m : members) g.add(m);
  return g;
}

// long 2 of 111 bought at 3.0, short 2 of 222 sold at 1.0: average 2.0
PositionGroup debitSpread() {
  return group({position(111, {trade(1, 3.0, 2)}), position(222, {trade(1, 1.0, -2)})});
}

// ---- summaries ------------------------------------------------------------------------

TEST(SummaryTest, WorkedValues) {
  struct Case {
    double avg, stop;
    std::optional<double> market;
    bool isLong;
    std::optional<double> profit;
    double stopPct, stopPts, storedStop, storedAvg;
  } cases[] = {
      {100.5, 90.45, 110, true, 9.5, 0.1, -10.05, 90.45, 100.5},
      {-100.5, 100.5 * 1.1, 95, false, 5.5, 0.1, 10.05, 110.55, -100.5},
      {100, 87.5, std::nullopt, true, std::nullopt, 0.12, -12.5, 87.5, 100},  // tie to the even digit
      {100, 90, 0.0, true, std::nullopt, 0.1, -10, 90, 100},                  // a zero price is no price
      {0, 5, 3.0, false, -3.0, 0.0, 5, 5, 0},                                 // no entry price: short
  };
  for (const auto& c : cases) {
    PositionSummary s(10, c.avg, c.stop, 1.0, at(0), c.market);
    SCOPED_TRACE(c.avg);
    EXPECT_EQ(s.is_long(), c.isLong);
    EXPECT_EQ(s.profit.has_value(), c.profit.has_value());
    if (c.profit && s.profit) {
      EXPECT_DOUBLE_EQ(*s.profit, *c.profit);
    }
    EXPECT_EQ(s.stopPct, c.stopPct);
    EXPECT_EQ(s.stopPts, c.stopPts);
    EXPECT_EQ(s.stop, c.storedStop);
    EXPECT_EQ(s.average_price, c.storedAvg);
  }
  PositionSummary nanPrice(1, 10, 9, 0, at(0), std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(nanPrice.profit);
  EXPECT_TRUE(std::isnan(*nanPrice.profit));
}

TEST(SummaryTest, AgeOnTheLoopClockAndEqualityIgnoresIt) {
  velk::TestClock clock(velk::WallTime(std::chrono::seconds(1000)));
  PositionSummary a(10, 100, 90, 0, at(400));
  EXPECT_EQ(a.age, std::chrono::seconds(600));
  clock.advance(5);
  PositionSummary b(10, 100, 90, 0, at(400));
  EXPECT_EQ(b.age, std::chrono::seconds(605));
  EXPECT_EQ(a, b);
}

// ---- groups --------------------------------------------------------------------------

TEST(GroupTest, SpreadTextsAndPrices) {
  PositionGroup g = debitSpread();
  EXPECT_EQ(g.qty().str(), "2");
  EXPECT_DOUBLE_EQ(g.average_price(), 2.0);
  EXPECT_TRUE(g.is_long());
  EXPECT_EQ(g.open(), "BUY 1 111 SELL 1 222");
  EXPECT_EQ(g.close(), "SELL 1 111 BUY 1 222");
  EXPECT_EQ(g.start(), "buy 'BUY 1 111 SELL 1 222' 1 LIM @ 2.2");
  EXPECT_EQ(g.stop(), "buy 'BUY 1 111 SELL 1 222' -2 LIM @ 1.8");
  EXPECT_EQ(g.stop(-0.1), "buy 'BUY 1 111 SELL 1 222' -2 LIM @ 2.2");
  EXPECT_EQ(g.stop(0.1, "MKT"), "buy 'BUY 1 111 SELL 1 222' -2 MKT @ 1.8");

  auto live = g.summary(0.1, [](orvalis::Key k) { return k == 111 ? 2.5 : 0.4; });
  ASSERT_TRUE(live.marketPrice);
  EXPECT_DOUBLE_EQ(*live.marketPrice, 2.1);
  EXPECT_EQ(live.stop, 1.89);

  auto noPrice = g.summary(0.1, [](orvalis::Key k) { return k == 111 ? 2.5 : std::nan(""); });
  EXPECT_FALSE(noPrice.marketPrice);
  EXPECT_EQ(noPrice.stop, 1.8);
  auto zero = g.summary(0.1, [](orvalis::Key) { return 0.0; });
  ASSERT_TRUE(zero.marketPrice);
  EXPECT_EQ(*zero.marketPrice, 0.0);
  EXPECT_EQ(zero.stop, 1.8);
}

TEST(GroupTest, ShortGroup) {
  PositionGroup g = group({position(111, {trade(1, 1.0, 2)}), position(222, {trade(1, 2.5, -2)})});
  EXPECT_DOUBLE_EQ(g.average_price(), -1.5);
  EXPECT_FALSE(g.is_long());
  EXPECT_EQ(g.summary().stop, 1.65);
  EXPECT_EQ(g.start(), "buy 'BUY 1 111 SELL 1 222' -1 LIM @ 1.35");
  EXPECT_EQ(g.stop(), "buy 'BUY 1 111 SELL 1 222' 2 LIM @ 1.65");
}

TEST(GroupTest, QuantitiesAndLegs) {
  struct Case {
    std::vector<Qty> qtys;
    std::string qty;
    std::string open;  // or the failure text
  } cases[] = {
      {{8, -8}, "8", "BUY 1 1 SELL 1 2"},
      {{8, 8}, "8", "BUY 1 1 BUY 1 2"},
      {{1, -2, 1}, "1", "BUY 1 1 SELL 2 2 BUY 1 3"},
      {{3, -2}, "2", "How did you end up with a fractional position ratio? ratio=1.5 = p.qty=3 / selfsize=2"},
      {{3.0, -2.0}, "2.0", "How did you end up with a fractional position ratio? ratio=1.5 = p.qty=3.0 / selfsize=2.0"},
      {{0, 4}, "0", "Cannot generate order description for position group with zero quantity"},
  };
  for (const auto& c : cases) {
    std::vector<orvalis::PositionPtr> members;
    for (size_t i = 0; i < c.qtys.size(); ++i)
      members.push_back(position(static_cast<orvalis::Key>(i + 1), {trade(1, 1.0, c.qtys[i])}));
    PositionGroup g = group(members);
    EXPECT_EQ(g.qty().str(), c.qty);
    std::string got;
    try {
      got = g.open();
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.open) << c.qty;
  }
}

TEST(GroupTest, ReplayCountsAtMostTheGroupQuantityPerLeg) {
  // a butterfly whose middle leg sold 2 in one trade
  PositionGroup g = group({position(1, {trade(1, 5.0, 1, 0, 0)}), position(2, {trade(1, 3.0, -2, 0, 1)}),
                           position(3, {trade(1, 2.0, 1, 0, 2)})});
  EXPECT_DOUBLE_EQ(g.average_price(), 4.0);
  // a leg bought in two trades, the later first in the map: time order decides
  PositionGroup h = group({position(1, {trade(2, 9.0, 1, 0, 50), trade(1, 4.0, 1, 1.0, 10)}),
                           position(2, {trade(1, 1.0, -1, 0, 10)})});
  EXPECT_DOUBLE_EQ(h.average_price(), 4.0 + 1.0 - 1.0);
}

TEST(GroupTest, FractionalGroupQuantityStopText) {
  PositionGroup g = group({position(1, {trade(1, 3.0, 0.5)}), position(2, {trade(1, 1.0, -0.5)})});
  EXPECT_EQ(g.stop(), "buy 'BUY 1 1 SELL 1 2' -0.5 LIM @ 1.8");
}

TEST(GroupTest, EmptyGroupFailsButCountsNothing) {
  PositionGroup g;
  EXPECT_FALSE(g.key);
  EXPECT_TRUE(g.keys().empty());
  EXPECT_TRUE(g.orderids().empty());
  EXPECT_EQ(g.total_commission(), 0);
  EXPECT_ANY_THROW(g.qty());
  EXPECT_ANY_THROW(g.open());
  EXPECT_ANY_THROW(g.summary());
}

// The group key: four URL-safe characters from a mix of the sorted member
// keys, the same in every process (the golden values pin the mix).
TEST(GroupTest, KeyIsStableOrderFreeAndUrlSafe) {
  auto a = position(265598, {trade(1, 1, 1)});
  auto b = position(272093, {trade(1, 1, -1)});
  auto c = position(76792991, {trade(1, 1, 1)});
  PositionGroup ab = group({a, b}), ba = group({b, a}), abc = group({a, b, c});
  ASSERT_TRUE(ab.key);
  EXPECT_EQ(ab.key, ba.key);
  EXPECT_NE(ab.key, abc.key);
  EXPECT_EQ(*ab.key, GOLDEN_AB);
  EXPECT_EQ(*group({a}).key, GOLDEN_A);
  for (orvalis::Key k = 0; k < 2000; ++k) {
    std::string key = *group({position(k, {trade(1, 1, 1)})}).key;
    ASSERT_EQ(key.size(), 4u);
    EXPECT_TRUE((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'g')) << key;
    for (char ch : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') << key;
  }
  // "100" sorts before "99": order by text, not by number
  PositionGroup textOrder = group({position(99, {trade(1, 1, 1)}), position(100, {trade(1, 1, 1)})});
  EXPECT_EQ(textOrder.key, group({position(100, {trade(1, 1, 1)}), position(99, {trade(1, 1, 1)})}).key);
}

TEST(GroupTest, MembersHeldOnceInInsertionOrder) {
  auto a = position(2, {trade(1, 1, 1)});
  auto b = position(1, {trade(1, 1, -1)});
  PositionGroup g = group({a, b, a, position(2, {trade(1, 1, 1)})});
  ASSERT_EQ(g.positions.size(), 2u);
  EXPECT_EQ(g.positions[0]->key, 2);
  EXPECT_EQ(g.positions[1]->key, 1);
}

// The order texts read back as the intended order in the request language
// (the words after the command name "buy").
TEST(GroupTest, EntryAndExitTextsParse) {
  orvalis::OrderLang lang;
  PositionGroup g = debitSpread();
  auto request = [&](const std::string& text) {
    EXPECT_EQ(text.rfind("buy ", 0), 0u) << text;
    return lang.parse(text.substr(4));
  };
  auto price = [](const orvalis::OrderIntent& i) {
    return std::get<orvalis::NamedDecimal>(*i.limit).value;
  };
  auto entry = request(g.start());
  EXPECT_EQ(entry.symbol, "BUY 1 111 SELL 1 222");
  ASSERT_TRUE(entry.qty);
  EXPECT_EQ(entry.qty->value, velk::Decimal(1));
  EXPECT_FALSE(entry.qty->isShort());
  ASSERT_TRUE(entry.limit);
  EXPECT_EQ(price(entry), velk::Decimal::fromString("2.2"));
  auto exit = request(g.stop());
  EXPECT_EQ(exit.symbol, entry.symbol);
  ASSERT_TRUE(exit.qty);
  EXPECT_TRUE(exit.qty->isShort());
  EXPECT_EQ(exit.qty->value, velk::Decimal(2));
  ASSERT_TRUE(exit.limit);
  EXPECT_EQ(price(exit), velk::Decimal::fromString("1.8"));
  EXPECT_EQ(entry.algo, exit.algo);
}

// ---- groups of the order manager -----------------------------------------------------

class GroupsOfManager : public DataDirTest {};

TEST_F(GroupsOfManager, PairwiseNotTransitive) {
  OrderMgr m("groups");
  const OrderId X{7, 1}, Y{7, 2}, Z{7, 3};
  auto add = [&](orvalis::Key k, OrderId id, Qty q) { m.add_trade(k, orvalis::Trade(id, 1.0, q, 0, at(k))); };
  add(1, X, 1);  // A {X}
  add(2, X, 1);  // B {X, Y}
  add(2, Y, 1);
  add(3, Z, 1);  // C {Z}
  add(4, Y, 1);  // D {Y, Z}
  add(4, Z, 1);
  auto groups = m.position_groups();
  ASSERT_EQ(groups.size(), 4u);
  auto keysOf = [](const GroupPtr& g) { return g->keys(); };
  EXPECT_EQ(keysOf(groups.at(1)), (std::set<orvalis::Key>{1, 2, 4}));
  EXPECT_EQ(keysOf(groups.at(2)), (std::set<orvalis::Key>{2, 3, 4}));
  EXPECT_EQ(groups.at(2), groups.at(3));
  EXPECT_EQ(groups.at(2), groups.at(4));
  EXPECT_NE(groups.at(1), groups.at(2));
  std::vector<orvalis::Key> order;
  for (const auto& [k, g] : groups) order.push_back(k);
  EXPECT_EQ(order, (std::vector<orvalis::Key>{1, 2, 4, 3}));

  // With an order id only its holders take part, in one group.
  auto y = m.position_groups(Y);
  ASSERT_EQ(y.size(), 2u);
  EXPECT_EQ(y.at(2), y.at(4));
  EXPECT_EQ(m.position_groups(OrderId{7, 99}).size(), 0u);
  EXPECT_FALSE(m.get_position_summary_by_order(OrderId{7, 99}));
  // The groups hold the manager's live positions, not copies.
  EXPECT_EQ(groups.at(1)->positions[0], m.livePosition(1));
}

TEST_F(GroupsOfManager, SpreadLegsAndSummaryByOrder) {
  OrderMgr m("groups");
  const OrderId X{7, 10};
  m.add_trade(111, orvalis::Trade(X, 3.0, 2, 0, at(1)));
  m.add_trade(222, orvalis::Trade(X, 1.0, -2, 0, at(1)));
  m.add_trade(333, orvalis::Trade(OrderId{7, 11}, 5.0, 1, 0, at(2)));
  auto byX = m.position_groups(X);
  ASSERT_EQ(byX.size(), 2u);
  EXPECT_EQ(byX.at(111), byX.at(222));
  auto s = m.get_position_summary_by_order(X);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->qty.str(), "2");
  EXPECT_DOUBLE_EQ(s->average_price, 2.0);
  EXPECT_EQ(s->stop, 1.8);
  auto single = m.position_groups(OrderId{7, 11});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single.at(333)->positions.size(), 1u);
}

}  // namespace
