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
  std::size_t connectionCount() const;
  // Every request frame received so far, in order (the handshake excluded).
  const std::vector<ReceivedFrame>& received() const { return received_; }
  // The gateway's live orders by order id (placed, modified, filled, cancelled).
  const std::map<int, OrderRecord>& orders() const { return orders_; }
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
  // The version the handshake answers with (to test unsupported versions).
  void setHandshakeVersion(int version) { handshakeVersion_ = version; }
  // Orders whose fills the scenario would make are left resting instead.
  void holdFills(bool on) { holdFills_ = on; }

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
                                        bool snapshot);
  std::vector<std::string> onPlaceOrder(OrderRecord order);
  std::vector<std::string> onCancelOrder(int orderId);
  std::vector<std::string> onExecutions(int reqId, const ExecutionFilter& filter);
  std::vector<std::string> onAccountUpdates(const std::string& account);
  std::vector<std::string> onAccountSummary(int reqId, const std::string& tags);
  std::vector<std::string> onPnLSingle(int reqId, const std::string& account, int conId);
  std::vector<std::string> openOrders();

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
  static bool connectionOpen(const Connection& c);
  static int connectionId(const Connection& c);

  const InstrumentSpec* findInstrument(const ContractSpec& c) const;
  void applyTick(Instrument& inst, int tickType, double value, std::optional<double> size);
  std::vector<std::string> quotePayloads(int reqId, const Quote& q) const;
  // Fills the order as far as the quote allows; returns the messages it makes.
  std::vector<std::string> tryFill(OrderRecord& o);
  void fillRestingOrders(int conId);
  OrderStateFigures orderState(const OrderRecord& o) const;
  void recordFill(OrderRecord& o, double qty, double price, std::vector<std::string>& out);

  boost::asio::io_context& io_;
  Scenario scenario_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::map<int, Instrument> instruments_;
  std::map<int, OrderRecord> orders_;
  std::vector<ExecutionRecord> fills_;
  std::vector<PositionSpec> positions_;
  // Market data subscriptions: (connection id, request id) -> contract id.
  std::map<std::pair<int, int>, int> subscriptions_;
  std::vector<ReceivedFrame> received_;
  std::map<int, std::chrono::milliseconds> delays_;
  std::set<int> withheld_;
  std::function<void(const std::string&)> log_;
  int handshakeVersion_ = 0;
  int nextPermId_ = 1000000;
  int nextExecSeq_ = 1;
  int nextConnectionId_ = 1;
  bool stalled_ = false;
  bool holdFills_ = false;
  int nextOrderId_ = 1;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace fakegw
