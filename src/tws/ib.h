// The broker client the session uses: connection with start-up fetches,
// requests awaited as coroutines, live state and events (names as in the
// Python client ib_async).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tws/client.h"
#include "tws/wrapper.h"

namespace tws {

// Start-up fetches of connectAsync, combined as bit flags.
enum StartupFetch : unsigned {
  POSITIONS = 1u << 0,
  ORDERS_OPEN = 1u << 1,
  ORDERS_COMPLETE = 1u << 2,
  ACCOUNT_UPDATES = 1u << 3,
  SUB_ACCOUNT_UPDATES = 1u << 4,
  EXECUTIONS = 1u << 5,
};
inline constexpr unsigned StartupFetchNONE = 0;
inline constexpr unsigned StartupFetchALL =
    POSITIONS | ORDERS_OPEN | ORDERS_COMPLETE | ACCOUNT_UPDATES | SUB_ACCOUNT_UPDATES | EXECUTIONS;

// One answer of qualifyContractsAsync: none (unknown or ambiguous), the
// qualified contract, or with returnAll the ambiguous candidates.
using Qualified = std::variant<std::monostate, Contract, std::vector<Contract>>;

// A subscription made for one run, and the request id that run ends it by:
// the ticker is the contract's, shared with every other subscription of it.
struct Subscription {
  std::shared_ptr<Ticker> ticker;
  int reqId = 0;
};

extern const char* const kAccountSummaryTags;

class IB {
 public:
  explicit IB(boost::asio::io_context& io);
  ~IB();
  IB(const IB&) = delete;
  IB& operator=(const IB&) = delete;

  Wrapper wrapper;
  Client client;

  // A request unanswered for this many seconds fails with TimeoutError and is
  // forgotten (0: wait without limit).
  double requestTimeout = 30.0;
  // A market rule unanswered for this many seconds answers no increments.
  double marketRuleTimeout = 1.0;
  int MaxSyncedSubAccounts = 50;

  // Events (the wrapper's, under the client's names).
  Event<const std::vector<Ticker*>&>& pendingTickersEvent;
  Event<AccountValue&>& accountSummaryEvent;
  Event<AccountValue&>& accountValueEvent;
  Event<PnL&>& pnlEvent;
  Event<PnLSingle&>& pnlSingleEvent;
  Event<Trade&>& orderStatusEvent;
  Event<Trade&>& openOrderEvent;
  Event<Trade&>& newOrderEvent;
  Event<Trade&>& orderModifyEvent;
  Event<Trade&>& cancelOrderEvent;
  Event<Trade&, Fill&>& execDetailsEvent;
  Event<Trade&, Fill&, CommissionReport&>& commissionReportEvent;
  Event<int, int, const std::string&, const Contract*>& errorEvent;
  Event<NewsBulletin&>& newsBulletinEvent;
  Event<NewsTick&>& tickNewsEvent;
  Event<Position&>& positionEvent;
  Event<PortfolioItem&>& updatePortfolioEvent;
  Event<>& connectedEvent;
  Event<>& disconnectedEvent;
  Event<double>& timeoutEvent;

  // ---- connection -------------------------------------------------------
  // Handshake, then the start-up fetches fetchFields selects, each awaited with
  // timeout; a failure disconnects and is raised.
  boost::asio::awaitable<void> connectAsync(std::string host = "127.0.0.1", int port = 7497,
                                            int clientId = 1, bool readonly = false,
                                            std::string account = "",
                                            unsigned fetchFields = StartupFetchALL,
                                            double timeout = 4.0);
  // Closes an open connection (disconnectedEvent fires once, before it
  // returns) and answers what it carried: "Disconnecting from host:port,
  // 1.23 kB sent in 12 messages, 4.56 kB received in 30 messages, session
  // time 8.10 s."; none, and no event, without a connection (an attempt
  // under way is ended, and its connectAsync fails).
  std::optional<std::string> disconnect();
  bool isConnected() const { return client.isReady(); }
  // The no-data watchdog: timeoutEvent fires once when nothing has been
  // received for this many seconds (0 switches it off); set it again to re-arm.
  void setTimeout(double seconds);
  std::vector<std::string> managedAccounts() const { return wrapper.accounts; }

  // ---- contracts ----------------------------------------------------------
  // The lookups wait in the caller's lane behind the pacing: an order's
  // first, a bulk command's last.
  boost::asio::awaitable<std::vector<ContractDetails>> reqContractDetailsAsync(Contract contract,
                                                                               Lane lane = Lane::Requests);
  // With a `limit` (seconds) the whole set must be answered within it,
  // counted from when its last request left the pacing queue: a set queued
  // behind a start-up's burst has not been asked yet. Without one each
  // answer waits requestTimeout.
  boost::asio::awaitable<std::vector<Qualified>> qualifyContractsAsync(std::vector<Contract> contracts,
                                                                       bool returnAll = false,
                                                                       Lane lane = Lane::Requests,
                                                                       double limit = 0);
  boost::asio::awaitable<std::vector<PriceIncrement>> reqMarketRuleAsync(int marketRuleId,
                                                                         Lane lane = Lane::Requests);

  // ---- market data --------------------------------------------------------
  void reqMarketDataType(int marketDataType);
  // The subscription waits in `lane` behind the pacing (a bulk command's
  // many subscriptions in the bulk lane). Cancelling one whose request still
  // waits there takes the request back: nothing is sent for it at all.
  std::shared_ptr<Ticker> reqMktData(const Contract& contract, std::string genericTickList = "",
                                     bool snapshot = false, bool regulatorySnapshot = false,
                                     Lane lane = Lane::Requests);
  // A cancel of a subscription that was sent waits in `lane` too. It ends
  // the contract's newest subscription made by reqMktData (the live quote's),
  // never one made by subscribeMktData.
  bool cancelMktData(const Contract& contract, Lane lane = Lane::Requests);
  // A streaming subscription for one run that ends it itself, by its request
  // id: a live quote of the contract, or a later run's subscription, may
  // share the ticker, and the end of this one must not end theirs.
  Subscription subscribeMktData(const Contract& contract, std::string genericTickList = "",
                                Lane lane = Lane::Requests);
  // Ends the request `reqId` of subscribeMktData and answers whether one was
  // ended. A request that died with its connection sends nothing: the
  // connection open now never knew it (and a reconnect hands out new ids).
  bool unsubscribeMktData(int reqId, Lane lane = Lane::Requests);
  std::shared_ptr<Ticker> ticker(const Contract& contract) const;
  std::vector<std::shared_ptr<Ticker>> tickers() const;
  std::vector<Ticker*> pendingTickers() const { return wrapper.pendingTickers; }

  // ---- market depth and historical bars (depth.cpp, historical.cpp) --------
  // Subscribes the book; the ticker's domBids / domAsks follow it until
  // cancelMktDepth, a broker refusal or a disconnect.
  std::shared_ptr<Ticker> reqMktDepth(const Contract& contract, int numRows = 5, bool isSmartDepth = false,
                                      std::vector<TagValue> mktDepthOptions = {});
  bool cancelMktDepth(const Contract& contract, bool isSmartDepth = false);
  // The book of one run, ended by its own request id as subscribeMktData's
  // subscriptions are; unsubscribeMktDepth sends nothing for a book that
  // died with its connection or that the broker ended.
  Subscription subscribeMktDepth(const Contract& contract, int numRows, bool isSmartDepth,
                                 std::vector<TagValue> mktDepthOptions = {});
  bool unsubscribeMktDepth(int reqId, bool isSmartDepth);
  // Whether the broker still feeds the book of `reqId`: not once the
  // subscription ended (a cancel, a refusal, a lost connection), after
  // which its levels are the last it sent, not the book as it stands.
  bool isDepthLive(int reqId) const { return wrapper.reqId2DepthTicker.count(reqId) != 0; }
  // The bars of one request. A broker refusal answers at once with no bars
  // (the error in errorCode / errorMessage); no answer within `timeout`
  // seconds (<= 0: no limit) cancels the request and answers no bars.
  boost::asio::awaitable<BarDataList> reqHistoricalDataAsync(Contract contract, EndDateTime endDateTime,
                                                             std::string durationStr, std::string barSizeSetting,
                                                             std::string whatToShow, bool useRTH,
                                                             int formatDate = 1, bool keepUpToDate = false,
                                                             std::vector<TagValue> chartOptions = {},
                                                             double timeout = 60);

  // ---- orders -------------------------------------------------------------
  std::shared_ptr<Trade> placeOrder(const Contract& contract, Order order);
  std::shared_ptr<Trade> cancelOrder(const Order& order, std::string manualCancelOrderTime = "");
  boost::asio::awaitable<std::optional<OrderState>> whatIfOrderAsync(Contract contract, Order order);
  void reqGlobalCancel() { client.reqGlobalCancel(); }
  std::vector<std::shared_ptr<Trade>> trades() const;
  // The record the client holds now for `order` (by client and order id, or
  // by perm id); none when it holds none. A reconnect builds new records, so
  // one held from before it may no longer be the one that gets the statuses.
  std::shared_ptr<Trade> tradeFor(const Order& order) const;
  std::vector<std::shared_ptr<Trade>> openTrades() const;
  std::vector<Order> orders() const;
  std::vector<Order> openOrders() const;
  boost::asio::awaitable<std::vector<std::shared_ptr<Trade>>> reqOpenOrdersAsync();
  boost::asio::awaitable<std::vector<std::shared_ptr<Trade>>> reqAllOpenOrdersAsync();
  boost::asio::awaitable<std::vector<std::shared_ptr<Trade>>> reqCompletedOrdersAsync(bool apiOnly);
  void reqAutoOpenOrders(bool autoBind = true) { client.reqAutoOpenOrders(autoBind); }

  // ---- executions ---------------------------------------------------------
  std::vector<std::shared_ptr<Fill>> fills() const { return wrapper.fillOrder; }
  std::vector<Execution> executions() const;
  boost::asio::awaitable<std::vector<std::shared_ptr<Fill>>> reqExecutionsAsync(ExecutionFilter filter = {});
  // How many whole executions lists (asked with no filter) the broker has
  // ended on this connection, counting those whose waiter had given up by
  // then; executionListEndEvent is raised as each one ends.
  int executionListsEnded() const { return executionListsEnded_; }
  Event<> executionListEndEvent{"executionListEndEvent"};

  // ---- account ------------------------------------------------------------
  std::vector<Position> positions(const std::string& account = "") const;
  boost::asio::awaitable<std::vector<Position>> reqPositionsAsync();
  std::vector<PortfolioItem> portfolio(const std::string& account = "") const;
  std::vector<AccountValue> accountValues(const std::string& account = "") const;
  std::vector<AccountValue> accountSummary(const std::string& account = "") const;
  boost::asio::awaitable<void> reqAccountUpdatesAsync(std::string account);
  boost::asio::awaitable<std::vector<AccountValue>> reqAccountSummaryAsync();
  std::shared_ptr<PnL> reqPnL(const std::string& account, const std::string& modelCode = "");
  void cancelPnL(const std::string& account, const std::string& modelCode = "");
  std::vector<std::shared_ptr<PnL>> pnl(const std::string& account = "") const;
  std::shared_ptr<PnLSingle> reqPnLSingle(const std::string& account, const std::string& modelCode, int conId);
  void cancelPnLSingle(const std::string& account, const std::string& modelCode, int conId);
  std::vector<std::shared_ptr<PnLSingle>> pnlSingle(const std::string& account = "") const;

  // ---- news ---------------------------------------------------------------
  void reqNewsBulletins(bool allMessages) { client.reqNewsBulletins(allMessages); }
  void cancelNewsBulletins() { client.cancelNewsBulletins(); }
  std::vector<NewsBulletin> newsBulletins() const;
  std::vector<NewsTick> newsTicks() const { return wrapper.newsTicks; }

  // ---- fundamental data and news (news_requests.cpp) ----------------------
  // Each waits requestTimeout seconds. A broker error for the request throws
  // RequestFailed, a lost connection ConnectionError; an empty answer is an
  // empty result, and so is no answer in time (the request is then forgotten).
  // The report's XML document as the broker sent it.
  boost::asio::awaitable<std::string> reqFundamentalDataAsync(Contract contract, std::string reportType);
  // The account's news providers, in the broker's order.
  boost::asio::awaitable<std::vector<NewsProvider>> reqNewsProvidersAsync();
  // Headlines of the providers ("BRFG+DJNL") about one contract, newest
  // first as the broker sends them; start and end as the broker's time texts
  // (empty: no bound).
  boost::asio::awaitable<std::vector<HistoricalNews>> reqHistoricalNewsAsync(int conId, std::string providerCodes,
                                                                            std::string startDateTime,
                                                                            std::string endDateTime,
                                                                            int totalResults);
  boost::asio::awaitable<std::optional<NewsArticle>> reqNewsArticleAsync(std::string providerCode,
                                                                        std::string articleId);

  // Awaits a started request; throws TimeoutError (and forgets the request)
  // after `timeout` seconds (<= 0: no limit), ConnectionError when the
  // connection ended meanwhile.
  boost::asio::awaitable<std::shared_ptr<Request>> awaitRequest(std::shared_ptr<Request> req, double timeout);

 private:
  // Returns once the request's message has left the pacing queue, or once it
  // was answered (whichever comes first).
  boost::asio::awaitable<void> awaitSent(std::shared_ptr<Request> req);
  // The answers to a set of contract lookups already sent, each waited for
  // up to `wait` seconds.
  boost::asio::awaitable<std::vector<Qualified>> collectQualified(
      std::vector<Contract> contracts, std::vector<std::pair<int, std::shared_ptr<Request>>> reqs, bool returnAll,
      double wait);

  void armWatchdog(double delay);
  boost::asio::io_context& io_;
  double watchdogTimeout_ = 0;
  std::chrono::steady_clock::time_point lastData_{};
  std::unique_ptr<boost::asio::steady_timer> watchdog_;
  std::map<std::pair<std::string, std::string>, int> pnlKey2ReqId_;
  std::map<std::tuple<std::string, std::string, int>, int> pnlSingleKey2ReqId_;
  // The market-data request ids of each ticker, newest last, with the
  // pacing ticket of each request: a cancel finds its subscription without
  // a pass over every open one, and takes back a request still queued.
  // Entries the wrapper has since forgotten (a reconnect) are dropped when met.
  std::unordered_map<const Ticker*, std::vector<std::pair<int, std::uint64_t>>> mktDataReqs_;
  // The pacing ticket of each subscribeMktData request not ended yet; kept
  // apart from mktDataReqs_ so that a cancel by contract never finds them.
  std::unordered_map<int, std::uint64_t> ownMktData_;
  // The whole executions lists asked on this connection and not ended yet.
  std::set<int> wholeExecutionReqs_;
  int executionListsEnded_ = 0;
};

}  // namespace tws
