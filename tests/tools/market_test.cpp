// The fake gateway's order books, bar history and trading hours as the
// scenario describes them: the scenario's checks, a book that stays a book
// however long it changes, and bars that are the same whoever asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake-gateway/market.h"
#include "fake-gateway/scenario.h"
#include "tws/objects.h"

namespace {

std::string withContract(const std::string& extra) {
  return R"({"accounts": ["A"], "contracts": [{"conId": 1, "symbol": "X", "quote": {"bid": 10, "ask": 10.02, "last": 10.01})" +
         extra + "}]}";
}

TEST(MarketScenario, BadDepthOrHistoryNamesItsField) {
  struct Case {
    const char* extra;
    const char* where;
  };
  const Case cases[] = {
      {R"(, "depth": {"levels": 0})", "contracts[0].depth.levels"},
      {R"(, "depth": {"rows": 5})", "contracts[0].depth.rows"},
      {R"(, "depth": {"marketMakers": []})", "contracts[0].depth.marketMakers"},
      {R"(, "depth": {"sizeStep": -1})", "contracts[0].depth.sizeStep"},
      {R"(, "history": {"regularHours": "9:30-16:00"})", "contracts[0].history.regularHours"},
      {R"(, "history": {"now": "yesterday"})", "contracts[0].history.now"},
      {R"(, "history": {"amplitude": 0.7})", "contracts[0].history.amplitude"},
      {R"(, "history": {"maxRequests": -2})", "contracts[0].history.maxRequests"},
      // Whole numbers are numbers first; times and hours are text only; a null list is no list.
      {R"(, "depth": {"levels": "ten"})", "contracts[0].depth.levels: expected a number"},
      {R"(, "depth": {"intervalMs": 2.5})", "contracts[0].depth.intervalMs: expected a whole number"},
      {R"(, "depth": {"marketMakers": null})", "contracts[0].depth.marketMakers: expected a non-empty list"},
      {R"(, "history": {"now": 20240105})", "contracts[0].history.now: expected text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    try {
      fakegw::parseScenario(withContract(c.extra));
      ADD_FAILURE() << "accepted";
    } catch (const fakegw::ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
    }
  }
  auto ok = fakegw::parseScenario(withContract(R"(, "depth": {"levels": 3}, "history": {"now": "20240105 12:00:00 US/Eastern"})"));
  ASSERT_TRUE(ok.instruments[0].depth && ok.instruments[0].history);
  // No trading hours given: the week from the history's clock (a Friday).
  EXPECT_EQ(ok.instruments[0].details.tradingHours,
            "20240105:0400-20240105:2000;20240106:CLOSED;20240107:CLOSED;20240108:0400-20240108:2000;"
            "20240109:0400-20240109:2000;20240110:0400-20240110:2000;20240111:0400-20240111:2000");
  EXPECT_EQ(ok.instruments[0].details.liquidHours.substr(0, 27), "20240105:0930-20240105:1600");
}

TEST(MarketBook, StaysABookThroughManyChanges) {
  fakegw::DepthSpec spec;
  spec.levels = 8;
  spec.marketMakers = {"A", "B"};
  for (int rows : {3, 10, 55}) {
    SCOPED_TRACE(rows);
    fakegw::Book book(spec, 10.0, 10.02, 0.01, rows);
    // The client's view, rebuilt from the updates alone.
    std::vector<fakegw::BookLevel> sides[2];
    auto apply = [&](const fakegw::BookUpdate& u) {
      auto& s = sides[u.side];
      ASSERT_GE(u.position, 0);
      if (u.operation == 0) {
        ASSERT_LE(static_cast<std::size_t>(u.position), s.size());
        s.insert(s.begin() + u.position, u.level);
      } else {
        ASSERT_LT(static_cast<std::size_t>(u.position), s.size());
        if (u.operation == 1)
          s[static_cast<std::size_t>(u.position)] = u.level;
        else
          s.erase(s.begin() + u.position);
      }
    };
    for (const auto& u : book.snapshot()) apply(u);
    EXPECT_EQ(sides[1].size(), static_cast<std::size_t>(std::min(rows, 8)));
    EXPECT_DOUBLE_EQ(sides[1][0].price, 10.0);
    EXPECT_DOUBLE_EQ(sides[0][0].price, 10.02);
    std::set<int> ops;
    for (int i = 0; i < 2000; ++i)
      for (const auto& u : book.step()) {
        ops.insert(u.operation);
        apply(u);
      }
    EXPECT_EQ(ops.size(), 3u);
    for (int side : {0, 1}) {
      const auto& mine = side ? book.bids() : book.asks();
      ASSERT_EQ(sides[side].size(), mine.size());
      EXPECT_LE(mine.size(), static_cast<std::size_t>(rows));
      for (std::size_t k = 0; k < mine.size(); ++k) {
        EXPECT_EQ(sides[side][k].price, mine[k].price);
        EXPECT_EQ(sides[side][k].size, mine[k].size);
        EXPECT_EQ(sides[side][k].marketMaker, mine[k].marketMaker);
        if (k) {
          EXPECT_TRUE(side ? mine[k - 1].price >= mine[k].price : mine[k - 1].price <= mine[k].price);
        }
      }
    }
  }
}

TEST(MarketHistory, SameInstantSameBarAndNoBarsAfterTheEnd) {
  auto s = fakegw::parseScenario(withContract(R"(, "history": {"now": "20240102 16:00:00 US/Eastern"})"));
  const auto& in = s.instruments[0];
  auto now = *tws::parseBrokerTime("20240102 16:00:00 US/Eastern");
  fakegw::HistoryRequest req{"", "1 D", "1 min", "TRADES", true, 1};
  auto minutes = fakegw::generateBars(in, req, now);
  ASSERT_EQ(minutes.errorCode, 0);
  ASSERT_EQ(minutes.bars.size(), 390u);
  req.barSizeSetting = "1 hour";
  auto hours = fakegw::generateBars(in, req, now);
  ASSERT_EQ(hours.bars.size(), 7u);
  // The hour from 10:30 opens with that minute's open and spans its minutes.
  const auto& h = hours.bars[1];
  EXPECT_EQ(h.date, "20240102 10:30:00 US/Eastern");
  auto first = std::find_if(minutes.bars.begin(), minutes.bars.end(), [&](auto& b) { return b.date == h.date; });
  ASSERT_NE(first, minutes.bars.end());
  EXPECT_EQ(h.open, first->open);
  // An end before the clock cuts the series there.
  req.endDateTime = "20240102 12:00:00 US/Eastern";
  auto cut = fakegw::generateBars(in, req, now);
  EXPECT_EQ(cut.bars.back().date, "20240102 11:30:00 US/Eastern");
  // Midpoints carry no volume.
  req.whatToShow = "MIDPOINT";
  EXPECT_EQ(fakegw::generateBars(in, req, now).bars.front().volume, -1);
  req.whatToShow = "FLOWERS";
  EXPECT_EQ(fakegw::generateBars(in, req, now).errorCode, 321);
}

}  // namespace
