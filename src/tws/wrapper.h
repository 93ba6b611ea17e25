// The client's live state and its events, fed by the decoder: tickers, trades,
// fills, positions, portfolio, account values, P&L, news, and the requests
// waiting for their answers. No I/O here, so tests, the fuzz target and the
// benchmark drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tws/bars.h"
#include "tws/contract.h"
#include "tws/event.h"
#include "tws/news.h"
#include "tws/objects.h"

namespace tws {

// A broker error that ended a request.
struct RequestError {
  int reqId = -1;
  int code = 0;
  std::string message;
};

// One request waiting for its answer. The results it gathers depend on its
// kind; onDone runs once when the answer is complete (or the request failed).
struct Request {
  std::string key;
  std::vector<ContractDetails> details;
  std::vector<std::shared_ptr<Fill>> fills;
  std::vector<std::shared_ptr<Trade>> trades;
  std::vector<PriceIncrement> increments;
  std::vector<AccountValue> values;
  std::optional<OrderState> orderState;
  std::optional<Contract> contract;
  std::vector<BarData> bars;
  std::string barsStart, barsEnd;
  NewsAnswer news;  // fundamental data and news requests (news.h)
  bool done = false;
  // The client's ticket of the message that asked (0: no need to wait for
  // its sending); its time-out counts from when that message left.
  std::uint64_t ticket = 0;
  std::optional<RequestError> error;
  std::function<void()> onDone;
};

// (clientId, orderId) for orders of API clients; (permId) for others.
using OrderKey = std::tuple<int, int, int>;

// Records the order's figures as the broker reported or accepted them.
void noteBrokerFigures(Trade& trade, const Order& o);

// Whether the broker sends `code` as a notice on an order that goes on
// working (a preset applied, a price capped): it ends nothing, also before
// the order's first acknowledgement. Any other error on an order the broker
// has not acknowledged is its rejection.
bool isOrderNoticeCode(int code);
// Codes by which the broker refuses a cancel.
bool isCancelRefusal(int code);

class Wrapper {
 public:
  Wrapper();

  // ---- live state -------------------------------------------------------
  int clientId = -1;
  std::vector<std::string> accounts;
  std::optional<int> nextValidId;
  Time lastTime{};
  std::map<std::string, std::map<std::string, AccountValue>> accountValues;  // account -> key
  std::map<std::string, std::map<std::string, AccountValue>> acctSummary;    // account -> key
  std::map<std::string, std::map<int, PortfolioItem>> portfolio;            // account -> conId
  std::map<std::string, std::map<int, Position>> positions;                 // account -> conId
  std::map<OrderKey, std::shared_ptr<Trade>> trades;
  std::unordered_map<int, std::shared_ptr<Trade>> permId2Trade;
  std::map<std::string, std::shared_ptr<Fill>> fills;                       // execId -> fill
  std::vector<std::shared_ptr<Fill>> fillOrder;                             // in arrival order
  std::map<std::string, CommissionReport> pendingCommissions;               // before their execution
  // What a reconnect does not forget (reset keeps it): the ids the session
  // knew for each permanent id, the orders this session's client placed,
  // and every execution id it has seen. The broker names a completed order by
  // its permanent id alone, and a reload answers every execution again.
  std::unordered_map<int, std::pair<int, int>> permIdIds;  // permId -> (clientId, orderId)
  std::set<std::pair<int, int>> placedOrders;              // (clientId, orderId)
  std::unordered_set<std::string> execIdsSeen;
  std::map<int, NewsBulletin> newsBulletins;
  std::vector<NewsTick> newsTicks;
  std::unordered_map<int, std::shared_ptr<Ticker>> reqId2Ticker;
  std::unordered_map<int, std::shared_ptr<Ticker>> reqId2DepthTicker;  // depth subscriptions
  std::unordered_map<Contract, std::shared_ptr<Ticker>, ContractHash> tickers;
  std::unordered_map<int, std::shared_ptr<PnL>> reqId2PnL;
  std::unordered_map<int, std::shared_ptr<PnLSingle>> reqId2PnlSingle;
  std::unordered_map<int, Contract> reqId2Contract;
  std::map<std::string, std::shared_ptr<Request>> requests;
  std::vector<Ticker*> pendingTickers;
  // Request ids whose stray ticks are not logged (again): cancelled ones and
  // those logged once, in ascending order. Forgotten in full past a bound.
  // One block, not a node per id: a node left behind by each of 20,000
  // one-shot quotes pinned the pages of the garbage around it, and 20-60 MB a
  // run stayed resident that no trim could give back.
  std::vector<int> quietTickerIds;
  // Told of every order id the broker reports, so new ids stay above them.
  std::function<void(int)> onOrderIdSeen;
  // Told of the end of every executions answer, also of one nobody waits
  // for any more.
  std::function<void(int reqId)> onExecutionsEnd;
  // Whether a cancel the session sent for the order awaits the broker's
  // answer (kept by the session across reconnects; unset: none is).
  std::function<bool(const Trade&)> cancelAsked;

  // ---- events -----------------------------------------------------------
  Event<const std::vector<Ticker*>&> pendingTickersEvent{"pendingTickersEvent"};
  Event<AccountValue&> accountSummaryEvent{"accountSummaryEvent"};
  Event<AccountValue&> accountValueEvent{"accountValueEvent"};
  Event<PnL&> pnlEvent{"pnlEvent"};
  Event<PnLSingle&> pnlSingleEvent{"pnlSingleEvent"};
  Event<Trade&> orderStatusEvent{"orderStatusEvent"};
  Event<Trade&> openOrderEvent{"openOrderEvent"};
  Event<Trade&> newOrderEvent{"newOrderEvent"};
  Event<Trade&> orderModifyEvent{"orderModifyEvent"};
  Event<Trade&> cancelOrderEvent{"cancelOrderEvent"};
  // Live executions, and those of this session's own orders made while the
  // connection was down, once each, when a reload first brings them.
  Event<Trade&, Fill&> execDetailsEvent{"execDetailsEvent"};
  // An order this session placed, completed while the connection was down,
  // as the broker's replay of completed orders tells it.
  Event<Trade&> completedOrderEvent{"completedOrderEvent"};
  Event<Trade&, Fill&, CommissionReport&> commissionReportEvent{"commissionReportEvent"};
  Event<int, int, const std::string&, const Contract*> errorEvent{"errorEvent"};
  // A broker error on an acknowledged working order: the change or cancel
  // sent for it was refused, and the record is back to the broker's figures.
  Event<Trade&, int, const std::string&> orderRefusedEvent{"orderRefusedEvent"};
  // A broker error on an order that had already ended: what was sent for it
  // came too late and changed nothing; the record stays as it ended.
  Event<Trade&, int, const std::string&> endedOrderRefusedEvent{"endedOrderRefusedEvent"};
  Event<NewsBulletin&> newsBulletinEvent{"newsBulletinEvent"};
  Event<NewsTick&> tickNewsEvent{"tickNewsEvent"};
  Event<Position&> positionEvent{"positionEvent"};
  Event<PortfolioItem&> updatePortfolioEvent{"updatePortfolioEvent"};
  Event<> connectedEvent{"connectedEvent"};
  Event<> disconnectedEvent{"disconnectedEvent"};
  Event<double> timeoutEvent{"timeoutEvent"};
  Event<> updateEvent{"updateEvent"};

  // ---- requests ---------------------------------------------------------
  std::shared_ptr<Request> startReq(const std::string& key, const Contract* contract = nullptr);
  std::shared_ptr<Request> startReq(int reqId, const Contract* contract = nullptr);
  void endReq(const std::string& key, std::optional<RequestError> error = std::nullopt);
  // Forgets a request without completing it (after a time-out).
  void dropReq(const std::string& key);
  bool isRequest(int reqId) const { return requests.count(std::to_string(reqId)) != 0; }
  // Completes every waiting request with a connection error.
  void failAllRequests(const std::string& message);

  // The contract's ticker, made (and kept when the contract is hashable) when it has none.
  std::shared_ptr<Ticker> tickerFor(const Contract& contract);
  std::shared_ptr<Ticker> startTicker(int reqId, const Contract& contract);
  std::shared_ptr<Ticker> endTicker(int reqId);
  // A tick for a request id with no ticker: the ticks of a cancelled
  // subscription still on their way are dropped quietly, any other id is
  // logged once (a bulk quote's thousands of subscriptions would otherwise
  // log a line per tick).
  void unknownTickerId(int reqId, std::string_view handler);
  OrderKey orderKey(int clientId, int orderId, int permId) const;
  // Notes an order this session's client sent for the first time.
  void notePlaced(int clientId, int orderId) { placedOrders.emplace(clientId, orderId); }
  bool placedHere(int clientId, int orderId) const {
    return clientId == this->clientId && placedOrders.count({clientId, orderId}) != 0;
  }

  // ---- batches: called around each chunk of received frames ------------
  void startBatch();
  void endBatch();
  void addPending(Ticker& t);

  // Clears all state of a connection (on disconnect); what the session knew
  // of order ids and executions stays.
  void reset();

  // ---- handlers (called by the decoder) ---------------------------------
  void nextValidIdMsg(int id);
  void managedAccounts(const std::string& list);
  void updateAccountValue(const std::string& tag, const std::string& val,
                          const std::string& currency, const std::string& account);
  void accountDownloadEnd(const std::string& account);
  void accountSummary(int reqId, const std::string& account, const std::string& tag,
                      const std::string& value, const std::string& currency);
  void accountSummaryEnd(int reqId);
  void updatePortfolio(const Contract& c, double position, double marketPrice, double marketValue,
                       double averageCost, double unrealizedPNL, double realizedPNL,
                       const std::string& account);
  void position(const std::string& account, const Contract& c, double pos, double avgCost);
  void positionEnd();
  void pnl(int reqId, double daily, double unrealized, double realized);
  void pnlSingle(int reqId, double pos, double daily, double unrealized, double realized, double value);
  void openOrder(int orderId, const Contract& c, const Order& o, const OrderState& st);
  void openOrderEnd();
  void completedOrder(const Contract& c, const Order& o, const OrderState& st);
  void completedOrdersEnd();
  void orderStatus(int orderId, const std::string& status, double filled, double remaining,
                   double avgFillPrice, int permId, int parentId, double lastFillPrice, int clientId,
                   const std::string& whyHeld, double mktCapPrice);
  void execDetails(int reqId, const Contract& c, const Execution& e);
  void execDetailsEnd(int reqId);
  void commissionReport(CommissionReport r);
  void contractDetails(int reqId, ContractDetails cd);
  void contractDetailsEnd(int reqId);
  void marketRule(int ruleId, std::vector<PriceIncrement> increments);
  void marketDataType(int reqId, int type);
  void priceSizeTick(int reqId, int tickType, std::optional<double> price, std::optional<double> size);
  void tickSize(int reqId, int tickType, std::optional<double> size);
  void tickGeneric(int reqId, int tickType, double value);
  void tickString(int reqId, int tickType, std::string_view value);
  void tickOptionComputation(int reqId, int tickType, const OptionComputation& comp);
  void tickReqParams(int reqId, double minTick, const std::string& bboExchange, int permissions);
  void tickSnapshotEnd(int reqId);
  void tickNews(int reqId, NewsTick n);
  void updateNewsBulletin(int msgId, int msgType, const std::string& message, const std::string& origExchange);
  void error(int reqId, int code, const std::string& message, const std::string& advancedJson);
  void currentTime(std::int64_t t);
  // `tell`: whether the line on the refusal is written (else only counted).
  void refuseChange(Trade& trade, int code, const std::string& message, const std::string& line, bool tell = true);

  // Market depth and historical bars (depth.cpp, historical.cpp).
  std::shared_ptr<Ticker> startDepth(int reqId, const Contract& contract);
  std::shared_ptr<Ticker> endDepth(int reqId);
  void updateMktDepth(int reqId, int position, int operation, int side, double price, double size);
  void updateMktDepthL2(int reqId, int position, const std::string& marketMaker, int operation, int side,
                        double price, double size, bool isSmartDepth);
  void depthError(int reqId, int code, bool isWarning);
  void historicalData(int reqId, std::vector<BarData> bars);
  void historicalDataEnd(int reqId, const std::string& start, const std::string& end);

  // Fundamental data and news (news.cpp).
  NewsAnswer* newsAnswer(int reqId);
  void fundamentalData(int reqId, std::string data);
  void newsProviders(std::vector<NewsProvider> providers);
  void historicalNews(int reqId, HistoricalNews item);
  void historicalNewsEnd(int reqId, bool hasMore);
  void newsArticle(int reqId, NewsArticle article);

};

}  // namespace tws
