// The socket side of the broker client: TCP connect, the API handshake,
// framed reads decoded into the Wrapper, paced writes, request ids.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tws/decoder.h"
#include "tws/encoder.h"
#include "tws/wire.h"
#include "tws/wrapper.h"
#include "velk/clock.h"
#include "velk/loop.h"
#include "velk/loop_timer.h"

namespace tws {

// "Not connected", a refused handshake, a connection lost during a request.
class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply that did not come in time.
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The queues messages wait in behind the pacing, served in this order: every
// message on a trader's order's path (its lookups, market rules, previews,
// placements, modifications and cancels) first, then requests for data, then
// the requests of a bulk command (many qualifications or subscriptions at
// once). Within one lane messages keep their order.
enum class Lane : std::uint8_t { Orders = 0, Requests = 1, Bulk = 2 };

class Client {
 public:
  // At most maxRequests messages leave within any requestsInterval window.
  int maxRequests = 45;
  std::chrono::milliseconds requestsInterval{1000};
  // Of every window, this many messages are kept for the orders lane: the
  // other lanes together send at most othersPerWindow(), so an order never
  // waits for a window that requests and bulk work have filled. A window
  // smaller than twice the room (a pacing set low) keeps nothing back.
  int ordersRoom = 10;
  int othersPerWindow() const;

  Client(boost::asio::io_context& io, Wrapper& wrapper);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects, performs the handshake and startApi, and returns when the
  // broker has sent the next valid id and the managed accounts. timeout <= 0
  // waits without limit. Throws TimeoutError, ConnectionError or the socket's
  // system_error; the client is disconnected afterwards.
  boost::asio::awaitable<void> connectAsync(std::string host, int port, int clientId, double timeout);
  void disconnect();
  // Marks the connection as fully set up: from now on its end is reported
  // through onConnectionClosed (a connection that fails while being set up is not).
  void confirmEstablished() { established_ = isReady(); }

  bool isConnected() const { return state_ == State::Connected; }
  // An attempt under way: resolving, connecting or awaiting the handshake.
  bool isConnecting() const { return state_ == State::Connecting; }
  bool isReady() const { return apiReady_; }
  int serverVersion() const { return serverVersion_; }
  const std::string& connectionTime() const { return connTime_; }
  int clientId() const { return clientId_; }
  std::vector<std::string> getAccounts() const;
  void setConnectOptions(std::string options) { connectOptions_ = std::move(options); }
  void setOptionalCapabilities(std::string caps) { optCapab_ = std::move(caps); }

  // Request ids: the next id to hand out, then one more each call. Ids are
  // never handed out twice in the life of the client: after a reconnect the
  // next id is the larger of the broker's next valid id and one past the
  // highest handed out before (a placement lost in a drop is unknown to the
  // broker, which would offer its id again).
  int getReqId();
  void updateReqId(int minReqId);
  int reqIdSeq() const { return reqIdSeq_; }
  // The same counter under the name the Python client gives it.
  int _reqIdSeq() const { return reqIdSeq_; }

  // Queues one message payload (paced, in order within its lane) and returns
  // its ticket. Throws ConnectionError("Not connected").
  std::uint64_t send(std::string payload, Lane lane = Lane::Requests);
  // The ticket of the message queued last.
  std::uint64_t lastTicket() const { return nextTicket_ - 1; }
  // Whether the message of a ticket has left the queue (written, or dropped
  // with its connection).
  bool isSent(std::uint64_t ticket) const;
  // Calls f once the message of a ticket has left the queue (at once when it has).
  void whenSent(std::uint64_t ticket, std::function<void()> f);
  // The same, unless that very message is still waiting to go out: a request
  // whose answer does not depend on how often it was asked (the next valid
  // id) is not queued again, so a burst of them cannot pile up behind the pacing.
  void sendUnlessQueued(std::string payload);
  std::size_t queuedMessages() const;
  std::size_t queuedMessages(Lane lane) const { return lanes_[static_cast<std::size_t>(lane)].size(); }
  // Takes a message that is still waiting out of its queue; whether it was
  // still there (a message already written cannot be taken back).
  bool withdraw(std::uint64_t ticket);

  // What each lane has sent on this connection, and the longest any of its
  // messages waited in the queue (on the loop's clock).
  struct LaneStats {
    std::uint64_t sent = 0;
    velk::MonoClock::duration longestWait{};
  };
  const LaneStats& laneStats(Lane lane) const { return laneStats_[static_cast<std::size_t>(lane)]; }

  // Requests, encoded at the negotiated server version.
  void reqIds(int numIds) { sendUnlessQueued(encode::reqIds(numIds)); }
  void reqMktData(int reqId, const Contract& c, const std::string& genericTickList, bool snapshot,
                  bool regulatorySnapshot, Lane lane = Lane::Requests) {
    send(encode::reqMktData(serverVersion_, reqId, c, genericTickList, snapshot, regulatorySnapshot), lane);
  }
  void cancelMktData(int reqId, Lane lane = Lane::Requests) { send(encode::cancelMktData(reqId), lane); }
  void placeOrder(int orderId, const Contract& c, const Order& o) {
    send(encode::placeOrder(serverVersion_, orderId, c, o), Lane::Orders);
  }
  void cancelOrder(int orderId, const std::string& manualTime = "") {
    send(encode::cancelOrder(serverVersion_, orderId, manualTime), Lane::Orders);
  }
  void reqOpenOrders() { send(encode::reqOpenOrders()); }
  void reqAllOpenOrders() { send(encode::reqAllOpenOrders()); }
  void reqAutoOpenOrders(bool autoBind) { send(encode::reqAutoOpenOrders(autoBind)); }
  void reqAccountUpdates(bool subscribe, const std::string& account) {
    send(encode::reqAccountUpdates(subscribe, account));
  }
  void reqExecutions(int reqId, const ExecutionFilter& f) { send(encode::reqExecutions(reqId, f)); }
  void reqContractDetails(int reqId, const Contract& c, Lane lane = Lane::Requests) {
    send(encode::reqContractDetails(serverVersion_, reqId, c), lane);
  }
  void reqNewsBulletins(bool all) { send(encode::reqNewsBulletins(all)); }
  void cancelNewsBulletins() { send(encode::cancelNewsBulletins()); }
  void reqMarketDataType(int type) { send(encode::reqMarketDataType(type)); }
  void reqPositions() { send(encode::reqPositions()); }
  void cancelPositions() { send(encode::cancelPositions()); }
  void reqAccountSummary(int reqId, const std::string& group, const std::string& tags) {
    send(encode::reqAccountSummary(reqId, group, tags));
  }
  void cancelAccountSummary(int reqId) { send(encode::cancelAccountSummary(reqId)); }
  void reqMarketRule(int ruleId, Lane lane = Lane::Requests) { send(encode::reqMarketRule(ruleId), lane); }
  void reqPnL(int reqId, const std::string& account, const std::string& model) {
    send(encode::reqPnL(reqId, account, model));
  }
  void cancelPnL(int reqId) { send(encode::cancelPnL(reqId)); }
  void reqPnLSingle(int reqId, const std::string& account, const std::string& model, int conId) {
    send(encode::reqPnLSingle(reqId, account, model, conId));
  }
  void cancelPnLSingle(int reqId) { send(encode::cancelPnLSingle(reqId)); }
  void reqCompletedOrders(bool apiOnly) { send(encode::reqCompletedOrders(apiOnly)); }
  void reqCurrentTime() { send(encode::reqCurrentTime()); }
  void reqGlobalCancel() { send(encode::reqGlobalCancel(), Lane::Orders); }

  // Called once when an established connection ends (peer close, error or disconnect()).
  std::function<void()> onConnectionClosed;
  // Called for every chunk of received bytes (the no-data watchdog).
  std::function<void()> onData;

  // What the current (or last) connection carried, counted from its connect.
  struct ConnectionStats {
    std::chrono::steady_clock::time_point startTime{};
    std::uint64_t numBytesRecv = 0, numBytesSent = 0;
    std::uint64_t numMsgRecv = 0, numMsgSent = 0;
    double duration() const;  // seconds since startTime
  };
  const ConnectionStats& connectionStats() const { return stats_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // Counters.
  std::uint64_t bytesReceived() const { return bytesRecv_; }
  std::uint64_t messagesReceived() const { return msgsRecv_; }
  std::uint64_t decodeErrors() const { return decodeErrors_; }

 private:
  enum class State { Disconnected, Connecting, Connected };

  void processChunk(std::string_view bytes);
  void handleFrame(std::string_view payload);
  void handleClosed(const std::string& reason);
  void wakeWriter();
  // The loops hold the client by address: `alive` expires when the client is
  // destroyed, and each loop checks it before touching the client again.
  static boost::asio::awaitable<void> readLoop(Client* self, std::weak_ptr<const bool> alive,
                                               std::uint64_t gen);
  static boost::asio::awaitable<void> writeLoop(Client* self, std::weak_ptr<const bool> alive,
                                                std::uint64_t gen);

  boost::asio::io_context& io_;
  Wrapper& wrapper_;
  Decoder decoder_;
  std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
  // Wakes the writer: a new message, a closed connection, or the end of the
  // pacing wait it was set to.
  std::unique_ptr<velk::LoopTimer> writeSignal_;
  FrameBuffer frames_;
  State state_ = State::Disconnected;
  bool apiReady_ = false;
  bool established_ = false;
  bool handshakeFailed_ = false;
  std::string failure_;
  std::uint64_t gen_ = 0;
  velk::Liveness liveness_;
  int serverVersion_ = 0;
  std::string connTime_;
  int clientId_ = 0;
  int reqIdSeq_ = 0;
  int pastUsed_ = 0;  // one past the highest id handed out, kept across connections
  bool hasReqId_ = false;
  std::vector<std::string> accounts_;
  std::string connectOptions_;
  std::string optCapab_;
  struct Queued {
    std::uint64_t ticket;
    std::string frame;
    velk::MonoTime queuedAt;
  };
  std::array<std::deque<Queued>, 3> lanes_;
  std::array<LaneStats, 3> laneStats_{};
  std::uint64_t nextTicket_ = 1;
  std::multimap<std::uint64_t, std::function<void()>> sentWaiters_;
  // Runs the waiters of every ticket no longer queued.
  void notifySent();
  void clearQueues();
  // When the messages of the current window left: all of them, and those of
  // the lanes other than orders. On the loop's clock, so that the pacing runs
  // on the test clock in tests.
  std::deque<velk::MonoTime> sentTimes_, othersSentTimes_;
  std::uint64_t bytesRecv_ = 0, msgsRecv_ = 0, decodeErrors_ = 0;
  ConnectionStats stats_;
  std::string host_;
  int port_ = 0;
  std::function<void()> readyWaiter_;
  // While a chunk is being decoded, the state the decoder and handlers are
  // using is cleared only when the chunk is done.
  bool inChunk_ = false;
  bool cleanupPending_ = false;
  bool closedWasEstablished_ = false;
  void finishClose(bool wasEstablished);
};

}  // namespace tws
