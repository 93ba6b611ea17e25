// The scale-in automation's lines: slice quantities over a position record,
// the next-slice trigger around the last fill, and the exit trigger with the
// brackets the target has.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orders/scalein.h"
#include "orvalis/orderlang.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

tws::Contract aapl() {
  tws::Contract c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  return c;
}

orvalis::OrderIntent target(const std::string& text) { return orvalis::OrderLang().parse(text); }

app::IPosition held(double qty, double cost) {
  app::IPosition p{.contract = aapl()};
  p.update(p.contract, qty, cost);
  return p;
}

// The slice is the smaller of the step (5 % of the target, less near the
// end) and what remains; a count slice is whole, at least 1, at most what
// remains; a cash slice keeps its "$".
TEST(ScaleInSlices, SmallerOfStepAndRemainderInTheTargetsForm) {
  struct Case {
    const char* target;
    double qty, cost;
    const char* slice;
  } cases[] = {
      {"AAPL 100 AF", 2, 101.5, "5"},   // the opening 2 of 100: 2 % done
      {"AAPL 100 AF", 97, 101.5, "3"},  // 97 % done: 3 % left
      {"AAPL 100 AF", 50, 101.5, "5"},
      {"AAPL 4 AF", 2, 100, "1"},       // 5 % of 4 is 0.2: one share
      {"AAPL 4 AF", 3, 100, "1"},
      {"AAPL 10 AF", 9, 100, "1"},
      {"AAPL 30 AF", 2, 100, "1"},      // 1.5 rounds down
      {"AAPL 1000 AF", 2, 100, "50"},
      {"AAPL $10_000 AF", 2, 100, "$500.00"},  // 200 spent: 5 % is the smaller
      {"AAPL $1_000 AF", 9, 100, "$50.00"},
  };
  for (const Case& c : cases) {
    const orvalis::OrderIntent t = target(c.target);
    const app::IPosition p = held(c.qty, c.cost);
    const std::optional<double> pct = p.percentComplete(t);
    ASSERT_TRUE(pct) << c.target;
    EXPECT_EQ(app::scaleSliceQuantity(t, p, *pct), c.slice) << c.target << " holding " << c.qty;
  }
}

TEST(ScaleInSlices, TheNextSliceWaitsForTheMidpointToLeaveTheBand) {
  EXPECT_EQ(app::scaleSliceLine("AAPL", 101.5, "0.25", "0.25", "5"),
            "if ('AAPL' mid <= 101.5 - 0.25) or ('AAPL' mid >= 101.5 + 0.25): buy 'AAPL' 5 AF");
  // Below by the down distance, above by the up one.
  EXPECT_EQ(app::scaleSliceLine("/MESZ5", 5000.0, "2.5", "1.0", "1"),
            "if ('/MESZ5' mid <= 5000.0 - 1.0) or ('/MESZ5' mid >= 5000.0 + 2.5): buy '/MESZ5' 1 AF");
}

// 4 held at 100: the exit sells all 4 at the target's stop or profit; a
// missing bracket drops its comparison, and without either there is none.
TEST(ScaleInExit, ClosesTheWholePositionAtTheBracketsItHas) {
  struct Case {
    const char* target;
    std::optional<std::string> line;
  } cases[] = {
      {"AAPL 4 AF @ live +10% -5%", "if 'AAPL' { mid <= 95.0 or mid >= 110.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF @ 100 + 20 - 10", "if 'AAPL' { mid <= 97.5 or mid >= 105.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF @ live +10%", "if 'AAPL' { mid >= 110.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF @ live -5%", "if 'AAPL' { mid <= 95.0 }: buy 'AAPL' -4.0 AF"},
      {"AAPL 4 AF", std::nullopt},
  };
  const app::IPosition p = held(4, 100);
  for (const Case& c : cases) EXPECT_EQ(app::scaleExitLine("AAPL", p, target(c.target)), c.line) << c.target;
  // Nothing held: nothing to close.
  app::IPosition none{.contract = aapl()};
  EXPECT_THROW(app::scaleExitLine("AAPL", none, target("AAPL 4 AF @ live +10%")), velk::AssertionError);
}

}  // namespace

namespace {

velk::Awaitable<void> recordLine(std::vector<std::string>* out, std::string line) {
  out->push_back(std::move(line));
  co_return;
}

void pump(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) velk::runUntilComplete(velk::sleep(0.002));
}

size_t count(const velk::log::Capture& cap, const std::string& text) {
  size_t n = 0;
  for (const auto& t : cap.texts()) n += t.find(text) != std::string::npos;
  return n;
}

// While a spread's record is incomplete the run polls on, and says so once
// each time the data becomes incomplete, not on every poll.
TEST(ScaleInRun, WaitingForCompleteDataIsLoggedOncePerGap) {
  tws::Contract legA = tws::Option("AAPL", "20240119", 190, "C", "SMART", "100", "USD");
  tws::Contract legB = tws::Option("AAPL", "20240119", 195, "C", "SMART", "100", "USD");
  legA.conId = 676393112;
  legB.conId = 676393200;
  tws::Contract bag = tws::Bag({tws::ComboLeg{.conId = legA.conId, .ratio = 1, .action = "BUY"},
                                tws::ComboLeg{.conId = legB.conId, .ratio = 1, .action = "SELL"}});
  bag.symbol = "AAPL";
  bag.currency = "USD";

  velk::log::Capture cap(velk::log::INFO);
  std::vector<std::string> lines;
  app::IPositions positions;
  app::CompleteTradeNotification filled;
  app::ScaleIn s;
  s.contract = bag;
  s.target = target("AAPL 10 AF");
  s.upTick = s.downTick = "0.25";
  s.positions = &positions;
  s.filled = &filled;
  s.run = [out = &lines](std::string line) { return recordLine(out, std::move(line)); };
  velk::Task run = velk::spawn("scale", app::runScaleIn(s));
  pump(0.05);
  ASSERT_EQ(lines.size(), 1u);  // the opening purchase
  std::shared_ptr<app::IPosition> record = positions.at(legA.conId);
  ASSERT_EQ(record, positions.at(legB.conId));  // one record for both legs

  // One leg reported: incomplete for many polls, said once.
  record->update(legA, 2, 250);
  filled.set();
  pump(0.1);
  EXPECT_EQ(count(cap, "Waiting for IPosition to complete its updates..."), 1u);

  // Both legs in: the first slice is armed around the last fill.
  filled.trade = std::make_shared<tws::Trade>();
  filled.trade->orderStatus.avgFillPrice = 1.55;
  record->update(legB, -2, 95);
  pump(0.05);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("mid <= 1.55 - 0.25"), std::string::npos) << lines[1];

  // Incomplete again: said once more.
  record->update(legA, 4, 250);
  filled.set();
  pump(0.1);
  EXPECT_EQ(count(cap, "Waiting for IPosition to complete its updates..."), 2u);
  run.cancel();
  pump(0.02);
  EXPECT_TRUE(run.done());
}

}  // namespace
