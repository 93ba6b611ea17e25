#include "tws/client.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "velk/log.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace tws {

Client::Client(asio::io_context& io, Wrapper& wrapper)
    : io_(io), wrapper_(wrapper), decoder_(wrapper, 0) {}

Client::~Client() {
  onConnectionClosed = nullptr;
  ++gen_;
  if (socket_) {
    boost::system::error_code ec;
    socket_->close(ec);
  }
}

std::vector<std::string> Client::getAccounts() const {
  if (!apiReady_) throw ConnectionError("Not connected");
  return accounts_;
}

int Client::getReqId() {
  if (!apiReady_) throw ConnectionError("Not connected");
  const int id = reqIdSeq_++;
  pastUsed_ = std::max(pastUsed_, reqIdSeq_);
  return id;
}

void Client::updateReqId(int minReqId) { reqIdSeq_ = std::max(reqIdSeq_, minReqId); }

std::uint64_t Client::send(std::string payload, Lane lane) {
  if (state_ != State::Connected) throw ConnectionError("Not connected");
  const std::uint64_t ticket = nextTicket_++;
  lanes_[static_cast<std::size_t>(lane)].push_back({ticket, encodeFrame(payload), velk::monoNow()});
  wakeWriter();
  return ticket;
}

int Client::othersPerWindow() const {
  const int room = ordersRoom > 0 && maxRequests >= 2 * ordersRoom ? ordersRoom : 0;
  return maxRequests - room;
}

bool Client::withdraw(std::uint64_t ticket) {
  for (auto& lane : lanes_) {
    auto it = std::lower_bound(lane.begin(), lane.end(), ticket,
                               [](const Queued& q, std::uint64_t t) { return q.ticket < t; });
    if (it == lane.end() || it->ticket != ticket) continue;
    lane.erase(it);
    // Only this message's waiters: a bulk run takes back thousands.
    auto [from, to] = sentWaiters_.equal_range(ticket);
    std::vector<std::function<void()>> ready;
    for (auto w = from; w != to; ++w) ready.push_back(std::move(w->second));
    sentWaiters_.erase(from, to);
    for (auto& f : ready) f();
    return true;
  }
  return false;
}

void Client::sendUnlessQueued(std::string payload) {
  if (state_ != State::Connected) throw ConnectionError("Not connected");
  std::string frame = encodeFrame(payload);
  auto& lane = lanes_[static_cast<std::size_t>(Lane::Requests)];
  if (std::any_of(lane.begin(), lane.end(), [&](const Queued& q) { return q.frame == frame; })) return;
  lane.push_back({nextTicket_++, std::move(frame), velk::monoNow()});
  wakeWriter();
}

std::size_t Client::queuedMessages() const {
  std::size_t n = 0;
  for (const auto& lane : lanes_) n += lane.size();
  return n;
}

bool Client::isSent(std::uint64_t ticket) const {
  for (const auto& lane : lanes_) {
    // Tickets rise along each lane.
    auto it = std::lower_bound(lane.begin(), lane.end(), ticket,
                               [](const Queued& q, std::uint64_t t) { return q.ticket < t; });
    if (it != lane.end() && it->ticket == ticket) return false;
  }
  return true;
}

void Client::whenSent(std::uint64_t ticket, std::function<void()> f) {
  if (isSent(ticket)) {
    f();
    return;
  }
  sentWaiters_.emplace(ticket, std::move(f));
}

void Client::notifySent() {
  std::vector<std::function<void()>> ready;
  for (auto it = sentWaiters_.begin(); it != sentWaiters_.end();) {
    if (!isSent(it->first)) {
      ++it;
      continue;
    }
    ready.push_back(std::move(it->second));
    it = sentWaiters_.erase(it);
  }
  for (auto& f : ready) f();
}

void Client::clearQueues() {
  for (auto& lane : lanes_) lane.clear();
  notifySent();
}

void Client::wakeWriter() {
  if (writeSignal_) writeSignal_->cancel();
}

asio::awaitable<void> Client::connectAsync(std::string host, int port, int clientId, double timeout) {
  if (state_ != State::Disconnected) disconnect();
  velk::log::info("Connecting to {}:{} with clientId {}...", host, port, clientId);
  std::uint64_t gen = ++gen_;
  state_ = State::Connecting;
  clientId_ = clientId;
  host_ = host;
  port_ = port;
  stats_ = ConnectionStats{};
  stats_.startTime = std::chrono::steady_clock::now();
  wrapper_.clientId = clientId;
  serverVersion_ = 0;
  connTime_.clear();
  apiReady_ = false;
  established_ = false;
  handshakeFailed_ = false;
  failure_.clear();
  hasReqId_ = false;
  reqIdSeq_ = pastUsed_;
  accounts_.clear();
  clearQueues();
  sentTimes_.clear();
  othersSentTimes_.clear();
  laneStats_ = {};
  frames_ = FrameBuffer();
  socket_ = std::make_unique<tcp::socket>(io_);
  writeSignal_ = std::make_unique<velk::LoopTimer>(io_.get_executor());

  bool timedOut = false;
  asio::steady_timer deadline(io_);
  asio::steady_timer ready(io_);
  ready.expires_at(asio::steady_timer::time_point::max());
  if (timeout > 0) {
    deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(timeout)));
    deadline.async_wait([this, gen, &timedOut, &ready](boost::system::error_code ec) {
      if (ec || gen != gen_) return;
      timedOut = true;
      ready.cancel();
      if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
      }
    });
  }
  readyWaiter_ = [&ready] { ready.cancel(); };

  std::exception_ptr failure;
  try {
    tcp::resolver resolver(io_);
    auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
    if (timedOut) throw TimeoutError("connect timed out");
    // A disconnect while the attempt waits ends the attempt: it must not
    // open the socket again behind the caller's back.
    if (gen != gen_) throw ConnectionError("Connection attempt cancelled");
    co_await asio::async_connect(*socket_, endpoints, asio::use_awaitable);
    if (gen != gen_) throw ConnectionError("Connection attempt cancelled");
    socket_->set_option(tcp::no_delay(true));
    velk::log::info("Connected");
    std::string hello = handshakeBytes(connectOptions_);
    co_await asio::async_write(*socket_, asio::buffer(hello), asio::use_awaitable);
    if (gen != gen_) throw ConnectionError("Connection attempt cancelled");
    stats_.numBytesSent += hello.size();
    asio::co_spawn(io_, writeLoop(this, liveness_.token(), gen), asio::detached);
    asio::co_spawn(io_, readLoop(this, liveness_.token(), gen), asio::detached);
    if (!apiReady_ && state_ != State::Disconnected) {
      boost::system::error_code ec;
      co_await ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (timedOut) throw TimeoutError("connect timed out");
    if (!apiReady_) throw ConnectionError(failure_.empty() ? "Peer closed connection" : failure_);
  } catch (const boost::system::system_error& e) {
    failure = timedOut ? std::make_exception_ptr(TimeoutError("connect timed out"))
                       : std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  readyWaiter_ = nullptr;
  deadline.cancel();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      // The error's category and text, without the library's source location.
      velk::log::error("API connection failed: {}: {}", std::string(e.code().category().name()), e.code().message());
    } catch (const std::exception& e) {
      velk::log::error("API connection failed: {}", std::string(e.what()));
    }
    if (gen == gen_) {
      established_ = false;
      handleClosed("");
    }
    std::rethrow_exception(failure);
  }
  velk::log::info("API connection ready");
}

double Client::ConnectionStats::duration() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
}

void Client::disconnect() {
  if (state_ == State::Disconnected) return;
  velk::log::info("Disconnecting");
  handleClosed("");
}

void Client::handleClosed(const std::string& reason) {
  if (state_ == State::Disconnected) return;
  bool wasEstablished = established_;
  if (!reason.empty()) {
    velk::log::error(reason);
    if (failure_.empty()) failure_ = reason;
  }
  state_ = State::Disconnected;
  apiReady_ = false;
  established_ = false;
  ++gen_;
  if (socket_) {
    boost::system::error_code ec;
    socket_->close(ec);
  }
  if (writeSignal_) writeSignal_->cancel();
  clearQueues();
  sentTimes_.clear();
  othersSentTimes_.clear();
  serverVersion_ = 0;
  reqIdSeq_ = pastUsed_;
  accounts_.clear();
  if (readyWaiter_) readyWaiter_();
  if (inChunk_) {
    cleanupPending_ = true;
    closedWasEstablished_ = closedWasEstablished_ || wasEstablished;
    return;
  }
  finishClose(wasEstablished);
}

void Client::finishClose(bool wasEstablished) {
  wrapper_.failAllRequests("Socket disconnected");
  wrapper_.reset();
  if (wasEstablished && onConnectionClosed) onConnectionClosed();
}

asio::awaitable<void> Client::readLoop(Client* self, std::weak_ptr<const bool> alive,
                                       std::uint64_t gen) {
  std::vector<char> buf(64 * 1024);
  while (!alive.expired() && gen == self->gen_) {
    boost::system::error_code ec;
    std::size_t n = co_await self->socket_->async_read_some(
        asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (alive.expired() || gen != self->gen_) co_return;
    if (ec) {
      std::string reason = ec == asio::error::eof ? "Peer closed connection." : ec.message();
      if (!self->apiReady_ && ec == asio::error::eof && self->serverVersion_)
        reason += " clientId " + std::to_string(self->clientId_) + " already in use?";
      self->handleClosed(reason);
      co_return;
    }
    try {
      self->processChunk(std::string_view(buf.data(), n));
    } catch (const std::exception& e) {
      // Nothing should get here; if it does, drop the connection rather than
      // leave it without a reader.
      self->inChunk_ = false;
      self->cleanupPending_ = false;
      self->handleClosed(std::string("Receive failed: ") + e.what());
      co_return;
    }
  }
}

void Client::processChunk(std::string_view bytes) {
  std::uint64_t gen = gen_;
  bytesRecv_ += bytes.size();
  stats_.numBytesRecv += bytes.size();
  if (onData) onData();
  frames_.append(bytes);
  inChunk_ = true;
  wrapper_.startBatch();
  while (gen == gen_) {
    std::optional<std::string_view> payload;
    try {
      payload = frames_.next();
    } catch (const DecodeError& e) {
      ++decodeErrors_;
      velk::log::error("Message {} not decoded: {}", e.msgId, std::string(e.what()));
      continue;  // the oversized frame is skipped, the stream carries on
    }
    if (!payload) break;
    ++msgsRecv_;
    ++stats_.numMsgRecv;
    handleFrame(*payload);
  }
  if (gen == gen_) wrapper_.endBatch();
  inChunk_ = false;
  if (cleanupPending_) {
    cleanupPending_ = false;
    bool was = closedWasEstablished_;
    closedWasEstablished_ = false;
    finishClose(was);
  }
}

void Client::handleFrame(std::string_view payload) {
  if (serverVersion_ == 0) {
    // The handshake answer: server version and connection time.
    auto fields = splitFields(payload);
    auto version = fields.empty() ? std::nullopt : parseLong(fields[0]);
    if (!version || fields.size() < 2) {
      handleClosed("Handshake answer not understood");
      return;
    }
    if (*version < kMinClientVersion || *version > kMaxClientVersion) {
      handleClosed("Server version " + std::to_string(*version) + " is not supported (need " +
                   std::string(kVersionRange) + ")");
      return;
    }
    serverVersion_ = static_cast<int>(*version);
    connTime_ = std::string(fields[1]);
    decoder_.setServerVersion(serverVersion_);
    state_ = State::Connected;
    send(encode::startApi(clientId_, optCapab_));
    velk::log::info("Logged on to server version {}", serverVersion_);
    return;
  }
  try {
    if (!apiReady_) {
      // Watch for the next valid id and the managed accounts: both mean ready.
      FieldReader r(payload);
      if (r.msgId() == in::NEXT_VALID_ID && r.remaining() >= 2) {
        r.skip();
        updateReqId(r.readInt());
        hasReqId_ = true;
      } else if (r.msgId() == in::MANAGED_ACCTS && r.remaining() >= 2) {
        r.skip();
        wrapper_.managedAccounts(r.str());
        accounts_ = wrapper_.accounts;
      }
    }
    if (!decoder_.interpret(payload)) {
      FieldReader r(payload);
      velk::log::warning("Unknown message id {} skipped", r.msgId());
    }
    if (!apiReady_ && hasReqId_ && !accounts_.empty()) {
      apiReady_ = true;
      if (readyWaiter_) readyWaiter_();
    }
  } catch (const DecodeError& e) {
    ++decodeErrors_;
    velk::log::error("Message {} not decoded: {}", e.msgId, std::string(e.what()));
  }
}

asio::awaitable<void> Client::writeLoop(Client* self, std::weak_ptr<const bool> alive,
                                        std::uint64_t gen) {
  while (!alive.expired() && gen == self->gen_) {
    if (self->queuedMessages() == 0) {
      self->writeSignal_->expires_at(velk::MonoTime::max());
      boost::system::error_code ec;
      co_await self->writeSignal_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (alive.expired()) co_return;
      continue;
    }
    const velk::MonoTime now = velk::monoNow();
    auto& times = self->sentTimes_;
    auto& others = self->othersSentTimes_;
    // A clock that went back (a test clock ended ahead of the real one)
    // leaves no window to wait out.
    if (!times.empty() && times.back() > now) times.clear();
    if (!others.empty() && others.back() > now) others.clear();
    while (!times.empty() && now - times.front() >= self->requestsInterval) times.pop_front();
    while (!others.empty() && now - others.front() >= self->requestsInterval) others.pop_front();
    const int othersCap = self->othersPerWindow();
    std::string batch;
    std::uint64_t messages = 0;
    for (std::size_t l = 0; l < self->lanes_.size(); ++l) {
      auto& lane = self->lanes_[l];
      const bool orders = l == static_cast<std::size_t>(Lane::Orders);
      auto& stats = self->laneStats_[l];
      while (!lane.empty() && static_cast<int>(times.size()) < self->maxRequests &&
             (orders || static_cast<int>(others.size()) < othersCap)) {
        stats.longestWait = std::max(stats.longestWait, now - lane.front().queuedAt);
        ++stats.sent;
        batch += lane.front().frame;
        lane.pop_front();
        times.push_back(now);
        if (!orders) others.push_back(now);
        ++messages;
      }
    }
    if (messages == 0) {
      // The window is full for every lane that has messages: wait until its
      // oldest message leaves it, or until an order comes (it may use the
      // room kept for orders).
      const bool full = static_cast<int>(times.size()) >= self->maxRequests;
      const auto& oldest = full || others.empty() ? times : others;
      // (No window at all: a pacing of no messages sends nothing.)
      self->writeSignal_->expires_at(oldest.empty() ? velk::MonoTime::max()
                                                    : oldest.front() + self->requestsInterval);
      boost::system::error_code ec;
      co_await self->writeSignal_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (alive.expired()) co_return;
      continue;
    }
    self->notifySent();
    boost::system::error_code ec;
    co_await asio::async_write(*self->socket_, asio::buffer(batch),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (alive.expired() || gen != self->gen_) co_return;
    if (ec) {
      self->handleClosed("Write failed: " + ec.message());
      co_return;
    }
    self->stats_.numBytesSent += batch.size();
    self->stats_.numMsgSent += messages;
  }
}

}  // namespace tws
