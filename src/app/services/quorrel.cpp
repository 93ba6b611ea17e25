/*
 * Keeps a websocket feed open and folds each JSON message it brings into an in-memory tree. The
 * datafeed loop takes a connection from nextConnection, which retries connectOnce with growing
 * pauses, and hands it to receive, which reads and merges until the link ends. A detached
 * keepAlive coroutine runs beside each read loop and shares the socket object with it.
 * Cancellation and stop() travel through these layers as one operation_aborted exception, so code
 * that ends a socket must leave its flags set for whichever coroutine wakes next.
 */
#include "app/services/quorrel.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "velk/log.h"

namespace app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// Makes awaited operations hand back their error code as a value, so the callers can sort
// timeouts, drops and cancellations without a catch at each step.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

[[noreturn]] void throwCancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

struct FeedAddress {
  std::string host, port, hostHeader, target;
};

FeedAddress parseFeedAddress(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme() != "ws" || parsed->host_address().empty())
    throw std::invalid_argument("not a ws:// address: '" + url + "'");
  FeedAddress a;
  a.host = parsed->host_address();
  a.port = parsed->has_port() ? std::string(parsed->port()) : "80";
  // The encoded host keeps the brackets of an IPv6 literal, which the header needs and the
  // resolver's form in `host` lacks.
  a.hostHeader = std::string(parsed->encoded_host()) + ":" + a.port;
  a.target = std::string(parsed->encoded_path());
  if (a.target.empty()) a.target = "/";
  if (parsed->has_query()) a.target += "?" + std::string(parsed->encoded_query());
  return a;
}

const char* kindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::array: return "list";
    case json::kind::string: return "text";
    case json::kind::bool_: return "bool";
    case json::kind::null: return "null";
    case json::kind::object: return "map";
    default: return "number";
  }
}
}  // namespace

// One open feed connection with its keep-alive state.
struct QuorrelSocket {
  explicit QuorrelSocket(asio::any_io_executor ex) : ws(ex), pingTimer(ex), pongTimer(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer pingTimer;
  asio::steady_timer pongTimer;
  bool closed = false;
  // Needed beside the timer's cancel: a pong that arrives before anyone waits on pongTimer has no
  // wait to cancel, and only this flag records it.
  bool pongReceived = false;
  // Tells receive that the aborted read came from a lost pong and is to be answered by
  // reconnecting, not taken for cancellation.
  bool pongTimedOut = false;

  // Sets `closed` before cancelling the timers, because keepAlive wakes from either wait and looks
  // at that flag to end. Closing the stream also completes a pending read or connect with an
  // error. The shutdown's own error is ignored.
  void kill() {
    closed = true;
    pingTimer.cancel();
    pongTimer.cancel();
    error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).close();
  }
};

struct Quorrel::Waiter {
  explicit Waiter(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
};

namespace {

// Pings every `interval`; a pong that does not come within `timeout` drops
// the connection.
asio::awaitable<void> keepAlive(std::shared_ptr<QuorrelSocket> s, std::chrono::milliseconds interval,
                                std::chrono::milliseconds timeout) {
  for (;;) {
    s->pingTimer.expires_after(interval);
    auto waited = co_await s->pingTimer.async_wait(kTuple);
    (void)waited;
    if (s->closed) co_return;
    // Cleared before the ping goes out, since the pong may be handled while async_ping is still
    // being awaited.
    s->pongReceived = false;
    s->pongTimer.expires_after(timeout);
    auto [pingError] = co_await s->ws.async_ping({}, kTuple);
    if (pingError || s->closed) co_return;
    if (s->pongReceived) continue;
    auto [pongWait] = co_await s->pongTimer.async_wait(kTuple);
    if (s->closed) co_return;
    // No error means the timer ran out; the flag is checked too, for a pong handled after expiry
    // but before this coroutine resumed.
    if (!pongWait && !s->pongReceived) {
      // Must precede kill(), whose effect on the pending read makes receive look at this flag.
      s->pongTimedOut = true;
      s->kill();
      co_return;
    }
  }
}

}  // namespace

Quorrel::Quorrel(asio::any_io_executor ex) : executor_(ex) {}

Quorrel::~Quorrel() {
  if (activeWS) activeWS->kill();
  if (pending_) pending_->kill();
}

// Sets the flag first so that coroutines woken by the kills and the timer read their errors as
// cancellation. Nothing here is locked, so it has to be called where it cannot run concurrently
// with datafeed.
void Quorrel::stop() {
  stopping_ = true;
  if (activeWS) activeWS->kill();
  if (pending_) pending_->kill();
  if (waiter_) waiter_->timer.cancel();
}

void Quorrel::merge(json::value message) {
  json::object* top = message.if_object();
  if (!top) throw std::runtime_error(std::string("feed message is a ") + kindName(message) + ", not a map");
  for (auto& [symbol, durations] : *top) {
    json::value& entry = data[symbol];
    if (!entry.is_object()) entry = json::object();
    json::object* byDuration = durations.if_object();
    if (!byDuration)
      throw std::runtime_error("feed value of '" + std::string(symbol) + "' is a " + kindName(durations) +
                               ", not a map");
    json::object& stored = entry.get_object();
    // Replaces a duration's payload whole, without merging inside it; durations the message leaves
    // out keep their stored values.
    for (auto& [duration, payload] : *byDuration) stored[duration] = std::move(payload);
  }
}

// Walks one key per dot. With AAPL holding {"30": 5}, "AAPL.30" yields the 5, "AAPL.5" yields
// nullptr and "AAPL.30.lb" throws. The pointer leads into `data`, so a later merge that replaces
// the value invalidates it.
const json::value* Quorrel::read(std::string_view depth) const {
  const json::object* level = &data;
  const json::value* current = nullptr;
  size_t start = 0;
  for (;;) {
    size_t dot = depth.find('.', start);
    std::string_view key = depth.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (current) {
      level = current->if_object();
      if (!level)
        throw QuorrelPathError("cannot read '" + std::string(key) + "' below a " + kindName(*current) + " in '" +
                               std::string(depth) + "'");
    }
    auto it = level->find(key);
    if (it == level->end() || it->value().is_null()) return nullptr;
    current = &it->value();
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

// Returns nullptr for a failed attempt worth retrying or when stopping, and throws on
// cancellation. A malformed address throws as well, which ends datafeed instead of being retried.
asio::awaitable<std::shared_ptr<QuorrelSocket>> Quorrel::connectOnce() {
  FeedAddress addr = parseFeedAddress(*url);
  tcp::resolver resolver(executor_);
  auto [rec, endpoints] = co_await resolver.async_resolve(addr.host, addr.port, kTuple);
  if (rec == asio::error::operation_aborted) throwCancelled();
  if (rec) co_return nullptr;

  auto s = std::make_shared<QuorrelSocket>(executor_);
  pending_ = s;
  beast::get_lowest_layer(s->ws).expires_after(openTimeout);
  auto [cec, ep] = co_await beast::get_lowest_layer(s->ws).async_connect(endpoints, kTuple);
  (void)ep;
  // An expired openTimeout reports Beast's own timeout error, not operation_aborted, so it falls
  // through to the retry path.
  if (cec == asio::error::operation_aborted && !stopping_) throwCancelled();
  if (cec || stopping_) {
    pending_.reset();
    co_return nullptr;
  }
  // The TCP stream's deadline must be off before the websocket layer's timeouts take over.
  beast::get_lowest_layer(s->ws).expires_never();

  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = openTimeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  s->ws.set_option(limits);
  s->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  s->ws.read_message_max(std::numeric_limits<std::uint64_t>::max());
  // The callback is stored inside the stream that the socket owns; a shared pointer here would
  // keep the socket alive forever.
  std::weak_ptr<QuorrelSocket> weak = s;
  s->ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
    auto conn = weak.lock();
    if (!conn || kind != websocket::frame_type::pong) return;
    conn->pongReceived = true;
    conn->pongTimer.cancel();
  });

  auto [hec] = co_await s->ws.async_handshake(addr.hostHeader, addr.target, kTuple);
  pending_.reset();
  if (hec == asio::error::operation_aborted && !stopping_) throwCancelled();
  if (hec || stopping_) {
    s->kill();
    co_return nullptr;
  }
  // The close handshake of our side is bounded as well.
  limits.handshake_timeout = closeTimeout;
  s->ws.set_option(limits);
  co_return s;
}

// Pauses start at retryDelay on each call, so a successful connection resets them. With the
// defaults they run 500 ms, 1, 2, 4, 8, 16 and then 30 seconds, as 32 is capped.
asio::awaitable<std::shared_ptr<QuorrelSocket>> Quorrel::nextConnection() {
  auto delay = retryDelay;
  for (;;) {
    if (stopping_) throwCancelled();
    std::shared_ptr<QuorrelSocket> s = co_await connectOnce();
    if (s) co_return s;
    if (stopping_) throwCancelled();
    auto waiter = std::make_shared<Waiter>(executor_);
    waiter_ = waiter;
    waiter->timer.expires_after(delay);
    auto [ec] = co_await waiter->timer.async_wait(kTuple);
    waiter_.reset();
    if (ec == asio::error::operation_aborted) throwCancelled();
    delay = std::min(delay * 2, retryDelayMax);
  }
}

// True when the feed closed properly, false when the link dropped; throws on
// cancellation and on a message that cannot be merged.
asio::awaitable<bool> Quorrel::receive(std::shared_ptr<QuorrelSocket> s) {
  asio::co_spawn(executor_, keepAlive(s, pingInterval, pingTimeout), asio::detached);
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await s->ws.async_read(buffer, kTuple);
    (void)n;
    if (ec) {
      // The order of these tests matters: stopping wins over everything, and a lost pong must be
      // recognised before the operation_aborted test below, which its kill can also trigger.
      bool pongLost = s->pongTimedOut;
      s->kill();
      if (stopping_) throwCancelled();
      if (pongLost) co_return false;
      if (ec == websocket::error::closed) {
        auto code = s->ws.reason().code;
        co_return code == websocket::close_code::normal || code == websocket::close_code::going_away ||
            code == websocket::close_code::none;
      }
      if (ec == asio::error::operation_aborted) throwCancelled();
      co_return false;
    }
    auto bytes = buffer.cdata();
    std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
    error_code jec;
    json::value doc = json::parse(text, jec);
    if (jec) throw std::runtime_error("feed message is not JSON (" + jec.message() + "): " + std::string(text.substr(0, 200)));
    merge(std::move(doc));
  }
}

// Both outcomes of receive lead to another connection; they differ only in what is logged.
asio::awaitable<void> Quorrel::datafeed() {
  if (!url || url->empty()) throw std::invalid_argument("the Quorrel feed has no address");
  const std::string where = *url;
  stopping_ = false;
  velk::log::info("[Quorrel] Connecting to: {}", where);
  // A coroutine cannot co_await inside a catch handler, so the exception is kept here and the
  // pause happens after the try block.
  std::exception_ptr unexpected;
  try {
    for (;;) {
      std::shared_ptr<QuorrelSocket> s = co_await nextConnection();
      activeWS = s;
      velk::log::info("[Quorrel :: {}] Connected!", where);
      bool clean = co_await receive(s);
      if (clean) {
        activeWS.reset();
        velk::log::error("How did we exit the forever loop?");
      } else {
        velk::log::error("[Quorrel :: {}] Connection dropped, reconnecting...", where);
        activeWS.reset();
      }
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted && !stopping_) unexpected = std::current_exception();
  } catch (...) {
    if (!stopping_) unexpected = std::current_exception();
  }
  // A message that fails to parse or merge leaves receive with the socket still open; killing it
  // here also ends its keepAlive.
  if (activeWS) activeWS->kill();
  activeWS.reset();
  if (!unexpected) {
    velk::log::error("[{}] Exiting!", where);
    co_return;
  }
  velk::log::opt().withTrace(unexpected).error("[{}] Can't?", where);
  asio::steady_timer pause(executor_, errorPause);
  auto paused = co_await pause.async_wait(kTuple);
  (void)paused;
}

}  // namespace app
