// A tiny scripted broker on 127.0.0.1 for transport tests: it accepts one
// connection, answers the handshake, and hands every received message to the
// test's script.
#pragma once

#include <boost/asio.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tws/wire.h"

namespace tws::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

class ScriptedPeer {
 public:
  using Fields = std::vector<std::string>;

  explicit ScriptedPeer(asio::io_context& io) : io_(io), acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, serve(this), asio::detached);
  }
  ~ScriptedPeer() { close(); }

  int port() const { return acceptor_.local_endpoint().port(); }

  // Handshake answer: the server version to announce and whether to send the
  // next valid id and the managed accounts after startApi.
  int version = 178;
  bool sendReady = true;
  int nextValidId = 100;
  std::string accounts = "DU123";

  // Called for every message the client sends after the handshake.
  std::function<void(ScriptedPeer&, const Fields&)> onMessage;

  std::string handshake;               // the raw bytes before the first answer
  std::vector<Fields> received;        // every message after the handshake
  bool connected = false;
  bool clientClosed = false;

  void send(const Fields& fields) {
    FieldWriter w;
    for (const auto& f : fields) w.add(f);
    sendRaw(w.frame());
  }
  void sendRaw(const std::string& bytes) {
    if (!socket_) return;
    auto data = std::make_shared<std::string>(bytes);
    asio::async_write(*socket_, asio::buffer(*data), [data](boost::system::error_code, std::size_t) {});
  }
  void close() {
    boost::system::error_code ec;
    if (socket_) socket_->close(ec);
    acceptor_.close(ec);
  }

 private:
  static asio::awaitable<void> serve(ScriptedPeer* self) {
    try {
      tcp::socket s = co_await self->acceptor_.async_accept(asio::use_awaitable);
      self->socket_ = std::make_unique<tcp::socket>(std::move(s));
      self->connected = true;
      // "API\0" then one length-prefixed version text.
      std::string buf;
      char chunk[4096];
      while (true) {
        std::size_t n = co_await self->socket_->async_read_some(asio::buffer(chunk), asio::use_awaitable);
        buf.append(chunk, n);
        if (buf.size() >= 8) {
          auto b = reinterpret_cast<const unsigned char*>(buf.data() + 4);
          std::size_t len = (std::size_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
          if (buf.size() >= 8 + len) {
            self->handshake = buf.substr(0, 8 + len);
            buf.erase(0, 8 + len);
            break;
          }
        }
      }
      self->send({std::to_string(self->version), "20241219 09:30:00 EST"});
      FrameBuffer frames;
      frames.append(buf);
      bool started = false;
      while (true) {
        while (auto p = frames.next()) {
          Fields fields;
          for (auto f : splitFields(*p)) fields.emplace_back(f);
          self->received.push_back(fields);
          if (!started && !fields.empty() && fields[0] == "71") {
            started = true;
            if (self->sendReady) {
              self->send({"15", "1", self->accounts});
              self->send({"9", "1", std::to_string(self->nextValidId)});
            }
            continue;
          }
          if (self->onMessage) self->onMessage(*self, fields);
        }
        std::size_t n = co_await self->socket_->async_read_some(asio::buffer(chunk), asio::use_awaitable);
        frames.append(std::string_view(chunk, n));
      }
    } catch (const std::exception&) {
      self->clientClosed = true;
    }
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<tcp::socket> socket_;
};

// Runs the io_context until `done` holds or the time limit passes.
inline bool runUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Spawns an awaitable and records its completion or failure.
struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

template <class Awaitable>
std::shared_ptr<Outcome> start(asio::io_context& io, Awaitable a) {
  auto out = std::make_shared<Outcome>();
  asio::co_spawn(io, std::move(a), [out](std::exception_ptr e, auto&&...) {
    out->done = true;
    out->error = e;
  });
  return out;
}

}  // namespace tws::testing
