// Market depth books, historical bars, end dates and trading sessions: the
// records, their decoding into live state, and the request frames.
#include <gtest/gtest.h>

#include <date/date.h>

#include <cstdlib>
#include <ctime>

#include "fields.h"
#include "tws/bars.h"
#include "tws/decoder.h"
#include "tws/depth.h"
#include "tws/encoder.h"

using namespace tws;
using namespace std::chrono_literals;

namespace {

using F = std::vector<std::string>;

using tws::testing::fieldsOf;
using tws::testing::msg;

Time utc(int y, unsigned m, unsigned d, std::chrono::seconds tod = 0s) {
  return Time(date::sys_days(date::year(y) / date::month(m) / date::day(d)) + tod);
}

// ---- one book side ---------------------------------------------------------------

TEST(ApplyDepth, PositionsInsideTheSideOnly) {
  struct Case {
    const char* name;
    int position, operation;
    bool ok;
    std::vector<double> prices;  // the side after the update
  };
  const Case cases[] = {
      {"insert at the top", 0, depth::INSERT, true, {9, 10, 11, 12}},
      {"insert in the middle", 1, depth::INSERT, true, {10, 9, 11, 12}},
      {"insert just past the end", 3, depth::INSERT, true, {10, 11, 12, 9}},
      {"insert further out", 4, depth::INSERT, false, {10, 11, 12}},
      {"update", 2, depth::UPDATE, true, {10, 11, 9}},
      {"update past the end", 3, depth::UPDATE, false, {10, 11, 12}},
      {"delete", 1, depth::DELETE, true, {10, 12}},
      {"delete past the end", 3, depth::DELETE, false, {10, 11, 12}},
      {"negative position", -1, depth::INSERT, false, {10, 11, 12}},
      {"unknown operation", 0, 7, false, {10, 11, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DOMLevel> side{{10, 1, "A"}, {11, 2, "B"}, {12, 3, "C"}};
    DOMLevel removed;
    EXPECT_EQ(applyDepth(side, c.position, c.operation, DOMLevel{9, 5, "X"}, &removed), c.ok);
    std::vector<double> prices;
    for (const auto& l : side) prices.push_back(l.price);
    EXPECT_EQ(prices, c.prices);
    if (c.ok && c.operation == depth::DELETE) {
      EXPECT_EQ(removed, (DOMLevel{11, 2, "B"}));
    }
  }
}

// ---- depth messages into the ticker ----------------------------------------------------

struct DepthFeed : ::testing::Test {
  Wrapper w;
  Decoder d{w, 178};
  std::shared_ptr<Ticker> t;
  std::vector<std::size_t> batchTicks;

  static Contract aapl() {
    Contract c = Stock("AAPL", "SMART", "USD");
    c.conId = 265598;
    return c;
  }
  void SetUp() override {
    t = w.startDepth(7, aapl());
    w.pendingTickersEvent += [&](const std::vector<Ticker*>& ts) {
      for (auto* tk : ts) batchTicks.push_back(tk->domTicks.size());
    };
  }
  // position, market maker, operation, side, price, size
  void l2(const F& f) { feed({"13", "1", "7", f[0], f[1], f[2], f[3], f[4], f[5], "1"}); }
  void feed(const F& fields) {
    w.startBatch();
    EXPECT_TRUE(d.interpret(msg(fields)));
    w.endBatch();
  }
};

TEST_F(DepthFeed, InsertUpdateDeleteKeepTheBookAndReportEachChange) {
  l2({"0", "NSDQ", "0", "1", "189.5", "300"});
  l2({"1", "ARCA", "0", "1", "189.49", "200"});
  l2({"0", "BATS", "0", "0", "189.52", "100"});
  l2({"1", "ARCA", "1", "1", "189.49", "700"});
  EXPECT_EQ(t->domBids, (std::vector<DOMLevel>{{189.5, 300, "NSDQ"}, {189.49, 700, "ARCA"}}));
  EXPECT_EQ(t->domAsks, (std::vector<DOMLevel>{{189.52, 100, "BATS"}}));

  l2({"0", "NSDQ", "2", "1", "0", "0"});
  EXPECT_EQ(t->domBids, (std::vector<DOMLevel>{{189.49, 700, "ARCA"}}));
  ASSERT_EQ(t->domTicks.size(), 1u);
  // A delete reports the removed level's price with size 0.
  EXPECT_EQ(t->domTicks[0].operation, depth::DELETE);
  EXPECT_EQ(t->domTicks[0].price, 189.5);
  EXPECT_EQ(t->domTicks[0].size, 0.0);
  EXPECT_EQ(t->domTicks[0].marketMaker, "NSDQ");
  // One update a batch here: each batch reported its own changes only.
  EXPECT_EQ(batchTicks, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

TEST_F(DepthFeed, LevelOneDepthHasNoMarketMaker) {
  feed({"12", "1", "7", "0", "0", "1", "10.25", "400"});
  EXPECT_EQ(t->domBids, (std::vector<DOMLevel>{{10.25, 400, ""}}));
}

TEST_F(DepthFeed, UpdatesThatDoNotFitAreDroppedNotApplied) {
  l2({"0", "NSDQ", "0", "1", "189.5", "300"});
  l2({"3", "ARCA", "1", "1", "189.1", "100"});  // no level 3
  l2({"2", "ARCA", "0", "1", "189.1", "100"});  // nor room for one at 2
  l2({"5", "ARCA", "2", "0", "0", "0"});
  EXPECT_EQ(t->domBids, (std::vector<DOMLevel>{{189.5, 300, "NSDQ"}}));
  EXPECT_TRUE(t->domAsks.empty());
  EXPECT_EQ(batchTicks.size(), 1u);
}

TEST_F(DepthFeed, SubscriptionEndsOnCancelRefusalOrReset) {
  l2({"0", "NSDQ", "0", "1", "189.5", "300"});
  // A reset of the book keeps the subscription and starts from empty.
  w.error(7, 317, "Market depth data has been RESET. Please empty deep book contents before applying any new entries.", "");
  EXPECT_TRUE(t->domBids.empty());
  l2({"0", "ARCA", "0", "1", "189.4", "100"});
  EXPECT_EQ(t->domBids.size(), 1u);
  // An informational warning changes nothing.
  w.error(7, 2152, "Exchanges - Depth: IEX; Top: BYX", "");
  EXPECT_EQ(w.reqId2DepthTicker.count(7), 1u);
  // A refusal ends it: later updates find nothing.
  w.error(7, 10092, "Deep market data is not supported for this combination of security type/exchange", "");
  EXPECT_EQ(w.reqId2DepthTicker.count(7), 0u);
  EXPECT_EQ(w.reqId2Contract.count(7), 0u);
  l2({"1", "BATS", "0", "1", "189.3", "100"});
  EXPECT_EQ(t->domBids.size(), 1u);

  // A disconnect clears every subscription; a new one starts from an empty book.
  auto again = w.startDepth(8, aapl());
  EXPECT_EQ(again, t);
  EXPECT_TRUE(t->domBids.empty());
  w.reset();
  EXPECT_TRUE(w.reqId2DepthTicker.empty());
}

// ---- historical bars ---------------------------------------------------------------

TEST(BarDate, BrokerDateForms) {
  struct Case {
    const char* text;
    bool ok;
    bool dateOnly;
    Time at;
    const char* shown;
  };
  const Case cases[] = {
      {"20240102", true, true, utc(2024, 1, 2), "2024-01-02"},
      {"20240102 09:30:00 US/Eastern", true, false, utc(2024, 1, 2, 14h + 30min), "2024-01-02 09:30:00"},
      {"20240102 09:30:00 Europe/Amsterdam", true, false, utc(2024, 1, 2, 8h + 30min), "2024-01-02 09:30:00"},
      {"20240102  14:30:00", true, false, utc(2024, 1, 2, 14h + 30min), "2024-01-02 14:30:00"},
      {"20240102-14:30:00", true, false, utc(2024, 1, 2, 14h + 30min), "2024-01-02 14:30:00"},
      {"1704205800", true, false, utc(2024, 1, 2, 14h + 30min), "2024-01-02 14:30:00"},
      {"20240230", false, false, {}, ""},
      {"20240102 25:00:00", false, false, {}, ""},
      {"20240102 09:30:00 Nowhere/City", false, false, {}, ""},
      {"finished", false, false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = parseBarDate(c.text);
    ASSERT_EQ(b.has_value(), c.ok);
    if (!b) continue;
    EXPECT_EQ(b->dateOnly, c.dateOnly);
    EXPECT_EQ(b->date, c.at);
    EXPECT_EQ(b->dateText(), c.shown);
  }
}

// Bars read one after another, as a series arrives, across the changes of
// offset of their zone and back, and from one zone to another.
TEST(BarDate, SeriesAcrossOffsetChanges) {
  struct Case {
    const char* text;
    Time at;
  };
  const Case cases[] = {
      {"20240301 12:00:00 US/Eastern", utc(2024, 3, 1, 17h)},
      {"20240308 12:00:00 US/Eastern", utc(2024, 3, 8, 17h)},
      {"20240310 01:30:00 US/Eastern", utc(2024, 3, 10, 6h + 30min)},   // the last half hour of standard time
      {"20240310 03:30:00 US/Eastern", utc(2024, 3, 10, 7h + 30min)},   // the first hour of summer time
      {"20240320 12:00:00 US/Eastern", utc(2024, 3, 20, 16h)},
      {"20240322 12:00:00 US/Eastern", utc(2024, 3, 22, 16h)},
      {"20240305 12:00:00 US/Eastern", utc(2024, 3, 5, 17h)},           // back before the change
      {"20240325 12:00:00 US/Eastern", utc(2024, 3, 25, 16h)},
      {"20241101 12:00:00 US/Eastern", utc(2024, 11, 1, 16h)},
      {"20241103 01:30:00 US/Eastern", utc(2024, 11, 3, 5h + 30min)},   // twice that night: the earlier
      {"20241103 03:00:00 US/Eastern", utc(2024, 11, 3, 8h)},
      {"20241110 12:00:00 US/Eastern", utc(2024, 11, 10, 17h)},
      {"20241112 12:00:00 Europe/Amsterdam", utc(2024, 11, 12, 11h)},
      {"20241112 12:00:00 US/Eastern", utc(2024, 11, 12, 17h)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = parseBarDate(c.text);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->date, c.at);
  }
}

struct HistoryFeed : ::testing::Test {
  Wrapper w;
  Decoder d{w, 178};
  std::shared_ptr<Request> req = w.startReq(4);
};

TEST_F(HistoryFeed, BarsArriveInOrderAndEndTheRequest) {
  EXPECT_TRUE(d.interpret(msg({"17", "4", "20240101 16:00:00 US/Eastern", "20240102 16:00:00 US/Eastern", "2",
                               "20240102 09:30:00 US/Eastern", "189.5", "190", "189.25", "189.75", "12000", "189.61",
                               "88", "20240102 09:35:00 US/Eastern", "189.75", "189.8", "189.7", "189.7", "1.5",
                               "189.72", "3"})));
  ASSERT_TRUE(req->done);
  EXPECT_FALSE(req->error);
  ASSERT_EQ(req->bars.size(), 2u);
  const auto& b = req->bars[0];
  EXPECT_EQ(b.date, utc(2024, 1, 2, 14h + 30min));
  EXPECT_EQ(b.timeZone, "US/Eastern");
  EXPECT_EQ(b.open, 189.5);
  EXPECT_EQ(b.high, 190);
  EXPECT_EQ(b.low, 189.25);
  EXPECT_EQ(b.close, 189.75);
  EXPECT_EQ(b.volume, 12000);
  EXPECT_EQ(b.average, 189.61);
  EXPECT_EQ(b.barCount, 88);
  EXPECT_EQ(req->bars[1].volume, 1.5);  // fractional sizes stay
  EXPECT_EQ(req->barsStart, "20240101 16:00:00 US/Eastern");
}

TEST_F(HistoryFeed, AnEmptyAnswerEndsTheRequestWithNoBars) {
  EXPECT_TRUE(d.interpret(msg({"17", "4", "", "", "0"})));
  EXPECT_TRUE(req->done);
  EXPECT_TRUE(req->bars.empty());
}

TEST_F(HistoryFeed, MalformedAnswersDeliverNothing) {
  const F bad[] = {
      {"17", "4", "", "", "2", "20240102", "1", "2", "0.5", "1.5", "10", "1", "1", "not a date", "1", "2", "0.5",
       "1.5", "10", "1", "1"},
      {"17", "4", "", "", "3", "20240102", "1", "2", "0.5", "1.5", "10", "1", "1"},  // fewer bars than counted
      {"17", "4", "", "", "-1"},
  };
  for (const auto& f : bad) {
    EXPECT_THROW(d.interpret(msg(f)), DecodeError);
    EXPECT_FALSE(req->done);
    EXPECT_TRUE(req->bars.empty());
  }
}

TEST_F(HistoryFeed, BarsForAnUnknownRequestAreIgnored) {
  EXPECT_TRUE(d.interpret(msg({"17", "99", "", "", "1", "20240102", "1", "2", "0.5", "1.5", "10", "1", "1"})));
  EXPECT_FALSE(req->done);
  EXPECT_TRUE(req->bars.empty());
}

// ---- end dates ----------------------------------------------------------------------

struct LocalZone {
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved)
      ::setenv("TZ", saved->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved;
};

TEST(EndDateTime, TextsTheBrokerReads) {
  EXPECT_EQ(formatEndDateTime({}), "");
  EXPECT_EQ(formatEndDateTime(std::string("20231229 16:00:00 US/Eastern")), "20231229 16:00:00 US/Eastern");
  EXPECT_EQ(formatEndDateTime(utc(2023, 12, 29, 21h + 5min + 7s) + 600ms), "20231229 21:05:07 UTC");
  {
    LocalZone zone("UTC");
    EXPECT_EQ(formatEndDateTime(CalendarDate{2023, 12, 29}), "20231229 23:59:59 UTC");
  }
  {
    // The end of the day on this machine's clock.
    LocalZone zone("America/New_York");
    EXPECT_EQ(formatEndDateTime(CalendarDate{2023, 12, 29}), "20231230 04:59:59 UTC");
    EXPECT_EQ(formatEndDateTime(CalendarDate{2024, 7, 1}), "20240702 03:59:59 UTC");
  }
}

// ---- trading sessions ------------------------------------------------------------------

TEST(TradingSessions, HoursTextInTheContractsZone) {
  ContractDetails cd;
  cd.timeZoneId = "US/Eastern";
  cd.tradingHours = "20240102:0400-20240102:2000;20240106:CLOSED;20240107:1800-20240108:1700;bad;20240109:0930";
  cd.liquidHours = "20240102:0930-20240102:1600";
  auto s = cd.tradingSessions();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], (TradingSession{utc(2024, 1, 2, 9h), utc(2024, 1, 3, 1h)}));
  // A session over midnight (futures) ends the next day.
  EXPECT_EQ(s[1], (TradingSession{utc(2024, 1, 7, 23h), utc(2024, 1, 8, 22h)}));
  auto l = cd.liquidSessions();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].start, utc(2024, 1, 2, 14h + 30min));

  cd.tradingHours.clear();
  EXPECT_TRUE(cd.tradingSessions().empty());
  // Summer time moves the same wall clock an hour.
  cd.tradingHours = "20240702:0930-20240702:1600";
  EXPECT_EQ(cd.tradingSessions().at(0).start, utc(2024, 7, 2, 13h + 30min));
}

// ---- request frames ---------------------------------------------------------------------

TEST(DepthHistoryFrames, FieldByField) {
  Contract c = Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  const F contract{"265598", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", ""};
  auto join = [](F a, const F& b, const F& tail) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  EXPECT_EQ(fieldsOf(encode::reqMktDepth(178, 12, c, 55, true)), join({"10", "5", "12"}, contract, {"55", "1", ""}));
  EXPECT_EQ(fieldsOf(encode::cancelMktDepth(178, 12, true)), (F{"11", "1", "12", "1"}));
  EXPECT_EQ(fieldsOf(encode::reqHistoricalData(178, 13, c, "20231229 23:59:59 UTC", "100 D", "1 day", "TRADES",
                                               false, 1, false)),
            join({"20", "13"}, contract, {"0", "20231229 23:59:59 UTC", "1 day", "100 D", "0", "TRADES", "1", "0", ""}));
  EXPECT_EQ(fieldsOf(encode::cancelHistoricalData(13)), (F{"25", "1", "13"}));

  // A spread carries its legs before the keep-up-to-date flag.
  Contract bag = Bag({ComboLeg{676393112, 1, "BUY", "SMART"}, ComboLeg{676393200, 1, "SELL", "SMART"}});
  bag.symbol = "AAPL";
  auto f = fieldsOf(encode::reqHistoricalData(178, 14, bag, "", "1 D", "1 min", "MIDPOINT", true, 2, false));
  F tail(f.end() - 12, f.end());
  EXPECT_EQ(tail, (F{"2", "2", "676393112", "1", "BUY", "SMART", "676393200", "1", "SELL", "SMART", "0", ""}));
}

}  // namespace
