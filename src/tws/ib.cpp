#include "tws/ib.h"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>
#include <cstdio>
#include <string_view>

#include "velk/clip.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"

namespace asio = boost::asio;

namespace tws {

const char* const kAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousDayEquityWithLoanValue,GrossPositionValue,RegTEquity,"
    "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
    "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
    "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
    "DayTradesRemainingT+1,DayTradesRemainingT+2,DayTradesRemainingT+3,"
    "DayTradesRemainingT+4,Leverage,$LEDGER:ALL";

namespace {
std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// An executions request that asks for every execution of the account.
bool asksAll(const ExecutionFilter& f) {
  return f.clientId == 0 && f.acctCode.empty() && f.time.empty() && f.symbol.empty() && f.secType.empty() &&
         f.exchange.empty() && f.side.empty();
}
}  // namespace

IB::IB(asio::io_context& io)
    : client(io, wrapper),
      pendingTickersEvent(wrapper.pendingTickersEvent),
      accountSummaryEvent(wrapper.accountSummaryEvent),
      accountValueEvent(wrapper.accountValueEvent),
      pnlEvent(wrapper.pnlEvent),
      pnlSingleEvent(wrapper.pnlSingleEvent),
      orderStatusEvent(wrapper.orderStatusEvent),
      openOrderEvent(wrapper.openOrderEvent),
      newOrderEvent(wrapper.newOrderEvent),
      orderModifyEvent(wrapper.orderModifyEvent),
      cancelOrderEvent(wrapper.cancelOrderEvent),
      execDetailsEvent(wrapper.execDetailsEvent),
      commissionReportEvent(wrapper.commissionReportEvent),
      errorEvent(wrapper.errorEvent),
      newsBulletinEvent(wrapper.newsBulletinEvent),
      tickNewsEvent(wrapper.tickNewsEvent),
      positionEvent(wrapper.positionEvent),
      updatePortfolioEvent(wrapper.updatePortfolioEvent),
      connectedEvent(wrapper.connectedEvent),
      disconnectedEvent(wrapper.disconnectedEvent),
      timeoutEvent(wrapper.timeoutEvent),
      io_(io) {
  client.onConnectionClosed = [this] {
    mktDataReqs_.clear();
    wrapper.disconnectedEvent.emit();
  };
  client.onData = [this] { lastData_ = std::chrono::steady_clock::now(); };
  wrapper.onOrderIdSeen = [this](int orderId) { client.updateReqId(orderId + 1); };
  // A whole list's end counts even when its waiter gave up before it came
  // (the wait forgets the request): the list is complete all the same.
  wrapper.onExecutionsEnd = [this](int reqId) {
    if (wholeExecutionReqs_.erase(reqId) == 0) return;
    ++executionListsEnded_;
    executionListEndEvent.emit();
  };
}

IB::~IB() {
  client.onConnectionClosed = nullptr;
  if (watchdog_) watchdog_->cancel();
}

asio::awaitable<void> IB::awaitSent(std::shared_ptr<Request> req) {
  if (!req->done && req->ticket != 0 && !client.isSent(req->ticket)) {
    auto queued = std::make_shared<asio::steady_timer>(io_);
    queued->expires_at(asio::steady_timer::time_point::max());
    std::weak_ptr<asio::steady_timer> weak = queued;
    auto wake = [weak] {
      if (auto t = weak.lock()) t->cancel();
    };
    req->onDone = wake;
    client.whenSent(req->ticket, wake);
    boost::system::error_code ec;
    co_await queued->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    req->onDone = nullptr;
    // Woken neither by the sending nor by an answer: the waiting run was
    // cancelled (a stop), which reaches its caller as such.
    if (ec == asio::error::operation_aborted && !req->done && !client.isSent(req->ticket))
      throw boost::system::system_error(ec);
  }
}

asio::awaitable<std::shared_ptr<Request>> IB::awaitRequest(std::shared_ptr<Request> req, double timeout) {
  // The time-out counts from when the request leaves the pacing queue: a
  // request waiting behind others has not been asked yet.
  auto sent = awaitSent(req);
  co_await std::move(sent);
  if (!req->done) {
    asio::steady_timer t(io_);
    if (timeout > 0)
      t.expires_after(seconds(timeout));
    else
      t.expires_at(asio::steady_timer::time_point::max());
    // The request outlives this wait when the waiting run is torn down
    // mid-wait: it must not keep a hook onto the timer that goes with it.
    struct ForgetTimer {
      Request& request;
      ~ForgetTimer() { request.onDone = nullptr; }
    } forget{*req};
    req->onDone = [&t] { t.cancel(); };
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    req->onDone = nullptr;
    if (!req->done) {
      auto it = wrapper.requests.find(req->key);
      if (it != wrapper.requests.end() && it->second == req) wrapper.requests.erase(it);
      // An aborted wait without an answer is the caller's cancellation: it
      // reaches the caller as such, not as a time-out.
      if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
      throw TimeoutError(req->key + " request timed out");
    }
  }
  if (req->error && req->error->code == -1) throw ConnectionError(req->error->message);
  co_return req;
}

asio::awaitable<void> IB::connectAsync(std::string host, int port, int clientId, bool readonly,
                                       std::string account, unsigned fetchFields, double timeout) {
  wrapper.reset();
  mktDataReqs_.clear();
  ownMktData_.clear();
  wholeExecutionReqs_.clear();
  executionListsEnded_ = 0;
  try {
    co_await client.connectAsync(host, port, clientId, timeout);
    if (clientId == 0) reqAutoOpenOrders(true);
    auto accounts = client.getAccounts();
    if (account.empty() && accounts.size() == 1) account = accounts.front();

    // Send the start-up requests together, then await each within its time.
    std::vector<std::pair<std::string, std::shared_ptr<Request>>> reqs;
    if (fetchFields & POSITIONS) {
      reqs.emplace_back("positions", wrapper.startReq("positions"));
      client.reqPositions();
    }
    if (!readonly && (fetchFields & ORDERS_OPEN)) {
      reqs.emplace_back("open orders", wrapper.startReq("openOrders"));
      client.reqOpenOrders();
    }
    if (!readonly && (fetchFields & ORDERS_COMPLETE)) {
      reqs.emplace_back("completed orders", wrapper.startReq("completedOrders"));
      client.reqCompletedOrders(false);
    }
    if (!account.empty() && (fetchFields & ACCOUNT_UPDATES)) {
      reqs.emplace_back("account updates", wrapper.startReq("accountValues"));
      client.reqAccountUpdates(true, account);
    }
    auto deadline = std::chrono::steady_clock::now() + seconds(timeout);
    for (auto& [name, req] : reqs) {
      double left = timeout > 0 ? std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count() : 0;
      if (timeout > 0 && left <= 0) left = 1e-3;
      try {
        co_await awaitRequest(req, left);
      } catch (const TimeoutError&) {
        throw TimeoutError(name + " request timed out");
      }
    }
    // Executions come after the orders, so that fills find their trades.
    if (fetchFields & EXECUTIONS) {
      int reqId = client.getReqId();
      auto req = wrapper.startReq(reqId);
      wholeExecutionReqs_.insert(reqId);
      client.reqExecutions(reqId, ExecutionFilter{});
      try {
        co_await awaitRequest(req, timeout);
      } catch (const TimeoutError&) {
        throw TimeoutError("executions request timed out");
      }
    }
    if (!client.isReady()) throw ConnectionError("Socket connection broken while connecting");
  } catch (...) {
    auto failure = std::current_exception();
    client.disconnect();
    std::rethrow_exception(failure);
  }
  client.confirmEstablished();
  velk::log::info("Synchronization complete");
  wrapper.connectedEvent.emit();
}

namespace {

// Three significant digits and an SI prefix: 999 -> "999 ", 1234 -> "1.23 k",
// 0.5 -> "500 m". Whole numbers below 1000 print as they are.
std::string siText(double n, bool whole) {
  std::string sign;
  if (n < 0) {
    n = -n;
    sign = "-";
  }
  if (whole && n < 1000) return sign + std::to_string(static_cast<std::uint64_t>(n)) + " ";
  if (n < 1e-22) return sign + "0.00 ";
  static constexpr std::string_view prefixes = "yzafpnum kMGTPEZY";
  int exp = static_cast<int>(std::floor(std::log10(n)));
  int group = exp >= 0 ? exp / 3 : -((-exp + 2) / 3);
  int within = exp - 3 * group;
  char buf[64];
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::snprintf(buf, sizeof buf, "%.*f", 2 - within, n * std::pow(10.0, -3 * group));
    if (std::string_view(buf) != "1000") break;
    ++group;
    within = 0;
  }
  std::string out = sign + buf + " ";
  const int slot = group + 8;
  if (group != 0 && slot >= 0 && slot < static_cast<int>(prefixes.size())) out += prefixes[slot];
  return out;
}

}  // namespace

std::optional<std::string> IB::disconnect() {
  if (!client.isConnected() && !client.isReady()) {
    // No session to summarise, but an attempt under way ends here too.
    if (client.isConnecting()) client.disconnect();
    return std::nullopt;
  }
  const Client::ConnectionStats& stats = client.connectionStats();
  std::string summary = "Disconnecting from " + client.host() + ":" + std::to_string(client.port()) + ", " +
                        siText(static_cast<double>(stats.numBytesSent), true) + "B sent in " +
                        std::to_string(stats.numMsgSent) + " messages, " +
                        siText(static_cast<double>(stats.numBytesRecv), true) + "B received in " +
                        std::to_string(stats.numMsgRecv) + " messages, session time " +
                        siText(stats.duration(), false) + "s.";
  velk::log::info(summary);
  client.disconnect();
  return summary;
}

void IB::setTimeout(double secs) {
  watchdogTimeout_ = secs;
  lastData_ = std::chrono::steady_clock::now();
  if (watchdog_) watchdog_->cancel();
  watchdog_.reset();
  if (secs > 0) armWatchdog(secs);
}

void IB::armWatchdog(double delay) {
  watchdog_ = std::make_unique<asio::steady_timer>(io_);
  watchdog_->expires_after(seconds(delay));
  auto* timer = watchdog_.get();
  timer->async_wait([this, timer](boost::system::error_code ec) {
    if (ec || watchdog_.get() != timer) return;
    double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastData_).count();
    if (idle >= watchdogTimeout_) {
      wrapper.timeoutEvent.emit(idle);
      return;  // fires once; setTimeout re-arms it
    }
    armWatchdog(watchdogTimeout_ - idle);
  });
}

asio::awaitable<std::vector<ContractDetails>> IB::reqContractDetailsAsync(Contract contract, Lane lane) {
  int reqId = client.getReqId();
  auto req = wrapper.startReq(reqId, &contract);
  client.reqContractDetails(reqId, contract, lane);
  req->ticket = client.lastTicket();
  auto done = co_await awaitRequest(req, requestTimeout);
  wrapper.reqId2Contract.erase(reqId);
  co_return std::move(done->details);
}

asio::awaitable<std::vector<Qualified>> IB::qualifyContractsAsync(std::vector<Contract> contracts,
                                                                  bool returnAll, Lane lane, double limit) {
  std::vector<std::pair<int, std::shared_ptr<Request>>> reqs;
  for (const auto& c : contracts) {
    int reqId = client.getReqId();
    reqs.emplace_back(reqId, wrapper.startReq(reqId, &c));
    client.reqContractDetails(reqId, c, lane);
    reqs.back().second->ticket = client.lastTicket();
  }
  // A limit runs from when the last of the set left the queue (one lane
  // sends in order, so the others have left by then), on the loop's clock.
  if (limit > 0 && !reqs.empty()) {
    auto last = awaitSent(reqs.back().second);
    co_await std::move(last);
    const std::size_t asked = reqs.size();
    auto collecting = collectQualified(std::move(contracts), std::move(reqs), returnAll, requestTimeout);
    auto limited = velk::withTimeout(std::move(collecting), limit);
    try {
      co_return co_await std::move(limited);
    } catch (const velk::TimeoutError&) {
      throw TimeoutError(std::to_string(asked) + " contract lookups were not answered within " +
                         velk::Value(limit).str() + " s of being sent");
    }
  }
  auto collecting = collectQualified(std::move(contracts), std::move(reqs), returnAll, requestTimeout);
  co_return co_await std::move(collecting);
}

asio::awaitable<std::vector<Qualified>> IB::collectQualified(
    std::vector<Contract> contracts, std::vector<std::pair<int, std::shared_ptr<Request>>> reqs, bool returnAll,
    double wait) {
  // Each lookup's contract is forgotten when the set ends, answered or not:
  // one given up (a time-out, a stop) would otherwise stay for good.
  struct Forget {
    Wrapper& wrapper;
    const std::vector<std::pair<int, std::shared_ptr<Request>>>& reqs;
    ~Forget() {
      for (const auto& r : reqs) wrapper.reqId2Contract.erase(r.first);
    }
  } forget{wrapper, reqs};
  std::vector<Qualified> result;
  for (std::size_t i = 0; i < contracts.size(); ++i) {
    auto done = co_await awaitRequest(reqs[i].second, wait);
    const Contract& asked = contracts[i];
    const auto& details = done->details;
    auto adopt = [&](Contract found) {
      if (asked.exchange == "SMART") found.exchange = asked.exchange;
      found.kind = asked.kind;
      return found;
    };
    if (details.empty()) {
      velk::log::warning("Unknown contract: {}", asked.repr());
      result.emplace_back(std::monostate{});
      continue;
    }
    if (details.size() == 1) {
      result.emplace_back(adopt(*details.front().contract));
      continue;
    }
    std::vector<Contract> possibles;
    for (const auto& d : details)
      if (asked.secType.empty() || d.contract->secType == asked.secType) possibles.push_back(*d.contract);
    if (!asked.secType.empty() && possibles.size() == 1) {
      result.emplace_back(adopt(possibles.front()));
      continue;
    }
    std::string list;
    for (const auto& p : possibles) list += (list.empty() ? "" : ", ") + p.repr();
    velk::log::warning("Ambiguous contract: {}, possibles are [{}]", asked.repr(), velk::clipped(list));
    if (returnAll)
      result.emplace_back(std::move(possibles));
    else
      result.emplace_back(std::monostate{});
  }
  co_return result;
}

asio::awaitable<std::vector<PriceIncrement>> IB::reqMarketRuleAsync(int marketRuleId, Lane lane) {
  // The broker answers an unknown rule id with nothing at all: after a short
  // wait the answer is no increments rather than an error.
  auto req = wrapper.startReq("marketRule-" + std::to_string(marketRuleId));
  client.reqMarketRule(marketRuleId, lane);
  req->ticket = client.lastTicket();
  std::shared_ptr<Request> done;
  try {
    done = co_await awaitRequest(req, marketRuleTimeout);
  } catch (const TimeoutError&) {
    velk::log::error("reqMarketRuleAsync: Timeout");
    co_return std::vector<PriceIncrement>{};
  }
  co_return std::move(done->increments);
}

void IB::reqMarketDataType(int marketDataType) { client.reqMarketDataType(marketDataType); }

std::shared_ptr<Ticker> IB::reqMktData(const Contract& contract, std::string genericTickList,
                                       bool snapshot, bool regulatorySnapshot, Lane lane) {
  int reqId = client.getReqId();
  auto t = wrapper.startTicker(reqId, contract);
  client.reqMktData(reqId, contract, genericTickList, snapshot, regulatorySnapshot, lane);
  mktDataReqs_[t.get()].emplace_back(reqId, client.lastTicket());
  return t;
}

bool IB::cancelMktData(const Contract& contract, Lane lane) {
  auto t = ticker(contract);
  std::optional<std::pair<int, std::uint64_t>> sub;
  if (t) {
    if (auto it = mktDataReqs_.find(t.get()); it != mktDataReqs_.end()) {
      auto& reqs = it->second;
      while (!reqs.empty() && !sub) {
        auto live = wrapper.reqId2Ticker.find(reqs.back().first);
        if (live != wrapper.reqId2Ticker.end() && live->second == t) sub = reqs.back();
        reqs.pop_back();
      }
      if (reqs.empty()) mktDataReqs_.erase(it);
    }
  }
  if (!sub) {
    velk::log::error("cancelMktData: No reqId found for contract {}", contract.repr());
    return false;
  }
  wrapper.endTicker(sub->first);
  if (!client.withdraw(sub->second)) client.cancelMktData(sub->first, lane);
  return true;
}

Subscription IB::subscribeMktData(const Contract& contract, std::string genericTickList, Lane lane) {
  int reqId = client.getReqId();
  auto t = wrapper.startTicker(reqId, contract);
  try {
    client.reqMktData(reqId, contract, genericTickList, false, false, lane);
  } catch (...) {
    wrapper.endTicker(reqId);
    throw;
  }
  ownMktData_[reqId] = client.lastTicket();
  return {t, reqId};
}

bool IB::unsubscribeMktData(int reqId, Lane lane) {
  auto own = ownMktData_.find(reqId);
  if (own == ownMktData_.end()) return false;
  const std::uint64_t ticket = own->second;
  ownMktData_.erase(own);
  // Every connection starts with no request live, and ids are never handed
  // out twice: an id the wrapper no longer feeds died with its connection.
  if (!wrapper.endTicker(reqId)) return false;
  if (!client.withdraw(ticket)) client.cancelMktData(reqId, lane);
  return true;
}

std::shared_ptr<Ticker> IB::ticker(const Contract& contract) const {
  if (!contract.isHashable()) return nullptr;
  auto it = wrapper.tickers.find(contract);
  return it == wrapper.tickers.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Ticker>> IB::tickers() const {
  std::vector<std::shared_ptr<Ticker>> out;
  for (const auto& [c, t] : wrapper.tickers) out.push_back(t);
  return out;
}

std::shared_ptr<Trade> IB::placeOrder(const Contract& contract, Order order) {
  int orderId = order.orderId ? order.orderId : client.getReqId();
  auto key = wrapper.orderKey(wrapper.clientId, orderId, order.permId);
  auto it = wrapper.trades.find(key);
  std::shared_ptr<Trade> trade = it != wrapper.trades.end() ? it->second : nullptr;
  // A finished order cannot be modified: refuse before anything is sent.
  if (trade && trade->isDone())
    throw std::logic_error("placeOrder: order " + std::to_string(orderId) + " is already " +
                           trade->orderStatus.status);
  if (!client.isConnected()) throw ConnectionError("Not connected");
  order.orderId = orderId;
  if (!trade) order.clientId = wrapper.clientId;
  client.placeOrder(orderId, contract, order);
  auto now = Clock::now();
  if (trade) {
    trade->order = order;
    trade->log.push_back({now, trade->orderStatus.status, "Modify", 0});
    velk::log::info("placeOrder: Modify order {}", velk::lazyText([&] { return trade->logForm(); }));
    trade->modifyEvent.emit(*trade);
    wrapper.orderModifyEvent.emit(*trade);
    return trade;
  }
  trade = std::make_shared<Trade>();
  trade->contract = contract;
  trade->order = order;
  trade->orderStatus.orderId = orderId;
  trade->orderStatus.status = OrderStatus::PendingSubmit;
  // Nothing filled yet: all of it remains, as the broker's first status will say.
  trade->orderStatus.remaining = order.totalQuantity;
  // The figures the broker takes when it accepts the placement.
  trade->brokerQuantity = order.totalQuantity;
  trade->brokerLmtPrice = order.lmtPrice;
  trade->brokerAuxPrice = order.auxPrice;
  trade->log.push_back({now, OrderStatus::PendingSubmit, "", 0});
  wrapper.trades[key] = trade;
  wrapper.notePlaced(order.clientId, orderId);
  velk::log::info("placeOrder: New order {}", velk::lazyText([&] { return trade->logForm(); }));
  wrapper.newOrderEvent.emit(*trade);
  return trade;
}

std::shared_ptr<Trade> IB::cancelOrder(const Order& order, std::string manualCancelOrderTime) {
  client.cancelOrder(order.orderId, manualCancelOrderTime);
  auto it = wrapper.trades.find(wrapper.orderKey(order.clientId, order.orderId, order.permId));
  if (it == wrapper.trades.end()) {
    velk::log::error("cancelOrder: Unknown orderId {}", order.orderId);
    return nullptr;
  }
  auto trade = it->second;
  if (trade->isDone()) return trade;
  const std::string& status = trade->orderStatus.status;
  std::string newStatus = (status == OrderStatus::PendingSubmit && !order.transmit) ||
                                  status == OrderStatus::Inactive
                              ? OrderStatus::Cancelled
                              : OrderStatus::PendingCancel;
  trade->log.push_back({Clock::now(), newStatus, "", 0});
  trade->orderStatus.status = newStatus;
  // Cancelled here is the session's own reading: the broker's word comes later.
  trade->cancelInferred = newStatus == OrderStatus::Cancelled;
  velk::log::info("cancelOrder: {}", velk::lazyText([&] { return trade->logForm(); }));
  trade->cancelEvent.emit(*trade);
  trade->statusEvent.emit(*trade);
  wrapper.cancelOrderEvent.emit(*trade);
  wrapper.orderStatusEvent.emit(*trade);
  if (newStatus == OrderStatus::Cancelled) trade->cancelledEvent.emit(*trade);
  return trade;
}

asio::awaitable<std::optional<OrderState>> IB::whatIfOrderAsync(Contract contract, Order order) {
  order.whatIf = true;
  int orderId = client.getReqId();
  order.orderId = 0;
  auto req = wrapper.startReq(orderId, &contract);
  client.placeOrder(orderId, contract, order);
  req->ticket = client.lastTicket();
  auto done = co_await awaitRequest(req, requestTimeout);
  wrapper.reqId2Contract.erase(orderId);
  co_return done->orderState;
}

std::vector<std::shared_ptr<Trade>> IB::trades() const {
  std::vector<std::shared_ptr<Trade>> out;
  for (const auto& [k, t] : wrapper.trades) out.push_back(t);
  return out;
}

std::shared_ptr<Trade> IB::tradeFor(const Order& order) const {
  auto it = wrapper.trades.find(wrapper.orderKey(order.clientId, order.orderId, order.permId));
  if (it != wrapper.trades.end()) return it->second;
  if (!order.permId) return nullptr;
  auto p = wrapper.permId2Trade.find(order.permId);
  return p != wrapper.permId2Trade.end() ? p->second : nullptr;
}

std::vector<std::shared_ptr<Trade>> IB::openTrades() const {
  std::vector<std::shared_ptr<Trade>> out;
  for (const auto& [k, t] : wrapper.trades)
    if (!t->isDone()) out.push_back(t);
  return out;
}

std::vector<Order> IB::orders() const {
  std::vector<Order> out;
  for (const auto& [k, t] : wrapper.trades) out.push_back(t->order);
  return out;
}

std::vector<Order> IB::openOrders() const {
  std::vector<Order> out;
  for (const auto& [k, t] : wrapper.trades)
    if (!t->isDone()) out.push_back(t->order);
  return out;
}

asio::awaitable<std::vector<std::shared_ptr<Trade>>> IB::reqOpenOrdersAsync() {
  auto req = wrapper.startReq("openOrders");
  client.reqOpenOrders();
  req->ticket = client.lastTicket();
  auto done = co_await awaitRequest(req, requestTimeout);
  co_return std::move(done->trades);
}

asio::awaitable<std::vector<std::shared_ptr<Trade>>> IB::reqAllOpenOrdersAsync() {
  auto req = wrapper.startReq("openOrders");
  client.reqAllOpenOrders();
  req->ticket = client.lastTicket();
  auto done = co_await awaitRequest(req, requestTimeout);
  co_return std::move(done->trades);
}

asio::awaitable<std::vector<std::shared_ptr<Trade>>> IB::reqCompletedOrdersAsync(bool apiOnly) {
  auto req = wrapper.startReq("completedOrders");
  client.reqCompletedOrders(apiOnly);
  req->ticket = client.lastTicket();
  auto done = co_await awaitRequest(req, requestTimeout);
  co_return std::move(done->trades);
}

std::vector<Execution> IB::executions() const {
  std::vector<Execution> out;
  for (const auto& f : wrapper.fillOrder) out.push_back(f->execution);
  return out;
}

asio::awaitable<std::vector<std::shared_ptr<Fill>>> IB::reqExecutionsAsync(ExecutionFilter filter) {
  int reqId = client.getReqId();
  auto req = wrapper.startReq(reqId);
  if (asksAll(filter)) wholeExecutionReqs_.insert(reqId);
  client.reqExecutions(reqId, filter);
  req->ticket = client.lastTicket();
  auto done = co_await awaitRequest(req, requestTimeout);
  co_return std::move(done->fills);
}

std::vector<Position> IB::positions(const std::string& account) const {
  std::vector<Position> out;
  for (const auto& [acct, byConId] : wrapper.positions) {
    if (!account.empty() && acct != account) continue;
    for (const auto& [conId, p] : byConId) out.push_back(p);
  }
  return out;
}

asio::awaitable<std::vector<Position>> IB::reqPositionsAsync() {
  auto req = wrapper.startReq("positions");
  client.reqPositions();
  req->ticket = client.lastTicket();
  co_await awaitRequest(req, requestTimeout);
  co_return positions();
}

std::vector<PortfolioItem> IB::portfolio(const std::string& account) const {
  std::vector<PortfolioItem> out;
  for (const auto& [acct, items] : wrapper.portfolio) {
    if (!account.empty() && acct != account) continue;
    for (const auto& [conId, item] : items) out.push_back(item);
  }
  return out;
}

std::vector<AccountValue> IB::accountValues(const std::string& account) const {
  std::vector<AccountValue> out;
  for (const auto& [acct, values] : wrapper.accountValues) {
    if (!account.empty() && acct != account) continue;
    for (const auto& [k, v] : values) out.push_back(v);
  }
  return out;
}

std::vector<AccountValue> IB::accountSummary(const std::string& account) const {
  std::vector<AccountValue> out;
  for (const auto& [acct, values] : wrapper.acctSummary) {
    if (!account.empty() && acct != account) continue;
    for (const auto& [k, v] : values) out.push_back(v);
  }
  return out;
}

asio::awaitable<void> IB::reqAccountUpdatesAsync(std::string account) {
  auto req = wrapper.startReq("accountValues");
  client.reqAccountUpdates(true, account);
  req->ticket = client.lastTicket();
  co_await awaitRequest(req, requestTimeout);
}

asio::awaitable<std::vector<AccountValue>> IB::reqAccountSummaryAsync() {
  int reqId = client.getReqId();
  auto req = wrapper.startReq(reqId);
  client.reqAccountSummary(reqId, "All", kAccountSummaryTags);
  req->ticket = client.lastTicket();
  auto done = co_await awaitRequest(req, requestTimeout);
  co_return std::move(done->values);
}

std::shared_ptr<PnL> IB::reqPnL(const std::string& account, const std::string& modelCode) {
  auto key = std::make_pair(account, modelCode);
  if (auto it = pnlKey2ReqId_.find(key); it != pnlKey2ReqId_.end()) {
    auto p = wrapper.reqId2PnL.find(it->second);
    if (p != wrapper.reqId2PnL.end()) return p->second;
  }
  int reqId = client.getReqId();
  auto p = std::make_shared<PnL>();
  p->account = account;
  p->modelCode = modelCode;
  wrapper.reqId2PnL[reqId] = p;
  pnlKey2ReqId_[key] = reqId;
  client.reqPnL(reqId, account, modelCode);
  return p;
}

void IB::cancelPnL(const std::string& account, const std::string& modelCode) {
  auto it = pnlKey2ReqId_.find({account, modelCode});
  if (it == pnlKey2ReqId_.end()) {
    velk::log::error("cancelPnL: No subscription for account {}, modelCode {}", account, modelCode);
    return;
  }
  int reqId = it->second;
  pnlKey2ReqId_.erase(it);
  wrapper.reqId2PnL.erase(reqId);
  client.cancelPnL(reqId);
}

std::vector<std::shared_ptr<PnL>> IB::pnl(const std::string& account) const {
  std::vector<std::shared_ptr<PnL>> out;
  for (const auto& [id, p] : wrapper.reqId2PnL)
    if (account.empty() || p->account == account) out.push_back(p);
  return out;
}

std::shared_ptr<PnLSingle> IB::reqPnLSingle(const std::string& account, const std::string& modelCode, int conId) {
  auto key = std::make_tuple(account, modelCode, conId);
  if (auto it = pnlSingleKey2ReqId_.find(key); it != pnlSingleKey2ReqId_.end()) {
    auto p = wrapper.reqId2PnlSingle.find(it->second);
    if (p != wrapper.reqId2PnlSingle.end()) return p->second;
  }
  int reqId = client.getReqId();
  auto p = std::make_shared<PnLSingle>();
  p->account = account;
  p->modelCode = modelCode;
  p->conId = conId;
  wrapper.reqId2PnlSingle[reqId] = p;
  pnlSingleKey2ReqId_[key] = reqId;
  client.reqPnLSingle(reqId, account, modelCode, conId);
  return p;
}

void IB::cancelPnLSingle(const std::string& account, const std::string& modelCode, int conId) {
  auto it = pnlSingleKey2ReqId_.find({account, modelCode, conId});
  if (it == pnlSingleKey2ReqId_.end()) {
    velk::log::error("cancelPnLSingle: No subscription for account {}, modelCode {}, conId {}",
                     account, modelCode, conId);
    return;
  }
  int reqId = it->second;
  pnlSingleKey2ReqId_.erase(it);
  wrapper.reqId2PnlSingle.erase(reqId);
  client.cancelPnLSingle(reqId);
}

std::vector<std::shared_ptr<PnLSingle>> IB::pnlSingle(const std::string& account) const {
  std::vector<std::shared_ptr<PnLSingle>> out;
  for (const auto& [id, p] : wrapper.reqId2PnlSingle)
    if (account.empty() || p->account == account) out.push_back(p);
  return out;
}

std::vector<NewsBulletin> IB::newsBulletins() const {
  std::vector<NewsBulletin> out;
  for (const auto& [id, b] : wrapper.newsBulletins) out.push_back(b);
  return out;
}

}  // namespace tws
