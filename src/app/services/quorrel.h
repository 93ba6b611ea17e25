// Client of the Quorrel bar feed: one websocket connection, kept open and
// reopened, whose messages merge into a tree of symbol -> duration -> value
// that is read by dotted paths ("AAPL.30.lb.vwap.5.sma").
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace app {

struct QuorrelSocket;

// `read` was asked to go below a value that is not a map.
struct QuorrelPathError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Quorrel {
 public:
  static constexpr const char* description =
      "Consume an external data feed and save results to a dot-addressable dict hierarchy.";

  explicit Quorrel(boost::asio::any_io_executor ex);
  ~Quorrel();

  std::optional<std::string> url = "ws://127.0.0.1:4442/bars";
  boost::json::object data;  // symbol -> {duration -> payload}

  // Connection settings.
  std::chrono::milliseconds pingInterval{10'000};
  std::chrono::milliseconds pingTimeout{30'000};  // for the pong before the link counts as dropped
  std::chrono::milliseconds openTimeout{2'000};   // TCP connect and opening handshake
  std::chrono::milliseconds closeTimeout{1'000};
  // Pacing of the reconnecting sequence after a failed attempt: doubling
  // from the first delay up to the last.
  std::chrono::milliseconds retryDelay{500};
  std::chrono::milliseconds retryDelayMax{30'000};
  // Pause after an unexpected error before the receiver ends.
  std::chrono::milliseconds errorPause{1'000};

  // Receives until cancelled (through the awaiting task's cancellation slot
  // or stop()) or an unexpected error; throws only when `url` is empty.
  boost::asio::awaitable<void> datafeed();

  // Ends a running datafeed as cancellation does.
  void stop();

  // The stored value at a dotted path, nullptr when a key on the way is
  // missing or null. Throws QuorrelPathError below a non-map value.
  const boost::json::value* read(std::string_view depth) const;

  bool connected() const { return activeWS != nullptr; }

  // Merges one decoded message; throws on a layout that is not
  // {symbol: {duration: payload}} after merging the symbols before the bad one.
  void merge(boost::json::value message);

 private:
  boost::asio::awaitable<std::shared_ptr<QuorrelSocket>> connectOnce();
  boost::asio::awaitable<std::shared_ptr<QuorrelSocket>> nextConnection();
  boost::asio::awaitable<bool> receive(std::shared_ptr<QuorrelSocket> ws);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<QuorrelSocket> activeWS;
  std::shared_ptr<QuorrelSocket> pending_;  // connection being opened
  bool stopping_ = false;
  struct Waiter;
  std::shared_ptr<Waiter> waiter_;          // the retry pause, cancelled by stop()
};

}  // namespace app
