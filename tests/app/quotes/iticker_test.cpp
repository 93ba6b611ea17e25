#include "app/quotes/iticker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tws/contract.h"

using app::Announcement;
using app::ITicker;

namespace {

// A session stand-in: fixed clock, names from the symbol, announcements kept.
struct Host : app::QuoteHost {
  double clock = 1'700'000'000;
  std::vector<std::pair<std::string, Announcement>> said;
  std::vector<std::string> warnings;
  std::string nameForContract(const tws::Contract& c) override { return c.localSymbol.empty() ? c.symbol : c.localSymbol; }
  void announce(const std::string& task, Announcement a) override { said.emplace_back(task, std::move(a)); }
  double now() const override { return clock; }
  void warnThrottled(const std::string& m) override { warnings.push_back(m); }
};

std::shared_ptr<tws::Ticker> tickerFor(tws::Contract c) {
  auto t = std::make_shared<tws::Ticker>();
  t->contract = std::move(c);
  return t;
}


tws::Contract option(const char* local) {
  auto c = tws::Option("SPY", "20250117", 500, "C", "SMART");
  c.localSymbol = local;
  return c;
}

}  // namespace

TEST(ITicker, ConstructionFillsTheWindows) {
  Host host;
  ITicker stock(tickerFor(tws::Stock("AAPL", "SMART", "USD")), host);
  EXPECT_EQ(stock.name, "AAPL");
  ASSERT_TRUE(stock.ticker->modelGreeks);
  EXPECT_EQ(stock.ticker->modelGreeks->delta, 1.0);
  EXPECT_EQ(stock.ticker->modelGreeks->vega, 0.0);
  EXPECT_EQ(stock.atrs.size(), 10u);
  EXPECT_EQ(stock.rsis.size(), 10u);
  EXPECT_EQ(stock.nines.size(), 11u);
  EXPECT_EQ(stock.bars.size(), 6u);
  EXPECT_EQ(stock.atrs.at(90).length, 360);
  EXPECT_EQ(stock.atrs.at(90).bufferLength, 180);
  EXPECT_EQ(stock.atrs.at(1800).bufferLength, 3600);
  EXPECT_EQ(stock.rsis.at(1800).length, 7200);
  EXPECT_EQ(stock.nines.at(60).buffer_events, 240);

  ITicker opt(tickerFor(option("SPY   250117C00500000")), host);
  EXPECT_FALSE(opt.ticker->modelGreeks);
  EXPECT_THROW(ITicker(std::make_shared<tws::Ticker>(), host), std::invalid_argument);
}

TEST(ITicker, SpreadQuotesAtTheNaturalMarket) {
  Host host;
  ITicker a(tickerFor(option("A")), host), b(tickerFor(option("B")), host);
  a.ticker->bid = 5;
  a.ticker->ask = 6;
  a.ticker->bidSize = 10;
  a.ticker->askSize = 20;
  b.ticker->bid = 2;
  b.ticker->ask = 3;
  b.ticker->bidSize = 30;
  b.ticker->askSize = 40;
  ITicker bag(tickerFor(tws::Bag()), host);
  bag.ticker->last = 2.5;
  bag.legs = {{1, &a}, {-1, &b}};
  auto q = bag.quote();
  // Selling the spread: sell A at 5, buy B at 3; buying it: buy A at 6, sell B at 2.
  EXPECT_EQ(q.bid, 2.0);
  EXPECT_EQ(q.ask, 4.0);
  EXPECT_EQ(q.bidSize, 10.0);  // A's bid size, B's ask size
  EXPECT_EQ(q.askSize, 20.0);  // A's ask size, B's bid size
  EXPECT_EQ(q.last, 2.5);
  EXPECT_EQ(*q.current(), 3.0);

  // Ratios scale prices and divide sizes.
  ITicker fly(tickerFor(tws::Bag()), host);
  fly.legs = {{1, &a}, {-2, &b}};
  auto f = fly.quote();
  EXPECT_EQ(f.bid, 5.0 - 2 * 3.0);
  EXPECT_EQ(f.ask, 6.0 - 2 * 2.0);
  EXPECT_EQ(f.bidSize, 10.0);
  EXPECT_EQ(f.askSize, 15.0);

  ITicker empty(tickerFor(tws::Bag()), host);
  auto e = empty.quote();
  EXPECT_EQ(e.bid, 0.0);
  EXPECT_TRUE(std::isinf(*e.bidSize));

  ITicker broken(tickerFor(tws::Bag()), host);
  broken.legs = {{1, &a}, {-1, nullptr}};
  auto z = broken.quote();
  EXPECT_EQ(z.bid, 0.0);
  EXPECT_EQ(z.askSize, 0.0);

  bag.ticker->bid = 1.5;  // the bag's own quote wins
  EXPECT_EQ(bag.quote().bid, 1.5);
  EXPECT_FALSE(bag.quote().ask);
}

TEST(ITicker, VwapAndPercentAmounts) {
  Host host;
  ITicker s(tickerFor(tws::Stock("AAPL")), host);
  EXPECT_EQ(s.vwap(), 0);
  EXPECT_EQ(s.percentAmtFromVWAP(), app::PercentAmount{});
  s.ticker->vwap = 0;
  s.ema.update(100.0, 10);
  EXPECT_EQ(s.vwap(), 100.0);
  s.ticker->vwap = std::nan("");
  EXPECT_TRUE(std::isnan(s.vwap()));
  s.ticker->bid = 100.5;
  s.ticker->ask = 101.5;
  auto pa = s.percentAmtFrom(100);
  EXPECT_DOUBLE_EQ(*pa.first, 1.0);
  EXPECT_DOUBLE_EQ(*pa.second, 1.0);
  EXPECT_EQ(s.percentAmtFrom(0), app::PercentAmount{});
  EXPECT_EQ(s.percentAmtFrom(std::nullopt), app::PercentAmount{});
  host.clock += 12;
  EXPECT_EQ(s.age(), 12);
}

TEST(ITicker, BagGreeksSumTheLegs) {
  Host host;
  ITicker c1(tickerFor(option("C1")), host), c2(tickerFor(option("C2")), host);
  tws::OptionComputation g1, g2;
  g1.delta = 0.5;
  g1.undPrice = 500;
  g2.delta = 0.3;
  g2.undPrice = 501;
  c1.ticker->modelGreeks = g1;
  c2.ticker->modelGreeks = g2;
  ITicker bag(tickerFor(tws::Bag()), host);
  bag.legs = {{1, &c1}, {-1, &c2}};
  bag.updateGreeks();
  EXPECT_NEAR(*bag.ticker->modelGreeks->delta, 0.2, 1e-12);
  EXPECT_EQ(bag.ticker->modelGreeks->undPrice, 500);
  EXPECT_FALSE(bag.ticker->modelGreeks->pvDividend);

  ITicker stock(tickerFor(tws::Stock("SPY")), host);
  tws::OptionComputation g3;
  g3.delta = 0.4;
  c1.ticker->modelGreeks = g3;
  ITicker covered(tickerFor(tws::Bag()), host);
  covered.legs = {{100, &stock}, {-1, &c1}};
  covered.updateGreeks();
  EXPECT_NEAR(*covered.ticker->modelGreeks->delta, 99.6, 1e-12);

  covered.ticker->vwap = 7;
  c1.ticker->modelGreeks.reset();
  covered.updateGreeks();
  EXPECT_FALSE(covered.ticker->modelGreeks);
  EXPECT_EQ(covered.ticker->vwap, 7);
  covered.legs = {{1, nullptr}};
  covered.updateGreeks();
  EXPECT_TRUE(std::isnan(*covered.ticker->vwap));
  EXPECT_TRUE(std::isnan(covered.vwap()));
}

TEST(ITickerUpdate, FeedsEveryAnalytic) {
  Host host;
  ITicker s(tickerFor(tws::Stock("AAPL")), host);
  s.processTickerUpdate();  // no price at all: nothing happens
  EXPECT_EQ(s.history.size(), 0u);
  EXPECT_EQ(s.quoteflow.pairs.size(), 0u);

  for (int i = 0; i < 10; ++i) {
    s.ticker->bid = 100 + i;
    s.ticker->ask = 100.5 + i;
    s.ticker->timestamp = 1000 + i * 30.0;
    s.processTickerUpdate();
  }
  EXPECT_EQ(s.history.size(), 10u);
  EXPECT_EQ(s.history.back(), 109.25);
  EXPECT_EQ(s.quoteflow.pairs.size(), 10u);
  EXPECT_EQ(s.bars.at(60).current()->timestamp, 1260);
  EXPECT_EQ(s.nines.at(60).updated, 5);  // one close per completed minute bar
  EXPECT_EQ(s.ema[0], 109.25);
  EXPECT_EQ(s.emaDelta[0], 1.0);  // a stock's delta
  EXPECT_EQ(s.emaTradeRate[0], 0.0);
  EXPECT_GT(s.rsis.at(90).current(), 50);
  EXPECT_TRUE(host.said.empty());
}

TEST(ITickerUpdate, MissingTimeStampUsesTheLocalClock) {
  Host host;
  ITicker s(tickerFor(tws::Stock("AAPL")), host);
  s.ticker->bid = 10;
  s.ticker->ask = 11;
  s.processTickerUpdate();
  host.clock += 15;
  s.ticker->bid = 12;
  s.processTickerUpdate();
  EXPECT_EQ(s.ema.last_update, host.clock);
  EXPECT_EQ(s.ema[0], 11.5);
  EXPECT_EQ(host.warnings.size(), 1u);  // once per quote
}

TEST(ITickerUpdate, BagRangeFollowsTightQuotes) {
  Host host;
  ITicker bag(tickerFor(tws::Bag()), host);
  bag.ticker->timestamp = 100;
  bag.ticker->bid = -1.30;
  bag.ticker->ask = -1.10;
  bag.ema.update(-1.10, 50);  // an earlier 60-second average below zero
  bag.processTickerUpdate();
  EXPECT_EQ(bag.ticker->low, -1.10);
  EXPECT_EQ(bag.ticker->high, -1.30);

  ITicker wide(tickerFor(tws::Bag()), host);
  wide.ticker->timestamp = 100;
  wide.ticker->bid = 2.0;
  wide.ticker->ask = 7.5;
  wide.ema.update(4.0, 50);
  wide.processTickerUpdate();
  EXPECT_FALSE(wide.ticker->low);
  wide.ticker->ask = 7.0;
  wide.ticker->timestamp = 101;
  wide.processTickerUpdate();
  EXPECT_EQ(wide.ticker->low, 7.0);
}

TEST(QuoteAlerts, RapidMoveTexts) {
  struct Case {
    const char* symbol;
    double current, e300, e60;
    std::optional<double> low;
    std::optional<std::string> text;
  } cases[] = {
      {"ES", 5000, 4997.5, 4999, 4990, "RAPID TICKER UP ES (NEAR LOW ATR) "},
      {"ES", 5000, 4997.5, 4999, 4980, "RAPID TICKER UP ES  "},
      {"ES", 5000, 4996, 4999, 4980, "RAPID TICKER UP ES  "},  // exactly 4 is not major
      {"ES", 5000, 4995.75, 4999, 4980, "RAPID TICKER UP ES MAJOR "},
      {"RTY", 2000, 2002.5, 2001, 1990, "RAPID TICKER DOWN RTY (NEAR LOW ATR) "},
      {"NQ", 18000, 18015, 18001, 17000, "RAPID TICKER DOWN NQ  "},
      {"NQ", 18000, 18025, 18001, 17000, "RAPID TICKER DOWN NQ MAJOR "},
      {"ES", 5000, 4997.5, 5001, 4990, std::nullopt},  // the 60-second average is above the price
      {"CL", 80, 70, 75, 60, std::nullopt},
      {"ES", 5000, 4997.5, 4999, std::nullopt, std::nullopt},  // no low
  };
  for (const auto& c : cases) {
    auto got = app::rapidMoveText(c.symbol, c.current, c.e60, c.e300, c.current, c.low, c.current + 30, 12);
    EXPECT_EQ(got, c.text) << c.symbol << " " << c.e300;
  }
  EXPECT_EQ(app::rapidMoveText("ES", 5000, 4999, 4997.5, 5000, 4980, 5005, 12), "RAPID TICKER UP ES  (NEAR HIGH ATR)");
}

TEST(QuoteAlerts, CrossingTexts) {
  EXPECT_EQ(app::vwapCrossText("/ESZ5", 100.4, 101.0, 100.5), "/ESZ5 VW DOWN");
  EXPECT_EQ(app::vwapCrossText("/ESZ5", 100.6, 100.0, 100.5), "/ESZ5 VW UP");
  EXPECT_EQ(app::vwapCrossText("/ESZ5", 100.4, 100.5, 100.5), std::nullopt);
  EXPECT_EQ(app::vwapCrossText("/ESZ5", 0.4, 0.9, 0.5), std::nullopt);

  app::LevelBreacher daily(86400, {app::LevelLevels("sma", 20, "20", 100)});
  const auto& lvl = daily.levels[0];
  EXPECT_EQ(app::levelCrossText("SPY", 99.9, 100.2, daily, lvl), "SPY DOWN sma 20, 1 day");
  EXPECT_EQ(app::levelCrossText("SPY", 100, 100, daily, lvl), "SPY DOWN sma 20, 1 day");
  EXPECT_EQ(app::levelCrossText("SPY", 100.1, 99.8, daily, lvl), "SPY UP sma 20, 1 day");
  EXPECT_EQ(app::levelCrossText("SPY", 101, 102, daily, lvl), std::nullopt);
  app::LevelBreacher named(86400, {app::LevelLevels("high", 1, "1 day", 100)});
  EXPECT_EQ(app::levelCrossText("SPY", 99, 101, named, named.levels[0]), "SPY DOWN high 1 day");
}

TEST(QuoteAlerts, LevelCrossingsAreAnnouncedEachUpdate) {
  Host host;
  ITicker s(tickerFor(tws::Stock("SPY")), host);
  s.setLevels(86400, app::LevelBreacher(86400, {app::LevelLevels("sma", 20, "20", 100)}));
  s.ticker->bid = 100;
  s.ticker->ask = 100;
  for (int i = 0; i < 3; ++i) {
    s.ticker->timestamp = 1000 + i;
    s.processTickerUpdate();
  }
  ASSERT_EQ(host.said.size(), 3u);
  EXPECT_EQ(host.said[0].second.say, "SPY DOWN sma 20, 1 day");
  EXPECT_EQ(host.said[0].second.suppress, 60);
  s.levels[0].second.enabled = false;
  s.processTickerUpdate();
  EXPECT_EQ(host.said.size(), 3u);
}

TEST(QuoteAlerts, TrendUpSpeaksOnce) {
  Host host;
  ITicker o(tickerFor(option("SPY 250117C500")), host);
  auto at = [&](double price, double ts) {
    o.ticker->bid = price;
    o.ticker->ask = price;
    o.ticker->timestamp = ts;
    o.processTickerUpdate();
  };
  at(1.0, 1000);
  at(2.0, 1060);
  ASSERT_EQ(host.said.size(), 1u);
  EXPECT_EQ(host.said[0].first, "UP");
  EXPECT_EQ(host.said[0].second.say, "UP SPY 250117C500");
  EXPECT_EQ(host.said[0].second.suppress, 10);
  at(3.0, 1120);
  EXPECT_EQ(host.said.size(), 1u);
}

TEST(QuoteAlerts, DeltaStepsAndLongAverageSteps) {
  Host host;
  velk::log::Capture logs(velk::log::INFO);
  ITicker o(tickerFor(option("SPY C500")), host);
  tws::OptionComputation g;
  auto at = [&](double delta, double price, double ts) {
    g.delta = delta;
    o.ticker->modelGreeks = g;
    o.ticker->bid = price;
    o.ticker->ask = price;
    o.ticker->timestamp = ts;
    o.processTickerUpdate();
  };
  at(-0.42, 1.0, 1000);
  EXPECT_DOUBLE_EQ(o.alertDelta, 0.47);
  // The first update seeds the averages; the long-average pair is stored on first sight.
  ASSERT_TRUE(o.alerts[1800][0.1]);
  EXPECT_EQ(o.alerts[1800][0.1]->first, 1.0);
  EXPECT_EQ(o.alerts[1800][0.1]->second, 1.1);
  at(0.50, 1.0, 1001);
  EXPECT_DOUBLE_EQ(o.alertDelta, 0.55);
  EXPECT_NE(logs.joined().find("[SPY C500 :: SPY C500 :: DELTA] 6 % from 0.47 -> 0.50 (next: 0.55)"), std::string::npos)
      << logs.joined();
  at(0.30, 1.0, 1002);
  EXPECT_DOUBLE_EQ(o.alertDelta, 0.55);
  // The 15-second average passing 110 % of the reference logs a step.
  logs.clear();
  at(0.30, 1.5, 1100);
  EXPECT_NE(logs.joined().find("[SPY C500 ::  1800]    50% from   1.00  ->   1.50  (next:   1.65)"), std::string::npos)
      << logs.joined();
}
