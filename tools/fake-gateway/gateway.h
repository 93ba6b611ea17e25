// A fake broker gateway: the server side of the broker's socket protocol on
// 127.0.0.1, driven by a scenario, with controls a test uses to inject ticks,
// break the connection, hold back replies and send broker errors.
//
// Everything runs on the io_context given to the constructor; the controls
// must be called from that io_context's thread (tests call them between
// run_for/poll steps, the executable from its command reader).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake-gateway/messages.h"
#include "fake-gateway/scenario.h"

namespace fakegw {

// Tick types the gateway uses for quotes.
namespace tick {
inline constexpr int BID_SIZE = 0, BID = 1, ASK = 2, ASK_SIZE = 3, LAST = 4, LAST_SIZE = 5,
                     HIGH = 6, LOW = 7, VOLUME = 8, CLOSE = 9, OPEN = 14;
}

// The contract id the broker gives every combination (BAG) contract.
inline constexpr int kBagConId = 28812380;

// The gateway's orders keyed as the broker keys them, by (client id, order
// id): one client's order 123 is not another's.
struct OrderBook {
  using Key = std::pair<int, int>;
  std::map<Key, OrderRecord> all;
  // The ids of each parent's children by (client id, parent id), in id order,
  // so a bracket's steps touch only its own group. put() keeps it current.
  std::map<Key, std::set<int>> children;

  // Adds the order, or replaces the one under its key, and files it under its parent.
  OrderRecord& put(OrderRecord o);
  // The ids of this client's orders whose parent is parentId (none: an empty set).
  const std::set<int>& childrenOf(int clientId, int parentId) const;

  // The one order with this id, whichever client placed it; throws
  // std::out_of_range when there is none or more than one.
  const OrderRecord& at(int orderId) const;
  const OrderRecord& at(int clientId, int orderId) const { return all.at({clientId, orderId}); }
  const OrderRecord* find(int clientId, int orderId) const;
  bool empty() const { return all.empty(); }
  std::size_t size() const { return all.size(); }
  auto begin() const { return all.begin(); }
  auto end() const { return all.end(); }
};

// What the gateway has received and holds now (report()).
struct MarketDataSubscription {
  int connection = 0;
  int clientId = 0;
  int reqId = 0;
  int conId = 0;                       // kBagConId for a combination
  std::vector<tws::ComboLeg> legs;     // a combination's legs
  std::string genericTicks;
};
struct DepthSubscription {
  int connection = 0;
  int reqId = 0;
  int conId = 0;
  bool smart = false;
};
struct CancelRecord {
  int connection = 0;
  int clientId = 0;
  int orderId = 0;
};
struct Report {
  std::vector<OrderRecord> orders;     // every order kept, by (client id, order id)
  std::vector<OrderRecord> whatIfs;    // previews, in arrival order (they place nothing)
  std::vector<OrderRecord> placements; // every placeOrder request as read, modifications too, in arrival order
  std::vector<CancelRecord> cancels;   // cancel requests, in arrival order
  int globalCancels = 0;
  std::vector<MarketDataSubscription> marketData;  // streaming subscriptions open now
  std::vector<DepthSubscription> depth;            // depth subscriptions open now
  std::size_t connections = 0;
  std::size_t connectionsSoFar = 0;    // every connection accepted since start
};

// The report as one line of JSON (the `report` control line).
std::string reportJson(const Report& r);

// One request frame as the gateway received it.
struct ReceivedFrame {
  int connection = 0;
  int msgId = -1;
  std::vector<std::string> fields;  // the whole payload, the message id first
};

class Gateway {
 public:
  Gateway(boost::asio::io_context& io, Scenario scenario);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port) and starts accepting.
  void start(unsigned short port = 0);
  // Closes the listener and every connection.
  void stop();
  unsigned short port() const;

  const Scenario& scenario() const { return scenario_; }
  // The reports, providers, headlines and articles it answers from; a test
  // may change them between requests.
  NewsFeedSpec& newsFeed() { return scenario_.newsFeed; }
  std::size_t connectionCount() const;
  // Every request frame received so far, in order (the handshake excluded).
  const std::vector<ReceivedFrame>& received() const { return received_; }
  // The gateway's orders (placed, modified, filled, cancelled), by (client id, order id).
  const OrderBook& orders() const { return orders_; }
  // What the gateway received and holds now: orders with every field and
  // leg, cancels, the market-data and depth subscriptions open, connections.
  Report report() const;
  // Optional sink for the gateway's own diagnostics.
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // ---- controls ----
  // A price or size tick on an instrument: updates its quote (and so the
  // prices orders fill at), goes to every subscriber, and fills resting
  // orders that became marketable.
  void injectTick(int conId, int tickType, double value, std::optional<double> size = std::nullopt);
  void injectTickString(int conId, int tickType, const std::string& text);
  // A broker error message to every connection (reqId -1 for a general one).
  void sendError(int reqId, int code, const std::string& text);
  // Raw bytes to every connection, as they stand (for malformed frames).
  void sendRaw(const std::string& bytes);
  // Closes every connection at once, without a goodbye.
  void dropConnections();
  // Writes the bytes, then closes (a gateway that dies mid-message).
  void sendAndClose(const std::string& bytes);
  // While stalled the gateway neither reads requests nor writes anything;
  // what it would have sent is kept and goes out when the stall ends.
  void stall(bool on);
  // Replies to requests with this message id wait this long (0 clears it).
  void delayReplies(int requestMsgId, std::chrono::milliseconds delay);
  // Requests with this message id get no reply at all until released.
  void withholdReplies(int requestMsgId, bool on = true);
  // Contract-details requests that match this instrument get no reply (a
  // broker that never answers one lookup); other lookups are answered.
  void withholdDetails(int conId, bool on = true);
  // The version the handshake answers with (to test unsupported versions).
  void setHandshakeVersion(int version) { handshakeVersion_ = version; }
  // Orders whose fills the scenario would make are left resting instead
  // (until the next quote change after it is switched off).
  void holdFills(bool on) { holdFills_ = on; }
  // Stops holding fills and fills at once what the quotes allow now.
  void releaseFills();
  // Every modification of that order id (any client's) is refused with the
  // broker error `code` and `text`, the order left as it was, until
  // acceptModifications; a placement under a new id is not concerned.
  void refuseModifications(int orderId, int code, std::string text) { refusals_[orderId] = {code, std::move(text)}; }
  void acceptModifications(int orderId) { refusals_.erase(orderId); }
  // Every cancel of that order id (any client's) is refused with the broker
  // error `code` and `text` (161 "Cancel attempted when order is not in a
  // cancellable state" is the broker's usual), the order left working, until
  // acceptCancels.
  void refuseCancels(int orderId, int code, std::string text) { cancelRefusals_[orderId] = {code, std::move(text)}; }
  void acceptCancels(int orderId) { cancelRefusals_.erase(orderId); }
  // While held, a cancel of a working order is read and answered
  // "PendingCancel" only, the order left pending cancel (replayed so, and
  // still filling) until releaseCancels ends each such order "Cancelled"; a
  // cancel of an order already pending cancel is refused with 161.
  void holdCancels() { holdCancels_ = true; }
  void releaseCancels();

 private:
  struct Connection;
  struct Quote {
    std::optional<double> bid, ask, last, bidSize, askSize, lastSize;
    std::optional<double> high, low, close, open, volume;
  };
  struct Instrument {
    const InstrumentSpec* spec = nullptr;
    Quote quote;
    std::mt19937 rng;
  };

  friend struct GatewayAccess;

  // Every coroutine gets the gateway's life token when it is spawned and
  // checks it after each wait: the gateway may be gone by the time it resumes.
  using Life = std::weak_ptr<int>;
  boost::asio::awaitable<void> acceptLoop(Life life);
  boost::asio::awaitable<void> serve(Life life, std::shared_ptr<Connection> conn);
  boost::asio::awaitable<void> writeLoop(Life life, std::shared_ptr<Connection> conn);
  boost::asio::awaitable<void> walkLoop(Life life, int conId);
  boost::asio::awaitable<void> scriptedTicks(Life life, std::shared_ptr<Connection> conn, int reqId, int conId);
  boost::asio::awaitable<void> delayedReplies(Life life, std::shared_ptr<Connection> conn,
                                              std::vector<std::string> payloads,
                                              std::chrono::milliseconds delay);

  void handle(const std::shared_ptr<Connection>& conn, std::string_view payload);
  void reply(const std::shared_ptr<Connection>& conn, int requestMsgId, std::vector<std::string> payloads);
  void send(const std::shared_ptr<Connection>& conn, std::string payload);
  void broadcast(const std::string& payload);
  void closeConnection(const std::shared_ptr<Connection>& conn);

  // Request handlers; each returns the reply payloads.
  std::vector<std::string> onContractDetails(int reqId, const ContractSpec& want);
  std::vector<std::string> onMarketData(const std::shared_ptr<Connection>& conn, int reqId, const ContractSpec& c,
                                        const std::string& genericTicks, bool snapshot);
  std::vector<std::string> computedTicks(int reqId, const InstrumentSpec& spec, const std::string& genericTicks) const;
  std::vector<std::string> onBagMarketData(const std::shared_ptr<Connection>& conn, int reqId, const ContractSpec& c,
                                           const std::string& genericTicks, bool snapshot);
  std::vector<std::string> onPlaceOrder(const std::shared_ptr<Connection>& conn, OrderRecord order);
  std::vector<std::string> onCancelOrder(int clientId, int orderId);
  // Ends the order "Cancelled", its bracket children with it: the messages.
  std::vector<std::string> endCancelled(OrderRecord& o);
  std::vector<std::string> onExecutions(int reqId, const ExecutionFilter& filter);
  std::vector<std::string> onAccountUpdates(const std::string& account);
  std::vector<std::string> onAccountSummary(int reqId, const std::string& tags);
  std::vector<std::string> onPnLSingle(int reqId, const std::string& account, int conId);
  // The open orders a client sees (client 0: every client's).
  std::vector<std::string> openOrders(int clientId, bool allClients);
  std::vector<std::string> openOrderPayloads(int clientId, bool allClients);
  std::vector<std::string> completedOrders(int clientId, bool allClients);
  // Order messages go to the order's client and to client 0's connections;
  // `except` is left out (it gets them as its reply).
  void deliver(int clientId, const std::vector<std::string>& msgs, const Connection* except = nullptr);

  // Fundamental data and news (news.cpp): answers those requests (false for
  // any other message id), and starts the news ticks of a market-data
  // subscription whose generic tick list asks for them.
  bool handleNews(const std::shared_ptr<Connection>& conn, int msgId, tws::FieldReader& r);
  void startNewsTicks(const std::shared_ptr<Connection>& conn, int connId, int reqId, const std::string& genericTicks);
  boost::asio::awaitable<void> newsTicksLoop(Life life, std::shared_ptr<Connection> conn, int connId, int reqId,
                                             std::vector<NewsTickSpec> ticks);

  // Market depth and bar history (depth.cpp): answers those requests (false
  // for any other message id) and streams each depth subscription's changes.
  struct MarketState;
  std::shared_ptr<MarketState> market_;
  bool handleMarket(const std::shared_ptr<Connection>& conn, int msgId, tws::FieldReader& r);
  boost::asio::awaitable<void> depthLoop(Life life, std::shared_ptr<Connection> conn, int connId, int reqId);
  boost::asio::awaitable<void> refillLoop(Life life, std::shared_ptr<Connection> conn, int connId, int reqId,
                                         int afterMs);
  std::vector<DepthSubscription> depthSubscriptions() const;
  static bool connectionOpen(const Connection& c);
  static int connectionId(const Connection& c);

  const InstrumentSpec* findInstrument(const ContractSpec& c) const;
  OrderRecord openOrderRecord(const OpenOrderSpec& spec);
  void applyTick(Instrument& inst, int tickType, double value, std::optional<double> size);
  std::vector<std::string> quotePayloads(int reqId, const Quote& q) const;
  // Fills the order as far as the quote allows, then what its fill
  // releases (bracket children) or ends (its OCA group); appends the messages.
  void fillOrder(OrderRecord& o, std::vector<std::string>& out);
  void tryFill(OrderRecord& o, std::vector<std::string>& out);
  void afterFill(OrderRecord& o, std::vector<std::string>& out);
  void fillRestingOrders(int conId);
  void fillEverything();
  OrderStateFigures orderState(const OrderRecord& o) const;
  void recordFill(OrderRecord& o, double qty, double price, std::vector<std::string>& out);
  // One execution on one contract (an order's, or a combination's leg).
  void recordExecution(const OrderRecord& o, const ContractSpec& contract, const std::string& action, double qty,
                       double price, double cumQty, double avgPrice, bool movesPosition, std::vector<std::string>& out);
  // Sends the held parent and its children once the last child is transmitted.
  void transmitGroup(OrderRecord& parent, std::vector<std::string>& out);
  // A combination's quote from its legs' quotes (absent sides stay absent).
  Quote bagQuote(const std::vector<tws::ComboLeg>& legs) const;
  void sendBagQuotes(int legConId);
  // Options whose underlying price follows this instrument get a new model computation.
  void sendUnderlyingMoves(int underConId);

  boost::asio::io_context& io_;
  Scenario scenario_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::map<int, Instrument> instruments_;
  OrderBook orders_;
  std::vector<OrderRecord> whatIfs_;
  std::vector<OrderRecord> placements_;
  std::vector<CancelRecord> cancels_;
  int globalCancels_ = 0;
  std::vector<ExecutionRecord> fills_;
  std::vector<PositionSpec> positions_;
  // Market data subscriptions by (connection id, request id).
  struct Subscription {
    int conId = 0;  // kBagConId for a combination
    std::vector<tws::ComboLeg> legs;
    std::string genericTicks;
  };
  std::map<std::pair<int, int>, Subscription> subscriptions_;
  // The same keys by the subscription's contract id, in the same order, so a
  // tick finds its subscribers without a walk over every subscription. Kept
  // by subscribe and unsubscribe, the only places subscriptions change.
  std::map<int, std::set<std::pair<int, int>>> subscribersOf_;
  void subscribe(std::pair<int, int> key, Subscription sub);
  void unsubscribe(std::pair<int, int> key);
  std::vector<ReceivedFrame> received_;
  std::map<int, std::chrono::milliseconds> delays_;
  std::set<int> withheld_;
  std::set<int> withheldDetails_;  // contract ids whose lookups go unanswered
  std::map<int, std::pair<int, std::string>> refusals_;  // order id -> error code and text
  std::map<int, std::pair<int, std::string>> cancelRefusals_;  // the same, for cancels
  std::function<void(const std::string&)> log_;
  int handshakeVersion_ = 0;
  int nextPermId_ = 1000000;
  int nextExecSeq_ = 1;
  int nextConnectionId_ = 1;
  std::size_t connectionsSoFar_ = 0;
  bool stalled_ = false;
  bool holdFills_ = false;
  bool holdCancels_ = false;
  int nextOrderId_ = 1;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace fakegw
