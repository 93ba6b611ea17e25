// The scale-in automation's lines: slice quantities over a position record,
// the next-slice trigger around the last fill, and the exit trigger with the
// brackets the target has.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orders/scalein.h"
#include "orvalis/orderlang.h"
#include "velk/clock.h"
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

// What the session's command runner answers the run: a purchase names the
// order it placed (client 3, order ids from 1), a trigger its id (from 7).
struct Runner {
  std::vector<std::string> lines;
  int nextOrder = 1;
  int64_t nextTrigger = 7;
  std::map<int64_t, std::function<void(velk::Value)>> claims;
};

velk::Value purchaseAnswer(int orderId, double qty) {
  velk::Map order;
  order.set(velk::Value("orderId"), velk::Value(int64_t(orderId)));
  order.set(velk::Value("clientId"), velk::Value(int64_t(3)));
  order.set(velk::Value("permId"), velk::Value(int64_t(0)));
  order.set(velk::Value("totalQuantity"), velk::Value(qty));
  velk::Map m;
  m.set(velk::Value("order"), velk::Value(std::move(order)));
  return velk::Value(std::move(m));
}

velk::Awaitable<velk::Value> answerLine(Runner* r, std::string line) {
  r->lines.push_back(line);
  if (line.rfind("if ", 0) == 0) {
    velk::Map m;
    m.set(velk::Value("id"), velk::Value(r->nextTrigger++));
    co_return velk::Value(std::move(m));
  }
  co_return purchaseAnswer(r->nextOrder++, 2);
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

std::shared_ptr<tws::Fill> fill(const tws::Contract& c, int orderId, const std::string& execId,
                                const std::string& side, double shares, double price) {
  auto f = std::make_shared<tws::Fill>();
  f->contract = c;
  f->execution.execId = execId;
  f->execution.clientId = 3;
  f->execution.orderId = orderId;
  f->execution.side = side;
  f->execution.shares = shares;
  f->execution.price = price;
  return f;
}

// The broker client's record of one of the run's orders, filled.
void filledOrder(tws::Wrapper& w, const tws::Contract& c, int orderId, double qty) {
  auto t = std::make_shared<tws::Trade>();
  t->contract = c;
  t->order.orderId = orderId;
  t->order.clientId = 3;
  t->order.totalQuantity = qty;
  t->orderStatus.status = tws::OrderStatus::Filled;
  t->orderStatus.filled = qty;
  w.trades[w.orderKey(3, orderId, 0)] = t;
}

// While a spread's record is incomplete the run polls on, and says so once
// each time the data becomes incomplete, not on every poll. The record is
// the run's own, fed the executions of the orders its lines placed.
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
  Runner runner;
  tws::Wrapper records;
  records.clientId = 3;
  app::ScaleBooks books;
  app::ScaleIn s;
  s.contract = bag;
  s.target = target("AAPL 10 AF");
  s.upTick = s.downTick = "0.25";
  s.records = &records;
  s.books = &books;
  s.run = [r = &runner](std::string line) { return answerLine(r, std::move(line)); };
  s.claim = [r = &runner](int64_t pid, std::function<void(velk::Value)> answered, std::function<void(std::string)>) {
    r->claims[pid] = std::move(answered);
  };
  velk::Task run = velk::spawn("scale", app::runScaleIn(s));
  pump(0.05);
  ASSERT_EQ(runner.lines.size(), 1u);  // the opening purchase
  ASSERT_EQ(books.size(), 1u);
  std::shared_ptr<app::ScaleBook> book = books.front().lock();
  ASSERT_TRUE(book);
  ASSERT_TRUE(book->owns(3, 1));

  // The opening order filled: one leg reported, and the spread's own
  // execution. Incomplete for many polls, said once.
  filledOrder(records, bag, 1, 2);
  records.fillOrder.push_back(fill(legA, 1, "a.1", "BOT", 2, 2.50));
  records.fillOrder.push_back(fill(bag, 1, "b.1", "BOT", 2, 1.55));
  book->changed->set();
  pump(0.1);
  EXPECT_EQ(count(cap, "Waiting for IPosition to complete its updates..."), 1u);

  // The other leg in (as the session hands it over): the first slice is armed
  // around the opening's fill, and waits for its own trigger's purchase.
  book->take(bag, *fill(legB, 1, "s.1", "SLD", 2, 0.95));
  book->changed->set();
  pump(0.05);
  ASSERT_EQ(runner.lines.size(), 2u);
  EXPECT_NE(runner.lines[1].find("mid <= 1.55 - 0.25"), std::string::npos) << runner.lines[1];
  ASSERT_EQ(runner.claims.count(7), 1u);
  // Another order of the spread fills: not the run's, it changes nothing.
  EXPECT_FALSE(book->take(bag, *fill(legA, 40, "x.1", "BOT", 2, 2.40)));
  pump(0.05);
  EXPECT_EQ(runner.lines.size(), 2u);

  // The trigger fires: its purchase (order 2) fills; the next slice is armed
  // around this purchase's price.
  runner.claims.at(7)(purchaseAnswer(2, 1));
  filledOrder(records, bag, 2, 1);
  records.fillOrder.push_back(fill(legA, 2, "a.2", "BOT", 1, 2.50));
  records.fillOrder.push_back(fill(legB, 2, "s.2", "SLD", 1, 0.90));
  records.fillOrder.push_back(fill(bag, 2, "b.2", "BOT", 1, 1.60));
  pump(0.1);
  ASSERT_EQ(runner.lines.size(), 3u);
  EXPECT_NE(runner.lines[2].find("mid <= 1.6 - 0.25"), std::string::npos) << runner.lines[2];
  EXPECT_EQ(count(cap, "Waiting for IPosition to complete its updates..."), 1u);
  EXPECT_EQ(book->position->closeQty(), -3.0);
  run.cancel();
  pump(0.02);
  EXPECT_TRUE(run.done());
}

}  // namespace

namespace {

// What the broker made of each purchase the run placed: its record in the
// client says Cancelled, or the client holds none and the walk answered that
// the broker never received it.
enum class Unfilled { Cancelled, NeverReceived };

struct UnfilledRunner {
  Unfilled how;
  tws::Wrapper* records;
  std::vector<std::pair<double, std::string>> lines;  // when (test clock), what
  int nextOrder = 1;
};

velk::Awaitable<velk::Value> answerUnfilled(UnfilledRunner* r, std::string line) {
  r->lines.emplace_back(velk::monoSeconds(), line);
  if (r->lines.size() > 5) {  // enough: a run that never stops is told nothing was placed
    velk::Map refused;
    refused.set(velk::Value("error"), velk::Value("no more"));
    co_return velk::Value(std::move(refused));
  }
  const int id = r->nextOrder++;
  velk::Value answer = purchaseAnswer(id, 2);
  velk::Map m = answer.asMap();
  if (r->how == Unfilled::Cancelled) {
    auto t = std::make_shared<tws::Trade>();
    t->contract = aapl();
    t->order.orderId = id;
    t->order.clientId = 3;
    t->order.totalQuantity = 2;
    t->orderStatus.status = tws::OrderStatus::Cancelled;
    r->records->trades[r->records->orderKey(3, id, 0)] = t;
  } else {
    velk::Map status;
    status.set(velk::Value("status"), velk::Value("Inactive"));
    m.set(velk::Value("status"), velk::Value(std::move(status)));
    m.set(velk::Value("stopped"),
          velk::Value("the broker holds no working order " + std::to_string(id) + " and no fills for it"));
  }
  co_return velk::Value(std::move(m));
}

// A purchase that ends without a fill is placed again after the run's pause,
// not at once, whether the broker cancelled it or never received it; the
// third in a row ends the run with the broker's last word.
TEST(ScaleInRun, APurchaseWithoutAFillIsTriedAgainAfterThePauseAndTheThirdEndsTheRun) {
  const struct {
    Unfilled how;
    const char* lastWord;
  } cases[] = {
      {Unfilled::Cancelled, "Cancelled"},
      {Unfilled::NeverReceived, "the broker holds no working order 3 and no fills for it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastWord);
    velk::TestClock clock;
    velk::log::Capture cap(velk::log::INFO);
    tws::Wrapper records;
    records.clientId = 3;
    UnfilledRunner runner{c.how, &records};
    app::ScaleIn s;
    s.contract = aapl();
    s.contract.localSymbol = "AAPL";
    s.target = target("AAPL 10 AF");
    s.upTick = s.downTick = "0.25";
    s.records = &records;
    s.run = [r = &runner](std::string line) { return answerUnfilled(r, std::move(line)); };
    const double start = velk::monoSeconds();
    velk::Task run = velk::spawn("scale", app::runScaleIn(s));
    velk::runUntilComplete(velk::sleep(12));
    EXPECT_TRUE(run.done());
    if (!run.done()) {
      run.cancel();
      velk::runUntilComplete(velk::sleep(0.01));
    }
    ASSERT_EQ(runner.lines.size(), 3u);
    for (size_t i = 0; i < runner.lines.size(); ++i) {
      EXPECT_EQ(runner.lines[i].second, "buy 'AAPL' 2 AF");
      EXPECT_NEAR(runner.lines[i].first - start, 5.0 * static_cast<double>(i), 1e-6);
    }
    EXPECT_EQ(count(cap, "[AAPL] Scale-In Automation stopped: 3 purchases in a row ended without a fill; the "
                         "broker's last word on order 3: " + std::string(c.lastWord)),
              1u)
        << cap.joined();
  }
}

}  // namespace
