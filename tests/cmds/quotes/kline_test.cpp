// kline: its word functions, the bar records and the three modes against the
// fake gateway's bar history (the requests it received, the answers).
#include "cmds/quotes/kline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/session_fixture.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

constexpr int REQ_HISTORICAL_DATA = 20;

TEST(KlineWords, DatesPeriodsDurations) {
  for (const char* s : {"today", "yesterday", "2025-01-01", "2025-02-30"}) EXPECT_TRUE(cmds::_is_date(s)) << s;
  for (const char* s : {"Today", "2025-1-1", "20250101", "2025-01-01T10:00", ""}) EXPECT_FALSE(cmds::_is_date(s)) << s;
  for (const char* s : {"m", "1mo", "1m", "minute", "y", "day"}) EXPECT_TRUE(cmds::_is_period(s)) << s;
  for (const char* s : {"M", "2m", "1y", "months", "Day", "1M"}) EXPECT_FALSE(cmds::_is_period(s)) << s;
  EXPECT_EQ(cmds::PERIOD_MAP().size(), 17u);
  struct Dur {
    int64_t days;
    const char* text;
  };
  for (const Dur& d : {Dur{365, "365 D"}, Dur{366, "2 Y"}, Dur{730, "2 Y"}, Dur{731, "3 Y"}, Dur{1, "1 D"},
                       Dur{0, "0 D"}, Dur{-5, "-5 D"}, Dur{3000, "9 Y"}})
    EXPECT_EQ(cmds::_calc_duration(d.days), d.text) << d.days;
  // The largest back whose years can be counted, and the first past it.
  EXPECT_EQ(cmds::_calc_duration(cmds::kMaxBackDays), "25269512429739111 Y");
  for (int64_t days : {cmds::kMaxBackDays + 1, std::numeric_limits<int64_t>::max()}) {
    try {
      (void)cmds::_calc_duration(days);
      ADD_FAILURE() << days;
    } catch (const velk::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("at most 9223372036854775443 days"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(cmds::barSeconds("1 month"), 2592000);
  EXPECT_EQ(cmds::barSeconds("2 days"), 86400);
  const auto may1 = date::year(2025) / 5 / 1;
  EXPECT_EQ(cmds::_parse_date("yesterday", may1), date::year(2025) / 4 / 30);
  EXPECT_EQ(cmds::_parse_date("today", may1), may1);
  EXPECT_EQ(cmds::_parse_date("2024-02-29", may1), date::year(2024) / 2 / 29);
  EXPECT_EQ(cmds::_parse_date("2024-02-29T10:00", may1), date::year(2024) / 2 / 29);
  for (const char* bad : {"2025-02-30", "2025-13-01", "2025-00-10"}) EXPECT_THROW(cmds::_parse_date(bad, may1), velk::ValueError) << bad;
}

TEST(KlineBars, RecordsFollowTheWholeNumberRule) {
  tws::BarData daily;
  daily.date = date::sys_days(date::year(2024) / 1 / 2);
  daily.dateOnly = true;
  daily.open = 1;
  daily.high = 2.5;
  daily.low = 1;
  daily.close = 2;
  daily.volume = 1000;
  daily.average = 1.5;
  daily.barCount = 7;
  tws::BarData second = daily;
  second.date = date::sys_days(date::year(2024) / 1 / 3);
  second.high = 3;
  EXPECT_EQ(velk::toJson(velk::Value(cmds::barRecords({daily, second}))),
            R"([{"date":"2024-01-02","open":1,"high":2.5,"low":1,"close":2,"volume":1000,"average":1.5,"barCount":7},)"
            R"({"date":"2024-01-03","open":1,"high":3.0,"low":1,"close":2,"volume":1000,"average":1.5,"barCount":7}])");
  tws::BarData minute = daily;
  minute.dateOnly = false;
  minute.timeZone = "US/Eastern";
  minute.date = date::sys_days(date::year(2024) / 1 / 2) + std::chrono::hours(14) + std::chrono::minutes(30);
  const velk::List r = cmds::barRecords({minute});
  EXPECT_EQ(r[0].asMap().at(velk::Value("date")).asText(), "2024-01-02T09:30:00");
  EXPECT_EQ(cmds::barFrame({minute}).at(0, "date").asText(), "2024-01-02 09:30:00");
}

// The zone's offset is looked up again whenever a bar's instant leaves the
// span the last one held over: across both daylight-saving changes, back in
// time, and after a bar in another zone.
TEST(KlineBars, DatesFollowTheZoneAcrossItsChanges) {
  using namespace std::chrono;
  const date::sys_days march10 = date::year(2024) / 3 / 10, november3 = date::year(2024) / 11 / 3;
  const struct {
    date::sys_time<minutes> at;
    const char* zone;
    const char* want;
  } cases[] = {
      {march10 + hours(6) + minutes(59), "US/Eastern", "2024-03-10T01:59:00"},
      {march10 + hours(7), "US/Eastern", "2024-03-10T03:00:00"},
      {march10 + hours(6) + minutes(30), "US/Eastern", "2024-03-10T01:30:00"},
      {march10 + hours(7), "UTC", "2024-03-10T07:00:00"},
      {march10 + hours(7), "US/Eastern", "2024-03-10T03:00:00"},
      {november3 + hours(5) + minutes(59), "US/Eastern", "2024-11-03T01:59:00"},
      {november3 + hours(6), "US/Eastern", "2024-11-03T01:00:00"},
      {november3 + hours(6), "", "2024-11-03T06:00:00"},
  };
  std::vector<tws::BarData> bars;
  for (const auto& c : cases) {
    tws::BarData b;
    b.date = c.at;
    b.timeZone = c.zone;
    bars.push_back(b);
  }
  const velk::List records = cmds::barRecords(bars);
  const velk::Frame frame = cmds::barFrame(bars);
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(records[i].asMap().at(velk::Value("date")).asText(), cases[i].want) << i;
    std::string spaced = cases[i].want;
    spaced[10] = ' ';
    EXPECT_EQ(frame.at(i, "date").asText(), spaced) << i;
  }
}

TEST(KlineContract, AFutureAsksForItsContinuousSeries) {
  tws::Contract fut;
  fut.kind = tws::ContractKind::Future;
  fut.secType = "FUT";
  fut.symbol = "ES";
  fut.conId = 495512563;
  fut.lastTradeDateOrContractMonth = "20240315";
  const tws::Contract asked = cmds::klineContract(fut);
  EXPECT_EQ(asked.secType, "CONTFUT");
  EXPECT_EQ(asked.conId, fut.conId);
  EXPECT_EQ(asked.lastTradeDateOrContractMonth, "20240315");
  EXPECT_EQ(fut.secType, "FUT");
  tws::Contract stock;
  stock.kind = tws::ContractKind::Stock;
  stock.secType = "STK";
  EXPECT_EQ(cmds::klineContract(stock).secType, "STK");
}

// The request frames hold duration, bar size and price source as fields.
bool holds(const std::vector<std::string>& frame, const std::vector<std::string>& fields) {
  for (const auto& f : fields)
    if (std::find(frame.begin(), frame.end(), f) == frame.end()) return false;
  return true;
}

TEST(Kline, ModesAskOneRequestEach) {
  CommandSession s;
  struct Case {
    const char* line;
    std::vector<std::string> asked;  // fields of the one request
    const char* mode;                // a result key that tells the mode
  };
  const Case cases[] = {
      {"kline AAPL", {"100 D", "1 day", "TRADES"}, "period"},
      {"kline aapl 5m 200 adj", {"1 D", "5 mins", "ADJUSTED_LAST"}, "period"},
      {"kline AAPL forward", {"100 D", "1 day", "ADJUSTED_LAST"}, "period"},
      {"kline AAPL day foo", {"100 D", "1 day", "TRADES"}, "period"},
      {"kline AAPL 2m 50", {"100 D", "1 day", "TRADES"}, "period"},
      {"kline AAPL m 12", {"360 D", "1 month", "TRADES"}, "period"},
      {"kline AAPL week 52", {"364 D", "1 week"}, "period"},
      {"kline AAPL week 53", {"2 Y", "1 week"}, "period"},
      {"kline AAPL 366", {"2 Y", "1 day"}, "period"},
      {"kline AAPL INTRADAY", {"100 D", "1 day", "TRADES"}, "period"},
      {"kline AAPL intraday", {"1 D", "1 min", "TRADES"}, "type"},
      {"kline AAPL 2023-12-01 2024-01-02 day", {"32 D", "1 day", "TRADES"}, "start"},
      {"kline AAPL 2022-01-01 2024-01-02 week adj", {"3 Y", "1 week", "ADJUSTED_LAST"}, "start"},
  };
  for (const auto& c : cases) {
    const size_t from = s.live.mark();
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    const auto frames = s.live.frames(REQ_HISTORICAL_DATA, from);
    ASSERT_EQ(frames.size(), 1u) << c.line;
    EXPECT_TRUE(holds(frames[0], c.asked)) << c.line << ": " << testing::PrintToString(frames[0]);
    const velk::Map& m = r.value.asMap();
    if (m.find(velk::Value("error"))) continue;  // the fake had no bars for this one
    EXPECT_TRUE(m.find(velk::Value(c.mode))) << c.line << " " << velk::toJson(r.value);
    EXPECT_EQ(m.at(velk::Value("symbol")).asText(), "AAPL") << c.line;
    EXPECT_FALSE(m.at(velk::Value("bars")).asList().empty()) << c.line;
  }
}

TEST(Kline, ResultsAndCaptions) {
  CommandSession s;
  if (!velk::log::hasLevel("FRAME")) velk::setupLogger();
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult r = s.run("kline AAPL 5m 200 adj");
  const velk::Map& m = r.value.asMap();
  ASSERT_FALSE(m.find(velk::Value("error"))) << velk::toJson(r.value);
  EXPECT_EQ(m.at(velk::Value("period")).asText(), "5m");
  EXPECT_EQ(m.at(velk::Value("adjust")).asText(), "adj");
  const velk::List& bars = m.at(velk::Value("bars")).asList();
  EXPECT_EQ(m.at(velk::Value("count")).asInt(), static_cast<int64_t>(bars.size()));
  const std::string date = bars.front().asMap().at(velk::Value("date")).asText();
  EXPECT_EQ(date.size(), 19u) << date;
  EXPECT_EQ(date[10], 'T');
  EXPECT_EQ(korvane::testing::countLines(cap, "AAPL 5m (200 bars) (adjusted) :: Row count: "), 1u) << cap.joined();
  EXPECT_EQ(korvane::testing::countLines(cap, "[AAPL] kline: period=5m (5 mins), count=200, duration=1 D, what=ADJUSTED_LAST"), 1u);

  const velk::RunResult d = s.run("kline AAPL 2023-12-01 2024-01-02");
  const velk::Map& dm = d.value.asMap();
  ASSERT_FALSE(dm.find(velk::Value("error"))) << velk::toJson(d.value);
  EXPECT_EQ(dm.at(velk::Value("start")).asText(), "2023-12-01");
  EXPECT_EQ(dm.at(velk::Value("end")).asText(), "2024-01-02");
  EXPECT_EQ(dm.at(velk::Value("bars")).asList().front().asMap().at(velk::Value("date")).asText().size(), 10u);
}

TEST(Kline, ErrorsAskNothing) {
  CommandSession s;
  struct Case {
    const char* line;
    const char* result;
    const char* logged;
  };
  const Case cases[] = {
      {"kline AAPL 2025-01-01 2024-01-01", R"({"error":"Start must be before end","start":"2025-01-01","end":"2024-01-01"})",
       "ERROR|Start must be before end: 2025-01-01 >= 2024-01-01"},
      {"kline AAPL 99999999999999999999", R"({"error":"Count out of range","symbol":"AAPL"})",
       "ERROR|[AAPL] Count out of range"},
      {"kline AAPL month 9223372036854775807", R"({"error":"Count out of range","symbol":"AAPL"})",
       "ERROR|[AAPL] Count out of range"},
      {"kline NOSUCHSYMBOL", R"({"error":"Symbol not found: NOSUCHSYMBOL"})", "ERROR|Symbol not found: NOSUCHSYMBOL"},
  };
  for (const auto& c : cases) {
    const size_t from = s.live.mark();
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    EXPECT_EQ(velk::toJson(r.value), c.result) << c.line;
    EXPECT_EQ(korvane::testing::countLines(cap, c.logged), 1u) << c.line << "\n" << cap.joined();
    EXPECT_TRUE(s.live.frames(REQ_HISTORICAL_DATA, from).empty()) << c.line;
  }
  const velk::RunResult today = s.run("kline AAPL today");
  EXPECT_EQ(today.value.asMap().at(velk::Value("error")).asText(), "Start must be before end");
  EXPECT_THROW(s.run("kline AAPL 2025-02-30"), velk::ValueError);
}

}  // namespace
