// The scale-in automation on a real session and the in-process fake gateway:
// the opening purchase, slices priced around the last fill as the fills reach
// the run's position record, a cash goal on an option, and a spread whose
// legs report their fills in different numbers of parts.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/contracts/helpers.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/value.h"

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using korvane::testing::pumpUntil;

namespace {

constexpr int kAapl = 265598;
constexpr int kCall190 = 676393112;
constexpr int kCall195 = 676393200;

korvane::testing::LiveSessionOptions buyScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "buy.json";
  o.prepare = true;  // the broker's order events reach the session's handlers
  return o;
}

class ScaleInTest : public ::testing::Test {
 protected:
  ScaleInTest() : s(buyScenario()) {}
  // A run still going is ended before its session goes.
  ~ScaleInTest() override {
    if (!task) return;
    task->cancel();
    korvane::testing::pumpUntil([&] { return task->done(); }, 5);
  }

  // Sets the broker's quote and waits until the session's quote shows it.
  void quote(const tws::Contract& c, double bid, double ask) {
    const app::LookupKey key = s.session().addQuoteFromContract(c);
    s.live.settle();
    s.gateway().injectTick(c.conId, fakegw::tick::BID, bid, 10);
    s.gateway().injectTick(c.conId, fakegw::tick::ASK, ask, 10);
    ASSERT_TRUE(pumpUntil([&] {
      const app::ITicker* t = s.session().hostTicker(key);
      return t && t->quote().bid == bid && t->quote().ask == ask;
    }, 5));
  }

  // Starts the automation as the scale command does; `ended` once it returns.
  void start(const tws::Contract& c, const std::string& targetText) {
    auto work = [](app::DEREVerizadUvo* session, tws::Contract contract, orvalis::OrderIntent target,
                   bool* done) -> velk::Awaitable<void> {
      co_await session->positionActiveLifecycleDoctrine(contract, target, 0.25, 0.25);
      *done = true;
    };
    task = std::make_unique<velk::Task>(
        velk::spawn("scale", work(&s.session(), c, s.session().requestlang->parse(targetText), &ended)));
  }

  ::testing::AssertionResult logged(const std::string& text, size_t times = 1, double seconds = 20) {
    if (pumpUntil([&] { return countLines(cap, text) >= times; }, seconds)) return ::testing::AssertionSuccess();
    std::string seen;
    for (const auto& t : cap.texts())
      if (t.find("for next update") == std::string::npos) seen += t.substr(0, 240) + "\n";
    return ::testing::AssertionFailure() << "no line: " << text << "\n" << seen;
  }

  std::shared_ptr<app::IPosition> record(int conId) {
    auto it = s.session().iposition.find(conId);
    return it == s.session().iposition.end() ? nullptr : it->second;
  }

  CommandSession s;
  velk::log::Capture cap{velk::log::INFO};
  bool ended = false;
  std::unique_ptr<velk::Task> task;
};

// 100 shares: the opening 2 fill at 101.50, the first slice of 5 waits for
// the midpoint to leave 101.5 ± 0.25; once it does, the slice's own purchase
// fills and the next slice is armed around its fill. A purchase of the
// contract that is not the run's own moves nothing.
TEST_F(ScaleInTest, OpensWithTwoThenArmsSlicesAroundTheLastFill) {
  const tws::Contract aapl = s.live.qualified(tws::Stock("AAPL", "SMART", "USD"));
  quote(aapl, 101.49, 101.50);
  start(aapl, "AAPL 100 AF");
  ASSERT_TRUE(logged("[AAPL] Running: buy 'AAPL' 2 AF"));
  ASSERT_TRUE(logged("[AAPL] Building predicate for next acquisition: if ('AAPL' mid <= 101.5 - 0.25) or "
                     "('AAPL' mid >= 101.5 + 0.25): buy 'AAPL' 5 AF"));
  ASSERT_TRUE(record(kAapl));
  EXPECT_EQ(record(kAapl)->totalQty(), 2.0);  // the 100 held before the run do not count

  // A purchase of the contract that is not the run's own counts toward
  // nothing and arms nothing.
  quote(aapl, 101.59, 101.60);  // inside the armed band: its trigger stays put
  s.run("buy AAPL 5 AF");
  ASSERT_TRUE(pumpUntil([&] { return record(kAapl)->totalQty() == 7.0; }, 10));
  EXPECT_EQ(countLines(cap, "Building predicate for next acquisition"), 1u);

  // The midpoint leaves the band: the armed slice's trigger buys 5, and the
  // next slice is armed around that fill.
  quote(aapl, 101.79, 101.80);
  ASSERT_TRUE(logged("[AAPL] Building predicate for next acquisition: if ('AAPL' mid <= 101.8 - 0.25) or "
                     "('AAPL' mid >= 101.8 + 0.25): buy 'AAPL' 5 AF"));
  EXPECT_EQ(record(kAapl)->totalQty(), 12.0);  // the session's record: every fill of the contract
  EXPECT_FALSE(ended);
  EXPECT_EQ(countLines(cap, "Waiting for IPosition"), 0u);
}

// A $1,000 goal on a call (multiplier 100): the opening 2 spend $500, the
// slice is $50.00. A $500 goal is spent by the opening 2, and the exit sells
// both at 20 % over the average fill.
TEST_F(ScaleInTest, AnOptionWithACashGoalSpendsItThenPricesItsExitFromTheFills) {
  tws::Contract call = tws::Option("AAPL", "20240119", 190, "C", "SMART");
  call.currency = "USD";
  call = s.live.qualified(call);
  const std::string name = app::nameForContract(call);
  quote(call, 2.49, 2.50);
  start(call, "AAPL $1_000 AF @ 2.50 +20%");
  ASSERT_TRUE(logged("Running: buy '" + name + "' 2 AF"));
  ASSERT_TRUE(logged("Building predicate for next acquisition: "));
  EXPECT_EQ(countLines(cap, "): buy '" + name + "' $50.00 AF"), 1u) << cap.joined();
  ASSERT_TRUE(record(kCall190));
  EXPECT_EQ(record(kCall190)->totalSpend(), 500.0);
  task->cancel();
  ASSERT_TRUE(pumpUntil([&] { return task->done(); }, 5));

  start(call, "AAPL $500 AF @ 2.50 +20%");
  ASSERT_TRUE(logged("Goal is reached. No more active trade management for purchasing!"));
  ASSERT_TRUE(logged("Building predicate for exit: if '" + name + "' { mid >= 3.0 }: buy '" + name + "' -2.0 AF"));
  ASSERT_TRUE(pumpUntil([&] { return ended; }, 20));
}

// A spread's legs may report a fill in different numbers of parts; its
// record takes them together on the spread's own execution, so progress
// moves on each change of the spread's filled quantity.
TEST_F(ScaleInTest, ASpreadWhoseLegsFillInDifferentPartsProgresses) {
  tws::Contract buyLeg = tws::Option("AAPL", "20240119", 190, "C", "SMART");
  tws::Contract sellLeg = tws::Option("AAPL", "20240119", 195, "C", "SMART");
  buyLeg.conId = kCall190;
  sellLeg.conId = kCall195;
  buyLeg.multiplier = sellLeg.multiplier = "100";
  tws::Contract bag = tws::Bag({tws::ComboLeg{.conId = kCall190, .ratio = 1, .action = "BUY"},
                                tws::ComboLeg{.conId = kCall195, .ratio = 1, .action = "SELL"}});
  bag.symbol = "AAPL";
  bag.currency = "USD";
  bag.exchange = "SMART";

  auto position = std::make_shared<app::IPosition>(app::IPosition{.contract = bag});
  s.session().iposition[kCall190] = position;
  s.session().iposition[kCall195] = position;
  tws::Trade trade;
  trade.contract = bag;
  int seq = 0;
  auto fill = [&](const tws::Contract& c, const std::string& side, double shares, double price) {
    auto f = std::make_shared<tws::Fill>();
    f->contract = c;
    f->execution.execId = "exec." + std::to_string(++seq);
    f->execution.side = side;
    f->execution.shares = shares;
    f->execution.price = price;
    f->live = true;
    trade.fills.push_back(f);
    s.session().orderExecuteHandler(trade, *f);
  };
  const orvalis::OrderIntent goal = s.session().requestlang->parse("AAPL 10 AF");

  // 2 spreads: the bought leg in two parts, the sold leg in one.
  fill(buyLeg, "BOT", 1, 2.50);
  fill(buyLeg, "BOT", 1, 2.50);
  fill(sellLeg, "SLD", 2, 0.95);
  fill(bag, "BOT", 2, 1.55);
  ASSERT_EQ(position->percentComplete(goal), 0.2);
  EXPECT_DOUBLE_EQ(position->totalSpend().value_or(0), 2 * 250.0 - 2 * 95.0);

  // 2 more: now the sold leg in two parts.
  fill(sellLeg, "SLD", 1, 0.95);
  fill(sellLeg, "SLD", 1, 0.95);
  fill(buyLeg, "BOT", 2, 2.50);
  fill(bag, "BOT", 2, 1.55);
  EXPECT_EQ(position->percentComplete(goal), 0.4);
  EXPECT_EQ(position->closeQty(), -4.0);
}

}  // namespace
