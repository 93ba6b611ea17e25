/*
 * Acts as a broker on a loopback TCP port: it takes API connections, decodes their framed requests
 * and answers from a scenario plus the state that changes as it runs. For each connection serve
 * reads frames and passes them to handle, whose answers go through reply and send into a queue
 * that writeLoop empties. Price changes update an instrument's quote first, then reach
 * subscribers, combinations and resting orders. The shared maps have no locks, so callers and
 * coroutines must not run at the same time. Coroutines hold a weak life token and check it after a
 * wait, before they touch the gateway again.
 */
#include "fake-gateway/gateway.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <list>
#include <sstream>

#include "fake-gateway/connection.h"
#include "tws/wire.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace fakegw {
namespace {

// Tolerance for comparing strikes and for deciding that a scaled tick is whole.
constexpr double kEps = 1e-9;

// Waits while the gateway is stalled (`*stalled`) and the connection open
// (`*open`, kept alive by the caller); false when the gateway went meanwhile.
asio::awaitable<bool> outlastStall(std::weak_ptr<int> life, const bool* stalled, const bool* open,
                                   asio::steady_timer* pause) {
  // Polls every 2 ms. It also returns true when the connection has closed, so the caller must look
  // at `open` itself. `stalled` points into the gateway, which is why life is checked before the
  // loop condition reads it again.
  while (*stalled && *open) {
    pause->expires_after(std::chrono::milliseconds(2));
    error_code pec;
    auto waiting = pause->async_wait(asio::redirect_error(asio::use_awaitable, pec));
    co_await std::move(waiting);
    if (life.expired()) co_return false;
  }
  co_return true;
}

// Rounds a price to the instrument's tick and strips binary noise, so that
// the text on the wire is the price a trader would type.
double snap(double price, double tick) {
  // Written as a negation so that a NaN tick also returns the price unchanged.
  if (!(tick > 0)) return price;
  // For price 100.13 and tick 0.05: 2002.6 ticks round to 2003, or 100.15. The tick needs two
  // multiplications by ten to become whole, so the result is rounded again at two decimals.
  double ticks = std::round(price / tick);
  double v = ticks * tick;
  int decimals = 0;
  // The limit of ten ends the loop for a tick with no short decimal form, such as a third.
  for (double t = tick; decimals < 10 && std::fabs(t - std::round(t)) > kEps; t *= 10) ++decimals;
  double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

bool isPriceTick(int t) {
  return t == tick::BID || t == tick::ASK || t == tick::LAST || t == tick::HIGH || t == tick::LOW ||
         t == tick::CLOSE || t == tick::OPEN;
}

bool isSizeTick(int t) {
  return t == tick::BID_SIZE || t == tick::ASK_SIZE || t == tick::LAST_SIZE || t == tick::VOLUME;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, and a plain char may be negative, hence the cast to
  // unsigned char.
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Brings the spellings of an option's right together: "call", "CALL" and "c" all give "C". Other
// text is just upper-cased.
std::string normalRight(const std::string& r) {
  auto u = upper(r);
  if (u == "CALL") return "C";
  if (u == "PUT") return "P";
  return u;
}

// Empty items are dropped, so "a,,b" gives a and b. Blanks around an item stay part of it.
std::vector<std::string> splitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(text);
  while (std::getline(in, cur, sep))
    if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

// These two accessors let another source, such as the depth code, ask about a connection without
// including its definition.
bool Gateway::connectionOpen(const Connection& c) { return c.open; }
int Gateway::connectionId(const Connection& c) { return c.id; }

Gateway::Gateway(asio::io_context& io, Scenario scenario)
    : io_(io), scenario_(std::move(scenario)), impl_(std::make_unique<Impl>(io)) {
  for (auto& spec : scenario_.instruments) {
    Instrument inst;
    // The instrument points into scenario_.instruments, so that vector must not grow, shrink or be
    // replaced while the gateway lives.
    inst.spec = &spec;
    const auto& q = spec.quote;
    inst.quote = Quote{q.bid, q.ask, q.last, q.bidSize, q.askSize, q.lastSize,
                       q.high, q.low, q.close, q.open, q.volume};
    // The walk's seed makes its price moves repeatable; an instrument without a walk gets seed 1.
    inst.rng.seed(spec.walk ? spec.walk->seed : 1);
    instruments_.emplace(spec.contract.conId, std::move(inst));
  }
  positions_ = scenario_.positions;
  nextOrderId_ = scenario_.nextOrderId;
  for (const auto& spec : scenario_.openOrders) {
    OrderRecord o = openOrderRecord(spec);
    // Keeps the next id above the preset orders: with nextOrderId 1 and an open order 7, the first
    // client is told 8.
    nextOrderId_ = std::max(nextOrderId_, o.orderId + 1);
    orders_.put(std::move(o));
  }
}

// A scenario's open order as the gateway keeps the orders it is given.
OrderRecord Gateway::openOrderRecord(const OpenOrderSpec& spec) {
  OrderRecord o;
  auto& order = o.order;
  order.orderId = spec.orderId;
  order.clientId = spec.clientId;
  // A permanent id of 0 in the scenario means none was given, and the next one is drawn from the
  // counter.
  order.permId = spec.permId ? spec.permId : nextPermId_++;
  order.action = spec.action;
  order.totalQuantity = spec.totalQuantity;
  order.orderType = spec.orderType;
  // The order holds plain doubles, so an absent price is marked with the protocol's unset value; 0
  // would be a price.
  order.lmtPrice = spec.lmtPrice.value_or(tws::UNSET_DOUBLE);
  order.auxPrice = spec.auxPrice.value_or(tws::UNSET_DOUBLE);
  order.tif = spec.tif;
  // accounts.front() needs at least one account in the scenario.
  order.account = spec.account.empty() ? scenario_.accounts.front() : spec.account;
  order.orderRef = spec.orderRef;
  order.ocaGroup = spec.ocaGroup;
  order.parentId = spec.parentId;
  order.outsideRth = spec.outsideRth;
  o.takeHeadFromOrder();
  o.clientId = spec.clientId;
  o.permId = order.permId;
  if (spec.legs.empty()) {
    o.contract = scenario_.instrument(spec.conId)->contract;
  } else {
    // A combination has no instrument of its own: it borrows symbol and currency from its first
    // leg and uses the one contract id shared by combinations.
    const auto& first = scenario_.instrument(spec.legs.front().conId)->contract;
    o.contract.conId = kBagConId;
    o.contract.symbol = first.symbol;
    o.contract.secType = "BAG";
    o.contract.exchange = "SMART";
    o.contract.currency = first.currency;
    o.contract.comboLegs = spec.legs;
  }
  o.status = spec.status;
  o.filled = spec.filled;
  o.avgFillPrice = spec.avgFillPrice;
  // The scenario gives just the average price, so it stands for the last fill too.
  o.lastFillPrice = spec.avgFillPrice;
  return o;
}

// stop closes the sockets while the members still exist. Resetting life_ then expires the tokens,
// so a coroutine that resumes later returns before it uses the gateway.
Gateway::~Gateway() {
  stop();
  life_.reset();
}

// Listens on loopback alone. Port 0 lets the system choose a free port, which port() then reports.
// Opening and binding throw on failure, and the loops are not started in that case.
void Gateway::start(unsigned short port) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->running = true;
  asio::co_spawn(io_, acceptLoop(life_), asio::detached);
  for (auto& [conId, inst] : instruments_)
    if (inst.spec->walk) asio::co_spawn(io_, walkLoop(life_, conId), asio::detached);
}

void Gateway::stop() {
  // Cleared before the acceptor is closed, so that acceptLoop and the walks see it when they wake.
  impl_->running = false;
  error_code ec;
  impl_->acceptor.close(ec);
  // A copy, because closeConnection removes entries from the list being walked.
  auto conns = impl_->connections;
  for (auto& c : conns) closeConnection(c);
}

unsigned short Gateway::port() const { return impl_->acceptor.local_endpoint().port(); }

std::size_t Gateway::connectionCount() const { return impl_->connections.size(); }

// ---- connections -------------------------------------------------------------

asio::awaitable<void> Gateway::acceptLoop(Life life) {
  if (life.expired()) co_return;
  for (;;) {
    error_code ec;
    auto accepting = impl_->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    tcp::socket socket = co_await std::move(accepting);
    // life comes first: impl_ may be read only while the gateway exists.
    if (life.expired() || !impl_->running) co_return;
    if (ec) {
      // Closing the acceptor aborts the wait and ends the loop; another accept error costs one
      // attempt and the loop goes on.
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // Ids count up and are not reused, so a key left over from an old connection cannot match a
    // new one.
    auto conn = std::make_shared<Connection>(io_, std::move(socket), nextConnectionId_++);
    ++connectionsSoFar_;
    // Listed before its coroutines are started, so that broadcasts and stop can find it.
    impl_->connections.push_back(conn);
    asio::co_spawn(io_, serve(life_, conn), asio::detached);
    asio::co_spawn(io_, writeLoop(life_, conn), asio::detached);
  }
}

// Reads one connection from greeting to close. The order is fixed: the API prefix, a frame with
// the client's versions, then requests. The returns are for a gateway that is gone; the other
// exits break out to closeConnection.
asio::awaitable<void> Gateway::serve(Life life, std::shared_ptr<Connection> conn) {
  if (life.expired()) co_return;
  std::string raw;
  tws::FrameBuffer frames;
  bool greeted = false;  // "API\0" prefix seen
  bool versioned = false;
  char buf[8192];
  asio::steady_timer pause(io_);
  while (conn->open) {
    // Held before the read, so a stalled gateway takes no more bytes from the socket.
    bool alive = co_await outlastStall(life, &stalled_, &conn->open, &pause);
    if (!alive) co_return;
    error_code ec;
    auto reading = conn->socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    std::size_t n = co_await std::move(reading);
    if (life.expired()) co_return;
    if (ec) break;
    // A read already waiting when the stall began holds what it got: it is
    // handled once the stall ends, and lost if the connection goes first, as
    // the bytes a stalled broker never read.
    bool stillAlive = co_await outlastStall(life, &stalled_, &conn->open, &pause);
    if (!stillAlive) co_return;
    if (!conn->open) break;
    std::string_view chunk(buf, n);
    if (!greeted) {
      raw.append(chunk);
      // The prefix may arrive in pieces: "AP" waits in raw until the rest comes.
      if (raw.size() < tws::kApiPrefix.size()) continue;
      if (std::string_view(raw).substr(0, 4) != tws::kApiPrefix) {
        if (log_) log_("connection " + std::to_string(conn->id) + ": no API prefix, closing");
        break;
      }
      greeted = true;
      // chunk now points into raw, so raw may be cleared only after frames has taken the bytes.
      chunk = std::string_view(raw).substr(4);
    }
    bool broken = false;
    try {
      frames.append(chunk);
      raw.clear();
      while (auto payload = frames.next()) {
        // The first frame is the version range, not a request, so it does not go to handle and is
        // not recorded in received_.
        if (!versioned) {
          versioned = true;
          // "v157..178" with optional connect options after a blank.
          std::string text(*payload);
          int clientMax = tws::kMaxClientVersion;
          auto dots = text.find("..");
          if (dots != std::string::npos) {
            // In "v157..178 opts" the dots are at 4 and the blank at 9, so three characters from
            // position 6 give 178. Without a blank the length is huge and substr stops at the end
            // of the text.
            auto p = tws::parseLong(std::string_view(text).substr(dots + 2, text.find(' ', dots) - dots - 2));
            if (p) clientMax = static_cast<int>(*p);
          }
          // A forced handshake version wins. Otherwise the lower side decides: server 176 and
          // client 178 give 176.
          int version = handshakeVersion_ ? handshakeVersion_ : std::min(scenario_.serverVersion, clientMax);
          send(conn, handshakeReply(version, scenario_.connectionTime));
          continue;
        }
        handle(conn, *payload);
        // The connection may have been closed meanwhile; frames still buffered are then dropped.
        if (!conn->open) break;
      }
    } catch (const tws::DecodeError& e) {
      // Broken framing ends up here and closes the connection, since the start of the next frame
      // is unknown. A bad request inside a good frame is caught in handle and leaves the
      // connection open.
      if (log_) log_(std::string("connection closed: ") + e.what());
      broken = true;
    }
    if (broken) break;
  }
  closeConnection(conn);
}

asio::awaitable<void> Gateway::writeLoop(Life life, std::shared_ptr<Connection> conn) {
  if (life.expired()) co_return;
  while (conn->open) {
    if (conn->out.empty() || stalled_) {
      error_code ec;
      // The timer serves as a wake-up signal: it would not expire by itself, and send, stall and
      // closeConnection cancel it. After waking, the loop checks open, queue and stall anew,
      // because the wake-up does not say which one changed.
      conn->wake.expires_at(asio::steady_timer::time_point::max());
      auto waiting = conn->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(waiting);
      if (life.expired()) co_return;
      continue;
    }
    // Everything queued goes out in one write, as a broker's buffered stream
    // sends the messages it has ready together; a closing item ends the write.
    auto item = std::move(conn->out.front());
    conn->out.pop_front();
    // An item marked closeAfter ends the joining; whatever was queued behind it is not sent, as
    // the connection closes after this write.
    while (!item.closeAfter && !conn->out.empty()) {
      item.bytes += conn->out.front().bytes;
      item.closeAfter = conn->out.front().closeAfter;
      conn->out.pop_front();
    }
    error_code ec;
    // item stays in the coroutine's frame until the write ends, which keeps the buffer's bytes
    // alive.
    auto writing = asio::async_write(conn->socket, asio::buffer(item.bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writing);
    if (life.expired()) co_return;
    if (ec || item.closeAfter) {
      closeConnection(conn);
      co_return;
    }
  }
}

// Can run more than once for a connection, as serve and writeLoop both call it on their way out.
// The socket part runs the first time only; the removals after it find nothing on a repeat.
void Gateway::closeConnection(const std::shared_ptr<Connection>& conn) {
  if (conn->open) {
    // Set before the wake-up, so that writeLoop sees a closed connection and leaves its loop.
    conn->open = false;
    error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_both, ec);
    conn->socket.close(ec);
    conn->wake.cancel();
  }
  impl_->connections.remove(conn);
  // Keys are gathered first because unsubscribe erases from the map this loop walks.
  std::vector<std::pair<int, int>> gone;
  for (const auto& [key, sub] : subscriptions_)
    if (key.first == conn->id) gone.push_back(key);
  for (const auto& key : gone) unsubscribe(key);
}

// Frames and queues the payload without writing it, so it can be called while a write is in
// progress. The cancel wakes writeLoop if it is asleep; a closed connection drops the message.
void Gateway::send(const std::shared_ptr<Connection>& conn, std::string payload) {
  if (!conn->open) return;
  conn->out.push_back({tws::encodeFrame(payload), false});
  conn->wake.cancel();
}

// Connections that have not sent START_API are passed over.
void Gateway::broadcast(const std::string& payload) {
  for (auto& c : impl_->connections)
    if (c->started) send(c, payload);
}

// Sends the answer to a request under the controls set for its message id; withholding goes before
// a delay. Streamed ticks call send directly, so these controls do not hold them back.
void Gateway::reply(const std::shared_ptr<Connection>& conn, int requestMsgId, std::vector<std::string> payloads) {
  if (payloads.empty()) return;
  if (withheld_.count(requestMsgId)) {
    if (log_) log_("withholding the reply to request " + std::to_string(requestMsgId));
    return;
  }
  auto d = delays_.find(requestMsgId);
  if (d != delays_.end()) {
    // The delayed answer runs in its own coroutine, so later requests are answered meanwhile and
    // may overtake it.
    asio::co_spawn(io_, delayedReplies(life_, conn, std::move(payloads), d->second), asio::detached);
    return;
  }
  for (auto& p : payloads) send(conn, std::move(p));
}

// Waits once, then queues the payloads in their order. If the connection closed during the wait,
// send drops them.
asio::awaitable<void> Gateway::delayedReplies(Life life, std::shared_ptr<Connection> conn,
                                              std::vector<std::string> payloads, std::chrono::milliseconds delay) {
  if (life.expired()) co_return;
  asio::steady_timer t(io_);
  t.expires_after(delay);
  error_code ec;
  auto waiting = t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
  if (life.expired()) co_return;
  for (auto& p : payloads) send(conn, std::move(p));
}

// ---- controls ------------------------------------------------------------------

void Gateway::subscribe(std::pair<int, int> key, Subscription sub) {
  // A request id may be used again for another instrument. Removing the old subscription first
  // takes its key out of the old instrument's set, which would otherwise go on sending to it.
  unsubscribe(key);
  // sub.conId is read here, before the next line moves sub away.
  subscribersOf_[sub.conId].insert(key);
  subscriptions_[key] = std::move(sub);
}

// Keeps subscriptions_ and its index subscribersOf_ in step. Empty sets are removed, so an
// instrument without an index entry has no subscribers. An unknown key changes nothing.
void Gateway::unsubscribe(std::pair<int, int> key) {
  auto it = subscriptions_.find(key);
  if (it == subscriptions_.end()) return;
  auto by = subscribersOf_.find(it->second.conId);
  if (by != subscribersOf_.end()) {
    by->second.erase(key);
    if (by->second.empty()) subscribersOf_.erase(by);
  }
  subscriptions_.erase(it);
}

// Sets a value and tells subscribers, in the order the state needs: the quote first, then the
// direct subscribers, then combinations and options priced from it, and resting orders last. An
// unknown contract id is ignored.
void Gateway::injectTick(int conId, int tickType, double value, std::optional<double> size) {
  auto it = instruments_.find(conId);
  if (it == instruments_.end()) return;
  // Applied even when nobody is subscribed, so a later subscription starts from the new value.
  applyTick(it->second, tickType, value, size);
  static const std::set<std::pair<int, int>> none;
  auto subscribers = subscribersOf_.find(conId);
  const auto& keys = subscribers == subscribersOf_.end() ? none : subscribers->second;
  for (const auto& key : keys) {
    for (auto& c : impl_->connections) {
      if (c->id != key.first) continue;
      if (isSizeTick(tickType))
        send(c, tickSizeMsg(key.second, tickType, value));
      else if (isPriceTick(tickType))
        send(c, tickPriceMsg(key.second, tickType, value, size));
      else
        send(c, tickGenericMsg(key.second, tickType, value));
    }
  }
  if (isPriceTick(tickType) || isSizeTick(tickType)) sendBagQuotes(conId);
  // Options take the underlying's last price, so a bid or ask tick does not concern them.
  if (tickType == tick::LAST) sendUnderlyingMoves(conId);
  fillRestingOrders(conId);
}

void Gateway::injectTickString(int conId, int tickType, const std::string& text) {
  for (auto& [key, sub] : subscriptions_) {
    if (sub.conId != conId) continue;
    for (auto& c : impl_->connections)
      if (c->id == key.first) send(c, tickStringMsg(key.second, tickType, text));
  }
}

void Gateway::sendError(int reqId, int code, const std::string& text) { broadcast(errorMsg(reqId, code, text)); }

// Queues the bytes without framing, where send adds it. Connections that have not finished their
// greeting get them too.
void Gateway::sendRaw(const std::string& bytes) {
  for (auto& c : impl_->connections) {
    if (!c->open) continue;
    c->out.push_back({bytes, false});
    c->wake.cancel();
  }
}

void Gateway::dropConnections() {
  auto conns = impl_->connections;
  for (auto& c : conns) closeConnection(c);
}

// The bytes go out after whatever is queued already, and writeLoop closes the connection once they
// are written.
void Gateway::sendAndClose(const std::string& bytes) {
  for (auto& c : impl_->connections) {
    if (!c->open) continue;
    c->out.push_back({bytes, true});
    c->wake.cancel();
  }
}

// Only lifting the stall needs a wake-up: writers may be asleep with messages queued. Readers poll
// the flag and notice by themselves.
void Gateway::stall(bool on) {
  stalled_ = on;
  if (!on)
    for (auto& c : impl_->connections) c->wake.cancel();
}

void Gateway::delayReplies(int requestMsgId, std::chrono::milliseconds delay) {
  // A delay of zero or less removes the entry, which returns the request to immediate answers.
  if (delay.count() <= 0)
    delays_.erase(requestMsgId);
  else
    delays_[requestMsgId] = delay;
}

void Gateway::withholdReplies(int requestMsgId, bool on) {
  if (on)
    withheld_.insert(requestMsgId);
  else
    withheld_.erase(requestMsgId);
}

void Gateway::withholdDetails(int conId, bool on) {
  if (on)
    withheldDetails_.insert(conId);
  else
    withheldDetails_.erase(conId);
}

// ---- quotes ----------------------------------------------------------------------

void Gateway::applyTick(Instrument& inst, int tickType, double value, std::optional<double> size) {
  auto& q = inst.quote;
  switch (tickType) {
    // A price without a size keeps the size known before.
    case tick::BID: q.bid = value; if (size) q.bidSize = size; break;
    case tick::ASK: q.ask = value; if (size) q.askSize = size; break;
    case tick::LAST: q.last = value; if (size) q.lastSize = size; break;
    case tick::HIGH: q.high = value; break;
    case tick::LOW: q.low = value; break;
    case tick::CLOSE: q.close = value; break;
    case tick::OPEN: q.open = value; break;
    case tick::BID_SIZE: q.bidSize = value; break;
    case tick::ASK_SIZE: q.askSize = value; break;
    case tick::LAST_SIZE: q.lastSize = value; break;
    case tick::VOLUME: q.volume = value; break;
    default: break;
  }
}

// The current quote as ticks, leaving out values that are absent. Bid, ask and last carry their
// sizes, so a size without its price is not sent.
std::vector<std::string> Gateway::quotePayloads(int reqId, const Quote& q) const {
  std::vector<std::string> out;
  auto price = [&](int type, std::optional<double> p, std::optional<double> size) {
    if (p) out.push_back(tickPriceMsg(reqId, type, *p, size));
  };
  price(tick::BID, q.bid, q.bidSize);
  price(tick::ASK, q.ask, q.askSize);
  price(tick::LAST, q.last, q.lastSize);
  price(tick::HIGH, q.high, std::nullopt);
  price(tick::LOW, q.low, std::nullopt);
  price(tick::CLOSE, q.close, std::nullopt);
  price(tick::OPEN, q.open, std::nullopt);
  if (q.volume) out.push_back(tickSizeMsg(reqId, tick::VOLUME, *q.volume));
  return out;
}

// Moves one instrument's quote at random on a fixed interval and passes the change on. The loop
// ends when the gateway stops or goes away.
asio::awaitable<void> Gateway::walkLoop(Life life, int conId) {
  if (life.expired()) co_return;
  asio::steady_timer t(io_);
  // A copy, which stays valid across the waits.
  const WalkSpec walk = *instruments_.at(conId).spec->walk;
  while (impl_->running) {
    t.expires_after(std::chrono::milliseconds(walk.intervalMs));
    error_code ec;
    auto waiting = t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
    if (life.expired() || !impl_->running) co_return;
    // The walk stands still while nobody watches, so that a run with the
    // same seed shows the same prices however long the set-up took.
    bool watched = std::any_of(subscriptions_.begin(), subscriptions_.end(), [&](auto& s) {
      return s.second.conId == conId || std::any_of(s.second.legs.begin(), s.second.legs.end(),
                                                    [&](auto& leg) { return leg.conId == conId; });
    });
    if (!watched) continue;
    auto& inst = instruments_.at(conId);
    auto& q = inst.quote;
    // The walk needs both sides; it waits until ticks have set them.
    if (!q.bid || !q.ask) continue;
    double tickSize = inst.spec->details.minTick;
    // The spread is carried along but is at least one tick, so the ask stays above the bid.
    double spread = std::max(*q.ask - *q.bid, tickSize);
    // Gives -1, 0 or 1. From 100.00 to 100.02 with step 0.05, tick 0.01 and move 1, the bid
    // becomes 100.05 and the ask 100.07, and the last trade is at the ask.
    int move = static_cast<int>(inst.rng() % 3) - 1;
    double bid = snap(*q.bid + move * walk.step, tickSize);
    // Holds the bid at one tick when a fall would take it to zero or below.
    if (bid <= 0) bid = tickSize;
    double ask = snap(bid + spread, tickSize);
    q.bid = bid;
    q.ask = ask;
    q.last = move > 0 ? ask : bid;
    for (auto& [key, sub] : subscriptions_) {
      if (sub.conId != conId) continue;
      for (auto& c : impl_->connections) {
        if (c->id != key.first) continue;
        send(c, tickPriceMsg(key.second, tick::BID, bid, q.bidSize));
        send(c, tickPriceMsg(key.second, tick::ASK, ask, q.askSize));
        send(c, tickPriceMsg(key.second, tick::LAST, *q.last, q.lastSize));
      }
    }
    sendBagQuotes(conId);
    sendUnderlyingMoves(conId);
    fillRestingOrders(conId);
  }
}

// Plays an instrument's scripted ticks to one subscription. The messages go to this connection,
// but a price or size also changes the shared quote, so combinations, options and resting orders
// react as well.
asio::awaitable<void> Gateway::scriptedTicks(Life life, std::shared_ptr<Connection> conn, int reqId, int conId) {
  if (life.expired()) co_return;
  auto ticks = instruments_.at(conId).spec->ticks;
  // Sorts a copy by time; the stable sort keeps the script's order for ticks due at the same
  // moment.
  std::stable_sort(ticks.begin(), ticks.end(), [](auto& a, auto& b) { return a.afterMs < b.afterMs; });
  auto start = std::chrono::steady_clock::now();
  asio::steady_timer t(io_);
  for (auto& tk : ticks) {
    // Due times count from the start, so waits do not add up: ticks at 100 and 250 ms are 150 ms
    // apart.
    t.expires_at(start + std::chrono::milliseconds(tk.afterMs));
    error_code ec;
    auto waiting = t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
    if (life.expired() || !conn->open) co_return;
    // A cancel during the wait ends the script.
    if (!subscriptions_.count({conn->id, reqId})) co_return;
    auto& inst = instruments_.at(conId);
    // Text goes first, then a price or size that fits the tick type; what is left goes out as a
    // generic value. Text and generic values do not change the quote.
    if (tk.text) {
      send(conn, tickStringMsg(reqId, tk.type, *tk.text));
    } else if (isPriceTick(tk.type) && tk.price) {
      applyTick(inst, tk.type, *tk.price, tk.size);
      send(conn, tickPriceMsg(reqId, tk.type, *tk.price, tk.size));
    } else if (isSizeTick(tk.type) && tk.size) {
      applyTick(inst, tk.type, *tk.size, std::nullopt);
      send(conn, tickSizeMsg(reqId, tk.type, *tk.size));
    } else if (tk.value) {
      send(conn, tickGenericMsg(reqId, tk.type, *tk.value));
    }
    sendBagQuotes(conId);
    if (tk.type == tick::LAST) sendUnderlyingMoves(conId);
    fillRestingOrders(conId);
  }
}

// ---- requests ----------------------------------------------------------------------

void Gateway::handle(const std::shared_ptr<Connection>& conn, std::string_view payload) {
  namespace out = tws::out;
  ReceivedFrame rec;
  rec.connection = conn->id;
  for (auto f : tws::splitFields(payload)) rec.fields.emplace_back(f);
  if (!rec.fields.empty()) rec.msgId = static_cast<int>(tws::parseLong(rec.fields[0]).value_or(-1));
  // Recorded before decoding, so a request that turns out malformed is in the list too. An id that
  // is no number is stored as -1.
  received_.push_back(std::move(rec));

  try {
    tws::FieldReader r(payload);
    const int id = r.msgId();
    if (id == out::START_API) {
      r.skip();  // version
      conn->clientId = r.readInt();
      conn->started = true;
      // The client's open orders (client 0: everyone's) follow the greeting, as the broker sends them.
      std::vector<std::string> msgs{managedAccountsMsg(scenario_.accounts), nextValidIdMsg(nextOrderId_)};
      auto open = openOrderPayloads(conn->clientId, conn->clientId == 0);
      msgs.insert(msgs.end(), open.begin(), open.end());
      reply(conn, id, std::move(msgs));
      return;
    }
    // These two are asked first and share the reader, so one that declines must not have read from
    // it.
    if (handleNews(conn, id, r)) return;
    if (handleMarket(conn, id, r)) return;
    switch (id) {
      case out::REQ_IDS:
        reply(conn, id, {nextValidIdMsg(nextOrderId_)});
        return;
      case out::REQ_CURRENT_TIME:
        reply(conn, id, {currentTimeMsg(static_cast<long long>(std::time(nullptr)))});
        return;
      case out::REQ_MANAGED_ACCTS:
        reply(conn, id, {managedAccountsMsg(scenario_.accounts)});
        return;
      case out::REQ_MARKET_DATA_TYPE:
        r.skip();
        conn->marketDataType = r.readInt();
        return;
      case out::REQ_CONTRACT_DATA: {
        r.skip();
        int reqId = r.readInt();
        auto c = readRequestContract(r);
        reply(conn, id, onContractDetails(reqId, c));
        return;
      }
      case out::REQ_MARKET_RULE: {
        int ruleId = r.readInt();
        for (auto& rule : scenario_.marketRules)
          if (rule.id == ruleId) return reply(conn, id, {marketRuleMsg(rule)});
        // This request carries no request id, so the error goes out under -1.
        reply(conn, id, {errorMsg(-1, 321, "Error validating request: unknown market rule id " + std::to_string(ruleId))});
        return;
      }
      case out::REQ_MKT_DATA: {
        r.skip();
        int reqId = r.readInt();
        auto c = readRequestContract(r);
        if (c.secType == "BAG") {
          int legs = r.readInt();
          // A leg takes four fields, so a count of 3 needs 12 left. Checking first keeps a
          // negative or huge count from driving the loop.
          if (legs < 0 || static_cast<std::size_t>(legs) * 4 > r.remaining()) r.fail("bad combo leg count");
          for (int i = 0; i < legs; ++i) {
            tws::ComboLeg leg;
            leg.conId = r.readInt();
            leg.ratio = r.readInt();
            leg.action = r.str();
            leg.exchange = r.str();
            c.comboLegs.push_back(std::move(leg));
          }
        }
        // The three extra fields are there only when the flag is set; skipping them keeps the
        // later reads in place.
        if (r.readBool()) r.skip(3);  // delta neutral contract
        std::string genericTicks = r.str();
        bool snapshot = r.readBool();
        // onMarketData runs before reply looks at its controls, so the subscription exists, and
        // streams, even if the answer is delayed or withheld.
        reply(conn, id, onMarketData(conn, reqId, c, genericTicks, snapshot));
        startNewsTicks(conn, conn->id, reqId, genericTicks);
        return;
      }
      case out::CANCEL_MKT_DATA: {
        r.skip();
        unsubscribe({conn->id, r.readInt()});
        return;
      }
      case out::PLACE_ORDER: {
        auto order = readPlaceOrder(r);
        // The order belongs to the client id given at START_API on this connection; the fills and
        // cancels that follow use it.
        order.clientId = conn->clientId;
        // Kept before onPlaceOrder judges the order, so refused ones are in the list too.
        placements_.push_back(order);
        reply(conn, id, onPlaceOrder(conn, std::move(order)));
        return;
      }
      case out::CANCEL_ORDER: {
        r.skip();
        int orderId = r.readInt();
        cancels_.push_back({conn->id, conn->clientId, orderId});
        reply(conn, id, onCancelOrder(conn->clientId, orderId));
        return;
      }
      case out::REQ_GLOBAL_CANCEL: {
        // Every client's open orders; each client hears of its own.
        ++globalCancels_;
        // Finished orders are skipped. The loop walks orders_.all while onCancelOrder works on it,
        // so that call must not erase entries.
        for (auto& [key, o] : orders_.all) {
          if (o.status == "Filled" || o.status == "Cancelled") continue;
          auto msgs = onCancelOrder(key.first, key.second);
          deliver(key.first, msgs);
        }
        return;
      }
      case out::REQ_OPEN_ORDERS:
      case out::REQ_AUTO_OPEN_ORDERS:
        // Client 0 sees the orders of all clients here, the others see their own;
        // REQ_ALL_OPEN_ORDERS passes true for everyone.
        reply(conn, id, openOrders(conn->clientId, conn->clientId == 0));
        return;
      case out::REQ_ALL_OPEN_ORDERS:
        reply(conn, id, openOrders(conn->clientId, true));
        return;
      case out::REQ_COMPLETED_ORDERS:
        reply(conn, id, completedOrders(conn->clientId, conn->clientId == 0));
        return;
      case out::REQ_EXECUTIONS: {
        r.skip();
        int reqId = r.readInt();
        ExecutionFilter filter;
        filter.clientId = r.readInt();
        filter.account = r.str();
        r.skip();  // time: the history has no executions older than the session
        filter.symbol = r.str();
        filter.secType = r.str();
        filter.exchange = r.str();
        filter.side = r.str();
        reply(conn, id, onExecutions(reqId, filter));
        return;
      }
      case out::REQ_POSITIONS: {
        // Marks the connection for later position changes until CANCEL_POSITIONS clears it.
        conn->positionUpdates = true;
        std::vector<std::string> msgs;
        // A position whose contract the scenario does not list is left out, but the end marker is
        // sent even if no position remains.
        for (auto& p : positions_)
          if (auto* in = scenario_.instrument(p.conId)) msgs.push_back(positionMsg(p, in->contract));
        msgs.push_back(positionEndMsg());
        reply(conn, id, std::move(msgs));
        return;
      }
      case out::REQ_ACCT_DATA: {
        r.skip();
        bool subscribe = r.readBool();
        // The account field may be absent from the message; then, or when it is empty, the first
        // account is used.
        std::string account = r.atEnd() ? std::string() : r.str();
        if (account.empty()) account = scenario_.accounts.front();
        // An empty string means that no account is followed, so one field holds both the switch
        // and the account.
        conn->accountUpdates = subscribe ? account : std::string();
        if (subscribe) reply(conn, id, onAccountUpdates(account));
        return;
      }
      case out::REQ_ACCOUNT_SUMMARY: {
        r.skip();
        int reqId = r.readInt();
        r.skip();  // group
        reply(conn, id, onAccountSummary(reqId, r.str()));
        return;
      }
      case out::REQ_PNL: {
        int reqId = r.readInt();
        std::string account = r.str();
        PnLSpec found;
        found.account = account;
        // An account without an entry in the scenario is answered with zeros.
        found.dailyPnL = found.unrealizedPnL = found.realizedPnL = 0.0;
        for (auto& p : scenario_.pnl)
          if (p.account == account) found = p;
        reply(conn, id, {pnlMsg(reqId, found)});
        return;
      }
      case out::REQ_PNL_SINGLE: {
        int reqId = r.readInt();
        std::string account = r.str();
        r.skip();  // model code
        reply(conn, id, onPnLSingle(reqId, account, r.readInt()));
        return;
      }
      case out::REQ_NEWS_BULLETINS: {
        std::vector<std::string> msgs;
        for (auto& n : scenario_.news) msgs.push_back(newsBulletinMsg(n));
        reply(conn, id, std::move(msgs));
        return;
      }
      case out::CANCEL_POSITIONS:
        conn->positionUpdates = false;
        return;
      // The requests these undo are answered once and leave nothing on the connection, so there is
      // nothing to clear.
      case out::CANCEL_ACCOUNT_SUMMARY:
      case out::CANCEL_PNL:
      case out::CANCEL_PNL_SINGLE:
      case out::CANCEL_NEWS_BULLETINS:
        return;
      default:
        if (log_) log_("unhandled request id " + std::to_string(id));
        return;
    }
  } catch (const tws::DecodeError& e) {
    if (log_) log_(std::string("bad request: ") + e.what());
    // Goes through send, so delays and withholding do not apply, and uses -1 because the request
    // id may not have been read.
    send(conn, errorMsg(-1, 320, std::string("Error reading request: ") + e.what()));
  }
}

namespace {

// Whether an instrument answers a request's contract: the contract id when
// given, else the symbol and every other field the request fills in.
bool matches(const InstrumentSpec& in, const ContractSpec& want) {
  const auto& c = in.contract;
  // A contract id decides alone: the other fields are not compared, even if they differ.
  if (want.conId > 0) return want.conId == c.conId;
  if (upper(c.symbol) != upper(want.symbol)) return false;
  // The request is upper-cased but the instrument's value is compared as it stands, so the
  // scenario must hold it in capitals. The same goes for currency and exchange.
  if (!want.secType.empty() && upper(want.secType) != c.secType) return false;
  // Compared as a prefix: "202401" finds an expiry of 20240119.
  if (!want.lastTradeDateOrContractMonth.empty() &&
      c.lastTradeDateOrContractMonth.rfind(want.lastTradeDateOrContractMonth, 0) != 0)
    return false;
  // A strike of 0 means not given.
  if (want.strike != 0 && std::fabs(want.strike - c.strike) > kEps) return false;
  if (!want.right.empty() && normalRight(want.right) != normalRight(c.right)) return false;
  if (!want.currency.empty() && upper(want.currency) != c.currency) return false;
  if (!want.localSymbol.empty() && want.localSymbol != c.localSymbol) return false;
  if (!want.tradingClass.empty() && want.tradingClass != c.tradingClass) return false;
  // An exchange fits if it is the instrument's own or is in its list of valid exchanges.
  if (!want.exchange.empty() && upper(want.exchange) != c.exchange) {
    auto valid = splitList(in.details.validExchanges, ',');
    if (std::find(valid.begin(), valid.end(), upper(want.exchange)) == valid.end()) return false;
  }
  return true;
}

}  // namespace

// The first match in the scenario's order wins, so an underspecified request gets one instrument
// here, unlike onContractDetails. The pointer stays valid as long as scenario_ is unchanged.
const InstrumentSpec* Gateway::findInstrument(const ContractSpec& want) const {
  for (auto& in : scenario_.instruments)
    if (matches(in, want)) return &in;
  return nullptr;
}

std::vector<std::string> Gateway::onContractDetails(int reqId, const ContractSpec& want) {
  // Every instrument that matches: an underspecified request (an option
  // without a strike) answers with all of them.
  std::vector<std::string> msgs;
  for (auto& in : scenario_.instruments) {
    if (!matches(in, want)) continue;
    // One withheld instrument holds back the whole answer, end marker included: reply sends
    // nothing for an empty list.
    if (withheldDetails_.count(in.contract.conId)) {
      if (log_) log_("withholding the contract details of " + std::to_string(in.contract.conId));
      return {};
    }
    msgs.push_back(contractDataMsg(reqId, in));
  }
  if (msgs.empty()) return {errorMsg(reqId, 200, "No security definition has been found for the request")};
  msgs.push_back(contractDataEndMsg(reqId));
  return msgs;
}

std::vector<std::string> Gateway::onMarketData(const std::shared_ptr<Connection>& conn, int reqId,
                                               const ContractSpec& c, const std::string& genericTicks,
                                               bool snapshot) {
  if (c.secType == "BAG") return onBagMarketData(conn, reqId, c, genericTicks, snapshot);
  auto* spec = findInstrument(c);
  if (!spec) return {errorMsg(reqId, 200, "No security definition has been found for the request")};
  int conId = spec->contract.conId;
  // The minimum tick and the exchange the quote comes from go first, as the broker sends them.
  std::vector<std::string> msgs{tickReqParamsMsg(reqId, spec->details.minTick, spec->contract.exchange, 3),
                                marketDataTypeMsg(reqId, conn->marketDataType)};
  auto quote = quotePayloads(reqId, instruments_.at(conId).quote);
  msgs.insert(msgs.end(), quote.begin(), quote.end());
  // Follows the plain quote and is taken from the quote as it stands now.
  auto computed = computedTicks(reqId, *spec, genericTicks);
  msgs.insert(msgs.end(), computed.begin(), computed.end());
  if (snapshot) {
    // A snapshot is the current quote and its end marker; nothing streams after it.
    msgs.push_back(tickSnapshotEndMsg(reqId));
    return msgs;
  }
  // Stored before the scripted ticks start, because they stop as soon as they find no
  // subscription.
  subscribe({conn->id, reqId}, Subscription{conId, {}, genericTicks});
  // The scripted ticks belong to the answer: a withheld one sends none of them.
  if (!spec->ticks.empty() && !withheld_.count(tws::out::REQ_MKT_DATA))
    asio::co_spawn(io_, scriptedTicks(life_, conn, reqId, conId), asio::detached);
  return msgs;
}

namespace {

// Whether a generic tick list ("236,106,292:BRFG") asks for this tick.
bool asks(const std::string& genericTicks, std::string_view tickName) {
  // Compares the part before the colon: "292:BRFG" asks for 292, while "23" does not match "233".
  // Without a colon the whole item is compared.
  for (auto& item : splitList(genericTicks, ','))
    if (item.substr(0, item.find(':')) == tickName) return true;
  return false;
}

}  // namespace

// An option's computations (bid, ask and last at those prices, then the
// model) and the generic ticks the subscription asks for.
std::vector<std::string> Gateway::computedTicks(int reqId, const InstrumentSpec& spec,
                                                const std::string& genericTicks) const {
  std::vector<std::string> msgs;
  if (spec.greeks) {
    // A copy, since the underlying price is filled in from the underlying's live last price when
    // the scenario does not fix one.
    GreeksSpec g = *spec.greeks;
    if (!g.undPrice && spec.details.underConId)
      if (auto u = instruments_.find(spec.details.underConId); u != instruments_.end()) g.undPrice = u->second.quote.last;
    const auto& q = instruments_.at(spec.contract.conId).quote;
    auto at = [&](int type, std::optional<double> price) {
      if (!price) return;
      // Each side is the same set of values with its own price put in; a side without a price
      // sends nothing.
      GreeksSpec side = g;
      side.optPrice = price;
      msgs.push_back(tickOptionComputationMsg(reqId, type, side));
    };
    at(10, q.bid);
    at(11, q.ask);
    at(12, q.last);
    // The model takes the scenario's option price, or else the last trade.
    if (!g.optPrice) g.optPrice = q.last;
    msgs.push_back(tickOptionComputationMsg(reqId, 13, g));
  }
  if (spec.quote.vwap && asks(genericTicks, "233")) {
    // The real-time volume: last price;last size;time in ms;day volume;VWAP;single trade.
    const auto& q = instruments_.at(spec.contract.conId).quote;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    char text[160];
    // With no trade yet, the volume-weighted average stands in for the last price, and the sizes
    // are 0.
    std::snprintf(text, sizeof text, "%.10g;%.10g;%lld;%.10g;%.10g;false", q.last.value_or(*spec.quote.vwap),
                  q.lastSize.value_or(0), static_cast<long long>(ms), q.volume.value_or(0), *spec.quote.vwap);
    msgs.push_back(tickStringMsg(reqId, 48, text));
  }
  if (spec.historicalVolatility && asks(genericTicks, "104"))
    msgs.push_back(tickGenericMsg(reqId, 23, *spec.historicalVolatility));
  if (spec.impliedVolatility && asks(genericTicks, "106"))
    msgs.push_back(tickGenericMsg(reqId, 24, *spec.impliedVolatility));
  if (asks(genericTicks, "236")) {
    if (spec.shortable) msgs.push_back(tickGenericMsg(reqId, 46, *spec.shortable));
    if (spec.shortableShares) msgs.push_back(tickSizeMsg(reqId, 89, *spec.shortableShares));
  }
  if (spec.openInterest) {
    const auto& c = spec.contract;
    const bool option = c.secType == "OPT" || c.secType == "FOP";
    // An option's open interest goes out under a tick type that depends on its right, so another
    // right sends none.
    if (option && asks(genericTicks, "101") && (c.right == "C" || c.right == "P"))
      msgs.push_back(tickSizeMsg(reqId, c.right == "C" ? 27 : 28, *spec.openInterest));
    if (c.secType == "FUT" && asks(genericTicks, "588")) msgs.push_back(tickSizeMsg(reqId, 86, *spec.openInterest));
  }
  return msgs;
}

// A combination is priced from its legs and follows their quotes.
std::vector<std::string> Gateway::onBagMarketData(const std::shared_ptr<Connection>& conn, int reqId,
                                                  const ContractSpec& c, const std::string& genericTicks,
                                                  bool snapshot) {
  if (c.comboLegs.empty())
    return {errorMsg(reqId, 321, "Error validating request.-'bN' : cause - Security type 'BAG' requires combo leg details.")};
  double minTick = 0;
  for (auto& leg : c.comboLegs) {
    auto* spec = scenario_.instrument(leg.conId);
    if (!spec || leg.ratio <= 0) return {errorMsg(reqId, 200, "No security definition has been found for the request")};
    // The finest tick among the legs: 0.01 and 0.05 give 0.01. Zero stands for no leg seen yet.
    minTick = minTick == 0 ? spec->details.minTick : std::min(minTick, spec->details.minTick);
  }
  std::vector<std::string> msgs{tickReqParamsMsg(reqId, minTick, "", 3), marketDataTypeMsg(reqId, conn->marketDataType)};
  auto quote = quotePayloads(reqId, bagQuote(c.comboLegs));
  msgs.insert(msgs.end(), quote.begin(), quote.end());
  if (snapshot) {
    msgs.push_back(tickSnapshotEndMsg(reqId));
    return msgs;
  }
  // Combinations share one contract id, which lets sendBagQuotes find them together; the legs kept
  // in the subscription tell them apart.
  subscribe({conn->id, reqId}, Subscription{kBagConId, c.comboLegs, genericTicks});
  return msgs;
}

// Sends a new model computation to subscribers of options on this underlying, with its last price
// filled in. Options whose underlying price is fixed by the scenario are skipped, since a move
// would not change them.
void Gateway::sendUnderlyingMoves(int underConId) {
  auto under = instruments_.find(underConId);
  if (under == instruments_.end() || !under->second.quote.last) return;
  for (auto& [key, sub] : subscriptions_) {
    auto it = instruments_.find(sub.conId);
    if (it == instruments_.end()) continue;
    const auto* spec = it->second.spec;
    if (!spec->greeks || spec->greeks->undPrice || spec->details.underConId != underConId) continue;
    GreeksSpec g = *spec->greeks;
    g.undPrice = under->second.quote.last;
    if (!g.optPrice) g.optPrice = it->second.quote.last;
    for (auto& c : impl_->connections)
      if (c->id == key.first) send(c, tickOptionComputationMsg(key.second, 13, g));
  }
}

void Gateway::sendBagQuotes(int legConId) {
  // Only combinations have legs.
  auto bags = subscribersOf_.find(kBagConId);
  if (bags == subscribersOf_.end()) return;
  for (const auto& key : bags->second) {
    // at() relies on subscribe and unsubscribe keeping the index and the map in step; a stray key
    // would throw here.
    const Subscription& sub = subscriptions_.at(key);
    if (std::none_of(sub.legs.begin(), sub.legs.end(), [&](auto& leg) { return leg.conId == legConId; })) continue;
    // Priced afresh from the legs' current quotes, so callers must store the new leg price before
    // they call this.
    auto q = bagQuote(sub.legs);
    for (auto& c : impl_->connections) {
      if (c->id != key.first) continue;
      if (q.bid) send(c, tickPriceMsg(key.second, tick::BID, *q.bid, q.bidSize));
      if (q.ask) send(c, tickPriceMsg(key.second, tick::ASK, *q.ask, q.askSize));
      if (q.last) send(c, tickPriceMsg(key.second, tick::LAST, *q.last, std::nullopt));
    }
  }
}

namespace {

// Empty filter fields (and client id 0) match everything; sides match by
// their first letter, as "BUY" and "BOT" both start with B.
bool passes(const ExecutionRecord& rec, const ExecutionFilter& f) {
  const auto& x = rec.exec;
  if (f.clientId != 0 && f.clientId != x.clientId) return false;
  if (!f.account.empty() && f.account != x.account) return false;
  if (!f.symbol.empty() && upper(f.symbol) != upper(rec.contract.symbol)) return false;
  if (!f.secType.empty() && upper(f.secType) != rec.contract.secType) return false;
  if (!f.exchange.empty() && upper(f.exchange) != x.exchange) return false;
  // The first letter is upper-cased, so "buy" fits a side of "BOT".
  if (!f.side.empty() && std::toupper(static_cast<unsigned char>(f.side[0])) != x.side[0]) return false;
  return true;
}

}  // namespace

std::vector<std::string> Gateway::onExecutions(int reqId, const ExecutionFilter& filter) {
  std::vector<std::string> msgs;
  std::vector<ExecutionRecord> all;
  // The lookup is dereferenced directly, so an execution in the scenario must name an instrument
  // it lists.
  for (auto& x : scenario_.executions) all.push_back({x, scenario_.instrument(x.conId)->contract});
  // The scenario's executions come first, then the fills made in this session.
  all.insert(all.end(), fills_.begin(), fills_.end());
  for (auto& rec : all) {
    if (!passes(rec, filter)) continue;
    msgs.push_back(executionMsg(reqId, rec));
    // The commission report follows its execution directly, so a client already knows the
    // execution it refers to.
    msgs.push_back(commissionReportMsg(rec.exec));
  }
  msgs.push_back(executionEndMsg(reqId));
  return msgs;
}

std::vector<std::string> Gateway::onAccountUpdates(const std::string& wanted) {
  std::string account = wanted.empty() ? scenario_.accounts.front() : wanted;
  std::vector<std::string> msgs;
  for (auto& v : scenario_.accountValues)
    if (v.account == account) msgs.push_back(accountValueMsg(v));
  for (auto& p : positions_)
    if (p.account == account)
      if (auto* in = scenario_.instrument(p.conId)) msgs.push_back(portfolioValueMsg(p, in->contract));
  // The time and the end marker go out even when the account has no values or positions, so a
  // client is not left waiting.
  msgs.push_back(accountUpdateTimeMsg(scenario_.accountTime));
  msgs.push_back(accountDownloadEndMsg(account));
  return msgs;
}

std::vector<std::string> Gateway::onAccountSummary(int reqId, const std::string& tags) {
  auto wanted = splitList(tags, ',');
  std::vector<std::string> msgs;
  for (auto& v : scenario_.accountValues) {
    // The tag "All" selects each value; otherwise a value is sent if its key is in the list.
    // Values of all accounts are considered, as no account is passed in.
    bool all = std::find(wanted.begin(), wanted.end(), "All") != wanted.end();
    if (all || std::find(wanted.begin(), wanted.end(), v.key) != wanted.end())
      msgs.push_back(accountSummaryMsg(reqId, v));
  }
  msgs.push_back(accountSummaryEndMsg(reqId));
  return msgs;
}

std::vector<std::string> Gateway::onPnLSingle(int reqId, const std::string& account, int conId) {
  for (auto& p : positions_)
    if (p.account == account && p.conId == conId)
      return {pnlSingleMsg(reqId, p.position, p.dailyPnL, p.unrealizedPnL, p.realizedPnL, p.marketValue)};
  // Without a position the answer is zeros, so the request still gets a reply.
  return {pnlSingleMsg(reqId, 0, 0, 0, 0, 0)};
}

}  // namespace fakegw
