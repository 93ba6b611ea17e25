// Toolbar rows of quotes: the shared number formats, the wait texts, and the
// rows of stocks, options and spreads (pieces checked against the worked
// examples, outside texts escaped).
#include "app/quotes/quote_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/quotes/iticker.h"
#include "app/quotes/quote_order.h"
#include "app/terminal/toolbar_markup.h"
#include "tws/contract.h"

namespace {

using namespace std::chrono;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Host : app::QuoteHost {
  std::string nameForContract(const tws::Contract& c) override { return c.symbol; }
  void announce(const std::string&, app::Announcement) override {}
  double now() const override { return 1'700'000'000; }
};

struct Contracts : app::ContractsById {
  std::map<int64_t, tws::Contract> byId;
  std::optional<tws::Contract> get(int64_t conId) const override {
    auto it = byId.find(conId);
    if (it == byId.end()) return std::nullopt;
    return it->second;
  }
  bool empty() const override { return byId.empty(); }
};

TEST(RowFormats, PricesSpreadsAndSizes) {
  struct Price {
    std::optional<double> n;
    int digits;
    const char* want;
  } prices[] = {{3.5, 2, " 3.50"}, {1234.5, 2, "1,234.50"}, {0.0, 2, "  nan"}, {std::nullopt, 2, "  nan"},
                {0.0, 4, "  nan"}, {12.345, 3, "12.345"},   {kNaN, 2, "  nan"}, {-2.5, 2, "-2.50"}};
  for (const auto& c : prices) EXPECT_EQ(app::fmtPriceOpt(c.n, c.digits), c.want) << c.digits;
  struct Spread {
    double n;
    int digits;
    const char* want;
  } spreads[] = {{0.05, 2, "  0.05"}, {1500.4, 2, " 1,500"}, {kNaN, 2, "   nan"},
                 {999.999, 2, "1000.00"}, {5, 0, "     5"}, {12.5, 1, "  12.5"}};
  for (const auto& c : spreads) EXPECT_EQ(app::fmtEquitySpread(c.n, c.digits), c.want) << c.n;
  struct Size {
    std::optional<double> n;
    const char* want;
  } sizes[] = {{std::nullopt, "     X"}, {0.0, "     X"},     {0.25, "0.2500"},  {150, "   150"},
               {12345.7, "12,345"},    {99999, "99,999"},     {100000, "  100k"}, {1234567, "1,234k"},
               {kNaN, "     X"},       {kInf, "     X"}};
  for (const auto& c : sizes) EXPECT_EQ(app::sizeColumn(c.n), c.want) << (c.n ? *c.n : -1);
  EXPECT_EQ(app::markupEscape("A&B<C>"), "A&amp;B&lt;C&gt;");
  EXPECT_EQ(app::markupEscape("X\x1b[2J\nY\x7f"), "X?[2J?Y?");
}

class RowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now = sys_days{days{20522}} + hours{15};  // 2026-03-10 15:00 UTC
    ctx.now = now;
    ctx.contracts = &contracts;
    ctx.order = &order;
    ctx.decimals = [this](const tws::Contract&) { return digits; };
    ctx.endOfMarketDay = [this](int, int, int) { return floor<seconds>(now) + seconds{closeIn}; };
  }
  std::shared_ptr<app::ITicker> quote(tws::Contract c) {
    auto t = std::make_shared<tws::Ticker>();
    t->contract = std::move(c);
    auto q = std::make_shared<app::ITicker>(t, host);
    quotes.push_back(q);
    return q;
  }
  static tws::Contract stock(const char* sym) {
    auto c = tws::Stock(sym, "SMART", "USD");
    c.localSymbol = sym;
    return c;
  }
  std::string row(const app::ITicker& q) {
    auto r = app::formatTicker(q, ctx);
    EXPECT_TRUE(r.has_value());
    return r.value_or("");
  }
  Host host;
  Contracts contracts;
  app::QuoteOrder order;
  app::RowContext ctx;
  std::optional<int> digits = 2;
  int64_t closeIn = 3600;
  system_clock::time_point now;
  std::vector<std::shared_ptr<app::ITicker>> quotes;
};

TEST_F(RowTest, WaitTexts) {
  auto fut = tws::Future("ES", "20261218", "CME");
  fut.localSymbol = "ESZ6";
  auto q = quote(fut);
  q->ticker->bid = 6000;
  q->ticker->ask = 6000.25;
  digits.reset();
  ctx.hideMissing = true;
  EXPECT_EQ(row(*q), "WAITING TO POPULATE METADATA FOR: ESZ6");
  ctx.decimals = [](const tws::Contract&) -> std::optional<int> { throw std::runtime_error("no <rule> & no tick"); };
  EXPECT_EQ(row(*q), "METADATA LOOKUP FAILED no &lt;rule&gt; &amp; no tick, WAITING TO TRY AGAIN FOR: ESZ6");

  ctx.hideMissing = false;
  auto s = quote(stock("A&B<C"));
  EXPECT_EQ(row(*s),
            "WAITING FOR LIVE MARKET DATA:        A&amp;B&lt;C  ::  bid=None x bidSize=None  ask=None x askSize=None"
            "  last=None close=None usePrice=None high=None low=None");
  s->ticker->close = 100;
  s->ticker->high = 101.5;
  EXPECT_NE(row(*s).find(" close=100.0 usePrice=None high=101.5 low=None"), std::string::npos);
  s->ticker->bid = 99;  // a bid without an ask and no trade: no current price
  EXPECT_EQ(row(*s), "WAITING FOR DATA UPDATE: A&amp;B&lt;C");
  ctx.hideMissing = true;
  EXPECT_FALSE(app::formatTicker(*s, ctx).has_value());
  s->ticker->bid.reset();
  EXPECT_FALSE(app::formatTicker(*s, ctx).has_value());

}

TEST_F(RowTest, SingleInstrumentRow) {
  auto s = quote(stock("AAPL"));
  auto& t = *s->ticker;
  t.bid = 100.0;
  t.ask = 100.5;
  t.bidSize = 150;
  t.askSize = 0.25;
  t.close = 99.0;
  t.high = 101.0;
  t.low = 98.0;
  t.time = now - seconds{65};
  std::string r = row(*s);
  // Key, the averages without values, the price with its spread to the ask.
  EXPECT_EQ(r.rfind("AAPL            0.00 (      ) =       0.00 (      )     100.25 ±  0.25 ", 0), 0u) << r;
  EXPECT_NE(r.find("<aaa bg='purple'>    100.00 x    150     100.50 x 0.2500</aaa>"), std::string::npos) << r;
  // Distance from the close: +1.26 %, coloured by the ramp.
  EXPECT_NE(r.find("(<aaa bg='ansibrightblue'>  1.26%</aaa> <aaa bg='ansibrightblue'>    1.25</aaa>)"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("(1 min 5.00 s)"), std::string::npos) << r;
  EXPECT_EQ(r.substr(r.size() - 2), "  ") << "no trade age, not halted";
  t.halted = 1;
  t.lastTimestamp = now - seconds{2};
  r = row(*s);
  EXPECT_EQ(r.substr(r.size() - 38), "(1 min 5.00 s) @ (2.00 s)      HALTED!") << r;
  // Without a high the column prints nan; no ask leaves the spread blank.
  t.high.reset();
  t.ask.reset();
  t.last = 100.0;
  r = row(*s);
  EXPECT_NE(r.find("       nan"), std::string::npos) << r;
  EXPECT_NE(r.find("     100.00 ±       ("), std::string::npos) << r;
}

TEST_F(RowTest, HostileSymbolsKeepTheirWidthAndTheMarkupReads) {
  std::vector<std::string> drawn;
  for (const char* sym : {"A&B<C", "ABXYC", "A\x1b\nYC"}) {
    auto s = quote(stock(sym));
    s->ticker->bid = 10;
    s->ticker->ask = 10.5;
    s->ticker->close = 10.1;
    std::string r = row(*s);
    auto read = app::parseToolbarMarkup(r);
    ASSERT_TRUE(read.fragments) << read.error << "\n" << r;
    std::string text;
    for (const auto& f : *read.fragments) text += f.text;
    drawn.push_back(text);
  }
  EXPECT_EQ(drawn[0].size(), drawn[1].size());
  EXPECT_EQ(drawn[2].size(), drawn[1].size());
  EXPECT_EQ(drawn[0].substr(0, 9), "A&B<C    ");
}

// Every row of every kind, with hostile texts in every outside field and
// prices present or not, is markup that reads.
TEST_F(RowTest, EveryRowReadsAsMarkup) {
  const char* hostile[] = {"A&B<C", "<aaa bg='red'>", "&amp;", "x'y\"z", "E\x1bX C5", "\xc3\xa9 \x7f"};
  size_t rows = 0;
  for (const char* text : hostile) {
    auto opt = tws::Option(text, "20260320", 100, "C", "SMART");
    opt.localSymbol = text;
    auto fop = tws::FuturesOption(text, "20260320", 100, "P", "CME");
    fop.localSymbol = std::string(text) + " P100";
    auto fut = tws::Future(text, "20261218", "CME");
    fut.localSymbol = text;
    auto legA = tws::Option(text, text, 100, "C", "SMART");
    legA.localSymbol = text;
    contracts.byId[1] = legA;
    contracts.byId[2] = fut;
    tws::Contract bag;
    bag.kind = tws::ContractKind::Bag;
    bag.secType = "BAG";
    bag.symbol = text;
    bag.comboLegs = {{1, 1, "BUY"}, {2, 2, "SELL"}, {3, 1, "BUY"}};
    for (const auto& c : {stock(text), opt, fop, fut, bag}) {
      for (int prices = 0; prices < 4; ++prices) {
        auto q = quote(c);
        if (prices & 1) q->ticker->bid = 10.25;
        if (prices & 2) q->ticker->ask = 10.75;
        q->ticker->close = 10;
        q->ticker->high = 11;
        q->ticker->low = 9;
        q->ticker->halted = prices == 3 ? 1.0 : 0.0;
        for (bool hideMissing : {false, true}) {
          ctx.hideMissing = hideMissing;
          std::optional<std::string> r;
          try {
            r = app::formatTicker(*q, ctx);
          } catch (const std::exception&) {
            continue;  // a row that cannot be built goes to the toolbar's fallback
          }
          if (!r) continue;
          ++rows;
          auto read = app::parseToolbarMarkup(*r);
          EXPECT_TRUE(read.fragments) << read.error << "\n" << *r;
        }
      }
    }
    contracts.byId.erase(3);
    contracts.byId[3] = opt;
  }
  EXPECT_GT(rows, 100u);
}

tws::Contract option(const char* right, double strike) {
  auto c = tws::Option("SPX", "20260320", strike, right, "SMART");
  c.localSymbol = "SPXW  260320C05800000";
  return c;
}

TEST_F(RowTest, OptionRowPieces) {
  auto q = quote(option("C", 5799.7125));
  auto& t = *q->ticker;
  t.bid = 10;
  t.ask = 11;
  t.modelGreeks = tws::OptionComputation{};
  t.modelGreeks->delta = 0.45;
  t.modelGreeks->impliedVol = 0.1834;
  t.modelGreeks->undPrice = 5812.5;
  closeIn = 3 * 86400 + 6 * 3600;
  std::string r = row(*q);
  EXPECT_EQ(r.rfind("SPXW  260320C05800000: [u 5,812.50 (I    0.22%)] [iv 0.18] [d  0.45] ", 0), 0u) << r;
  EXPECT_NE(r.find(" (3.25 d) "), std::string::npos) << r;
  EXPECT_EQ(r.back(), ' ');  // not halted
  closeIn = 43200;
  EXPECT_NE(row(*q).find(" (12 hr) "), std::string::npos);
  closeIn = 86400;
  EXPECT_NE(row(*q).find(" (1.00 d) "), std::string::npos);

  // A put below its break-even.
  auto p = quote(option("P", 100));
  p->ticker->bid = 2;
  p->ticker->ask = 3;
  p->ticker->modelGreeks = tws::OptionComputation{};
  p->ticker->modelGreeks->undPrice = 98;
  EXPECT_NE(row(*p).find("  (s    97.50 @   0.50)"), std::string::npos) << row(*p);
  // Before any model values: no moneyness, nan figures.
  auto bare = quote(option("C", 100));
  bare->ticker->bid = 2;
  bare->ticker->ask = 3;
  r = row(*bare);
  EXPECT_NE(r.find("[u      nan (      nan%)] [iv nan] [d   nan]"), std::string::npos) << r;
  EXPECT_NE(r.find("  (s   102.50 @    nan)"), std::string::npos) << r;
  ctx.hideSingleLegs = true;
  EXPECT_FALSE(app::formatTicker(*bare, ctx).has_value());
}

TEST_F(RowTest, OptionRowsThatCannotBeBuiltFail) {
  auto fop = tws::FuturesOption("ES", "20241108", 5800.0, "C", "CME");
  fop.localSymbol = "E1AX4 C5800";
  auto f = quote(fop);
  f->ticker->bid = 10;
  f->ticker->ask = 11;
  EXPECT_EQ(row(*f).rfind("E1A X4 5800 C 241108 5800: [u ", 0), 0u) << row(*f);

  fop.localSymbol = "E1AX4";  // one word
  auto one = quote(fop);
  one->ticker->bid = 10;
  one->ticker->ask = 11;
  EXPECT_THROW(app::formatTicker(*one, ctx), std::out_of_range);
  auto monthOnly = option("C", 100);
  monthOnly.lastTradeDateOrContractMonth = "202603";
  auto m = quote(monthOnly);
  m->ticker->bid = 1;
  m->ticker->ask = 2;
  EXPECT_THROW(app::formatTicker(*m, ctx), std::invalid_argument);
  auto odd = quote(option("X", 100));
  odd->ticker->bid = 1;
  odd->ticker->ask = 2;
  EXPECT_THROW(app::formatTicker(*odd, ctx), std::invalid_argument);
}

TEST_F(RowTest, SpreadRow) {
  auto leg = [](double strike) {
    auto c = tws::Option("QQQ", "D", strike, "C", "SMART");
    c.localSymbol = "QQQ C";
    return c;
  };
  contracts.byId[1] = leg(450.0);
  contracts.byId[2] = leg(455.0);
  tws::Contract bag;
  bag.kind = tws::ContractKind::Bag;
  bag.secType = "BAG";
  bag.symbol = "QQQ";
  bag.comboLegs = {{2, 1, "SELL"}, {1, 1, "BUY"}};
  auto q = quote(bag);
  q->ticker->bid = 2;
  q->ticker->ask = 3;
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) q->history.push(v);
  q->ticker->modelGreeks.reset();  // no model values yet
  std::string r = row(*q);
  EXPECT_EQ(r.rfind("B C  1 QQQ  D C <aaa bg='ansibrightblue'>  450</aaa>\n    S C  1 QQQ  D C   455 "
                    "[iv   nan] [d   nan] [t    nan] [v   nan] [w nan] ",
                    0),
            0u)
      << r;
  EXPECT_NE(r.find("  ::    1.80, [X],    2.60,    3.40,    4.20  (r 4.00) (s 1.58) (w nan; nanx) "), std::string::npos)
      << r;
  // With greeks: a width of 6 at a mark of 2 over two legs.
  q->ticker->modelGreeks = tws::OptionComputation{};
  q->width = 6;
  q->ticker->bid = 1.5;
  q->ticker->ask = 2.5;
  r = row(*q);
  EXPECT_NE(r.find("[iv  0.00] [d  0.00] [t   0.00] [v  0.00] [w   6] "), std::string::npos) << r;
  EXPECT_NE(r.find("(w 4.00; 3.0x) "), std::string::npos) << r;
  // A leg missing from the cache: only the failure text.
  contracts.byId.erase(2);
  r = row(*q);
  EXPECT_EQ(r.rfind("[CACHE BROKEN FOR x=ComboLeg(conId=2, ratio=1, action='SELL', exchange='') in c.contract=", 0), 0u)
      << r;
  EXPECT_TRUE(app::parseToolbarMarkup(r).fragments) << r;
}

}  // namespace
