// The scale-in automation of one position.
#include "app/orders/scalein.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/contracts/helpers.h"
#include "app/orders/placement.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/clip.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"

namespace app {

namespace {

using velk::Decimal;

constexpr const char* kOpeningQuantity = "2";
constexpr double kStepFraction = 0.05;
// Purchases in a row that end without a fill before the run gives up: a
// broker that refuses every placement (margin, permissions) is not sent one
// after another for ever.
constexpr int kUnfilledInARow = 3;

double bracketValue(const orvalis::PriceOrCalculation& b) {
  if (const auto* n = std::get_if<orvalis::NamedDecimal>(&b)) return n->value.toDouble();
  throw velk::ValueError("scale brackets must be numbers, not calculations");
}

}  // namespace

std::string scaleSliceQuantity(const orvalis::OrderIntent& target, const IPosition& position, double completePct) {
  if (!target.qty) throw velk::AssertionError();
  const orvalis::NamedDecimal& goal = *target.qty;
  const double fraction = std::min(kStepFraction, 1 - completePct);
  const orvalis::NamedDecimal step = target.qtyPercent(fraction);
  const std::optional<double> held = goal.isCash() ? position.totalSpend() : position.totalQty();
  if (!held) throw velk::AssertionError();
  Decimal remaining = goal.value - orvalis::becomeDecimal(std::fabs(*held));
  if (remaining < Decimal(0)) remaining = Decimal(0);
  Decimal slice = std::min(step.value.abs(), remaining);
  if (goal.isShares()) {
    // Half a share is no order a broker fills.
    slice = slice.toIntegralValue(velk::Rounding::Floor);
    if (slice < Decimal(1)) slice = Decimal(1);
    const Decimal whole = remaining.toIntegralValue(velk::Rounding::Floor);
    if (slice > whole && whole >= Decimal(1)) slice = whole;
  }
  return orvalis::NamedDecimal{goal.kind, slice}.nice();
}

std::string scaleSliceLine(const std::string& name, double lastFill, const std::string& upTick,
                           const std::string& downTick, const std::string& quantity) {
  const std::string fill = velk::floatRepr(lastFill);
  return "if ('" + name + "' mid <= " + fill + " - " + downTick + ") or ('" + name + "' mid >= " + fill + " + " +
         upTick + "): buy '" + name + "' " + quantity + " AF";
}

std::optional<std::string> scaleExitLine(const std::string& name, const IPosition& position,
                                         const orvalis::OrderIntent& target) {
  const std::optional<double> closeQty = position.closeQty();
  if (!closeQty || *closeQty == 0) throw velk::AssertionError();
  std::string conditions;
  if (target.bracketLoss) {
    const double loss = bracketValue(*target.bracketLoss);
    const std::optional<double> stop =
        target.isBracketLossPercent() ? position.closePercent(-loss / 100) : position.closeCash(-loss);
    if (!stop) throw velk::AssertionError();
    conditions = "mid <= " + velk::floatRepr(*stop);
  }
  if (target.bracketProfit) {
    const double profit = bracketValue(*target.bracketProfit);
    const std::optional<double> price =
        target.isBracketProfitPercent() ? position.closePercent(profit / 100) : position.closeCash(profit);
    if (!price) throw velk::AssertionError();
    conditions += (conditions.empty() ? "" : " or ") + std::string("mid >= ") + velk::floatRepr(*price);
  }
  if (conditions.empty()) return std::nullopt;
  return "if '" + name + "' { " + conditions + " }: buy '" + name + "' " + velk::floatRepr(*closeQty) + " AF";
}

namespace {

double multiplierOf(const tws::Contract& c) {
  if (c.multiplier.empty()) return 1.0;
  auto m = velk::readPyFloat(c.multiplier);
  if (!m || !(*m > 0)) return 1.0;
  return *m;
}

// Adds one execution to the running (signed quantity, cost per unit) of its
// leg: quantity x cost stays the signed money amount.
void addExecution(IPosition& pos, const tws::Fill& f) {
  const auto& x = f.execution;
  double signedShares = 0;
  if (x.side == "BOT")
    signedShares = x.shares;
  else if (x.side == "SLD")
    signedShares = -x.shares;
  else
    return;
  // A single contract keeps one entry under its own contract, whatever form
  // the execution's contract arrives in.
  const tws::Contract& leg = pos.contract.isBag() ? f.contract : pos.contract;
  double q0 = 0, money0 = 0;
  if (const auto* prev = pos.qtycost.find(leg)) {
    q0 = prev->first;
    money0 = prev->first * prev->second;
  }
  double q1 = q0 + signedShares;
  double money1 = money0 + signedShares * x.price * multiplierOf(f.contract);
  pos.update(leg, q1, q1 != 0 ? money1 / q1 : 0.0);
}

// A combination's legs report a fill in as many parts as the broker splits
// each into, and the combination then reports once per change of its filled
// quantity. At that report the legs count as reported together: each leg's
// count of reports becomes the highest, so legs split into different numbers
// of parts do not leave the record's figures incomplete for good.
void evenOutLegReports(IPosition& pos) {
  int64_t most = 0;
  for (const auto& [leg, n] : pos.updates) most = std::max(most, n);
  std::vector<tws::Contract> legs;
  for (const auto& [leg, n] : pos.updates) legs.push_back(leg);
  for (const auto& leg : legs) pos.updates[leg] = most;
}

// One purchase of the run: the order its line placed, and what its answer
// said of it (the walk's word when the client holds no record of the order:
// one the broker never received answers Inactive, and why).
struct Purchase {
  tws::Order order;  // client id, order id, permanent id
  double quantity = 0;
  std::string status;   // the answer's status of the order
  std::string stopped;  // why its walk stopped early, if it did
};

std::string textAt(const velk::Map& m, const char* key) {
  const velk::Value* v = m.find(velk::Value(key));
  return v && v->kind() == velk::Value::Kind::Text ? v->asText() : std::string();
}

// The order a purchase's answer names: a buy answers with "order"; a
// refusal, an error or nothing names none.
std::optional<Purchase> purchaseOf(const velk::Value& answer) {
  if (answer.kind() != velk::Value::Kind::Map) return std::nullopt;
  const velk::Value* order = answer.asMap().find(velk::Value("order"));
  if (!order || order->kind() != velk::Value::Kind::Map) return std::nullopt;
  const velk::Map& m = order->asMap();
  auto whole = [&](const char* key) -> int64_t {
    const velk::Value* v = m.find(velk::Value(key));
    return v && v->kind() == velk::Value::Kind::Int ? v->asInt() : 0;
  };
  Purchase p;
  p.order.orderId = static_cast<int>(whole("orderId"));
  p.order.clientId = static_cast<int>(whole("clientId"));
  p.order.permId = static_cast<int>(whole("permId"));
  if (const velk::Value* q = m.find(velk::Value("totalQuantity")); q && q->isNumber()) p.quantity = q->asFloat();
  if (p.order.orderId <= 0) return std::nullopt;
  const velk::Map& all = answer.asMap();
  if (const velk::Value* st = all.find(velk::Value("status")); st && st->kind() == velk::Value::Kind::Map)
    p.status = textAt(st->asMap(), "status");
  p.stopped = textAt(all, "stopped");
  return p;
}

std::shared_ptr<tws::Trade> recordOf(const tws::Wrapper& w, const tws::Order& o) {
  auto it = w.trades.find(w.orderKey(o.clientId, o.orderId, o.permId));
  if (it != w.trades.end()) return it->second;
  if (!o.permId) return nullptr;
  auto p = w.permId2Trade.find(o.permId);
  return p != w.permId2Trade.end() ? p->second : nullptr;
}

bool ofOrder(const tws::Execution& x, const tws::Order& o) {
  return (x.clientId == o.clientId && x.orderId == o.orderId) || (o.permId && x.permId == o.permId);
}

// What the run's book holds of one order: the shares filled (a
// combination's own executions) and their average price.
std::pair<double, std::optional<double>> boughtBy(const ScaleBook& book, const tws::Contract& contract,
                                                  const tws::Order& o) {
  double shares = 0, cost = 0;
  for (const auto& [execId, f] : book.counted) {
    if (!ofOrder(f.execution, o) || contract.isBag() != f.contract.isBag()) continue;
    shares += f.execution.shares;
    cost += f.execution.shares * f.execution.price;
  }
  if (shares <= 0) return {0, std::nullopt};
  return {shares, cost / shares};
}

// Until the book changes, or `seconds` pass.
velk::Awaitable<void> waitFor(ScaleBook& book, double seconds) {
  try {
    velk::Awaitable<void> changed = book.changed->wait();
    velk::Awaitable<void> limited = velk::withTimeout(std::move(changed), seconds);
    co_await std::move(limited);
  } catch (const velk::TimeoutError&) {
  }
  book.changed->clear();
}

}  // namespace

void recordExecution(IPosition& pos, const tws::Contract& orderContract, const tws::Fill& f) {
  // The combination's own execution carries no leg: its legs report on
  // their own executions, and it marks them reported together.
  if (f.contract.isBag()) {
    if (orderContract.isBag() && !orderContract.comboLegs.empty()) evenOutLegReports(pos);
    return;
  }
  addExecution(pos, f);
}

bool ScaleBook::take(const tws::Contract& orderContract, const tws::Fill& f) {
  const auto& x = f.execution;
  if (!owns(x.clientId, x.orderId) || !counted.emplace(x.execId, f).second) return false;
  recordExecution(*position, orderContract, f);
  return true;
}

namespace {

// One run's state while it goes on; its steps are its members.
struct ScaleRun {
  ScaleIn s;
  const tws::Wrapper& records;
  std::shared_ptr<ScaleBook> book;
  std::string name;
  std::string local;
  std::optional<double> lastFill;  // the average price of the run's last purchase that filled
  std::optional<std::string> ended;  // why the run ends early: its slice's trigger went away, or nothing fills
  int unfilled = 0;  // purchases in a row that ended without a fill

  // Takes what the client holds of the order's executions (those made before
  // the run knew its order, and any a reconnect brought back).
  void takeHeld(const tws::Order& o) {
    for (const auto& f : records.fillOrder)
      if (ofOrder(f->execution, o)) book->take(s.contract, *f);
  }

  // Waits until the purchase is over: its order ended at the broker and every
  // share the broker filled is in the run's record. Answers the average price
  // of its fills, none when it filled nothing.
  velk::Awaitable<std::optional<double>> settle(Purchase p) {
    book->orders.emplace(p.order.clientId, p.order.orderId);
    std::string shown;  // the last state logged, so each is said once
    for (;;) {
      takeHeld(p.order);
      const std::shared_ptr<tws::Trade> held = recordOf(records, p.order);
      if (held && held->cancelProvisional()) {
        // A rejection the session read from an error: the broker may still
        // work the order.
        velk::Awaitable<void> verdict = awaitInferredCancelVerdict(held);
        co_await std::move(verdict);
      }
      if (held && !p.order.permId) p.order.permId = held->order.permId ? held->order.permId : held->orderStatus.permId;
      const auto [shares, average] = boughtBy(*book, s.contract, p.order);
      const double total = held ? held->order.totalQuantity : p.quantity;
      // Without a record the walk's final word stands (after a reconnect the
      // broker held no such order); else the order is over once all of it is
      // counted.
      const bool ended =
          held ? held->isDone() : tws::OrderStatus::isDoneState(p.status) || (total > 0 && shares >= total);
      const double filled = held ? held->orderStatus.filled : shares;
      if (ended && shares >= filled) co_return average;
      std::string state;
      if (ended)
        state = "[" + local + "] Order " + std::to_string(p.order.orderId) + " " + held->orderStatus.status + " " +
                velk::floatRepr(filled) + " while its executions were out of reach; waiting for them...";
      else
        state = "[" + local + "] Waiting for order " + std::to_string(p.order.orderId) + " (" +
                (held ? held->orderStatus.status : std::string("not held now")) + ", " + velk::floatRepr(shares) +
                " of " + velk::floatRepr(total) + " counted) to finish...";
      if (state != shown) velk::log::info("{}", state);
      shown = state;
      co_await waitFor(*book, s.recheck);
    }
  }

  // Whether an order the run took as ended without a fill is not, as the
  // broker client holds it now: working, or filled since.
  bool revived(const tws::Order& o) const {
    const std::shared_ptr<tws::Trade> held = recordOf(records, o);
    return held && (!held->isDone() || held->orderStatus.filled > 0);
  }

  // The broker's last word on a purchase that ended without a fill: why its
  // walk stopped, else the last error on its order, else its status.
  std::string lastWord(const Purchase& p) const {
    if (!p.stopped.empty()) return p.stopped;
    const std::shared_ptr<tws::Trade> held = recordOf(records, p.order);
    if (!held) return p.status.empty() ? std::string("no word") : p.status;
    for (auto e = held->log.rbegin(); e != held->log.rend(); ++e)
      if (e->errorCode != 0) return e->message;
    return held->orderStatus.status;
  }

  // One purchase line's result: its fills counted and its price taken as the
  // last fill; false when it bought nothing (it is tried again, after the
  // run's pause). The third in a row that ends without a fill ends the run.
  velk::Awaitable<bool> bought(velk::Value answer, std::string line) {
    std::optional<Purchase> p = purchaseOf(answer);
    if (!p) {
      velk::log::warning("[{}] The purchase placed no order ({}): trying it again in {} s. Line: {}", local,
                         velk::clipped(answer.repr()), s.retry, line);
      co_await velk::sleep(s.retry);
      co_return false;
    }
    std::optional<double> average = co_await settle(*p);
    while (!average) {
      const std::string word = velk::clipped(lastWord(*p));
      if (++unfilled >= kUnfilledInARow) {
        ended = std::to_string(unfilled) + " purchases in a row ended without a fill; the broker's last word on " +
                "order " + std::to_string(p->order.orderId) + ": " + word;
        co_return false;
      }
      velk::log::warning("[{}] Order {} ended without a fill ({}): trying the purchase again in {} s.", local,
                         p->order.orderId, word, s.retry);
      co_await velk::sleep(s.retry);
      // The broker may work an order whose end the session only read from an
      // error, even after the walk gave up on it: before anything is placed
      // again the order is looked at once more, and followed if it works (or
      // filled meanwhile).
      if (!revived(p->order)) co_return false;
      --unfilled;
      velk::log::warning("[{}] Order {} works at the broker after all: following it.", local, p->order.orderId);
      average = co_await settle(*p);
    }
    unfilled = 0;
    lastFill = average;
    co_return true;
  }

  // Arms the slice's trigger and waits for the answer of the purchase it
  // runs when it fires: the one armed slice of this run. A trigger removed
  // or stopped before it fires never answers: the run is then told so and
  // ends (`ended`), since a slice it cannot arm leaves it nothing to do.
  velk::Awaitable<std::optional<velk::Value>> armed(std::string line) {
    auto answered = std::make_shared<std::optional<velk::Value>>();
    auto gone = std::make_shared<std::optional<std::string>>();
    velk::Value created = co_await s.run(line);
    const velk::Value* id =
        created.kind() == velk::Value::Kind::Map ? created.asMap().find(velk::Value("id")) : nullptr;
    if (!id || id->kind() != velk::Value::Kind::Int || !s.claim) {
      velk::log::warning("[{}] The slice's trigger was not armed ({}): trying again in {} s.", local,
                         velk::clipped(created.repr()), s.retry);
      co_await velk::sleep(s.retry);
      co_return std::nullopt;
    }
    const int64_t pid = id->asInt();
    std::weak_ptr<ScaleBook> mine = book;
    s.claim(
        pid,
        [mine, answered](velk::Value answer) {
          *answered = std::move(answer);
          if (auto b = mine.lock()) b->changed->set();
        },
        [mine, gone](std::string why) {
          *gone = std::move(why);
          if (auto b = mine.lock()) b->changed->set();
        });
    while (!answered->has_value() && !gone->has_value()) co_await waitFor(*book, 3600);
    if (answered->has_value()) co_return std::move(**answered);
    ended = "the trigger of its next slice (id " + std::to_string(pid) + ") was " + **gone;
    co_return std::nullopt;
  }

  velk::Awaitable<void> run() {
    const IPosition& position = *book->position;
    const bool isPreview = s.target.preview;
    bool waitingShown = false;
    for (;;) {
      const std::optional<double> completePct = position.percentComplete(s.target);
      if (!completePct) {
        // Once each time the data becomes incomplete, not on every poll.
        if (!waitingShown) velk::log::warning("[{}] Waiting for IPosition to complete its updates...", local);
        waitingShown = true;
        co_await waitFor(*book, s.poll);
        continue;
      }
      waitingShown = false;
      if (*completePct >= 1) {
        velk::log::info("[{}] Goal is reached. No more active trade management for purchasing!", local);
        break;
      }
      if (*completePct == 0) {
        const std::string line = "buy '" + name + "' " + kOpeningQuantity + " AF";
        if (isPreview) {
          velk::log::info("[preview :: {}] Would have run: {}", name, line);
          break;
        }
        velk::log::info("[{}] Running: {}", name, line);
        velk::Value answer = co_await s.run(line);
        co_await bought(std::move(answer), line);
        if (ended) break;
        continue;
      }
      const std::string quantity = scaleSliceQuantity(s.target, position, *completePct);
      if (!lastFill || *lastFill == 0) throw velk::AssertionError();
      const std::string line = scaleSliceLine(name, *lastFill, s.upTick, s.downTick, quantity);
      velk::log::info("[{}] Building predicate for next acquisition: {}", name, line);
      if (isPreview) break;
      std::optional<velk::Value> answer = co_await armed(line);
      if (ended) break;
      if (answer) co_await bought(std::move(*answer), line);
      if (ended) break;
    }
    if (ended) {
      velk::log::warning("[{}] Scale-In Automation stopped: {}", name, *ended);
      co_return;
    }

    const std::optional<std::string> exit = scaleExitLine(name, position, s.target);
    if (!exit) {
      velk::log::warning("[{}] No stop-loss or take-profit on the target: no exit armed.", name);
      co_return;
    }
    velk::log::info("[{}] Building predicate for exit: {}", name, *exit);
    if (isPreview) co_return;
    velk::Value done = co_await s.run(*exit);
    (void)done;
  }
};

}  // namespace

velk::Awaitable<void> runScaleIn(ScaleIn s) {
  if (!s.target.qty || s.target.qty->value.isZero()) throw velk::AssertionError();
  if (!s.records) throw velk::AssertionError("a scale run needs the broker client's records");
  // The run's own book: its record counts the fills of its own orders only.
  auto book = std::make_shared<ScaleBook>(s.contract);
  if (s.books) {
    std::erase_if(*s.books, [](const std::weak_ptr<ScaleBook>& b) { return b.expired(); });
    s.books->push_back(book);
  }
  const std::string name = nameForContract(s.contract);
  std::string local = s.contract.localSymbol.empty() ? name : s.contract.localSymbol;
  const tws::Wrapper& records = *s.records;
  ScaleRun run{std::move(s), records, std::move(book), name, std::move(local), std::nullopt};
  co_await run.run();
}

}  // namespace app
