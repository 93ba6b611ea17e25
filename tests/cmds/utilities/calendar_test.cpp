// calendar: the word reader, the date checks, the trading calendar and the
// Finnhub modes against a local stand-in of the service.
#include <gtest/gtest.h>

#include <date/tz.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <optional>
#include <string>

#include "cmds/utilities/calendar.h"
#include "support/fake_http.h"
#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace {

using cmds::calendar::Words;
using korvane::testing::CommandSession;

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string json(const velk::Value& v) { return velk::toJson(v); }

TEST(CalendarWords, DatesAndImpactMoveToTheirPlaces) {
  struct Case {
    Words typed;
    const char* mode;
    const char* symbol;
    const char* from;
    const char* to;
    const char* impact;  // nullptr: none
  };
  const Case cases[] = {
      {{"trading", "", "", ""}, "trading", "", "", "", nullptr},
      {{"", "", "", ""}, "trading", "", "", "", nullptr},
      {{"Trading", "", "", ""}, "trading", "", "", "", nullptr},
      {{"2026-05-01", "", "", ""}, "trading", "", "2026-05-01", "", nullptr},
      {{"2026-05-01", "2026-05-10", "", ""}, "trading", "", "2026-05-01", "2026-05-10", nullptr},
      {{"econ", "high", "", ""}, "econ", "", "", "", "high"},
      {{"econ", "HIGH", "", ""}, "econ", "HIGH", "", "", nullptr},
      {{"ECON", "high", "", ""}, "econ", "HIGH", "", "", nullptr},
      {{"econ", "high", "2026-05-01", ""}, "econ", "", "2026-05-01", "", "high"},
      {{"econ", "low", "2026-05-01", "2026-05-10"}, "econ", "", "2026-05-01", "2026-05-10", "low"},
      {{"earnings", "GOOGL", "", ""}, "earnings", "GOOGL", "", "", nullptr},
      {{"earnings", "googl", "2026-05-01", ""}, "earnings", "GOOGL", "2026-05-01", "", nullptr},
      {{"earnings", "2026-05-01", "", ""}, "earnings", "", "2026-05-01", "", nullptr},
      {{"earnings", "2026-05-01", "2026-05-10", ""}, "earnings", "", "2026-05-01", "2026-05-10", nullptr},
      {{"econ", "2026-05-01", "", ""}, "econ", "", "", "2026-05-01", nullptr},
      {{"ipo", "2026-05-01", "", ""}, "ipo", "", "", "2026-05-01", nullptr},
  };
  for (const auto& c : cases) {
    const Words w = cmds::calendar::readWords(c.typed);
    const std::string line = c.typed.mode + " " + c.typed.symbol + " " + c.typed.from + " " + c.typed.to;
    EXPECT_EQ(w.mode, c.mode) << line;
    EXPECT_EQ(w.symbol, c.symbol) << line;
    EXPECT_EQ(w.from, c.from) << line;
    EXPECT_EQ(w.to, c.to) << line;
    EXPECT_EQ(w.impact.value_or("<none>"), c.impact ? c.impact : "<none>") << line;
  }
}

TEST(CalendarDates, ValidAndNormalForms) {
  struct Case {
    const char* text;
    const char* normal;  // nullptr: invalid
  };
  const Case cases[] = {
      {"2026-05-01", "2026-05-01"}, {"2026-5-1", "2026-05-01"},  {"2024-02-29", "2024-02-29"},
      {"2026-02-30", nullptr},      {"2025-02-29", nullptr},     {"2026-13-01", nullptr},
      {"2026-00-10", nullptr},      {"2026-05-00", nullptr},     {"26-05-01", nullptr},
      {"02026-05-01", nullptr},     {"2026-05-01 ", nullptr},    {" 2026-05-01", nullptr},
      {"2026/05/01", nullptr},      {"2026-005-01", nullptr},    {"0000-01-01", nullptr},
      {"", nullptr},                {"trading", nullptr},        {"2026-05-01x", nullptr},
  };
  for (const auto& c : cases) {
    const auto err = cmds::calendar::validateDate(c.text);
    const auto normal = cmds::calendar::normalDate(c.text);
    if (c.normal) {
      EXPECT_FALSE(err) << c.text;
      EXPECT_EQ(normal.value_or("<none>"), c.normal) << c.text;
    } else {
      EXPECT_EQ(err.value_or("<valid>"), std::string("Invalid date: ") + c.text + ". Use YYYY-MM-DD.") << c.text;
      EXPECT_FALSE(normal) << c.text;
    }
  }
}

TEST(CalendarDates, RangeDefaultsAndErrors) {
  struct Case {
    const char* from;
    const char* to;
    const char* start;
    const char* end;
    const char* error;
  };
  const Case cases[] = {
      {"", "", "2026-12-19", "2026-12-26", nullptr},
      {"", "2026-05-01", "", "", "Invalid date combination"},
      {"2026-05-01", "", "2026-05-01", "2026-05-01", nullptr},
      {"2026-5-1", "2026-05-10", "2026-05-01", "2026-05-10", nullptr},
      {"2026-05-10", "2026-5-1", "2026-05-10", "2026-05-01", nullptr},
      {"2026-02-30", "2026-13-01", "", "", "Invalid date: 2026-02-30. Use YYYY-MM-DD."},
      {"2026-02-01", "2026-13-01", "", "", "Invalid date: 2026-13-01. Use YYYY-MM-DD."},
  };
  for (const auto& c : cases) {
    const auto r = cmds::calendar::parseDates(c.from, c.to, "2026-12-19", "2026-12-26");
    EXPECT_EQ(r.from, c.start) << c.from << " " << c.to;
    EXPECT_EQ(r.to, c.end) << c.from << " " << c.to;
    EXPECT_EQ(r.error.value_or("<none>"), c.error ? c.error : "<none>") << c.from << " " << c.to;
  }
}

// The host's zone for one scope, in force for localtime at once.
struct ScopedZone {
  explicit ScopedZone(const char* zone) {
    env.emplace("TZ", zone);
    ::tzset();
  }
  ~ScopedZone() {
    env.reset();
    ::tzset();
  }
  std::optional<ScopedEnv> env;
};

velk::WallTime newYork(int y, unsigned m, unsigned d, int hh, int mm) {
  return date::make_zoned("America/New_York", date::local_days{date::year{y} / m / d} + std::chrono::hours(hh) +
                                                  std::chrono::minutes(mm))
      .get_sys_time();
}

// The default range is the local date and seven calendar days on, on the
// loop's clock: a late evening or an early morning in the week before a clock
// change still gives eight days.
TEST(CalendarDates, TheDefaultEndIsSevenCalendarDaysOn) {
  ScopedZone zone("America/New_York");
  struct Case {
    velk::WallTime now;
    const char* today;
    const char* nextWeek;
  } cases[] = {
      {newYork(2026, 3, 1, 23, 30), "2026-03-01", "2026-03-08"},    // the clocks go forward on the 8th
      {newYork(2026, 10, 26, 0, 30), "2026-10-26", "2026-11-02"},   // and back on 1 November
      {newYork(2026, 12, 28, 12, 0), "2026-12-28", "2027-01-04"},
  };
  for (const auto& c : cases) {
    velk::TestClock clock(c.now);
    EXPECT_EQ(cmds::calendar::localDate(0), c.today) << c.today;
    EXPECT_EQ(cmds::calendar::localDate(7), c.nextWeek) << c.today;
  }
  CommandSession s;
  ScopedEnv exchange("KORVANE_EXCHANGE", nullptr);
  velk::TestClock clock(cases[0].now);
  const velk::RunResult r = s.run("calendar");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(r.value.asMap().at(velk::Value("from")).asText(), "2026-03-01");
  EXPECT_EQ(r.value.asMap().at(velk::Value("to")).asText(), "2026-03-08");
  EXPECT_EQ(r.value.asMap().at(velk::Value("days")).asList().size(), 8u);
}

TEST(CalendarCommand, ErrorsAreResults) {
  CommandSession s;
  ScopedEnv exchange("KORVANE_EXCHANGE", nullptr);
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"calendar foo", "Unknown mode: foo. Use: trading, econ, earnings, ipo"},
      {"calendar FOO", "Unknown mode: foo. Use: trading, econ, earnings, ipo"},
      {"calendar foo x 2026-02-30", "Invalid date: 2026-02-30. Use YYYY-MM-DD."},
      {"calendar trading x 2026-05-10 2026-05-01", "Invalid date range: 'from' must be before 'to'"},
      {"calendar trading x 2026-02-30", "Invalid date: 2026-02-30. Use YYYY-MM-DD."},
      {"calendar econ 2026-05-01", "Invalid date combination"},
      {"calendar ipo 2026-05-01", "Invalid date combination"},
      // One-digit months and days compare as dates, not as texts.
      {"calendar 2026-05-10 2026-5-1", "Invalid date range: 'from' must be before 'to'"},
      {"calendar 2000-01-01 2010-01-08", "Invalid date range: at most 3660 days"},
      {"calendar econ high 2000-01-01 2030-01-01", "Invalid date range: at most 3660 days"},
  };
  for (const auto& c : cases) {
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(json(r.value), json(velk::Value(velk::Map{{velk::Value("error"), velk::Value(c.error)}}))) << c.line;
  }
  const velk::RunResult ok = s.run("calendar 2026-5-1 2026-05-10");
  EXPECT_EQ(ok.value.asMap().at(velk::Value("from")).asText(), "2026-05-01");
  EXPECT_EQ(ok.value.asMap().at(velk::Value("days")).asList().size(), 10u);
  const velk::RunResult longest = s.run("calendar 2000-01-01 2010-01-07");
  EXPECT_EQ(longest.value.asMap().at(velk::Value("days")).asList().size(), 3660u);

  ScopedEnv london("KORVANE_EXCHANGE", "XLON");
  EXPECT_EQ(json(s.run("calendar").value), R"({"error":"Unknown exchange: XLON. Unknown market calendar: XLON"})");
}

TEST(CalendarTrading, SessionsEarlyClosesAndHolidays) {
  ScopedEnv exchange("KORVANE_EXCHANGE", "XNYS");
  ScopedEnv zone("KORVANE_TIMEZONE", nullptr);
  const velk::Value r = cmds::calendar::trading("2026-11-25", "2026-11-29", "2026-11-20");
  EXPECT_EQ(json(r),
            R"({"mode":"trading","exchange":"XNYS","timezone":"America/New_York","timezone_user":"America/New_York",)"
            R"("from":"2026-11-25","to":"2026-11-29","days":[)"
            R"({"date":"2026-11-25","is_trading_day":true,"market_open":"09:30","market_close":"16:00","has_break":false},)"
            R"({"date":"2026-11-26","is_trading_day":false,"is_holiday":true},)"
            R"({"date":"2026-11-27","is_trading_day":true,"market_open":"09:30","market_close":"13:00","has_break":false},)"
            R"({"date":"2026-11-28","is_trading_day":false},{"date":"2026-11-29","is_trading_day":false}],)"
            R"("next_holiday":{"date":"2026-11-26","name":"November 26","days_until":6},)"
            R"("holidays":[{"date":"2026-11-26","name":"November 26"}]})");

  // Another zone by name: the user's clock beside the exchange's.
  ScopedEnv central("KORVANE_TIMEZONE", "America/Chicago");
  const velk::Value c = cmds::calendar::trading("2026-11-27", "2026-11-27", "2026-11-20");
  EXPECT_EQ(json(c.asMap().at(velk::Value("days"))),
            R"([{"date":"2026-11-27","is_trading_day":true,"market_open":"09:30","market_close":"13:00",)"
            R"("market_open_user":"08:30","market_close_user":"12:00","has_break":false}])");
  // Another name of the exchange's own zone still counts as different.
  ScopedEnv alias("KORVANE_TIMEZONE", "US/Eastern");
  const velk::Value e = cmds::calendar::trading("2026-07-06", "2026-07-06", "2026-07-01");
  const velk::Map& day = e.asMap().at(velk::Value("days")).asList()[0].asMap();
  EXPECT_EQ(day.at(velk::Value("market_open_user")).asText(), "09:30");
  EXPECT_EQ(day.at(velk::Value("market_close_user")).asText(), "16:00");
  // A weekend-only range needs no zone at all, even an unknown one.
  ScopedEnv bogus("KORVANE_TIMEZONE", "Not/AZone");
  const velk::Value w = cmds::calendar::trading("2026-11-28", "2026-11-29", "2026-11-20");
  EXPECT_FALSE(w.asMap().find(velk::Value("holidays")));
  EXPECT_ANY_THROW(cmds::calendar::trading("2026-11-27", "2026-11-27", "2026-11-20"));
}

TEST(CalendarTrading, NextHolidayIgnoresTheRangeAndToday) {
  ScopedEnv exchange("KORVANE_EXCHANGE", nullptr);
  struct Case {
    const char* today;
    const char* next;
  };
  const Case cases[] = {
      {"2026-12-19", R"({"date":"2026-12-25","name":"December 25","days_until":6})"},
      {"2026-12-25", R"({"date":"2027-01-01","name":"January 01","days_until":7})"},
      {"2026-07-02", R"({"date":"2026-07-03","name":"July 03","days_until":1})"},
  };
  for (const auto& c : cases) {
    for (const auto& [from, to] : {std::pair{"2026-01-05", "2026-01-05"}, std::pair{"2030-01-02", "2030-01-09"}}) {
      const velk::Value r = cmds::calendar::trading(from, to, c.today);
      EXPECT_EQ(json(r.asMap().at(velk::Value("next_holiday"))), c.next) << c.today << " " << from;
    }
  }
}

TEST(CalendarTime, UtcToTheUsersZone) {
  struct Case {
    const char* zone;  // nullptr: unset
    const char* utc;
    const char* local;
  };
  const Case cases[] = {
      {nullptr, "2026-01-15 13:30:00Z", "2026-01-15T08:30:00-0500"},
      {nullptr, "2026-07-15 12:30:00Z", "2026-07-15T08:30:00-0400"},
      {nullptr, "2026-07-15 12:30:00ZZZ", "2026-07-15T08:30:00-0400"},
      {"UTC", "2026-07-15 12:30:00Z", "2026-07-15T12:30:00+0000"},
      {"Asia/Tokyo", "2026-07-15 20:00:00", "2026-07-16T05:00:00+0900"},
      {nullptr, "Z", "Z"},
      {nullptr, "2026-07-15T12:30:00Z", "2026-07-15T12:30:00Z"},
      {nullptr, "2026-07-15 12:30:00.5Z", "2026-07-15 12:30:00.5Z"},
      {nullptr, "2026-07-15 24:30:00Z", "2026-07-15 24:30:00Z"},
      {nullptr, "2026-02-30 12:30:00Z", "2026-02-30 12:30:00Z"},
      {"Not/AZone", "2026-07-15 12:30:00Z", "2026-07-15 12:30:00Z"},
  };
  for (const auto& c : cases) {
    ScopedEnv zone("KORVANE_TIMEZONE", c.zone);
    EXPECT_EQ(cmds::calendar::convertUtcToLocal(c.utc), c.local) << c.utc << " in " << (c.zone ? c.zone : "default");
  }
}

// The Finnhub modes against a local server that answers as each case says.
class CalendarFinnhub : public ::testing::Test {
 protected:
  CalendarFinnhub()
      : server_(velk::ioContext(), [this](const fake::Seen&) { return reply; }),
        base_("FINNHUB_BASE", (server_.url() + "/api/v1/calendar").c_str()),
        key_("FINNHUB_KEY", "s3cr3t-token"),
        zone_("KORVANE_TIMEZONE", nullptr) {
    saved_ = cmds::calendar::finnhubTimeout();
    cmds::calendar::finnhubTimeout() = std::chrono::milliseconds(300);
  }
  ~CalendarFinnhub() override { cmds::calendar::finnhubTimeout() = saved_; }

  fake::Reply reply;
  fake::HttpServer server_;
  ScopedEnv base_, key_, zone_;
  std::chrono::milliseconds saved_{};
  CommandSession s;
};

TEST_F(CalendarFinnhub, EconomicEventsFilteredAndInLocalTime) {
  reply.body =
      R"({"economicCalendar":[)"
      R"({"event":"CPI","impact":"high","time":"2026-05-01 12:30:00","country":"US"},)"
      R"({"event":"PPI","impact":"High","time":"2026-05-01 12:30:00"},)"
      R"({"event":"Claims","time":"2026-05-01 12:30:00"},)"
      R"(7,)"
      R"({"event":"GDP","impact":"high"},)"
      R"({"event":"Retail","impact":"low","time":""}],"extra":1})";
  velk::log::Capture cap(velk::log::TRACE);
  const velk::RunResult high = s.run("calendar econ high 2026-05-01 2026-05-10");
  EXPECT_EQ(json(high.value),
            R"({"economicCalendar":[)"
            R"({"event":"CPI","impact":"high","time":"2026-05-01 12:30:00Z","country":"US","timeLocal":"2026-05-01T08:30:00-0400"},)"
            R"({"event":"GDP","impact":"high"}],"extra":1,"impactFilter":"high"})");
  ASSERT_EQ(server_.seen.size(), 1u);
  EXPECT_EQ(server_.seen[0].method, "GET");
  EXPECT_EQ(server_.seen[0].target, "/api/v1/calendar/economic?from=2026-05-01&to=2026-05-10&token=s3cr3t-token");
  EXPECT_NE(cap.joined().find("[calendar] mode=econ, symbol=None, from=2026-05-01, to=2026-05-10"), std::string::npos);

  const velk::RunResult all = s.run("calendar econ x 2026-05-01");
  const velk::Value& events = all.value.asMap().at(velk::Value("economicCalendar"));
  ASSERT_EQ(events.asList().size(), 5u);
  EXPECT_EQ(json(events.asList()[4]), R"({"event":"Retail","impact":"low","time":"Z","timeLocal":"Z"})");
  EXPECT_TRUE(all.value.asMap().at(velk::Value("impactFilter")).isNone());
  EXPECT_EQ(cap.joined().find("s3cr3t"), std::string::npos) << "the token reached the log";

  reply.body = "{}";
  EXPECT_EQ(json(s.run("calendar econ").value), "{}");
}

TEST_F(CalendarFinnhub, EarningsAndIpoComeBackAsSent) {
  reply.body = R"({"earningsCalendar":[{"symbol":"AAPL","epsEstimate":1.5}],"x":null})";
  EXPECT_EQ(json(s.run("calendar earnings aapl 2026-05-01").value), reply.body);
  EXPECT_EQ(json(s.run("calendar earnings 2026-05-01 2026-05-10").value), reply.body);
  reply.body = R"([1,2])";
  EXPECT_EQ(json(s.run("calendar ipo x 2026-05-01 2026-05-03").value), "[1,2]");
  ASSERT_EQ(server_.seen.size(), 3u);
  EXPECT_EQ(server_.seen[0].target, "/api/v1/calendar/earnings?from=2026-05-01&to=2026-05-01&symbol=AAPL&token=s3cr3t-token");
  EXPECT_EQ(server_.seen[1].target, "/api/v1/calendar/earnings?from=2026-05-01&to=2026-05-10&token=s3cr3t-token");
  EXPECT_EQ(server_.seen[2].target, "/api/v1/calendar/ipo?from=2026-05-01&to=2026-05-03&token=s3cr3t-token");
}

TEST_F(CalendarFinnhub, FailedRequestsAreErrorResults) {
  struct Case {
    int status;
    const char* error;
  };
  const Case cases[] = {
      {401, "Invalid API key"},
      {403, "API access forbidden"},
      {429, "Rate limited, try again later"},
      {500, "API error: 500"},
      {302, "API error: 302"},
      {404, "API error: 404"},
  };
  for (const auto& c : cases) {
    reply = {};
    reply.status = c.status;
    if (c.status == 302) reply.headers = {{"Location", server_.url() + "/elsewhere"}};
    for (const char* line : {"calendar econ", "calendar earnings", "calendar ipo"}) {
      const velk::RunResult r = s.run(line);
      EXPECT_EQ(json(r.value), std::string(R"({"error":")") + c.error + "\"}") << line << " " << c.status;
    }
  }
  for (const auto& seen : server_.seen) EXPECT_EQ(seen.target.find("/elsewhere"), std::string::npos);

  reply = {};
  reply.hang = true;
  EXPECT_EQ(json(s.run("calendar ipo").value), R"({"error":"Request timed out"})");

  reply = {};
  reply.body = "not json";
  EXPECT_ANY_THROW(s.run("calendar ipo"));
}

TEST_F(CalendarFinnhub, NoTokenOrNoServer) {
  {
    for (const char* token : {static_cast<const char*>(nullptr), ""}) {
      ScopedEnv none("FINNHUB_KEY", token);
      for (const char* line : {"calendar econ", "calendar earnings AAPL", "calendar ipo"})
        EXPECT_EQ(json(s.run(line).value), R"({"error":"FINNHUB_KEY not configured"})") << line;
    }
    EXPECT_TRUE(server_.seen.empty());
  }
  // A port nobody listens on.
  unsigned short port = 0;
  {
    boost::asio::ip::tcp::acceptor a(velk::ioContext(), {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/calendar";
  ScopedEnv base("FINNHUB_BASE", refused.c_str());
  EXPECT_EQ(json(s.run("calendar econ").value), R"({"error":"Network error"})");
}

}  // namespace

namespace {

TEST(CalendarFinnhubTls, TheServiceCertificateIsVerified) {
  fake::TestCa ca;
  fake::Reply reply;
  reply.body = R"({"ipoCalendar":[]})";
  fake::HttpServer server(velk::ioContext(), [&](const fake::Seen&) { return reply; }, &ca);
  ScopedEnv base("FINNHUB_BASE", (server.url() + "/api/v1/calendar").c_str());
  ScopedEnv key("FINNHUB_KEY", "k");
  CommandSession s;
  {
    ScopedEnv noCa("KORVANE_FINNHUB_CA_FILE", nullptr);
    EXPECT_EQ(json(s.run("calendar ipo").value), R"({"error":"Network error"})");
  }
  ScopedEnv withCa("KORVANE_FINNHUB_CA_FILE", ca.caPem.string().c_str());
  EXPECT_EQ(json(s.run("calendar ipo").value), R"({"ipoCalendar":[]})");
  ASSERT_EQ(server.seen.size(), 1u);
}

}  // namespace
