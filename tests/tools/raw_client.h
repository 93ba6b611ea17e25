// A bare protocol client for the fake gateway's tests: a socket on the
// gateway's own io_context that records every frame it receives.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tws/wire.h"

namespace testing_tws {

using Fields = std::vector<std::string>;

// Runs the loop in small slices until the condition holds or the time is up.
inline bool pumpUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (io.stopped()) io.restart();
    io.run_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Lets whatever is already in flight arrive (a few loop turns).
inline void settle(boost::asio::io_context& io, std::chrono::milliseconds d = std::chrono::milliseconds(20)) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (io.stopped()) io.restart();
    io.run_for(std::chrono::milliseconds(2));
  }
}

struct RawState {
  explicit RawState(boost::asio::io_context& io) : socket(io) {}
  boost::asio::ip::tcp::socket socket;
  tws::FrameBuffer buffer;
  std::vector<Fields> frames;
  std::string rawBytes;
  bool closed = false;
  bool badFrame = false;
};

inline boost::asio::awaitable<void> readFrames(std::shared_ptr<RawState> st) {
  char buf[8192];
  for (;;) {
    boost::system::error_code ec;
    auto reading = st->socket.async_read_some(boost::asio::buffer(buf),
                                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    std::size_t n = co_await std::move(reading);
    if (ec) {
      st->closed = true;
      co_return;
    }
    st->rawBytes.append(buf, n);
    try {
      st->buffer.append(std::string_view(buf, n));
      while (auto p = st->buffer.next()) {
        Fields f;
        for (auto v : tws::splitFields(*p)) f.emplace_back(v);
        st->frames.push_back(std::move(f));
      }
    } catch (const tws::DecodeError&) {
      st->badFrame = true;
    }
  }
}

class RawClient {
 public:
  RawClient(boost::asio::io_context& io, unsigned short port) : io_(io), st_(std::make_shared<RawState>(io)) {
    st_->socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::co_spawn(io, readFrames(st_), boost::asio::detached);
  }
  ~RawClient() {
    boost::system::error_code ec;
    st_->socket.close(ec);
  }

  void writeBytes(const std::string& bytes) { boost::asio::write(st_->socket, boost::asio::buffer(bytes)); }
  void send(const std::string& payload) { writeBytes(tws::encodeFrame(payload)); }

  // The handshake and startApi; returns false when the gateway did not answer.
  bool logOn(int clientId = 1) {
    writeBytes(tws::handshakeBytes());
    if (!pumpUntil(io_, [&] { return !st_->frames.empty(); })) return false;
    tws::FieldWriter w;
    w.add(71).add(2).add(clientId).add("");
    send(w.payload());
    return pumpUntil(io_, [&] { return count(9) > 0 && count(15) > 0; });
  }

  const std::vector<Fields>& frames() const { return st_->frames; }
  bool closed() const { return st_->closed; }
  bool badFrame() const { return st_->badFrame; }
  const std::string& rawBytes() const { return st_->rawBytes; }
  void clear() { st_->frames.clear(); }

  std::size_t count(int msgId) const { return of(msgId).size(); }
  std::vector<Fields> of(int msgId) const {
    std::vector<Fields> out;
    for (auto& f : st_->frames)
      if (!f.empty() && f[0] == std::to_string(msgId)) out.push_back(f);
    return out;
  }
  // Waits until at least n frames with this id have arrived.
  bool waitFor(int msgId, std::size_t n = 1) {
    return pumpUntil(io_, [&] { return count(msgId) >= n; });
  }

 private:
  boost::asio::io_context& io_;
  std::shared_ptr<RawState> st_;
};

}  // namespace testing_tws
