// Exchange sessions, market-day look-ups with their caches, and the
// quarterly expiration and roll dates.
#include "orvalis/cal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace date;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using orvalis::cal::Date;
using orvalis::cal::DayKind;
using orvalis::cal::ExchangeCalendar;

std::string text(Date d) { return date::format("%F", sys_days{d}); }

std::vector<std::string> texts(const std::vector<Date>& ds) {
  std::vector<std::string> out;
  for (auto d : ds) out.push_back(text(d));
  return out;
}

// The exchanges' published holiday and early-close schedules (NYSE "Holidays
// & Trading Hours"; NASDAQ keeps the same days), observed dates.
struct PublishedYear {
  int year;
  std::vector<std::string> holidays;
  std::vector<std::string> earlyCloses;
};

const PublishedYear kPublished[] = {
    {2019,
     {"2019-01-01", "2019-01-21", "2019-02-18", "2019-04-19", "2019-05-27", "2019-07-04", "2019-09-02",
      "2019-11-28", "2019-12-25"},
     {"2019-07-03", "2019-11-29", "2019-12-24"}},
    {2020,
     {"2020-01-01", "2020-01-20", "2020-02-17", "2020-04-10", "2020-05-25", "2020-07-03", "2020-09-07",
      "2020-11-26", "2020-12-25"},
     {"2020-11-27", "2020-12-24"}},
    {2021,
     {"2021-01-01", "2021-01-18", "2021-02-15", "2021-04-02", "2021-05-31", "2021-07-05", "2021-09-06",
      "2021-11-25", "2021-12-24"},
     {"2021-11-26"}},
    {2022,
     {"2022-01-17", "2022-02-21", "2022-04-15", "2022-05-30", "2022-06-20", "2022-07-04", "2022-09-05",
      "2022-11-24", "2022-12-26"},
     {"2022-11-25"}},
    {2023,
     {"2023-01-02", "2023-01-16", "2023-02-20", "2023-04-07", "2023-05-29", "2023-06-19", "2023-07-04",
      "2023-09-04", "2023-11-23", "2023-12-25"},
     {"2023-07-03", "2023-11-24"}},
    {2024,
     {"2024-01-01", "2024-01-15", "2024-02-19", "2024-03-29", "2024-05-27", "2024-06-19", "2024-07-04",
      "2024-09-02", "2024-11-28", "2024-12-25"},
     {"2024-07-03", "2024-11-29", "2024-12-24"}},
    {2025,
     {"2025-01-01", "2025-01-09", "2025-01-20", "2025-02-17", "2025-04-18", "2025-05-26", "2025-06-19",
      "2025-07-04", "2025-09-01", "2025-11-27", "2025-12-25"},
     {"2025-07-03", "2025-11-28", "2025-12-24"}},
    {2026,
     {"2026-01-01", "2026-01-19", "2026-02-16", "2026-04-03", "2026-05-25", "2026-06-19", "2026-07-03",
      "2026-09-07", "2026-11-26", "2026-12-25"},
     {"2026-11-27", "2026-12-24"}},
    {2027,
     {"2027-01-01", "2027-01-18", "2027-02-15", "2027-03-26", "2027-05-31", "2027-06-18", "2027-07-05",
      "2027-09-06", "2027-11-25", "2027-12-24"},
     {"2027-11-26"}},
};

TEST(ExchangeCalendar, MatchesThePublishedSchedules) {
  for (const char* market : {"NYSE", "NASDAQ"}) {
    const auto& cal = ExchangeCalendar::byName(market);
    for (const auto& y : kPublished) {
      EXPECT_EQ(texts(cal.holidays(y.year)), y.holidays) << market << " " << y.year;
      EXPECT_EQ(texts(cal.earlyCloses(y.year)), y.earlyCloses) << market << " " << y.year;
    }
  }
}

TEST(ExchangeCalendar, DayKindsOfHistoricalAndRuleEdgeDays) {
  struct Row {
    Date day;
    DayKind kind;
  };
  const Row rows[] = {
      {2001_y / September / 11, DayKind::Holiday}, {2001_y / September / 14, DayKind::Holiday},
      {2001_y / September / 17, DayKind::Regular}, {2004_y / June / 11, DayKind::Holiday},
      {2007_y / January / 2, DayKind::Holiday},    {2012_y / October / 29, DayKind::Holiday},
      {2012_y / October / 30, DayKind::Holiday},   {2012_y / October / 31, DayKind::Regular},
      {2018_y / December / 5, DayKind::Holiday},   {2025_y / January / 9, DayKind::Holiday},
      // A Saturday New Year's Day closes no Friday of the old year.
      {2021_y / December / 31, DayKind::Regular},  {2010_y / December / 31, DayKind::Regular},
      // Juneteenth only from 2022.
      {2021_y / June / 18, DayKind::Regular},      {2022_y / June / 20, DayKind::Holiday},
      // Before 2013 a Wednesday July 3 was a full day and Friday July 5 closed early.
      {2002_y / July / 3, DayKind::Regular},       {2002_y / July / 5, DayKind::EarlyClose},
      {2013_y / July / 3, DayKind::EarlyClose},    {2013_y / July / 5, DayKind::Regular},
      {2008_y / March / 21, DayKind::Holiday},     // Good Friday
      {2026_y / December / 26, DayKind::Weekend},
  };
  const auto& cal = ExchangeCalendar::byName("NYSE");
  for (const auto& r : rows) EXPECT_EQ(cal.kind(r.day), r.kind) << text(r.day);
}

TEST(ExchangeCalendar, UnknownMarketIsAnError) {
  EXPECT_THROW(ExchangeCalendar::byName("LSE"), orvalis::cal::CalendarError);
  EXPECT_THROW(ExchangeCalendar::byName("nyse"), orvalis::cal::CalendarError);
}

// Fixes the module's clocks for one test and empties its caches.
class CalendarAt : public ::testing::Test {
 protected:
  void SetUp() override { at(2026_y / December / 17, hours{10}); }
  void TearDown() override {
    orvalis::cal::setCalendarClock({});
    orvalis::cal::resetCalendarCaches();
  }
  void at(Date day, seconds timeOfDay) {
    now_ = local_days{day} + timeOfDay;
    orvalis::cal::setCalendarClock({[this] { return mono_; }, [this] { return now_; }});
    orvalis::cal::resetCalendarCaches();
  }
  void advance(seconds s) {
    now_ += s;
    mono_ += static_cast<double>(s.count());
  }
  local_seconds now_{};
  double mono_ = 1000.0;
};

std::string eastern(const orvalis::cal::Timestamp& t) { return date::format("%F %H:%M %Z", t); }

TEST_F(CalendarAt, ScheduleRowsCarryEasternOpenAndClose) {
  auto s = orvalis::cal::getMarketCalendar("NASDAQ", Date{2026_y / November / 25}, std::string("2026-11-30"));
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ(eastern((*s)[0].market_open), "2026-11-25 09:30 EST");
  EXPECT_EQ(eastern((*s)[0].market_close), "2026-11-25 16:00 EST");
  EXPECT_EQ(eastern((*s)[1].market_close), "2026-11-27 13:00 EST");
  EXPECT_EQ(text((*s)[2].day), "2026-11-30");
  auto summer = orvalis::cal::getMarketCalendar("NYSE", std::string("2026-07-02"), std::string("2026-07-02"));
  ASSERT_EQ(summer->size(), 1u);
  EXPECT_EQ(eastern((*summer)[0].market_open), "2026-07-02 09:30 EDT");
  EXPECT_EQ((*summer)[0].market_open.get_sys_time(), sys_days{2026_y / July / 2} + hours{13} + minutes{30});
}

TEST_F(CalendarAt, DefaultWindowRunsTwoYearsBackThroughToday) {
  auto s = orvalis::cal::getMarketCalendar("NASDAQ");
  // 2026-12-17 minus 730.5 days is 2024-12-16 12:00: that day is the first.
  EXPECT_EQ(text(s->front().day), "2024-12-16");
  EXPECT_EQ(text(s->back().day), "2026-12-17");
}

TEST_F(CalendarAt, MarketDaysBetweenAndLastDayOfWeek) {
  EXPECT_EQ(texts(orvalis::cal::marketDaysBetweenDates(Date{2026_y / July / 2}, Date{2026_y / July / 7})),
            (std::vector<std::string>{"2026-07-02", "2026-07-06", "2026-07-07"}));
  EXPECT_EQ(texts(orvalis::cal::marketLastDayOfWeekBetweenDates(std::string("2026-06-29"), std::string("2026-07-10"))),
            (std::vector<std::string>{"2026-07-02", "2026-07-10"}));
  // A window that starts mid-week and ends on a Tuesday yields that Tuesday last.
  EXPECT_EQ(texts(orvalis::cal::marketLastDayOfWeekBetweenDates(Date{2026_y / July / 8}, Date{2026_y / July / 14})),
            (std::vector<std::string>{"2026-07-10", "2026-07-14"}));
  EXPECT_TRUE(orvalis::cal::marketDaysBetweenDates(Date{2026_y / July / 3}, Date{2026_y / July / 5}).empty());
}

TEST_F(CalendarAt, DaysAgoAndDaysBackCountMarketDaysFromToday) {
  auto [start, end] = orvalis::cal::marketDaysAgo(1);
  EXPECT_EQ(eastern(start), "2026-12-17 00:00 EST");
  EXPECT_EQ(start.get_sys_time(), end.get_sys_time());
  auto [five, latest] = orvalis::cal::marketDaysAgo(5);
  EXPECT_EQ(eastern(five), "2026-12-11 00:00 EST");
  EXPECT_EQ(eastern(latest), "2026-12-17 00:00 EST");

  auto back = orvalis::cal::marketDaysBack({5, 1, 5});
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(eastern(back[0]), "2026-12-17 00:00 EST");
  EXPECT_EQ(eastern(back[1]), "2026-12-11 00:00 EST");
  EXPECT_EQ(eastern(back[2]), "2026-12-11 00:00 EST");
}

TEST_F(CalendarAt, TodayCountsBeforeTheOpenAndWeekendsFallBackToFriday) {
  at(2026_y / December / 17, hours{4});
  EXPECT_EQ(eastern(orvalis::cal::marketDaysAgo(1).first), "2026-12-17 00:00 EST");
  at(2026_y / December / 27, hours{12});  // a Sunday after the Christmas holiday
  EXPECT_EQ(eastern(orvalis::cal::marketDaysAgo(1).first), "2026-12-24 00:00 EST");
}

TEST_F(CalendarAt, CountsOutsideTheWindowFail) {
  EXPECT_THROW(orvalis::cal::marketDaysAgo(0), std::out_of_range);
  EXPECT_THROW(orvalis::cal::marketDaysAgo(-3), std::out_of_range);
  EXPECT_THROW(orvalis::cal::marketDaysAgo(100000), std::out_of_range);
  EXPECT_THROW(orvalis::cal::marketDaysBack({3, 0}), std::out_of_range);
  EXPECT_THROW(orvalis::cal::marketDaysAgo(1, "LSE"), orvalis::cal::CalendarError);
  EXPECT_THROW(orvalis::cal::getMarketCalendar("NYSE", std::string("2026-13-45")), orvalis::cal::CalendarError);
  EXPECT_TRUE(orvalis::cal::marketDaysBack({}).empty());
}

TEST_F(CalendarAt, MarketDaysBackAsksForThreeCalendarDaysPerMarketDay) {
  auto days = orvalis::cal::marketDaysBack({20});
  // The same window asked directly is a cache hit: the very same table.
  auto direct = orvalis::cal::getMarketCalendar("NASDAQ", local_days{2026_y / October / 18});
  EXPECT_EQ(text(direct->front().day), "2026-10-19");
  EXPECT_EQ(eastern(days[0]), eastern(orvalis::cal::marketDaysAgo(20).first));
  EXPECT_EQ(direct, orvalis::cal::getMarketCalendar("NASDAQ", local_days{2026_y / October / 18}));
}

TEST_F(CalendarAt, CachedScheduleLivesSixAndAHalfHoursAcrossMidnight) {
  at(2026_y / December / 16, hours{23});
  auto evening = orvalis::cal::getMarketCalendar("NASDAQ");
  EXPECT_EQ(text(evening->back().day), "2026-12-16");
  advance(hours{6});  // 05:00 the next day
  auto same = orvalis::cal::getMarketCalendar("NASDAQ");
  EXPECT_EQ(same, evening);
  EXPECT_EQ(text(same->back().day), "2026-12-16");
  advance(minutes{31});
  auto fresh = orvalis::cal::getMarketCalendar("NASDAQ");
  EXPECT_NE(fresh, evening);
  EXPECT_EQ(text(fresh->back().day), "2026-12-17");
}

TEST_F(CalendarAt, AbsentAndExplicitBoundsAreSeparateCacheEntries) {
  auto absent = orvalis::cal::getMarketCalendar("NASDAQ");
  auto named = orvalis::cal::getMarketCalendar("NASDAQ", Date{2024_y / December / 16}, Date{2026_y / December / 17});
  EXPECT_NE(absent, named);
  EXPECT_EQ(absent->size(), named->size());
  EXPECT_EQ(named, orvalis::cal::getMarketCalendar("NASDAQ", Date{2024_y / December / 16}, Date{2026_y / December / 17}));
}

TEST(IndexDates, ExpirationsAndRolls) {
  struct Row {
    int year;
    std::vector<std::string> expirations, rolls;
  };
  const Row rows[] = {
      {2026, {"2026-03-20", "2026-06-19", "2026-09-18", "2026-12-18"}, {"2026-03-16", "2026-06-15", "2026-09-14", "2026-12-14"}},
      {2024, {"2024-03-15", "2024-06-21", "2024-09-20", "2024-12-20"}, {"2024-03-11", "2024-06-17", "2024-09-16", "2024-12-16"}},
      {2008, {"2008-03-21", "2008-06-20", "2008-09-19", "2008-12-19"}, {"2008-03-17", "2008-06-16", "2008-09-15", "2008-12-15"}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(texts(orvalis::cal::indexExpirationDates(r.year)), r.expirations) << r.year;
    EXPECT_EQ(texts(orvalis::cal::indexRollDates(r.year)), r.rolls) << r.year;
  }
}

TEST(IndexDates, NextRollAndExpirationAreStrictlyAfterTheStart) {
  struct Row {
    Date start;
    const char* roll;
    const char* expiration;
  };
  const Row rows[] = {
      {2026_y / March / 15, "2026-03-16", "2026-03-20"},     {2026_y / March / 16, "2026-06-15", "2026-03-20"},
      {2026_y / November / 30, "2026-12-14", "2026-12-18"},  {2026_y / December / 1, "2026-12-14", "2026-12-18"},
      {2026_y / December / 13, "2026-12-14", "2026-12-18"},  {2026_y / December / 14, "2027-03-15", "2026-12-18"},
      {2026_y / December / 15, "2027-03-15", "2026-12-18"},  {2026_y / December / 18, "2027-03-15", "2027-03-19"},
      {2026_y / December / 19, "2027-03-15", "2027-03-19"},  {2026_y / December / 31, "2027-03-15", "2027-03-19"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(text(orvalis::cal::nextFuturesRollDate(r.start)), r.roll) << text(r.start);
    EXPECT_EQ(text(orvalis::cal::nextFuturesExpirationDate(r.start)), r.expiration) << text(r.start);
  }
}

TEST(IndexDates, AGeneratorWithNothingLaterFails) {
  auto onlyJanuary = [](int y) { return std::vector<Date>{year{y} / January / 2}; };
  EXPECT_EQ(text(orvalis::cal::nextDateFor(onlyJanuary, 2026_y / January / 1)), "2026-01-02");
  EXPECT_THROW(orvalis::cal::nextDateFor(onlyJanuary, 2026_y / March / 1), std::out_of_range);
}

}  // namespace
