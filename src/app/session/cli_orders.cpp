// Orders after placement: status changes and the completion signal of a
// filled order, executions (position records and their running quantity and
// cost), cancellations, the reload of all executions after each connection
// (asked again while the broker answers none), and commission reports, which
// announce a fill and record it as a trade of the order manager.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <date/tz.h>

#include "app/contracts/definitions.h"
#include "app/orders/scalein.h"
#include "app/session/cli.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/timer.h"

namespace app {

namespace {

// The live trade the broker client holds for `t`, or a copy when it holds none.
std::shared_ptr<tws::Trade> liveTrade(tws::IB& ib, tws::Trade& t) {
  for (const auto& held : ib.trades())
    if (held.get() == &t) return held;
  return std::make_shared<tws::Trade>(t);
}

int64_t wholePart(double v) { return static_cast<int64_t>(std::trunc(v)); }

velk::DateTime utcStamp(tws::Time t) {
  return velk::DateTime{std::chrono::time_point_cast<std::chrono::microseconds>(t), "UTC"};
}

// Keeps the "executions are loading" flag up while any load runs.
struct LoadMark {
  LoadMark(int& count, bool& flag) : count(count), flag(flag) {
    ++count;
    flag = true;
  }
  ~LoadMark() {
    --count;
    flag = count > 0;
  }
  int& count;
  bool& flag;
};

}  // namespace

// Every status the broker sends is taken, also during a reconnect's
// start-up exchange: a fill then still completes what waits on it.
void DEREVerizadUvo::updateOrder(tws::Trade& t) {
  // A notice the broker repeats is counted, as the broker client's own line does.
  if (!t.quietRepeat())
    velk::log::warning("[{} :: {} :: {}] Order update: {}", t.orderStatus.orderId, t.orderStatus.status,
                       t.contract.localSymbol, t.logForm());
  feedScaleBooks(t, nullptr);
  // A trade without status entries has not completed anything.
  if (t.log.empty()) return;
  if (t.log.back().status == tws::OrderStatus::Filled && t.orderStatus.remaining == 0) {
    completionNoticed_.emplace(t.order.clientId, t.order.orderId);
    auto& notice = fillers[t.contract];
    notice.trade = liveTrade(*ib, t);
    notice.set();
  }
}

// An order of this session's placing that filled while the connection was
// down completes its notice when the broker's replay tells of it, once, and
// not at all when its live Filled did so before the drop.
void DEREVerizadUvo::replayedOrder(tws::Trade& t) {
  feedScaleBooks(t, nullptr);
  if (t.orderStatus.status != tws::OrderStatus::Filled || t.orderStatus.remaining != 0) return;
  if (!completionNoticed_.emplace(t.order.clientId, t.order.orderId).second) return;
  velk::log::warning("[{} :: {} :: {}] Order filled while the connection was down: {}", t.orderStatus.orderId,
                     t.orderStatus.status, t.contract.localSymbol, t.logForm());
  auto& notice = fillers[t.contract];
  notice.trade = liveTrade(*ib, t);
  notice.set();
}

void DEREVerizadUvo::orderExecuteHandler(tws::Trade& t, tws::Fill& f) {
  bool isBag = t.contract.isBag();
  velk::log::warning("[{} :: {}] Trade executed for {}", t.orderStatus.orderId, t.orderStatus.status,
                     nameForContract(t.contract));
  if (isBag) {
    auto newPosition = std::make_shared<IPosition>(IPosition{t.contract});
    for (const auto& leg : t.contract.comboLegs)
      if (!iposition.count(leg.conId)) iposition[leg.conId] = newPosition;
  } else if (!iposition.count(t.contract.conId)) {
    iposition[t.contract.conId] = std::make_shared<IPosition>(IPosition{t.contract});
  }

  // The combination's own execution carries no leg: it finds the record
  // through its first leg.
  const int64_t key = f.contract.isBag() ? (isBag && !t.contract.comboLegs.empty() ? t.contract.comboLegs.front().conId : 0)
                                         : f.contract.conId;
  auto it = iposition.find(key);
  if (key && it != iposition.end() && it->second) recordExecution(*it->second, t.contract, f);
  feedScaleBooks(t, &f);
}

// A scale run's book takes the fills of the orders its own lines placed, and
// wakes on their statuses.
void DEREVerizadUvo::feedScaleBooks(tws::Trade& t, const tws::Fill* f) {
  std::erase_if(scaleBooks, [](const std::weak_ptr<ScaleBook>& b) { return b.expired(); });
  for (const auto& weak : scaleBooks) {
    auto book = weak.lock();
    if (!book || !book->owns(t.order.clientId, t.order.orderId)) continue;
    if (f) book->take(t.contract, *f);
    book->changed->set();
  }
}

void DEREVerizadUvo::cancelHandler(tws::Trade& t) { velk::log::warning("Order canceled: {}", t.logForm()); }

void DEREVerizadUvo::positionEventHandler(tws::Position&) {}

velk::Awaitable<void> DEREVerizadUvo::loadExecutions() {
  const int64_t serial = ++executionLoadsStarted;
  struct Ended {
    int64_t& loaded;
    int64_t serial;
    void now() { loaded = std::max(loaded, serial); }
    ~Ended() { now(); }
  } ended{executionsLoaded, serial};
  co_await askExecutions();
  ended.now();
  connectionStateEvent.emit();
}

// One try: the whole list asked for, waited for executionsTimeout. A try
// that gets no answer in time is only logged; its answer may still come.
velk::Awaitable<void> DEREVerizadUvo::askExecutions() {
  velk::log::info("Fetching full execution history...");
  LoadMark mark(executionLoads_, loadingCommissions);
  velk::Timer timer("Fetched execution history");
  auto block = timer.enter();
  try {
    auto request = ib->reqExecutionsAsync();
    auto limited = velk::withTimeout(std::move(request), executionsTimeout);
    auto fills = co_await std::move(limited);
    (void)fills;
  } catch (...) {
    // A stop or a cancelled `executions` ends the try as it ends any run.
    if (velk::isCancellation(std::current_exception())) throw;
    velk::log::error("Executions failed to load before the timeout period.");
  }
}

bool DEREVerizadUvo::executionsReloaded() const { return ib->executionListsEnded() > 0; }

std::string DEREVerizadUvo::reloadFromClock() const {
  const auto zoned = date::make_zoned(USE_TZ(), date::floor<std::chrono::seconds>(reloadFrom));
  return date::format("%H:%M:%S", zoned.get_local_time());
}

// The reload after a connection: its first try is the load that whoever
// judges an order after a drop waits for. The tries after it, while the
// broker answers none, are not counted as loads: one still under way at a
// later drop must not pass for that drop's reload.
velk::Awaitable<void> DEREVerizadUvo::reloadExecutions() {
  const int64_t connection = ++executionReloads_;
  reloadFrom = velk::wallNow();
  if (!reloadHooked_) {
    reloadHooked_ = true;
    auto wake = [this] {
      if (reloadWake_) reloadWake_->set();
    };
    ib->executionListEndEvent.connect(wake);
    ib->disconnectedEvent.connect(wake);
  }
  co_await loadExecutions();
  if (!reloadGoesOn(connection)) co_return;
  task_create("retry executions", velk::BGWork(retryExecutions(connection)));
}

bool DEREVerizadUvo::reloadGoesOn(int64_t connection) const {
  return !exiting && connection == executionReloads_ && connected && ib->isConnected() && !executionsReloaded();
}

// Asks again, after each pause of executionsRetryPauses (the last repeats),
// while the connection the reload belongs to lasts and the broker has
// answered none of the tries: the drop, a late answer or one to another
// load of the executions ends it at once. No try starts while the connect
// loop still runs.
velk::Awaitable<void> DEREVerizadUvo::retryExecutions(int64_t connection) {
  auto wake = std::make_shared<velk::Event>();
  reloadWake_ = wake;
  for (size_t tries = 1;; ++tries) {
    const double pause = executionsRetryPauses.empty()
                             ? executionsTimeout
                             : executionsRetryPauses[std::min(tries, executionsRetryPauses.size()) - 1];
    try {
      auto woken = velk::withTimeout(wake->wait(), pause);
      co_await std::move(woken);
    } catch (const velk::TimeoutError&) {
    }
    wake->clear();
    if (!reloadGoesOn(connection)) break;
    if (reconnecting()) continue;
    velk::log::warning("Asking the broker again for the executions, unanswered since the connection at {} (try {})",
                       reloadFromClock(), tries + 1);
    co_await askExecutions();
    if (!reloadGoesOn(connection)) break;
  }
  if (reloadWake_ == wake) reloadWake_.reset();
  if (executionsReloaded()) velk::log::info("The executions are complete again");
}

void DEREVerizadUvo::commissionHandler(tws::Trade& t, tws::Fill& f, tws::CommissionReport&) {
  const auto& x = f.execution;
  // Decided per execution: live ones are new, and so is one of this
  // session's orders that the reload after a reconnect is the first to tell
  // of (made while the connection was down). Other executions seen only in a
  // reload answer are history, and a reload sends the commissions of live
  // executions again: each execution is counted once.
  if (!f.live && !f.passedOn) {
    velk::log::warning(
        "Ignoring commission because bulk loading history: [{:>2} :: {} {:>7.2f} of {:>7.2f} :: {}]", x.clientId,
        x.side, x.shares, x.cumQty, f.contract.localSymbol);
    return;
  }
  if (!x.execId.empty() && !commissionsRecorded_.insert(x.execId).second) {
    velk::log::debug("[{}] Commission of execution {} already recorded", f.contract.localSymbol, x.execId);
    return;
  }

  // An opening fill carries no realized profit: the broker sends its "unset"
  // marker there, which must not read as a huge closing profit.
  double realized = f.commissionReport.realizedPNL;
  if (realized == tws::UNSET_DOUBLE) realized = 0;
  double commission = f.commissionReport.commission;

  if (speak && speak->url && !speak->url->empty()) {
    std::string sideWord = x.side == "BOT" ? "bought" : "sold";
    std::string fillQty = f.contract.localSymbol + " (" + sideWord + " " + std::to_string(wholePart(x.shares)) +
                          " (for " + std::to_string(wholePart(x.cumQty)) + " of " +
                          std::to_string(wholePart(t.order.totalQuantity)) + "))";
    std::string content;
    if (realized != 0) {
      std::string outcome = realized >= 0 ? "profit" : "loss";
      content = "CLOSED: " + t.orderStatus.status + " FOR " + fillQty + " (" + outcome + " $" +
                velk::formatValue(velk::Value(velk::pyRound(realized, 2)), ",") + ")";
    } else {
      content = "OPENED: " + t.orderStatus.status + " FOR " + fillQty + " (commission " + fmtmoney(commission) + ")";
    }
    task_create(content, velk::BGWork(speak->say(content)));
  }

  // A fill of no shares has no per-share commission: it fails here, before
  // anything is recorded (nor kept as counted, so a sound report still counts).
  if (x.shares == 0) {
    commissionsRecorded_.erase(x.execId);
    throw std::domain_error("float division by zero");
  }
  std::string pnlSuffix = realized != 0 ? " (pnl " + velk::formatValue(velk::Value(realized), ",.2f") + ")" : "";
  velk::log::warning(
      "[{} :: {} :: {}] Order {} commission: {} {} {} at ${:,.2f} (total {} of {}) (commission {} ({} each)){}",
      t.orderStatus.orderId, t.orderStatus.status, t.contract.localSymbol, x.orderId, x.side, x.shares,
      f.contract.localSymbol, x.price, x.cumQty, t.order.totalQuantity, fmtmoney(commission),
      fmtmoney(commission / x.shares), pnlSuffix);

  std::string sym;
  for (char c : f.contract.localSymbol)
    if (c != ' ') sym += c;
  FillReport report{t.orderStatus.orderId, f.contract.conId, sym, x.side, x.shares, x.price, realized,
                    commission, x.time};
  updateAgentAccountStatus("commission", report, x.execId);
}

void DEREVerizadUvo::updateAgentAccountStatus(const std::string& category, const FillReport& update,
                                              const std::string& execId) {
  if (category != "commission") return;
  std::vector<std::string> execIds;
  if (!execId.empty()) execIds.push_back(execId);
  orvalis::Trade trade(orvalis::OrderId{clientId, update.orderId}, update.price, update.qty(), update.commission,
                       utcStamp(update.when), std::move(execIds));
  ordermgr->add_trade(update.conId, trade);
}

}  // namespace app
