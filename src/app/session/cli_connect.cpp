// The broker connection: prepare(), the connect loop and the start-up
// market data that every successful connection starts.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include <boost/system/system_error.hpp>

#include "app/session/account_check.h"
#include "app/session/cli.h"
#include "app/session/failure.h"
#include "app/session/session_defaults.h"
#include "velk/log.h"
#include "velk/timer.h"
#include "velk/workers.h"

namespace app {

namespace {

// Failures that only mean "the gateway is not there (yet)".
bool isConnectionFailure(const std::exception_ptr& e) {
  if (velk::isCancellation(e)) return true;
  try {
    std::rethrow_exception(e);
  } catch (const tws::TimeoutError&) {
    return true;
  } catch (const velk::TimeoutError&) {
    return true;
  } catch (const tws::ConnectionError&) {
    return true;
  } catch (const std::system_error&) {
    return true;
  } catch (const boost::system::system_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Keeps the "a connect loop is running" mark for the loop's lifetime; its
// end is told to whoever waits for the session.
struct LoopMark {
  LoopMark(bool& flag, const tws::Event<>& ended) : flag(flag), ended(ended) { flag = true; }
  ~LoopMark() {
    flag = false;
    ended.emit();
  }
  bool& flag;
  const tws::Event<>& ended;
};

}  // namespace

std::string DEREVerizadUvo::terminalTitle() const {
  std::string level = levelName();
  for (size_t i = 0; i < level.size(); ++i)
    level[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(level[i]))
                                        : std::tolower(static_cast<unsigned char>(level[i])));
  std::string title = level + " Trader (" + std::to_string(clientId) + ")";
  if (!customName.empty()) title += " \xE2\x80\x94 " + customName;
  return title;
}

velk::Awaitable<void> DEREVerizadUvo::prepare() {
  co_await dispatch->runop("colorsload", std::string(), opstate);
  ib->setTimeout(5);

  if (!handlersAttached_) {
    handlersAttached_ = true;
    ib->accountSummaryEvent.connect([this](tws::AccountValue& v) { updateSummary(v); });
    ib->pnlEvent.connect([this](tws::PnL& v) { updatePNL(v); });
    ib->orderStatusEvent.connect([this](tws::Trade& t) { updateOrder(t); });
    ib->wrapper.completedOrderEvent.connect([this](tws::Trade& t) { replayedOrder(t); });
    ib->errorEvent.connect([this](int reqId, int code, const std::string& text, const tws::Contract* c) {
      errorHandler(reqId, code, text, c);
    });
    ib->cancelOrderEvent.connect([this](tws::Trade& t) { cancelHandler(t); });
    ib->commissionReportEvent.connect(
        [this](tws::Trade& t, tws::Fill& f, tws::CommissionReport& r) { commissionHandler(t, f, r); });
    ib->newsBulletinEvent.connect([this](tws::NewsBulletin& n) { newsBHandler(n); });
    ib->tickNewsEvent.connect([this](tws::NewsTick& n) { newsTHandler(n); });
    ib->pendingTickersEvent.connect([this](const std::vector<tws::Ticker*>& t) { tickersUpdate(t); });
    ib->execDetailsEvent.connect([this](tws::Trade& t, tws::Fill& f) { orderExecuteHandler(t, f); });
    ib->positionEvent.connect([this](tws::Position& p) { positionEventHandler(p); });
  }

  try {
    co_await reconnect();
  } catch (const ExitRequest&) {
    throw ExitRequest(0);
  }

  if (::isatty(STDOUT_FILENO)) {
    std::string title = "\x1b]0;" + terminalTitle() + "\x07";
    std::fwrite(title.data(), 1, title.size(), stdout);
    std::fflush(stdout);
  }

  // Every later loss of the connection starts the connect loop again, unless
  // one is running already (its own disconnects land here too).
  ib->disconnectedEvent.connect([this] {
    if (reconnecting_) return;
    task_create("reconnect", velk::BGWork(reconnect()));
  });
}

velk::Awaitable<void> DEREVerizadUvo::reconnect() {
  if (exiting) co_return;
  if (reconnecting_) co_return;
  LoopMark mark(reconnecting_, connectionStateEvent);
  velk::log::info("Connecting to IBKR API...");
  while (true) {
    // A shutdown asked for while the loop retries ends it before the next
    // attempt, so the session stays down as asked.
    if (exiting) co_return;
    connected = false;
    velk::log::info("Total Updates: {}; Updates since last connect: {}", updates, updatesReconnect);
    updatesReconnect = 0;

    std::exception_ptr failure;
    try {
      summary.clear();
      pnlSingle.clear();
      co_await ib->connectAsync(host, port, clientId, false, accountId, tws::StartupFetchALL & ~tws::EXECUTIONS);
      // A shutdown asked for while this attempt was under way: the session
      // stays down, as asked.
      if (exiting) {
        ib->disconnect();
        co_return;
      }
      accountWarning = foreignAccountWarning(accountId, ib->managedAccounts());
      if (accountWarning) velk::log::error("{}", *accountWarning);
      velk::log::info("Connected! Current Request ID for Client {}: {} :: Current Server Version: {}", clientId,
                      ib->client._reqIdSeq(), ib->client.serverVersion());
      connected = true;
      // The orders the broker works are replayed: a cancel the drop lost
      // goes out again before anyone judges an order after the drop.
      cancels->afterReplay();
      ib->reqNewsBulletins(true);
      task_create("load executions", velk::BGWork(reloadExecutions()));
      // A run still going from a quick earlier connection would save a
      // partial snapshot over this one's: it ends first.
      if (mktDataTask_) mktDataTask_->stop();
      RestoreMark restoring;
      restoringQuotes_ = restoring.flag;
      mktDataTask_ = task_create("req mkt data", velk::BGWork(requestMarketData(std::move(restoring))));
      ib->reqPnL(accountId);
      for (const auto& item : ib->portfolio())
        pnlSingle[item.contract.conId] = ib->reqPnLSingle(accountId, "", item.contract.conId);
      std::vector<velk::Awaitable<std::vector<tws::AccountValue>>> parts;
      parts.push_back(ib->reqAccountSummaryAsync());
      auto summaries = co_await velk::gather(std::move(parts));
      (void)summaries;
      ++connections;
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    // A shutdown asked for during the attempt (which it may have ended).
    if (exiting) {
      if (ib->isConnected()) ib->disconnect();
      co_return;
    }

    if (isConnectionFailure(failure))
      velk::log::error(
          "[{}] Failed to connect to IB Gateway, trying again... (also check this client id ({}) isn't already "
          "connected)",
          failureText(failure), clientId);
    else
      velk::log::opt().withTrace(failure).error("why?");
    // A half-made connection is closed before the next attempt.
    if (ib->isConnected()) ib->disconnect();

    bool interrupted = false;
    try {
      co_await velk::sleep(reconnectPause);
    } catch (...) {
      interrupted = true;
    }
    if (interrupted) {
      velk::log::warning("Exit requested during sleep. Goodbye.");
      throw ExitRequest(0);
    }
    if (exiting) co_return;
  }
}

namespace {

velk::Awaitable<void> restoreGroup(velk::CommandRunner* dispatch, velk::OpState* state) {
  auto result = co_await dispatch->runop("qrestore", std::string("global"), state);
  (void)result;
}

velk::Awaitable<void> qualifyInto(DEREVerizadUvo* s, std::vector<tws::Contract> contracts,
                                  std::shared_ptr<std::vector<tws::Contract>> out) {
  *out = co_await s->qualify(std::move(contracts), tws::Lane::Bulk);
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

// Subscribes again each contract of `contracts` that the restore left out,
// then logs once what came back. A subscription that fails because the
// connection is down again is kept for the next restore; any other failure
// would fail the same way at every reconnect and is only logged.
void DEREVerizadUvo::resubscribeQuotes(const std::vector<tws::Contract>& contracts) {
  std::vector<std::string> restored, kept;
  for (const auto& c : contracts) {
    try {
      if (quoteExists(c)) continue;
      restored.push_back(keyText(addQuoteFromContract(c)));
    } catch (const tws::ConnectionError&) {
      quotesToRestore_.push_back(c);
      kept.push_back(c.localSymbol.empty() ? c.symbol : c.localSymbol);
    } catch (const std::exception& e) {
      velk::log::error("Failed to restore quote: {} ({})", c.repr(), std::string(e.what()));
    }
  }
  if (!restored.empty())
    velk::log::info("[quotes] Restored {} quote(s) live before reconnecting: {}", restored.size(),
                    joinedNames(restored));
  if (!kept.empty())
    velk::log::warning("[quotes] Not connected: {} quote(s) kept for the next connection: {}", kept.size(),
                       joinedNames(kept));
}

namespace {

// One stored trigger bound again after a (re)connection. Its unresolved
// symbols have been warned about by the set-up; a set-up that raises is
// logged with the entry's id so that the other entries, the portfolio
// quotes and the snapshot still follow.
velk::Awaitable<void> resetupPredicate(DEREVerizadUvo* session, std::shared_ptr<orvalis::CheckableRuntime> entry) {
  const orvalis::PredicateId pid = entry->id();
  try {
    auto pending = session->predicateSetup(std::move(entry));
    co_await std::move(pending);
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    velk::log::error("[{}] Predicate set-up failed after reconnecting: {}", pid, std::string(e.what()));
  }
}

}  // namespace

namespace {

// The contracts of the quotes live now, in the quote state's order.
std::vector<tws::Contract> liveQuoteContracts(const DEREVerizadUvo& s) {
  std::vector<tws::Contract> out;
  for (const auto& [key, quote] : s.quoteState)
    if (quote && quote->ticker && quote->ticker->contract) out.push_back(*quote->ticker->contract);
  return out;
}

}  // namespace

velk::Awaitable<void> DEREVerizadUvo::requestMarketData(RestoreMark restoring) {
  velk::log::info("Requesting market data...");
  ib->reqMarketDataType(2);
  velk::log::info("[quotes] Restoring quote state...");
  // What was live before a reconnect comes back even when no snapshot holds
  // it (a quote added since the last save, a walking order's quote). A run
  // that ended before restoring them leaves them to the next one.
  for (auto& c : liveQuoteContracts(*this)) quotesToRestore_.push_back(std::move(c));
  quoteState.clear();

  bool restored = false;
  {
    velk::Timer timer("[quotes :: snapshot] Restored quote state");
    auto block = timer.enter();
    auto result = co_await dispatch->runop("qloadsnapshot", std::string(), opstate);
    restored = result.ran() && result.value.truthy();
  }

  if (!restored) {
    auto qualified = std::make_shared<std::vector<tws::Contract>>();
    {
      velk::Timer timer("[quotes :: global] Restored quote state");
      auto block = timer.enter();
      std::vector<velk::Awaitable<void>> both;
      both.push_back(restoreGroup(dispatch.get(), opstate));
      both.push_back(qualifyInto(this, startupContracts(), qualified));
      co_await velk::gather(std::move(both));
    }
    velk::Timer timer("[quotes :: common] Restored quote state");
    auto block = timer.enter();
    for (const auto& c : *qualified) {
      try {
        addQuoteFromContract(c);
      } catch (const std::exception& e) {
        velk::log::error("Failed to add on startup: {} ({})", c.repr(), std::string(e.what()));
      }
    }
  }

  resubscribeQuotes(std::exchange(quotesToRestore_, {}));
  *restoring.flag = false;

  // Every stored trigger is bound to the new quotes, all at once; activation
  // stays as it was.
  {
    std::vector<velk::Awaitable<void>> setups;
    for (const auto& entry : ifthenRuntime->predicates) setups.push_back(resetupPredicate(this, entry.second));
    co_await velk::gather(std::move(setups));
  }

  auto portfolio = ib->portfolio();
  for (const auto& item : portfolio) {
    std::string failure;
    try {
      std::vector<tws::Contract> one{item.contract};
      auto found = co_await qualify(std::move(one), tws::Lane::Bulk);
      if (found.size() != 1 || found.front().conId == 0)
        failure = "expected exactly one qualified contract";
      else
        addQuoteFromContract(found.front());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty())
      velk::log::warning("Failed to subscribe market data for {}: {}", item.contract.localSymbol, failure);
  }

  co_await dispatch->runop("qsnapshot", std::string(), opstate);
  // The set-up made every quote and trigger anew and let go of the old ones
  // (600 triggers on 400 quotes left 300 MB free but resident): what it left
  // free goes back to the system now, not at the next request that runs a
  // while.
  velk::giveBackMemorySoon();
}

}  // namespace app
