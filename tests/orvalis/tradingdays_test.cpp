// Trading-day questions on the loop's wall clock, their memos, and the
// size-and-age cache under them.
#include "orvalis/tradingdays.h"

#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "orvalis/ttl_cache.h"
#include "velk/clock.h"

namespace {

using namespace date;
using namespace std::chrono;
using orvalis::cal::Timestamp;

TEST(TtlCache, EntriesExpireAFixedTimeAfterTheyWereStored) {
  orvalis::TtlCache<std::string, int> c(4, 10);
  c.put("a", 1, 0);
  ASSERT_NE(c.get("a", 9.9), nullptr);  // a read does not extend the life
  EXPECT_EQ(c.get("a", 10), nullptr);
  EXPECT_EQ(c.size(), 0u);
}

TEST(TtlCache, WhenFullExpiredEntriesGoFirstThenTheLeastRecentlyUsed) {
  orvalis::TtlCache<std::string, int> c(3, 10);
  c.put("old", 1, 0);
  c.put("b", 2, 5);
  c.put("c", 3, 6);
  c.get("b", 11);   // "old" has expired by now; "c" is the least recently used live one
  c.put("d", 4, 11);
  EXPECT_EQ(c.get("old", 11), nullptr);
  EXPECT_NE(c.get("c", 11), nullptr);
  c.put("e", 5, 12);  // full of live entries: "b" was used before "c" and "d"
  EXPECT_EQ(c.get("b", 12), nullptr);
  EXPECT_NE(c.get("c", 12), nullptr);
  EXPECT_NE(c.get("d", 12), nullptr);
  EXPECT_NE(c.get("e", 12), nullptr);
}

TEST(TtlCache, AFailedMakeStoresNothing) {
  orvalis::TtlCache<int, int> c(2, 10);
  EXPECT_THROW(c.getOr(1, 0, []() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(c.getOr(1, 0, [] { return 7; }), 7);
  EXPECT_EQ(c.getOr(1, 1, [] { return 8; }), 7);
}

// The wall clock at a US/Eastern wall time and a monotonic clock the test
// moves by hand; fresh memos in each test.
class TradingDays : public ::testing::Test {
 protected:
  void SetUp() override {
    orvalis::cal::setCalendarClock({[this] { return mono; }, {}});
    resetAll();
  }
  void TearDown() override {
    clock.reset();
    orvalis::cal::setCalendarClock({});
    resetAll();
  }
  static void resetAll() {
    orvalis::cal::resetTradingDayCaches();
    orvalis::cal::resetCalendarCaches();
  }
  void at(const std::string& easternWallTime) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    ASSERT_EQ(std::sscanf(easternWallTime.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5) << easternWallTime;
    auto t = date::local_days{date::year{y} / mo / d} + hours{h} + minutes{mi};
    auto utc = date::zoned_seconds{"US/Eastern", t}.get_sys_time();
    clock.reset();
    clock = std::make_unique<velk::TestClock>(velk::WallTime{std::chrono::duration_cast<velk::WallTime::duration>(utc.time_since_epoch())});
  }
  static std::string text(const Timestamp& t) { return date::format("%F %H:%M %Z", t); }

  double mono = 1000;
  std::unique_ptr<velk::TestClock> clock;
};

TEST_F(TradingDays, TheGoodCalendarDateTurnsAtTheClose) {
  struct Case {
    const char* now;
    const char* want;
  } cases[] = {
      {"2026-03-10 15:59", "2026-03-10 00:00 EDT"},
      {"2026-03-10 16:00", "2026-03-11 00:00 EDT"},
      {"2026-03-10 00:00", "2026-03-10 00:00 EDT"},
      {"2026-03-07 23:59", "2026-03-08 00:00 EST"},  // the next midnight is before the clock change
      {"2026-12-31 17:00", "2027-01-01 00:00 EST"},
  };
  for (const auto& c : cases) {
    at(c.now);
    EXPECT_EQ(text(orvalis::cal::goodCalendarDate()), c.want) << c.now;
  }
}

TEST_F(TradingDays, EndOfTheMarketDay) {
  struct Case {
    const char* now;
    int y, m, d;
    const char* want;
  } cases[] = {
      // A Saturday: the following Monday's close.
      {"2026-03-07 12:00", 2026, 3, 7, "2026-03-09 16:00 EDT"},
      // A Saturday before a holiday Monday (Martin Luther King Jr. Day): Tuesday's close.
      {"2026-01-17 12:00", 2026, 1, 17, "2026-01-20 16:00 EST"},
      // A trading day before its close: that close.
      {"2026-03-10 15:59", 2026, 3, 10, "2026-03-10 16:00 EDT"},
      // The day after Thanksgiving closes early.
      {"2026-11-27 10:00", 2026, 11, 27, "2026-11-27 13:00 EST"},
      // After the close: the next session's.
      {"2026-03-10 16:00", 2026, 3, 10, "2026-03-11 16:00 EDT"},
      {"2026-11-27 13:30", 2026, 11, 27, "2026-11-30 16:00 EST"},
  };
  for (const auto& c : cases) {
    resetAll();
    at(c.now);
    EXPECT_EQ(text(orvalis::cal::fetchEndOfMarketDayAtDate(c.y, c.m, c.d)), c.want) << c.now;
  }
}

TEST_F(TradingDays, SessionsAtADateAreTheFirstTwoOnOrAfterIt) {
  at("2026-01-17 12:00");
  auto s = orvalis::cal::fetchDateTimeOfEndOfMarketDayAtDate(2026, 1, 17);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(text(s[0].first), "2026-01-20 09:30 EST");
  EXPECT_EQ(text(s[0].second), "2026-01-20 16:00 EST");
  EXPECT_EQ(text(s[1].first), "2026-01-21 09:30 EST");
  EXPECT_EQ(text(s[1].second), "2026-01-21 16:00 EST");
  EXPECT_THROW(orvalis::cal::fetchDateTimeOfEndOfMarketDayAtDate(2026, 2, 30), orvalis::cal::CalendarError);
  EXPECT_THROW(orvalis::cal::fetchDateTimeOfEndOfMarketDayAtDate(2026, 13, 1), orvalis::cal::CalendarError);
}

TEST_F(TradingDays, APassedCloseStaysUntilItsMemoExpires) {
  at("2026-03-10 15:50");
  EXPECT_EQ(text(orvalis::cal::fetchEndOfMarketDayAtDate(2026, 3, 10)), "2026-03-10 16:00 EDT");
  at("2026-03-10 16:05");
  mono += 899;
  EXPECT_EQ(text(orvalis::cal::fetchEndOfMarketDayAtDate(2026, 3, 10)), "2026-03-10 16:00 EDT");
  mono += 1;
  EXPECT_EQ(text(orvalis::cal::fetchEndOfMarketDayAtDate(2026, 3, 10)), "2026-03-11 16:00 EDT");
}

TEST_F(TradingDays, SessionsLeftInTheMonthAndYear) {
  struct Case {
    const char* now;
    int64_t dim, diy;
  } cases[] = {
      // November 2026 from the 2nd: 21 weekdays, Thanksgiving shut, the 27th
      // short (left out of the month, counted in the year); December: 23
      // weekdays less Christmas, the 24th short.
      {"2026-11-02 10:00", 19 - 1, 20 + 22 - 1},
      // December 1st: 22 sessions to the year's end, the 24th short.
      {"2026-12-01 10:00", 21 - 1, 22 - 1},
      // The last day of March after the close counts all of April (Good
      // Friday shut: 21 sessions).
      {"2026-03-31 16:30", 21 - 1, -2},
      // January 2026 ends on a Saturday: after Friday's close none is left.
      {"2026-01-30 16:30", -1, -2},
      // The year's last day after the close: all of January 2027 (New Year's
      // Day and Martin Luther King Jr. Day shut: 19 sessions).
      {"2026-12-31 16:30", 19 - 1, -2},
  };
  for (const auto& c : cases) {
    resetAll();
    at(c.now);
    EXPECT_EQ(orvalis::cal::tradingDaysRemainingInMonth(), c.dim) << c.now;
    if (c.diy != -2) {
      EXPECT_EQ(orvalis::cal::tradingDaysRemainingInYear(), c.diy) << c.now;
    }
  }
}

TEST_F(TradingDays, CountsStayUntilTheirMemoExpires) {
  at("2026-12-01 10:00");
  EXPECT_EQ(orvalis::cal::tradingDaysRemainingInMonth(), 20);
  at("2026-12-02 10:00");
  mono += 5399;
  EXPECT_EQ(orvalis::cal::tradingDaysRemainingInMonth(), 20);
  mono += 1;
  EXPECT_EQ(orvalis::cal::tradingDaysRemainingInMonth(), 19);
}

TEST_F(TradingDays, SessionsOfTheNextDays) {
  at("2026-03-07 12:00");  // a Saturday
  EXPECT_TRUE(orvalis::cal::tradingDaysNextN(1).empty());
  auto week = orvalis::cal::tradingDaysNextN(7);
  ASSERT_EQ(week.size(), 5u);
  EXPECT_EQ(text(week.front()), "2026-03-09 09:30 EDT");
  EXPECT_EQ(text(week.back()), "2026-03-13 09:30 EDT");
  resetAll();
  at("2026-03-10 10:00");
  auto one = orvalis::cal::tradingDaysNextN(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(text(one[0]), "2026-03-10 09:30 EDT");
  // March 10 to April 18: 29 weekdays, Good Friday (April 3) shut.
  EXPECT_EQ(orvalis::cal::tradingDaysNextN(40).size(), 28u);
  EXPECT_THROW(orvalis::cal::tradingDaysNextN(0), std::invalid_argument);
}

}  // namespace
