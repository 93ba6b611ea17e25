// The limit command: the butterfly's spread text, and whole runs answered on
// a pseudo-terminal against the fake gateway's options account (short 3
// NVDA 2030-12-20 100 calls, long 2 of the 105 calls, long 100 NVDA).
#include "cmds/orders/limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "support/pseudo_terminal.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

TEST(Butterfly, SpreadTextOverTheFiveStrikesAroundTheHeldOne) {
  const std::vector<double> chain = {140, 145, 150, 155, 160};
  EXPECT_EQ(cmds::butterflySpreadText("AAPL250117C00150000", true, chain),
            "buy 2 AAPL250117C00145000 sell 1 AAPL250117C00140000");
  EXPECT_EQ(cmds::butterflySpreadText("AAPL250117C00150000", false, chain),
            "sell 2 AAPL250117C00155000 buy 1 AAPL250117C00160000");
  // Fractional strikes: the strike times 1000, rounded, in eight digits.
  const std::vector<double> odd = {2.5, 12.5, 22.5, 32.3, 40};
  EXPECT_EQ(cmds::butterflySpreadText("AAPL260116C00022500", false, odd),
            "sell 2 AAPL260116C00032300 buy 1 AAPL260116C00040000");
  EXPECT_EQ(cmds::butterflySpreadText("AAPL260116P00022500", true, odd),
            "buy 2 AAPL260116P00012500 sell 1 AAPL260116P00002500");
  EXPECT_EQ(cmds::butterflySpreadText("SPXW261218P05800000", true, {5790, 5795, 5800, 5805, 5810}),
            "buy 2 SPXW261218P05795000 sell 1 SPXW261218P05790000");

  // Second-lowest, second-highest: no five strikes. Not listed: the chain's nearest is named.
  EXPECT_THROW(cmds::butterflySpreadText("AAPL250117C00145000", true, chain), velk::ValueError);
  EXPECT_THROW(cmds::butterflySpreadText("AAPL250117C00155000", false, chain), velk::ValueError);
  try {
    cmds::butterflySpreadText("AAPL250117C00151000", true, chain);
    ADD_FAILURE() << "a strike the chain does not list";
  } catch (const velk::ValueError& e) {
    EXPECT_STREQ(e.what(), "Didn't find strike in chain? 150.0 != 151.0");
  }
  // Not an option at all.
  EXPECT_THROW(cmds::butterflySpreadText("NVDA", true, chain), velk::ValueError);
}

velk::Awaitable<void> runLine(CommandSession* s, std::string line, std::shared_ptr<velk::RunResult> out,
                              std::shared_ptr<std::exception_ptr> failed) {
  auto [name, args] = CommandSession::splitLine(line);
  try {
    *out = co_await s->live.session->dispatch->runop(std::move(name), std::move(args), &s->state);
  } catch (...) {
    *failed = std::current_exception();
  }
}

korvane::testing::LiveSessionOptions optionsScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "options.json";
  return o;
}

struct LimitSession {
  CommandSession s{optionsScenario()};
  PseudoTerminal pty;

  LimitSession() {
    s.session().terminal = pty.terminal();
    // The chain of the held options, as the chain command keeps it.
    velk::List strikes;
    for (double k : {90.0, 95.0, 100.0, 105.0, 110.0, 115.0}) strikes.emplace_back(k);
    s.session().cache->set(Value(velk::Tuple{{Value("chains"), Value("NVDA")}}),
                           Value(velk::Map{{Value("20301220"), Value(std::move(strikes))}}), 3600);
    EXPECT_TRUE(korvane::testing::pumpUntil([&] { return s.session().ib->portfolio().size() == 3; }, 5));
  }

  // The shortcut key of the holding with this contract id among the choices
  // a closing side offers (all non-zero holdings, in the portfolio order).
  std::string holdingKey(int conId) {
    auto portfolio = s.session().ib->portfolio();
    std::stable_sort(portfolio.begin(), portfolio.end(),
                     [](const auto& a, const auto& b) { return app::portSort(a) < app::portSort(b); });
    for (size_t i = 0; i < portfolio.size(); ++i)
      if (portfolio[i].contract.conId == conId) return std::to_string(i + 1);
    ADD_FAILURE() << "no holding " << conId;
    return "";
  }

  // Runs a command line while answering its questions on the terminal: each
  // pair's keys are typed once its text is drawn after the previous answer.
  velk::RunResult answer(const std::string& line, const std::vector<std::pair<std::string, std::string>>& script) {
    auto out = std::make_shared<velk::RunResult>();
    auto failed = std::make_shared<std::exception_ptr>();
    velk::Task task = velk::spawn("limit", runLine(&s, line, out, failed));
    screen.clear();
    size_t next = 0, from = 0;
    const bool done = korvane::testing::pumpUntil(
        [&] {
          screen += pty.screen();
          if (next < script.size() && screen.find(script[next].first, from) != std::string::npos) {
            from = screen.size();
            pty.type(script[next++].second);
          }
          return task.done();
        },
        30);
    EXPECT_TRUE(done) << line << "\n" << screen;
    EXPECT_EQ(next, script.size()) << line << "\n" << screen;
    if (*failed) std::rethrow_exception(*failed);
    return *out;
  }

  // The usual answers: side, symbol, price, quantity, order type.
  static std::vector<std::pair<std::string, std::string>> script(const std::string& side, const std::string& symbol,
                                                                 const std::string& price, const std::string& qty,
                                                                 const std::string& type = "\r") {
    return {{"? Side", side}, {"? Symbol", symbol}, {"? Price", price}, {"? Quantity", qty}, {"? Order Type", type}};
  }
  std::string screen;

  // The orders the gateway keeps.
  std::vector<fakegw::OrderRecord> orders() {
    s.live.settle(0.1);
    std::vector<fakegw::OrderRecord> out;
    for (const auto& rec : s.gateway().report().orders) out.push_back(rec);
    return out;
  }
};

std::string legsText(const tws::Contract& bag) {
  std::string out;
  for (const auto& l : bag.comboLegs)
    out += (out.empty() ? "" : " ") + l.action + " " + std::to_string(l.ratio) + " " + std::to_string(l.conId);
  return out;
}

TEST(Limit, ButterflyOfAShortCallIsItsLegsBoughtAtTheTypedPrice) {
  LimitSession t;
  velk::log::Capture cap;
  // Side 5 (the butterfly), the short 100 call, price 1.25, no quantity, Limit.
  const velk::RunResult r = t.answer("limit", t.script("5\r", t.holdingKey(700000103) + "\r", "1.25\r", "\r"));
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_FALSE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "No quantity provided. Using ALL POSITION as quantity!"), 1u);
  EXPECT_EQ(countLines(cap, "Requesting butterfly order: buy 2 NVDA301220C00095000 sell 1 NVDA301220C00090000"), 1u);
  const auto placed = t.orders();
  ASSERT_EQ(placed.size(), 1u);
  const auto& o = placed.front();
  // The text's legs as they are, bought: +2 95C -1 90C, three times.
  EXPECT_EQ(o.action, "BUY");
  EXPECT_EQ(o.totalQuantity, 3);
  EXPECT_EQ(o.orderType, "LMT");
  EXPECT_EQ(o.lmtPrice, 1.25);
  EXPECT_EQ(o.contract.secType, "BAG");
  std::vector<tws::ComboLeg> legs = o.contract.comboLegs;
  std::sort(legs.begin(), legs.end(), [](const auto& a, const auto& b) { return a.conId < b.conId; });
  tws::Contract sorted;
  sorted.comboLegs = legs;
  EXPECT_EQ(legsText(sorted), "BUY 2 700000101 SELL 1 700000107");
}

TEST(Limit, ButterflyOfALongCallSellsTheTwoAboveAndBuysTheWing) {
  LimitSession t;
  // A credit reads negative, as the spread quotes read it; quantity 1 of the 2 held.
  const velk::RunResult r = t.answer("limit", t.script("5\r", t.holdingKey(700000105) + "\r", "-0.40\r", "1\r"));
  ASSERT_TRUE(r.ran()) << r.message;
  const auto placed = t.orders();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].action, "BUY");
  EXPECT_EQ(placed[0].totalQuantity, 1);
  EXPECT_EQ(placed[0].lmtPrice, -0.40);
  std::vector<tws::ComboLeg> legs = placed[0].contract.comboLegs;
  std::sort(legs.begin(), legs.end(), [](const auto& a, const auto& b) { return a.conId < b.conId; });
  tws::Contract sorted;
  sorted.comboLegs = legs;
  EXPECT_EQ(legsText(sorted), "SELL 2 700000108 BUY 1 700000109");  // -2 110C +1 115C
}

TEST(Limit, SellToCloseTheStockAtTheTypedPrice) {
  LimitSession t;
  // "Sell to Close" lists only the long holdings: the 105 calls and the stock.
  auto portfolio = t.s.session().ib->portfolio();
  std::stable_sort(portfolio.begin(), portfolio.end(),
                   [](const auto& a, const auto& b) { return app::portSort(a) < app::portSort(b); });
  std::erase_if(portfolio, [](const auto& p) { return p.position <= 0; });
  ASSERT_EQ(portfolio.size(), 2u);
  const std::string key = portfolio[0].contract.conId == 4815747 ? "1" : "2";
  const velk::RunResult r = t.answer("limit", t.script("2\r", key + "\r", "100.5\r", "40\r"));
  ASSERT_TRUE(r.ran()) << r.message;
  const auto placed = t.orders();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].contract.conId, 4815747);
  EXPECT_EQ(placed[0].action, "SELL");
  EXPECT_EQ(placed[0].totalQuantity, 40);
  EXPECT_EQ(placed[0].lmtPrice, 100.5);
  EXPECT_EQ(t.screen.find("NVDA  301220C00100000 ::"), std::string::npos) << "the short call is not offered to sell";
  EXPECT_NE(t.screen.find("NVDA  301220C00105000 ::"), std::string::npos) << t.screen;
}

TEST(Limit, NothingIsPlacedWithoutEveryAnswer) {
  LimitSession t;
  velk::log::Capture cap;
  struct Case {
    const char* price;
    const char* qty;
    const char* line;  // the log line the stop writes
  };
  const Case cases[] = {
      // Buy to Open, the prefilled symbol, a price, no quantity.
      {"100.5\r", "\r", "No quantity provided and this isn't a closing order, so we can't order anything!"},
      // An empty price, then one that is no number.
      {"\r", "5\r", "Order creation canceled by user"},
      {"abc\r", "5\r", "Order creation canceled by user"},
      {"nan\r", "5\r", "Order creation canceled by user"},
  };
  for (const auto& c : cases) {
    cap.clear();
    const velk::RunResult r = t.answer("limit NVDA", t.script("1\r", "\r", c.price, c.qty));
    ASSERT_TRUE(r.ran()) << c.price;
    EXPECT_TRUE(r.value.isNone()) << c.price;
    EXPECT_EQ(countLines(cap, c.line), 1u) << c.price;
  }
  EXPECT_TRUE(t.orders().empty());
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER).empty());

  // The prefill: each word resolved, the unknown ones marked.
  velk::RunResult r = t.answer("limit NVDA NOSUCHTHING", {{"? Side", "1\r"}, {"? Symbol", "\x03"}});
  EXPECT_TRUE(r.value.isNone());
  EXPECT_NE(t.screen.find("NVDA [NOT FOUND]"), std::string::npos) << t.screen;

  // "Buy to Close" offers the short call only; with nothing short there is nothing to offer.
  r = t.answer("limit", {{"? Side", "4\r"}, {"? Symbol", "\x03"}});
  EXPECT_TRUE(r.value.isNone());
  EXPECT_NE(t.screen.find("NVDA  301220C00100000 ::"), std::string::npos) << t.screen;
  EXPECT_EQ(t.screen.find("NVDA  301220C00105000 ::"), std::string::npos) << t.screen;

  // A hung-up terminal answers nothing: nothing is asked further, nothing placed.
  t.pty.hangUp();
  r = t.s.run("limit");
  EXPECT_TRUE(r.value.isNone());
  EXPECT_TRUE(t.orders().empty());
}

}  // namespace
